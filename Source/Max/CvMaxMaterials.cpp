#include "CvMaxMaterials.h"

#include "CvColor.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"
#include "printable.h"

#include "max/max.h"

#include <windows.h>

#include <set>
#include <utility>

bool CvMaxNestedWarningShown = false;

namespace {

// Standard materials outside the library, numbered in the order an export meets them: each gets a
// key of its own, so two such materials never merge into one shader.
std::map<Mtl*, int> g_unlistedStandard;

// The (material, file name) pairs of this export already reported as too long for the transfer file.
std::set<std::pair<std::string, std::string>> g_reportedLongNames;

// Single-precision 180 / pi: the placement angles go out in degrees.
constexpr float kDegreesPerRadian = 57.29578f;

bool IsClass(Animatable* a, ULONG classA) {
    return a && a->ClassID() == Class_ID(classA, 0);
}

bool IsBitmapTex(Texmap* map) {
    return IsClass(map, BMTEX_CLASS_ID);
}

void SetColour(ShaderNode* root, const char* name, const Color& c) {
    root->SetColor(name, c.r, c.g, c.b, 1.0);
}

// A map as an "Image" node that the attribute refers to. A map that gives no file name leaves the
// channel without anything, not even the material's own colour.
void SetMapReference(ShaderNode* root, Shader* shader, const char* attribute, Texmap* map) {
    if (!CvMaxProceduralMapName(map))
        return;
    ShaderNode* node = shader->AddNode();
    CvMaxConvertBitmap(attribute, node, map);
    root->SetNodeRef(attribute, node, "OutColor");
}

// The channels of the standard material in the order they are written. A channel whose map is
// "used when present and on" falls back to the material's own value; the others write nothing
// without a map.
enum class Fallback { kAmbient, kDiffuse, kSpecular, kShininess, kSelfIllum, kOpacity, kNone };

struct StdChannel {
    int id;
    const char* attribute;
    Fallback fallback;
};

constexpr StdChannel kStdChannels[] = {
    {ID_AM, "AmbientColor", Fallback::kAmbient},   {ID_DI, "DiffuseColor", Fallback::kDiffuse},
    {ID_SP, "SpecularColor", Fallback::kSpecular}, {ID_SH, "ReflectedColor", Fallback::kShininess},
    {ID_SS, "SpecularExponent", Fallback::kNone},  {ID_SI, "Incandescence", Fallback::kSelfIllum},
    {ID_OP, "Opacity", Fallback::kOpacity},        {ID_FI, "Transparency", Fallback::kNone},
    {ID_BU, "Bump", Fallback::kNone},              {ID_RL, "Reflectivity", Fallback::kNone},
    {ID_RR, "Refraction", Fallback::kNone},        {ID_DP, "Displacement", Fallback::kNone},
};

void WriteFallback(ShaderNode* root, const StdChannel& c, StdMat* m, TimeValue t) {
    switch (c.fallback) {
    case Fallback::kAmbient:
        SetColour(root, c.attribute, m->GetAmbient(t));
        return;
    case Fallback::kDiffuse:
        SetColour(root, c.attribute, m->GetDiffuse(t));
        return;
    case Fallback::kSpecular:
        SetColour(root, c.attribute, m->GetSpecular(t));
        return;
    case Fallback::kShininess: {
        // The receiving applications want a colour here; the shininess (0 to 1) goes as a grey.
        const double s = m->GetShininess(t);
        root->SetColor(c.attribute, s, s, s, 1.0);
        return;
    }
    case Fallback::kSelfIllum:
        if (m->GetSelfIllumColorOn()) {
            SetColour(root, c.attribute, m->GetSelfIllumColor(t));
        } else {
            const double v = m->GetSelfIllum(t);
            root->SetColorARGB(c.attribute, CvPackARGB32(v, v, v, 1.0));
        }
        return;
    case Fallback::kOpacity:
        root->SetDouble(c.attribute, m->GetOpacity(t));
        return;
    case Fallback::kNone:
        return;
    }
}

// Whether the map's file name fits the transfer file, whose save would otherwise fail whole. A
// name that does not is shown to the user once per material and export, and the channel goes as
// though its map were off: the rest of the export is still worth sending.
bool MapNameFits(Mtl* material, Texmap* map) {
    const std::optional<std::string> name = CvMaxProceduralMapName(map);
    if (!name)
        return true;
    const int length = UIString::FromText(name->c_str()).Length();
    if (length <= kCv3MaxNameChars)
        return true;
    const std::string owner = material->GetName();
    if (g_reportedLongNames.emplace(owner, *name).second) {
        // A received document names materials and sets their bitmaps' paths (a base path and a file
        // name joined): both are shown escaped, so that the box shows them as they are, on one line.
        const std::string text = "The material \"" + printable::Line(owner, printable::Quotes::kEscaped) +
                                 "\" uses the bitmap \"" + printable::Line(*name, printable::Quotes::kEscaped) +
                                 "\", whose path has " + std::to_string(length) +
                                 " characters; Tessara takes paths of at most " +
                                 std::to_string(kCv3MaxNameChars) +
                                 ". The material is sent without this bitmap: move or rename the file to send it.";
        Interface* ip = GetCOREInterface();
        MessageBoxA(ip ? ip->GetMAXHWnd() : nullptr, text.c_str(), "Bitmap path too long", MB_OK | MB_ICONWARNING);
    }
    return false;
}

void ConvertStandard(StdMat* m, Shader* shader, ShaderNode* root) {
    root->SetInt("CvSBPFaceMapOn", m->GetFaceMap() ? 1 : 0);
    root->SetInt("CvSBPTwoSided", m->GetTwoSided() ? 1 : 0);
    root->SetInt("CvSBPWire", m->GetWire() ? 1 : 0);
    const TimeValue t = GetCOREInterface()->GetTime();
    for (const StdChannel& c : kStdChannels) {
        Texmap* map = m->GetSubTexmap(c.id);
        if (map && m->SubTexmapOn(c.id) && MapNameFits(m, map))
            SetMapReference(root, shader, c.attribute, map);
        else
            WriteFallback(root, c, m, t);
    }
}

// The sub-material a face uses, the shader key when that sub-material is outside the library,
// and the flag that marks shaders of that kind.
struct Pick {
    Mtl* material = nullptr;
    std::string key;
    const char* flag = nullptr;  // null for a standard material
    int subIndex = 0;
};

bool PickSubMaterial(Mtl* material, int materialId, int masterIndex, Pick* pick) {
    const std::string master = std::to_string(masterIndex);
    const ULONG kind = material->ClassID().PartB() == 0 ? material->ClassID().PartA() : 0xffffffff;
    switch (kind) {
    case MULTI_CLASS_ID:
        if (materialId < 0 || materialId >= material->NumSubMtls())
            return false;
        pick->material = material->GetSubMtl(materialId);
        pick->key = "MultiSubObject" + master + "-" + std::to_string(materialId);
        pick->flag = "IsMaxMultiSubObject";
        pick->subIndex = materialId;
        return pick->material != nullptr;
    case DMTL_CLASS_ID: {
        pick->material = material;
        if (masterIndex >= 0) {
            pick->key = master;
            return true;
        }
        auto [it, added] = g_unlistedStandard.emplace(material, static_cast<int>(g_unlistedStandard.size()));
        pick->key = "Std-1-" + std::to_string(it->second);
        return true;
    }
    case TOPBOTTOM_CLASS_ID:
        pick->material = material->GetSubMtl(0);
        pick->key = "TopBottom" + master + "-0";
        pick->flag = "IsTopBottom";
        return pick->material != nullptr;
    case DOUBLESIDED_CLASS_ID:
        pick->material = material->GetSubMtl(0);
        pick->key = "DoubleSided" + master + "-0";
        pick->flag = "IsDoubleSided";
        return pick->material != nullptr;
    case BLEND_CLASS_ID: {
        const int i = material->VPDisplaySubMtl();
        if (i < 0 || i >= material->NumSubMtls())
            return false;
        pick->material = material->GetSubMtl(i);
        pick->key = "Blend" + master + std::to_string(i);
        pick->flag = "IsBlend";
        pick->subIndex = i;
        return pick->material != nullptr;
    }
    default:
        return false;
    }
}

}  // namespace

void CvMaxBeginMaterialExport() {
    CvMaxNestedWarningShown = false;
    g_unlistedStandard.clear();
    g_reportedLongNames.clear();
}

std::optional<std::string> CvMaxProceduralMapName(Texmap* map) {
    if (!map)
        return std::nullopt;
    if (IsBitmapTex(map)) {
        const char* name = static_cast<BitmapTex*>(map)->GetMapName();
        return std::string(name ? name : "");
    }
    if (map->SuperClassID() == TEXMAP_CLASS_ID)
        return "3dsmaxProcedural://" + std::string(map->GetName());
    return std::nullopt;
}

int CvMaxConvertBitmap(const char*, ShaderNode* node, Texmap* map) {
    node->SetString("BaseType", "Image");
    node->SetString("Name", map->GetName());
    node->SetUIString("FileName", UIString::FromText(CvMaxProceduralMapName(map).value_or("").c_str()));
    UVGen* uv = IsBitmapTex(map) ? static_cast<BitmapTex*>(map)->GetTheUVGen() : nullptr;
    if (!uv)
        return 1;
    node->SetDouble("UTileMBTP", uv->GetUScl(0));
    node->SetDouble("VTileMBTP", uv->GetVScl(0));
    node->SetDouble("UOffsetMBTP", uv->GetUOffs(0));
    node->SetDouble("VOffsetMBTP", uv->GetVOffs(0));
    node->SetDouble("AngleMBTP", uv->GetAng(0));
    node->SetDouble("RotateURadsMBTP", uv->GetUAng(0) * kDegreesPerRadian);
    node->SetDouble("RotateVRadsMBTP", uv->GetVAng(0) * kDegreesPerRadian);
    node->SetDouble("RotateWRadsMBTP", uv->GetWAng(0) * kDegreesPerRadian);
    return 1;
}

int CvMaxConvertShader(Mtl* material, Shader* shader) {
    if (!material || !shader)
        return 0;
    ShaderNode* root = shader->GetRootNode();
    root->SetString("BaseType", "BRDF");
    root->SetUIText("Name", UIString::FromText(material->GetName()));
    if (IsClass(material, DMTL_CLASS_ID)) {
        ConvertStandard(static_cast<StdMat*>(material), shader, root);
        return 1;
    }
    if (IsClass(material, MULTI_CLASS_ID)) {
        // Later sub-materials overwrite what earlier ones wrote.
        for (int i = 0; i < material->NumSubMtls(); ++i)
            CvMaxConvertShader(material->GetSubMtl(i), shader);
        return 1;
    }
    return 0;
}

Shader* CvMaxConvertMaterial(Mtl* material, int materialId, CvScene* scene, CvMaxShaderCache& cache) {
    if (!material || !scene)
        return nullptr;
    MtlBaseList* library = GetCOREInterface()->GetSceneMtls();
    int masterIndex = library ? library->FindMtl(material) : -1;
    Pick pick;
    if (!PickSubMaterial(material, materialId, masterIndex, &pick))
        return nullptr;
    if (IsClass(material, MULTI_CLASS_ID) && IsClass(pick.material, MULTI_CLASS_ID)) {
        if (!CvMaxNestedWarningShown) {
            Interface* ip = GetCOREInterface();
            MessageBoxA(ip ? ip->GetMAXHWnd() : nullptr,
                        "Tessara does not support nested multi/subobject materials. These will not be sent "
                        "through to Tessara.",
                        "Nested multi/subobjects", MB_OK);
            CvMaxNestedWarningShown = true;
        }
        return nullptr;
    }
    // A sub-material that the library holds goes under its own library index, and is written as
    // that library entry with no composite marks: a node that uses it directly finds the same
    // shader under the same key, and the return finds the material by that index whichever node
    // was converted first.
    if (pick.material != material && library) {
        const int own = library->FindMtl(pick.material);
        if (own >= 0) {
            pick.key = std::to_string(own);
            pick.flag = nullptr;
            masterIndex = own;
        }
    }
    auto cached = cache.find(pick.key);
    if (cached != cache.end())
        return cached->second;
    Shader* shader = scene->FindShader(pick.key.c_str(), /*create=*/1);
    if (!shader)
        return nullptr;
    cache.emplace(pick.key, shader);
    CvMaxConvertShader(pick.material, shader);
    ShaderNode* root = shader->GetRootNode();
    root->SetInt("MasterIndex", masterIndex);
    if (pick.flag) {
        root->SetInt(pick.flag, 1);
        root->SetInt("SubMaterialIndex", pick.subIndex);
    }
    return shader;
}
