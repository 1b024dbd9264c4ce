/*
 * Turns a Maya surface shader into a shader graph's root node and its image nodes.
 * ExportShaderType picks the kind, sets BaseType, Specialization and the names, then runs that
 * kind's chain of attribute lists. Each list runs the list it extends first, down to Lambert,
 * which also follows the bump node. Each attribute goes through ExportAttribute, which stores a
 * plain value under its graph name from the name table. For a connected plug it hands off to
 * ExportConnection, which finds a file texture directly or through a shading switch and links it
 * through LinkTexture and ExportTexture. objectName_ and shaderName_ are set on each
 * ExportShaderType call; warnedPaths_ lasts as long as the exporter.
 */
#include "CvMayaShaderExporter.h"
#include "CvMayaAttributeLists_internal.h"

#include "SceneCV3.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"
#include "printable.h"

#include "maya/MFnDagNode.h"
#include "maya/MFnDependencyNode.h"
#include "maya/MFnNumericData.h"
#include "maya/MGlobal.h"
#include "maya/MPlug.h"
#include "maya/MPlugArray.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

// The graph name of each pair is what the graph stores, and the Maya name is what the attribute
// lists use. The loop in Names stops at the LastAttribute pair, so any new pair must go before it.
const CvMayaAttributeName CvMayaAttributeNameTable[] = {
    {"SpecularColor", "specularColor"},
    {"DiffuseColor", "color"},
    {"AmbientColor", "ambientColor"},
    {"Incandescence", "incandescence"},
    {"Opacity", "transparency"},
    {"Translucence", "translucence"},
    {"GlowIntensity", "glowIntensity"},
    {"ReflectedColor", "reflectedColor"},
    {"Bump", "bumpValue"},
    {"MatteOpacity", "matteOpacity"},
    {"CosinePower", "cosinePower"},
    {"Eccentricity", "eccentricity"},
    {"SpecularRollOff", "specularRollOff"},
    {"ReflectionLimit", "reflectionLimit"},
    {"Reflectivity", "reflectivity"},
    {"ReflectionSpecularity", "reflectionSpecularity"},
    {"RefractionLimit", "refractionLimit"},
    {"RayDepthLimit", "rayDepthLimit"},
    {"RefractiveIndex", "refractiveIndex"},
    {"MediumRefractiveIndex", "mediumRefractiveIndex"},
    {"Refractions", "refractions"},
    {"HideSource", "hideSource"},
    {"SpreadX", "spreadX"},
    {"SpreadY", "spreadY"},
    {"Roughness", "roughness"},
    {"Angle", "angle"},
    {"FresnelRefractiveIndex", "fresnelRefractiveIndex"},
    {"AnisotropicReflectivity", "anisotropicReflectivity"},
    {"HighlightSize", "highlightSize"},
    {"Whiteness", "whiteness"},
    {"FileName", "fileTextureName"},
    {"LastAttribute", nullptr},
};

// Both directions of the table, built on first use (main thread only).
struct NameMaps {
    std::map<std::string, std::string> toGraph, toMaya;
};

// Built once from the table. emplace keeps the first pair for a repeated key, so a later duplicate
// in the table is ignored in that direction.
static const NameMaps& Names() {
    static const NameMaps maps = [] {
        NameMaps m;
        for (const CvMayaAttributeName* p = CvMayaAttributeNameTable; std::strcmp(p->graphName, "LastAttribute") != 0; ++p) {
            m.toGraph.emplace(p->mayaName, p->graphName);
            m.toMaya.emplace(p->graphName, p->mayaName);
        }
        return m;
    }();
    return maps;
}

// A null name, or a name absent from the table, gives an empty CvString; callers test it with
// IsEmpty before storing anything.
static CvString Lookup(const std::map<std::string, std::string>& map, const char* name) {
    if (!name)
        return CvString();
    auto it = map.find(name);
    return it == map.end() ? CvString() : CvString(it->second.c_str());
}

CvString CvMayaGraphAttributeName(const char* mayaName) {
    return Lookup(Names().toGraph, mayaName);
}

CvString CvMayaMayaAttributeName(const char* graphName) {
    return Lookup(Names().toMaya, graphName);
}

// Both the display name and MayaName carry the Maya node name, so the graph node stays matchable
// to its Maya node by name.
static void SetNames(ShaderNode* node, const MString& name) {
    node->SetUIText("Name", UIString::FromText(name.asChar()));
    node->SetString("MayaName", name.asChar());
}

// The node feeding the plug, null when nothing does.
static MObject SourceNode(const MPlug& plug) {
    MPlugArray sources;
    // Only the first source is used, since a Maya destination plug has at most one incoming
    // connection.
    if (!plug.connectedTo(sources, /*asDst=*/true, /*asSrc=*/false) || sources.length() == 0)
        return MObject();
    return sources[0].node();
}

int CvMayaShaderExporter::ExportShaderType(const MObject& shaderNode, Shader* shader, const CvString& objectName) {
    // objectName_ and shaderName_ are set before any export step because SwitchTextureForObject
    // and the long-path warning read them while the attribute lists run.
    objectName_ = objectName;
    MFnDependencyNode node(shaderNode);
    shaderName_.SetText(node.name().asChar());
    struct Kind {
        MFn::Type type;
        const char* specialization;
        int (CvMayaShaderExporter::*exporter)(const MObject&, Shader*);
    };
    // The exporter in each entry is the head of that kind's chain. Blinn, for example, runs
    // Reflect, which runs Lambert, so a Blinn root gets bump, Lambert, Reflect and Blinn
    // attributes in that order.
    static const Kind kKinds[] = {
        {MFn::kLambert, "Lambert", &CvMayaShaderExporter::ExportLambertAttributes},
        {MFn::kBlinn, "Blinn", &CvMayaShaderExporter::ExportBlinnAttributes},
        {MFn::kPhong, "Phong", &CvMayaShaderExporter::ExportPhongAttributes},
        {MFn::kPhongE, "PhongE", &CvMayaShaderExporter::ExportPhongEAttributes},
        {MFn::kAnisotropic, "Anisotropic", &CvMayaShaderExporter::ExportAnisotropicAttributes},
    };
    MFn::Type type = shaderNode.apiType();
    // A layered shader prints one line and leaves the root untouched; the result is still 1.
    if (type == MFn::kLayeredShader) {
        std::printf("This shader is a LayeredShader. Sorry we don't support these yet.\n");
        return 1;
    }
    // A kind not in the table falls through the loop and writes nothing to the root.
    for (const Kind& k : kKinds) {
        if (k.type != type)
            continue;
        ShaderNode* root = shader->GetRootNode();
        root->SetString("BaseType", "BRDF");
        root->SetString("Specialization", k.specialization);
        SetNames(root, node.name());
        (this->*k.exporter)(shaderNode, shader);
        return 1;
    }
    return 1;
}

int CvMayaShaderExporter::ExportList(const MObject& shaderNode, Shader* shader, std::span<const CvMayaAttributeStep> list) {
    MFnDependencyNode node(shaderNode);
    // Every step lands on the root. Each step's int kind is cast straight to Kind, whose values 0
    // to 3 match the codes of CvMayaAttributeStep.
    for (const CvMayaAttributeStep& step : list)
        ExportAttribute(static_cast<Kind>(step.kind), node, step.name, shader->GetRootNode(), shader);
    return 1;
}

int CvMayaShaderExporter::ExportLambertAttributes(const MObject& shaderNode, Shader* shader) {
    // The bump node is followed before the Lambert list; a shader with nothing on normalCamera
    // skips this step.
    ExportBump(MFnDependencyNode(shaderNode), shader->GetRootNode(), shader);
    return ExportList(shaderNode, shader, kLambertList);
}

int CvMayaShaderExporter::ExportReflectAttributes(const MObject& shaderNode, Shader* shader) {
    ExportLambertAttributes(shaderNode, shader);
    return ExportList(shaderNode, shader, kReflectList);
}

int CvMayaShaderExporter::ExportBlinnAttributes(const MObject& shaderNode, Shader* shader) {
    ExportReflectAttributes(shaderNode, shader);
    return ExportList(shaderNode, shader, kBlinnList);
}

int CvMayaShaderExporter::ExportPhongAttributes(const MObject& shaderNode, Shader* shader) {
    ExportReflectAttributes(shaderNode, shader);
    return ExportList(shaderNode, shader, kPhongList);
}

int CvMayaShaderExporter::ExportPhongEAttributes(const MObject& shaderNode, Shader* shader) {
    ExportReflectAttributes(shaderNode, shader);
    return ExportList(shaderNode, shader, kPhongEList);
}

int CvMayaShaderExporter::ExportAnisotropicAttributes(const MObject& shaderNode, Shader* shader) {
    ExportReflectAttributes(shaderNode, shader);
    return ExportList(shaderNode, shader, kAnisotropicList);
}

int CvMayaShaderExporter::ExportBoolAttribute(const MFnDependencyNode& node, const char* attribute, ShaderNode* root,
                                              Shader* shader) {
    return ExportAttribute(Kind::Bool, node, attribute, root, shader);
}

int CvMayaShaderExporter::ExportShortAttribute(const MFnDependencyNode& node, const char* attribute, ShaderNode* root,
                                               Shader* shader) {
    return ExportAttribute(Kind::Short, node, attribute, root, shader);
}

int CvMayaShaderExporter::ExportFloatAttribute(const MFnDependencyNode& node, const char* attribute, ShaderNode* root,
                                               Shader* shader) {
    return ExportAttribute(Kind::Float, node, attribute, root, shader);
}

int CvMayaShaderExporter::ExportColorAttribute(const MFnDependencyNode& node, const char* attribute, ShaderNode* root,
                                               Shader* shader) {
    return ExportAttribute(Kind::Color, node, attribute, root, shader);
}

// Reads a colour as three floats; a single number v reads as (v, v, v).
static int ReadColor(const MPlug& plug, float* r, float* g, float* b) {
    MObject data;
    // A compound colour plug yields a numeric data object with three floats. If that fails, the
    // plug is read as one float, and if that also fails the caller stores nothing.
    if (plug.getValue(data) && MFnNumericData(data).getData(*r, *g, *b))
        return 1;
    float v = 0.0f;
    if (!plug.getValue(v))
        return 0;
    *r = *g = *b = v;
    return 1;
}

int CvMayaShaderExporter::ExportAttribute(Kind kind, const MFnDependencyNode& node, const char* attribute,
                                          ShaderNode* root, Shader* shader) {
    MStatus status;
    MPlug plug = node.findPlug(attribute, &status);
    if (!status || plug.isNull())
        return 0;
    // A connection takes precedence over the value: once anything is connected, the plain value is
    // never written, even when no texture link results.
    if (plug.isConnected()) {
        // A plug that only feeds other nodes has nothing to follow and no value of its own here.
        if (!SourceNode(plug).isNull())
            ExportConnection(attribute, plug, root, shader);
        return 1;
    }
    // An attribute missing from the name table is still read, but nothing is stored because its
    // graph name is empty.
    CvString graphName = CvMayaGraphAttributeName(attribute);
    switch (kind) {
    case Kind::Bool: {
        bool value = false;
        if (plug.getValue(value) && !graphName.IsEmpty())
            root->SetInt(graphName.Text(), value ? 1 : 0);
        break;
    }
    case Kind::Short: {
        short value = 0;
        if (plug.getValue(value) && !graphName.IsEmpty())
            root->SetInt(graphName.Text(), value);
        break;
    }
    case Kind::Float: {
        float value = 0.0f;
        if (plug.getValue(value) && !graphName.IsEmpty())
            root->SetDouble(graphName.Text(), value);
        break;
    }
    case Kind::Color: {
        float r = 0.0f, g = 0.0f, b = 0.0f;
        if (!ReadColor(plug, &r, &g, &b) || graphName.IsEmpty())
            break;
        // Maya transparency is stored as the graph's Opacity, inverted. Transparency (0.25, 0.5,
        // 1) becomes Opacity (0.75, 0.5, 0) with a fourth component of 0, while every other colour
        // gets 1.
        if (std::strcmp(attribute, "transparency") == 0)
            root->SetColor(graphName.Text(), 1.0 - r, 1.0 - g, 1.0 - b, 0.0);
        else
            root->SetColor(graphName.Text(), r, g, b, 1.0);
        break;
    }
    }
    return 1;
}

// The bump node is whatever feeds normalCamera. Its bumpValue is exported as a colour onto this
// shader's root, so a file texture on bumpValue becomes the root's Bump image link.
int CvMayaShaderExporter::ExportBump(const MFnDependencyNode& node, ShaderNode* root, Shader* shader) {
    MStatus status;
    MPlug plug = node.findPlug("normalCamera", &status);
    if (!status || plug.isNull() || !plug.isConnected())
        return 0;
    MObject bump = SourceNode(plug);
    if (bump.isNull())
        return 0;
    return ExportColorAttribute(MFnDependencyNode(bump), "bumpValue", root, shader);
}

int CvMayaShaderExporter::LinkTexture(const char* attribute, const MObject& fileNode, int switchKind,
                                      const MObject& switchNode, ShaderNode* root, Shader* shader) {
    // A path longer than the transfer file holds would make the whole save fail: the user is told
    // once per shader and path, and the channel goes without its texture.
    MString file;
    MFnDependencyNode(fileNode).findPlug("fileTextureName").getValue(file);
    // The length checked is that of the exported path, after a relative name is placed under the
    // source-image folder, so even a short relative name can exceed the limit.
    const UIString path = CvMayaExportedTexturePath(file);
    if (path.Length() > kCv3MaxNameChars) {
        // insert reports true only for a path not seen before, so each too-long path is warned
        // about once per exporter.
        if (warnedPaths_.insert(path.Text()).second)
            std::fprintf(stderr,
                         "Warning: the shader \"%s\" uses the texture \"%s\", whose path has %d characters; the "
                         "transfer file holds paths of at most %d. The shader is sent without this texture: move or "
                         "rename the file to send it.\n",
                         printable::Line(shaderName_.Text(), printable::Quotes::kEscaped).c_str(),
                         printable::Line(path.Text() ? path.Text() : "", printable::Quotes::kEscaped).c_str(),
                         path.Length(), kCv3MaxNameChars);
        return 0;
    }
    // The image node is added only after the length check, so a refused texture leaves no node
    // behind in the graph.
    ShaderNode* image = shader->AddNode();
    // SwitchType records 1, 2 or 3 as chosen in ExportConnection. Direct file textures pass 0 and
    // get neither SwitchType nor SwitchName.
    if (switchKind) {
        image->SetInt("SwitchType", switchKind);
        image->SetString("SwitchName", MFnDependencyNode(switchNode).name().asChar());
    }
    ExportTexture(fileNode, image);
    CvString graphName = CvMayaGraphAttributeName(attribute);
    if (!graphName.IsEmpty())
        root->SetNodeRef(graphName.Text(), image, "OutColor");
    return 1;
}

// The texture of this exporter's object in a shading switch. Maya lists each entry's shape plug
// right before its texture plug; a later entry of the object wins.
MObject CvMayaShaderExporter::SwitchTextureForObject(const MObject& switchNode) const {
    MPlugArray plugs;
    MFnDependencyNode(switchNode).getConnections(plugs);
    MObject candidate;
    unsigned int i = 0;
    while (i < plugs.length()) {
        MObject source = SourceNode(plugs[i]);
        // i advances before the tests, so after a matching shape, plugs[i] is the next listed
        // plug, taken as that entry's texture. A matching shape listed last has no texture plug
        // after it and adds nothing.
        ++i;
        if (source.isNull() || !source.hasFn(MFn::kShape))
            continue;
        // A shape is matched through its first parent's name, which must equal objectName_.
        MObject parent = MFnDagNode(source).parent(0);
        if (parent.isNull() || MFnDependencyNode(parent).name() != objectName_.Text())
            continue;
        if (i < plugs.length()) {
            MObject texture = SourceNode(plugs[i]);
            if (!texture.isNull())
                candidate = texture;
        }
    }
    return candidate;
}

// Only checks that the plug exists; an empty file name still passes.
static bool HasTextureName(const MObject& node) {
    MStatus status;
    MPlug plug = MFnDependencyNode(node).findPlug("fileTextureName", &status);
    return status && !plug.isNull();
}

int CvMayaShaderExporter::ExportConnection(const char* attribute, const MPlug& plug, ShaderNode* root, Shader* shader) {
    MObject source = SourceNode(plug);
    if (source.isNull())
        return 0;
    MFn::Type type = source.apiType();
    if (type == MFn::kFileTexture) {
        if (!HasTextureName(source))
            return 0;
        return LinkTexture(attribute, source, 0, MObject(), root, shader);
    }
    if (type == MFn::kLayeredTexture) {
        std::printf("Found a layered texture. Sorry these are not supported yet\n");
        return 0;
    }
    // Single, double and triple shading switches map to 1, 2 and 3. Any other source type gives 0
    // and no link.
    int switchKind = type == MFn::kSingleShadingSwitch   ? 1
                     : type == MFn::kDoubleShadingSwitch ? 2
                     : type == MFn::kTripleShadingSwitch ? 3
                                                         : 0;
    if (!switchKind)
        return 0;
    std::printf("Found Shading Switch\n");
    // ShadingSwitch is set on the root as soon as a switch is seen, even when no texture is found
    // for this object. CvMayaExportShader then names and caches the shader per object.
    root->SetInt("ShadingSwitch", 1);
    MObject texture = SwitchTextureForObject(source);
    // The switch entry's source must itself be a file texture with a fileTextureName plug; any
    // other node type gives no link.
    if (texture.isNull() || texture.apiType() != MFn::kFileTexture || !HasTextureName(texture))
        return 0;
    MString path;
    MFnDependencyNode(texture).findPlug("fileTextureName").getValue(path);
    std::printf("Found Texture from shading switch: %s\n", printable::Line(path.asChar()).c_str());
    return LinkTexture(attribute, texture, switchKind, source, root, shader);
}

int CvMayaShaderExporter::ExportTexture(const MObject& fileNode, ShaderNode* image) {
    MFnDependencyNode node(fileNode);
    image->SetString("BaseType", "Image");
    SetNames(image, node.name());
    MString path;
    node.findPlug("fileTextureName").getValue(path);
    CvString graphName = CvMayaGraphAttributeName("fileTextureName");
    // Without a table pair for fileTextureName, the image keeps only its kind and names.
    if (graphName.IsEmpty())
        return 1;
    image->SetUIString(graphName.Text(), CvMayaExportedTexturePath(path));
    return 1;
}

// Example: when cvSourceImages answers /proj/sourceimages, wood.png becomes
// /proj/sourceimages/wood.png. The answer is joined exactly as given, so an answer ending in a
// slash yields a doubled slash.
UIString CvMayaExportedTexturePath(const MString& fileTextureName) {
    UIString full = UIString::FromText(fileTextureName.asChar());
    if (full.IsAbsolutePath())
        return full;
    MString folder;
    MGlobal::executeCommand("cvSourceImages", folder, /*displayEnabled=*/false, /*undoEnabled=*/false);
    return UIString::FromText((folder + "/" + fileTextureName).asChar());
}
