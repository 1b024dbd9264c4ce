// Small scenes for the format tests.
#pragma once

#include <memory>

#include "CvActor.h"
#include "CvModel.h"
#include "CvScene.h"

/// A new model shown by a new model actor of the scene.
inline CvModel* AddModel(CvScene& scene) {
    auto model = std::make_unique<CvModel>();
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    CvModel* m = model.get();
    actor->SetModel(m);
    scene.AddModel(std::move(model));
    scene.AddActor(std::move(actor));
    return m;
}
