// The SI_Mesh of a written model: the shape with positions, normals, colours and texture
// coordinate sets, one polygon list per material in order of first use, and the mesh's morph keys
// as a shape animation. The mesh is written from the node's converted copy (faces of at most four
// corners, each attribute with its own index lists), which goes back to the node on every path.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_convert.h"
#include "ox_keys.h"
#include "ox_mesh.h"
#include "ox_object.h"
#include "uncut_faces.h"
#include "xsi_module.h"
#include "xsi_writer.h"

namespace {

constexpr uint32_t kConvertCaller = 1;
constexpr uint32_t kConvertLargestFace = 4;
constexpr uint32_t kConvertFlags = kOxConvNormals | kOxConvTexCoords | kOxConvAllChannels | kOxConvColours;
constexpr int kMaxUVSets = 100;
constexpr uintptr_t kFirstMaterialAddress = 0x10000;  // smaller face material entries are placeholders


// Gives the converted mesh back to the node however the writing ends.
class Conversion {
public:
    explicit Conversion(ox_NODE* node) : node_(node) {
        request_.size = sizeof request_;
        request_.caller = kConvertCaller;
        request_.largestFace = kConvertLargestFace;
        request_.flags = kConvertFlags;
        ok_ = node_->Convert(&request_) != 0;
    }
    ~Conversion() { node_->ReleaseConversion(&request_); }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    /// The single converted mesh; null when the conversion failed or gave several.
    [[nodiscard]] ox_MESH* Mesh() const { return ok_ && !request_.resultList ? request_.resultMesh : nullptr; }

private:
    ox_NODE* node_;
    ox_CONVERT request_ = {};
    bool ok_ = false;
};

// One texture coordinate set of the converted mesh.
struct UVSet {
    int channel;
    int32_t** faces;
    const float* coords;
    int count;
};

// The sets present (coordinates and face lists), in channel order.
std::vector<UVSet> FindUVSets(ox_MESH* mesh) {
    std::vector<UVSet> sets;
    for (int n = 0; n < kMaxUVSets; ++n) {
        int32_t** faces = nullptr;
        float* coords = nullptr;
        if (mesh->GetTexChannel(n, &faces, &coords) != 1 || !faces || !coords)
            continue;
        const int count = mesh->GetArrayCountById(kOxArrTexCoords + n);
        if (count > 0)
            sets.push_back({n, faces, coords, count});
    }
    return sets;
}

bool HasNormals(const ox_MESH* mesh) { return mesh->normals && mesh->normalCount > 0 && mesh->normalFaces; }
bool HasColours(const ox_MESH* mesh) { return mesh->colours && mesh->colourCount > 0 && mesh->colourFaces; }

// The positions in the face of its distinct corners (the first corner of each vertex), into out;
// their number.
int DistinctCorners(const ox_MESH* mesh, int face, std::vector<int32_t>* out) {
    out->clear();
    const int32_t* list = mesh->faces ? mesh->faces[face] : nullptr;
    if (!list)
        return 0;
    const int n = mesh->FaceLength(face);
    for (int k = 0; k < n; ++k) {
        bool seen = false;
        for (int32_t at : *out)
            if (list[at] == list[k]) {
                seen = true;
                break;
            }
        if (!seen)
            out->push_back(k);
    }
    return static_cast<int>(out->size());
}

// The face's material: its own entry, or the mesh's for a placeholder entry or no entry array.
MATERIAL3D* MaterialKey(const ox_MESH* mesh, int face) {
    if (mesh->faceMaterials && mesh->faceMaterials[face] >= kFirstMaterialAddress)
        return reinterpret_cast<MATERIAL3D*>(mesh->faceMaterials[face]);
    return mesh->material;
}

// The polygons of one material: per polygon its face and how many corners it keeps, and the kept
// corners' positions in their faces, one after another.
struct Cluster {
    MATERIAL3D* material;
    std::vector<int32_t> faces;
    std::vector<uint8_t> sizes;      // faces have at most four corners after the conversion
    std::vector<int32_t> bigSizes;   // used instead when a face keeps more than 255
    std::vector<int32_t> corners;
    int64_t cornerCount = 0;
    [[nodiscard]] int Size(size_t p) const { return bigSizes.empty() ? sizes[p] : bigSizes[p]; }
};

}  // namespace

int TXSIWriter::CountUVSets(ox_MESH* mesh) const {
    if (!mesh)
        return 0;
    const int count = static_cast<int>(FindUVSets(mesh).size());
    return options_.saveAsVersion == 2 ? std::min(count, 1) : count;
}

int TXSIWriter::BuildPolygon(ox_MESH* mesh, int face, XsiPolygon* polygon, int exportedSets) const {
    if (!mesh || !polygon || face < 0 || face >= mesh->faceCount)
        return 0;
    const int n = DistinctCorners(mesh, face, &polygon->corners);
    polygon->vertices.clear();
    polygon->colours.clear();
    polygon->normals.clear();
    polygon->uvs.assign(static_cast<size_t>(std::max(exportedSets, 0)), {});
    if (n < 3)
        return 0;
    const auto gather = [&](int32_t* const* lists, std::vector<int32_t>* out) {
        const int32_t* list = lists ? lists[face] : nullptr;
        if (!list)
            return;
        for (int32_t k : polygon->corners)
            out->push_back(list[k]);
    };
    gather(mesh->faces, &polygon->vertices);
    if (HasColours(mesh))
        gather(mesh->colourFaces, &polygon->colours);
    if (HasNormals(mesh))
        gather(mesh->normalFaces, &polygon->normals);
    const std::vector<UVSet> sets = FindUVSets(mesh);
    for (int m = 0; m < exportedSets && m < static_cast<int>(sets.size()); ++m)
        gather(sets[static_cast<size_t>(m)].faces, &polygon->uvs[static_cast<size_t>(m)]);
    return 1;
}

bool TXSIWriter::IsEmptyMesh(ox_NODE* node) {
    if (!node || node->NodeType() != kOxNodeMesh)
        return false;
    const auto* mesh = static_cast<const ox_MESH*>(node);
    return mesh->vertexCount <= 0 && mesh->faceCount <= 0;
}

int TXSIWriter::WriteMesh(ox_KFNODE* meshRecord, ox_KFNODE* model) {
    if (!meshRecord || !meshRecord->node)
        return 0;
    Conversion conversion(meshRecord->node);
    ox_MESH* mesh = conversion.Mesh();
    if (!mesh) {
        XsiApi()->AddMessageA(2, ("dotXSI export: the mesh \"" + std::string(RecordName(meshRecord)) +
                                  "\" cannot be converted and is left out")
                                     .c_str());
        return 0;
    }
    if (const std::vector<int> lost = UncutFaces(meshRecord->node, static_cast<int>(kConvertLargestFace), false); !lost.empty())
        XsiApi()->AddMessageA(2, ("dotXSI export: the mesh \"" + std::string(RecordName(meshRecord)) + "\" " +
                                  UncutFacesText(meshRecord->node, lost))
                                     .c_str());
    const bool normals = HasNormals(mesh);
    const bool colours = HasColours(mesh);
    std::vector<UVSet> sets = FindUVSets(mesh);
    if (options_.saveAsVersion == 2 && sets.size() > 1)
        sets.erase(sets.begin() + 1, sets.end());
    const int setCount = static_cast<int>(sets.size());
    const bool colourLists = options_.color && colours;
    const bool uvLists = options_.textures && setCount > 0;
    const bool normalLists = options_.normals && normals;

    XsiLine line;
    WriteLine(line.Clear().Text("SI_Mesh ").Text(RecordName(model)).Text(" {"));
    BeginBlock();
    WriteLine(line.Clear().Text("SI_Shape SHP-").Text(RecordName(meshRecord)).Text("-ORG {"));
    BeginBlock();
    WriteLine(line.Clear().Int(1 + (normals ? 1 : 0) + (colours ? 1 : 0) + setCount).Text(","));
    WriteLine("\"ORDERED\",");
    const int vertexCount = std::max(mesh->vertexCount, 0);
    WriteLine(line.Clear().Int(vertexCount).Text(","));
    WriteLine("\"POSITION\",");
    for (int v = 0; v < vertexCount && !failed_; ++v) {
        const ox_VECTOR& p = mesh->vertices[v];
        const float xyz[3] = {p.x, p.y, p.z};
        WriteValues(line.Clear().Floats(xyz, 3), RecordName(meshRecord));
    }
    // Flipped normals point the other way, and the faces turn round with them (below).
    const float normalSign = options_.flipNormal ? -1.0f : 1.0f;
    if (normals) {
        WriteLine(line.Clear().Int(mesh->normalCount).Text(","));
        WriteLine("\"NORMAL\",");
        for (int i = 0; i < mesh->normalCount && !failed_; ++i) {
            const ox_VECTOR& n = mesh->normals[i];
            const float xyz[3] = {normalSign * n.x, normalSign * n.y, normalSign * n.z};
            WriteValues(line.Clear().Floats(xyz, 3), RecordName(meshRecord));
        }
    }
    if (colours) {
        WriteLine(line.Clear().Int(mesh->colourCount).Text(","));
        WriteLine("\"COLOR\",");
        for (int i = 0; i < mesh->colourCount && !failed_; ++i) {
            const ox_VECTOR& c = mesh->colours[i];
            const float rgba[4] = {c.x, c.y, c.z, mesh->vertexAlpha ? mesh->vertexAlpha[i] : 1.0f};
            WriteValues(line.Clear().Floats(rgba, 4), RecordName(meshRecord));
        }
    }
    for (int m = 0; m < setCount && !failed_; ++m) {
        const UVSet& set = sets[static_cast<size_t>(m)];
        WriteLine(line.Clear().Int(set.count).Text(","));
        if (options_.saveAsVersion == 2) {
            WriteLine("\"TEX_COORD_UV\",");
        } else {
            WriteLine(line.Clear().Text("\"TEX_COORD_UV").Int(m).Text("\","));
            WriteLine(line.Clear().Text("\"Texture_Projection").Int(m).Text("\","));
        }
        for (int i = 0; i < set.count && !failed_; ++i)
            WriteValues(line.Clear().Floats(set.coords + 2 * static_cast<size_t>(i), 2), RecordName(meshRecord));
    }
    CloseBlock();

    // Polygons into clusters by material, in order of first use; without materials all in one.
    std::vector<Cluster> clusters;
    std::unordered_map<MATERIAL3D*, size_t> clusterOf;
    std::vector<int32_t> kept;
    MATERIAL3D* lastMaterial = nullptr;
    size_t lastCluster = 0;
    for (int f = 0; f < mesh->faceCount; ++f) {
        const int n = DistinctCorners(mesh, f, &kept);
        if (n < 3)
            continue;
        MATERIAL3D* material = options_.materials ? MaterialKey(mesh, f) : nullptr;
        if (clusters.empty() || material != lastMaterial) {
            auto [it, added] = clusterOf.emplace(material, clusters.size());
            if (added)
                clusters.push_back({material, {}, {}, {}, {}, 0});
            lastMaterial = material;
            lastCluster = it->second;
        }
        Cluster& c = clusters[lastCluster];
        c.faces.push_back(f);
        if (n > 255 && c.bigSizes.empty())
            c.bigSizes.assign(c.sizes.begin(), c.sizes.end());
        if (c.bigSizes.empty())
            c.sizes.push_back(static_cast<uint8_t>(n));
        else
            c.bigSizes.push_back(n);
        c.corners.insert(c.corners.end(), kept.begin(), kept.end());
        c.cornerCount += n;
    }

    // One line per polygon: the entries of one of the face's index lists at the kept corners, the
    // other way round for flipped normals.
    const auto indexLines = [&](const Cluster& c, int32_t* const* lists) {
        size_t at = 0;
        for (size_t p = 0; p < c.faces.size() && !failed_; ++p) {
            const int n = c.Size(p);
            const int32_t* list = lists ? lists[c.faces[p]] : nullptr;
            line.Clear();
            for (int k = 0; k < n; ++k) {
                const int corner = options_.flipNormal ? n - 1 - k : k;
                line.Int(list ? list[c.corners[at + static_cast<size_t>(corner)]] : 0).Text(",");
            }
            at += static_cast<size_t>(n);
            WriteLine(line);
        }
    };
    for (size_t ci = 0; ci < clusters.size() && !failed_; ++ci) {
        const Cluster& c = clusters[ci];
        WriteLine("");
        const ox_KFMATERIAL* record = FindMaterialRecord(c.material);
        const std::string name = record ? MaterialName(record) : std::string();
        line.Clear().Text("SI_PolygonList ");
        if (record)
            line.Text(name);
        else
            line.Text("Cluster").Int(static_cast<long long>(ci));
        WriteLine(line.Text(" {"));
        BeginBlock();
        WriteLine(line.Clear().Int(static_cast<long long>(c.faces.size())).Text(","));
        std::string elements;
        const auto add = [&elements](const std::string& element) {
            if (!elements.empty())
                elements += '|';
            elements += element;
        };
        if (options_.compatibleWithXsi2 && options_.saveAsVersion != 2)
            add("IGNORE");
        if (colourLists)
            add("COLOR");
        if (uvLists)
            for (int m = 0; m < setCount; ++m)
                add(options_.saveAsVersion == 2 ? std::string("TEX_COORD_UV") : "TEX_COORD_UV" + std::to_string(m));
        if (normalLists)
            add("NORMAL");
        WriteLine(line.Clear().Text("\"").Text(elements).Text("\","));
        WriteLine(line.Clear().Text("\"").Text(record ? name : std::string()).Text("\","));
        WriteLine(line.Clear().Int(c.cornerCount).Text(","));
        for (size_t p = 0; p < c.faces.size() && !failed_; ++p)
            WriteLine(line.Clear().Int(c.Size(p)).Text(","));
        indexLines(c, mesh->faces);
        if (colourLists) {
            WriteLine("");
            indexLines(c, mesh->colourFaces);
        }
        if (uvLists)
            for (int m = 0; m < setCount; ++m) {
                WriteLine("");
                indexLines(c, sets[static_cast<size_t>(m)].faces);
            }
        if (normalLists) {
            WriteLine("");
            indexLines(c, mesh->normalFaces);
        }
        CloseBlock();
    }

    if (options_.animEnable)
        WriteShapeAnimation(meshRecord, mesh);
    CloseBlock();
    return 1;
}

namespace {

// The deepest chain of targets that morph themselves followed; a deeper one (or a cycle) takes the
// points of the target where it stops as they stand.
constexpr int kMaxMorphChain = 16;
constexpr double kFrameLimit = 1e9;  // frames beyond it are taken as the collector rounds them

}  // namespace

// The points of the scene's meshes as their morph tracks play them at a time, worked out beside
// the scene (which keeps its points): a blended track by the engine's formula, a plain one along
// straight lines between its keys, held beyond them, and a target that morphs itself played at the
// same time before its points are used. Each track's keys are grouped once.
class TXSIWriter::MorphPlayer {
public:
    explicit MorphPlayer(ox_ANIMATION* animation) : animation_(animation), buffers_(kMaxMorphChain + 1) {}

    /// A mesh's morph track as the player keeps it.
    struct Track {
        bool blended = false;
        std::vector<ox_MORPHKEY*> keys;                // in time order
        std::unique_ptr<OxMultiMorphTargets> targets;  // blended tracks
    };
    /// The mesh's morph track, looked up once: null when it has no keys.
    const Track* TrackOf(ox_MESH* mesh) {
        const auto [at, added] = tracks_.try_emplace(mesh);
        if (!added)
            return at->second.keys.empty() ? nullptr : &at->second;
        Track& track = at->second;
        ox_NODE_ANIMATION* animation = animation_ && mesh ? animation_->FindNodeAnimation(mesh) : nullptr;
        const int count = animation ? animation->GetKeyCount(kOxTrackMorph) : 0;
        for (int i = 0; i < count; ++i)
            if (auto* key = static_cast<ox_MORPHKEY*>(animation->GetKey(kOxTrackMorph, i)))
                track.keys.push_back(key);
        if (track.keys.empty())
            return nullptr;
        track.blended = (animation->GetTrackFlags(kOxTrackMorph) & kOxTrackMultiMorph) != 0;
        if (track.blended)
            track.targets = std::make_unique<OxMultiMorphTargets>(static_cast<int>(track.keys.size()),
                                                                  [&track](int i) { return track.keys[static_cast<size_t>(i)]; });
        return &track;
    }

    /// Whether a key stands for a mesh whose own track moves its points.
    bool MorphingTarget(const ox_MORPHKEY* key) { return !key->copy && key->target && TrackOf(key->target); }

    /// The mesh's points at a scene time into out (the mesh's own when nothing moves them); false
    /// when there are none.
    bool PointsAt(ox_MESH* mesh, float time, std::vector<ox_VECTOR>* out, int depth = 0) {
        const int count = std::max(mesh->vertexCount, 0);
        const Track* track = depth < kMaxMorphChain ? TrackOf(mesh) : nullptr;
        const auto own = [&] {
            out->assign(mesh->vertices, mesh->vertices + (mesh->vertices ? count : 0));
            return !out->empty();
        };
        if (!track)
            return own();
        // A target that morphs is played into a buffer of its own at this depth.
        const auto points = [&](ox_MORPHKEY* key, int* n) -> const ox_VECTOR* {
            if (!MorphingTarget(key) || key->target == mesh)
                return key->GetVertices(n);
            std::vector<ox_VECTOR>& played = Buffer(depth + 1, key->target);
            if (!PointsAt(key->target, time, &played, depth + 1))
                return key->GetVertices(n);
            *n = static_cast<int>(played.size());
            return played.data();
        };
        if (track->blended) {
            out->resize(static_cast<size_t>(count));
            return (count > 0 && track->targets->Blend(time, out->data(), count, points)) || own();
        }
        const auto later = std::upper_bound(track->keys.begin(), track->keys.end(), time,
                                            [](float t, const ox_MORPHKEY* k) { return t < k->time; });
        ox_MORPHKEY* before = later != track->keys.begin() ? *(later - 1) : track->keys.front();
        ox_MORPHKEY* after = later != track->keys.end() && later != track->keys.begin() ? *later : nullptr;
        int n0 = 0, n1 = 0;
        const ox_VECTOR* a = points(before, &n0);
        if (!a || n0 <= 0)
            return own();
        out->assign(a, a + n0);
        const ox_VECTOR* b = after ? points(after, &n1) : nullptr;
        if (!b || n1 != n0 || !(after->time > before->time))
            return true;
        const float f = (time - before->time) / (after->time - before->time), w = 1.0f - f;
        for (int i = 0; i < n0; ++i)
            (*out)[static_cast<size_t>(i)] = {w * a[i].x + f * b[i].x, w * a[i].y + f * b[i].y, w * a[i].z + f * b[i].z};
        return true;
    }

    /// Whether the mesh's track, or that of a target it takes, moves between keys other than along
    /// straight lines of its own keys: a target that morphs itself.
    bool Chained(ox_MESH* mesh) {
        const Track* track = TrackOf(mesh);
        return track && std::any_of(track->keys.begin(), track->keys.end(), [&](const ox_MORPHKEY* key) {
                   return key->target != mesh && MorphingTarget(key);
               });
    }

    /// The key times of the mesh's track and, through the targets that morph, of theirs.
    void KeyTimes(ox_MESH* mesh, std::vector<float>* times, int depth = 0) {
        const Track* track = depth < kMaxMorphChain ? TrackOf(mesh) : nullptr;
        if (!track)
            return;
        std::unordered_set<ox_MESH*> followed;
        for (const ox_MORPHKEY* key : track->keys) {
            times->push_back(key->time);
            if (key->target != mesh && MorphingTarget(key) && followed.insert(key->target).second)
                KeyTimes(key->target, times, depth + 1);
        }
    }

private:
    std::vector<ox_VECTOR>& Buffer(int depth, ox_MESH* target) { return buffers_[static_cast<size_t>(depth)][target]; }

    ox_ANIMATION* animation_;
    std::unordered_map<ox_MESH*, Track> tracks_;
    std::vector<std::unordered_map<ox_MESH*, std::vector<ox_VECTOR>>> buffers_;  // per depth, per target
};

std::vector<int> TXSIWriter::ShapeFrames(ox_MESH* mesh, MorphPlayer* player) {
    const MorphPlayer::Track* track = player->TrackOf(mesh);
    if (!track)
        return {};
    const bool chained = player->Chained(mesh);
    std::vector<int> frames;
    // A blend, or a chain of morphs, has no shape of its own at a key: a sampled save takes it at
    // every sampled frame.
    if (options_.sampleAnimation && (track->blended || chained)) {
        const long long count = SampleCount();
        const long long start = collector_->TimeToFrame(collector_->StartTime());
        for (long long i = 0; i < count; ++i)
            frames.push_back(static_cast<int>(std::clamp(start + i * options_.sampleRate, static_cast<long long>(INT32_MIN),
                                                         static_cast<long long>(INT32_MAX))));
        return frames;
    }
    // Keys on whole frames keep them; the file's frames are whole numbers, so a key between frames
    // gives way to the frames on either side of it, which the reader's straight lines join as the
    // key's own straight lines did.
    std::vector<float> times;
    player->KeyTimes(mesh, &times);
    const double rate = collector_->FrameRate();
    for (const float time : times) {
        const float written = collector_->WrittenTime(time);
        const double at = static_cast<double>(written) * rate;
        const int frame = collector_->TimeToFrame(written);
        if (!(std::fabs(at) < kFrameLimit) || std::fabs(at - frame) <= OnFrameWithin(at)) {
            frames.push_back(frame);
            continue;
        }
        frames.push_back(static_cast<int>(std::floor(at)));
        frames.push_back(static_cast<int>(std::ceil(at)));
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    // A target that morphs between the keys bends the blend between them: every frame it spans.
    if (chained && frames.size() > 1 && static_cast<int64_t>(frames.back()) - frames.front() < kMaxShapePoints) {
        const int first = frames.front(), last = frames.back();
        frames.clear();
        for (int f = first; f <= last; ++f)
            frames.push_back(f);
    }
    return frames;
}

void TXSIWriter::WriteShapeAnimation(ox_KFNODE* meshRecord, ox_MESH* converted) {
    // Looked up, never made: the export leaves the scene's animation as it is.
    auto* mesh = static_cast<ox_MESH*>(meshRecord->node);
    MorphPlayer player(animation_);
    const MorphPlayer::Track* track = player.TrackOf(mesh);
    if (!track)
        return;
    std::vector<int> frames = ShapeFrames(mesh, &player);
    if (frames.empty())
        return;
    const std::string name = RecordName(meshRecord);
    // Shapes the writer makes (of a blend or a chain) are whole shapes, one per frame: past the budget
    // every k-th frame is written (the first and last always), the smallest k that fits.
    const bool made = track->blended || player.Chained(mesh);
    const int64_t wanted = static_cast<int64_t>(frames.size()) * std::max(mesh->vertexCount, 1);
    if (made && frames.size() > 2 && wanted > kMaxShapePoints) {
        const int64_t step = (wanted + kMaxShapePoints - 1) / kMaxShapePoints;
        std::vector<int> kept;
        for (size_t j = 0; j + 1 < frames.size(); j += static_cast<size_t>(step))
            kept.push_back(frames[j]);
        kept.push_back(frames.back());
        frames.swap(kept);
        XsiApi()->AddMessageA(2, ("dotXSI export: the mesh \"" + name + "\" blends its shapes at more times than the "
                                  "file takes; one time in " + std::to_string(step) + " is written")
                                     .c_str());
    }
    const int shapes = static_cast<int>(frames.size());
    const double rate = collector_->FrameRate();

    XsiLine line;
    WriteLine(line.Clear().Text("SI_ShapeAnimation SHPANIM-").Text(name).Text(" {"));
    BeginBlock();
    WriteLine("\"LINEAR\",");
    WriteLine(line.Clear().Int(shapes).Text(","));
    std::vector<ox_VECTOR> points;
    for (int j = 0; j < shapes && !failed_; ++j) {
        // The moment of the scene the written frame stands for.
        const float written = rate > 0 ? static_cast<float>(frames[static_cast<size_t>(j)] / rate) : 0.0f;
        // Without points of its own a shape stands for the mesh at rest.
        if (!player.PointsAt(mesh, collector_->SceneTime(written), &points) && converted->vertices)
            points.assign(converted->vertices, converted->vertices + std::max(converted->vertexCount, 0));
        WriteLine(line.Clear().Text("SI_Shape SHP-").Text(name).Text("-").Int(j).Text(" {"));
        BeginBlock();
        WriteLine("1,");
        WriteLine("\"INDEXED\",");
        WriteLine(line.Clear().Int(static_cast<long long>(points.size())).Text(","));
        WriteLine("\"POSITION\",");
        for (size_t i = 0; i < points.size() && !failed_; ++i) {
            const float values[4] = {static_cast<float>(i), points[i].x, points[i].y, points[i].z};
            WriteValues(line.Clear().Floats(values, 4, true), name);
        }
        CloseBlock();
    }
    WriteLine(line.Clear().Text("SI_FCurve ").Text(name).Text("-SHPANIM-1 {"));
    BeginBlock();
    WriteLine(line.Clear().Text("\"").Text(name).Text("\","));
    WriteLine("\"SHPANIM-1\",");
    WriteLine("\"LINEAR\",");
    WriteLine("1,");
    WriteLine("1,");
    WriteLine(line.Clear().Int(shapes).Text(","));
    for (int j = 0; j < shapes && !failed_; ++j)
        WriteLine(line.Clear().Int(frames[static_cast<size_t>(j)]).Text(", ").Float(static_cast<float>(j)).Text(","));
    CloseBlock();
    CloseBlock();
}
