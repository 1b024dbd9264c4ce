// State shared by the stand-in's sources.
#pragma once

#include "max/max.h"
#include "max_host.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace maximpl {

struct Plugin {
    std::string path, description;
    HMODULE module = nullptr;
    int classes = 0;
    unsigned long version = 0;
    BOOL (*dllMain)(HINSTANCE, DWORD, LPVOID) = nullptr;
    std::vector<ClassDesc*> descriptors;
};

struct Rollup {
    std::string title, templateName;
    HWND window = nullptr;
    int category = 0;
};

struct Host {
    std::vector<Plugin> plugins;
    std::vector<maxhost::DllMainCall> dllMainCalls;
    std::vector<Rollup> rollups;
    ClassDesc* utilityClass = nullptr;
    UtilityObj* utility = nullptr;
    int completeRedraws = 0, viewRedraws = 0;
    std::vector<maxhost::MouseMessage> mouseMessages;
    std::vector<HWND> registeredDialogs;
    std::vector<maxhost::WindowPosCall> windowPosCalls;
    std::vector<std::string> log;
    std::string fileName;
    TimeValue time = 0;
};

Host& State();
std::atomic<int>& OffThread();
/// True on the main thread; elsewhere counts the call and gives false.
bool OnMainThread();
void Log(const std::string& line);
/// Registers the custom control classes (once).
void RegisterControls();
/// The command panel the roll-ups live in.
HWND CommandPanel();

}  // namespace maximpl

namespace maximpl {
// The scene behind the interface (scene_host.cpp).
void ReloadAllBitmaps();
int SelectedNodeCount();
INode* SelectedNode(int i);
void ResetScene();
}  // namespace maximpl

// ---- the scene (scene.cpp, materials.cpp, scene_io.cpp)

#include "hostkit.h"
#include "max/mtl.h"
#include "max/object.h"

namespace maximpl {

/// The most vertices, faces or map entries a mesh takes (MAX_MESH_COUNT unless a test lowers it).
std::atomic<int>& MeshCountLimit();
std::atomic<int>& Live();
void RecordNotification(ReferenceTarget* from, Interval interval, PartID channels, RefMessage message);
/// Create (FALSE) of the loaded descriptor of that class; null when none.
void* CreateFromDescriptors(SClass_ID superClass, Class_ID classID);

enum class ObjectKind { Box, Plane, Camera, Light, Helper };
Class_ID KindClass(ObjectKind kind);
SClass_ID KindSuperClass(ObjectKind kind);
void BuildParametric(Mesh& m, ObjectKind kind, const Point3& size);

/// The host's own objects: parametric box and plane (new triangle objects at every conversion),
/// camera, light and helper (never).
class HostObject : public Object {
public:
    HostObject(ObjectKind kind, const Point3& size);
    Class_ID ClassID() override { return KindClass(kind_); }
    SClass_ID SuperClassID() override { return KindSuperClass(kind_); }
    int CanConvertToType(Class_ID id) override;
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    ObjectKind Kind() const { return kind_; }
    Point3 Size() const { return size_; }

private:
    bool Geometric() const { return kind_ == ObjectKind::Box || kind_ == ObjectKind::Plane; }
    ObjectKind kind_;
    Point3 size_;
};

class DerivedObject : public IDerivedObject {
public:
    explicit DerivedObject(Object* base);
    ~DerivedObject() override;
    Class_ID ClassID() override { return Class_ID(0x7a110003, 0); }
    SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
    void AddModifier(Modifier* mod, ModContext* mc, int before) override;
    int NumModifiers() override { return static_cast<int>(mods_.size()); }
    Modifier* GetModifier(int i) override {
        return i >= 0 && i < NumModifiers() ? mods_[static_cast<size_t>(i)] : nullptr;
    }
    Object* GetObjRef() override { return base_; }
    int CanConvertToType(Class_ID id) override { return base_ ? base_->CanConvertToType(id) : FALSE; }
    ObjectState Eval(TimeValue t) override;
    /// Runs the base, then each modifier bottom to top; the result lives until the next evaluation.
    ObjectState Evaluate(TimeValue t, INode* node);

private:
    void DropResult();
    Object* base_ = nullptr;
    std::vector<Modifier*> mods_;
    Object* result_ = nullptr;
};

class HostNode : public INode {
public:
    explicit HostNode(const std::string& name);
    ~HostNode() override;
    ULONG GetHandle() override { return handle_; }
    const char* GetName() override { return name_.c_str(); }
    Mtl* GetMtl() override { return OnMainThread() ? mtl_ : nullptr; }
    void SetMtl(Mtl* mtl) override;
    Matrix3 GetNodeTM(TimeValue t, Interval* valid) override;
    Point3 GetObjOffsetPos() override { return offsetPos; }
    Quat GetObjOffsetRot() override { return offsetRot; }
    ScaleValue GetObjOffsetScale() override { return offsetScale; }
    ObjectState EvalWorldState(TimeValue t, BOOL evalHidden) override;
    Object* GetObjectRef() override { return OnMainThread() ? object_ : nullptr; }
    void SetObjectRef(Object* obj) override {
        if (OnMainThread())
            Attach(obj);
    }
    INode* GetParentNode() override { return OnMainThread() ? parent_ : nullptr; }
    int NumberOfChildren() override { return OnMainThread() ? static_cast<int>(children_.size()) : 0; }
    INode* GetChildNode(int i) override;

    void Attach(Object* obj);
    void Rename(const std::string& name) { name_ = name; }
    Matrix3 tm_;
    Point3 offsetPos;
    Quat offsetRot;
    ScaleValue offsetScale;
    HostNode* parent_ = nullptr;
    std::vector<HostNode*> children_;

private:
    ULONG handle_;
    std::string name_;
    Mtl* mtl_ = nullptr;
    Object* object_ = nullptr;
};

struct Notification {
    ReferenceTarget* from;
    Interval interval;
    PartID channels;
    RefMessage message;
};

struct Scene {
    std::vector<HostNode*> nodes;      // owned, in creation order
    std::vector<HostNode*> selection;  // in selection order
    std::vector<MtlBase*> library;     // each holds a reference
    /// Frees every node and drops the library's references.
    void Clear();
};

Scene& CurrentScene();
std::vector<Notification>& Notifications();
MtlBaseList* SceneLibrary();
/// Every bitmap texture alive.
std::vector<BitmapTex*> LiveBitmaps();

}  // namespace maximpl

namespace maximpl {
/// A composite material of that class with slots (the multi/sub-object, top/bottom, double-sided,
/// blend, or any other class).
Mtl* NewComposite(ULONG classA, int slots);
void SetBlendDisplay(Mtl* blend, int index);
Texmap* NewProcedural();
/// U and V tiling, U and V offset, angle, U, V and W angles.
void SetPlacement(BitmapTex* map, const std::array<float, 8>& values);
}  // namespace maximpl

namespace maximpl {

/// Writes nested chunks: 16-bit id, 32-bit content length, both little-endian.
class ChunkWriter : public ISave {
public:
    void BeginChunk(USHORT id) override;
    void EndChunk() override;
    IOResult Write(const void* buf, ULONG bytes, ULONG* written) override;
    void Int(int32_t v);
    void Float(float v);
    void Text(const std::string& s);
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    std::vector<size_t> open_;
};

/// Reads nested chunks; never past the open chunk, nesting at most kMaxDepth deep.
class ChunkReader : public ILoad {
public:
    static constexpr size_t kMaxDepth = 32;
    explicit ChunkReader(const std::string& data) : data_(data) {}
    IOResult OpenChunk() override;
    USHORT CurChunkID() override { return open_.empty() ? 0 : open_.back().id; }
    IOResult CloseChunk() override;
    IOResult Read(void* buf, ULONG bytes, ULONG* read) override;
    bool Int(int32_t* v);
    bool Float(float* v);
    bool Text(std::string* s);
    size_t Depth() const { return open_.size(); }
    /// Bytes left in the innermost open chunk (in the data when none is open).
    size_t Left() const { return End() - pos_; }
    /// Closes chunks until depth are open (after a plug-in's Load left some open).
    void CloseTo(size_t depth) {
        while (open_.size() > depth)
            CloseChunk();
    }
    /// The first fault met (empty when none).
    std::string error;
    void Fail(const std::string& why) {
        if (error.empty())
            error = why;
    }

private:
    size_t End() const { return open_.empty() ? data_.size() : open_.back().end; }
    struct Open {
        size_t end;
        USHORT id;
    };
    const std::string& data_;
    std::vector<Open> open_;
    size_t pos_ = 0;
};

void WriteMaterial(ChunkWriter& w, MtlBase* m);
/// A material or map read from an opened material chunk (its contents); null with r.error set.
MtlBase* ReadMaterial(ChunkReader& r);

}  // namespace maximpl

namespace maximpl {
/// Saves the scene (a temporary file beside path, renamed); "" or the reason it failed. data gets the bytes.
std::string SaveScene(const std::string& path, std::string* data = nullptr);
/// Loads a scene in place of the current one; "" or the reason it failed (the current scene kept).
std::string LoadScene(const std::string& path);
/// The editable mesh at the bottom of a node's stack (null when there is none).
TriObject* BaseMesh(INode* node);
/// Hands the edit of the modifier to nobody (scene_host.cpp).
void EndModifierEdit();
}  // namespace maximpl

namespace maxhost {
/// Drops what the script language holds (its materials).
void ForgetScriptState();
}  // namespace maxhost
