// The scene behind the interface: animatables and references, meshes, objects and their
// evaluation through modifier stacks, nodes, the selection.
#include "max/mtl.h"
#include "max/object.h"
#include "max_internal.h"

#include <algorithm>

// Keeps the live-object count and reference counting of scene objects, sizes meshes within a
// shared count limit, builds the host's parametric box and plane meshes, and evaluates modifier
// stacks. Animatable construction and destruction move the Live counter, and a ReferenceTarget
// deletes itself once its count reaches zero unless A_LOCK_TARGET is set. DerivedObject::Evaluate
// takes its base's state, recursing through nested derived objects, gives modifiers a triangle
// object of its own, and keeps that result until the next evaluation or its destruction. HostNode
// holds counted references to its material and object, and several of its accessors give empty
// values off the main thread.
const Class_ID triObjectClassID(0x7a110001, 0);
const Class_ID mapObjectClassID(0x7a110002, 0);

namespace maximpl {

// A function-local static, so the limit exists before first use; CountOk reads it on every resize,
// so lowering it makes later setNum calls fail for larger counts.
std::atomic<int>& MeshCountLimit() {
    static std::atomic<int> limit{MAX_MESH_COUNT};
    return limit;
}

// Net count of Animatable objects constructed and not yet destroyed.
std::atomic<int>& Live() {
    static std::atomic<int> live{0};
    return live;
}

}  // namespace maximpl

using namespace maximpl;

// ---- animatables and references

Animatable::Animatable() {
    ++Live();
}

Animatable::~Animatable() {
    --Live();
}

// Records the message rather than passing it on; only main-thread calls are kept, and REF_SUCCEED
// is returned either way.
RefResult ReferenceTarget::NotifyDependents(Interval changeInt, PartID partID, RefMessage message, SClass_ID,
                                            BOOL, ReferenceTarget*) {
    RecordNotification(this, changeInt, partID, message);
    return REF_SUCCEED;
}

// Deletes a target that holds no references, unless A_LOCK_TARGET is set.
void ReferenceTarget::MaybeAutoDelete() {
    if (refs_ <= 0 && !TestAFlag(A_LOCK_TARGET))
        DeleteThis();
}

// Decrements first, so a count of 1 drops to 0 and the target deletes itself unless locked; the
// pointer must not be used after this call.
void ReferenceTarget::DropReference() {
    if (--refs_ <= 0 && !TestAFlag(A_LOCK_TARGET))
        DeleteThis();
}

void BaseClone(ReferenceTarget*, ReferenceTarget*, RemapDir&) {}

// ---- meshes

namespace {

// Rejects negative counts and anything above the current limit: with a limit of 100, 100 passes
// and 101 fails.
bool CountOk(int n) {
    return n >= 0 && n <= MeshCountLimit().load();
}

// Without keep the vector is emptied first, so every entry comes back value-initialized; with keep
// the first min(old, n) entries survive.
template <class T>
void Resize(std::vector<T>& v, int n, BOOL keep) {
    if (!keep)
        v.clear();
    v.resize(static_cast<size_t>(n));
}

}  // namespace

BOOL Mesh::setNumVerts(int n, BOOL keep) {
    if (!CountOk(n))
        return FALSE;
    Resize(verts_, n, keep);
    return TRUE;
}

BOOL Mesh::setNumFaces(int n, BOOL keep) {
    if (!CountOk(n))
        return FALSE;
    Resize(faces_, n, keep);
    return TRUE;
}

BOOL Mesh::mapSupport(int mp) const {
    return Valid(mp) && maps_[static_cast<size_t>(mp)].support ? TRUE : FALSE;
}

// Turning support off frees the channel's vertices and faces; channels that fail Valid are
// ignored.
void Mesh::setMapSupport(int mp, BOOL support) {
    if (!Valid(mp))
        return;
    Channel& c = maps_[static_cast<size_t>(mp)];
    c.support = support != FALSE;
    if (!c.support) {
        c.verts.clear();
        c.faces.clear();
    }
}

// Does nothing, and reports nothing, for an unsupported channel or a count outside the limit.
void Mesh::setNumMapVerts(int mp, int n, BOOL keep) {
    if (mapSupport(mp) && CountOk(n))
        Resize(maps_[static_cast<size_t>(mp)].verts, n, keep);
}

void Mesh::setNumMapFaces(int mp, int n, BOOL keep, int) {
    if (mapSupport(mp) && CountOk(n))
        Resize(maps_[static_cast<size_t>(mp)].faces, n, keep);
}

int Mesh::getNumMapVerts(int mp) const {
    return mapSupport(mp) ? static_cast<int>(maps_[static_cast<size_t>(mp)].verts.size()) : 0;
}

int Mesh::getNumMapFaces(int mp) const {
    return mapSupport(mp) ? static_cast<int>(maps_[static_cast<size_t>(mp)].faces.size()) : 0;
}

UVVert* Mesh::mapVerts(int mp) {
    return mapSupport(mp) ? maps_[static_cast<size_t>(mp)].verts.data() : nullptr;
}

TVFace* Mesh::mapFaces(int mp) {
    return mapSupport(mp) ? maps_[static_cast<size_t>(mp)].faces.data() : nullptr;
}

// Texture vertices live in map channel 1; a positive count switches that channel on first, since
// setNumMapVerts ignores unsupported channels.
BOOL Mesh::setNumTVerts(int n, BOOL keep) {
    if (!CountOk(n))
        return FALSE;
    if (n > 0)
        setMapSupport(1, TRUE);
    setNumMapVerts(1, n, keep);
    return TRUE;
}

BOOL Mesh::setNumTVFaces(int n, BOOL keep, int oldCount) {
    if (!CountOk(n))
        return FALSE;
    if (n > 0)
        setMapSupport(1, TRUE);
    setNumMapFaces(1, n, keep, oldCount);
    // Channel 1 is switched off only when its faces and vertices are both empty, so clearing faces
    // alone keeps the texture vertices.
    if (n == 0 && getNumMapVerts(1) == 0)
        setMapSupport(1, FALSE);
    return TRUE;
}

TriObject* CreateNewTriObject() {
    return new TriObject;
}

// ---- objects of the host

namespace maximpl {

namespace {

// Splits quad a-b-c-d into triangles a-b-c and c-d-a with one material id; UV corners 0,1,3 and
// 3,2,0 give a (0,0), b (1,0), c (1,1), d (0,1). Channel 1 must already hold faces f and f+1.
void AddQuad(Mesh& m, int f, int a, int b, int c, int d, MtlID id) {
    m.face(f).setVerts(a, b, c);
    m.face(f).setMatID(id);
    m.face(f + 1).setVerts(c, d, a);
    m.face(f + 1).setMatID(id);
    m.mapFaces(1)[f].setTVerts(0, 1, 3);
    m.mapFaces(1)[f + 1].setTVerts(3, 2, 0);
}

}  // namespace

// A plane lies in z=0 centred on the origin; a box has its base centred there and rises to
// z=size.z. Both share the four UVs of channel 1.
void BuildParametric(Mesh& m, ObjectKind kind, const Point3& size) {
    const float x = size.x, y = size.y, z = size.z;
    m.setMapSupport(1, TRUE);
    m.setNumMapVerts(1, 4);
    const UVVert uv[4] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}};
    std::copy(uv, uv + 4, m.mapVerts(1));
    if (kind == ObjectKind::Plane) {
        m.setNumVerts(4);
        m.setVert(0, {-x / 2, -y / 2, 0.0f});
        m.setVert(1, {x / 2, -y / 2, 0.0f});
        m.setVert(2, {x / 2, y / 2, 0.0f});
        m.setVert(3, {-x / 2, y / 2, 0.0f});
        m.setNumFaces(2);
        m.setNumMapFaces(1, 2);
        AddQuad(m, 0, 0, 1, 2, 3, 0);
        return;
    }
    m.setNumVerts(8);
    // Bit 0 of i picks the x side, bit 1 the y side and bit 2 the top, so vertex 5 (binary 101) is
    // (x/2, -y/2, z).
    for (int i = 0; i < 8; ++i)
        m.setVert(i, {(i & 1) ? x / 2 : -x / 2, (i & 2) ? y / 2 : -y / 2, (i & 4) ? z : 0.0f});
    m.setNumFaces(12);
    m.setNumMapFaces(1, 12);
    // One quad per side with its own material id 0 to 5; the first is the bottom (z=0) and the
    // second the top.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
    for (int q = 0; q < 6; ++q)
        AddQuad(m, 2 * q, quads[q][0], quads[q][1], quads[q][2], quads[q][3], MtlID(q));
}

// Kinds get consecutive class ids in enum order, Box first.
Class_ID KindClass(ObjectKind kind) {
    return Class_ID(0x7a110010 + static_cast<ULONG>(kind), 0);
}

SClass_ID KindSuperClass(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::Camera:
        return CAMERA_CLASS_ID;
    case ObjectKind::Light:
        return LIGHT_CLASS_ID;
    case ObjectKind::Helper:
        return HELPER_CLASS_ID;
    default:
        return GEOMOBJECT_CLASS_ID;
    }
}

HostObject::HostObject(ObjectKind kind, const Point3& size) : kind_(kind), size_(size) {}

// Only box and plane convert, and only to the triangle or map object class.
int HostObject::CanConvertToType(Class_ID id) {
    return Geometric() && (id == triObjectClassID || id == mapObjectClassID) ? TRUE : FALSE;
}

// Each successful call returns a new TriObject that the caller must free.
Object* HostObject::ConvertToType(TimeValue, Class_ID id) {
    if (!CanConvertToType(id))
        return nullptr;
    TriObject* tri = CreateNewTriObject();
    BuildParametric(tri->mesh, kind_, size_);
    return tri;
}

// ---- derived objects

DerivedObject::DerivedObject(Object* base) : base_(base) {
    // The reference on the base is held for the derived object's whole life and dropped in the
    // destructor.
    if (base_)
        base_->AddReference();
}

// The cached evaluation result is freed first, then the references on the modifiers and the base.
DerivedObject::~DerivedObject() {
    DropResult();
    for (Modifier* m : mods_)
        m->DropReference();
    if (base_)
        base_->DropReference();
}

// before is clamped: a negative value inserts at index 0, the top, evaluated last; anything past
// the end appends at the bottom, evaluated first.
void DerivedObject::AddModifier(Modifier* mod, ModContext*, int before) {
    if (!mod || !OnMainThread())
        return;
    mod->AddReference();
    const int at = std::clamp(before, 0, NumModifiers());
    mods_.insert(mods_.begin() + at, mod);
}

void DerivedObject::DropResult() {
    if (result_)
        result_->DeleteThis();
    result_ = nullptr;
}

ObjectState DerivedObject::Eval(TimeValue t) {
    return Evaluate(t, nullptr);
}

// Frees the previous result before building a new one, so an ObjectState returned earlier must not
// be used after the next call.
ObjectState DerivedObject::Evaluate(TimeValue t, INode* node) {
    DropResult();
    ObjectState os;
    if (base_)
        os = base_->SuperClassID() == GEN_DERIVOB_CLASS_ID ? static_cast<DerivedObject*>(base_)->Evaluate(t, node)
                                                            : base_->Eval(t);
    // owned is the object this evaluation made and must free or keep; the base's own object is
    // never owned.
    Object* owned = nullptr;
    // Bottom of the stack first.
    for (size_t i = mods_.size(); i-- > 0;) {
        if (!os.obj)
            break;
        Modifier* mod = mods_[i];
        if (os.obj != owned) {
            // The modifier works on a triangle mesh of this evaluation's own.
            if (!os.obj->CanConvertToType(triObjectClassID))
                continue;
            Object* converted = os.obj->ConvertToType(t, triObjectClassID);
            if (!converted)
                continue;
            // A conversion that hands back the object itself would let the modifier change the
            // base, so its mesh is copied into a new TriObject.
            if (converted == os.obj) {
                TriObject* copy = CreateNewTriObject();
                copy->mesh = static_cast<TriObject*>(converted)->mesh;
                converted = copy;
            }
            owned = converted;
            os.obj = owned;
        }
        ModContext mc;
        hostkit::Guarded(
            "ModifyObject", [&] { mod->ModifyObject(t, mc, &os, node); }, Log);
        // If the modifier set the object to null, the owned copy is freed, the next round stops
        // the loop and the result is null.
        if (os.obj != owned) {
            // The modifier replaced the object with a new one of its own making.
            if (owned)
                owned->DeleteThis();
            owned = os.obj;
        }
    }
    // Null when no modifier ran or none needed a copy; the returned state then points at the
    // base's own object.
    result_ = owned;
    return os;
}

// ---- nodes

namespace {

// Handles start at 1 and grow by one for each node constructed; none is given out twice.
ULONG& NextHandle() {
    static ULONG next = 1;
    return next;
}

}  // namespace

HostNode::HostNode(const std::string& name) : handle_(NextHandle()++), name_(name) {}

HostNode::~HostNode() {
    if (mtl_)
        mtl_->DropReference();
    Attach(nullptr);
}

// The new reference is taken before the old one is dropped, so a material reachable only through
// the old one is not freed in between.
void HostNode::SetMtl(Mtl* mtl) {
    if (!OnMainThread() || mtl == mtl_)
        return;
    if (mtl)
        mtl->AddReference();
    Mtl* old = mtl_;
    mtl_ = mtl;
    if (old)
        old->DropReference();
}

// The world transform is tm_ times the parent's world transform, recursively; time is ignored,
// validity is always FOREVER, and off the main thread a default Matrix3 is returned.
Matrix3 HostNode::GetNodeTM(TimeValue, Interval* valid) {
    if (valid)
        *valid = FOREVER;
    if (!OnMainThread())
        return Matrix3();
    return parent_ ? tm_ * parent_->GetNodeTM(0, nullptr) : tm_;
}

// Derived objects get this node passed on to their modifiers; any other object evaluates itself.
ObjectState HostNode::EvalWorldState(TimeValue t, BOOL) {
    if (!OnMainThread() || !object_)
        return ObjectState();
    if (object_->SuperClassID() == GEN_DERIVOB_CLASS_ID)
        return static_cast<DerivedObject*>(object_)->Evaluate(t, this);
    return object_->Eval(t);
}

// Same order as SetMtl: the new reference is taken before the old is dropped; passing null just
// releases the object.
void HostNode::Attach(Object* obj) {
    if (obj == object_)
        return;
    if (obj)
        obj->AddReference();
    Object* old = object_;
    object_ = obj;
    if (old)
        old->DropReference();
}

INode* HostNode::GetChildNode(int i) {
    return OnMainThread() && i >= 0 && i < NumberOfChildren() ? children_[static_cast<size_t>(i)] : nullptr;
}

}  // namespace maximpl

// Off the main thread nothing is made and null is returned.
IDerivedObject* CreateDerivedObject(Object* obj) {
    if (!OnMainThread())
        return nullptr;
    return new DerivedObject(obj);
}

void* CreateInstance(SClass_ID superClass, Class_ID classID) {
    if (!OnMainThread())
        return nullptr;
    return CreateFromDescriptors(superClass, classID);
}
