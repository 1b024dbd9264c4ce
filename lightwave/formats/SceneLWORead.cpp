// Reading LightWave objects: the walk over the form's chunks, points, polygons, layers, polygon
// tags and UV maps, and the conversion of the polygons into model faces.
#include "SceneLWO.h"

#include "CvMesh.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "ModelIO.h"
#include "Progress.h"
#include "SceneLWO_internal.h"
#include "Shader.h"

#include <algorithm>

namespace {

// Size of an IFF chunk header: a four-character id and a 32-bit big-endian size.
constexpr size_t kChunkHeader = 8;

}  // namespace

// Keeps only the first message, so the earliest failure is the one reported; later calls only set
// the flag again.
void LWOReader::SetError(std::string message) {
    if (!error_flag_)
        error_ = std::move(message);
    error_flag_ = true;
}

int LWOReader::Run(const std::vector<uint8_t>& data) {
    LWCursor file(data.data(), data.size(), /*bigEndian=*/true);
    // Progress covers two passes over the data, so the limit is twice its size; Walk reports pass
    // 1 at the chunk's offset and pass 2 at the form's size plus that offset.
    ProgressSetLimit(progress_, 2.0 * static_cast<double>(data.size()));
    uint32_t form = 0, formSize = 0, type = 0;
    file.Id(form);
    file.U32(formSize);
    file.Id(type);
    // Only LWO2 and LWOB forms are accepted. Here the error text is set without the flag, and the
    // caller reads it through Error().
    if (form != LWId("FORM") || (type != LWId("LWO2") && type != LWId("LWOB"))) {
        error_ = "lwo: not a LightWave object";
        LWDebugLine("![lwo{r}] " + error_);
        return 0;
    }
    version_ = type == LWId("LWO2") ? 2 : 1;
    // The form's contents after its type, clamped to the data.
    file.Seek(kChunkHeader);
    LWCursor form1 = file.Sub(formSize);
    form1.Skip(4);
    // A copy taken before the first walk, so the second pass starts again at the first chunk.
    LWCursor form2 = form1;
    // Reserve takes its own copy by value, so form1 stays at the first chunk for the walk.
    Reserve(form1);
    Walk(form1, 1);
    Walk(form2, 2);
    // Converts the polygons of the last layer, or of an object with no LAYR, since during the walk
    // only a new layer or surface list flushes them.
    Flush();
    // Parts the model marks as needing normals get smoothed ones before the model is finished.
    for (int part = 0; part < model_->GetPartCount(); ++part) {
        if (model_->PartNeedsNormals(part)) {
            model_->SetCurrentPart(part);
            model_->SmoothCurrentPartNormals(0.4);
        }
    }
    LWFinishModel(model_);
    // Any error set during the walk makes the read fail, even though the model was built.
    return error_flag_ ? 0 : 1;
}

void LWOReader::Reserve(LWCursor form) {
    // The chunk headers alone, counted before the walk: room for a part per layer and a surface
    // record per surface at once (a map that grows by rehashing touches every entry again).
    size_t layers = 0, surfaces = 0;
    while (form.Left() >= kChunkHeader) {
        uint32_t id = 0, size = 0;
        form.Id(id);
        form.U32(size);
        // The size is widened before the pad byte is added, so a size of 0xFFFFFFFF does not wrap
        // to 0; odd sizes skip one more byte.
        form.Skip(uint64_t{size} + size % 2);
        // Each comparison adds one or zero.
        layers += id == LWId("LAYR");
        surfaces += id == LWId("SURF");
    }
    parts_.Reserve(layers);
    recordIndex_.Reserve(surfaces);
    records_.reserve(surfaces);
    shaders_.Reserve(surfaces);
}

void LWOReader::Walk(LWCursor& form, int pass) {
    // Stops at the first error, or when fewer bytes than a header remain.
    while (form.Left() >= kChunkHeader && !error_flag_) {
        const double at = static_cast<double>(base_ + form.Pos());
        ProgressSetValue(progress_, pass == 1 ? at : static_cast<double>(form.Size()) + at);
        uint32_t id = 0, size = 0;
        form.Id(id);
        form.U32(size);
        // Taken before Sub, which clamps the contents to what is left. A chunk claiming more than
        // remains is still read in its shortened form unless it is one of the checked ids below.
        const bool whole = size <= form.Left();
        LWCursor c = form.Sub(size);
        if (size % 2 != 0)
            form.Skip(1);   // IFF pads odd chunks
        // For an LWO2 object, pass 1 reads only image clips, surfaces and the tag list, so pass 2
        // finds tags and surface records ready when polygons are tagged and converted. An LWOB
        // object reads everything in pass 2, in file order.
        if (pass == 1) {
            if (version_ != 2)
                continue;
            if (id == LWId("CLIP"))
                ReadClip(c);
            else if (id == LWId("SURF"))
                ReadSurface(c);
            else if (id == LWId("TAGS"))
                ReadTags(c);
            continue;
        }
        // These chunks hold counts and indices that must be read whole; a cut one fails the read.
        const bool checked = id == LWId("POLS") || id == LWId("VMAP") || id == LWId("VMAD");
        if (checked && !whole) {
            SetError("lwo: chunk " + LWIdText(id) + " of " + std::to_string(size) + " bytes runs past the form");
            return;
        }
        if (version_ == 1) {
            if (id == LWId("PNTS")) {
                Points(c);
            } else if (id == LWId("POLS")) {
                Polygons(c);
            } else if (id == LWId("SRFS")) {
                // A new surface list in an LWOB object changes how surface numbers map to names,
                // so the polygons already read are converted with the old list first.
                Flush();
                ReadSurfaceNames(c);
            } else if (id == LWId("SURF")) {
                ReadSurface(c);
            }
            continue;
        }
        if (id == LWId("LAYR")) {
            // The previous layer's polygons are converted against its own point table and part
            // before the new layer replaces them.
            Flush();
            Layer(c);
        } else if (id == LWId("PNTS")) {
            Points(c);
        } else if (id == LWId("POLS")) {
            Polygons(c);
        } else if (id == LWId("PTAG")) {
            PolygonTags(c);
        } else if (id == LWId("VMAP")) {
            VertexMap(c, false);
        } else if (id == LWId("VMAD")) {
            VertexMap(c, true);
        }
        // BBOX and ENVL are read for nothing; every other chunk is skipped.
    }
}

void LWOReader::Points(LWCursor& c) {
    maps_.clear();      // their entries named the points of the previous table
    // Three big-endian floats per point; trailing bytes short of a whole point are ignored, e.g.
    // 26 bytes give 2 points.
    points_.assign(c.Left() / 12, LWOPoint());
    for (LWOPoint& p : points_) {
        float x, y, z;
        c.F32(x);
        c.F32(y);
        c.F32(z);
        p.x = x;
        // Here y is negated, and Convert negates it again along with z, so a file point (x, y, z)
        // becomes the corner (x, y, -z).
        p.y = -y;
        p.z = z;
    }
}

void LWOReader::Polygons(LWCursor& c) {
    // An LWO2 POLS begins with the polygon type; its value is read past, and every type is read
    // the same way.
    if (version_ == 2) {
        uint32_t type = 0;
        c.Id(type);
    }
    while (!c.AtEnd()) {
        uint16_t count = 0;
        if (!c.U16(count))
            break;
        // LWO2 keeps flags in the top six bits of the count; e.g. 0x8004 gives 4 corners.
        if (version_ == 2)
            count &= 0x3FF;
        LWOPolygon polygon;
        // Each index takes at least two bytes: a count beyond them cannot be met.
        if (count > c.Left() / 2)
            break;
        polygon.vertices.resize(count);
        bool ok = true;
        for (uint32_t& v : polygon.vertices) {
            if (version_ == 2) {
                // The read comes first, so every index is still read after one fails; ok ends
                // false if any read failed.
                ok = c.VX(v) && ok;
            } else {
                uint16_t index = 0;
                ok = c.U16(index) && ok;
                v = index;
            }
        }
        // A failed read leaves the cursor short of the end, which is reported below.
        if (!ok)
            break;
        if (version_ == 1) {
            int16_t surface = 0;
            if (!c.I16(surface))
                break;
            // In LWOB, a negative surface number means detail polygons follow. Their count is read
            // and dropped, and the loop then reads them as ordinary polygons.
            if (surface < 0) {
                uint16_t details = 0;   // count of the detail polygons that follow
                if (!c.U16(details))
                    break;
                surface = static_cast<int16_t>(-surface);
            }
            const size_t n = static_cast<size_t>(surface);
            // Surface numbers count from 1 into the SRFS list; 0, or a number past the list,
            // leaves the polygon without a surface.
            if (n >= 1 && n <= surfaceNames_.size()) {
                polygon.surface = surfaceNames_[n - 1];
                polygon.hasSurface = true;
            }
        }
        pending_.push_back(std::move(polygon));
    }
    // Every early break, for a cut polygon or a count that cannot fit, ends here.
    if (!c.AtEnd())
        SetError("lwo: chunk POLS: its polygons do not fill its " + std::to_string(c.Size()) + " bytes");
}

void LWOReader::PolygonTags(LWCursor& c) {
    uint32_t type = 0;
    c.Id(type);
    const bool surface = type == LWId("SURF");
    // Each entry takes at least four bytes: a two-byte index and a two-byte tag.
    while (c.Left() >= 4) {
        uint32_t polygon = 0;
        uint16_t tag = 0;
        c.VX(polygon);
        c.U16(tag);
        // Entries of other tag types, or with a tag past the list or a polygon past those read
        // since the last flush, are read and ignored. Polygon indices count from the first polygon
        // after that flush.
        if (!surface || tag >= tags_.size() || polygon >= pending_.size())
            continue;
        LWOPolygon& p = pending_[polygon];
        p.surface = tags_[tag];
        // An empty tag name counts as no surface.
        p.hasSurface = !p.surface.empty();
        if (p.hasSurface)
            shader_ = ShaderNamed(p.surface);
    }
}

void LWOReader::VertexMap(LWCursor& c, bool perPolygon) {
    uint32_t type = 0;
    uint16_t dimension = 0;
    std::string name;
    c.Id(type);
    c.U16(dimension);
    c.S0(name);
    // Only TXUV maps are kept; other types are walked only to check that their entries fill the
    // chunk.
    const bool uv = type == LWId("TXUV");
    LWOVertexMap* map = uv ? &maps_[name] : nullptr;
    bool ok = true;
    while (!c.AtEnd() && ok) {
        uint32_t point = 0, polygon = 0;
        ok = c.VX(point);
        if (perPolygon)
            ok = c.VX(polygon) && ok;
        float values[2] = {0.0f, 0.0f};
        // Checked before reading, so a dimension too large for what is left stops the loop instead
        // of running past the entry.
        if (static_cast<uint64_t>(dimension) * 4 > c.Left()) {
            ok = false;
            break;
        }
        // Only the first two values are kept; a dimension under two leaves the missing ones at
        // zero.
        for (uint16_t k = 0; k < dimension; ++k) {
            float f = 0.0f;
            c.F32(f);
            if (k < 2)
                values[k] = f;
        }
        // An entry naming a point past the table is read but dropped.
        if (!map || point >= points_.size())
            continue;
        // The v coordinate is flipped: e.g. a stored 0.25 becomes 0.75.
        const std::array<float, 2> entry = {values[0], 1.0f - values[1]};
        if (perPolygon) {
            // The key packs the point into the high 32 bits and the polygon into the low ones:
            // point 3 of polygon 7 gives 0x0000000300000007, the same key Convert builds.
            map->overrides[(uint64_t{point} << 32) | polygon] = entry;
        } else {
            map->entries[point] = entry;
            // A TXUV map also sets the point's own UV, so the last map read supplies the UV that
            // polygons without a UV-mapped surface use.
            points_[point].u = entry[0];
            points_[point].v = entry[1];
        }
    }
    // The entries must end exactly at the chunk's end.
    if (!ok || c.Pos() != c.Size())
        SetError("lwo: chunk " + LWIdText(perPolygon ? LWId("VMAD") : LWId("VMAP")) + " \"" + name +
                 "\": its entries do not fill its " + std::to_string(c.Size()) + " bytes");
}

void LWOReader::Layer(LWCursor& c) {
    uint16_t number = 0, flags = 0;
    float pivot[3];
    std::string name;
    c.U16(number);
    c.U16(flags);
    c.F32(pivot[0]);
    c.F32(pivot[1]);
    c.F32(pivot[2]);
    c.S0(name);
    // A layer without a name gets "g" plus the part count, the same fallback the writer gives an
    // unnamed part.
    if (name.empty())
        name = "g" + std::to_string(model_->GetPartCount());
    // A name already in use maps to the same part, so layers that share a name share a part.
    model_->SetCurrentPart(PartNamed(name));
    // The optional parent layer number is read when exactly two bytes remain, and is not used.
    if (c.Left() == 2) {
        uint16_t parent = 0;
        c.U16(parent);
    }
}

void LWOReader::SyncParts() {
    // Parts the model made itself (the first face's part when none was current) join the map;
    // so does a slot that was empty and has been filled since.
    const auto enter = [&](int i) {
        if (const CvMesh* part = model_->GetPart(i)) {
            const char* name = part->GetName();
            parts_.Insert(name ? name : "", i);
            return true;
        }
        return false;
    };
    // Slots found empty earlier are tried again; those still empty stay listed.
    if (!emptyParts_.empty()) {
        std::vector<int> still;
        for (int i : emptyParts_)
            if (!enter(i))
                still.push_back(i);
        emptyParts_.swap(still);
    }
    // partsSeen_ counts the model's parts already looked at, so each new part is entered once.
    for (; partsSeen_ < model_->GetPartCount(); ++partsSeen_)
        if (!enter(partsSeen_))
            emptyParts_.push_back(partsSeen_);
}

int LWOReader::PartNamed(const std::string& name) {
    // The map is brought up to date only when the model has gained parts or empty slots remain.
    if (partsSeen_ != model_->GetPartCount() || !emptyParts_.empty())
        SyncParts();
    const int next = model_->GetPartCount();
    // A new name is given the next index; a name already present returns its part without touching
    // the model.
    auto [entry, fresh] = parts_.Insert(name, next);
    if (!fresh)
        return *entry;
    model_->SetPartName(next, name.c_str());
    // The new part is marked as seen, so SyncParts does not enter it again.
    partsSeen_ = next + 1;
    return next;
}

void LWOReader::Flush() {
    for (size_t i = 0; i < pending_.size(); ++i)
        Convert(pending_[i], static_cast<uint32_t>(i));
    pending_.clear();
}

void LWOReader::Convert(const LWOPolygon& polygon, uint32_t number) {
    const size_t n = polygon.vertices.size();
    // Lines and single points are dropped.
    if (n < 3)
        return;
    // The whole polygon is dropped if any corner names a point the table lacks.
    for (uint32_t v : polygon.vertices) {
        if (v >= points_.size())
            return;     // names a point the layer does not have
    }
    Shader* shader = polygon.hasSurface ? ShaderNamed(polygon.surface) : nullptr;
    // Untagged polygons, and surfaces with no shader, fall back to the model's default shader.
    if (!shader)
        shader = DefaultShader();
    // The surface record supplies the projection and, for UV projection, the name of the map to
    // use.
    const LWOSurfaceRecord* record = polygon.hasSurface ? FindRecord(polygon.surface) : nullptr;
    const LWOVertexMap* map = nullptr;
    if (record) {
        auto found = maps_.find(record->uvMapName);
        if (found != maps_.end())
            map = &found->second;
    }
    CvPolygon face;
    if (!face.SetCornerCount(static_cast<int>(n)))
        return;
    face.shader = shader;
    for (size_t k = 0; k < n; ++k) {
        // Corners are taken in reverse, which flips the winding; the writer reverses them back.
        const uint32_t index = polygon.vertices[n - 1 - k];
        const LWOPoint& p = points_[index];
        float u = p.u, v = p.v;
        if (record) {
            const CvVector3 centre(record->centre[0], record->centre[1], record->centre[2]);
            const CvVector3 size(record->size[0], record->size[1], record->size[2]);
            CvWeldRecord r(p.x, p.y, p.z);
            // Projections 0, 1 and 2 compute UV from the point's position with the record's
            // centre, size and axis. Any other value except 5 keeps the point's own UV.
            switch (record->projection) {
            case 0:
                ModelIOUtilPlanarUV(r, centre, size, record->axis);
                u = r.v[3], v = r.v[4];
                break;
            case 1:
                ModelIOUtilCylindricalUV(r, centre, size, record->axis);
                u = r.v[3], v = r.v[4];
                break;
            case 2:
                ModelIOUtilSphericalUV(r, centre, record->axis);
                u = r.v[3], v = r.v[4];
                break;
            case 5: {
                // UV projection starts from zero, so when the surface names a map that is absent,
                // every corner gets (0, 0).
                u = v = 0.0f;
                if (!map)
                    break;
                auto over = map->overrides.find((uint64_t{index} << 32) | number);
                auto entry = map->entries.find(index);
                // An entry for this point on this polygon takes precedence over the point's entry
                // in the map.
                if (over != map->overrides.end())
                    u = over->second[0], v = over->second[1];
                else if (entry != map->entries.end())
                    u = entry->second[0], v = entry->second[1];
                break;
            }
            default:
                break;
            }
        }
        face.Positions()[k] = CvVector3(p.x, -p.y, -p.z);
        face.U()[k] = u;
        face.V()[k] = v;
    }
    // Only faces from the cylindrical and spherical projections are passed to FixSeams; planar and
    // map UVs are not.
    if (record && (record->projection == 1 || record->projection == 2))
        face.FixSeams(3);
    model_->AddFace(&face);
}

int CvSceneFormatLWO::Read(CvScene* scene, const char* options, Progress* progress) {
    std::vector<uint8_t> data;
    // The walk tells a LightWave object by its form and type itself.
    if (!LoadData(scene, data, /*checkSignature=*/false))
        return 0;
    // The model's materials are emptied before the reader adds its shaders.
    CvModel* model = LWBeginModel(scene, options);
    model->EmptyMaterials();
    // GetOffset becomes the base added to the cursor positions reported as progress.
    LWOReader reader(model, progress, GetOffset());
    if (!reader.Run(data))
        return Fail(reader.Error());
    return 1;
}
