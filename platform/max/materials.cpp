// Materials and maps of the host: the standard material, composites, bitmap and procedural maps,
// and the scene's material library.
#include "max_internal.h"

#include <set>

using namespace maximpl;

namespace maximpl {

namespace {

// Chunks of a saved material or map.
constexpr USHORT kMaterial = 0x2000;
// Inside a kMaterial chunk the kHeader chunk comes first. The other chunks follow, and
// ReadMaterial skips any whose id does not fit the header's kind.
constexpr USHORT kHeader = 0x2001;
constexpr USHORT kStdParams = 0x2002;
constexpr USHORT kMapSlot = 0x2003;
constexpr USHORT kComposite = 0x2004;
constexpr USHORT kSubSlot = 0x2005;
constexpr USHORT kBitmap = 0x2006;

// The header stores the kind as its first int. The values follow this order, so reordering the
// list changes what saved files mean.
enum Kind : int32_t { kStd, kComp, kBitmapTex, kProcedural };

// Assigning the pointer a slot already holds does nothing. Otherwise the new value gains a
// reference before the old one loses its own, and nullptr simply empties the slot.
template <class T>
void Replace(T*& slot, T* value) {
    if (slot == value)
        return;
    if (value)
        value->AddReference();
    T* old = slot;
    slot = value;
    if (old)
        old->DropReference();
}

// Map slots run from 0 to STD_NUM_MAPS - 1. Reading a slot out of range gives null, 0 or FALSE,
// and writing one does nothing.
class HostStdMat : public StdMat2 {
public:
    ~HostStdMat() override {
        for (Texmap*& m : maps_)
            Replace<Texmap>(m, nullptr);
    }
    Class_ID ClassID() override { return Class_ID(DMTL_CLASS_ID, 0); }
    int NumSubTexmaps() override { return STD_NUM_MAPS; }
    Texmap* GetSubTexmap(int i) override { return Slot(i) ? maps_[size_t(i)] : nullptr; }
    void SetSubTexmap(int i, Texmap* m) override {
        if (Slot(i))
            Replace(maps_[size_t(i)], m);
    }
    // A slot counts as on only if it holds a map and is enabled. MapEnabled, by contrast, ignores
    // whether a map is present.
    int SubTexmapOn(int i) override { return Slot(i) && maps_[size_t(i)] && enabled_[size_t(i)] ? 1 : 0; }
    void SetFaceMap(BOOL on) override { faceMap_ = on; }
    void SetTwoSided(BOOL on) override { twoSided_ = on; }
    void SetWire(BOOL on) override { wire_ = on; }
    BOOL GetFaceMap() override { return faceMap_; }
    BOOL GetTwoSided() override { return twoSided_; }
    BOOL GetWire() override { return wire_; }
    void SetAmbient(Color c, TimeValue) override { ambient_ = c; }
    void SetDiffuse(Color c, TimeValue) override { diffuse_ = c; }
    void SetSpecular(Color c, TimeValue) override { specular_ = c; }
    void SetShininess(float v, TimeValue) override { shininess_ = v; }
    void SetSelfIllum(float v, TimeValue) override { selfIllum_ = v; }
    void SetSelfIllumColorOn(BOOL on) override { selfIllumColorOn_ = on; }
    void SetSelfIllumColor(Color c, TimeValue) override { selfIllumColor_ = c; }
    void SetOpacity(float v, TimeValue) override { opacity_ = v; }
    Color GetAmbient(TimeValue) override { return ambient_; }
    Color GetDiffuse(TimeValue) override { return diffuse_; }
    Color GetSpecular(TimeValue) override { return specular_; }
    float GetShininess(TimeValue) override { return shininess_; }
    float GetSelfIllum(TimeValue) override { return selfIllum_; }
    BOOL GetSelfIllumColorOn() override { return selfIllumColorOn_; }
    Color GetSelfIllumColor(TimeValue) override { return selfIllumColor_; }
    float GetOpacity(TimeValue) override { return opacity_; }
    void EnableMap(int id, BOOL on) override {
        if (Slot(id))
            enabled_[size_t(id)] = on != FALSE;
    }
    BOOL MapEnabled(int id) override { return Slot(id) && enabled_[size_t(id)] ? TRUE : FALSE; }

private:
    static bool Slot(int i) { return i >= 0 && i < STD_NUM_MAPS; }
    std::array<Texmap*, STD_NUM_MAPS> maps_{};
    // The listed slots start enabled.
    std::array<bool, STD_NUM_MAPS> enabled_{true, true, true, true, true, true, true, true, true, true, true, true};
    BOOL faceMap_ = FALSE, twoSided_ = FALSE, wire_ = FALSE, selfIllumColorOn_ = FALSE;
    Color ambient_{0.588f, 0.588f, 0.588f}, diffuse_{0.588f, 0.588f, 0.588f}, specular_{0.9f, 0.9f, 0.9f};
    Color selfIllumColor_;
    float shininess_ = 0.1f, selfIllum_ = 0.0f, opacity_ = 1.0f;

public:
    // Writes one kStdParams chunk: four flag ints, four colors of three floats, three floats, then
    // one enable int per slot. The order must match LoadParams.
    void Save(ChunkWriter& w) {
        w.BeginChunk(kStdParams);
        for (BOOL b : {faceMap_, twoSided_, wire_, selfIllumColorOn_})
            w.Int(b);
        for (const Color& c : {ambient_, diffuse_, specular_, selfIllumColor_})
            for (float f : {c.r, c.g, c.b})
                w.Float(f);
        for (float f : {shininess_, selfIllum_, opacity_})
            w.Float(f);
        for (bool e : enabled_)
            w.Int(e);
        w.EndChunk();
        // Then writes one kMapSlot chunk for each filled slot: its index followed by the nested
        // material chunk of its map.
        for (int i = 0; i < STD_NUM_MAPS; ++i) {
            if (!maps_[size_t(i)])
                continue;
            w.BeginChunk(kMapSlot);
            w.Int(i);
            WriteMaterial(w, maps_[size_t(i)]);
            w.EndChunk();
        }
    }
    // Reads in the order Save writes. On the first short read it returns false, and the fields
    // read so far keep their new values.
    bool LoadParams(ChunkReader& r) {
        int32_t flags[4];
        for (int32_t& f : flags)
            if (!r.Int(&f))
                return false;
        faceMap_ = flags[0] != 0, twoSided_ = flags[1] != 0, wire_ = flags[2] != 0, selfIllumColorOn_ = flags[3] != 0;
        for (Color* c : {&ambient_, &diffuse_, &specular_, &selfIllumColor_})
            if (!r.Float(&c->r) || !r.Float(&c->g) || !r.Float(&c->b))
                return false;
        for (float* f : {&shininess_, &selfIllum_, &opacity_})
            if (!r.Float(f))
                return false;
        for (size_t i = 0; i < enabled_.size(); ++i) {
            int32_t e = 0;
            if (!r.Int(&e))
                return false;
            enabled_[i] = e != 0;
        }
        return true;
    }
};

// A material with a fixed number of sub-material slots, set at construction; a negative count
// gives none. Part A of the class id decides whether it reports itself as a multi material or as a
// blend.
class CompositeMtl : public Mtl {
public:
    CompositeMtl(ULONG classA, int slots) : classA_(classA), subs_(size_t(std::max(slots, 0)), nullptr) {}
    ~CompositeMtl() override {
        for (Mtl*& m : subs_)
            Replace<Mtl>(m, nullptr);
    }
    Class_ID ClassID() override { return Class_ID(classA_, 0); }
    int NumSubMtls() override { return static_cast<int>(subs_.size()); }
    Mtl* GetSubMtl(int i) override { return i >= 0 && i < NumSubMtls() ? subs_[size_t(i)] : nullptr; }
    void SetSubMtl(int i, Mtl* m) override {
        // Putting the material into its own slot is refused.
        if (i >= 0 && i < NumSubMtls() && m != this)
            Replace(subs_[size_t(i)], m);
    }
    BOOL IsMultiMtl() override { return classA_ == MULTI_CLASS_ID ? TRUE : FALSE; }
    // Only a blend reports vpDisplay; any other composite gives -1.
    int VPDisplaySubMtl() override { return classA_ == BLEND_CLASS_ID ? vpDisplay : -1; }
    int vpDisplay = 0;
    // Writes the slot count and vpDisplay first, then one kSubSlot for each filled slot. The
    // reader needs the count before any slot, because it builds a new composite of that size.
    void Save(ChunkWriter& w) {
        w.BeginChunk(kComposite);
        w.Int(NumSubMtls());
        w.Int(vpDisplay);
        w.EndChunk();
        for (int i = 0; i < NumSubMtls(); ++i) {
            if (!subs_[size_t(i)])
                continue;
            w.BeginChunk(kSubSlot);
            w.Int(i);
            WriteMaterial(w, subs_[size_t(i)]);
            w.EndChunk();
        }
    }

private:
    ULONG classA_;
    std::vector<Mtl*> subs_;
};

// Placement values in order: U scale, V scale, U offset, V offset, angle, then U, V and W angles.
// They default to scale 1 and no offset or rotation.
class HostUVGen : public UVGen {
public:
    float GetUScl(TimeValue) override { return v[0]; }
    float GetVScl(TimeValue) override { return v[1]; }
    float GetUOffs(TimeValue) override { return v[2]; }
    float GetVOffs(TimeValue) override { return v[3]; }
    float GetAng(TimeValue) override { return v[4]; }
    float GetUAng(TimeValue) override { return v[5]; }
    float GetVAng(TimeValue) override { return v[6]; }
    float GetWAng(TimeValue) override { return v[7]; }
    std::array<float, 8> v{1.0f, 1.0f, 0, 0, 0, 0, 0, 0};
};

// Every HostBitmapTex still alive, added by its constructor and removed by its destructor. It is
// ordered by address, not by creation.
std::set<BitmapTex*>& Bitmaps() {
    static std::set<BitmapTex*> bitmaps;
    return bitmaps;
}

class HostBitmapTex : public BitmapTex {
public:
    HostBitmapTex() { Bitmaps().insert(this); }
    ~HostBitmapTex() override { Bitmaps().erase(this); }
    Class_ID ClassID() override { return Class_ID(BMTEX_CLASS_ID, 0); }
    const char* GetMapName() override { return path_.c_str(); }
    void SetMapName(const char* name) override { path_ = name ? name : ""; }
    UVGen* GetTheUVGen() override { return &uvGen; }
    HostUVGen uvGen;

private:
    std::string path_;
};

// Carries only its class id, so it is saved as a header with no further chunks.
class ProceduralTex : public Texmap {
public:
    Class_ID ClassID() override { return Class_ID(0x7a110060, 0); }
};

// Views the current scene's library. From another thread Count is 0, so operator[] gives null and
// FindMtl gives -1.
class Library : public MtlBaseList {
public:
    int Count() override { return OnMainThread() ? static_cast<int>(CurrentScene().library.size()) : 0; }
    MtlBase* operator[](int i) override { return i >= 0 && i < Count() ? CurrentScene().library[size_t(i)] : nullptr; }
    // A null material is never found and gives -1.
    int FindMtl(MtlBase* m) override {
        const int n = Count();
        for (int i = 0; i < n; ++i)
            if (m && CurrentScene().library[size_t(i)] == m)
                return i;
        return -1;
    }
};

}  // namespace

// Writes one kMaterial chunk containing a header, then the chunks for its kind, with sub-materials
// and maps nested inside.
void WriteMaterial(ChunkWriter& w, MtlBase* m) {
    w.BeginChunk(kMaterial);
    w.BeginChunk(kHeader);
    auto* std = dynamic_cast<HostStdMat*>(m);
    auto* comp = dynamic_cast<CompositeMtl*>(m);
    auto* bitmap = dynamic_cast<HostBitmapTex*>(m);
    // The kind comes from the dynamic type. Any object that is none of the three host types is
    // saved as procedural, with its class part A and name, and reads back as a ProceduralTex.
    w.Int(std ? kStd : comp ? kComp : bitmap ? kBitmapTex : kProcedural);
    w.Int(static_cast<int32_t>(m->ClassID().PartA()));
    w.Text(m->GetName());
    w.EndChunk();
    if (std)
        std->Save(w);
    if (comp)
        comp->Save(w);
    if (bitmap) {
        w.BeginChunk(kBitmap);
        w.Text(bitmap->GetMapName());
        for (float f : bitmap->uvGen.v)
            w.Float(f);
        w.EndChunk();
    }
    w.EndChunk();
}

namespace {

// Reads a slot's index and the material chunk after it.
MtlBase* ReadSlot(ChunkReader& r, int32_t* index) {
    if (!r.Int(index))
        return nullptr;
    // The index must be followed at once by a kMaterial chunk, and it is closed here after
    // ReadMaterial returns.
    if (r.OpenChunk() != IO_OK || r.CurChunkID() != kMaterial) {
        r.Fail("a material slot without its material");
        return nullptr;
    }
    MtlBase* m = ReadMaterial(r);
    r.CloseChunk();
    return m;
}

}  // namespace

// Expects the reader to be inside a kMaterial chunk. On any failure it releases the partly built
// object through MaybeAutoDelete and returns null.
MtlBase* ReadMaterial(ChunkReader& r) {
    MtlBase* made = nullptr;
    auto fail = [&](const std::string& why) -> MtlBase* {
        r.Fail(why);
        if (made)
            made->MaybeAutoDelete();
        return nullptr;
    };
    if (r.OpenChunk() != IO_OK || r.CurChunkID() != kHeader)
        return fail("a material without its header");
    int32_t kind = 0, classA = 0;
    std::string name;
    if (!r.Int(&kind) || !r.Int(&classA) || !r.Text(&name))
        return fail("a short material header");
    r.CloseChunk();
    switch (kind) {
    case kStd:
        made = NewDefaultStdMat();
        break;
    case kComp:
        // Starts with no slots; the kComposite chunk then replaces it with one of the saved size.
        made = new CompositeMtl(ULONG(classA), 0);
        break;
    case kBitmapTex:
        made = NewDefaultBitmapTex();
        break;
    case kProcedural:
        made = new ProceduralTex;
        break;
    default:
        return fail("a material of unknown kind " + std::to_string(kind));
    }
    made->SetName(name.c_str());
    IOResult res;
    // IO_END means there are no more child chunks; any other result ends the loop as an error.
    while ((res = r.OpenChunk()) == IO_OK) {
        const USHORT id = r.CurChunkID();
        bool ok = true;
        int32_t index = 0;
        if (id == kStdParams && kind == kStd) {
            ok = static_cast<HostStdMat*>(made)->LoadParams(r);
        } else if (id == kMapSlot && kind == kStd) {
            MtlBase* map = ReadSlot(r, &index);
            ok = map != nullptr;
            if (ok && !dynamic_cast<Texmap*>(map)) {
                map->MaybeAutoDelete();
                return fail("a map slot holding a material");
            }
            if (ok) {
                // A slot out of range takes nothing: the map then goes.
                static_cast<Mtl*>(made)->SetSubTexmap(index, static_cast<Texmap*>(map));
                // After SetSubTexmap took its own reference, MaybeAutoDelete releases the map read
                // here, which stays alive only if the slot holds it.
                map->MaybeAutoDelete();
            }
        } else if (id == kComposite && kind == kComp) {
            int32_t slots = 0, display = 0;
            // The slot count must be between 0 and 1000. With 5 and 2, the result has five empty
            // slots and vpDisplay 2.
            ok = r.Int(&slots) && r.Int(&display) && slots >= 0 && slots <= 1000;
            if (ok) {
                auto* fresh = new CompositeMtl(ULONG(classA), slots);
                fresh->SetName(name.c_str());
                fresh->vpDisplay = display;
                // The replaced composite is released. Sub slots read before this chunk are lost
                // with it, although Save writes kComposite first.
                made->MaybeAutoDelete();
                made = fresh;
            }
        } else if (id == kSubSlot && kind == kComp) {
            MtlBase* sub = ReadSlot(r, &index);
            ok = sub != nullptr;
            if (ok && !dynamic_cast<Mtl*>(sub)) {
                sub->MaybeAutoDelete();
                return fail("a sub-material slot holding a map");
            }
            if (ok) {
                // SetSubMtl ignores an out-of-range index or self-reference, and the following
                // MaybeAutoDelete then releases the unused sub-material.
                static_cast<Mtl*>(made)->SetSubMtl(index, static_cast<Mtl*>(sub));
                sub->MaybeAutoDelete();
            }
        } else if (id == kBitmap && kind == kBitmapTex) {
            // A bitmap chunk holds the path followed by eight placement floats. A short read of
            // any of them fails the whole material.
            std::string path;
            std::array<float, 8> v{};
            ok = r.Text(&path);
            for (float& f : v)
                ok = ok && r.Float(&f);
            if (ok) {
                static_cast<HostBitmapTex*>(made)->SetMapName(path.c_str());
                static_cast<HostBitmapTex*>(made)->uvGen.v = v;
            }
        }
        // The reader's own error is preferred; a generic reason is used only when it has none.
        if (!ok)
            return fail(r.error.empty() ? "a damaged material" : r.error);
        r.CloseChunk();
    }
    // Any result other than IO_END means the chunks ended badly, so the material is refused.
    if (res != IO_END)
        return fail(r.error);
    return made;
}

MtlBaseList* SceneLibrary() {
    static Library library;
    return &library;
}

std::vector<BitmapTex*> LiveBitmaps() {
    return {Bitmaps().begin(), Bitmaps().end()};
}

// A negative slot count gives a composite with no slots.
Mtl* NewComposite(ULONG classA, int slots) {
    return new CompositeMtl(classA, slots);
}

// Does nothing unless blend is a host composite.
void SetBlendDisplay(Mtl* blend, int index) {
    if (auto* c = dynamic_cast<CompositeMtl*>(blend))
        c->vpDisplay = index;
}

Texmap* NewProcedural() {
    return new ProceduralTex;
}

void SetPlacement(BitmapTex* map, const std::array<float, 8>& values) {
    if (auto* b = dynamic_cast<HostBitmapTex*>(map))
        b->uvGen.v = values;
}

}  // namespace maximpl

// The new material starts with the defaults of HostStdMat's fields.
StdMat2* NewDefaultStdMat() {
    return new HostStdMat;
}

// Constructing the map also adds it to the list that LiveBitmaps reports.
BitmapTex* NewDefaultBitmapTex() {
    return new HostBitmapTex;
}
