/*
 * Brings the paint application's results back into the object. UV retrieval reads a correspondence
 * file of triangles and matches each front-layer triangle by its three corner positions. In two
 * scans within one edit, it first counts the surfaces whose UVs differ, then writes the new UVs to
 * their "<surface>UV" maps. Texture retrieval asks the running application to save, reads the
 * exchange path list, then attaches images to empty channels and reloads every image already in
 * use. UVPass is the state shared by the button and the polyScan callback, and its table pointer
 * is set only while the scans run.
 */
#include "CvLWRetrieve.h"

#include "CvI8N.h"
#include "CvLWEdit.h"
#include "CvLWPaths.h"
#include "CvPaintAppLink.h"
#include "printable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <map>
#include <memory>
#include <set>

namespace {

constexpr char kExchangeName[] = "lightwave.tsr";
constexpr char kCorrespondenceName[] = "lightwave.cor";
// Largest line of a path list; a longer one is passed over whole.
constexpr size_t kMaxPathListLine = 1023;
// UVs closer than this to the returned ones count as unchanged.
constexpr float kUVTolerance = 0.0001f;
// Each record holds 15 little-endian floats: three corners, each x, y, z, u, v.
constexpr size_t kRecordBytes = 60;

// The built-in texts of the two counting messages.
constexpr char kUVModFallback[] = "New UVs: %d surface(s) %s updated.";
constexpr char kTexturesFallback[] = "%d texture file(s) %s retrieved.";

// Raw bit pattern of a float, used for hashing only.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// What the two passes of the UV retrieval share.
struct UVPass {
    // table is non-null only during the scans; pass 0 counts and pass 1 writes; counter is the
    // number of distinct maps flagged.
    const CvLWCorrespondenceTable* table = nullptr;
    int pass = 0;
    std::map<std::string, int> flagged;  // "<surface>UV" -> 1 when the surface gets new UVs
    int counter = 0;
};

UVPass& Pass() {
    static UVPass state;
    return state;
}

// The "<surface>UV" map name of a polygon's surface.
std::string MapName(const LWPolygonInfo* polygon) {
    // A null surface name gives the map name "UV".
    return std::string(polygon->surface ? polygon->surface : "") + "UV";
}

void ShowCount(const char* key, const char* fallback, int count, const char* noneKey) {
    // Count 0 or below shows only the none message. Count 1 takes the word for "was", and any
    // larger count takes the one for "were".
    if (count <= 0) {
        CvLWShowInfo(noneKey, nullptr);
        return;
    }
    const CvI8NText text(key), word(count == 1 ? "LW_TSRA_Word_Was" : "LW_TSRA_Word_Were");
    CvLWShowInfoText(CvLWFormatCount(text.Get(), fallback, count, word.Get()).c_str(), "");
}

// Every texture map of the object by name, with the id an edit's selection gives it.
std::map<std::string, void*> TextureMapIds(LWMeshEditOp* edit) {
    std::map<std::string, void*> ids;
    const CvLWGlobals& g = CvLWGlobal();
    // With no edit, the count is 0, so the map is empty and the scene objects are never queried.
    const int count = edit ? g.sceneObjects->numVMaps(kLWVMapTexture) : 0;
    for (int i = 0; i < count; ++i)
        if (const char* name = g.sceneObjects->vmapName(kLWVMapTexture, i)) {
            const std::string n = name;
            // Names that repeat keep the id of the last one seen.
            ids[n] = edit->pointVSelect(edit->state, kLWVMapTexture, n.c_str());
        }
    return ids;
}

// The correspondence file read into the table: 1, or 0 with the reason in error.
int LoadCorrespondence(CvLWCorrespondenceTable* table, std::string* error) {
    CvLWExchangeFolder folder;
    std::vector<uint8_t> bytes;
    // Fails either when the exchange folder cannot be opened or when the file cannot be read;
    // error is filled by the failing call.
    if (!folder.Open(error) ||
        !folder.ReadFile(kCorrespondenceName, CvLWExchangeFolder::kMaxReadBytes, &bytes, error))
        return 0;
    if (CvLWReadCorrespondence(table, bytes))
        return 1;
    *error = "Unable to read " + folder.NameOf(kCorrespondenceName) + ": not a correspondence file, or cut short";
    return 0;
}

}  // namespace

std::string CvLWFormatCount(const char* text, const char* fallback, int count, const char* word) {
    // The language file is an editable data file: its text is used as a format only when its
    // directives are exactly one integer and then one string.
    std::string conversions;
    // The character after each lone % is recorded, and %% is skipped. Example: "%d texture file(s)
    // %s retrieved." records "ds" and is used. "%5d %s" records "5s", and a trailing lone %
    // records '?', so both fall back.
    for (const char* p = text; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        conversions += *p ? *p : '?';
        if (!*p)
            break;
    }
    const char* format = (conversions == "ds" || conversions == "is") ? text : fallback;
    // The first call measures and the second writes. A negative n gives an empty string.
    // out.size() + 1 allows for the terminator, which std::string's buffer has room for.
    const int n = std::snprintf(nullptr, 0, format, count, word);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(out.data(), out.size() + 1, format, count, word);
    return out;
}

// ---- the correspondence file

uint32_t CvLWCorrespondenceHash(const float key[9]) {
    // Only floats 0, 1, 2, 3, 4 and 8 of the key enter the sum, with unsigned wrap-around;
    // full-key equality inside the bucket tells the rest apart. The mask leaves 0 to 4095.
    const uint32_t h = 57u * Bits(key[0]) + Bits(key[1]) + 113u * Bits(key[2]) + Bits(key[3]) + 3u * Bits(key[4]) +
                       Bits(key[8]);
    return h & 0xFFF;
}

size_t CvLWCorrespondenceTable::KeyHash::operator()(const Key& key) const {
    // Equal keys compare as numbers, so -0.0 hashes as 0.0.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (float f : key) {
        h ^= Bits(f == 0.0f ? 0.0f : f);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return static_cast<size_t>(h);
}

void CvLWCorrespondenceTable::Add(const CvLWCorrespondence& record) {
    // The key is the three corner positions, v[0..2], v[5..7] and v[10..12]; the UV pairs at 3-4,
    // 8-9 and 13-14 take no part.
    const Key key = {record.v[0], record.v[1], record.v[2],  record.v[5],  record.v[6],
                     record.v[7], record.v[10], record.v[11], record.v[12]};
    buckets_[CvLWCorrespondenceHash(key.data())].emplace(key, record);  // a later equal key is not kept
    ++size_;
}

const CvLWCorrespondence* CvLWCorrespondenceTable::Find(const float key[9]) const {
    Key k;
    std::copy(key, key + 9, k.begin());
    // Find uses the same bucket hash as Add, so an exactly equal key is looked up only in the
    // bucket where it was stored.
    const auto& bucket = buckets_[CvLWCorrespondenceHash(key)];
    auto it = bucket.find(k);
    return it == bucket.end() ? nullptr : &it->second;
}

int CvLWReadCorrespondenceFile(CvLWCorrespondenceTable* table, const char* path) {
    // An fstat failure, a file that is not regular, or one under 8 bytes leaves data empty, and
    // CvLWReadCorrespondence then returns 0.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    std::vector<uint8_t> data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8) {
        data.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // Reading stops at end of file or on an error, and data is trimmed to the bytes actually
        // read.
        for (ssize_t n; got < data.size() && (n = ::read(fd, data.data() + got, data.size() - got)) > 0;)
            got += static_cast<size_t>(n);
        data.resize(got);
    }
    ::close(fd);
    return CvLWReadCorrespondence(table, data);
}

int CvLWReadCorrespondence(CvLWCorrespondenceTable* table, const std::vector<uint8_t>& data) {
    if (data.size() < 8 || std::memcmp(data.data(), "CORR", 4) != 0)
        return 0;
    // The record count is read as little-endian bytes 4 to 7.
    const uint32_t n = uint32_t{data[4]} | uint32_t{data[5]} << 8 | uint32_t{data[6]} << 16 | uint32_t{data[7]} << 24;
    // The count comes from another program: the records must be there before any is taken.
    if (8 + static_cast<uint64_t>(n) * kRecordBytes > data.size())
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        CvLWCorrespondence r;
        const uint8_t* p = data.data() + 8 + static_cast<size_t>(i) * kRecordBytes;
        for (size_t k = 0; k < 15; ++k, p += 4) {
            // Each float is assembled little-endian, whatever the host's byte order, then copied
            // bit for bit.
            const uint32_t bits = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
            std::memcpy(&r.v[k], &bits, 4);
        }
        table->Add(r);
    }
    return 1;
}

int CvLWApplyCorrespondence(void*, const LWPolygonInfo* polygon) {
    UVPass& s = Pass();
    // The polyScan callback takes only polygons with bit 0 of flags set, of face or patch type,
    // with exactly three points, and only while a table is set. Every path returns 0.
    if (!(polygon->flags & 1) || (polygon->type != kLWPolyFace && polygon->type != kLWPolyPatch) ||
        polygon->numPnts != 3 || !s.table)
        return 0;
    LWMeshEditOp* edit = CvLWCurrentEdit();
    float key[9];
    for (int corner = 0; corner < 3; ++corner) {
        // Corners are taken from points[2] back to points[0] with y negated; the file's keys are
        // compared in this form.
        const LWPointInfo* point = edit->pointInfo(edit->state, polygon->points[2 - corner]);
        if (!point)
            return 0;
        key[corner * 3 + 0] = static_cast<float>(point->position[0]);
        key[corner * 3 + 1] = static_cast<float>(-point->position[1]);
        key[corner * 3 + 2] = static_cast<float>(point->position[2]);
    }
    const CvLWCorrespondence* r = s.table->Find(key);
    if (!r)
        return 0;
    // The first point's new pair is corner C's, the second's B's, the third's A's.
    const float fresh[3][2] = {{r->v[13], r->v[14]}, {r->v[8], r->v[9]}, {r->v[3], r->v[4]}};
    const CvLWProjection& projection = CvLWPolygonProjection(polygon);
    // The polygon's projection is selected before CvLWPointUV reads its current UVs.
    CvLWSelectProjectionMap(projection);
    const int axis = CvLWProjectionAxis(polygon, projection);
    bool allZero = true;
    for (const auto& uv : fresh)
        allZero = allZero && uv[0] == 0.0f && uv[1] == 0.0f;
    if (allZero)
        return 0;
    const std::string map = MapName(polygon);
    for (int i = 0; i < 3; ++i) {
        // Pass 0 flags the map when any corner has no UV or differs by more than 0.0001 in u or v.
        // For example, 0.5 against 0.50005 counts as unchanged, but 0.5002 counts as changed. The
        // counter rises once per map.
        if (s.pass == 0) {
            float now[2];
            const int have = CvLWPointUV(polygon, i, projection, axis, now);
            if (!have || std::fabs(now[0] - fresh[i][0]) > kUVTolerance || std::fabs(now[1] - fresh[i][1]) > kUVTolerance) {
                int& flag = s.flagged[map];
                if (!flag) {
                    flag = 1;
                    ++s.counter;
                }
            }
        } else if (s.flagged.count(map) && s.flagged[map]) {
            edit->pointVPSet(edit->state, polygon->points[i], polygon->pol, kLWVMapTexture, map.c_str(), 2, fresh[i]);
        }
    }
    return 0;
}

void CvLWRetrieveUVsButton(LWControlID, void*) {
    CvLWRunAction([] {
        // Cancelling here returns before anything is read or changed.
        if (!CvLWAsk("LW_TSRA_UVWarningMorphTarget_line1", "LW_TSRA_UVWarningMorphTarget_line2",
                     "LW_TSRA_UVWarningMorphTarget_line3"))
            return;
        const CvLWGlobals& g = CvLWGlobal();
        // The current texture map is kept so it can be reselected by command once all edits have
        // ended.
        const char* current = g.query->vmap(1);
        const std::string currentMap = current ? current : "";
        // A counting scan in its own edit; any big polygons call for a second confirmation.
        CvLWBeginEdit();
        CvLWScanCount();
        CvLWEndEdit();
        if (CvLWScanCounts().bigPolygons > 0 &&
            !CvLWAsk("LW_TSRA_UVWarning_line1", "LW_TSRA_UVWarning_line2", "LW_TSRA_UVWarning_line3"))
            return;
        // The table is owned here; s.table points into it only until it is reset below, before the
        // unique_ptr frees it.
        auto table = std::make_unique<CvLWCorrespondenceTable>();
        std::string error;
        if (!LoadCorrespondence(table.get(), &error)) {
            // Said as the texture retrieval says it: nothing changed, and here why (escaped: the reason
            // names the exchange folder as the registry holds it, which others write).
            const CvI8NText none("LW_TSRA_NoUVmod");
            CvLWShowInfoText(none.Get(), printable::Line(error).c_str());
            return;
        }

        UVPass& s = Pass();
        s.table = table.get();
        // Flags and counter are reset so nothing from an earlier retrieval carries over.
        s.flagged.clear();
        s.counter = 0;
        CvLWForgetProjections();
        CvLWBeginEdit();
        if (LWMeshEditOp* edit = CvLWCurrentEdit()) {
            // Both passes run in one edit, so pass 1 writes according to flags gathered over every
            // polygon in pass 0.
            for (s.pass = 0; s.pass < 2; ++s.pass)
                edit->polyScan(edit->state, CvLWApplyCorrespondence, edit, kLWLayersForeground);
        }
        CvLWEndEdit();
        s.table = nullptr;

        CvLWBeginEdit();
        // Map ids are taken in a fresh edit, after the writing edit has ended.
        std::map<std::string, void*> ids = TextureMapIds(CvLWCurrentEdit());
        // For each flagged surface, every channel whose texture has a first layer is switched to
        // UV projection; the map is set only when an id was found for "<surface>UV".
        for (LWSurfaceID surface : CvLWObjectSurfaces()) {
            const char* name = g.surfaces->name(surface);
            const std::string map = std::string(name ? name : "") + "UV";
            if (!s.flagged.count(map) || !s.flagged[map])
                continue;
            for (const CvLWChannel& channel : kCvLWChannels) {
                LWTextureID texture = g.surfaces->getTexture(surface, channel.lightwave);
                LWTLayerID layer = texture ? g.textures->firstLayer(texture) : nullptr;
                if (!layer)
                    continue;
                const int uv = kLWProjUV;
                g.textures->setParam(layer, kLWTxtProjection, &uv);
                if (void* id = ids.count(map) ? ids[map] : nullptr)
                    g.textures->setParam(layer, kLWTxtVMap, &id);
            }
        }
        CvLWEndEdit();
        CvLWForgetProjections();
        // The selection is restored by command only after the last edit has closed.
        if (!currentMap.empty())
            CvLWRunCommand(("SELECTVMAP TXUV " + CvLWQuote(currentMap)).c_str());
        ShowCount("LW_TSRA_UVmod", kUVModFallback, s.counter, "LW_TSRA_NoUVmod");
    });
}

// ---- textures

namespace {

// What a surface's image layer projects with, to give a new layer of the surface the same.
struct RememberedProjection {
    // -1 means no image layer with a projection from 0 to 5 was found.
    int projection = -1;
    void* vmap = nullptr;
    double vectors[4][3] = {};
    int axis = 2;
    double wrap[2] = {};
    int coordSys = 0, antialias = 0, pixelBlend = 0;
    double strength = 0, repeat[2] = {};
};

// The first channel whose first layer is an image with a projection from 0 to 5 is taken, and the
// loop stops there. UV projection keeps only the vmap, while the others keep the vectors, axis and
// wraps.
RememberedProjection Remember(LWSurfaceID surface) {
    const CvLWGlobals& g = CvLWGlobal();
    RememberedProjection r;
    for (const CvLWChannel& channel : kCvLWChannels) {
        LWTextureID texture = g.surfaces->getTexture(surface, channel.lightwave);
        LWTLayerID layer = texture ? g.textures->firstLayer(texture) : nullptr;
        int projection = -1;
        if (!layer || g.textures->layerType(layer) != kLWLayerImage ||
            !g.textures->getParam(layer, kLWTxtProjection, &projection) || projection < 0 || projection > 5)
            continue;
        r.projection = projection;
        if (projection == kLWProjUV) {
            g.textures->getParam(layer, kLWTxtVMap, &r.vmap);
        } else {
            for (int tag = kLWTxtCentre; tag <= kLWTxtFalloff; ++tag)
                g.textures->getParam(layer, tag, r.vectors[tag]);
            g.textures->getParam(layer, kLWTxtAxis, &r.axis);
            g.textures->getParam(layer, kLWTxtWidthWrap, &r.wrap[0]);
            g.textures->getParam(layer, kLWTxtHeightWrap, &r.wrap[1]);
        }
        g.textures->getParam(layer, kLWTxtCoordSys, &r.coordSys);
        g.textures->getParam(layer, kLWTxtAntialias, &r.antialias);
        g.textures->getParam(layer, kLWTxtAAStrength, &r.strength);
        g.textures->getParam(layer, kLWTxtPixelBlend, &r.pixelBlend);
        g.textures->getParam(layer, kLWTxtWidthRepeat, &r.repeat[0]);
        g.textures->getParam(layer, kLWTxtHeightRepeat, &r.repeat[1]);
        break;
    }
    return r;
}

// Writes the parameters in the same groups Remember reads them, so a layer gets the projection of
// the surface's first image layer.
void Apply(const RememberedProjection& r, LWTLayerID layer) {
    const LWTextureFuncs* t = CvLWGlobal().textures;
    t->setParam(layer, kLWTxtProjection, &r.projection);
    if (r.projection == kLWProjUV) {
        t->setParam(layer, kLWTxtVMap, &r.vmap);
    } else {
        for (int tag = kLWTxtCentre; tag <= kLWTxtFalloff; ++tag)
            t->setParam(layer, tag, r.vectors[tag]);
        t->setParam(layer, kLWTxtAxis, &r.axis);
        t->setParam(layer, kLWTxtWidthWrap, &r.wrap[0]);
        t->setParam(layer, kLWTxtHeightWrap, &r.wrap[1]);
    }
    t->setParam(layer, kLWTxtCoordSys, &r.coordSys);
    t->setParam(layer, kLWTxtAntialias, &r.antialias);
    t->setParam(layer, kLWTxtAAStrength, &r.strength);
    t->setParam(layer, kLWTxtPixelBlend, &r.pixelBlend);
    t->setParam(layer, kLWTxtWidthRepeat, &r.repeat[0]);
    t->setParam(layer, kLWTxtHeightRepeat, &r.repeat[1]);
}

// The id of the object's texture map with that name, as an edit selects it; null when none.
void* MapId(const std::string& name) {
    // Opens and closes an edit of its own, so the caller runs it outside any edit.
    CvLWBeginEdit();
    const std::map<std::string, void*> ids = TextureMapIds(CvLWCurrentEdit());
    CvLWEndEdit();
    auto it = ids.find(name);
    return it == ids.end() ? nullptr : it->second;
}

// One ">exportpaths" line: "m=<m> c=<c>", a blank, two characters, the path. False when the line
// does not say which channel, names one outside the table, or has no path inside it.
bool ParseExportLine(const std::string& line, int* material, int* channel, std::string* path) {
    // Example: "m=0 c=3 ab/tmp/x.png" gives material 0 and channel 3. The blanks are at 3 and 7,
    // so the path starts at 10 and is "/tmp/x.png". The material is range-checked by the caller.
    if (line.compare(0, 2, "m=") != 0)
        return false;
    const char* p = line.data() + 2;
    const char* end = line.data() + line.size();
    auto m = std::from_chars(p, end, *material);
    if (m.ec != std::errc() || end - m.ptr < 3 || std::strncmp(m.ptr, " c=", 3) != 0)
        return false;
    auto c = std::from_chars(m.ptr + 3, end, *channel);
    if (c.ec != std::errc() || *channel < 0 || *channel > 4)
        return false;
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || second + 3 >= line.size())
        return false;
    *path = line.substr(second + 3);
    return true;
}

}  // namespace

int CvLWApplySurfaceSettings(int material, int channel, const char* path) {
    const CvLWGlobals& g = CvLWGlobal();
    const std::vector<LWSurfaceID> surfaces = CvLWObjectSurfaces();
    // Every path returns 1. material indexes the list from CvLWObjectSurfaces, and out-of-range
    // values change nothing.
    if (material < 0 || static_cast<size_t>(material) >= surfaces.size() || channel < 0 || channel > 4)
        return 1;
    LWSurfaceID surface = surfaces[static_cast<size_t>(material)];
    const char* lwChannel = kCvLWChannels[channel].lightwave;
    LWTextureID texture = g.surfaces->getTexture(surface, lwChannel);
    LWTLayerID layer = nullptr;
    LWImageID image = nullptr;
    if (texture) {
        layer = g.textures->firstLayer(texture);
        // A texture with no layers gets a new image layer; a first layer that already holds an
        // image is left as it is.
        if (layer)
            g.textures->getParam(layer, kLWTxtImage, &image);
        else
            layer = g.textures->addLayer(texture, kLWLayerImage);
    }
    if (image || !path || !*path)
        return 1;
    if (!texture) {
        // The projection is read before the commands run and before a new layer exists.
        const RememberedProjection remembered = Remember(surface);
        const char* name = g.surfaces->name(surface);
        const std::string surfaceName = name ? name : "";
        // Names come from the user's object: quoted, so a blank or a quote cannot change the
        // command. The host runs commands only between mesh edits.
        CvLWRunCommand(("Surf_SetSurf " + CvLWQuote(surfaceName) + " " + CvLWQuote(CvLWObjectName())).c_str());
        CvLWRunCommand(("Surf_SetInt " + CvLWQuote(lwChannel) + " 2").c_str());
        // The texture is fetched again after the commands, because before them there was none.
        texture = g.surfaces->getTexture(surface, lwChannel);
        layer = texture ? g.textures->addLayer(texture, kLWLayerImage) : nullptr;
        if (layer) {
            // An existing "<surface>UV" map takes precedence; otherwise the remembered projection
            // is used; otherwise the layer keeps the host's defaults.
            if (void* map = MapId(surfaceName + "UV")) {
                const int uv = kLWProjUV;
                g.textures->setParam(layer, kLWTxtProjection, &uv);
                g.textures->setParam(layer, kLWTxtVMap, &map);
            } else if (remembered.projection >= 0) {
                Apply(remembered, layer);
            }
        }
    }
    if (layer) {
        // If the load fails, the layer keeps its type and stays without an image.
        if (LWImageID loaded = g.images->load(path)) {
            g.textures->setLayerType(layer, kLWLayerImage);
            g.textures->setParam(layer, kLWTxtImage, &loaded);
        }
    }
    return 1;
}

int CvLWReadExchangeFile() {
    CvLWExchangeFolder folder;
    std::string error;
    // Returns 1 even when the folder cannot be opened.
    return folder.Open(&error) ? CvLWReadExchangeFile(folder) : 1;
}

int CvLWReadExchangeFile(const CvLWExchangeFolder& folder) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!folder.ReadFile(CvLWPathListFile(kExchangeName), CvLWExchangeFolder::kMaxReadBytes, &bytes, &error))
        return 1;
    // The bytes are copied into the stream and then released, so only one copy stays in memory.
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    bytes = std::vector<uint8_t>();
    enum class Section { None, Export, Skip };
    Section section = Section::None;
    std::string line;
    while (std::getline(in, line)) {
        // Line ends (CR LF or LF) and other characters below 0x20 at the end are not part of it.
        while (!line.empty() && static_cast<unsigned char>(line.back()) < 0x20)
            line.pop_back();
        if (line.size() > kMaxPathListLine)
            continue;  // never cut into a different path
        if (!line.empty() && line[0] == '>') {
            if (line.compare(0, 12, ">exportpaths") == 0)
                section = Section::Export;
            else if (line.compare(0, 13, ">namefromhost") == 0 || line.compare(0, 8, ">comment") == 0)
                section = Section::Skip;
            else
                break;  // a section of no known name ends the list
            continue;
        }
        // A line before any section header ends the list.
        if (section == Section::None)
            break;
        if (section == Section::Skip)
            continue;
        int material = 0, channel = 0;
        std::string path;
        // Lines that cannot be parsed are skipped, and reading continues.
        if (ParseExportLine(line, &material, &channel, &path))
            CvLWApplySurfaceSettings(material, channel, path.c_str());
    }
    return 1;
}

int CvLWApplyTextures() {
    const CvLWGlobals& g = CvLWGlobal();
    // files holds one entry per textured channel, in loop order. The second loop walks the same
    // surfaces and channels and skips the same untextured ones, so entry k lines up.
    std::vector<std::string> files;              // per textured channel k: the file, or ""
    std::map<std::string, LWImageID> images;     // per distinct file: the image in use
    const std::vector<LWSurfaceID> surfaces = CvLWObjectSurfaces();
    for (LWSurfaceID surface : surfaces)
        for (const CvLWChannel& channel : kCvLWChannels) {
            LWTextureID texture = g.surfaces->getTexture(surface, channel.lightwave);
            if (!texture)
                continue;
            LWTLayerID layer = g.textures->firstLayer(texture);
            LWImageID image = nullptr;
            if (layer)
                g.textures->getParam(layer, kLWTxtImage, &image);
            const char* file = image ? g.images->filename(image, 0) : nullptr;
            files.push_back(file ? file : "");
            // emplace keeps the first image found for a file name.
            if (file)
                images.emplace(file, image);
        }
    std::map<std::string, LWImageID> fresh;
    int count = 0;
    for (const auto& [file, image] : images) {
        // Each distinct file is cleared and then loaded once; count is the number of files that
        // loaded, not the number of channels.
        if (image)
            g.images->clear(image);
        if (LWImageID loaded = g.images->load(file.c_str())) {
            fresh[file] = loaded;
            ++count;
        }
    }
    size_t k = 0;
    for (LWSurfaceID surface : surfaces)
        for (const CvLWChannel& channel : kCvLWChannels) {
            LWTextureID texture = g.surfaces->getTexture(surface, channel.lightwave);
            if (!texture)
                continue;
            // k advances for every textured channel, even one without a file, to stay aligned with
            // files.
            const std::string& file = files[k++];
            auto it = file.empty() ? fresh.end() : fresh.find(file);
            if (it == fresh.end())
                continue;
            if (LWTLayerID layer = g.textures->firstLayer(texture))
                g.textures->setParam(layer, kLWTxtImage, &it->second);
        }
    ShowCount("LW_TSRA_TextureRetrieved", kTexturesFallback, count, "LW_TSRA_NoTexture");
    return 1;
}

void CvLWRetrieveTexturesButton(LWControlID, void*) {
    CvLWRunAction([] {
        CvPaintAppLink link;
        CvLWExchangeFolder folder;
        uint32_t id = 0;
        std::string error;
        // The log file's id is given to the link as the request value, so the application knows
        // which request to save for.
        if (!folder.Open(&error) || !folder.WriteLogFile(&id, kExchangeName, &error))
            return;
        link.SetRequestValue(id);
        if (link.RequestSave() != 1)
            return;  // the application is not running: nothing to take back
        // The path list is read from the same folder the request was written to, before every
        // image in use is reloaded.
        CvLWReadExchangeFile(folder);
        CvLWApplyTextures();
    });
}
