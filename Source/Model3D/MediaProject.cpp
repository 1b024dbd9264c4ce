/*
 * Owns a project's scenes, models, shaders and shader images in four slot lists, storing each
 * added object at the next running id of its kind. Adding a scene or model empties that object's
 * own lists into the project through the virtual add calls, images before shaders. This order lets
 * a shader's texture linking find images already moved in, matched by path. Texture files the
 * project does not yet hold are read through one process-wide loader. Every set and remove bumps
 * the structure counter, while GetChangeStamp sums the stamps of everything held.
 */
#include "MediaProject.h"

#include "CvAppMode.h"
#include "CvImage.h"
#include "CvModel.h"
#include "CvScene.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <atomic>
#include <new>

// Atomic because the loader may be installed and read from different threads; null means no
// texture is ever loaded.
static std::atomic<MediaProjectImageLoader> g_imageLoader{nullptr};

MediaProjectImageLoader MediaProjectSetImageLoader(MediaProjectImageLoader loader) {
    return g_imageLoader.exchange(loader);
}

namespace {

template <class T>
int SetIn(ScopedPointerArray<T>& list, std::unique_ptr<T> object, int index) {
    if (!object)
        return 0;
    return list.SetAt(object.release(), index);  // deletes the object for an index below 0
}

template <class T>
int IndexIn(const ScopedPointerArray<T>& list, const T* object) {
    if (!object)
        return -1;
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Get(i) == object)
            return i;
    }
    return -1;
}

template <class T>
T* NextIn(const ScopedPointerArray<T>& list, const T* object) {
    // IndexIn gives -1 for null or an object not held, so the walk then starts at slot 0; empty
    // slots are passed over.
    for (int i = IndexIn(list, object) + 1; i < list.Count(); ++i) {
        if (T* next = list.Get(i))
            return next;
    }
    return nullptr;
}

}  // namespace

MediaProject::MediaProject() = default;

MediaProject::~MediaProject() {
    // Scenes go first: their actors point at models the project owns.
    for (int i = 0; i < scenes_.Count(); ++i)
        scenes_.RemoveAt(i);
    // These calls go to the lists directly, not through the virtual removes, so no structure
    // change is counted here.
    for (int i = 0; i < models_.Count(); ++i)
        models_.RemoveAt(i);
    for (int i = 0; i < shaders_.Count(); ++i)
        shaders_.RemoveAt(i);
    for (int i = 0; i < shaderImages_.Count(); ++i)
        shaderImages_.RemoveAt(i);
}

std::unique_ptr<MediaProject> MediaProject::Create() {
    // Null comes back as an empty pointer instead of an exception when memory runs out.
    return std::unique_ptr<MediaProject>(new (std::nothrow) MediaProject);
}

// ---- shader images

int MediaProject::AddShaderImage(std::unique_ptr<ShaderImage> image) {
    if (!image)
        return -1;
    // The id is taken only after the null check and is the slot index itself: with ids 0 and 1
    // handed out, the next image goes to slot 2 even if slot 0 is empty.
    const int id = nextShaderImageId_++;
    SetShaderImageAt(std::move(image), id);
    return id;
}

int MediaProject::SetShaderImageAt(std::unique_ptr<ShaderImage> image, int index) {
    ++structureChanges_;
    return SetIn(shaderImages_, std::move(image), index);
}

int MediaProject::RemoveShaderImage(ShaderImage* image) {
    ++structureChanges_;
    return shaderImages_.Remove(image);
}

int MediaProject::RemoveShaderImageAt(int index) {
    ++structureChanges_;
    return shaderImages_.RemoveAt(index);
}

// ---- shaders

void MediaProject::LinkTextures(Shader& shader) {
    // Nodes are walked by id, starting from -1 to get the first.
    for (ShaderNode* node = shader.GetNextNode(-1); node; node = shader.GetNextNode(node->GetId())) {
        if (node->FindAttributeIndex("FileName") < 0)
            continue;
        UIString file;
        node->GetUIString("FileName", file);  // another type than a path gives an empty name
        if (file.Length() == 0)
            continue;
        ShaderImage* shared = nullptr;
        // First project image whose file name matches the node's path wins; empty slots give null
        // and are skipped.
        for (int i = 0; i < shaderImages_.Count() && !shared; ++i) {
            ShaderImage* image = shaderImages_.Get(i);
            UIString name;
            if (image && image->GetFileName(name) && UIString::PathEquals(name, file))
                shared = image;
        }
        if (shared) {
            // The node only points at the image; the project keeps ownership.
            node->SetPointer("ShaderImage", shared);
            continue;
        }
        // Inside a host the textures stay the host's: only the applications load them.
        const MediaProjectImageLoader load = g_imageLoader.load();
        if (CvIsExporterMode() || !load)
            continue;
        UIString base;
        node->GetUIString("BasePathName", base);
        // The base path is already joined to the file name, so the directory argument is passed
        // empty.
        std::unique_ptr<CvImage> pixels = load(UIStringConcat(base, file), UIString());
        if (!pixels)
            continue;
        auto image = std::make_unique<ShaderImage>();
        image->SetFileName(file);
        image->SetBasePathName(base);
        image->SetImage(std::move(pixels));
        image->MarkClean();
        // The pointer is taken before the move below, since after it image holds null.
        node->SetPointer("ShaderImage", image.get());
        // Goes through the virtual add, and later nodes naming the same file then find this image
        // in the scan above, so each file loads once.
        AddShaderImage(std::move(image));
    }
}

int MediaProject::AddShader(std::unique_ptr<Shader> shader) {
    if (!shader)
        return -1;
    // Linking runs before the id is taken, so images it loads get their ids first.
    LinkTextures(*shader);
    const int id = nextShaderId_++;
    SetShaderAt(std::move(shader), id);
    return id;
}

int MediaProject::SetShaderAt(std::unique_ptr<Shader> shader, int index) {
    ++structureChanges_;
    return SetIn(shaders_, std::move(shader), index);
}

int MediaProject::RemoveShader(Shader* shader) {
    ++structureChanges_;
    return shaders_.Remove(shader);
}

int MediaProject::RemoveShaderAt(int index) {
    ++structureChanges_;
    return shaders_.RemoveAt(index);
}

int MediaProject::IndexOfShader(const Shader* shader) const {
    return IndexIn(shaders_, shader);
}

// ---- models

// Moves every object of a producer's list into the project through add, leaving empty slots.
template <class T, class Add>
static void MoveAll(ScopedPointerArray<T>& from, Add&& add) {
    for (int i = 0; i < from.Count(); ++i) {
        // Take empties the slot, so the producer's list is left with empty slots and no longer
        // deletes the object.
        if (T* object = from.Take(i))
            add(std::unique_ptr<T>(object));
    }
}

int MediaProject::AddModel(std::unique_ptr<CvModel> model) {
    if (!model)
        return -1;
    // Images go in before shaders so that AddShader's linking matches the model's own images by
    // path instead of loading the files again.
    MoveAll(model->GetShaderImageList(), [this](std::unique_ptr<ShaderImage> i) { AddShaderImage(std::move(i)); });
    MoveAll(model->GetShaderList(), [this](std::unique_ptr<Shader> s) { AddShader(std::move(s)); });
    const int id = nextModelId_++;
    SetModelAt(std::move(model), id);
    return id;
}

int MediaProject::SetModelAt(std::unique_ptr<CvModel> model, int index) {
    ++structureChanges_;
    return SetIn(models_, std::move(model), index);
}

int MediaProject::RemoveModel(CvModel* model) {
    ++structureChanges_;
    return models_.Remove(model);
}

int MediaProject::RemoveModelAt(int index) {
    ++structureChanges_;
    return models_.RemoveAt(index);
}

// ---- scenes

int MediaProject::AddScene(std::unique_ptr<CvScene> scene) {
    if (!scene)
        return -1;
    MoveAll(scene->GetShaderImageList(), [this](std::unique_ptr<ShaderImage> i) { AddShaderImage(std::move(i)); });
    MoveAll(scene->GetShaderList(), [this](std::unique_ptr<Shader> s) { AddShader(std::move(s)); });
    // Each model still carries its own images and shaders, which AddModel then moves in after the
    // scene's.
    MoveAll(scene->GetModelList(), [this](std::unique_ptr<CvModel> m) { AddModel(std::move(m)); });
    const int id = nextSceneId_++;
    SetSceneAt(std::move(scene), id);
    return id;
}

int MediaProject::SetSceneAt(std::unique_ptr<CvScene> scene, int index) {
    ++structureChanges_;
    return SetIn(scenes_, std::move(scene), index);
}

int MediaProject::RemoveScene(CvScene* scene) {
    ++structureChanges_;
    return scenes_.Remove(scene);
}

int MediaProject::RemoveSceneAt(int index) {
    ++structureChanges_;
    return scenes_.RemoveAt(index);
}

int MediaProject::DeleteAll() {
    for (int i = 0; i < scenes_.Count(); ++i) {
        // Only occupied slots are removed, so a derived project sees each object once and empty
        // slots add no structure change.
        if (scenes_.Get(i))
            RemoveSceneAt(i);
    }
    for (int i = 0; i < models_.Count(); ++i) {
        if (models_.Get(i))
            RemoveModelAt(i);
    }
    for (int i = 0; i < shaders_.Count(); ++i) {
        if (shaders_.Get(i))
            RemoveShaderAt(i);
    }
    for (int i = 0; i < shaderImages_.Count(); ++i) {
        if (shaderImages_.Get(i))
            RemoveShaderImageAt(i);
    }
    return 1;
}

// ---- walks and stamps

CvScene* MediaProject::GetNextScene(const CvScene* scene) const {
    return NextIn(scenes_, scene);
}

CvModel* MediaProject::GetNextModel(const CvModel* model) const {
    return NextIn(models_, model);
}

Shader* MediaProject::GetNextShader(const Shader* shader) const {
    return NextIn(shaders_, shader);
}

ShaderImage* MediaProject::GetNextShaderImage(const ShaderImage* image) const {
    return NextIn(shaderImages_, image);
}

int32_t MediaProject::GetChangeStamp() const {
    // Summed unsigned so overflow wraps as defined: 0xFFFFFFFF plus 2 gives 1.
    uint32_t sum = 0;
    for (const Shader* s = GetNextShader(nullptr); s; s = GetNextShader(s))
        sum += static_cast<uint32_t>(s->GetChangeStamp());
    for (const ShaderImage* i = GetNextShaderImage(nullptr); i; i = GetNextShaderImage(i))
        sum += i->GetOracle() ? static_cast<uint32_t>(i->GetOracle()->GetChangeCount()) : 0u;
    for (const CvScene* s = GetNextScene(nullptr); s; s = GetNextScene(s))
        sum += static_cast<uint32_t>(s->GetChangeStamp());
    for (const CvModel* m = GetNextModel(nullptr); m; m = GetNextModel(m))
        sum += static_cast<uint32_t>(m->GetChangeStamp());
    return static_cast<int32_t>(sum);
}
