/*
 * Keeps a scene's actors, models, shaders and shader images in owning lists. It also keeps lazily
 * rebuilt lists of the distinct models reached through actors, their face shaders, and those
 * shaders' images. The cache key joins the scene's own structure-change count with three
 * process-wide counters, so the indexed getters rebuild only after one of them moves.
 */
#include "CvScene.h"

#include "CvCommon.h"

#include <atomic>
#include <unordered_set>

// One counter shared by every scene; it is atomic so scenes created on different threads get
// distinct stamps.
static std::atomic<int32_t> gSceneStamp{0};

CvScene::CvScene() {
    // The first scene gets stamp 1. Change and clean stamps start equal, so a new scene counts as
    // clean.
    changeStamp_ = cleanStamp_ = gSceneStamp.fetch_add(1) + 1;
}

CvScene::~CvScene() {
    // The meshes of every model go back together (see CvModel::ClearParts).
    CvMesh::ReleaseBatch batch;
    shaderImages_.Clear();
    shaders_.Clear();
    models_.Clear();
    actors_.Clear();
}

int CvScene::AddActor(std::unique_ptr<CvActor> actor) {
    // A null actor is accepted as success, with no change counted.
    if (!actor)
        return 1;
    ++structureChanges_;
    actors_.Add(actor.release());
    // actorCount_ is kept beside the list, and GetActor checks both bounds.
    ++actorCount_;
    return 1;
}

int CvScene::AddModel(std::unique_ptr<CvModel> model) {
    ++structureChanges_;
    return models_.Add(model.release());
}

int CvScene::AddShader(std::unique_ptr<Shader> shader) {
    ++structureChanges_;
    return shaders_.Add(shader.release());
}

int CvScene::ClearActorsAndModels() {
    // The batch spans both clears.
    CvMesh::ReleaseBatch batch;
    ++structureChanges_;
    actors_.Clear();
    actorCount_ = 0;
    models_.Clear();
    return 1;
}

CvActor* CvScene::GetActor(int i) const {
    if (i < 0 || i >= actorCount_ || i >= actors_.Count())
        return nullptr;
    return actors_.Get(i);
}

static CvActor* FirstOfType(const CvScene& scene, int32_t type) {
    for (int i = 0; i < scene.GetActorCount(); ++i) {
        CvActor* actor = scene.GetActor(i);
        if (actor && actor->GetType() == type)
            return actor;
    }
    return nullptr;
}

CvActor* CvScene::GetFirstCamera() const {
    return FirstOfType(*this, kCvActorCamera);
}

CvActor* CvScene::GetFirstLight() const {
    return FirstOfType(*this, kCvActorLight);
}

CvScene::CacheKey CvScene::CurrentKey() const {
    return CacheKey{structureChanges_, CvActor::ModelChangeCount(), CvModel::CurrentStampCounter(),
                    ShaderNode::EditCount()};
}

// Rebuilds the three distinct lists when anything they were built from has moved on.
void CvScene::RefreshCaches() {
    const CacheKey key = CurrentKey();
    // A valid cache is kept only while all four counts match those it was built with.
    if (cacheValid_ && key == cacheKey_)
        return;
    distinctModels_.clear();
    distinctShaders_.clear();
    shaderImageWalk_.clear();

    std::unordered_set<CvModel*> seenModels;
    // Models are kept in order of the first actor that uses them; the set drops repeats.
    for (int i = 0; i < actorCount_; ++i) {
        CvActor* actor = GetActor(i);
        CvModel* model = actor ? actor->GetModel() : nullptr;
        if (model && seenModels.insert(model).second)
            distinctModels_.push_back(model);
    }
    std::unordered_set<Shader*> seenShaders;
    for (CvModel* model : distinctModels_)
        for (int k = 0; Shader* shader = model->GetShader(k); ++k)
            if (seenShaders.insert(shader).second)
                distinctShaders_.push_back(shader);
    for (Shader* shader : distinctShaders_)
        for (int k = 0; ShaderImage* image = shader->GetShaderImage(k); ++k)
            shaderImageWalk_.push_back(image);

    // Building read models (their shader lists) and shaders but changed nothing they count.
    cacheKey_ = key;
    cacheValid_ = true;
}

template <class T>
static T* Nth(const std::vector<T*>& list, int n) {
    return n >= 0 && n < static_cast<int>(list.size()) ? list[static_cast<size_t>(n)] : nullptr;
}

CvModel* CvScene::GetModel(int n) {
    RefreshCaches();
    return Nth(distinctModels_, n);
}

Shader* CvScene::GetShader(int n) {
    RefreshCaches();
    return Nth(distinctShaders_, n);
}

ShaderImage* CvScene::GetShaderImage(int n) {
    RefreshCaches();
    return Nth(shaderImageWalk_, n);
}

Shader* CvScene::FindShader(const char* name, int create) {
    const int count = shaders_.Count();
    Shader* shader = CvFindShaderInList(shaders_, name, create);
    // A newly created shader moves the structure count, so the next indexed lookup rebuilds.
    if (shaders_.Count() != count)
        ++structureChanges_;
    return shader;
}

CvModel* CvScene::GetFirstModel() const {
    CvActor* actor = FirstOfType(*this, kCvActorModel);
    return actor ? actor->GetModel() : nullptr;
}

int CvScene::MarkClean() {
    cleanStamp_ = changeStamp_;
    return 1;
}
