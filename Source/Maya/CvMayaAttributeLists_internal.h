// The attribute lists of the shader kinds, shared by the export and the import of shaders: each
// kind runs the list it extends first (Lambert, then reflect, then its own). The bump comes first
// and is handled apart.
#pragma once

#include "CvMayaShaderExporter.h"

inline constexpr CvMayaAttributeStep kLambertList[] = {
    {1, "refractionLimit"}, {2, "refractiveIndex"}, {2, "mediumRefractiveIndex"}, {0, "refractions"},
    {2, "diffuse"}, {3, "color"}, {3, "transparency"}, {3, "ambientColor"}, {3, "incandescence"},
    {2, "translucence"}, {2, "glowIntensity"}, {2, "matteOpacity"}, {0, "hideSource"},
};
inline constexpr CvMayaAttributeStep kReflectList[] = {
    {1, "reflectionLimit"}, {3, "specularColor"}, {2, "reflectivity"}, {3, "reflectedColor"},
    {2, "reflectionSpecularity"},
};
inline constexpr CvMayaAttributeStep kBlinnList[] = {{2, "eccentricity"}, {2, "specularRollOff"}};
inline constexpr CvMayaAttributeStep kPhongList[] = {{2, "cosinePower"}};
inline constexpr CvMayaAttributeStep kPhongEList[] = {{2, "roughness"}, {2, "highlightSize"}, {3, "whiteness"}};
inline constexpr CvMayaAttributeStep kAnisotropicList[] = {
    {2, "spreadX"}, {2, "spreadY"}, {2, "roughness"}, {2, "angle"}, {2, "fresnelRefractiveIndex"},
    {0, "anisotropicReflectivity"},
};

