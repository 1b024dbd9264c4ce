// XSI 3.x materials: the XSI_Material template with its XSI_Shader records, and their conversion
// into engine materials. The software shader at the material's "surface" point gives colours and
// texture images; the realtime shaders give blending, lighting colours and texture layers.
#include "xsi_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ox_material.h"
#include "ox_scene.h"
#include "xsi_module.h"

namespace {

// The fewest bytes of one parameter or connection: three one-byte fields with their separators.
constexpr int64_t kMinEntryBytes = 6;

// Property ids handed to SetProperty below: the colour ids take a pointer to three floats through
// SetColour, and the opacity, specular level and power ids a pointer to one float through
// SetFloat.
constexpr int kPropAmbient = 200;
constexpr int kPropDiffuse = 201;
constexpr int kPropSpecular = 202;
constexpr int kPropOpacity = 210;
constexpr int kPropEmissive = 215;
constexpr int kPropSpecularLevel = 220;
constexpr int kPropPower = 224;

// The conversion tracks texture channels 0 to 25 in one array. A layer whose channel is taken
// already moves to the first free one from 14 upward, and is dropped when 14 to 25 are all taken.
constexpr int kChannels = 26;
constexpr int kFirstSpareChannel = 14;

// Program identifiers that IsKind compares a shader's identifier against; the shader's identifier
// is searched for inside these strings, not the other way round.
constexpr const char* kImageShader = "Softimage.txt2d-image-explicit.1";
constexpr const char* kOGLDraw = "Softimage.OGLDraw.1";
constexpr const char* kOGLCom = "Softimage.OGLCom.1";
constexpr const char* kOGLT2D = "Softimage.OGLT2D.1";
constexpr const char* kOGLMulti = "Softimage.OGLMulti.1";
constexpr const char* kOGLTCTrans = "Softimage.OGLTCTrans.1";
constexpr const char* kOGLShade = "Softimage.OGLShade.1";
constexpr const char* kNVDraw = "Softimage.nVDraw.1";
constexpr const char* kNVBumpDraw = "Softimage.nVBumpDraw.1";
constexpr const char* kNVCubic = "Softimage.nVCubic.1";

// TXsiString takes an int length, so the size is capped at INT32_MAX characters; a longer string
// is cut there.
TXsiString TextOf(const std::string& text) {
    return {text.data(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX))};
}

// The view borrows GetLength characters from c_str, so it is valid only while text is alive and
// unchanged.
std::string_view View(const TXsiString& text) {
    return {text.c_str(), static_cast<size_t>(text.GetLength())};
}

// A shader is of a kind when its program identifier is part of the kind's; an empty one is of
// every kind.
bool IsKind(const XsiShaderRecord& shader, const char* kind) {
    // An identifier "OGLDraw" counts as kOGLDraw, and "Softimage.OGL" counts as kOGLDraw, kOGLCom,
    // kOGLT2D, kOGLMulti, kOGLTCTrans and kOGLShade all at once, so one shader can pass several of
    // the tests in ConvertRealtimeShaders.
    return std::string_view(kind).find(View(shader.programId)) != std::string_view::npos;
}

// Names and values are parallel arrays sized together by ReadXsiShader. When a name is repeated,
// the first match wins. The pointer points into the shader record and lasts as long as that
// record.
const TXsiString* Parameter(const XsiShaderRecord& shader, std::string_view name) {
    for (size_t i = 0; i < shader.parameterNames.size(); ++i)
        if (View(shader.parameterNames[i]) == name)
            return &shader.parameterValues[i];
    return nullptr;
}

bool HasParameter(const XsiShaderRecord& shader, std::string_view name) { return Parameter(shader, name) != nullptr; }

// A missing parameter gives fallback; a present one is parsed from its text.
int IntParameter(const XsiShaderRecord& shader, std::string_view name, int fallback = 0) {
    const TXsiString* value = Parameter(shader, name);
    return value ? XsiLexer::ParseInt(value->c_str()) : fallback;
}

float FloatParameter(const XsiShaderRecord& shader, std::string_view name, float fallback = 0) {
    const TXsiString* value = Parameter(shader, name);
    return value ? XsiLexer::ParseFloat(value->c_str()) : fallback;
}

// A missing parameter reads as 0, so absent and disabled are the same here.
bool Enabled(const XsiShaderRecord& shader, std::string_view name) { return IntParameter(shader, name) != 0; }

// The index of the first connection at point; -1 when there is none.
int Connection(const XsiShaderRecord& shader, std::string_view point) {
    // points, connected and connectionTypes are parallel, so the index found here also picks the
    // connected name and its type.
    for (size_t i = 0; i < shader.points.size(); ++i)
        if (View(shader.points[i]) == point)
            return static_cast<int>(i);
    return -1;
}

// What is connected at point; empty when nothing is.
TXsiString Connected(const XsiShaderRecord& shader, std::string_view point) {
    const int c = Connection(shader, point);
    return c < 0 ? TXsiString() : shader.connected[static_cast<size_t>(c)];
}

// The colour parameters name.red, .green and .blue, whatever the length of name.
bool ColourOf(const XsiShaderRecord& shader, std::string_view name, float* rgb) {
    // All three parts are looked up before rgb is touched: with "diffuse.red" and "diffuse.green"
    // present but "diffuse.blue" missing, the result is false and rgb keeps what it held.
    static constexpr const char* kParts[3] = {".red", ".green", ".blue"};
    const TXsiString* values[3] = {};
    std::string full;
    for (int i = 0; i < 3; ++i) {
        full.assign(name).append(kParts[i]);
        values[i] = Parameter(shader, full);
        if (!values[i])
            return false;
    }
    for (int i = 0; i < 3; ++i)
        rgb[i] = XsiLexer::ParseFloat(values[i]->c_str());
    return true;
}

// The parameter or point name made of pattern with the unit digit in place of its '1'.
class ForUnit {
public:
    // At most 32 bytes of pattern are kept, and only the first '1' is replaced:
    // ForUnit("Texture_1_Enable", 3) gives "Texture_3_Enable", and ForUnit("Texture_front1", 2)
    // gives "Texture_front2". Callers pass units 1 to 4, each one digit.
    ForUnit(const char* pattern, int unit) {
        const size_t n = std::min(std::strlen(pattern), sizeof name_);
        std::memcpy(name_, pattern, n);
        view_ = std::string_view(name_, n);
        if (const size_t at = view_.find('1'); at != std::string_view::npos)
            name_[at] = static_cast<char>('0' + unit);
    }
    // The view points into this object's own name_ buffer, so each ForUnit is built as a temporary
    // inside the call that reads it.
    operator std::string_view() const { return view_; }

private:
    char name_[32] = {};
    std::string_view view_;
};

// Each channel owns a block of 256 ids above 0x4000, and k picks the entry: channel 2 with k 8
// gives 0x4000 + 512 + 8 = 0x4208. This file uses 1 for the wrap bits, 2 to 5 for scale and
// offset, 6 for rotation, 7 for amount, 8 for the image and 0x10 for the UV channel.
int ChannelProperty(int channel, int k) { return 0x4000 + 256 * channel + k; }

// The property receives the address of the parameter, so that pointer is good only for the length
// of the SetProperty call.
void SetFloat(MATERIAL3D* material, int id, float value) {
    material->SetProperty(id, reinterpret_cast<intptr_t>(&value));
}

void SetColour(MATERIAL3D* material, int id, float* rgb) { material->SetProperty(id, reinterpret_cast<intptr_t>(rgb)); }

void SetImage(MATERIAL3D* material, int channel, const TXsiString& image) {
    material->SetProperty(ChannelProperty(channel, 8), reinterpret_cast<intptr_t>(image.c_str()));
}

// One texture waiting for the draw shader that places it.
struct Slot {
    // Set once a texture shader fills the slot; a draw shader places only used slots and then
    // resets all five.
    bool used = false;
    int modulation = 0;
    int wrap = 0;
    // The blend factor of the texture's shader; at 0 or below, the draw shader does not place the
    // slot.
    float amount = 1.0f;
    // The index that ProjectionIndex gives, stored as the channel's UV channel.
    int uvChannel = 0;
    // Both filters keep 1 unless the shader gives both of its filter parameters.
    int magFilter = 1;
    int minFilter = 1;
    TXsiString image;
};

struct UVTransform {
    // The rotation is turned into radians only when applied. Scales start at 1 and offsets at 0,
    // so an additive transform can multiply and add onto them.
    float rotation = 0;  // degrees
    float scaleU = 1, scaleV = 1;
    float offsetU = 0, offsetV = 0;
};

// A texture ready to apply, with the channel it asks for; it may end up on a spare channel.
struct Layer {
    int channel;
    Slot slot;
    UVTransform transform;
};

// Wrap bits from a pair of wrap parameters: a 0 wraps that direction; both must be given.
int WrapOf(const XsiShaderRecord& shader, std::string_view s, std::string_view t) {
    // WrapS 0 with WrapT 1 gives 1, and both 0 give 3. If either is missing, the result is 0 even
    // when the other is 0.
    if (!HasParameter(shader, s) || !HasParameter(shader, t))
        return 0;
    return (IntParameter(shader, s) == 0 ? 1 : 0) | (IntParameter(shader, t) == 0 ? 2 : 0);
}

// With only one of the two given, the slot keeps both of its defaults.
void ReadFilters(const XsiShaderRecord& shader, std::string_view mag, std::string_view min, Slot* slot) {
    if (HasParameter(shader, mag) && HasParameter(shader, min)) {
        slot->magFilter = IntParameter(shader, mag);
        slot->minFilter = IntParameter(shader, min);
    }
}

}  // namespace

// One search over a material's shaders, indexed like record.shaders. warned points at a flag the
// caller owns, so searches that share it warn at most once.
struct TXSIReader::ShaderWalk {
    explicit ShaderWalk(size_t shaders, bool* warnedFlag) : state(shaders, 0), warned(warnedFlag) {}
    std::vector<uint8_t> state;  // 0 not entered, 1 on the path, 2 searched
    bool* warned;
};

// A shader already searched in this walk gives nothing and no warning, so a shader reached by two
// paths is searched once. A shader still on the path means a cycle. That case or a depth of
// kMaxShaderDepth ends the branch. A true result marks the shader on the path, and the caller sets
// it to 2 when done.
bool TXSIReader::EnterShader(ShaderWalk* walk, int s, int depth) {
    uint8_t& state = walk->state[static_cast<size_t>(s)];
    if (state == 2)
        return false;
    if (state == 1 || depth >= kMaxShaderDepth) {
        if (!*walk->warned)
            Message("XSI_Shader: the connections form a cycle or a chain deeper than 64; not followed further", 2);
        *walk->warned = true;
        return false;
    }
    state = 1;
    return true;
}

// The field is stored even when the separator after it is missing; the result is that of
// ExpectSeparator.
int TXSIReader::ReadXsiField(TXsiString* out, const char* what) {
    std::string text;
    if (!ReadName(&text))
        return 0;
    *out = TextOf(text);
    return ExpectSeparator(what);
}

// out is cleared first, so a failure before the material exists hands back no stale pointer.
int TXSIReader::ReadXsiMaterial(MATERIAL3D** out) {
    if (out)
        *out = nullptr;
    // The name runs to the brace; a material named before the data ends is made all the same.
    std::string name;
    const int opened = ReadNameToBrace(&name);
    // With neither a brace nor a name there is nothing to make.
    if (!opened && name.empty())
        return 0;
    auto record = std::make_unique<XsiMaterialRecord>();
    record->name = TextOf(name);
    MATERIAL3D* material = scene_->CreateMaterial();
    if (!material)
        return 0;
    material->SetName(name.c_str());
    if (out)
        *out = material;
    // Without a brace the material exists and is handed out, but the record is dropped, so no
    // realtime conversion reaches it.
    if (!opened)
        return 0;
    ReadInt();  // the number of connection points; there are always ten
    if (!ExpectSeparator("ReadXSIShader: ; - expected [001]"))
        return 0;
    // Each of the kPoints points is a pair: the point's name and the name of the shader at it.
    // ConvertRealtimeShaders looks for the one named "surface".
    for (int i = 0; i < XsiMaterialRecord::kPoints; ++i)
        if (!ReadXsiField(&record->points[i], "ReadXSIShader: ; - expected [002]") ||
            !ReadXsiField(&record->shaderNames[i], "ReadXSIShader: ; - expected [002]"))
            return 0;
    // Tokens other than XSI_Shader and the closing brace are passed over one at a time.
    while (NextTokenSkipComments()) {
        if (TokenIs("}")) {
            // The record is indexed under the position it is about to take in xsiMaterials_. A
            // second material with the same name adds a second position instead of replacing the
            // first.
            xsiMaterialIndex_[record->name.c_str()].push_back(xsiMaterials_.size());
            xsiMaterials_.push_back(std::move(record));
            return 1;
        }
        if (TokenIs("XSI_Shader") && !ReadXsiShader(record.get()))
            return 0;
    }
    return 0;
}

int TXSIReader::ReadXsiShader(XsiMaterialRecord* record) {
    XsiShaderRecord shader;
    std::string name;
    if (!ReadNameToBrace(&name))
        return 0;
    shader.name = TextOf(name);
    if (!ReadXsiField(&shader.programId, "ReadXSIShader: ; - expected [003]"))
        return 0;
    // Three counts in order: the output type, the parameter count p and the connection count q.
    int counts[3] = {};
    for (int& count : counts) {
        count = ReadInt();
        if (!ExpectSeparator("ReadXSIShader: ; - expected [004]"))
            return 0;
    }
    shader.outputType = counts[0];
    const int p = counts[1];
    const int q = counts[2];
    // The counts are weighed at kMinEntryBytes an entry before any vector is sized. The sum is
    // formed in 64 bits, so two large ints cannot overflow it.
    if (p < 0 || q < 0 || !Fits(static_cast<int64_t>(p) + q, kMinEntryBytes))
        return Message("ReadXSIShader: count does not fit the file", 1);
    shader.parameterNames.resize(static_cast<size_t>(p));
    shader.parameterValues.resize(static_cast<size_t>(p));
    TXsiString type;
    for (size_t i = 0; i < static_cast<size_t>(p); ++i)
        if (!ReadXsiField(&shader.parameterNames[i], "ReadXSIShader: ; - expected [005]") ||
            !ReadXsiField(&type, "ReadXSIShader: ; - expected [005]") ||
            !ReadXsiField(&shader.parameterValues[i], "ReadXSIShader: ; - expected [005]"))
            return 0;
    // Three parallel arrays with one entry per connection: the point, what is connected there, and
    // that connection's type.
    shader.points.resize(static_cast<size_t>(q));
    shader.connected.resize(static_cast<size_t>(q));
    shader.connectionTypes.resize(static_cast<size_t>(q));
    for (size_t i = 0; i < static_cast<size_t>(q); ++i)
        if (!ReadXsiField(&shader.points[i], "ReadXSIShader: ; - expected [006]") ||
            !ReadXsiField(&shader.connected[i], "ReadXSIShader: ; - expected [006]") ||
            !ReadXsiField(&shader.connectionTypes[i], "ReadXSIShader: ; - expected [006]"))
            return 0;
    // The shader is kept only once its template closes; a failure anywhere leaves the record
    // without it.
    if (!SkipTemplate(1))
        return 0;
    record->shaders.push_back(std::move(shader));
    return 1;
}

// A null name is looked up as the empty name. Every record under the name is converted, and each
// record's converted flag stops a repeat call from redoing it.
void TXSIReader::ConvertXsiMaterials(ox_MESH* mesh, const char* name, MATERIAL3D* found) {
    (void)mesh;
    const auto records = xsiMaterialIndex_.find(name ? name : "");
    if (records == xsiMaterialIndex_.end())
        return;
    for (size_t index : records->second)
        ConvertRealtimeShaders(xsiMaterials_[index].get(), found);
}

// A null or empty name gives 0 and is not stored. Other names are stored once, in order, with -1
// in the parallel projectionChannels_: the first name stored gets 0, the second 1, and a repeat
// returns its first index.
int TXSIReader::ProjectionIndex(const char* name) {
    if (!name || !name[0])
        return 0;
    const auto it = std::find(projectionNames_.begin(), projectionNames_.end(), name);
    if (it != projectionNames_.end())
        return static_cast<int>(it - projectionNames_.begin());
    projectionNames_.emplace_back(name);
    projectionChannels_.push_back(-1);
    return static_cast<int>(projectionNames_.size() - 1);
}

// The first shader with exactly this name, or -1, which FindImage and ConvertShaderMaterial treat
// as nothing to do.
int TXSIReader::FindShader(const XsiMaterialRecord& record, const TXsiString& name) {
    for (size_t i = 0; i < record.shaders.size(); ++i)
        if (record.shaders[i].name == name)
            return static_cast<int>(i);
    return -1;
}

int TXSIReader::GetColor(const XsiMaterialRecord& record, int s, float* rgb, const TXsiString& name) {
    // A bad index, or a name outside 1 to 11 characters, gives 0 without touching rgb.
    if (s < 0 || static_cast<size_t>(s) >= record.shaders.size() || name.GetLength() < 1 || name.GetLength() > 11)
        return 0;
    return ColourOf(record.shaders[static_cast<size_t>(s)], View(name), rgb) ? 1 : 0;
}

int TXSIReader::GetEnabledColor(const XsiMaterialRecord& record, int s, float* rgb, const TXsiString& name) {
    if (!GetColor(record, s, rgb, name))
        return 0;
    // For "Diffuse" the switch is "Enable_Diffuse". rgb is filled even when the switch is missing
    // or 0, though the result is then 0.
    const std::string enable = "Enable_" + std::string(View(name));
    const XsiShaderRecord& shader = record.shaders[static_cast<size_t>(s)];
    return HasParameter(shader, enable) && Enabled(shader, enable) ? 1 : 0;
}

// A fresh walk with its own warning flag, for a search not tied to a conversion.
int TXSIReader::FindImage(const XsiMaterialRecord& record, int s, TXsiString* image) {
    bool warned = false;
    ShaderWalk walk(record.shaders.size(), &warned);
    return FindImage(record, s, image, &walk, 0);
}

int TXSIReader::FindImage(const XsiMaterialRecord& record, int s, TXsiString* image, ShaderWalk* walk, int depth) {
    if (s < 0 || static_cast<size_t>(s) >= record.shaders.size() || !EnterShader(walk, s, depth))
        return 0;
    const XsiShaderRecord& shader = record.shaders[static_cast<size_t>(s)];
    int found = 0;
    // Only an image shader's "tex" connection is read. If it is typed IMAGE, the connected name is
    // the image; if it is typed SHADER, the search goes on in the shader so named.
    const int tex = IsKind(shader, kImageShader) ? Connection(shader, "tex") : -1;
    if (tex >= 0) {
        const TXsiString& type = shader.connectionTypes[static_cast<size_t>(tex)];
        const TXsiString& target = shader.connected[static_cast<size_t>(tex)];
        if (View(type) == "IMAGE") {
            *image = target;
            found = 1;
        } else if (View(type) == "SHADER") {
            found = FindImage(record, FindShader(record, target), image, walk, depth + 1);
        }
    }
    // Otherwise each connection is tried in order, depth first, until one yields an image.
    for (size_t i = 0; !found && i < shader.connected.size(); ++i)
        found = FindImage(record, FindShader(record, shader.connected[i]), image, walk, depth + 1);
    // The shader is marked searched even when nothing was found, so the same walk does not search
    // it again.
    walk->state[static_cast<size_t>(s)] = 2;
    return found;
}

int TXSIReader::ConnectedImage(const XsiMaterialRecord& record, int s, const char* point, TXsiString* image,
                               ShaderWalk* walk) {
    // s must be a valid index; the conversion passes one it has already entered.
    const int c = Connection(record.shaders[static_cast<size_t>(s)], point);
    if (c < 0)
        return 0;
    const int target = FindShader(record, record.shaders[static_cast<size_t>(s)].connected[static_cast<size_t>(c)]);
    if (target < 0)
        return 0;
    // A search of its own, warning at most once with the conversion that asks.
    ShaderWalk search(record.shaders.size(), walk->warned);
    // Because the walk is separate, shaders that the conversion has on its path, or has finished,
    // are still searched for images.
    return FindImage(record, target, image, &search, 0);
}

void TXSIReader::ConvertShaderMaterial(const XsiMaterialRecord& record, int s, MATERIAL3D* material, int flags) {
    bool warned = false;
    ShaderWalk walk(record.shaders.size(), &warned);
    ConvertShaderMaterial(record, s, material, flags, &walk, 0);
}

void TXSIReader::ConvertShaderMaterial(const XsiMaterialRecord& record, int s, MATERIAL3D* material, int flags,
                                       ShaderWalk* walk, int depth) {
    // Children get flags by value, so what one connected shader fills is not cleared here, and the
    // next connection can set the same property again.
    if (!material || s < 0 || static_cast<size_t>(s) >= record.shaders.size() || !EnterShader(walk, s, depth))
        return;
    const XsiShaderRecord& shader = record.shaders[static_cast<size_t>(s)];
    float rgb[3];
    TXsiString image;

    // Each item: its colour names (tried in order), the colour's property, the point whose image
    // stands in for it and the texture channel that takes that image.
    struct Item {
        int colourBit, textureBit;
        const char* colours[3];
        int property;
        const char* point;
        int channel;
    };
    static constexpr Item kItems[] = {
        {kShadeAmbient, kShadeAmbientTexture, {"ambient", nullptr, nullptr}, kPropAmbient, "ambient", 6},
        {kShadeDiffuse, kShadeDiffuseTexture, {"diffuse", "color", "diffuse_color"}, kPropDiffuse, "diffuse", 0},
        {kShadeReflectivity, kShadeReflectivityTexture, {"reflectivity", nullptr, nullptr}, kPropSpecular,
         "reflectivity", 5},
        {0, kShadeBumpTexture, {nullptr, nullptr, nullptr}, 0, "bump", 1},
    };
    // For each item a colour wins over a texture: when a named colour is present and its bit is
    // still wanted, no texture is sought. The diffuse names are tried in order, so "diffuse" hides
    // "color". The bump item has no colour and goes straight to its texture.
    for (const Item& item : kItems) {
        bool coloured = false;
        for (const char* name : item.colours)
            if (name && !coloured)
                coloured = ColourOf(shader, name, rgb);
        if (coloured && (flags & item.colourBit)) {
            SetColour(material, item.property, rgb);
            flags &= ~item.colourBit;
        } else if ((flags & item.textureBit) && ConnectedImage(record, s, item.point, &image, walk)) {
            SetImage(material, item.channel, image);
            flags &= ~item.textureBit;
        }
    }
    // The connected shaders are visited in order with the bits that remain, and only while some
    // bits are left.
    for (size_t i = 0; flags && i < shader.connected.size(); ++i)
        ConvertShaderMaterial(record, FindShader(record, shader.connected[i]), material, flags, walk, depth + 1);
    walk->state[static_cast<size_t>(s)] = 2;
}

void TXSIReader::ConvertRealtimeShaders(XsiMaterialRecord* record, MATERIAL3D* found) {
    // The record is converted at most once, since converted is set at the end. When no material is
    // given or found by the record's name, nothing happens and converted stays unset.
    if (!record || record->converted)
        return;
    MATERIAL3D* material = found ? found : FindMaterial(record->name.c_str());
    if (!material)
        return;
    std::vector<XsiShaderRecord>& shaders = record->shaders;

    // Only the first point named "surface" is used, even when its shader is not found.
    for (int i = 0; i < XsiMaterialRecord::kPoints; ++i) {
        if (View(record->points[i]) != "surface")
            continue;
        const int surface = FindShader(*record, record->shaderNames[i]);
        if (surface >= 0)
            ConvertShaderMaterial(*record, surface, material, kShadeAll);
        break;
    }

    // Blending: what each draw shader leaves of the colour below it.
    float factor = 1.0f;
    // rest is what is left for draw shaders still to come, and factor the share given to the
    // current one. A blended draw with key 9 gives factor 0.5, rest 0.5 and opacity 0.5; an
    // unblended draw after it takes factor 0.5, leaves rest 0 and sets opacity 1.
    float rest = 1.0f;
    for (XsiShaderRecord& shader : shaders) {
        if (IsKind(shader, kOGLDraw) || IsKind(shader, kOGLCom) || IsKind(shader, kNVBumpDraw) ||
            IsKind(shader, kNVDraw)) {
            if (HasParameter(shader, "blending") && HasParameter(shader, "srcblendingfunction") &&
                HasParameter(shader, "dstblendingfunction") && Enabled(shader, "blending")) {
                // key = dst + 8 * src, so src 1 with dst 0 gives 8. Key 0 gives this shader
                // nothing and leaves nothing. Keys 1 and 16 give it nothing and leave rest. Key 8
                // gives it all of rest. Any other key halves rest between them.
                const int key =
                    IntParameter(shader, "dstblendingfunction") + 8 * IntParameter(shader, "srcblendingfunction");
                if (key == 0) {
                    factor = 0;
                    rest = 0;
                } else if (key == 1 || key == 16) {
                    factor = 0;
                } else if (key == 8) {
                    factor = rest;
                    rest = 0;
                } else {
                    factor = rest * 0.5f;
                    rest *= 0.5f;
                }
            } else {
                factor = rest;
                rest = 0;
            }
            SetFloat(material, kPropOpacity, 1.0f - rest);
        }
        // Each shader, draw or not, takes the factor of the last draw shader before it, or 1 when
        // there is none; the texture shaders read it as their amount below.
        shader.blendFactor = factor;
    }

    // Layers, from the last shader to the first: texture shaders fill the pending slots and the
    // draw shader before them places those.
    Slot slots[5];
    UVTransform transforms[4];
    std::vector<Layer> layers;
    bool lit = false;
    // Walking backwards, the texture and transform shaders that follow a draw shader in the file
    // are met before it.
    for (auto it = shaders.rbegin(); it != shaders.rend(); ++it) {
        const XsiShaderRecord& shader = *it;
        if (IsKind(shader, kOGLT2D) || IsKind(shader, kOGLCom) || IsKind(shader, kOGLMulti)) {
            for (int unit = 1; unit <= 4; ++unit) {
                if (!Enabled(shader, ForUnit("Texture_1_Enable", unit)))
                    continue;
                const TXsiString* space = Parameter(shader, ForUnit("tspace_id1", unit));
                const int projection = ProjectionIndex(space ? space->c_str() : "");
                // Projection 5 clamps to slot 3; a later unit that lands on the same slot
                // overwrites the earlier one.
                Slot& slot = slots[Enabled(shader, ForUnit("Refmap1", unit)) ? 4 : std::clamp(projection, 0, 3)];
                slot.used = true;
                slot.modulation = IntParameter(shader, ForUnit("Modulation1", unit));
                slot.wrap = WrapOf(shader, ForUnit("WrapS1", unit), ForUnit("WrapT1", unit));
                slot.amount = shader.blendFactor;
                slot.uvChannel = projection;
                ReadFilters(shader, ForUnit("magfilter1", unit), ForUnit("minfilter1", unit), &slot);
                slot.image = Connected(shader, ForUnit("Texture_1", unit));
            }
        }
        if (IsKind(shader, kOGLTCTrans)) {
            // Without a Texture_Coord_ID the transform goes to slot 0; otherwise the file's UV id
            // is mapped by ChannelOfFileUV and clamped to 0 to 3.
            const int slot = HasParameter(shader, "Texture_Coord_ID")
                                 ? std::clamp(ChannelOfFileUV(IntParameter(shader, "Texture_Coord_ID")), 0, 3)
                                 : 0;
            UVTransform t;
            const float a = FloatParameter(shader, "Val1");
            const float b = FloatParameter(shader, "Val2");
            // UV_Type 1 sets the offsets from Val1 and Val2, 2 sets the rotation from Val1, and 3
            // sets the scales; any other type leaves the identity.
            switch (IntParameter(shader, "UV_Type")) {
            case 1: t.offsetU = a; t.offsetV = b; break;
            case 2: t.rotation = a; break;
            case 3: t.scaleU = a; t.scaleV = b; break;
            default: break;
            }
            UVTransform& target = transforms[slot];
            // With a scale of 2 held and an additive scale of 0.5, the result is 1. A transform
            // that is not additive replaces the held one, including the parts it leaves at
            // identity.
            if (Enabled(shader, "Additive_Transform")) {
                target.rotation += t.rotation;
                target.offsetU += t.offsetU;
                target.offsetV += t.offsetV;
                target.scaleU *= t.scaleU;
                target.scaleV *= t.scaleV;
            } else {
                target = t;
            }
        }
        if (IsKind(shader, kNVBumpDraw)) {
            // The texture and the bump map: each an image with its projection, wrap and filters
            // under parameters named after it.
            const auto mapLayer = [&](int channel, const std::string& map, float amount) {
                // These layers skip the slots and go straight to channels 0 and 1, with no UV
                // transform and a projection index not clamped to 0 to 3.
                Layer layer{channel, {}, {}};
                layer.slot.image = Connected(shader, map);
                const TXsiString* space = Parameter(shader, map + "_space_id");
                layer.slot.uvChannel = ProjectionIndex(space ? space->c_str() : "");
                layer.slot.wrap = WrapOf(shader, map + "_WrapS", map + "_WrapT");
                ReadFilters(shader, map + "_magfilter", map + "_minfilter", &layer.slot);
                layer.slot.amount = amount;
                layers.push_back(layer);
            };
            if (Enabled(shader, "Texture_Enable"))
                mapLayer(0, "Texture", shader.blendFactor);
            // The bump amount is bumpscale read as a percent, so 50 gives 0.5; without bumpscale
            // the blend factor is used.
            if (Enabled(shader, "Bump_Map_Enable"))
                mapLayer(1, "Bump_Map", HasParameter(shader, "bumpscale") ? FloatParameter(shader, "bumpscale") * 0.01f
                                                                          : shader.blendFactor);
        }
        if (IsKind(shader, kNVCubic)) {
            static constexpr const char* kFaces[6] = {"Texture_front1", "Texture_back1", "Texture_left1",
                                                      "Texture_right1", "Texture_top1",  "Texture_bottom1"};
            // Each connected face of an enabled unit becomes a layer on channels 10 to 15, front
            // to bottom. Several units ask for the same channels, so later-applied ones move to
            // spares.
            for (int unit = 1; unit <= 4; ++unit) {
                if (!Enabled(shader, ForUnit("Enable1", unit)))
                    continue;
                for (int face = 0; face < 6; ++face) {
                    const int c = Connection(shader, ForUnit(kFaces[face], unit));
                    if (c < 0)
                        continue;
                    Layer layer{10 + face, {}, {}};
                    layer.slot.modulation = IntParameter(shader, ForUnit("Modulation1", unit));
                    layer.slot.amount = shader.blendFactor;
                    layer.slot.image = shader.connected[static_cast<size_t>(c)];
                    layers.push_back(layer);
                }
            }
        }
        // Only the first lighting shader met walking backwards is read, which is the last one in
        // file order.
        if (!lit && (IsKind(shader, kOGLShade) || IsKind(shader, kOGLCom))) {
            lit = true;
            static constexpr struct {
                const char* name;
                int property;
            } kColours[] = {{"Ambient", kPropAmbient}, {"Diffuse", kPropDiffuse}, {"Specular", kPropSpecular},
                            {"Emissive", kPropEmissive}};
            // The index comes from the element's place in the vector, since GetEnabledColor takes
            // an index.
            const int s = static_cast<int>(&shader - shaders.data());
            float rgb[3];
            for (const auto& colour : kColours)
                if (GetEnabledColor(*record, s, rgb, colour.name))
                    SetColour(material, colour.property, rgb);
            // Shininess is a percent too: 50 gives a specular level of 0.5.
            if (Enabled(shader, "Enable_Shininess") && HasParameter(shader, "Shininess"))
                SetFloat(material, kPropSpecularLevel, FloatParameter(shader, "Shininess") * 0.01f);
            // Our own writer's lighting node carries the specular power beside the shininess.
            if (HasParameter(shader, "Power"))
                SetFloat(material, kPropPower, FloatParameter(shader, "Power"));
            // And the opacity, which then stands over what the blending above made of it. The
            // colours' alpha is not read: other writers put values there that are no opacity.
            if (HasParameter(shader, "Opacity"))
                SetFloat(material, kPropOpacity, FloatParameter(shader, "Opacity"));
        }
        // A draw shader places the pending slots. kOGLCom is both a texture shader and a draw
        // shader, so it places the slots it has just filled.
        if (IsKind(shader, kOGLDraw) || IsKind(shader, kOGLCom) || IsKind(shader, kNVDraw)) {
            bool first = true;
            for (int i = 0; i < 4; ++i) {
                if (!slots[i].used)
                    continue;
                // The first used slot goes to channel 0 and the others to 10 plus their slot, so
                // slots 1 and 3 go to channels 0 and 13. A used slot with no amount still counts
                // as the first.
                const int channel = first ? 0 : i + 10;
                first = false;
                if (slots[i].amount > 0)
                    layers.push_back({channel, slots[i], transforms[i]});
            }
            // The reflection-map slot goes to channel 3 with no transform.
            if (slots[4].used && slots[4].amount > 0)
                layers.push_back({3, slots[4], {}});
            // Cleared so that texture shaders earlier in the file fill fresh slots for the draw
            // shader before them.
            for (Slot& slot : slots)
                slot = Slot();
            for (UVTransform& t : transforms)
                t = UVTransform();
        }
    }

    // Apply the layers, the last added first; a layer aimed at a channel taken already moves to
    // the first free spare channel.
    bool used[kChannels] = {};
    float largest = 0;
    bool dropped = false;
    // The layers were collected backwards, so applying them backwards gives channels first to the
    // shaders early in the file; later ones move to spares.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        int t = it->channel;
        if (used[t]) {
            t = -1;
            for (int spare = kFirstSpareChannel; spare < kChannels && t < 0; ++spare)
                if (!used[spare])
                    t = spare;
            if (t < 0) {
                if (!dropped)
                    Message("XSI_Material: no free texture channel left; a texture layer is dropped", 2);
                dropped = true;
                continue;
            }
        }
        const Slot& slot = it->slot;
        material->SetProperty(ChannelProperty(t, 1), slot.wrap);
        SetImage(material, t, slot.image);
        SetFloat(material, ChannelProperty(t, 7), slot.amount);
        // The wrap is set again with 8 added when the modulation is 0, so wrap 3 with modulation 0
        // stores 11.
        material->SetProperty(ChannelProperty(t, 1), slot.wrap + (slot.modulation == 0 ? 8 : 0));
        material->SetProperty(ChannelProperty(t, 0x10), slot.uvChannel);
        used[t] = true;
        largest = std::max(largest, slot.amount);
        // Channel 3 gets no UV transform.
        if (t != 3) {
            SetFloat(material, ChannelProperty(t, 6), static_cast<float>(it->transform.rotation / kXsiDegreesPerRadian));
            SetFloat(material, ChannelProperty(t, 2), it->transform.scaleU);
            SetFloat(material, ChannelProperty(t, 3), it->transform.scaleV);
            SetFloat(material, ChannelProperty(t, 4), it->transform.offsetU);
            SetFloat(material, ChannelProperty(t, 5), it->transform.offsetV);
        }
    }

    // The strongest layer gets the full amount; the others keep their share of it.
    if (largest != 0) {
        // Amounts of 0.5 and 0.25 become 1 and 0.5. The whole step is skipped when largest is 0,
        // which keeps it from dividing by zero.
        for (int t = 0; t < kChannels; ++t) {
            if (!used[t])
                continue;
            float amount = 0;
            material->GetProperty(ChannelProperty(t, 7), &amount);
            SetFloat(material, ChannelProperty(t, 7), amount / largest);
        }
    }
    // Set only after a full conversion, so later calls for this record return at once.
    record->converted = 1;
}
