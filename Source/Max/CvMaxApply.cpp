/*
 * Applies a scene read back into the open 3ds Max scene. CvMaxApplyUVs matches each model to a
 * selected node by the handle written as the model's ASCII name, and puts a Mercator modifier
 * holding the model's UVs on that node's object, inside a derived object. CvMaxUpdateMaterials
 * hands each shader to CvMaxFindMaterial, which picks the scene material or sub-material named by
 * the root node's indices and flags. CvMaxCopyMaterialChannels then copies each listed channel
 * into it, as a bitmap texture through CvMaxSetBitmapTexture or as a colour through SetColour.
 */
#include "CvMaxApply.h"

#include "CvColor.h"
#include "CvMaxPlugin.h"
#include "CvModel.h"
#include "CvScene.h"
#include "Mercator.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"

#include "max/mtl.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// The node handle a model carries: its whole ASCII name as an unsigned 32-bit number.
bool HandleOf(const CvString& name, uint32_t* handle) {
    const char* text = name.Text();
    const size_t n = std::strlen(text);
    // from_chars takes no sign or space for an unsigned type, so "-1", " 7" or "12a" fail, as does
    // a value above 4294967295 (out of range); an empty name fails on n > 0.
    auto [end, ec] = std::from_chars(text, text + n, *handle);
    return n > 0 && ec == std::errc() && end == text + n;
}

// Only selected nodes are searched, so a model whose node is not selected is skipped.
INode* SelectedNode(Interface* ip, int selected, uint32_t handle) {
    for (int j = 0; j < selected; ++j) {
        INode* node = ip->GetSelNode(j);
        if (node && static_cast<uint32_t>(node->GetHandle()) == handle)
            return node;
    }
    return nullptr;
}

bool IsClass(Animatable* a, ULONG classA) {
    return a && a->ClassID() == Class_ID(classA, 0);
}

float Clamp01(double v) {
    return static_cast<float>(v < 0 ? 0 : v > 1 ? 1 : v);
}

// Amounts come from a colour's length; white would give 1.73.
float Amount(double r, double g, double b) {
    // For example (0.3, 0.4, 0) gives 0.5, and (1, 1, 1) gives 1.73, clamped to 1.
    return Clamp01(std::sqrt(r * r + g * g + b * b));
}

// Whether grey is the grey the export sends for the amount: the same byte once packed.
bool SentGrey(float amount, double grey) {
    // Only the red byte of the packed amount is compared with the grey rounded to a byte, so any
    // grey within half a step of that byte counts as the one sent.
    const uint32_t sent = CvPackARGB32(amount, amount, amount, 1.0);
    const long back = std::lround(Clamp01(grey) * 255.0);
    return static_cast<long>((sent >> 16) & 0xFF) == back;
}

enum class Setter { kSpecular, kDiffuse, kAmbient, kOpacity, kNone, kSelfIllum };

struct Channel {
    const char* attribute;
    int id;
    Setter setter;
};

// Channels are applied in this order, each looked up by its attribute name on the shader's root
// node; Bump takes only a texture, because its setter does nothing with a colour.
constexpr Channel kChannels[] = {
    {"SpecularColor", ID_SP, Setter::kSpecular}, {"DiffuseColor", ID_DI, Setter::kDiffuse},
    {"AmbientColor", ID_AM, Setter::kAmbient},   {"Opacity", ID_OP, Setter::kOpacity},
    {"Bump", ID_BU, Setter::kNone},              {"Incandescence", ID_SI, Setter::kSelfIllum},
};

void SetColour(StdMat2* m, Setter setter, double r, double g, double b, TimeValue t) {
    const Color c(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
    switch (setter) {
    case Setter::kSpecular:
        m->SetSpecular(c, t);
        return;
    case Setter::kDiffuse:
        m->SetDiffuse(c, t);
        return;
    case Setter::kAmbient:
        m->SetAmbient(c, t);
        return;
    case Setter::kOpacity:
        m->SetOpacity(Amount(r, g, b), t);
        return;
    case Setter::kNone:
        return;
    case Setter::kSelfIllum:
        // The material keeps the form it is in, so that a channel nobody edited changes nothing.
        if (m->GetSelfIllumColorOn()) {
            m->SetSelfIllumColor(c, t);
            return;
        }
        // For example, a grey of 0.2 whose byte differs from the sent one sets the amount to 0.2,
        // while (0.3, 0.4, 0) gives 0.5 through Amount.
        if (r == g && g == b) {
            // The export sends the amount as a packed grey of 8 bits: that same grey back keeps
            // the amount as it is; another grey is the new amount.
            if (!SentGrey(m->GetSelfIllum(t), r))
                m->SetSelfIllum(Clamp01(r), t);
            return;
        }
        m->SetSelfIllum(Amount(r, g, b), t);
        return;
    }
}

}  // namespace

int CvMaxApplyUVs(CvScene* scene) {
    if (!scene)
        return 1;
    Interface* ip = GetCOREInterface();
    const int selected = ip->GetSelNodeCount();
    // GetModel gives null past the last model, which ends the loop.
    for (int i = 0;; ++i) {
        CvModel* model = scene->GetModel(i);
        if (!model)
            break;
        uint32_t handle = 0;
        if (!HandleOf(model->GetASCIIName(), &handle))
            continue;
        INode* node = SelectedNode(ip, selected, handle);
        if (!node)
            continue;
        Object* object = node->GetObjectRef();
        if (!object)
            continue;
        // The object must not go while the references move to the wrapper.
        object->SetAFlag(A_LOCK_TARGET);
        auto* made = static_cast<Modifier*>(
            CreateInstance(OSM_CLASS_ID, Class_ID(kMercatorClassA, kMercatorClassB)));
        // The lock comes off before giving up so the object is not left locked; models after this
        // one are not handled.
        if (!made) {
            object->ClearAFlag(A_LOCK_TARGET);
            return 0;
        }
        auto* modifier = static_cast<Mercator*>(made);
        if (!modifier->SetUVs(model)) {
            // A UV set that names no channel gives nothing to apply.
            modifier->DeleteThis();
            object->ClearAFlag(A_LOCK_TARGET);
            continue;
        }
        // An object that is already derived takes the modifier directly; any other is wrapped in a
        // new derived object, which the node then refers to.
        IDerivedObject* derived = object->SuperClassID() == GEN_DERIVOB_CLASS_ID
                                      ? static_cast<IDerivedObject*>(object)
                                      : CreateDerivedObject(object);
        derived->AddModifier(modifier, nullptr, 0);
        node->SetObjectRef(derived);
        node->NotifyDependents(FOREVER, 0, REFMSG_SUBANIM_STRUCTURE_CHANGED, NOTIFY_ALL, TRUE, nullptr);
        object->ClearAFlag(A_LOCK_TARGET);
        // This runs only after the node refers to the derived object, so the object is deleted
        // only if nothing else still refers to it.
        object->MaybeAutoDelete();
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL, nullptr);
    }
    return 1;
}

int CvMaxSetBitmapTexture(ShaderNode* imageNode, StdMat2* material, int channelId) {
    // The channel is enabled even when this call then gives 0.
    material->EnableMap(channelId, TRUE);
    Texmap* map = material->GetSubTexmap(channelId);
    // An existing map of another class is left in place and gives 0; with no map, a new default
    // bitmap texture is made.
    if (map && !IsClass(map, BMTEX_CLASS_ID))
        return 0;
    if (!map) {
        map = NewDefaultBitmapTex();
        material->SetSubTexmap(channelId, map);
    }
    UIString base, file;
    imageNode->GetUIString("BasePathName", base);
    imageNode->GetUIString("FileName", file);
    // Base and file name are joined as they stand, with no separator put between them.
    const std::string path = std::string(base.Text() ? base.Text() : "") + (file.Text() ? file.Text() : "");
    if (path.empty())
        return 0;
    static_cast<BitmapTex*>(map)->SetMapName(path.c_str());
    return 1;
}

int CvMaxCopyMaterialChannels(Mtl* material, ShaderNode* root) {
    // Multi/sub-object materials give 0; any other class that is not a standard material gives 1
    // and is left unchanged.
    if (!material || IsClass(material, MULTI_CLASS_ID))
        return 0;
    if (!IsClass(material, DMTL_CLASS_ID))
        return 1;
    auto* standard = static_cast<StdMat2*>(material);
    const TimeValue t = GetCOREInterface()->GetTime();
    for (const Channel& c : kChannels) {
        // An image child wins over a colour for the same channel, and the texture's result is not
        // checked.
        if (ShaderNode* image = root->GetChildNodeViaCopy(c.attribute)) {
            CvMaxSetBitmapTexture(image, standard, c.id);
            continue;
        }
        const ShaderValue* value = root->FindValue(c.attribute);
        double r = 0, g = 0, b = 0, a = 0;
        // Only colour values are applied; alpha is read but not used.
        if (value && value->GetType() == kShaderColor && root->GetColor(c.attribute, &r, &g, &b, &a))
            SetColour(standard, c.setter, r, g, b, t);
    }
    return 1;
}

int CvMaxFindMaterial(Shader* shader) {
    if (!shader)
        return 0;
    MtlBaseList* library = GetCOREInterface()->GetSceneMtls();
    const int count = library ? library->Count() : 0;
    ShaderNode* root = shader->GetRootNode();
    int master = -1, multi = 0, blend = 0, doubleSided = 0, topBottom = 0, sub = -1;
    root->GetInt("MasterIndex", &master);
    root->GetInt("IsMaxMultiSubObject", &multi);
    root->GetInt("IsBlend", &blend);
    root->GetInt("IsDoubleSided", &doubleSided);
    root->GetInt("IsTopBottom", &topBottom);
    Mtl* target = nullptr;
    // For example, master 2 in a library of 3 picks entry 2; an entry that is not a material gives
    // no target.
    if (master >= 0 && master < count) {
        MtlBase* entry = (*library)[master];
        Mtl* m = entry && entry->SuperClassID() == MATERIAL_CLASS_ID ? static_cast<Mtl*>(entry) : nullptr;
        // The material itself is used only when no flag is set; otherwise SubMaterialIndex must
        // lie within its sub-material count.
        if (m && !multi && !blend && !doubleSided && !topBottom) {
            target = m;
        } else if (m) {
            root->GetInt("SubMaterialIndex", &sub);
            if ((m->IsMultiMtl() || blend || doubleSided || topBottom) && sub >= 0 && sub < m->NumSubMtls())
                target = m->GetSubMtl(sub);  // null for an empty slot
        }
    }
    if (target) {
        CvMaxCopyMaterialChannels(target, root);
        return 1;
    }
    // Without a target the shader fills a material of its own, which nothing uses.
    StdMat2* loose = NewDefaultStdMat();
    UIString name;
    loose->SetName(root->GetUIText("Name", name) && name.Text() ? name.Text() : "Unknown");
    // The reference keeps the new material alive while the channels are copied, and dropping it
    // lets it go afterwards.
    loose->AddReference();
    CvMaxCopyMaterialChannels(loose, root);
    loose->DropReference();
    return 1;
}

int CvMaxUpdateMaterials(CvScene* scene) {
    if (!scene)
        return 1;
    for (int i = 0;; ++i) {
        Shader* shader = scene->GetShader(i);
        if (!shader)
            break;
        // The result is not checked, so every shader is tried and the call always gives 1.
        CvMaxFindMaterial(shader);
    }
    return 1;
}
