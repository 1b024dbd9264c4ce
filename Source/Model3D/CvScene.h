// One scene as a file holds it: actors in order, the models, shaders and shader images it owns,
// where it was read from or written to, and where it originally came from.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CvActor.h"
#include "CvModel.h"
#include "CvString.h"
#include "ScopedPointerArray.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "UIString.h"

/// Consumers see the models through the actors and the shaders through the models' faces, each
/// counted once. Walks go n = 0, 1, 2 ... until null; the distinct lists behind them are kept
/// between calls and rebuilt when actors, models or shader attributes change.
class CvScene {
public:
    CvScene();
    /// Deletes the shader images, the shaders, the models and last the actors.
    ~CvScene();
    CvScene(const CvScene&) = delete;
    CvScene& operator=(const CvScene&) = delete;

    /// Take ownership and put the object into the first empty slot of its list, or a new last
    /// one; null is ignored. AddActor also counts the actor. All return 1.
    int AddActor(std::unique_ptr<CvActor> actor);
    int AddModel(std::unique_ptr<CvModel> model);
    int AddShader(std::unique_ptr<Shader> shader);
    /// Deletes every actor (the actor count becomes 0), then every model; shaders and shader
    /// images stay. Returns 1.
    int ClearActorsAndModels();

    int GetActorCount() const { return actorCount_; }
    /// Actor i, null outside [0, actor count).
    CvActor* GetActor(int i) const;
    /// The first actor of type camera (3) or light (2), null when there is none.
    CvActor* GetFirstCamera() const;
    CvActor* GetFirstLight() const;

    /// The model of the first model actor (type 1), null when there is none.
    CvModel* GetFirstModel() const;
    /// The n-th distinct model shown by the actors, in actor order; null when there are fewer.
    CvModel* GetModel(int n);
    /// The n-th distinct shader over the models of GetModel, each model's in its face order.
    Shader* GetShader(int n);
    /// The n-th shader image met going through GetShader's shaders and each shader's images in
    /// node order; an image two shaders use counts twice. Null for n < 0 or past the end.
    ShaderImage* GetShaderImage(int n);
    /// The first shader of the scene's own list named exactly name; with create, a new one named
    /// so (its root's "Name" display text set) is added when there is none. Null otherwise.
    Shader* FindShader(const char* name, int create);

    /// The owned lists, for producers and for the media project, which moves their contents.
    ScopedPointerArray<CvModel>& GetModelList() { return models_; }
    ScopedPointerArray<Shader>& GetShaderList() { return shaders_; }
    ScopedPointerArray<ShaderImage>& GetShaderImageList() { return shaderImages_; }

    // Text fields: getters of UIString fields copy into the caller's string; setters copy in.
    // All return 1.
    int GetFilePath(UIString& out) const { return out.CopyFrom(filePath_); }
    int SetFilePath(const UIString& path) { return filePath_.CopyFrom(path); }
    const char* GetFormatName() const { return formatName_.Text(); }
    int SetFormatName(const char* name) { return formatName_.SetText(name); }
    int GetNativeFileName(UIString& out) const { return out.CopyFrom(nativeFileName_); }
    int SetNativeFileName(const UIString& name) { return nativeFileName_.CopyFrom(name); }
    /// "" when unset, never null.
    const char* GetNativeFileType() const { return nativeFileType_.Text(); }
    int SetNativeFileType(const char* type) { return nativeFileType_.SetText(type); }
    const char* GetNativeApplication() const { return nativeApplication_.Text(); }
    int SetNativeApplication(const char* name) { return nativeApplication_.SetText(name); }
    int GetNativeImageDirectory(UIString& out) const { return out.CopyFrom(nativeImageDirectory_); }
    int SetNativeImageDirectory(const UIString& path) { return nativeImageDirectory_.CopyFrom(path); }

    int32_t GetChangeStamp() const { return changeStamp_; }
    int32_t GetCleanStamp() const { return cleanStamp_; }
    /// Clean stamp = change stamp; returns 1.
    int MarkClean();

private:
    // What the distinct lists were built from: the scene's own changes and the process-wide
    // counters of actor models, model stamps and shader attribute edits.
    struct CacheKey {
        int32_t scene = 0, actorModels = 0, models = 0, shaderEdits = 0;
        bool operator==(const CacheKey&) const = default;
    };
    CacheKey CurrentKey() const;
    void RefreshCaches();

    ScopedPointerArray<CvActor> actors_{5};
    int actorCount_ = 0;
    ScopedPointerArray<CvModel> models_{5};
    ScopedPointerArray<Shader> shaders_{5};
    ScopedPointerArray<ShaderImage> shaderImages_{5};
    int32_t changeStamp_ = 0;
    int32_t cleanStamp_ = 0;
    UIString filePath_;
    CvString formatName_;
    UIString nativeFileName_;
    CvString nativeFileType_;
    CvString nativeApplication_;
    UIString nativeImageDirectory_;

    int32_t structureChanges_ = 0;      // adds and clears
    bool cacheValid_ = false;
    CacheKey cacheKey_;
    std::vector<CvModel*> distinctModels_;
    std::vector<Shader*> distinctShaders_;
    std::vector<ShaderImage*> shaderImageWalk_;
};
