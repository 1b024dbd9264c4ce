// Helpers of the OBJ and MTL tests: reading OBJ text through the format object, looking at the
// faces of the models read, and a locale whose decimal mark is a comma.
#pragma once

#include "CvActor.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "SceneOBJ.h"
#include "UIString.h"
#include "io_test_util.h"
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

/// What one read gave.
struct ObjRead {
    std::unique_ptr<CvScene> scene = std::make_unique<CvScene>();
    int result = 0;
    std::string error;
};

/// Reads the OBJ file at path with a fresh format object, the scene's file path set as the scene
/// loader sets it.
inline ObjRead ReadObjFile(const std::string& path) {
    ObjRead r;
    CvIO io;
    if (!io.Open(path.c_str(), CVIO_READ)) {
        r.error = "cannot open " + path;
        return r;
    }
    r.scene->SetFilePath(io.GetURL());
    CvSceneFormatOBJ format;
    format.Attach(&io, 0);
    r.result = format.Read(r.scene.get(), "", nullptr);
    r.error = format.GetError();
    return r;
}

/// Writes text as the file name in dir and reads it.
inline ObjRead ReadObjText(const ScratchDir& dir, const std::string& text, const std::string& name = "t.obj") {
    WriteFileText(dir.File(name), text);
    return ReadObjFile(dir.File(name));
}

/// One face as the model hands it out.
struct FaceCorners {
    Shader* shader = nullptr;
    std::vector<CvVector3> positions, normals;
    std::vector<float> u, v;
};

/// Every face of the model, part by part.
inline std::vector<FaceCorners> FacesOf(const CvModel& model) {
    std::vector<FaceCorners> faces;
    CvPolygon p;
    CvFaceCursor c;
    for (model.FirstFace(&c); c.IsValid(); model.NextFace(c, &c)) {
        if (!model.GetFace(c, &p))
            continue;
        FaceCorners f;
        f.shader = p.shader;
        for (int i = 0; i < p.GetCornerCount(); ++i) {
            f.positions.push_back(p.Positions()[i]);
            f.normals.push_back(p.Normals()[i]);
            f.u.push_back(p.U()[i]);
            f.v.push_back(p.V()[i]);
        }
        faces.push_back(std::move(f));
    }
    return faces;
}

/// The models the scene's actors show, in actor order.
inline std::vector<CvModel*> ModelsOf(CvScene& scene) {
    std::vector<CvModel*> models;
    for (int i = 0; CvModel* m = scene.GetModel(i); ++i)
        models.push_back(m);
    return models;
}

inline std::string UINameOf(const CvModel& model) {
    UIString name;
    model.GetUIName(name);
    return name.Text() ? name.Text() : "";
}

inline std::string ShaderNameOf(const Shader* shader) {
    if (!shader)
        return "";
    UIString name;
    shader->GetRootNode()->GetUIText("Name", name);
    return name.Text() ? name.Text() : "";
}

/// A new model with the display name (none for null), shown by a new actor of the scene.
inline CvModel* AddNamedModel(CvScene& scene, const char* name) {
    CvModel* model = AddModel(scene);
    if (name)
        model->SetUIName(UIString(name));
    return model;
}

/// Appends a face of the corners to the model: normals (0, 0, 1), texture coordinates from uv
/// (u, v per corner; zeros where it ends).
inline void AddCornersFace(CvModel* model, const std::vector<CvVector3>& corners, Shader* shader = nullptr,
                           const std::vector<std::pair<float, float>>& uv = {}) {
    CvPolygon p;
    p.SetCornerCount(static_cast<int>(corners.size()));
    for (size_t i = 0; i < corners.size(); ++i) {
        p.Positions()[i] = corners[i];
        p.Normals()[i] = CvVector3(0, 0, 1);
        p.U()[i] = i < uv.size() ? uv[i].first : 0.0f;
        p.V()[i] = i < uv.size() ? uv[i].second : 0.0f;
    }
    p.shader = shader;
    model->AddFace(&p);
}

/// Puts a locale whose decimal mark is a comma in force for LC_NUMERIC while it lives (made with
/// localedef in folder, so that no system locale is needed). Ready() is false when it could not
/// be made.
class CommaLocale {
public:
    explicit CommaLocale(const std::string& folder) {
        const std::string source = folder + "/comma.def";
        std::string def;
        for (const char* category : {"LC_CTYPE", "LC_COLLATE", "LC_MONETARY", "LC_TIME", "LC_MESSAGES"})
            def += std::string(category) + "\ncopy \"POSIX\"\nEND " + category + "\n";
        def += "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\nEND LC_NUMERIC\n";
        WriteFileText(source, def);
        const std::string cmd =
            "localedef -c -i '" + source + "' -f ANSI_X3.4-1968 '" + folder + "/comma' >/dev/null 2>&1";
        [[maybe_unused]] int rc = std::system(cmd.c_str());  // answers 1 for the categories left out
        const char* old = std::getenv("LOCPATH");
        hadLocPath_ = old != nullptr;
        if (old)
            oldLocPath_ = old;
        setenv("LOCPATH", folder.c_str(), 1);
        ready_ = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, "C");
        if (hadLocPath_)
            setenv("LOCPATH", oldLocPath_.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Ready() const { return ready_; }

private:
    bool ready_ = false;
    bool hadLocPath_ = false;
    std::string oldLocPath_;
};
