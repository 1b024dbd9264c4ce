// The export conversion of a scene before a format writes it: the geometry transform of every mesh
// and the colour, glossiness and opacity changes of every material, both from the format's
// conversion options, and their exact undoing after the write.
#pragma once

#include <utility>
#include <vector>

#include "ox_math.h"
#include "windows.h"

class ox_SCENE;
class ox_MESH;
class MATERIAL3D;

/// Moves, rotates and scales every mesh of a scene by the "tm\" options under the key.
class TTransformConversion {
public:
    /// Changes the meshes when "tm\enable" is set, the scene has meshes and the transform is not
    /// the identity; otherwise nothing changes and Restore does nothing.
    void Apply(ox_SCENE* scene, const GUID* key);
    /// Puts back the matrix of every mesh Apply changed (found by identity, so meshes added or
    /// reordered meanwhile are left alone) and forgets them.
    void Restore();
    /// The transform the options give for the scene; the identity when they give none.
    [[nodiscard]] static ox_MATRIX Build(ox_SCENE* scene, const GUID* key);

private:
    ox_SCENE* scene_ = nullptr;
    ox_MATRIX transform_{};
    std::vector<std::pair<ox_MESH*, ox_MATRIX>> saved_;
};

/// Changes the colours, glossiness and opacity of every material by the "mat\" options.
class TMaterialConversion {
public:
    void Apply(ox_SCENE* scene, const GUID* key);
    /// Puts back every value Apply changed, bit for bit, material by material.
    void Restore();

    /// The values Apply may change, kept for each material.
    struct Backup {
        ox_VECTOR ambient, diffuse, specular, emissive;
        float opacity;        // property 210
        float reflection;     // property 213
        float specularPower;  // derived
        float glossiness;     // derived
    };

private:
    ox_SCENE* scene_ = nullptr;
    bool enabled_ = false;
    std::vector<std::pair<MATERIAL3D*, Backup>> saved_;
};
