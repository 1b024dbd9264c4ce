/*
 * Implements the Flatmap modifier. SetUVs turns a returned model's faces into a table of shared
 * UVW points and one three-index entry per face. ModifyObject runs at each evaluation and calls
 * WriteChannel, which expands those tables into one map channel of the triangle mesh and merges
 * corners by (u, v). Save writes the channel and both tables as three little-endian chunks, and
 * Load reads them back, rejecting indices its UV table cannot serve. BeginEditParams and
 * EndEditParams come in pairs: they add and remove the roll-up and set the static edit interface
 * that ModifyObject uses to redraw.
 */
#include "Mercator.h"

#include "CvMaxPlugin.h"
#include "CvCommon.h"
#include "CvModel.h"
#include "CvPolygon.h"

#include "max/max.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

// Shared by every instance: BeginEditParams sets it and EndEditParams clears it, so it is non-null
// only between such a pair.
IObjParam* Mercator::editInterface = nullptr;

namespace {

// Highest channel accepted from a UV set name (ChannelOf) or from a loaded file (Load).
constexpr int32_t kMaxChannel = 99;
// Entries reserved ahead of a count read from a file; more grow as they are read.
constexpr int32_t kLoadReserveLimit = 1 << 16;

// Keys that compare as the floats do: -0 equals +0. A NaN equals nothing, so it gets no key.
bool Bits(float f, uint32_t* out) {
    // A NaN compares unequal to itself, so a key built from it could never be found again; its
    // corner gets an unshared entry instead.
    if (std::isnan(f))
        return false;
    // Under default rounding -0 + +0 is +0, so -0.0f (bits 0x80000000) and +0.0f both give bits 0
    // and share one key.
    f += 0.0f;  // -0 becomes +0
    std::memcpy(out, &f, 4);
    return true;
}

// Two keys are equal exactly when their three floats compare equal, because Bits has already
// removed NaN and folded -0 into +0.
struct UVWKey {
    uint32_t u, v, w;
    bool operator==(const UVWKey&) const = default;
};
struct UVWHash {
    size_t operator()(const UVWKey& k) const {
        // u and v are multiplied by different large odd constants before the XOR, so swapped pairs
        // such as (0.25, 0.5) and (0.5, 0.25) usually hash apart; w goes in unmixed.
        return (size_t(k.u) * 0x9E3779B97F4A7C15ull) ^ (size_t(k.v) * 0xC2B2AE3D27D4EB4Full) ^ size_t(k.w);
    }
};

// Returns FALSE for every message, leaving all of them to default dialogue handling; the page has
// no controls wired to the modifier.
INT_PTR MercatorRollupProc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// Little-endian fields through the host's chunk writer.
void PutInt(ISave* s, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    // The byte order is fixed as least significant first whatever the host's order: 0x01020304 is
    // written as 04 03 02 01.
    const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    ULONG written = 0;
    s->Write(b, 4, &written);
}

void PutFloat(ISave* s, float f) {
    uint32_t u = 0;
    // The float travels as its raw IEEE bit pattern, so GetFloat restores it bit for bit, NaN and
    // -0 included.
    std::memcpy(&u, &f, 4);
    PutInt(s, static_cast<int32_t>(u));
}

IOResult GetInt(ILoad* l, int32_t* v) {
    uint8_t b[4] = {};
    ULONG read = 0;
    const IOResult r = l->Read(b, 4, &read);
    if (r != IO_OK)
        return r;
    // A short read that still reports IO_OK is treated as a failure, so a truncated chunk never
    // yields a partly filled value.
    if (read != 4)
        return IO_ERROR;
    *v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return IO_OK;
}

IOResult GetFloat(ILoad* l, float* f) {
    int32_t v = 0;
    const IOResult r = GetInt(l, &v);
    if (r == IO_OK)
        std::memcpy(f, &v, 4);
    return r;
}

// The channel a UV set name names, or -1.
int ChannelOf(const CvString& name) {
    const char* text = name.Text();
    const size_t n = std::strlen(text);
    int value = -1;
    // The whole name must be plain decimal: "1" and "01" give 1; "", " 1", "+1", "1a", "-1", "100"
    // and an overflowing number give -1.
    auto [end, ec] = std::from_chars(text, text + n, value);
    if (n == 0 || ec != std::errc() || end != text + n || value < 0 || value > kMaxChannel)
        return -1;
    return value;
}

}  // namespace

Mercator::Mercator() {
    // The descriptor makes the class's automatic parameter blocks (it declares none).
    if (auto* desc = static_cast<ClassDesc2*>(CvMaxClassDesc(1)))
        desc->MakeAutoParamBlocks(this);
}

Mercator::~Mercator() = default;

Class_ID Mercator::ClassID() {
    return Class_ID(kMercatorClassA, kMercatorClassB);
}

DWORD Mercator::ChannelsUsed() {
    return TOPO_CHANNEL | GEOM_CHANNEL | SELECT_CHANNEL | SUBSEL_TYPE_CHANNEL | VERTCOLOR_CHANNEL;
}

// TEXMAP_CHANNEL covers the map channel that WriteChannel fills; ModifyObject sends the same mask
// with its change notice.
DWORD Mercator::ChannelsChanged() {
    return GEOM_CHANNEL | TEXMAP_CHANNEL | VERTCOLOR_CHANNEL;
}

int Mercator::SetUVs(CvModel* model) {
    if (!model)
        return 0;
    const int ch = ChannelOf(model->GetUVSetName());
    if (ch < 0)
        return 0;
    // The channel is set only after the name has passed, so a rejected model leaves the channel
    // and both tables as they were.
    channel = ch;
    uvTable.ZeroCount();
    faceTable.ZeroCount();
    // Resize reserves room for one entry per polygon; the entries themselves come from Append
    // below.
    faceTable.Resize(model->GetPolygonCount());
    // Equal triples share one entry, the first one made.
    std::unordered_map<UVWKey, int32_t, UVWHash> known;
    CvFaceCursor c;
    CvPolygonLite face;
    for (model->FirstFace(&c); c.IsValid(); model->NextFace(c, &c)) {
        // A face that cannot be read gets no entry, so the table holds fewer entries than the
        // model has polygons.
        if (!model->GetFaceLite(c, &face))
            continue;
        MercatorFace entry;
        for (int k = 0; k < 3; ++k) {
            // Only the first three corners are used, and v is flipped: a scene v of 0.1 is stored
            // as 0.9. A face with fewer than three corners gets three default points.
            const UVVert uvw = face.GetCornerCount() >= 3 ? UVVert(face.U()[k], 1.0f - face.V()[k], 0.0f) : UVVert();
            UVWKey key{};
            // The && stops at the first NaN coordinate; such a corner is appended unshared and
            // never enters the map.
            const bool keyed = Bits(uvw.x, &key.u) && Bits(uvw.y, &key.v) && Bits(uvw.z, &key.w);
            auto found = keyed ? known.find(key) : known.end();
            if (found != known.end()) {
                entry.index[k] = found->second;
                continue;
            }
            // Append returns the index of the element it added, which becomes the corner's index
            // into uvTable.
            entry.index[k] = uvTable.Append(1, &uvw);
            if (keyed)
                known.emplace(key, entry.index[k]);
        }
        faceTable.Append(1, &entry);
    }
    return 1;
}

void Mercator::WriteChannel(Mesh& mesh) const {
    // With nothing stored, the mesh's texture vertices and faces are cleared and no map channel is
    // added.
    if (uvTable.Count() == 0) {
        mesh.setNumTVerts(0, TRUE);
        mesh.setNumTVFaces(0, FALSE, 0);
        return;
    }
    const int faces = mesh.getNumFaces();
    mesh.setMapSupport(channel, TRUE);
    mesh.setNumMapVerts(channel, 0, TRUE);
    // Vertices start at zero and grow below; the face count equals the mesh's, so every mesh face
    // gets one map face.
    mesh.setNumMapFaces(channel, faces, TRUE, 0);
    std::vector<UVVert> verts;
    std::vector<TVFace> mapFaces(static_cast<size_t>(faces));
    // Map vertices by (u, v): the first one made serves every later corner with those values.
    struct UVKey {
        uint32_t u, v;
        bool operator==(const UVKey&) const = default;
    };
    struct UVHash {
        size_t operator()(const UVKey& k) const { return (size_t(k.u) * 0x9E3779B97F4A7C15ull) ^ size_t(k.v); }
    };
    std::unordered_map<UVKey, int, UVHash> known;
    auto vertexOf = [&](const UVVert& uvw) {
        UVKey key{};
        const bool keyed = Bits(uvw.x, &key.u) && Bits(uvw.y, &key.v);
        if (keyed) {
            auto found = known.find(key);
            if (found != known.end())
                return found->second;
        }
        // z is written as 0, so table entries that differ only in w share one map vertex.
        verts.emplace_back(uvw.x, uvw.y, 0.0f);
        const int index = static_cast<int>(verts.size()) - 1;
        if (keyed)
            known.emplace(key, index);
        return index;
    };
    const int entries = faceTable.Count();
    for (int f = 0; f < faces; ++f) {
        TVFace& out = mapFaces[static_cast<size_t>(f)];
        if (f < entries) {
            const MercatorFace& entry = faceTable[f];
            int index[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                const int32_t i = entry.index[k];
                // An index outside the table maps to a default UVVert rather than reading past
                // uvTable.
                index[k] = i >= 0 && i < uvTable.Count() ? vertexOf(uvTable[i]) : vertexOf(UVVert());
            }
            out.setTVerts(index[0], index[1], index[2]);
            continue;
        }
        // Faces the table does not cover use vertex 0, which must exist; (0, 0) is added as well
        // when the texture channel is empty, as it always was.
        const bool has00 = known.count(UVKey{0, 0}) != 0;
        if (verts.empty() || (mesh.numTVerts() == 0 && channel != 1 && !has00))
            vertexOf(UVVert());
        out.setTVerts(0, 0, 0);
    }
    // The mesh may refuse a size (it has a most it takes) and keep its arrays as they were: the
    // copies go only into arrays of the sizes asked for.
    const bool fits = verts.size() <= static_cast<size_t>(INT_MAX);
    if (fits)
        mesh.setNumMapVerts(channel, static_cast<int>(verts.size()));
    if (!fits || static_cast<size_t>(mesh.getNumMapVerts(channel)) != verts.size() ||
        mesh.getNumMapFaces(channel) != faces || (!verts.empty() && !mesh.mapVerts(channel)) ||
        (faces > 0 && !mesh.mapFaces(channel))) {
        mesh.setNumMapVerts(channel, 0);
        mesh.setNumMapFaces(channel, 0, FALSE, 0);
        // refusalReported is mutable so that the const WriteChannel can record that it has logged;
        // repeated evaluations log the refusal only once.
        if (!refusalReported) {
            refusalReported = true;
            CvDebugLog(("Flatmap: the mesh took no map channel " + std::to_string(channel) + " of " +
                        std::to_string(verts.size()) + " vertices and " + std::to_string(faces) +
                        " faces; the channel is left empty\n")
                           .c_str());
        }
        return;
    }
    std::copy(verts.begin(), verts.end(), mesh.mapVerts(channel));
    std::copy(mapFaces.begin(), mapFaces.end(), mesh.mapFaces(channel));
}

void Mercator::ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*) {
    if (!os || !os->obj)
        return;
    TriObject* tri = nullptr;
    // An object that is neither a triangle mesh nor convertible to one is left untouched and gets
    // no channel.
    if (os->obj->IsSubClassOf(triObjectClassID)) {
        tri = static_cast<TriObject*>(os->obj);
    } else if (os->obj->CanConvertToType(triObjectClassID)) {
        tri = static_cast<TriObject*>(os->obj->ConvertToType(t, triObjectClassID));
        if (!tri)
            return;
        // The converted object replaces the state's object, so the stack above sees the mesh that
        // carries the channel.
        os->obj = tri;
    } else {
        return;
    }
    WriteChannel(tri->GetMesh());
    NotifyDependents(FOREVER, ChannelsChanged(), REFMSG_CHANGE, NOTIFY_ALL, TRUE, nullptr);
    tri->UpdateValidity(3, FOREVER);
    // Views are redrawn only while some Flatmap is being edited.
    if (editInterface)
        editInterface->RedrawViews(editInterface->GetTime(), REDRAW_NORMAL, nullptr);
}

void Mercator::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
    editInterface = ip;
    rollupWindow = ip->AddRollupPage(CvMaxModuleHandle(), MAKEINTRESOURCEA(104), MercatorRollupProc, "Paramaters", 0,
                                     0, ROLLUP_CAT_STANDARD);
    ip->RegisterDlgWnd(rollupWindow);
    const TimeValue t = ip->GetTime();
    NotifyDependents(Interval(t, t), ChannelsUsed(), REFMSG_BEGIN_EDIT, NOTIFY_ALL, TRUE, nullptr);
    NotifyDependents(Interval(t, t), ChannelsUsed(), REFMSG_MOD_DISPLAY_ON, NOTIFY_ALL, TRUE, nullptr);
    // The flag is set after the begin-edit notices; EndEditParams clears it before sending the
    // matching end-edit notices.
    SetAFlag(A_BEING_EDITED);
}

void Mercator::EndEditParams(IObjParam* ip, ULONG, Animatable*) {
    ip->UnRegisterDlgWnd(rollupWindow);
    if (rollupWindow)
        ip->DeleteRollupPage(rollupWindow);
    rollupWindow = nullptr;
    const TimeValue t = ip->GetTime();
    ClearAFlag(A_BEING_EDITED);
    NotifyDependents(Interval(t, t), ChannelsUsed(), REFMSG_END_EDIT, NOTIFY_ALL, TRUE, nullptr);
    NotifyDependents(Interval(t, t), ChannelsUsed(), REFMSG_MOD_DISPLAY_OFF, NOTIFY_ALL, TRUE, nullptr);
    // The static is cleared whichever instance ends editing, so no redraw happens after any edit
    // session ends.
    editInterface = nullptr;
}

IOResult Mercator::Save(ISave* isave) {
    // Layout: the version chunk holds one int. The UV chunk holds the channel, a count, then three
    // floats per entry. The face chunk holds a count, then 3 and three indices per face. One UV
    // and one face give 20 bytes in each of the last two chunks.
    isave->BeginChunk(MERCATOR_VERSION_CHUNK);
    PutInt(isave, MERCATOR_VERSION);
    isave->EndChunk();
    isave->BeginChunk(MERCATOR_UV_CHUNK);
    PutInt(isave, channel);
    PutInt(isave, uvTable.Count());
    for (int i = 0; i < uvTable.Count(); ++i)
        for (int k = 0; k < 3; ++k)
            PutFloat(isave, uvTable[i][k]);
    isave->EndChunk();
    isave->BeginChunk(MERCATOR_FACE_CHUNK);
    PutInt(isave, faceTable.Count());
    for (int i = 0; i < faceTable.Count(); ++i) {
        // The corner count is always written as 3; Load rejects any other value.
        PutInt(isave, 3);
        for (int32_t index : faceTable[i].index)
            PutInt(isave, index);
    }
    isave->EndChunk();
    return IO_OK;
}

IOResult Mercator::Load(ILoad* iload) {
    uvTable.ZeroCount();
    faceTable.ZeroCount();
    IOResult r = IO_OK;
    // Chunks with unknown IDs fall to default and are skipped by CloseChunk, so later chunk kinds
    // do not break loading.
    while (iload->OpenChunk() == IO_OK) {
        int32_t count = 0;
        switch (iload->CurChunkID()) {
        case MERCATOR_VERSION_CHUNK: {
            int32_t version = 0;
            r = GetInt(iload, &version);
            // Files from this version or earlier are accepted; only a newer version is refused.
            if (r == IO_OK && version > MERCATOR_VERSION)
                return IO_ERROR;
            break;
        }
        case MERCATOR_UV_CHUNK: {
            int32_t ch = 0;
            r = GetInt(iload, &ch);
            if (r == IO_OK && (ch < 0 || ch > kMaxChannel))
                return IO_ERROR;
            channel = ch;
            if (r == IO_OK)
                r = GetInt(iload, &count);
            if (r == IO_OK && count < 0)
                return IO_ERROR;
            // The count is not trusted to size the table: entries are added as their bytes come.
            uvTable.Resize(std::min(count, kLoadReserveLimit));
            // The loop stops at the first failed read and keeps the entries read so far; the
            // failing result is returned after CloseChunk.
            for (int32_t i = 0; r == IO_OK && i < count; ++i) {
                UVVert p;
                r = GetFloat(iload, &p.x);
                if (r == IO_OK)
                    r = GetFloat(iload, &p.y);
                if (r == IO_OK)
                    r = GetFloat(iload, &p.z);
                if (r == IO_OK)
                    uvTable.Append(1, &p);
            }
            break;
        }
        case MERCATOR_FACE_CHUNK: {
            r = GetInt(iload, &count);
            if (r == IO_OK && count < 0)
                return IO_ERROR;
            // As with UVs, a count of 1,000,000,000 reserves only 65,536 entries; the rest grow as
            // they are read.
            faceTable.Resize(std::min(count, kLoadReserveLimit));
            for (int32_t i = 0; r == IO_OK && i < count; ++i) {
                int32_t corners = 0;
                r = GetInt(iload, &corners);
                if (r == IO_OK && corners != 3)
                    return IO_ERROR;
                MercatorFace entry;
                for (int k = 0; r == IO_OK && k < 3; ++k) {
                    r = GetInt(iload, &entry.index[k]);
                    // Indices are checked against the UV table as loaded so far, so a face chunk
                    // read before the UV chunk fails; Save writes the UV chunk first.
                    if (r == IO_OK && (entry.index[k] < 0 || entry.index[k] >= uvTable.Count()))
                        return IO_ERROR;
                }
                if (r == IO_OK)
                    faceTable.Append(1, &entry);
            }
            break;
        }
        default:
            break;
        }
        iload->CloseChunk();
        if (r != IO_OK)
            return r;
    }
    return IO_OK;
}

// BaseClone copies the host-side state, and the channel and tables are copied entry by entry. The
// roll-up window and the refusal flag start fresh, as in any new Mercator.
ReferenceTarget* Mercator::Clone(RemapDir& remap) {
    auto* copy = new Mercator;
    BaseClone(this, copy, remap);
    copy->channel = channel;
    for (int i = 0; i < uvTable.Count(); ++i)
        copy->uvTable.Append(1, &uvTable[i]);
    for (int i = 0; i < faceTable.Count(); ++i)
        copy->faceTable.Append(1, &faceTable[i]);
    return copy;
}
