// The writer's materials: the pictures they show go through the engine's texture export first, then
// the material library is written either as realtime shader chains ("XSI_Material") or as plain
// "SI_Material" blocks with their "SI_Texture2D" children.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_material.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_scene.h"
#include "xsi_module.h"
#include "xsi_string.h"
#include "xsi_writer.h"

namespace {

constexpr int kChannelBase = 0x4000;
constexpr int kChannelStep = 256;
constexpr int kChannelDiffuse = 0, kChannelBump = 1, kChannelReflection = 3;
constexpr int kPropAmbient = 200, kPropDiffuse = 201, kPropSpecular = 202, kPropEmissive = 215;
constexpr int kPropAlpha = 210, kPropShininess = 220, kPropPower = 224;
constexpr int kChannelFlags = 1, kChannelScaleU = 2, kChannelScaleV = 3, kChannelOffsetU = 4, kChannelOffsetV = 5;
constexpr int kChannelAngle = 6, kChannelAmount = 7, kChannelFile = 8, kChannelUvSet = 0x10;
constexpr int kFlagClampU = 1, kFlagClampV = 2, kFlagModulate = 8;
// The pictures of channels 0-15 are the ones the export hands on.
constexpr int kTextureChannelMask = 0xFFFF;
constexpr int kAllocatorMode = 0x8000;
// The folder a material's relative texture names were read against, and the scene's own file.
constexpr int kPropTextureFolder = 225;
constexpr int kInfoFileName = 1;
constexpr int32_t kTextureFlags = kOxTexAlwaysCopy | kOxTexDestinationIsFile;
constexpr int kDefaultMaxDimension = 256;
// The longest output name the texture step takes; a longer one is refused with a message.
constexpr int kOutputNameChars = 4096;
// The engine answers a channel's file name into this many bytes.
constexpr int kFileChars = 260;
constexpr double kRadiansToDegrees = kXsiDegreesPerRadian;
// The lighting node's parameters that carry the material's specular power and opacity.
constexpr char kPowerParameter[] = "Power";
constexpr char kOpacityParameter[] = "Opacity";
constexpr char kNameTooLong[] = "XSI export: the output file name is too long; textures are not exported";

// The connection points of a realtime material: only "RealTime" is connected, to the chain's
// first node.
constexpr char kConnections[] =
    "10,"
    "\n\t\t\t \"surface\",\"\","
    "\n\t\t\t \"volume\",\"\","
    "\n\t\t\t \"environment\",\"\","
    "\n\t\t\t \"contour\",\"\","
    "\n\t\t\t \"displacement\",\"\","
    "\n\t\t\t \"shadow\",\"\","
    "\n\t\t\t \"Photon\",\"\","
    "\n\t\t\t \"PhotonVolume\",\"\","
    "\n\t\t\t \"normal\",\"\","
    "\n\t\t\t \"RealTime\",\"Shader0\","
    "\n\t\t\t ";

int ChannelProperty(int channel, int sub) { return kChannelBase + kChannelStep * channel + sub; }

float FloatOf(MATERIAL3D* material, int id) {
    float value = 0;
    material->GetProperty(id, &value);
    return value;
}

void ColourOf(MATERIAL3D* material, int id, float rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    material->GetProperty(id, rgb);
}

int ChannelFlags(MATERIAL3D* material, int channel) {
    return static_cast<int>(material->GetProperty(ChannelProperty(channel, kChannelFlags), nullptr));
}

int UvSetOf(MATERIAL3D* material, int channel) {
    return static_cast<int>(material->GetProperty(ChannelProperty(channel, kChannelUvSet), nullptr));
}

// The folder part of a path: up to and including its last '/' or '\'; "" without one.
std::string_view FolderOf(std::string_view path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? std::string_view() : path.substr(0, at + 1);
}

// A path that names its file from some folder other than the root of a drive or the file system.
bool IsRelativePath(std::string_view path) {
    const bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    const bool drive = path.size() >= 2 && path[1] == ':';
    return !rooted && !drive;
}

// A folder compared over the longer of the two: both must be the same text (case-sensitive), a
// '/' matching a '\'.
bool SameFolder(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool sa = a[i] == '/' || a[i] == '\\', sb = b[i] == '/' || b[i] == '\\';
        if (sa != sb || (!sa && a[i] != b[i]))
            return false;
    }
    return true;
}

// A texture's path as the file names it: its name alone when it lies in the output's folder, else
// the path whole.
std::string NameBeside(std::string_view path, std::string_view outputFolder) {
    const std::string_view folder = FolderOf(path);
    return std::string(SameFolder(folder, outputFolder) ? path.substr(folder.size()) : path);
}

std::string Quoted(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 3);
    line += '"';
    line.append(text);
    line += "\",";
    return line;
}

// One node of a realtime shader chain: its parameter and connection lines.
struct ShaderNode {
    const char* progId = nullptr;
    bool lighting = false;
    std::vector<std::string> parameters;
    std::vector<std::string> connections;
    bool lost = false;  // a value was no finite number (written as 0)

    void Bool(const char* name, int value) {
        parameters.push_back(XsiLine().Text("\"").Text(name).Text("\",\"BOOLEAN\",").Int(value).Text(",").Str());
    }
    void Integer(const char* name, int value) {
        parameters.push_back(XsiLine().Text("\"").Text(name).Text("\",\"INTEGER\",").Int(value).Text(",").Str());
    }
    void Float(const char* name, double value) {
        XsiLine line;
        line.Text("\"").Text(name).Text("\",\"FLOAT\",").Float(static_cast<float>(value)).Text(",");
        lost = lost || line.Lost();
        parameters.push_back(line.Str());
    }
    void Image(const char* name, const std::string& file) {
        connections.push_back(XsiLine().Text("\"").Text(name).Text("\",\"").Text(file).Text("\",\"IMAGE\",").Str());
    }
};

ShaderNode DrawNode() {
    ShaderNode node;
    node.progId = "Softimage.OGLDraw.1";
    node.Bool("blending", 1);
    node.Integer("srcblendingfunction", 1);
    node.Integer("dstblendingfunction", 0);
    return node;
}

// The texture-transform node of one UV type for channel 0; no parameter lines when the option is
// off or the transform is the identity.
ShaderNode TransformNode(MATERIAL3D* material, int uvType, bool enabled) {
    ShaderNode node;
    node.progId = "Softimage.OGLTCTrans.1";
    if (!enabled)
        return node;
    const int c = kChannelDiffuse;
    if (uvType == 2) {
        const float angle = FloatOf(material, ChannelProperty(c, kChannelAngle));
        if (angle == 0)
            return node;
        node.Float("Val1", angle * kRadiansToDegrees);
    } else {
        // An offset (type 1) or a scale: two values.
        const bool offset = uvType == 1;
        const float u = FloatOf(material, ChannelProperty(c, offset ? kChannelOffsetU : kChannelScaleU));
        const float v = FloatOf(material, ChannelProperty(c, offset ? kChannelOffsetV : kChannelScaleV));
        if (u == 0 && v == 0)
            return node;
        node.Float("Val1", u);
        node.Float("Val2", v);
    }
    node.Integer("UV_Type", uvType);
    node.Bool("Additive_Transform", 1);
    node.Integer("Texture_Coord_ID", UvSetOf(material, c));
    return node;
}

ShaderNode TextureNode(MATERIAL3D* material, const std::string& name) {
    ShaderNode node;
    node.progId = "Softimage.OGLT2D.1";
    const int flags = ChannelFlags(material, kChannelDiffuse);
    node.Bool("Texture_1_Enable", 1);
    node.parameters.push_back(XsiLine()
                                  .Text("\"tspace_id1\",\"STRING\",\"Texture_Projection")
                                  .Int(UvSetOf(material, kChannelDiffuse))
                                  .Text("\",")
                                  .Str());
    node.Integer("Modulation1", (flags & kFlagModulate) ? 0 : 3);
    node.Bool("WrapS1", (flags & kFlagClampU) ? 0 : 1);
    node.Bool("WrapT1", (flags & kFlagClampV) ? 0 : 1);
    node.Image("Texture_1", name);
    return node;
}

ShaderNode ReflectionNode(const std::string& name) {
    ShaderNode node;
    node.progId = "Softimage.OGLT2D.1";
    node.Bool("Texture_1_Enable", 1);
    node.Bool("Refmap1", 1);
    node.Integer("Modulation1", 2);
    node.Image("Texture_1", name);
    return node;
}

ShaderNode BumpNode(MATERIAL3D* material, const std::string& bumpName, bool diffuse, const std::string& diffuseName,
                    bool reflection) {
    ShaderNode node;
    node.progId = "Softimage.nVBumpDraw.1";
    const int bump = ChannelFlags(material, kChannelBump);
    node.Bool("Bump_Map_Enable", 1);
    node.Integer("Bump_Map_Modulation", (bump & kFlagModulate) ? 1 : 0);
    node.Bool("Bump_Map_WrapS", (bump & kFlagClampU) ? 0 : 1);
    node.Bool("Bump_Map_WrapT", (bump & kFlagClampV) ? 0 : 1);
    node.Float("bumpscale", static_cast<double>(FloatOf(material, ChannelProperty(kChannelBump, kChannelAmount))) * 100.0);
    if (diffuse) {
        const int flags = ChannelFlags(material, kChannelDiffuse);
        node.Bool("Texture_Enable", 1);
        node.Integer("Texture_Modulation", (flags & kFlagModulate) ? 1 : 0);
        node.Bool("Texture_WrapS", (flags & kFlagClampU) ? 0 : 1);
        node.Bool("Texture_WrapT", (flags & kFlagClampV) ? 0 : 1);
    }
    node.Bool("blending", 1);
    node.Integer("srcblendingfunction", 1);
    node.Integer("dstblendingfunction", reflection ? 1 : 0);
    node.Image("Bump_Map", bumpName);
    if (diffuse)
        node.Image("Texture", diffuseName);
    return node;
}

ShaderNode LightingNode(MATERIAL3D* material) {
    ShaderNode node;
    node.progId = "Softimage.OGLShade.1";
    node.lighting = true;
    static constexpr struct {
        const char* name;
        int property;
    } kColours[] = {{"Ambient", kPropAmbient}, {"Diffuse", kPropDiffuse}, {"Specular", kPropSpecular},
                    {"Emissive", kPropEmissive}};
    for (const auto& colour : kColours) {
        float rgb[3];
        ColourOf(material, colour.property, rgb);
        const std::string name = colour.name;
        node.Bool(("Enable_" + name).c_str(), 1);
        node.Float((name + ".alpha").c_str(), 1.0);
        node.Float((name + ".red").c_str(), rgb[0]);
        node.Float((name + ".green").c_str(), rgb[1]);
        node.Float((name + ".blue").c_str(), rgb[2]);
    }
    node.Bool("Enable_Shininess", 1);
    node.Float("Shininess", static_cast<double>(FloatOf(material, kPropShininess)) * 100.0);
    // The specular power has no parameter of its own in the chain; ours carries it, so that it
    // comes back (readers that do not know the parameter pass it over).
    node.Float(kPowerParameter, FloatOf(material, kPropPower));
    // Nor has the opacity: the colours' alpha stays 1, as other writers' files hold values there
    // that do not mean opacity, and ours carries it the same way.
    node.Float(kOpacityParameter, FloatOf(material, kPropAlpha));
    node.Bool("Enable_Lighting", 1);
    return node;
}

}  // namespace

// ---- Texture step ----------------------------------------------------------------------------------

void TXSIWriter::ExportTextures() {
    OX_API* api = XsiApi();
    if (!api)
        return;
    // The output's name, and its folder, against which texture names are written whether or not
    // any picture is exported.
    std::u16string output(kOutputNameChars, u'\0');
    const int got = stream_->GetFileName(output.data(), kOutputNameChars);
    output.resize(std::char_traits<char16_t>::length(output.c_str()));
    const bool tooLong = got > 0 && output.size() >= static_cast<size_t>(kOutputNameChars) - 1;
    outputFolder_.clear();
    if (!tooLong) {
        // The output folder in UTF-8, as the engine's entries hold their paths.
        const size_t end = output.find_last_of(u"/\\");
        outputFolder_ = TXsiString(output.substr(0, end == std::u16string::npos ? 0 : end + 1).c_str()).c_str();
    }
    auto* materials = static_cast<ox_LIST*>(scene_->GetUsedMaterials(0));
    // A picture's entry from an earlier export points into memory that is gone.
    for (int i = 0; materials && i < materials->GetCount(); ++i)
        if (auto* material = static_cast<MATERIAL3D*>(materials->Get(i)))
            if (TPicture* picture = material->GetChannelPicture(kChannelDiffuse))
                picture->SetExportEntry(nullptr);
    const auto done = [&materials] {
        if (materials)
            materials->Release();
        materials = nullptr;
    };
    if (!options_.textures || !options_.txtMaps || !materials || materials->GetCount() == 0)
        return done();
    auto* pictures = static_cast<ox_LIST*>(scene_->GetUsedTextures(materials, kTextureChannelMask));
    done();
    if (!pictures)
        return;
    if (pictures->GetCount() == 0) {
        pictures->Release();
        return;
    }
    for (int i = 0; i < pictures->GetCount(); ++i)
        if (auto* picture = static_cast<TPicture*>(pictures->Get(i)))
            picture->SetExportEntry(nullptr);

    if (tooLong) {
        api->AddMessageA(2, kNameTooLong);
        pictures->Release();
        return;
    }
    texExport_.pictures = pictures;
    texExport_.allocator = api->CreateAllocator(kAllocatorMode);
    if (!texExport_.allocator) {
        ReleaseTextures();
        return;
    }
    texDestination_ = output;
    texExport_.destination = texDestination_.empty() ? nullptr : texDestination_.c_str();

    api->GetTypeByExtension(&texExport_.type, u"bmp");
    texExport_.flags = kTextureFlags;
    if (options_.rescale2d) {
        texExport_.flags |= kOxTexPowerOfTwo;
        texExport_.maxSize = options_.maxDimension > 0 ? options_.maxDimension : kDefaultMaxDimension;
    }
    // Pictures without a file of their own are named after the output file; the name is only ever
    // text here, never a format.
    const size_t nameAt = output.find_last_of(u"/\\");
    const std::u16string file = nameAt == std::u16string::npos ? output : output.substr(nameAt + 1);
    const size_t dot = file.find(u'.');
    texPattern_ = dot == std::u16string::npos ? u"bmp%d.bmp" : file.substr(0, dot) + u"_%d.bmp";
    if (options_.txtMaps == 3) {
        texPattern_.replace(texPattern_.size() - 3, 3, u"ppm");
        api->GetTypeByExtension(&texExport_.type, u"ppm");
    } else if (options_.txtMaps == 1) {
        api->GetTypeByExtension(&texLinkTypes_[0], u"bmp");
        api->GetTypeByExtension(&texLinkTypes_[1], u"ppm");
        texExport_.linkTypes = texLinkTypes_;
        texExport_.linkTypeCount = 2;
    }
    texExport_.pattern = texPattern_.c_str();
    // A picture that could not be written fails the save: the engine has said which and why.
    texturesFailed_ = scene_->ReadTextureExportOptions(&texExport_, stream_, &kXsiTypeId, 0) < 0;
}

void TXSIWriter::ReleaseTextures() {
    // The entries live in the allocator: no picture keeps one past the writer.
    if (texExport_.pictures) {
        for (int i = 0; i < texExport_.pictures->GetCount(); ++i)
            if (auto* picture = static_cast<TPicture*>(texExport_.pictures->Get(i)))
                picture->SetExportEntry(nullptr);
        texExport_.pictures->Release();
    }
    for (ox_TEXEXPORTENTRY* e = texExport_.first; e; e = e->next)
        if (e->picture)
            e->picture->SetExportEntry(nullptr);
    if (texExport_.allocator)
        texExport_.allocator->Release();
    texExport_ = {};
}

std::string TXSIWriter::TextureName(MATERIAL3D* material, int channel) const {
    // The name is written whole between double quotes; the reader ends it at the next one, so a
    // name holding one cannot be written.
    std::string name = TextureFileName(material, channel);
    if (name.find('"') == std::string::npos)
        return name;
    if (refusedTextures_.insert(name).second)
        XsiApi()->AddMessageA(2, ("dotXSI export: the texture file name " + name +
                                  " holds a double quote, which the file cannot carry; the texture is left out")
                                     .c_str());
    return {};
}

std::string TXSIWriter::TextureFileName(MATERIAL3D* material, int channel) const {
    if (!material)
        return {};
    TPicture* picture = material->GetChannelPicture(channel);
    const ox_TEXEXPORTENTRY* entry = nullptr;
    if (picture) {
        for (const ox_TEXEXPORTENTRY* e = texExport_.first; e && !entry; e = e->next)
            if (e->picture == picture)
                entry = e;
        if (!entry && texExport_.allocator)
            entry = static_cast<const ox_TEXEXPORTENTRY*>(picture->ExportEntry());
    }
    if (entry && entry->path) {
        const bool wide = (texExport_.flags & kOxTexWideEntries) != 0;
        if (!wide) {
            const char* path = static_cast<const char*>(entry->path);
            const char* name = static_cast<const char*>(entry->name);
            if (name && SameFolder(FolderOf(path), outputFolder_))
                return name;
            return path;
        }
    }
    char file[kFileChars] = {};
    if (!material->GetProperty(ChannelProperty(channel, kChannelFile), file))
        return {};
    file[kFileChars - 1] = 0;
    // A picture that did not load is named as a loaded one is (its name alone beside the output
    // file, else its path whole), so that the written file still finds it; a name relative to the
    // file the scene was read from is taken from that file's folder.
    const std::string_view text(file);
    if (!IsRelativePath(text))
        return NameBeside(text, outputFolder_);
    char folder[kFileChars] = {};
    material->GetProperty(kPropTextureFolder, folder);
    folder[kFileChars - 1] = 0;
    if (!folder[0]) {
        char source[kFileChars] = {};
        scene_->GetInfo(kInfoFileName, source);
        source[kFileChars - 1] = 0;
        const std::string_view from = FolderOf(source);
        std::copy(from.begin(), from.end(), folder);
        folder[from.size()] = 0;
    }
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path.append(text);
    return NameBeside(path, outputFolder_);
}

// ---- Material library ------------------------------------------------------------------------------

void TXSIWriter::WriteMaterialLibrary() {
    const int count = collector_ ? collector_->GetMaterialCount() : 0;
    if (count <= 0)
        return;
    WriteLine("SI_MaterialLibrary MATLIB-scene {");
    BeginBlock();
    WriteLine(XsiLine().Int(count).Text(","));
    for (int i = 0; i < count && StreamGood(); ++i) {
        ox_KFMATERIAL* record = collector_->GetMaterial(i);
        if (!record || !record->material)
            continue;
        if (options_.saveAsVersion == 0)
            WriteXSIMaterial(record, i);
        else
            WriteSIMaterial(record, i);
    }
    CloseBlock();
}

void TXSIWriter::WriteSIMaterial(ox_KFMATERIAL* record, int index) {
    MATERIAL3D* material = record->material;
    const std::string& name = MaterialName(record, index);
    WriteLine(XsiLine().Text("SI_Material ").Text(name).Text(" {"));
    BeginBlock();
    float rgb[3];
    ColourOf(material, kPropDiffuse, rgb);
    WriteValues(XsiLine().Floats(rgb, 3).Float(FloatOf(material, kPropAlpha)).Text(","), name);
    WriteValues(XsiLine().Float(FloatOf(material, kPropPower)).Text(","), name);
    ColourOf(material, kPropSpecular, rgb);
    WriteValues(XsiLine().Floats(rgb, 3), name);
    ColourOf(material, kPropEmissive, rgb);
    WriteValues(XsiLine().Floats(rgb, 3), name);
    WriteLine("1,");
    ColourOf(material, kPropAmbient, rgb);
    WriteValues(XsiLine().Floats(rgb, 3), name);
    if (options_.textures)
        for (int channel = 0; channel < 10; ++channel)
            WriteTexture2D(material, channel, name);
    CloseBlock();
}

int TXSIWriter::WriteTexture2D(MATERIAL3D* material, int channel, const std::string& item) {
    // The blending row each channel feeds: ambient, diffuse, specular, transparency, reflectivity,
    // roughness.
    static constexpr int kRowOf[10] = {1, 5, 3, 4, -1, 2, 0, -1, -1, -1};
    if (channel < 0 || channel >= 10 || kRowOf[channel] < 0)
        return 0;
    // A channel whose picture did not load still names its file: the name is written without sizes.
    TPicture* picture = material->GetChannelPicture(channel);
    const std::string name = TextureName(material, channel);
    if (name.empty())
        return 0;
    const int width = picture ? picture->Width() : 0, height = picture ? picture->Height() : 0;
    const int flags = ChannelFlags(material, channel);
    WriteLine("SI_Texture2D {");
    BeginBlock();
    WriteLine(Quoted(name));
    WriteLine("4,");
    WriteLine(XsiLine().Int(width).Text(",").Int(height).Text(","));
    WriteLine(XsiLine().Text("0,").Int(std::max(width - 1, 0)).Text(",0,").Int(std::max(height - 1, 0)).Text(","));
    WriteLine("0,");
    WriteLine(XsiLine().Int(flags & kFlagClampU).Text(", ").Int(flags & kFlagClampV).Text(","));
    WriteLine("0,0,");
    WriteLine("1.00000,1.00000,");
    const float u = FloatOf(material, ChannelProperty(channel, kChannelOffsetU));
    const float v = FloatOf(material, ChannelProperty(channel, kChannelOffsetV));
    if (u != 0 || v != 0)
        WriteValues(XsiLine().Float(u, 5).Text(",").Float(v, 5).Text(","), item);
    else
        WriteLine("0.00000,0.00000,");
    WriteLine("1.000000,0.000000,0.000000,0.000000,");
    WriteLine("0.000000,1.000000,0.000000,0.000000,");
    WriteLine("0.000000,0.000000,1.000000,0.000000,");
    WriteLine("0.000000,0.000000,0.000000,1.000000,");
    WriteLine("3,");
    WriteLine("1.000000,");
    for (int row = 0; row < 6; ++row)
        WriteLine(row == kRowOf[channel] ? "1.000000," : "0.000000,");
    CloseBlock();
    return 1;
}

void TXSIWriter::WriteXSIMaterial(ox_KFMATERIAL* record, int index) {
    MATERIAL3D* material = record->material;
    const std::string& name = MaterialName(record, index);
    WriteLine(XsiLine().Text("XSI_Material ").Text(name).Text(" {"));
    BeginBlock();
    WriteLine(kConnections);

    // A channel is textured when it names a file, whether or not its picture loaded.
    const std::string bumpName = TextureName(material, kChannelBump);
    const std::string diffuseName = TextureName(material, kChannelDiffuse);
    const std::string reflectionName = TextureName(material, kChannelReflection);
    const bool bump = !bumpName.empty(), diffuse = !diffuseName.empty(), reflection = !reflectionName.empty();
    std::vector<ShaderNode> chain;
    if (bump) {
        chain.push_back(BumpNode(material, bumpName, diffuse, diffuseName, reflection));
        if (reflection) {
            chain.push_back(DrawNode());
            chain.push_back(ReflectionNode(reflectionName));
        }
    } else {
        chain.push_back(DrawNode());
        if (diffuse) {
            for (int uvType = 1; uvType <= 3; ++uvType)
                chain.push_back(TransformNode(material, uvType, options_.textureTransformations != 0));
            chain.push_back(TextureNode(material, diffuseName));
        }
        if (reflection)
            chain.push_back(ReflectionNode(reflectionName));
    }
    chain.push_back(LightingNode(material));

    int number = 0;
    for (ShaderNode& node : chain) {
        if (node.lost)
            NoteNoNumber(name);
        if (node.parameters.empty())
            continue;
        if (node.lighting)
            node.connections.emplace_back("\"previous\",\"\",\"\",");
        else
            node.connections.push_back(XsiLine().Text("\"previous\",\"Shader").Int(number + 1).Text("\",\"SHADER\",").Str());
        WriteLine(XsiLine().Text("XSI_Shader Shader").Int(number).Text(" {"));
        BeginBlock();
        WriteLine(Quoted(node.progId));
        WriteLine("0,");
        WriteLine(XsiLine().Int(static_cast<long long>(node.parameters.size())).Text(","));
        WriteLine(XsiLine().Int(static_cast<long long>(node.connections.size())).Text(","));
        for (const std::string& line : node.parameters)
            WriteLine(line);
        for (const std::string& line : node.connections)
            WriteLine(line);
        CloseBlock();
        WriteLine("");
        ++number;
    }
    CloseBlock();
}
