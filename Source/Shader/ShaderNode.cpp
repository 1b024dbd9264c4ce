/*
 * Keeps a node's attributes as an ordered list of named ShaderValue entries, each in its own heap
 * allocation. Every typed setter builds a value and hands it to Store, which replaces an attribute
 * of the same name in its place or appends a new one, and counts a process-wide edit; removing an
 * existing attribute counts one too. Getters find the first attribute with the name by linear
 * search and return 0 or null when there is none. Node ids come from one process-wide counter, so
 * they rise with creation order across all shaders.
 */
#include "ShaderNode.h"

#include "CvCommon.h"
#include "Shader_internal.h"
#include "UIString.h"

#include <atomic>
#include <cstring>
#include <utility>

// Node ids are unique within the process; the first is 0x395A0.
static std::atomic<int32_t> gNextNodeId{235936};
// Edit count read by EditCount; it is raised by any caller of ShaderNodeNoteEdit, by Store and by
// each removal of an existing attribute.
static std::atomic<int32_t> gEdits{0};

int32_t ShaderNode::EditCount() {
    return gEdits.load();
}

void ShaderNodeNoteEdit() {
    gEdits.fetch_add(1);
}

// Nodes get a few attributes each (the root three): room for them at once.
static constexpr size_t kFirstAttributes = 4;

// fetch_add returns the value from before the increment, so the first node takes the starting id
// and each later node's id is one higher.
ShaderNode::ShaderNode(Shader* parent) : id_(gNextNodeId.fetch_add(1)), parent_(parent) {
    attributes_.reserve(kFirstAttributes);
}

ShaderNode::~ShaderNode() = default;

// Returns the index of the first attribute whose name compares equal, or -1.
int ShaderNode::FindAttributeIndex(const char* name) const {
    for (size_t i = 0; i < attributes_.size(); ++i)
        if (CvStrCmp(attributes_[i]->name.c_str(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

ShaderValue* ShaderNode::FindValue(const char* name) {
    const int i = FindAttributeIndex(name);
    return i < 0 ? nullptr : &attributes_[static_cast<size_t>(i)]->value;
}

const ShaderValue* ShaderNode::FindValue(const char* name) const {
    const int i = FindAttributeIndex(name);
    return i < 0 ? nullptr : &attributes_[static_cast<size_t>(i)]->value;
}

ShaderValue* ShaderNode::GetValueAt(int i) {
    if (i < 0 || i >= GetCount())
        return nullptr;
    return &attributes_[static_cast<size_t>(i)]->value;
}

const ShaderValue* ShaderNode::GetValueAt(int i) const {
    if (i < 0 || i >= GetCount())
        return nullptr;
    return &attributes_[static_cast<size_t>(i)]->value;
}

int ShaderNode::GetNameAt(int i, CvString& out) const {
    if (i < 0 || i >= GetCount()) {
        out.SetText(nullptr);
        return 0;
    }
    out.SetText(attributes_[static_cast<size_t>(i)]->name.c_str());
    return 1;
}

int ShaderNode::SetValue(const char* name, const ShaderValue& value) {
    // Copied before anything is replaced: value may be the attribute being replaced.
    return Store(name, ShaderValue(value));
}

int ShaderNode::Store(const char* name, ShaderValue&& value) {
    // The new attribute is built before the lookup, and a null name is stored as an empty string.
    auto attribute = std::make_unique<Attribute>(Attribute{std::string(name ? name : ""), std::move(value)});
    ShaderNodeNoteEdit();
    const int i = FindAttributeIndex(name);
    // Replacing keeps the old position, so attributes stay in the order their names were first
    // set; Store always returns 1.
    if (i >= 0)
        attributes_[static_cast<size_t>(i)] = std::move(attribute);
    else
        attributes_.push_back(std::move(attribute));
    return 1;
}

int ShaderNode::SetInt(const char* name, int value) {
    return Store(name, ShaderValue::MakeInt(value));
}

int ShaderNode::SetDouble(const char* name, double value) {
    return Store(name, ShaderValue::MakeDouble(value));
}

int ShaderNode::SetColor(const char* name, double r, double g, double b, double a) {
    return Store(name, ShaderValue::MakeColor(r, g, b, a));
}

// The channels come from bits 16, 8, 0 and 24 and are scaled to 0..1; for example, 0x80FF0000
// gives r 1.0, g 0, b 0 and a 128/255, about 0.502.
int ShaderNode::SetColorARGB(const char* name, uint32_t argb) {
    return SetColor(name, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                    ((argb >> 24) & 0xFF) / 255.0);
}

int ShaderNode::SetString(const char* name, const char* text) {
    return Store(name, ShaderValue::MakeString(text));
}

int ShaderNode::SetUIString(const char* name, const UIString& path) {
    return Store(name, ShaderValue::MakePath(path));
}

int ShaderNode::SetUIText(const char* name, const UIString& text) {
    // A null text is stored as an empty one; the stored size counts the terminator, so "ab" takes
    // 3 bytes.
    const char* t = text.Text() ? text.Text() : "";
    ShaderValue value;
    value.Make(static_cast<uint32_t>(std::strlen(t)) + 1, t, kShaderText, "InvalidName");
    return Store(name, std::move(value));
}

int ShaderNode::SetNodeRef(const char* name, ShaderNode* node, const char* referenceName) {
    return Store(name, ShaderValue::MakeNodeRef(node, referenceName));
}

// Stores the pointer's own bytes, not the image, so the node keeps the address without owning what
// it points to.
int ShaderNode::SetPointer(const char* name, ShaderImage* image) {
    ShaderValue value;
    value.Make(sizeof image, &image, kShaderBytes, "ShaderImage");
    return Store(name, std::move(value));
}

int ShaderNode::GetInt(const char* name, int* out) const {
    const ShaderValue* v = FindValue(name);
    return v ? v->GetInt(out) : 0;
}

int ShaderNode::GetDouble(const char* name, double* out) const {
    const ShaderValue* v = FindValue(name);
    return v ? v->GetDouble(out) : 0;
}

int ShaderNode::GetColor(const char* name, double* r, double* g, double* b, double* a) const {
    const ShaderValue* v = FindValue(name);
    return v ? v->GetColor(r, g, b, a) : 0;
}

int ShaderNode::GetString(const char* name, CvString& out) const {
    const ShaderValue* v = FindValue(name);
    if (v)
        return v->GetString(out);
    out.SetText(nullptr);
    return 0;
}

int ShaderNode::GetUIString(const char* name, UIString& out) const {
    const ShaderValue* v = FindValue(name);
    return v ? v->GetUIString(out) : 0;
}

int ShaderNode::GetUIText(const char* name, UIString& out) const {
    const ShaderValue* v = FindValue(name);
    return v ? v->GetUIText(out) : 0;
}

int ShaderNode::GetBytes(const char* name, uint32_t n, void* destination) const {
    const ShaderValue* v = FindValue(name);
    if (v)
        return v->GetBytes(n, destination);
    // When the attribute is missing, the first n bytes of destination are zeroed, so the caller
    // gets zeros instead of whatever was there.
    if (destination)
        std::memset(destination, 0, n);
    return 0;
}

// out is nulled before the lookup, so any failure leaves it null.
int ShaderNode::GetPointer(const char* name, ShaderImage** out) const {
    *out = nullptr;
    const ShaderValue* v = FindValue(name);
    // Anything but exactly one pointer's bytes is not a pointer this graph stored.
    if (!v || v->GetSize() != sizeof(ShaderImage*))
        return 0;
    return v->GetBytes(sizeof(ShaderImage*), out);
}

ShaderNode* ShaderNode::GetChildNode(const char* name) const {
    const ShaderValue* v = FindValue(name);
    return v ? v->GetNodeRef(nullptr) : nullptr;
}

ShaderNode* ShaderNode::GetChildNodeViaCopy(const char* name) const {
    const ShaderValue* v = FindValue(name);
    if (!v)
        return nullptr;
    const ShaderValue copy(*v);
    return copy.GetNodeRef(nullptr);
}

int ShaderNode::GetValueCopy(const char* name, ShaderValue& out) const {
    const ShaderValue* v = FindValue(name);
    if (!v)
        return 0;
    // out is assigned only when the attribute exists; otherwise it keeps what it held.
    out = *v;
    return 1;
}

int ShaderNode::RemoveValueAt(int i) {
    // An index out of range returns 1 and counts no edit.
    if (i < 0 || i >= GetCount())
        return 1;
    ShaderNodeNoteEdit();
    // Later attributes shift down one place, so any index past i that was taken before the removal
    // is now stale.
    attributes_.erase(attributes_.begin() + i);
    // Capacity is released only when the last attribute goes.
    if (attributes_.empty())
        attributes_.shrink_to_fit();
    return 1;
}
