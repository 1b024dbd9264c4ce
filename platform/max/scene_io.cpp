// Saving and loading the scene as nested chunks: materials, the library, nodes with their objects
// and every modifier's class and own chunks.
#include "max_internal.h"

#include "savefile.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace maximpl {

namespace {

// Each of these tags names one chunk kind. The writer nests them as Version, Materials (holding
// Material entries), Library, then one Node per scene node. A Node holds a NodeHeader and at most
// one Object. An Object holds an ObjectHeader and then either a Mesh (holding MapChannel chunks)
// or a base Object followed by Modifier chunks, each with ModifierClass then ModifierData.
constexpr USHORT kVersion = 0x1000;
constexpr USHORT kMaterials = 0x1100;
constexpr USHORT kMaterial = 0x2000;
constexpr USHORT kLibrary = 0x1200;
constexpr USHORT kNode = 0x1300;
constexpr USHORT kNodeHeader = 0x1301;
constexpr USHORT kObject = 0x1400;
constexpr USHORT kObjectHeader = 0x1401;
constexpr USHORT kMesh = 0x1402;
constexpr USHORT kMapChannel = 0x1403;
constexpr USHORT kModifier = 0x1410;
constexpr USHORT kModifierClass = 0x1411;
constexpr USHORT kModifierData = 0x1412;

// Written into the Version chunk; LoadScene refuses a larger number but accepts this one or any
// smaller one.
constexpr int32_t kFileVersion = 1;
// Object kinds past the HostObject range: 100 marks a TriObject whose Mesh chunk may follow, and
// 101 marks a derived object with a nested base Object chunk and Modifier chunks.
constexpr int32_t kTri = 100, kDerived = 101;

void WritePoint(ChunkWriter& w, const Point3& p) {
    w.Float(p.x), w.Float(p.y), w.Float(p.z);
}

bool ReadPoint(ChunkReader& r, Point3* p) {
    return r.Float(&p->x) && r.Float(&p->y) && r.Float(&p->z);
}

void WriteQuat(ChunkWriter& w, const Quat& q) {
    w.Float(q.x), w.Float(q.y), w.Float(q.z), w.Float(q.w);
}

bool ReadQuat(ChunkReader& r, Quat* q) {
    return r.Float(&q->x) && r.Float(&q->y) && r.Float(&q->z) && r.Float(&q->w);
}

// Writes the vertices, then each face as its three vertex indices plus material id, then one
// MapChannel sub-chunk per supported channel. Channels without map support are left out entirely,
// and ReadMesh turns support on only for channels it finds.
void WriteMesh(ChunkWriter& w, Mesh& m) {
    w.BeginChunk(kMesh);
    w.Int(m.getNumVerts());
    for (int i = 0; i < m.getNumVerts(); ++i)
        WritePoint(w, m.getVert(i));
    w.Int(m.getNumFaces());
    for (int f = 0; f < m.getNumFaces(); ++f) {
        for (DWORD v : m.face(f).v)
            w.Int(static_cast<int32_t>(v));
        w.Int(m.face(f).getMatID());
    }
    // Each channel chunk starts with its channel number, so ReadMesh can rebuild sparse channels,
    // for example only 1 and 3 out of MAX_MESHMAPS.
    for (int c = 0; c < MAX_MESHMAPS; ++c) {
        if (!m.mapSupport(c))
            continue;
        w.BeginChunk(kMapChannel);
        w.Int(c);
        w.Int(m.getNumMapVerts(c));
        for (int i = 0; i < m.getNumMapVerts(c); ++i)
            WritePoint(w, m.mapVerts(c)[i]);
        w.Int(m.getNumMapFaces(c));
        for (int f = 0; f < m.getNumMapFaces(c); ++f)
            for (DWORD t : m.mapFaces(c)[f].t)
                w.Int(static_cast<int32_t>(t));
        w.EndChunk();
    }
    w.EndChunk();
}

// Bytes of one record of each array a mesh chunk holds.
constexpr size_t kVertexBytes = 12, kFaceBytes = 16, kMapRecordBytes = 12;

// A count of records of recordBytes each that follow in the chunk: checked against the bytes left
// in it before anything is sized by it, so a few bytes cannot ask for a large array.
bool ReadCount(ChunkReader& r, int32_t* n, size_t recordBytes, const char* what) {
    // The upper bound MAX_MESH_COUNT is checked first, so the product below stays far from
    // overflowing a uint64_t.
    if (!r.Int(n) || *n < 0 || *n > MAX_MESH_COUNT) {
        r.Fail("a count out of range");
        return false;
    }
    // For example, a count of 1000 vertices needs 1000 * 12 = 12000 bytes; with only 40 bytes left
    // in the chunk the read fails before setNumVerts is ever called.
    if (static_cast<uint64_t>(*n) * recordBytes > r.Left()) {
        r.Fail(std::to_string(*n) + " " + what + " need " + std::to_string(static_cast<uint64_t>(*n) * recordBytes) +
               " bytes, more than the " + std::to_string(r.Left()) + " left in the mesh");
        return false;
    }
    return true;
}

// Reads what WriteMesh wrote, in the same order. Any false return leaves m partly filled, so the
// caller has to discard the object.
bool ReadMesh(ChunkReader& r, Mesh& m) {
    int32_t n = 0;
    if (!ReadCount(r, &n, kVertexBytes, "vertices"))
        return false;
    m.setNumVerts(n);
    for (int i = 0; i < n; ++i)
        if (!ReadPoint(r, &m.getVert(i)))
            return false;
    if (!ReadCount(r, &n, kFaceBytes, "faces"))
        return false;
    m.setNumFaces(n);
    for (int f = 0; f < n; ++f) {
        int32_t v[4];
        for (int32_t& x : v)
            if (!r.Int(&x))
                return false;
        // Only the first three ints are vertex indices, and each must fall within [0, vertex
        // count); the fourth becomes the material id without a range check.
        for (int k = 0; k < 3; ++k) {
            if (v[k] < 0 || v[k] >= m.getNumVerts()) {
                r.Fail("a face with a vertex out of range");
                return false;
            }
            m.face(f).v[k] = DWORD(v[k]);
        }
        m.face(f).setMatID(MtlID(v[3]));
    }
    IOResult res;
    // Sub-chunks other than MapChannel are opened and closed without being read, so unknown kinds
    // are skipped. The loop ends when OpenChunk stops returning IO_OK.
    while ((res = r.OpenChunk()) == IO_OK) {
        if (r.CurChunkID() == kMapChannel) {
            int32_t c = 0;
            // A channel number outside [0, MAX_MESHMAPS) is refused before setMapSupport can index
            // with it.
            if (!r.Int(&c) || c < 0 || c >= MAX_MESHMAPS) {
                r.Fail("a map channel out of range");
                return false;
            }
            m.setMapSupport(c, TRUE);
            // Map vertices and map faces both use 12-byte records: three floats for a point, or
            // three ints for a face's texture-vertex indices.
            if (!ReadCount(r, &n, kMapRecordBytes, "map vertices"))
                return false;
            m.setNumMapVerts(c, n);
            for (int i = 0; i < n; ++i)
                if (!ReadPoint(r, &m.mapVerts(c)[i]))
                    return false;
            if (!ReadCount(r, &n, kMapRecordBytes, "map faces"))
                return false;
            m.setNumMapFaces(c, n);
            for (int f = 0; f < n; ++f)
                for (DWORD& t : m.mapFaces(c)[f].t) {
                    int32_t x = 0;
                    if (!r.Int(&x))
                        return false;
                    t = DWORD(x);
                }
        }
        r.CloseChunk();
    }
    // Only IO_END counts as success, so the chunk must run out cleanly rather than end on a read
    // error.
    return res == IO_END;
}

// The header always holds a kind and a size. Size is a zero Point3 for any object that is not a
// HostObject.
void WriteObject(ChunkWriter& w, Object* obj) {
    w.BeginChunk(kObject);
    w.BeginChunk(kObjectHeader);
    auto* host = dynamic_cast<HostObject*>(obj);
    const bool derived = obj->SuperClassID() == GEN_DERIVOB_CLASS_ID;
    // The order of tests matters. A HostObject writes its own kind, otherwise a derived object is
    // kDerived, and everything else is written as kTri.
    w.Int(host ? static_cast<int32_t>(host->Kind()) : derived ? kDerived : kTri);
    WritePoint(w, host ? host->Size() : Point3());
    w.EndChunk();
    // The base object is written as a nested Object chunk before the modifiers, which is the order
    // ReadObject expects: one base, then the modifiers in GetModifier order.
    if (derived) {
        auto* d = static_cast<DerivedObject*>(obj);
        if (d->GetObjRef())
            WriteObject(w, d->GetObjRef());
        for (int i = 0; i < d->NumModifiers(); ++i) {
            Modifier* mod = d->GetModifier(i);
            w.BeginChunk(kModifier);
            w.BeginChunk(kModifierClass);
            w.Int(static_cast<int32_t>(mod->SuperClassID()));
            w.Int(static_cast<int32_t>(mod->ClassID().PartA()));
            w.Int(static_cast<int32_t>(mod->ClassID().PartB()));
            w.EndChunk();
            w.BeginChunk(kModifierData);
            // The modifier's own Save writes inside its ModifierData chunk through this writer.
            // Guarded wraps the call, and the chunk is still closed on the next line whatever Save
            // wrote.
            hostkit::Guarded("modifier Save", [&] { mod->Save(&w); }, Log);
            w.EndChunk();
            w.EndChunk();
        }
    } else if (!host && obj->ClassID() == triObjectClassID) {
        WriteMesh(w, static_cast<TriObject*>(obj)->mesh);
    }
    w.EndChunk();
}

// Reads the contents of an opened object chunk; null with r.error set.
Object* ReadObject(ChunkReader& r) {
    // The first child must be the header; its kind decides which later chunks are accepted.
    if (r.OpenChunk() != IO_OK || r.CurChunkID() != kObjectHeader) {
        r.Fail("an object without its header");
        return nullptr;
    }
    int32_t kind = 0;
    Point3 size;
    if (!r.Int(&kind) || !ReadPoint(r, &size))
        return nullptr;
    r.CloseChunk();
    Object* obj = nullptr;
    // Kinds 0 to ObjectKind::Helper make a HostObject, kTri makes an empty TriObject, and kDerived
    // leaves obj null until its base chunk arrives. Any other number fails.
    if (kind >= 0 && kind <= static_cast<int32_t>(ObjectKind::Helper))
        obj = new HostObject(static_cast<ObjectKind>(kind), size);
    else if (kind == kTri)
        obj = CreateNewTriObject();
    else if (kind != kDerived) {
        r.Fail("an object of unknown kind " + std::to_string(kind));
        return nullptr;
    }
    std::vector<Modifier*> mods;  // top first, each with a reference held here
    // Every failure path goes through fail, which discards the object built so far and drops the
    // references held on modifiers not yet handed to a stack.
    auto fail = [&]() -> Object* {
        if (obj)
            obj->MaybeAutoDelete();
        for (Modifier* m : mods)
            m->DropReference();
        return nullptr;
    };
    IOResult res;
    while ((res = r.OpenChunk()) == IO_OK) {
        const USHORT id = r.CurChunkID();
        // Chunks that do not match the object's kind, such as a Mesh inside a derived object, fall
        // through and are skipped by the CloseChunk below.
        if (id == kMesh && kind == kTri) {
            if (!ReadMesh(r, static_cast<TriObject*>(obj)->mesh))
                return fail();
        } else if (id == kObject && kind == kDerived && !obj) {
            Object* base = ReadObject(r);
            if (!base)
                return fail();
            obj = new DerivedObject(base);
        } else if (id == kModifier && kind == kDerived) {
            int32_t ids[3];
            if (r.OpenChunk() != IO_OK || r.CurChunkID() != kModifierClass || !r.Int(&ids[0]) || !r.Int(&ids[1]) ||
                !r.Int(&ids[2])) {
                r.Fail("a modifier without its class");
                return fail();
            }
            r.CloseChunk();
            // Only a modifier's class may be made here: a utility or material class named in the
            // file would otherwise be taken for a modifier.
            auto* mod = SClass_ID(uint32_t(ids[0])) != OSM_CLASS_ID
                            ? nullptr
                            : static_cast<Modifier*>(CreateFromDescriptors(
                                  OSM_CLASS_ID, Class_ID(ULONG(uint32_t(ids[1])), ULONG(uint32_t(ids[2])))));
            if (!mod) {
                std::ostringstream why;
                why << "unknown modifier class 0x" << std::hex << uint32_t(ids[0]) << " (0x" << uint32_t(ids[1])
                    << ", 0x" << uint32_t(ids[2]) << ")";
                r.Fail(why.str());
                return fail();
            }
            // The reference is held from here until the stack is built, or until fail drops it.
            mod->AddReference();
            mods.push_back(mod);
            if (r.OpenChunk() != IO_OK || r.CurChunkID() != kModifierData) {
                r.Fail("a modifier without its data");
                return fail();
            }
            const size_t depth = r.Depth();
            IOResult loaded = IO_ERROR;
            hostkit::Guarded("modifier Load", [&] { loaded = mod->Load(&r); }, Log);
            r.CloseTo(depth);
            if (loaded != IO_OK) {
                r.Fail("a modifier refused its data");
                return fail();
            }
            r.CloseChunk();
        }
        // A Fail set inside a nested read, such as ReadMesh or a recursive ReadObject, is caught
        // here even when that call returned normally.
        if (!r.error.empty())
            return fail();
        r.CloseChunk();
    }
    if (res != IO_END)
        return fail();
    // A derived object with no base chunk still becomes a DerivedObject, with a null base.
    if (kind == kDerived) {
        if (!obj)
            obj = new DerivedObject(nullptr);
        auto* d = static_cast<DerivedObject*>(obj);
        // Each modifier is added at index 0, last one first. For file order m0, m1, m2, the stack
        // goes [m2], then [m1, m2], then [m0, m1, m2], which matches the GetModifier order written
        // by WriteObject.
        for (auto it = mods.rbegin(); it != mods.rend(); ++it)
            d->AddModifier(*it, nullptr, 0);
        for (Modifier* m : mods)
            m->DropReference();
    }
    return obj;
}

// Both '/' and '\\' count as separators, so "dir\\a.max" and "dir/a.max" both give "a.max".
std::string BaseName(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Builds the whole file in memory first, then writes it in one call. An empty string means
// success; otherwise the text explains the failure. When data is given, it receives the bytes even
// if the write later fails.
std::string SaveScene(const std::string& path, std::string* data) {
    Scene& s = CurrentScene();
    ChunkWriter w;
    w.BeginChunk(kVersion);
    w.Int(kFileVersion);
    w.EndChunk();
    // Every material the scene uses, once: the library's first.
    std::vector<MtlBase*> table;
    std::map<MtlBase*, int> index;
    // Indices are assigned in first-seen order and duplicates are skipped. With library {A, B} and
    // nodes using B and C, the table is A, B, C at indices 0, 1, 2, and the Library chunk then
    // writes 2, 0, 1.
    auto note = [&](MtlBase* m) {
        if (m && !index.count(m)) {
            index[m] = static_cast<int>(table.size());
            table.push_back(m);
        }
    };
    for (MtlBase* m : s.library)
        note(m);
    for (HostNode* n : s.nodes)
        note(n->GetMtl());
    w.BeginChunk(kMaterials);
    for (MtlBase* m : table)
        WriteMaterial(w, m);
    w.EndChunk();
    w.BeginChunk(kLibrary);
    w.Int(static_cast<int32_t>(s.library.size()));
    for (MtlBase* m : s.library)
        w.Int(index[m]);
    w.EndChunk();
    // Parents are written as indices into s.nodes, and -1 means no parent; LoadScene checks these
    // after all nodes have been read.
    std::map<HostNode*, int> nodeIndex;
    for (size_t i = 0; i < s.nodes.size(); ++i)
        nodeIndex[s.nodes[i]] = static_cast<int>(i);
    for (HostNode* n : s.nodes) {
        w.BeginChunk(kNode);
        w.BeginChunk(kNodeHeader);
        w.Text(n->GetName());
        w.Int(n->parent_ ? nodeIndex[n->parent_] : -1);
        for (int row = 0; row < 4; ++row)
            WritePoint(w, n->tm_.GetRow(row));
        WritePoint(w, n->offsetPos);
        WriteQuat(w, n->offsetRot);
        WritePoint(w, n->offsetScale.s);
        WriteQuat(w, n->offsetScale.q);
        w.Int(n->GetMtl() ? index[n->GetMtl()] : -1);
        // The node's position in the selection is written, or -1 if it is not selected, so
        // LoadScene can sort the selected nodes back into their original order.
        const auto sel = std::find(s.selection.begin(), s.selection.end(), n);
        w.Int(sel == s.selection.end() ? -1 : static_cast<int32_t>(sel - s.selection.begin()));
        w.EndChunk();
        if (n->GetObjectRef())
            WriteObject(w, n->GetObjectRef());
        w.EndChunk();
    }
    if (data)
        *data = w.Data();
    // The one save rule (savefile.h): a temporary no other process can plant or predict, written
    // through its own descriptor and renamed over the scene file.
    std::string why;
    if (!savefile::SaveBytes(path, w.Data().data(), w.Data().size(), &why))
        return "cannot save " + path + ": " + why;
    // The scene's file name changes only after the bytes are saved.
    State().fileName = BaseName(path);
    return "";
}

// Reads into a separate Scene and replaces the current one only when every check passes, so a
// failed load leaves the open scene as it was. An empty string means success.
std::string LoadScene(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot read " + path;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string data = buffer.str();
    ChunkReader r(data);
    Scene loaded;
    std::vector<MtlBase*> table;  // each with a reference held here
    std::vector<std::pair<int, HostNode*>> selected;
    std::vector<int> parents;
    bool sawVersion = false;
    // The loop stops at the first error. Top-level chunks of unknown kinds are opened and closed
    // without being read.
    while (r.error.empty() && r.OpenChunk() == IO_OK) {
        const USHORT id = r.CurChunkID();
        if (id == kVersion) {
            int32_t v = 0;
            if (r.Int(&v) && v > kFileVersion)
                r.Fail("a scene of a later version " + std::to_string(v));
            sawVersion = true;
        } else if (id == kMaterials) {
            while (r.error.empty() && r.OpenChunk() == IO_OK) {
                if (r.CurChunkID() != kMaterial) {
                    r.Fail("a material table entry of another kind");
                    break;
                }
                MtlBase* m = ReadMaterial(r);
                if (!m)
                    break;
                m->AddReference();
                table.push_back(m);
                r.CloseChunk();
            }
        } else if (id == kLibrary) {
            // Library entries are indices into the material table, so the Materials chunk must
            // come before this one in the file.
            int32_t n = 0;
            if (r.Int(&n))
                for (int32_t i = 0; i < n && r.error.empty(); ++i) {
                    int32_t at = 0;
                    if (!r.Int(&at))
                        break;
                    if (at < 0 || size_t(at) >= table.size()) {
                        r.Fail("a library entry out of range");
                        break;
                    }
                    table[size_t(at)]->AddReference();
                    loaded.library.push_back(table[size_t(at)]);
                }
        } else if (id == kNode) {
            std::string name;
            int32_t parent = -1, mtl = -1, sel = -1;
            Point3 rows[4];
            // The node is added to loaded.nodes before its header is read, so on failure it is
            // released along with the rest by loaded.Clear().
            auto* node = new HostNode("");
            loaded.nodes.push_back(node);
            bool ok = r.OpenChunk() == IO_OK && r.CurChunkID() == kNodeHeader && r.Text(&name) && r.Int(&parent);
            for (Point3& row : rows)
                ok = ok && ReadPoint(r, &row);
            ok = ok && ReadPoint(r, &node->offsetPos) && ReadQuat(r, &node->offsetRot) &&
                 ReadPoint(r, &node->offsetScale.s) && ReadQuat(r, &node->offsetScale.q) && r.Int(&mtl) && r.Int(&sel);
            if (!ok) {
                r.Fail("a node without its header");
                break;
            }
            r.CloseChunk();
            node->Rename(name);
            node->tm_ = Matrix3(rows[0], rows[1], rows[2], rows[3]);
            parents.push_back(parent);
            // Material indices outside the table are ignored without an error, and the node is
            // left without a material.
            if (mtl >= 0 && size_t(mtl) < table.size()) {
                // The table holds maps too (a library may list them); a node's material never is one.
                auto* material = dynamic_cast<Mtl*>(table[size_t(mtl)]);
                if (!material) {
                    r.Fail("a node's material is a map");
                    break;
                }
                node->SetMtl(material);
            }
            if (sel >= 0)
                selected.emplace_back(sel, node);
            // The object chunk is optional; a node saved without an object has none, so OpenChunk
            // returns something other than IO_OK.
            if (r.OpenChunk() == IO_OK) {
                if (r.CurChunkID() != kObject) {
                    r.Fail("a node holding something else than an object");
                    break;
                }
                Object* obj = ReadObject(r);
                if (!obj)
                    break;
                node->Attach(obj);
                r.CloseChunk();
            }
        }
        if (r.error.empty())
            r.CloseChunk();
    }
    if (r.error.empty() && !sawVersion)
        r.Fail("no scene version");
    // A parent of -1 means a root node. An index out of range, or a node naming itself, fails the
    // load before any links are made.
    for (size_t i = 0; r.error.empty() && i < parents.size(); ++i) {
        if (parents[i] < -1 || parents[i] >= static_cast<int>(loaded.nodes.size()) || parents[i] == int(i)) {
            r.Fail("a node's parent out of range");
        } else if (parents[i] >= 0) {
            loaded.nodes[i]->parent_ = loaded.nodes[size_t(parents[i])];
            loaded.nodes[size_t(parents[i])]->children_.push_back(loaded.nodes[i]);
        }
    }
    // A chain of parents longer than the nodes are is a cycle.
    for (size_t i = 0; r.error.empty() && i < loaded.nodes.size(); ++i) {
        size_t steps = 0;
        for (HostNode* n = loaded.nodes[i]; n && r.error.empty(); n = n->parent_)
            if (++steps > loaded.nodes.size())
                r.Fail("nodes that are their own ancestors");
    }
    for (MtlBase* m : table)
        m->DropReference();
    if (!r.error.empty()) {
        loaded.Clear();
        return path + ": " + r.error;
    }
    // The pairs sort by the saved selection position first. If node 2 was saved with 0 and node 0
    // with 1, the selection becomes node 2, then node 0.
    std::sort(selected.begin(), selected.end());
    for (const auto& s : selected)
        loaded.selection.push_back(s.second);
    // The old scene is cleared before the loaded one is moved in.
    CurrentScene().Clear();
    CurrentScene() = std::move(loaded);
    State().fileName = BaseName(path);
    return "";
}

}  // namespace maximpl
