// Scene load and save around the formats: texture paths, default light and camera, the UV
// application's merged and split models, and the images saved beside a scene.
#include "SceneIO.h"

#include "CvActor.h"
#include "CvAppMode.h"
#include "CvCommon.h"
#include "CvIO.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "CvString.h"
#include "ImageIO.h"
#include "Reason_internal.h"
#include "SafeSave_internal.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

// The reason of this thread's last failed load or save (Reason_internal.h).
static thread_local char t_lastError[4096];

std::string SceneIOGetLastError() {
    return t_lastError;
}

static int SceneIOFail(const std::string& message) {
    CvKeepReason(t_lastError, message);
    return 0;
}

// ---- shared walks

static std::vector<Shader*> SceneShaders(CvScene& scene) {
    std::vector<Shader*> shaders;
    for (int n = 0; Shader* s = scene.GetShader(n); ++n)
        shaders.push_back(s);
    return shaders;
}

// Each shader image once, in the order the scene's walk meets them.
static std::vector<ShaderImage*> SceneShaderImages(CvScene& scene) {
    std::vector<ShaderImage*> images;
    for (int n = 0; ShaderImage* image = scene.GetShaderImage(n); ++n) {
        bool seen = false;
        for (ShaderImage* known : images)
            seen = seen || known == image;
        if (!seen)
            images.push_back(image);
    }
    return images;
}

template <class Fn>
static void ForEachNode(Shader* shader, Fn&& fn) {
    for (ShaderNode* node = shader->GetNextNode(-1); node; node = shader->GetNextNode(node->GetId()))
        fn(node);
}

// The folder of a file path with a trailing '/': "/" for a file in the root, "" for a bare file
// name (the folder is then the one relative names start from anyway).
static UIString FolderOf(const UIString& path) {
    UIString folder;
    if (path.Directory(folder))
        return UIStringConcat(folder, UIString("/"));
    const char* text = path.Text();
    return UIString(text && (text[0] == '/' || text[0] == '\\') ? "/" : "");
}

static UIString SceneFolder(const CvScene& scene) {
    UIString path;
    scene.GetFilePath(path);
    return FolderOf(path);
}

// A file exists as named, or, for a name written on another system, under another letter case
// or with '\\' separators.
static int FileFound(const UIString& path) {
    if (!path.Text())
        return 0;
    if (CvFileExists(path))
        return 1;
    std::string found;
    return CvResolveFilePath(path.Text(), &found);
}

// ---- load

static void CopyNativeFields(const CvScene& from, CvScene& to) {
    UIString text;
    from.GetNativeFileName(text);
    to.SetNativeFileName(text);
    from.GetNativeImageDirectory(text);
    to.SetNativeImageDirectory(text);
    to.SetNativeFileType(from.GetNativeFileType());
    to.SetNativeApplication(from.GetNativeApplication());
}

// Moves what a successful read built into the caller's scene. Actors are handed over as copies
// (the scene gives no actor away); the models, shaders and shader images themselves move.
static void MoveContent(CvScene& from, CvScene& to) {
    for (int i = 0; CvActor* actor = from.GetActor(i); ++i)
        to.AddActor(actor->Clone());
    auto& models = from.GetModelList();
    for (int i = 0; i < models.Count(); ++i)
        to.AddModel(std::unique_ptr<CvModel>(models.Take(i)));
    auto& shaders = from.GetShaderList();
    for (int i = 0; i < shaders.Count(); ++i)
        to.AddShader(std::unique_ptr<Shader>(shaders.Take(i)));
    auto& images = from.GetShaderImageList();
    for (int i = 0; i < images.Count(); ++i) {
        if (ShaderImage* image = images.Take(i))
            to.GetShaderImageList().Add(image);
    }
    CopyNativeFields(from, to);
}

// Relative texture names are looked up beside the scene: as given (base + name), in the scene's
// folder, and in the scene's folder by their last component.
static void ResolveTexturePaths(CvScene& scene) {
    const UIString folder = SceneFolder(scene);
    for (Shader* shader : SceneShaders(scene)) {
        ForEachNode(shader, [&](ShaderNode* node) {
            UIString file, base;
            node->GetUIString("FileName", file);
            node->GetUIString("BasePathName", base);
            if (file.Length() == 0 || file.IsAbsolutePath())
                return;
            if (FileFound(UIStringConcat(base, file)))
                return;
            if (FileFound(UIStringConcat(folder, file))) {
                base = folder;
            } else {
                UIString last;
                if (!file.FileName(last) || !FileFound(UIStringConcat(folder, last)))
                    return;
                file = last;
                base = folder;
            }
            node->SetUIString("FileName", file);
            node->SetUIString("BasePathName", base);
            ShaderImage* image = nullptr;
            node->GetPointer("ShaderImage", &image);
            if (image) {
                image->SetFileName(file);
                image->SetBasePathName(base);
            }
        });
    }
}

static void AddDefaultLightAndCamera(CvScene& scene) {
    if (!scene.GetFirstLight())
        scene.AddActor(std::make_unique<CvLight>());
    if (!scene.GetFirstCamera()) {
        auto camera = std::make_unique<CvCamera>();
        camera->SetTranslation(CvVector3(0.0f, 0.0f, 20.0f));
        camera->SetRotation(CvMatrix3::FromEuler(0.0, std::numbers::pi, 0.0));
        scene.AddActor(std::move(camera));
    }
}

static void MarkLoadedClean(CvScene& scene) {
    scene.MarkClean();
    for (int i = 0; CvActor* actor = scene.GetActor(i); ++i) {
        if (CvModel* model = actor->GetModel())
            model->MarkClean();
    }
    for (Shader* shader : SceneShaders(scene))
        shader->MarkClean();
    auto& own = scene.GetShaderList();
    for (int i = 0; i < own.Count(); ++i) {
        if (Shader* shader = own.Get(i))
            shader->MarkClean();
    }
}

int SceneIOLoad(CvScene* scene, const UIString& path, const char* options, Progress* progress) {
    CvIO io;
    if (!io.Open(path, CVIO_READ))
        return SceneIOFail(std::string(path.Text() ? path.Text() : "") + ": cannot be opened");
    const int ok = SceneIOLoadFromStream(scene, &io, 0, options, progress);
    io.Close();
    return ok;
}

int SceneIOLoadFromStream(CvScene* scene, CvIO* stream, int32_t offset, const char* options, Progress* progress) {
    t_lastError[0] = 0;
    CvFormatList<CvSceneFormat>* formats = SceneIOFormats();
    if (!scene || !formats || !stream || !stream->IsOpen())
        return SceneIOFail("no scene formats, or nothing to read");
    const UIString url = stream->GetURL();
    scene->SetFilePath(url);
    const int64_t start = offset;
    std::string failures;
    CvSceneFormat* reader = formats->Walk([&](CvSceneFormat* format) {
        format->Attach(stream, static_cast<uint64_t>(start));
        stream->Seek(start, CVIO_SEEK_ABSOLUTE);
        if (!format->Probe())
            return false;
        if (CvStrCmp(format->GetName(), "Brindle") == 0) {
            UIString extension;
            url.Extension(extension);
            CvString upper = CvString(extension.Text()).Upper();
            scene->SetFormatName(upper.Text());
        } else {
            scene->SetFormatName(format->GetName());
        }
        // Each attempt reads into a scene of its own: a format that fails halfway leaves nothing
        // that the next format would read the same data on top of.
        CvScene attempt;
        attempt.SetFilePath(url);
        CopyNativeFields(*scene, attempt);  // a file without them leaves them as they were
        stream->Seek(start, CVIO_SEEK_ABSOLUTE);
        if (format->Read(&attempt, options, progress) != 1) {
            failures += std::string(failures.empty() ? "" : "; ") + format->GetName() + ": " + format->GetError();
            return false;
        }
        MoveContent(attempt, *scene);
        return true;
    });
    if (reader) {
        ResolveTexturePaths(*scene);
        AddDefaultLightAndCamera(*scene);
    }
    if (CvIsUVApplicationMode())
        SceneIOMergeModels(scene);
    if (!reader) {
        UIString shown = url;
        return SceneIOFail(std::string(shown.Text() ? shown.Text() : "") +
                           (failures.empty() ? ": not a scene any format reads" : ": " + failures));
    }
    MarkLoadedClean(*scene);
    return 1;
}

// ---- merge for the UV application

int SceneIOMergeModels(CvScene* scene) {
    if (!scene)
        return 0;
    std::vector<CvActor*> shown;
    for (int j = 0; CvActor* actor = scene->GetActor(j); ++j) {
        if (actor->GetModel())
            shown.push_back(actor);
    }
    if (shown.empty())
        return 1;
    auto merged = std::make_unique<CvModel>();
    auto mergedActor = std::make_unique<CvActor>(kCvActorModel);
    CvPolygon face;
    // Parts are numbered consecutively, so an actor without a model leaves no gap.
    for (int part = 0; part < static_cast<int>(shown.size()); ++part) {
        CvActor* actor = shown[static_cast<size_t>(part)];
        CvModel* m = actor->GetModel();
        UIString uiName;
        m->GetUIName(uiName);
        CvString name;
        uiName.ToCvString(name);
        merged->SetCurrentPart(part);
        merged->SetPartName(part, name.Text());
        merged->SetPartUIName(part, uiName);
        merged->SetPartASCIIName(part, m->GetASCIIName().Text());
        merged->SetPartUVSetName(part, m->GetUVSetName());
        CvMatrix3 r, inverse, n;
        CvVector3 t;
        actor->GetRotation(&r);
        actor->GetTranslation(&t);
        r.Inverse(&inverse);
        inverse.Transposed(&n);
        CvFaceCursor c;
        for (m->FirstFace(&c); c.IsValid(); m->NextFace(c, &c)) {
            if (!m->GetFace(c, &face))
                continue;
            for (int i = 0; i < face.GetCornerCount(); ++i) {
                face.Positions()[i] = CvVector3::Sum(CvMatrix3::Transform(r, face.Positions()[i]), t);
                face.Normals()[i] = CvMatrix3::Transform(n, face.Normals()[i]);
                face.Neighbours()[i].Reset();  // neighbours of the old model mean nothing here
            }
            face.faceNormal = CvMatrix3::Transform(n, face.faceNormal);
            merged->AddFace(&face);
        }
    }
    scene->ClearActorsAndModels();
    mergedActor->SetModel(merged.get());
    merged->SetUIName(UIString("Object"));
    scene->AddActor(std::move(mergedActor));
    scene->AddModel(std::move(merged));
    return 1;
}

// ---- save

namespace {

struct NodePaths {
    ShaderNode* node;
    UIString file, base;
};

struct ImagePaths {
    ShaderImage* image;
    UIString file, base;
};

// Makes texture paths absolute while a save runs and puts them back afterwards.
class AbsolutePaths {
public:
    /// target: where the scene is being saved; its folder stands in for the scene's own when the
    /// scene has no file path yet.
    AbsolutePaths(CvScene& scene, const UIString& target) : scene_(scene), target_(target) {}
    ~AbsolutePaths() { Restore(); }

    void Apply();
    void Restore();

private:
    CvScene& scene_;
    const UIString& target_;
    std::vector<NodePaths> nodes_;
    std::vector<ImagePaths> images_;
};

// A name that is absolute stays as it is: a drive letter (from Windows peers) or a leading
// separator.
UIString Absolute(const UIString& base, const UIString& file) {
    return file.IsAbsolutePath() ? file : UIStringConcat(base, file);
}

void AbsolutePaths::Apply() {
    UIString scenePath;
    scene_.GetFilePath(scenePath);
    const UIString folder = FolderOf(scenePath.Length() > 0 ? scenePath : target_);
    for (Shader* shader : SceneShaders(scene_)) {
        ForEachNode(shader, [&](ShaderNode* node) {
            if (node->FindAttributeIndex("FileName") < 0)
                return;
            NodePaths record{node, {}, {}};
            node->GetUIString("FileName", record.file);
            node->GetUIString("BasePathName", record.base);
            UIString base = record.base;
            if (base.Length() == 0) {
                ShaderImage* image = nullptr;
                node->GetPointer("ShaderImage", &image);
                if (image)
                    image->GetBasePathName(base);
                else
                    base = folder;
            }
            node->SetUIString("FileName", Absolute(base, record.file));
            const int at = node->FindAttributeIndex("BasePathName");
            if (at >= 0)
                node->RemoveValueAt(at);
            nodes_.push_back(std::move(record));
        });
    }
    for (ShaderImage* image : SceneShaderImages(scene_)) {
        ImagePaths record{image, {}, {}};
        image->GetFileName(record.file);
        if (record.file.Length() == 0)
            continue;
        image->GetBasePathName(record.base);
        image->SetFileName(Absolute(record.base, record.file));
        image->SetBasePathName(UIString());
        images_.push_back(std::move(record));
    }
}

void AbsolutePaths::Restore() {
    for (NodePaths& r : nodes_) {
        r.node->SetUIString("FileName", r.file);
        if (r.base.Length() > 0)
            r.node->SetUIString("BasePathName", r.base);
    }
    for (ImagePaths& r : images_) {
        r.image->SetFileName(r.file);
        r.image->SetBasePathName(r.base);
    }
    nodes_.clear();
    images_.clear();
}

// The UV application hands back one model whose parts were the objects it received: save each
// part as a model of its own. Null when the only actor shows no model.
std::unique_ptr<CvScene> SplitScene(CvScene& scene) {
    CvModel* m = scene.GetActor(0)->GetModel();
    if (!m)
        return nullptr;
    auto split = std::make_unique<CvScene>();
    CvPolygon face;
    for (int part = 0; part < m->GetPartCount(); ++part) {
        auto model = std::make_unique<CvModel>();
        auto actor = std::make_unique<CvActor>(kCvActorModel);
        UIString uiName;
        m->GetPartUIName(part, uiName);
        model->SetUIName(uiName);
        m->GetPartASCIIName(part, model->GetASCIIName());
        m->GetPartUVSetName(part, model->GetUVSetName());
        CvFaceCursor c;
        for (m->FirstFaceInPart(part, &c); c.IsValid() && c.part == part; m->NextFaceInPart(part, c, &c)) {
            if (m->GetFace(c, &face))
                model->AddFace(&face);
        }
        actor->SetModel(model.get());
        split->AddActor(std::move(actor));
        split->AddModel(std::move(model));
    }
    return split;
}

}  // namespace

int SceneIOSave(CvScene* scene, const UIString& path, const char* formatName, const char* options, Progress* progress) {
    t_lastError[0] = 0;
    CvFormatList<CvSceneFormat>* formats = SceneIOFormats();
    if (!formats)
        return SceneIOFail("no scene formats are registered");
    if (!scene)
        return SceneIOFail("no scene to save");
    const std::string target = path.Text() ? path.Text() : "";
    const std::string name = formatName && *formatName ? formatName : scene->GetFormatName();
    const SceneIOSaveOptions o = SceneIOParseSaveOptions(options);

    AbsolutePaths paths(*scene, path);
    if (o.absolutePaths)
        paths.Apply();
    const bool split = scene->GetActorCount() == 1 && CvIsUVApplicationMode();
    std::string failures;
    CvSceneFormat* writer = formats->Walk([&](CvSceneFormat* format) {
        if (format->IsName(name.c_str()) != 1)
            return false;
        std::string error;
        const int ok = CvSaveThroughTemporary(
            path,
            [&](CvIO& io) {
                format->Attach(&io, 0);
                if (!split)
                    return format->Save(scene, options, progress, name.c_str());
                std::unique_ptr<CvScene> parts = SplitScene(*scene);
                return parts ? format->Save(parts.get(), options, progress, name.c_str()) : 0;
            },
            &error);
        if (ok != 1) {
            if (error.empty())
                error = format->GetError().empty() ? "the format could not write the scene" : format->GetError();
            failures += std::string(failures.empty() ? "" : "; ") + format->GetName() + ": " + error;
        }
        return ok == 1;
    });
    paths.Restore();
    if (!writer)
        return SceneIOFail(target + ": " + (failures.empty() ? "no format named '" + name + "'" : failures));

    scene->MarkClean();
    for (int i = 0; CvActor* actor = scene->GetActor(i); ++i) {
        if (CvModel* model = actor->GetModel())
            model->MarkClean();
    }
    if (!o.saveImages)
        return 1;
    for (Shader* shader : SceneShaders(*scene))
        shader->MarkClean();
    // Images are written beside the scene when their names are relative and carry no folder.
    const UIString folder = FolderOf(path);
    std::string imageFailures;
    for (ShaderImage* image : SceneShaderImages(*scene)) {
        UIString file, base, extension;
        image->GetFileName(file);
        if (!image->GetImage() || !file.Extension(extension) || extension.Length() == 0)
            continue;
        image->GetBasePathName(base);
        UIString imagePath = UIStringConcat(base, file);
        if (!imagePath.IsAbsolutePath())
            imagePath = UIStringConcat(folder, imagePath);
        if (!ImageIOSave(image->GetImage(), imagePath, extension.Text(), nullptr))
            imageFailures += std::string(imageFailures.empty() ? "" : ", ") + imagePath.Text();
    }
    // The scene file is complete: an image nobody can write must not hold back the rest of the
    // user's changes, so the save succeeds and the error names the images left unsaved.
    if (!imageFailures.empty())
        SceneIOFail(target + ": the scene was saved, but these images were not: " + imageFailures);
    return 1;
}
