/*
 * Stores one typed value as an owned byte payload with a size, a type code and a label, and reads
 * it back through typed readers. Make is the one place a payload is allocated and copied; the copy
 * constructor, copy assignment and every factory go through it. The factories write fixed layouts:
 * int32, double, four floats, terminated text, or a node pointer followed by a name. Each reader
 * first resets its output where stated. It then checks for a payload, the type code and a minimum
 * size before copying anything out.
 */
#include "ShaderValue.h"

#include "CvCommon.h"
#include "UIString.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

// Label given to every value made by the typed factories below, as opposed to the default
// constructor's label.
static constexpr const char* kTypedLabel = "InvalidName";

ShaderValue::ShaderValue() : label_("UnattachedValue") {}

// An empty source has size 0 and no payload, so the copy is empty too but still takes the source's
// type and label.
ShaderValue::ShaderValue(const ShaderValue& other) {
    Make(other.size_, other.data_.get(), other.type_, other.label_.c_str());
}

ShaderValue::ShaderValue(ShaderValue&& other) noexcept
    : size_(other.size_), type_(other.type_), label_(std::move(other.label_)), data_(std::move(other.data_)) {
    other.size_ = 0;
    other.type_ = kShaderNone;
    other.label_.clear();
}

ShaderValue& ShaderValue::operator=(const ShaderValue& other) {
    if (this == &other)
        return *this;
    // An empty source leaves this value's label as it was; only a source with a payload replaces
    // the label through Make.
    if (!other.data_) {
        data_.reset();
        size_ = 0;
        type_ = kShaderNone;
        return *this;
    }
    Make(other.size_, other.data_.get(), other.type_, other.label_.c_str());
    return *this;
}

ShaderValue::~ShaderValue() = default;

int ShaderValue::Make(uint32_t size, const void* source, int32_t type, const char* label) {
    std::unique_ptr<uint8_t[]> fresh;
    // A zero size leaves data_ null, which is how readers and GetData recognise an empty value.
    if (size != 0) {
        fresh.reset(new (std::nothrow) uint8_t[size]);
        if (!fresh)
            CvFatalError("Memory Failure\n");
        if (source)
            std::memcpy(fresh.get(), source, size);
        else
            std::memset(fresh.get(), 0, size);
    }
    // source may be this value's own payload, so it is released only after the copy.
    data_ = std::move(fresh);
    size_ = size;
    type_ = type;
    // A null label is stored as "", so label_ always holds a valid string.
    label_.assign(label ? label : "");
    return 1;
}

// Bytes needed for text including its terminator; null counts as "", so "abcd" gives 5 and null
// gives 1.
static uint32_t TextSize(const char* text) {
    return static_cast<uint32_t>(std::strlen(text ? text : "")) + 1;
}

ShaderValue ShaderValue::MakeInt(int value) {
    ShaderValue v;
    // Copying through int32_t fixes the payload at 4 bytes whatever the width of int.
    const int32_t i = value;
    v.Make(sizeof i, &i, kShaderInt, kTypedLabel);
    return v;
}

ShaderValue ShaderValue::MakeDouble(double value) {
    ShaderValue v;
    v.Make(sizeof value, &value, kShaderDouble, kTypedLabel);
    return v;
}

ShaderValue ShaderValue::MakeColor(double r, double g, double b, double a) {
    ShaderValue v;
    // Channels narrow to float with no scaling or clamping, so 2.0 and -1.0 are stored as they are
    // and read back exactly.
    const float rgba[4] = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a)};
    v.Make(sizeof rgba, rgba, kShaderColor, kTypedLabel);
    return v;
}

ShaderValue ShaderValue::MakeString(const char* text) {
    ShaderValue v;
    v.Make(TextSize(text), text ? text : "", kShaderString, kTypedLabel);
    return v;
}

ShaderValue ShaderValue::MakeString(const CvString& text) {
    return MakeString(text.Text());
}

ShaderValue ShaderValue::MakePath(const UIString& path) {
    ShaderValue v;
    const char* text = path.Text() ? path.Text() : "";
    v.Make(TextSize(text), text, kShaderPath, kTypedLabel);
    return v;
}

ShaderValue ShaderValue::MakeNodeRef(ShaderNode* node, const char* name) {
    if (!name)
        name = "";
    const uint32_t nameSize = TextSize(name);
    // The layout is the pointer's own bytes followed by the terminated name: with 8-byte pointers,
    // "OutColor" takes 8 + 9 = 17 bytes. Make copies this buffer, and the local one is freed on
    // return.
    std::unique_ptr<uint8_t[]> payload(new (std::nothrow) uint8_t[sizeof node + nameSize]);
    if (!payload)
        CvFatalError("Memory Failure\n");
    std::memcpy(payload.get(), &node, sizeof node);
    std::memcpy(payload.get() + sizeof node, name, nameSize);
    ShaderValue v;
    v.Make(sizeof node + nameSize, payload.get(), kShaderNodeRef, kTypedLabel);
    return v;
}

int ShaderValue::GetLabel(CvString& out) const {
    out.SetText(label_.c_str());
    return 1;
}

int ShaderValue::GetInt(int* out) const {
    if (out)
        *out = 0;
    // The size check rejects a payload shorter than 4 bytes, for example one of 2 bytes made
    // directly with Make.
    if (!data_ || type_ != kShaderInt || size_ < sizeof(int32_t) || !out)
        return 0;
    int32_t i;
    std::memcpy(&i, data_.get(), sizeof i);
    *out = i;
    return 1;
}

int ShaderValue::GetDouble(double* out) const {
    if (out)
        *out = 0.0;
    if (!data_ || type_ != kShaderDouble || size_ < sizeof(double) || !out)
        return 0;
    std::memcpy(out, data_.get(), sizeof(double));
    return 1;
}

int ShaderValue::GetColor(double* r, double* g, double* b, double* a) const {
    double* outs[4] = {r, g, b, a};
    for (double* o : outs)
        if (o)
            *o = 0.0;
    // Any output may be null; the type and size checks come after the resets, so a refused read
    // still zeroes every given output.
    if (!data_ || type_ != kShaderColor || size_ < 4 * sizeof(float))
        return 0;
    float rgba[4];
    std::memcpy(rgba, data_.get(), sizeof rgba);
    for (int i = 0; i < 4; ++i)
        if (outs[i])
            *outs[i] = rgba[i];
    return 1;
}

// Channel x 255, truncated toward zero and clamped to a byte; NaN counts as 0.
static uint32_t ChannelByte(double v) {
    const double scaled = v * 255.0;
    // Written as a negated comparison so that NaN, as well as zero and negatives, falls into this
    // branch: -0.2 and NaN give 0.
    if (!(scaled > 0.0))
        return 0;
    if (scaled >= 255.0)
        return 255;
    // For example 0.999 × 255 = 254.745 gives 254 (0xFE), and 0.5 gives 127 (0x7F).
    return static_cast<uint32_t>(scaled);
}

int ShaderValue::GetColorARGB(uint32_t* out) const {
    if (out)
        *out = 0;
    double r, g, b, a;
    // Reads through GetColor, so the same type and size checks apply. For example r 1.5, g -0.2, b
    // 0.999, a 1.0 packs to 0xFFFF00FE.
    if (!out || !GetColor(&r, &g, &b, &a))
        return 0;
    *out = ChannelByte(a) << 24 | ChannelByte(r) << 16 | ChannelByte(g) << 8 | ChannelByte(b);
    return 1;
}

// Texts made by the setters carry their terminator; one made from other bytes might not, so the
// text ends at the first 0 or at the payload's end, whichever comes first.
template <class Out>
static void AssignText(Out& out, const uint8_t* bytes, size_t size) {
    const char* text = reinterpret_cast<const char*>(bytes);
    // The search stays inside the payload, so SetText is only handed text whose terminator lies
    // within it.
    const void* end = std::memchr(bytes, 0, size);
    if (end) {
        out.SetText(text);
        return;
    }
    // With no terminator in the payload, exactly size bytes are copied into a terminated string: a
    // 4-byte "abcd" reads as "abcd".
    const std::string copy(text, size);
    out.SetText(copy.c_str());
}

template <class Out>
int ShaderValue::ReadText(int32_t type, Out& out) const {
    if (!data_ || type_ != type)
        return 0;
    AssignText(out, data_.get(), size_);
    return 1;
}

int ShaderValue::GetString(CvString& out) const {
    out.SetText(nullptr);
    return ReadText(kShaderString, out);
}

int ShaderValue::GetUIString(UIString& out) const {
    out.Clear();
    return ReadText(kShaderPath, out);
}

int ShaderValue::GetUIText(UIString& out) const {
    out.Clear();
    return ReadText(kShaderText, out);
}

int ShaderValue::GetBytes(uint32_t n, void* destination) const {
    // The destination is not reset, so on failure it keeps its bytes.
    if (!data_ || type_ != kShaderBytes || !destination)
        return 0;
    // Only min(n, size) bytes are written: n 3 against a larger payload writes 3, and any
    // destination bytes beyond size are left as they were.
    std::memcpy(destination, data_.get(), n < size_ ? n : size_);
    return 1;
}

ShaderNode* ShaderValue::GetNodeRef(CvString* name) const {
    // A payload shorter than a pointer is refused, so a 3-byte "ab" yields null.
    if (!data_ || (type_ != kShaderNodeRef && type_ != kShaderNodeRef2) || size_ < sizeof(ShaderNode*))
        return nullptr;
    ShaderNode* node;
    std::memcpy(&node, data_.get(), sizeof node);
    // The name is bounded by the bytes after the pointer; when the payload is exactly one pointer
    // long, zero bytes remain and the name comes out empty.
    if (name)
        AssignText(*name, data_.get() + sizeof node, size_ - sizeof node);
    return node;
}
