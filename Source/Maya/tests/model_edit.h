// Test helpers that change an exported model as the paint application would.
#pragma once

#include <functional>

#include "CvActor.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"

// Calls change on every face of the model (part by part, in order) and stores the result.
inline void EditFaces(CvModel* model, const std::function<void(CvPolygon&, int)>& change) {
    int index = 0;
    for (int p = 0; p < model->GetPartCount(); ++p) {
        CvMesh* part = model->GetPart(p);
        for (int i = 0; part && i < part->GetFaceCount(); ++i) {
            CvPolygon face;
            if (!part->GetPolygon(i, &face))
                continue;
            change(face, index++);
            part->SetPolygon(i, &face);
        }
    }
    model->TouchAll();
}

// A model of the given faces: corner positions and model-space (flipped) UVs.
struct FaceSpec {
    std::vector<CvVector3> corners;
    std::vector<std::pair<float, float>> uvs;
};

inline std::unique_ptr<CvModel> ModelOf(const char* name, const std::vector<FaceSpec>& faces) {
    auto model = std::make_unique<CvModel>();
    model->GetASCIIName().SetText(name);
    model->GetUVSetName().SetText("map1");
    CvPolygon face;
    for (const FaceSpec& f : faces) {
        face.SetCornerCount(static_cast<int>(f.corners.size()));
        for (size_t i = 0; i < f.corners.size(); ++i) {
            face.Positions()[i] = f.corners[i];
            face.U()[i] = f.uvs[i].first;
            face.V()[i] = f.uvs[i].second;
        }
        model->AddFace(&face);
    }
    return model;
}

// A scene showing the model through one model actor.
inline std::unique_ptr<CvScene> SceneOf(std::unique_ptr<CvModel> model) {
    auto scene = std::make_unique<CvScene>();
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    actor->SetModel(model.get());
    scene->AddActor(std::move(actor));
    scene->AddModel(std::move(model));
    return scene;
}
