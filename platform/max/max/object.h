// The scene's objects: animatables and references, objects and their states, triangle meshes with
// map channels, modifiers and derived objects, nodes, and the chunked save and load of plug-in data.
#pragma once

#include "max/max.h"
#include "max/maxtypes.h"

#include <array>
#include <cstdint>
#include <vector>

constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x10;
constexpr SClass_ID CAMERA_CLASS_ID = 0x20;
constexpr SClass_ID LIGHT_CLASS_ID = 0x30;
constexpr SClass_ID SHAPE_CLASS_ID = 0x40;
constexpr SClass_ID HELPER_CLASS_ID = 0x50;
constexpr SClass_ID MATERIAL_CLASS_ID = 0xC00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0xC10;
constexpr SClass_ID NOTIFY_ALL = 0xfffffff0;

/// The triangle-mesh object's class, and the class a modifier names when it takes a triangle mesh.
extern const Class_ID triObjectClassID;
extern const Class_ID mapObjectClassID;

// Animatable flags.
constexpr DWORD A_LOCK_TARGET = 0x8000000;
constexpr DWORD A_BEING_EDITED = 0x40;

// Channels of an object (bits).
constexpr DWORD TOPO_CHANNEL = 1 << 0;
constexpr DWORD GEOM_CHANNEL = 1 << 1;
constexpr DWORD TEXMAP_CHANNEL = 1 << 2;
constexpr DWORD MTL_CHANNEL = 1 << 3;
constexpr DWORD SELECT_CHANNEL = 1 << 4;
constexpr DWORD SUBSEL_TYPE_CHANNEL = 1 << 5;
constexpr DWORD DISP_ATTRIB_CHANNEL = 1 << 6;
constexpr DWORD VERTCOLOR_CHANNEL = 1 << 7;
constexpr DWORD PART_ALL = 0xffffffff;

using PartID = DWORD;
using RefMessage = int;
using RefResult = int;
constexpr RefResult REF_FAIL = 0;
constexpr RefResult REF_SUCCEED = 1;
constexpr RefResult REF_DONTCARE = 2;
constexpr RefResult REF_STOP = 3;

// Message codes of NotifyDependents.
constexpr RefMessage REFMSG_CHANGE = 0x50;
constexpr RefMessage REFMSG_BEGIN_EDIT = 0x90;
constexpr RefMessage REFMSG_END_EDIT = 0xA0;
constexpr RefMessage REFMSG_MOD_DISPLAY_ON = 0xF2;
constexpr RefMessage REFMSG_MOD_DISPLAY_OFF = 0xF3;
constexpr RefMessage REFMSG_SUBANIM_STRUCTURE_CHANGED = 0x102;

constexpr DWORD REDRAW_NORMAL = 1;

// Results of the save and load calls.
using IOResult = int;
constexpr IOResult IO_OK = 0;
constexpr IOResult IO_END = 1;
constexpr IOResult IO_ERROR = 2;

/// Writes a plug-in's data as nested chunks (16-bit id, 32-bit length).
class ISave {
public:
    virtual ~ISave() = default;
    virtual void BeginChunk(USHORT id) = 0;
    virtual void EndChunk() = 0;
    virtual IOResult Write(const void* buf, ULONG bytes, ULONG* written) = 0;
};

/// Reads a plug-in's data chunk by chunk; a read never passes the end of the open chunk.
class ILoad {
public:
    virtual ~ILoad() = default;
    /// IO_OK with the next chunk opened, IO_END when none is left at this level, IO_ERROR.
    virtual IOResult OpenChunk() = 0;
    virtual USHORT CurChunkID() = 0;
    virtual IOResult CloseChunk() = 0;
    virtual IOResult Read(void* buf, ULONG bytes, ULONG* read) = 0;
};

class INode;
class RemapDir {
public:
    virtual ~RemapDir() = default;
};

/// Everything in the scene: class ids, flags, deletion. Each lives until DeleteThis.
class Animatable {
public:
    Animatable();
    virtual ~Animatable();
    Animatable(const Animatable&) = delete;
    Animatable& operator=(const Animatable&) = delete;
    virtual Class_ID ClassID() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual void GetClassName(const char*& name) { name = ""; }
    virtual void DeleteThis() { delete this; }
    void SetAFlag(DWORD mask) { flags_ |= mask; }
    void ClearAFlag(DWORD mask) { flags_ &= ~mask; }
    BOOL TestAFlag(DWORD mask) const { return (flags_ & mask) ? TRUE : FALSE; }

private:
    DWORD flags_ = 0;
};

/// Something that others reference; it counts its references and tells its dependents of changes.
class ReferenceTarget : public Animatable {
public:
    /// Recorded by the host; never starts an evaluation.
    RefResult NotifyDependents(Interval changeInt, PartID partID, RefMessage message,
                               SClass_ID sclass = NOTIFY_ALL, BOOL propagate = TRUE,
                               ReferenceTarget* hTarg = nullptr);
    virtual RefResult NotifyRefChanged(Interval, ReferenceTarget*, PartID&, RefMessage) { return REF_SUCCEED; }
    /// Frees the object when nothing references it and it is not locked.
    void MaybeAutoDelete();
    int ReferenceCount() const { return refs_; }
    void AddReference() { ++refs_; }
    /// Drops a reference; the object goes when it was the last and the object is not locked.
    void DropReference();
    virtual IOResult Save(ISave*) { return IO_OK; }
    virtual IOResult Load(ILoad*) { return IO_OK; }

private:
    int refs_ = 0;
};
using ReferenceMaker = ReferenceTarget;
using RefTargetHandle = ReferenceTarget*;

/// A copy of a reference target's base data to a clone.
void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);

class Object;

/// The result of evaluating a node or a stack: the object (not owned by the caller).
class ObjectState {
public:
    ObjectState() = default;
    explicit ObjectState(Object* o) : obj(o) {}
    Object* obj = nullptr;
};

class Object : public ReferenceTarget {
public:
    virtual int CanConvertToType(Class_ID) { return FALSE; }
    /// This object when it already is one of that class, a new object (the caller's) otherwise, or null.
    virtual Object* ConvertToType(TimeValue, Class_ID) { return nullptr; }
    virtual BOOL IsSubClassOf(Class_ID id) { return id == ClassID() ? TRUE : FALSE; }
    /// Frees an object a conversion made.
    void DeleteMe() { DeleteThis(); }
    virtual void UpdateValidity(int, Interval) {}
    virtual ObjectState Eval(TimeValue) { return ObjectState(this); }
};

struct Face {
    DWORD v[3] = {0, 0, 0};
    MtlID mat = 0;
    void setVerts(int a, int b, int c) { v[0] = DWORD(a), v[1] = DWORD(b), v[2] = DWORD(c); }
    MtlID getMatID() const { return mat; }
    void setMatID(MtlID id) { mat = id; }
};

struct TVFace {
    DWORD t[3] = {0, 0, 0};
    void setTVerts(int a, int b, int c) { t[0] = DWORD(a), t[1] = DWORD(b), t[2] = DWORD(c); }
    DWORD getTVert(int i) const { return t[i]; }
};

constexpr int MAX_MESHMAPS = 100;
/// Most vertices, faces, map vertices or map faces a mesh takes.
constexpr int MAX_MESH_COUNT = 1 << 24;

/// A triangle mesh with material ids and map channels 0 to 99 (channel 1 is the texture channel).
class Mesh {
public:
    int getNumVerts() const { return static_cast<int>(verts_.size()); }
    int getNumFaces() const { return static_cast<int>(faces_.size()); }
    BOOL setNumVerts(int n, BOOL keep = FALSE);
    BOOL setNumFaces(int n, BOOL keep = FALSE);
    Point3& getVert(int i) { return verts_[static_cast<size_t>(i)]; }
    void setVert(int i, const Point3& p) { verts_[static_cast<size_t>(i)] = p; }
    Face& face(int i) { return faces_[static_cast<size_t>(i)]; }
    Point3* verts() { return verts_.data(); }
    Face* faces() { return faces_.data(); }
    MtlID getFaceMtlIndex(int f) const { return faces_[static_cast<size_t>(f)].mat; }

    /// False for a channel outside 0-99.
    BOOL mapSupport(int mp) const;
    /// Turns a channel on or off; nothing for one outside 0-99.
    void setMapSupport(int mp, BOOL support = TRUE);
    void setNumMapVerts(int mp, int n, BOOL keep = FALSE);
    void setNumMapFaces(int mp, int n, BOOL keep = FALSE, int oldCount = 0);
    int getNumMapVerts(int mp) const;
    int getNumMapFaces(int mp) const;
    /// Null for an unsupported channel.
    UVVert* mapVerts(int mp);
    TVFace* mapFaces(int mp);

    // Channel 1 as the texture channel.
    BOOL setNumTVerts(int n, BOOL keep = FALSE);
    BOOL setNumTVFaces(int n, BOOL keep = FALSE, int oldCount = 0);
    int numTVerts() const { return getNumMapVerts(1); }
    int numTVFaces() const { return getNumMapFaces(1); }

private:
    struct Channel {
        bool support = false;
        std::vector<UVVert> verts;
        std::vector<TVFace> faces;
    };
    static bool Valid(int mp) { return mp >= 0 && mp < MAX_MESHMAPS; }
    std::vector<Point3> verts_;
    std::vector<Face> faces_;
    std::array<Channel, MAX_MESHMAPS> maps_;
};

/// The editable mesh: converts to itself.
class TriObject : public Object {
public:
    Class_ID ClassID() override { return triObjectClassID; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    int CanConvertToType(Class_ID id) override { return id == triObjectClassID || id == mapObjectClassID; }
    Object* ConvertToType(TimeValue, Class_ID id) override { return CanConvertToType(id) ? this : nullptr; }
    BOOL IsSubClassOf(Class_ID id) override { return CanConvertToType(id) ? TRUE : FALSE; }
    void UpdateValidity(int channel, Interval valid) override {
        lastValidityChannel = channel;
        lastValidity = valid;
    }
    Mesh& GetMesh() { return mesh; }
    Mesh mesh;
    int lastValidityChannel = -1;
    Interval lastValidity;
};

TriObject* CreateNewTriObject();

class ModContext {
public:
    Matrix3* tm = nullptr;
    void* localData = nullptr;
};

class Modifier : public ReferenceTarget {
public:
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    virtual DWORD ChannelsUsed() { return GEOM_CHANNEL | TOPO_CHANNEL; }
    virtual DWORD ChannelsChanged() { return GEOM_CHANNEL; }
    virtual Class_ID InputType() { return mapObjectClassID; }
    virtual Interval LocalValidity(TimeValue) { return FOREVER; }
    virtual void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
    virtual void NotifyInputChanged(Interval, PartID, RefMessage, ModContext*) {}
    virtual void BeginEditParams(IObjParam*, ULONG, Animatable*) {}
    virtual void EndEditParams(IObjParam*, ULONG, Animatable*) {}
    virtual ReferenceTarget* Clone(RemapDir& remap) = 0;
    virtual const char* GetObjectName() { return ""; }
};

/// An object with a stack of modifiers over a base object. Index 0 is the top of the stack.
class IDerivedObject : public Object {
public:
    virtual void AddModifier(Modifier* mod, ModContext* mc = nullptr, int before = 0) = 0;
    virtual int NumModifiers() = 0;
    virtual Modifier* GetModifier(int index) = 0;
    virtual Object* GetObjRef() = 0;
};

/// Always a new derived object over obj (which may itself be one).
IDerivedObject* CreateDerivedObject(Object* obj = nullptr);

/// A new object of that class from the loaded plug-ins' descriptors; null when none.
void* CreateInstance(SClass_ID superClass, Class_ID classID);

class Mtl;

class INode : public ReferenceTarget {
public:
    Class_ID ClassID() override { return Class_ID(1, 0); }
    SClass_ID SuperClassID() override { return 1; }
    /// Unique while the host runs.
    virtual ULONG GetHandle() = 0;
    virtual const char* GetName() = 0;
    virtual Mtl* GetMtl() = 0;
    virtual void SetMtl(Mtl* mtl) = 0;
    virtual Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr) = 0;
    virtual Point3 GetObjOffsetPos() = 0;
    virtual Quat GetObjOffsetRot() = 0;
    virtual ScaleValue GetObjOffsetScale() = 0;
    /// Evaluates the node's object and stack; the object belongs to the node.
    virtual ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE) = 0;
    virtual Object* GetObjectRef() = 0;
    virtual void SetObjectRef(Object* obj) = 0;
    virtual INode* GetParentNode() = 0;
    virtual int NumberOfChildren() = 0;
    virtual INode* GetChildNode(int i) = 0;
};
