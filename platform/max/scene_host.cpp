// The host side of the scene: building nodes, meshes and materials, the selection and library,
// evaluating, editing modifiers, records of notifications and bitmap reloads, save and load.
#include "max_internal.h"

#include <sys/stat.h>

namespace maximpl {

// Holds the single current scene, the modifier edit in progress, and records of notifications and
// bitmap reloads, and exposes them through maxhost functions. Nodes are made only through AddNode,
// which puts them in the scene's node list; the transform, offset, parent and selection setters
// look nodes up there with HostOf, so other pointers are refused with 0. EditModifier and
// EndModifierEdit keep at most one modifier in its edit state and hold a reference on it, and
// Scene::Clear ends that edit before freeing nodes. NewScene and ResetScene both clear the scene;
// only ResetScene also empties the notification and reload records.
Scene& CurrentScene() {
    static Scene scene;
    return scene;
}

// The selection is emptied before the nodes are deleted, so it never holds freed pointers; the
// library's references are dropped last.
void Scene::Clear() {
    EndModifierEdit();
    selection.clear();
    for (HostNode* n : nodes)
        delete n;
    nodes.clear();
    for (MtlBase* m : library)
        m->DropReference();
    library.clear();
}

std::vector<Notification>& Notifications() {
    static std::vector<Notification> list;
    return list;
}

// Off the main thread notifications are dropped, not queued.
void RecordNotification(ReferenceTarget* from, Interval interval, PartID channels, RefMessage message) {
    if (OnMainThread())
        Notifications().push_back({from, interval, channels, message});
}

int SelectedNodeCount() {
    return static_cast<int>(CurrentScene().selection.size());
}

// Out-of-range indices, negative ones included, give null.
INode* SelectedNode(int i) {
    const auto& sel = CurrentScene().selection;
    return i >= 0 && size_t(i) < sel.size() ? sel[size_t(i)] : nullptr;
}

namespace {

struct Edit {
    Modifier* modifier = nullptr;
};

Edit& CurrentEdit() {
    static Edit edit;
    return edit;
}

struct Reload {
    int count = 0;
    std::vector<maxhost::BitmapFile> files;
};

Reload& Reloads() {
    static Reload reload;
    return reload;
}

// Linear search by address, so any INode may be passed; one that is not a scene node gives null.
HostNode* HostOf(INode* node) {
    for (HostNode* n : CurrentScene().nodes)
        if (n == node)
            return n;
    return nullptr;
}

// Attach takes a reference on obj; the scene's node list owns the node and Scene::Clear deletes
// it.
INode* AddNode(const std::string& name, Object* obj) {
    auto* node = new HostNode(name);
    node->Attach(obj);
    CurrentScene().nodes.push_back(node);
    return node;
}

}  // namespace

// Walks down through nested derived objects to the bottom; only a TriObject base is returned, so a
// parametric box gives null.
TriObject* BaseMesh(INode* node) {
    Object* obj = node ? node->GetObjectRef() : nullptr;
    while (obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID)
        obj = static_cast<IDerivedObject*>(obj)->GetObjRef();
    return obj && obj->ClassID() == triObjectClassID ? static_cast<TriObject*>(obj) : nullptr;
}

// The edit is cleared before EndEditParams runs, so a nested call from the modifier finds none and
// returns; the reference taken in EditModifier is dropped last.
void EndModifierEdit() {
    Modifier* mod = CurrentEdit().modifier;
    if (!mod)
        return;
    CurrentEdit().modifier = nullptr;
    hostkit::Guarded("EndEditParams", [&] {
        mod->EndEditParams(static_cast<IObjParam*>(GetCOREInterface()), 0, nullptr); }, Log);
    mod->DropReference();
}

// Each call adds one to the count and appends one record per named bitmap, so records build up
// across calls; a file stat cannot read keeps size -1 and mtime 0.
void ReloadAllBitmaps() {
    Reload& r = Reloads();
    ++r.count;
    for (BitmapTex* map : LiveBitmaps()) {
        const std::string path = map->GetMapName();
        if (path.empty())
            continue;
        struct stat st{};
        maxhost::BitmapFile f{path, -1, 0};
        if (::stat(path.c_str(), &st) == 0) {
            f.size = static_cast<int64_t>(st.st_size);
            f.mtime = static_cast<int64_t>(st.st_mtime);
        }
        r.files.push_back(f);
    }
}

}  // namespace maximpl

using namespace maximpl;

namespace maxhost {

// Every face corner is checked before anything is made; the fourth entry is the material id and is
// not range-checked. With 3 vertices, face {0,1,3,0} returns null.
INode* AddMeshNode(const std::string& name, const std::vector<Point3>& verts,
                   const std::vector<std::array<int, 4>>& faces) {
    for (const auto& f : faces)
        for (int k = 0; k < 3; ++k)
            if (f[size_t(k)] < 0 || size_t(f[size_t(k)]) >= verts.size())
                return nullptr;
    TriObject* tri = CreateNewTriObject();
    Mesh& m = tri->mesh;
    // Counts above MeshCountLimit fail here, and the new object is freed.
    if (!m.setNumVerts(static_cast<int>(verts.size())) || !m.setNumFaces(static_cast<int>(faces.size()))) {
        tri->DeleteThis();
        return nullptr;
    }
    for (size_t i = 0; i < verts.size(); ++i)
        m.setVert(static_cast<int>(i), verts[i]);
    for (size_t f = 0; f < faces.size(); ++f) {
        m.face(static_cast<int>(f)).setVerts(faces[f][0], faces[f][1], faces[f][2]);
        m.face(static_cast<int>(f)).setMatID(MtlID(faces[f][3]));
    }
    return AddNode(name, tri);
}

// Kind words must match exactly, case included; an unknown word gives null and creates nothing.
INode* AddObjectNode(const std::string& name, const std::string& kind, const Point3& size) {
    static const std::pair<const char*, ObjectKind> kKinds[] = {
        {"box", ObjectKind::Box},     {"plane", ObjectKind::Plane},   {"camera", ObjectKind::Camera},
        {"light", ObjectKind::Light}, {"helper", ObjectKind::Helper},
    };
    for (const auto& [word, k] : kKinds)
        if (kind == word)
            return AddNode(name, new HostObject(k, size));
    return nullptr;
}

std::vector<INode*> Nodes() {
    return {CurrentScene().nodes.begin(), CurrentScene().nodes.end()};
}

// When names repeat, the first node in creation order wins.
INode* FindNode(const std::string& name) {
    for (HostNode* n : CurrentScene().nodes)
        if (name == n->GetName())
            return n;
    return nullptr;
}

int SetNodeTM(INode* node, const Matrix3& tm) {
    HostNode* n = HostOf(node);
    if (!n)
        return 0;
    n->tm_ = tm;
    return 1;
}

int SetObjectOffset(INode* node, const Point3& pos, const Quat& rot, const Point3& scale) {
    HostNode* n = HostOf(node);
    if (!n)
        return 0;
    n->offsetPos = pos;
    n->offsetRot = rot;
    n->offsetScale = ScaleValue(scale);
    return 1;
}

// A null parent moves the child to the root; a parent that is not a scene node fails.
int SetParent(INode* child, INode* parent) {
    HostNode* c = HostOf(child);
    HostNode* p = parent ? HostOf(parent) : nullptr;
    if (!c || (parent && !p))
        return 0;
    // Walks up from the new parent; meeting the child means it is the parent itself or one of its
    // ancestors.
    for (HostNode* up = p; up; up = up->parent_)
        if (up == c)
            return 0;  // would make a cycle
    if (c->parent_)
        std::erase(c->parent_->children_, c);
    c->parent_ = p;
    if (p)
        p->children_.push_back(c);
    return 1;
}

// All or nothing: one unknown node leaves the old selection as it was; repeats keep their first
// place, so {a, b, a} selects a then b.
int Select(const std::vector<INode*>& nodes) {
    std::vector<HostNode*> sel;
    for (INode* n : nodes) {
        HostNode* h = HostOf(n);
        if (!h)
            return 0;
        if (std::find(sel.begin(), sel.end(), h) == sel.end())
            sel.push_back(h);
    }
    CurrentScene().selection = sel;
    return 1;
}

// New references are taken before old ones are dropped, so a material in both lists never reaches
// zero in between; null entries are skipped.
void SetLibrary(const std::vector<MtlBase*>& materials) {
    std::vector<MtlBase*> old = CurrentScene().library;
    for (MtlBase* m : materials)
        if (m)
            m->AddReference();
    CurrentScene().library.clear();
    for (MtlBase* m : materials)
        if (m)
            CurrentScene().library.push_back(m);
    for (MtlBase* m : old)
        m->DropReference();
}

Mtl* NewCompositeMaterial(unsigned long classA, const std::string& name, int slots) {
    Mtl* m = NewComposite(classA, slots);
    m->SetName(name.c_str());
    return m;
}

void SetViewportSubMaterial(Mtl* blend, int index) {
    SetBlendDisplay(blend, index);
}

Texmap* NewProceduralMap(const std::string& name) {
    Texmap* t = NewProcedural();
    t->SetName(name.c_str());
    return t;
}

void SetBitmapPlacement(BitmapTex* map, const std::array<float, 8>& values) {
    SetPlacement(map, values);
}

// index counts on through nested wrappers: an outer one with 2 modifiers over an inner one with 3
// turns index 3 into the inner one's modifier 1.
int EditModifier(INode* node, int index) {
    // The stack as shown: every wrapper's modifiers, top first.
    Modifier* mod = nullptr;
    Object* obj = node ? node->GetObjectRef() : nullptr;
    for (int at = index; !mod && at >= 0 && obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID;) {
        auto* d = static_cast<IDerivedObject*>(obj);
        if (at < d->NumModifiers())
            mod = d->GetModifier(at);
        at -= d->NumModifiers();
        obj = d->GetObjRef();
    }
    if (!mod)
        return 0;
    // Any earlier edit ends first; the reference taken here keeps the modifier alive until
    // EndModifierEdit drops it.
    EndModifierEdit();
    mod->AddReference();
    CurrentEdit().modifier = mod;
    hostkit::Guarded("BeginEditParams", [&] {
        mod->BeginEditParams(static_cast<IObjParam*>(GetCOREInterface()), 0, nullptr); }, Log);
    return 1;
}

void EndEditModifier() {
    EndModifierEdit();
}

std::vector<NotificationRecord> Notifications() {
    std::vector<NotificationRecord> out;
    for (const Notification& n : maximpl::Notifications())
        out.push_back({n.interval.Start(), n.interval.End(), n.channels, n.message});
    return out;
}

void ClearNotifications() {
    maximpl::Notifications().clear();
}

int BitmapReloads() {
    return Reloads().count;
}

std::vector<BitmapFile> ReloadedBitmapFiles() {
    return Reloads().files;
}

// Writes into the first map face's first corner a vertex index 1000 past the channel's vertex
// count; the channel needs at least one face.
int DamageMapChannel(INode* node, int channel) {
    TriObject* tri = BaseMesh(node);
    if (!tri || !tri->mesh.mapSupport(channel) || tri->mesh.getNumMapFaces(channel) == 0)
        return 0;
    tri->mesh.mapFaces(channel)[0].t[0] = DWORD(tri->mesh.getNumMapVerts(channel) + 1000);
    return 1;
}

// Returns 1 on success; a failure reason is logged and also passed back through error when it is
// given.
int SaveScene(const std::string& path, std::string* error) {
    const std::string why = maximpl::SaveScene(path);
    if (error)
        *error = why;
    if (!why.empty())
        Log(why);
    return why.empty() ? 1 : 0;
}

int LoadScene(const std::string& path, std::string* error) {
    const std::string why = maximpl::LoadScene(path);
    if (error)
        *error = why;
    if (!why.empty())
        Log(why);
    return why.empty() ? 1 : 0;
}

// Unlike ResetScene, keeps the notification and reload records, but forgets the file name.
void NewScene() {
    CurrentScene().Clear();
    State().fileName.clear();
}

int LiveObjects() {
    return Live();
}

}  // namespace maxhost

namespace maximpl {

// Assigning a fresh Reload zeroes the count and empties the file list.
void ResetScene() {
    CurrentScene().Clear();
    maximpl::Notifications().clear();
    Reloads() = Reload{};
}

}  // namespace maximpl
