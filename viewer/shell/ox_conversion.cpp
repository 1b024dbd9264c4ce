/*
 * Applies a format's export conversion to a scene in place and undoes it after the write.
 * TTransformConversion::Build turns the "tm\" options and the scene's bounds into one matrix.
 * Apply multiplies that matrix onto each mesh matrix after saving the old one, and Restore writes
 * the saved matrices back for meshes still in the scene. TMaterialConversion works the same way on
 * materials, using the "mat\" colour rules, glossiness and opacity, and it backs up every value it
 * may touch. Each Apply clears the backup of the one before, so Restore has to run between two
 * Apply calls on the same object.
 */
#include "ox_conversion.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_scene.h"
#include "ox_shell.h"

namespace {

// Identifier passed to SetUserData, with the scene as owner, while the meshes are being changed;
// the data is removed again before Apply returns.
constexpr uint32_t kTransformDataId = 99;
// Converts degrees to radians (pi / 180), because the rotation options are kept in degrees.
constexpr double kDegrees = 0.017453292519943295;
constexpr int kBoundsWithHidden = 0x1;

// Options with the defaults of the conversion pages, so a format whose pages never ran converts as
// the pages would show it.
class Options {
public:
    // With no key, options are read under a default-constructed GUID. Without the API object,
    // every read returns its default.
    explicit Options(const GUID* key) : key_(key ? *key : GUID{}), api_(OxApiObject()) {}
    int Int(const char* name, int def) { return api_ ? api_->GetOptionInt(&key_, name, def) : def; }
    float Float(const char* name, float def) { return api_ ? api_->GetOptionFloat(&key_, name, def) : def; }

private:
    GUID key_;
    OX_API* api_;
};

// Unpacks a 0x00BBGGRR value into components in [0, 1], with red taken from the low byte. For
// example, 0x0000FF80 gives x = 128/255 ≈ 0.502, y = 1 and z = 0.
ox_VECTOR FromColorRef(uint32_t c) {
    constexpr float kUnit = 1.0f / 255.0f;
    return {static_cast<float>(c & 0xFF) * kUnit, static_cast<float>((c >> 8) & 0xFF) * kUnit,
            static_cast<float>((c >> 16) & 0xFF) * kUnit};
}

// One colour row of the materials page: mode 1 sets the colour, mode 2 scales it.
struct ColourRule {
    // Any mode other than 1 or 2 leaves the component untouched.
    int mode = 0;
    float scale = 1;
    ox_VECTOR colour{};
    // Mode 2 multiplies without clamping, so scale 1.5 turns 0.8 into 1.2.
    void ApplyTo(ox_VECTOR& v) const {
        if (mode == 1) {
            v = colour;
        } else if (mode == 2) {
            v.x *= scale;
            v.y *= scale;
            v.z *= scale;
        }
    }
};

// Reads one row's three options. For the diffuse row these are "mat\diffuse_mode",
// "mat\diffuse_scale" and "mat\diffuse_color", with defaults mode 0, scale 1 and white.
ColourRule ReadRule(Options& o, const char* row) {
    const std::string base = std::string("mat\\") + row + "_";
    ColourRule r;
    r.mode = o.Int((base + "mode").c_str(), 0);
    r.scale = o.Float((base + "scale").c_str(), 1);
    r.colour = FromColorRef(static_cast<uint32_t>(o.Int((base + "color").c_str(), 0xFFFFFF)));
    return r;
}

}  // namespace

// ---- Geometry ------------------------------------------------------------------------------------

ox_MATRIX TTransformConversion::Build(ox_SCENE* scene, const GUID* key) {
    ox_MATRIX t;
    t.SetIdentity();
    Options o(key);
    // Mode 0 keeps the size, mode 1 fits the largest extent to the largest "tm\F*" value, and any
    // other value uses the "tm\S*" factors.
    const int mode = o.Int("tm\\ScaleMode", 0);
    ox_BOX bounds;
    if (!scene || !scene->GetBounds(&bounds, kBoundsWithHidden))
        return t;
    const float size[3] = {bounds.max[0] - bounds.min[0], bounds.max[1] - bounds.min[1], bounds.max[2] - bounds.min[2]};
    const float largest = std::max({size[0], size[1], size[2]});
    // The negated test also returns the identity for a NaN extent, as well as for bounds with no
    // extent at all.
    if (!(largest > 0))
        return t;
    ox_VECTOR s{1, 1, 1};
    if (mode == 1) {
        // The fit is uniform. Extents of 4 x 2 x 1 with FX = 10 and FY = FZ = 1 give q = 10 / 4 =
        // 2.5 on every axis; only the largest target counts.
        const float q = std::max({o.Float("tm\\FX", 1), o.Float("tm\\FY", 1), o.Float("tm\\FZ", 1)}) / largest;
        s = {q, q, q};
    } else if (mode != 0) {
        s = {o.Float("tm\\SX", 1), o.Float("tm\\SY", 1), o.Float("tm\\SZ", 1)};
    }
    // The steps are composed in a fixed order: centre on the bounds' middle, then scale, then
    // rotate, then move.
    if (o.Int("tm\\CenterPos", 1)) {
        const ox_VECTOR centre{(bounds.min[0] + bounds.max[0]) * 0.5f, (bounds.min[1] + bounds.max[1]) * 0.5f,
                               (bounds.min[2] + bounds.max[2]) * 0.5f};
        t.Translate({-centre.x, -centre.y, -centre.z});
    }
    t.PostScale(s);
    // For example, RX = 90 becomes about 1.5708 radians.
    const ox_VECTOR angles{static_cast<float>(o.Float("tm\\RX", 0) * kDegrees),
                           static_cast<float>(o.Float("tm\\RY", 0) * kDegrees),
                           static_cast<float>(o.Float("tm\\RZ", 0) * kDegrees)};
    t.RotateXYZ(angles);
    t.Translate({o.Float("tm\\X", 0), o.Float("tm\\Y", 0), o.Float("tm\\Z", 0)});
    return t;
}

void TTransformConversion::Apply(ox_SCENE* scene, const GUID* key) {
    // The state is reset first, so a Restore after any early return below does nothing.
    scene_ = scene;
    saved_.clear();
    transform_.SetIdentity();
    if (!scene || !Options(key).Int("tm\\enable", 0) || !scene->Meshes() || scene->Meshes()->Count() == 0)
        return;
    transform_ = Build(scene, key);
    // An identity result, such as one from missing bounds, zero size or options that cancel out,
    // leaves the meshes and saved_ untouched.
    if (transform_.IsIdentity())
        return;
    // The scene pointer serves as the user data's owner, and the same value removes the data after
    // the loop.
    const auto owner = reinterpret_cast<uintptr_t>(scene);
    scene->SetUserData(owner, kTransformDataId, &transform_, sizeof transform_);
    ox_PTRLIST* meshes = scene->Meshes();
    saved_.reserve(static_cast<size_t>(meshes->Count()));
    for (int i = 0; i < meshes->Count(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(meshes->Get(i));
        if (!mesh)
            continue;
        // The old matrix is saved before the conversion is post-multiplied onto it. Null list
        // entries are skipped and never saved.
        ox_MATRIX m = mesh->Matrix();
        saved_.emplace_back(mesh, m);
        m.PostMultiply(transform_);
        mesh->SetMatrix(&m);
        mesh->MatrixChanged();
    }
    scene->RemoveUserData(owner);
}

void TTransformConversion::Restore() {
    // Returns without changes when Apply skipped its work or Restore has already run.
    if (!scene_ || saved_.empty())
        return;
    // A writer may add, drop or reorder meshes: only those still in the list get their matrix back.
    ox_PTRLIST* meshes = scene_->Meshes();
    for (auto& [mesh, matrix] : saved_) {
        if (!meshes || meshes->IndexOf(mesh) < 0)
            continue;
        mesh->SetMatrix(&matrix);
        mesh->MatrixChanged();
    }
    // Clearing the list makes a second Restore a no-op.
    saved_.clear();
}

// ---- Materials -----------------------------------------------------------------------------------

void TMaterialConversion::Apply(ox_SCENE* scene, const GUID* key) {
    // enabled_ is reset first, so Restore acts only if this call reaches the material loop.
    scene_ = scene;
    enabled_ = false;
    saved_.clear();
    Options o(key);
    if (!scene || !o.Int("mat\\enable", 0) || !scene->Materials() || scene->Materials()->Count() == 0)
        return;
    enabled_ = true;
    const ColourRule ambient = ReadRule(o, "ambient"), diffuse = ReadRule(o, "diffuse"),
                     specular = ReadRule(o, "specular"), emissive = ReadRule(o, "emissive");
    const bool textured = o.Int("mat\\txt", 0) != 0;
    const ox_VECTOR texturedColour = FromColorRef(static_cast<uint32_t>(o.Int("mat\\txt_color", 0xFFFFFF)));
    const bool opacityMode = o.Int("mat\\opacity_mode", 0) != 0;
    const float opacity = o.Float("mat\\opacity", 0.5f);
    const bool glossMode = o.Int("mat\\gloss_mode", 0) != 0;
    // The page takes the glossiness in percent (default 20); a material keeps it as a fraction.
    const float gloss = o.Float("mat\\gloss", 20) * 0.01f;

    ox_PTRLIST* materials = scene->Materials();
    saved_.reserve(static_cast<size_t>(materials->Count()));
    for (int i = 0; i < materials->Count(); ++i) {
        auto* m = static_cast<MATERIAL3D*>(materials->Get(i));
        if (!m)
            continue;
        saved_.emplace_back(m, Backup{m->ambient, m->diffuse, m->specular, m->emissive, m->opacity, m->reflection,
                                      m->specularPower, m->glossiness});
        // A material with a picture in channel 0 takes the textured colour only when the diffuse
        // row is in set mode. In scale mode, or with "mat\txt" off, the diffuse rule applies as
        // usual.
        if (m->GetChannelPicture(0) && textured && diffuse.mode == 1)
            m->diffuse = texturedColour;
        else
            diffuse.ApplyTo(m->diffuse);
        ambient.ApplyTo(m->ambient);
        specular.ApplyTo(m->specular);
        emissive.ApplyTo(m->emissive);
        if (glossMode) {
            // The specular power is 2 * 2^(10 * g). The default 20% gives 2 * 2^2 = 8, and 100%
            // gives 2048.
            m->specularPower = 2.0f * std::exp2(10.0f * gloss);
            m->glossiness = gloss;
        }
        // Only materials that are already partly transparent take the option's opacity; materials
        // at 1 or above stay as they are.
        if (opacityMode && m->opacity < 1.0f)
            m->opacity = opacity;
    }
}

void TMaterialConversion::Restore() {
    // Materials removed from the scene since Apply are skipped; every other backed-up material
    // gets all eight values back.
    if (!enabled_)
        return;
    ox_PTRLIST* materials = scene_ ? scene_->Materials() : nullptr;
    for (auto& [m, b] : saved_) {
        if (!materials || materials->IndexOf(m) < 0)
            continue;
        m->ambient = b.ambient;
        m->diffuse = b.diffuse;
        m->specular = b.specular;
        m->emissive = b.emissive;
        m->opacity = b.opacity;
        m->reflection = b.reflection;
        m->specularPower = b.specularPower;
        m->glossiness = b.glossiness;
    }
    saved_.clear();
    enabled_ = false;
}
