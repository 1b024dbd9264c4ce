// The unit that travels between a host bridge and the paint or UV application: scenes with every
// model, shader and shader image they use, all owned in one place. Each object added gets a
// running id of its kind, its slot in the project's list, valid until it is removed; ids are never
// reused.
#pragma once

#include <cstdint>
#include <memory>

#include "ScopedPointerArray.h"

class CvImage;
class CvModel;
class CvScene;
class Shader;
class ShaderImage;
class UIString;

/// Loads the texture file path (directory, when not empty, is put in front of it), or null. The
/// image-format registry installs its loader here; without one no texture is loaded.
using MediaProjectImageLoader = std::unique_ptr<CvImage> (*)(const UIString& path, const UIString& directory);
/// Installs the loader (null removes it); returns the previous one.
MediaProjectImageLoader MediaProjectSetImageLoader(MediaProjectImageLoader loader);

/// Adding a scene or model moves the objects it holds into the project. Adding a shader links each
/// texture its nodes name ("FileName") to one shared ShaderImage of the project: names compare as
/// paths (letter case and '/' against '\\' ignored), so two materials naming one file share one
/// image. The add and remove operations are virtual and the project's own code calls them through
/// the object, so a derived project sees every object that enters or leaves.
class MediaProject {
public:
    MediaProject();
    /// DeleteAll, then frees the lists.
    virtual ~MediaProject();
    MediaProject(const MediaProject&) = delete;
    MediaProject& operator=(const MediaProject&) = delete;

    /// A new, empty project; null when memory runs out.
    static std::unique_ptr<MediaProject> Create();

    // Add: takes the object and stores it at the next id of its kind; returns the id (-1 for a
    // null object, which consumes no id).
    // SetAt: stores the object at index, deleting what the slot held; 1, or 0 for a null object
    // or an index below 0 (the object is then deleted).
    // Remove, RemoveAt: delete the object and empty its slot (other ids stay); 1 when an object
    // was deleted, else 0.
    // Every set and remove counts as a structure change, also when it fails.
    virtual int AddShaderImage(std::unique_ptr<ShaderImage> image);
    virtual int SetShaderImageAt(std::unique_ptr<ShaderImage> image, int index);
    virtual int RemoveShaderImage(ShaderImage* image);
    virtual int RemoveShaderImageAt(int index);
    /// Links the shader's textures first (see above). When no image of the project has the name and
    /// the build is not an exporter, the file is loaded (BasePathName in front of FileName when the
    /// node has one) and becomes a new shader image; a file that does not load is skipped.
    virtual int AddShader(std::unique_ptr<Shader> shader);
    virtual int SetShaderAt(std::unique_ptr<Shader> shader, int index);
    virtual int RemoveShader(Shader* shader);
    virtual int RemoveShaderAt(int index);
    /// Moves the model's shader images, then its shaders, into the project (through AddShaderImage
    /// and AddShader), then adds the model.
    virtual int AddModel(std::unique_ptr<CvModel> model);
    virtual int SetModelAt(std::unique_ptr<CvModel> model, int index);
    virtual int RemoveModel(CvModel* model);
    virtual int RemoveModelAt(int index);
    /// Moves the scene's shader images, its shaders and its models (each model with its own images
    /// and shaders) into the project, then adds the scene. The scene keeps its actors and texts;
    /// its lists keep only empty slots.
    virtual int AddScene(std::unique_ptr<CvScene> scene);
    virtual int SetSceneAt(std::unique_ptr<CvScene> scene, int index);
    virtual int RemoveScene(CvScene* scene);
    virtual int RemoveSceneAt(int index);
    /// Removes all scenes, then all models, shaders and shader images, in id order, through the
    /// RemoveAt operations. Ids handed out are not reused. Returns 1.
    virtual int DeleteAll();

    /// The next object after the given one's slot (null, or an object the project does not hold,
    /// starts from the first slot); null at the end. Empty slots are skipped.
    CvScene* GetNextScene(const CvScene* scene) const;
    CvModel* GetNextModel(const CvModel* model) const;
    Shader* GetNextShader(const Shader* shader) const;
    ShaderImage* GetNextShaderImage(const ShaderImage* image) const;
    /// The shader's id, -1 when it is null or not held.
    int IndexOfShader(const Shader* shader) const;

    /// Sum (wrapping at 32 bits) of the change stamps of every shader, model and scene and the
    /// change count of every shader image's tracker: moves whenever anything in the project does.
    int32_t GetChangeStamp() const;
    /// Moves with every set and remove.
    int32_t GetStructureChangeCount() const { return structureChanges_; }

private:
    void LinkTextures(Shader& shader);

    int32_t structureChanges_ = 0;
    int32_t nextShaderImageId_ = 0;
    int32_t nextShaderId_ = 0;
    int32_t nextModelId_ = 0;
    int32_t nextSceneId_ = 0;
    ScopedPointerArray<ShaderImage> shaderImages_{5};
    ScopedPointerArray<Shader> shaders_{5};
    ScopedPointerArray<CvModel> models_{5};
    ScopedPointerArray<CvScene> scenes_{5};
};
