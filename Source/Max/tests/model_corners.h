// Reads a model back corner by corner: position and texture coordinate, face after face.
#pragma once

#include "CvModel.h"
#include "CvPolygon.h"

#include <vector>

struct ModelCorner {
    CvVector3 p;
    float u, v;
};

/// Every corner of the model's faces in order; shaders (when given) gets each face's shader.
inline std::vector<ModelCorner> ModelCorners(const CvModel* model, std::vector<Shader*>* shaders = nullptr) {
    std::vector<ModelCorner> out;
    CvFaceCursor c;
    CvPolygonLite face;
    for (model->FirstFace(&c); c.IsValid(); model->NextFace(c, &c)) {
        if (!model->GetFaceLite(c, &face))
            continue;
        if (shaders)
            shaders->push_back(face.shader);
        for (int k = 0; k < face.GetCornerCount(); ++k)
            out.push_back({face.Positions()[k], face.U()[k], face.V()[k]});
    }
    return out;
}
