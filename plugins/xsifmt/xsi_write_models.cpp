// The model hierarchy of the written file: one SI_Model per model record with its base pose and
// local transform, its children (meshes first), lights, cameras with their roll and field-of-view
// curves, nulls, and after all models the envelopes of the skinned meshes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_mesh.h"
#include "ox_object.h"
#include "ox_scene.h"
#include "ox_skin.h"
#include "quoted_names.h"
#include "xsi_module.h"
#include "xsi_lexer.h"
#include "xsi_view_internal.h"
#include "xsi_writer.h"

namespace {

constexpr double kDegrees = kXsiDegreesPerRadian;
constexpr float kQuarterTurn = 1.5707964f;
constexpr double kStepsPerRadian = 1.2732395447351628;  // 4 / pi: a sample per 45 degrees
constexpr int kRollProperty = 500;
constexpr int kFovProperty = 501;
constexpr int kVisibleProperty = 100;
constexpr int kOpacityProperty = 210;
// The file's roll curve holds 90 degrees minus the engine's roll, which the reader turns back.
constexpr double kRollCurveOrigin = 90.0;
// How many float steps either side of a worked-out roll are looked at for the one a reader made.
constexpr int kRollSteps = 4;
// Points of a camera's or light's own frame nearer than this (relative to their size) are one.
constexpr double kSamePoint = 1e-6;
// An up whose part across the line of sight is less than this (relative to both lengths) gives a
// camera no roll.
constexpr double kUpAcross = 1e-9;

// An angle SettleDegrees looks at as the reader's matrix takes it (TXSIWriter::ReadBackMatrix):
// degrees made radians as a float, their cosine and sine as the engine's turn about an axis holds
// them. Taken once per angle, they make the reader's turn and scale to the last bit with the
// engine's products in the engine's order.
struct SettleTurn {
    double cos = 1, sin = 0;
    bool finite = true;
    static SettleTurn Of(float degrees) {
        const double radians = static_cast<float>(degrees / kDegrees);
        return {std::cos(radians), std::sin(radians), std::isfinite(radians)};
    }
};

// The world point p in the frame of node (its matrix taken as local to world).
ox_VECTOR ToLocal(ox_NODE* node, const ox_VECTOR& p) {
    OX_API* api = XsiApi();
    ox_MATRIX inverse;
    node->GetMatrix(&inverse);
    api->MatrixInvert(&inverse);
    ox_VECTOR out = p;
    api->TransformPoints(&inverse, &p, &out, 1);
    return out;
}

ox_VECTOR OriginOf(ox_NODE* node) {
    ox_MATRIX m;
    node->GetMatrix(&m);
    return {static_cast<float>(m.m[3][0]), static_cast<float>(m.m[3][1]), static_cast<float>(m.m[3][2])};
}

// The vector as the reader reads it back from the decimals written.
ox_VECTOR AsPrinted(const ox_VECTOR& v) {
    const auto printed = [](float c) { return XsiLexer::ParseFloat(XsiLine().Float(c).Str().c_str()); };
    return {printed(v.x), printed(v.y), printed(v.z)};
}

int DotXsiLightType(int kind) {
    switch (kind) {
    case kOxLightPoint: return 0;
    case kOxLightSpot: return 2;
    case kOxLightInfinite: return 3;
    case kOxLightBeam: return 1;
    default: return -1;
    }
}

// The roll a reader takes from a ROLL curve's value: 90 degrees less the value, each turned into
// radians as a float, as the reader turns them.
float RollOfCurveValue(float value) {
    const auto radians = [](float degrees) { return static_cast<float>(degrees / kDegrees); };
    return radians(static_cast<float>(kRollCurveOrigin)) - radians(value);
}

// Floats in the order of their values, as unsigned keys, and back.
uint32_t FloatKey(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u & 0x80000000u) ? ~u : u | 0x80000000u;
}
float FloatOfKey(uint32_t key) {
    const uint32_t u = (key & 0x80000000u) ? key & 0x7FFFFFFFu : ~key;
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// The ROLL curve value that a reader turns back into the roll (radians), or the nearest roll it can
// give: of the values it turns into that roll, the one with the fewest decimals, so that the same
// roll always gives the same text and a file saved, read and saved again is the same file. false
// where the value is no finite float.
bool RollCurveValue(float roll, float* out) {
    const double ideal = (static_cast<double>(RollOfCurveValue(0)) - roll) * kDegrees;
    if (!(std::fabs(ideal) <= std::numeric_limits<float>::max()))
        return false;
    // The roll a reader gets nearest the one wanted, from the floats about the ideal value.
    const float near = static_cast<float>(ideal);
    float best = near;
    double miss = HUGE_VAL;
    for (int step = -4; step <= 4; ++step) {
        const float candidate = FloatOfKey(FloatKey(near) + static_cast<uint32_t>(step));
        const double off = std::fabs(static_cast<double>(RollOfCurveValue(candidate)) - roll);
        if (std::isfinite(candidate) && off < miss)
            best = candidate, miss = off;
    }
    if (!std::isfinite(best))
        return false;
    // Every float the reader turns into that roll: the reading falls as the value rises.
    const float want = RollOfCurveValue(best);
    const uint32_t lowest = FloatKey(-std::numeric_limits<float>::max());
    const uint32_t highest = FloatKey(std::numeric_limits<float>::max());
    uint32_t lo = lowest, hi = FloatKey(best);  // the first value whose roll is not above want
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (RollOfCurveValue(FloatOfKey(mid)) <= want)
            hi = mid;
        else
            lo = mid + 1;
    }
    const uint32_t first = lo;
    lo = FloatKey(best), hi = highest;  // the last value whose roll is not below want
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo + 1) / 2;
        if (RollOfCurveValue(FloatOfKey(mid)) >= want)
            lo = mid;
        else
            hi = mid - 1;
    }
    const uint32_t last = lo;
    const double middle = (static_cast<double>(FloatOfKey(first)) + FloatOfKey(last)) / 2;
    for (int decimals = 0; decimals <= 12; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        const float candidate = static_cast<float>(std::round(middle * scale) / scale);
        if (FloatKey(candidate) >= first && FloatKey(candidate) <= last) {
            *out = candidate;
            return true;
        }
    }
    *out = best;
    return true;
}

struct ValueListDeleter {
    void operator()(ox_KFVALUES* list) const {
        if (list)
            list->Destroy();
    }
};

}  // namespace

namespace {

bool Finite(const ox_VECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Whether two points of a camera's or light's own frame are one as far as a line between them goes:
// within the rounding of the matrices that took a target's origin into that frame (kSamePoint of
// the first one's size, at least 1).
bool SamePoint(const ox_VECTOR& a, const ox_VECTOR& b) {
    const double size = std::max({1.0, std::fabs(static_cast<double>(a.x)), std::fabs(static_cast<double>(a.y)),
                                  std::fabs(static_cast<double>(a.z))});
    const double d = std::sqrt((static_cast<double>(a.x) - b.x) * (static_cast<double>(a.x) - b.x) +
                               (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.y) - b.y) +
                               (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.z) - b.z));
    return d <= kSamePoint * size;
}

// Whether a camera's up point stands off its line of sight: a part across it with length.
bool UpAcross(const TXSIWriter::CameraPoints& points) {
    const double sight[3] = {static_cast<double>(points.aim.x) - points.eye.x,
                             static_cast<double>(points.aim.y) - points.eye.y,
                             static_cast<double>(points.aim.z) - points.eye.z};
    const double up[3] = {static_cast<double>(points.upPoint.x) - points.eye.x,
                          static_cast<double>(points.upPoint.y) - points.eye.y,
                          static_cast<double>(points.upPoint.z) - points.eye.z};
    const double cross[3] = {sight[1] * up[2] - sight[2] * up[1], sight[2] * up[0] - sight[0] * up[2],
                             sight[0] * up[1] - sight[1] * up[0]};
    const double across = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    const double lengths = std::sqrt(sight[0] * sight[0] + sight[1] * sight[1] + sight[2] * sight[2]) *
                           std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    return across > kUpAcross * lengths;
}

}  // namespace

TXSIWriter::CameraPoints TXSIWriter::CameraView(ox_CAMERA* camera, bool* lost, bool* nowhere,
                                                 const ox_VECTOR* targetAt) {
    CameraPoints points;
    camera->GetEye(&points.eye, 0);
    camera->GetUp(&points.upPoint, 0);
    if (camera->target)
        points.aim = targetAt ? *targetAt : ToLocal(camera, OriginOf(camera->target));
    else
        camera->GetTargetPoint(&points.aim, 0);
    bool stood = false;
    if (!Finite(points.eye))
        points.eye = {0, 0, 0}, stood = true;
    if (!Finite(points.aim)) {
        stood = true;
        points.aim = camera->targetPoint;
        if (!Finite(points.aim))
            points.aim = {points.eye.x, points.eye.y, points.eye.z - 1};
    }
    // Standing on its target at the save's time, it looks nowhere then, and an interest on its
    // eye would have it look nowhere at every time: it takes a unit ahead of its eye, which the
    // model's turn brings onto the target wherever it has a line of sight.
    if (SamePoint(points.aim, points.eye)) {
        points.aim = {points.eye.x, points.eye.y, points.eye.z - 1};
        if (nowhere)
            *nowhere = true;
    }
    // An up that is no number comes of a roll that is none, which the roll's own warning names; an
    // up along the line of sight (taken where the camera stood on its target) gives it no roll.
    if (!Finite(points.upPoint) || !UpAcross(points)) {
        const ox_VECTOR up = XsiRollReference(
            {points.aim.x - points.eye.x, points.aim.y - points.eye.y, points.aim.z - points.eye.z});
        points.upPoint = {points.eye.x + up.x, points.eye.y + up.y, points.eye.z + up.z};
    }
    if (lost && stood)
        *lost = true;
    return points;
}

void TXSIWriter::LightPoints(ox_LIGHT* light, ox_VECTOR* from, ox_VECTOR* interest, bool* lost, bool* nowhere,
                             const ox_VECTOR* targetAt) {
    bool stood = false;
    *from = light->position;
    if (!Finite(*from))
        *from = {0, 0, 0}, stood = true;
    if (light->target)
        *interest = targetAt ? *targetAt : ToLocal(light, OriginOf(light->target));
    else
        *interest = {from->x + light->direction.x, from->y + light->direction.y, from->z + light->direction.z};
    if (!Finite(*interest) || SamePoint(*interest, *from)) {
        stood = stood || (LightAims(light) && !Finite(*interest));
        // Standing on the node it is aimed at, it shines nowhere at the save's time: the file's
        // interest takes the way it shines of its own.
        if (nowhere && LightAims(light) && light->target && Finite(*interest))
            *nowhere = true;
        *interest = {from->x + light->direction.x, from->y + light->direction.y, from->z + light->direction.z};
        if (!Finite(*interest) || SamePoint(*interest, *from))
            *interest = {from->x, from->y, from->z - 1};
    }
    if (lost && stood)
        *lost = true;
}

bool TXSIWriter::TargetInOwnFrame(ox_NODE* node, ox_NODE* target, ox_VECTOR* out) {
    if (!options_.animEnable || !animation_ || !collector_ || !collector_->HasAnimation() || !target)
        return false;
    // The first frame rather than the scene's time: a save at any time writes the same interest.
    const int first = collector_->TimeToFrame(collector_->StartTime());
    ox_MATRIX inverse = SceneWorldAt(node, first);
    const ox_MATRIX aimed = SceneWorldAt(target, first);
    XsiApi()->MatrixInvert(&inverse);
    const ox_VECTOR at = {static_cast<float>(aimed.m[3][0]), static_cast<float>(aimed.m[3][1]),
                          static_cast<float>(aimed.m[3][2])};
    *out = at;
    XsiApi()->TransformPoints(&inverse, &at, out, 1);
    return true;
}

TXSIWriter::CameraPoints TXSIWriter::WrittenCameraView(ox_CAMERA* camera, bool* lost, bool* nowhere) {
    ox_VECTOR at;
    return CameraView(camera, lost, nowhere, TargetInOwnFrame(camera, camera->target, &at) ? &at : nullptr);
}

void TXSIWriter::WrittenLightPoints(ox_LIGHT* light, ox_VECTOR* from, ox_VECTOR* interest, bool* lost,
                                    bool* nowhere) {
    ox_VECTOR at;
    LightPoints(light, from, interest, lost, nowhere, TargetInOwnFrame(light, light->target, &at) ? &at : nullptr);
}

int TXSIWriter::IsAnimated(ox_KFNODE* record, int any) {
    if (!collector_ || !record)
        return 0;
    int keyed = 0;
    for (int channel : {kOxKfTranslation, kOxKfRotation, kOxKfScaling})
        if (collector_->KeyCount(record, channel) > 0)
            ++keyed;
    return any ? (keyed > 0 ? 1 : 0) : (keyed == 3 ? 1 : 0);
}

void TXSIWriter::OpenModel(ox_KFNODE* record) {
    OX_API* api = XsiApi();
    const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
    WriteLine(XsiLine().Text("SI_Model ").Text(RecordName(record)).Text(" {"));
    BeginBlock();
    if (record->node && record->node->PivotMatrix()) {
        ox_MATRIX pose = *record->node->PivotMatrix();
        if (options_.swapYZ)
            api->MatrixRotateXYZ(&pose, quarterTurn);
        WriteTransform(pose, record, "BASEPOSE");
    }
    const ox_MATRIX local = WrittenLocal(record);
    if (options_.animEnable && collector_ && collector_->HasAnimation())
        NoteKeysOfNoNumber(record);
    if (options_.animEnable && options_.sampleAnimation) {
        WriteSampledModel(record, local);
    } else {
        WriteTransform(local, record, "SRT");
        if (options_.animEnable)
            WriteAnimation(record);
    }
    // Meshes held by the model come before its other children. A mesh without points or faces
    // is a null (as other formats' nulls arrive): the model alone stands for it, and reads back
    // as the same empty mesh.
    for (int i = 0; i < record->childCount && !failed_; ++i)
        if (ox_KFNODE* child = record->children[i]; child && IsMeshLeaf(child) && !IsEmptyMesh(child->node))
            WriteMesh(child, record);
}

void TXSIWriter::FindShapeOnlyNodes() {
    shapeOnly_.clear();
    std::unordered_set<const ox_NODE*> targets;
    for (int i = 0, n = animation_ ? animation_->GetNodeAnimationCount() : 0; i < n; ++i) {
        ox_NODE_ANIMATION* a = animation_->GetNodeAnimationAt(i);
        for (int k = 0, keys = a ? a->GetKeyCount(kOxTrackMorph) : 0; k < keys; ++k)
            if (auto* key = static_cast<ox_MORPHKEY*>(a->GetKey(kOxTrackMorph, k)); key && key->target &&
                                                                                  key->target != a->GetNode())
                targets.insert(key->target);
    }
    if (targets.empty())
        return;
    for (int i = 0, n = collector_->GetRecordCount(); i < n; ++i) {
        const ox_KFNODE* record = collector_->GetRecord(i);
        if (!record || !IsModelRecord(record) || !record->node || !targets.count(record->node))
            continue;
        // Hidden, or wholly see-through (a LightWave target dissolved away), and holding nothing.
        float opacity = 1;
        const bool unseen = !record->node->GetProperty(kVisibleProperty, nullptr) ||
                            (record->node->GetProperty(kOpacityProperty, &opacity) && opacity <= 0);
        const bool holds = std::any_of(record->children, record->children + record->childCount,
                                       [](const ox_KFNODE* child) { return child && !IsLeafOfModel(child); });
        if (unseen && !holds)
            shapeOnly_.insert(record);
    }
}

void TXSIWriter::WriteModel(ox_KFNODE* record) {
    if (shapeOnly_.count(record))
        return;
    // Models nest as deep as the scene's hierarchy: the walk keeps its own stack of open models,
    // each with the index of its next child.
    std::vector<std::pair<ox_KFNODE*, int>> open;
    OpenModel(record);
    open.emplace_back(record, 0);
    while (!open.empty() && !failed_) {
        auto& [model, next] = open.back();
        if (next >= model->childCount) {
            CloseBlock();
            open.pop_back();
            continue;
        }
        ox_KFNODE* child = model->children[next++];
        if (!child || IsMeshLeaf(child) || shapeOnly_.count(child))
            continue;
        if (IsModelRecord(child)) {
            OpenModel(child);
            open.emplace_back(child, 0);
            continue;
        }
        if (!child->node)
            continue;
        switch (child->node->NodeType()) {
        case kOxNodeLight:
            WriteLight(child, RecordName(child).c_str());
            if (options_.animEnable)
                WriteAnimation(child);
            break;
        case kOxNodeCamera: WriteCamera(child, RecordName(child).c_str()); break;
        default: WriteNull(child, RecordName(child).c_str()); break;
        }
    }
}

void TXSIWriter::WriteTransform(const ox_MATRIX& given, ox_KFNODE* record, const char* prefix) {
    // A matrix holding a number that is no finite number (a node placed where none says) is
    // written as none there, and told: its turn and scale when they hold one, else the axes of its
    // place that do. (Taken apart as it is, it would give a turn made up of the rest.)
    ox_MATRIX matrix = given;
    bool turns = true;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            turns = turns && std::isfinite(matrix.m[r][c]);
    for (int r = 0; r < 3 && !turns; ++r)
        for (int c = 0; c < 3; ++c)
            matrix.m[r][c] = r == c ? 1.0 : 0.0;
    if (!turns)
        NoteNoNumber(record);
    for (int c = 0; c < 3; ++c)
        if (!std::isfinite(matrix.m[3][c])) {
            matrix.m[3][c] = 0;
            NoteNoNumber(record);
        }
    float translation[3] = {0, 0, 0};
    float angles[3] = {0, 0, 0};
    float scale[3] = {1, 1, 1};
    XsiApi()->MatrixDecompose(&matrix, translation, angles, scale, nullptr, nullptr);
    DropRoundings(matrix, translation, angles);
    float degrees[3];
    for (int a = 0; a < 3; ++a)
        degrees[a] = static_cast<float>(angles[a] * kDegrees);
    SettleDegrees(matrix, scale, degrees, translation);
    WriteTransformValues(scale, degrees, translation, record, prefix);
}

ox_MATRIX TXSIWriter::ReadBackMatrix(const float scale[3], const float degrees[3], const float translation[3]) {
    OX_API* api = XsiApi();
    ox_MATRIX m;
    api->MatrixIdentity(&m);
    const ox_VECTOR scaled = {scale[0], scale[1], scale[2]}, placed = {translation[0], translation[1], translation[2]};
    const float radians[3] = {static_cast<float>(degrees[0] / kDegrees), static_cast<float>(degrees[1] / kDegrees),
                              static_cast<float>(degrees[2] / kDegrees)};
    api->MatrixScale(&m, &scaled);
    api->MatrixRotateXYZ(&m, radians);
    api->MatrixTranslate(&m, &placed);
    return m;
}

void TXSIWriter::SettleDegrees(const ox_MATRIX& matrix, const float scale[3], float degrees[3],
                               const float translation[3]) {
    // How far the matrix a reader makes of the values stands from the one written: the largest
    // difference of the turn and scale's numbers (one that is no number counts for none).
    const auto miss = [&](const float angles[3]) {
        const ox_MATRIX m = ReadBackMatrix(scale, angles, translation);
        double worst = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(m.m[r][c] - matrix.m[r][c]));
        return std::isnan(worst) ? HUGE_VAL : worst;
    };
    double nearest = miss(degrees);
    if (nearest == 0 || !std::isfinite(nearest))
        return;
    // A matrix a reader made of angles is made again by those angles, which lie a float step or so
    // from the ones worked out of it: taken, the transform reads back the same on every save. Of
    // each angle and its kSettleSteps float steps either side, x before y before z, each nearer
    // than all before it is taken.
    constexpr int kCandidates = 2 * kSettleSteps + 1;
    float candidates[3][kCandidates];
    SettleTurn turns[3][kCandidates];
    for (int a = 0; a < 3; ++a) {
        float below = degrees[a], above = degrees[a];
        candidates[a][0] = degrees[a];
        for (int step = 1; step <= kSettleSteps; ++step) {
            below = std::nextafter(below, -HUGE_VALF);
            above = std::nextafter(above, HUGE_VALF);
            candidates[a][2 * step - 1] = below;
            candidates[a][2 * step] = above;
        }
        for (int i = 0; i < kCandidates; ++i)
            turns[a][i] = SettleTurn::Of(candidates[a][i]);
    }
    const bool scaleFinite = std::isfinite(scale[0]) && std::isfinite(scale[1]) && std::isfinite(scale[2]);
    const double s0 = scale[0], s1 = scale[1], s2 = scale[2];
    // Whether a number of the read-back stands as near as the nearest yet or farther: then the
    // angles it was made of are not taken (a difference that is no number counts for none).
    const auto noNearer = [&](double made, int r, int c) { return std::fabs(made - matrix.m[r][c]) >= nearest; };
    float best[3] = {degrees[0], degrees[1], degrees[2]};
    for (int i = 0; i < kCandidates; ++i) {
        const SettleTurn& x = turns[0][i];
        // The scale times the turn about x: rows 1 and 2 (row 0 is the scale's x alone).
        const double a11 = s1 * x.cos, a12 = s1 * x.sin, a21 = s2 * -x.sin, a22 = s2 * x.cos;
        for (int j = 0; j < kCandidates; ++j) {
            const SettleTurn& y = turns[1][j];
            // Times the turn about y; the turn about z leaves its column 2 as it is.
            const double b[3][3] = {{s0 * y.cos, 0, s0 * -y.sin}, {a12 * y.sin, a11, a12 * y.cos},
                                    {a22 * y.sin, a21, a22 * y.cos}};
            const bool finite = scaleFinite && x.finite && y.finite;
            if (finite && (noNearer(b[0][2], 0, 2) || noNearer(b[1][2], 1, 2) || noNearer(b[2][2], 2, 2)))
                continue;
            for (int k = 0; k < kCandidates; ++k) {
                const SettleTurn& z = turns[2][k];
                const float angles[3] = {candidates[0][i], candidates[1][j], candidates[2][k]};
                if (!finite || !z.finite) {
                    // An angle that is no finite number: the reader's matrix as the engine makes it.
                    if (const double m = miss(angles); m < nearest) {
                        nearest = m;
                        std::copy_n(angles, 3, best);
                    }
                    continue;
                }
                double made[3][3];
                bool nearer = true;
                for (int r = 0; r < 3 && nearer; ++r) {
                    made[r][0] = b[r][0] * z.cos + b[r][1] * -z.sin;
                    made[r][1] = b[r][0] * z.sin + b[r][1] * z.cos;
                    made[r][2] = b[r][2];
                    // (Column 2 again: the nearest may have come nearer since it was looked at.)
                    nearer = !noNearer(made[r][0], r, 0) && !noNearer(made[r][1], r, 1) && !noNearer(made[r][2], r, 2);
                }
                if (!nearer)
                    continue;
                double worst = 0;
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::fabs(made[r][c] - matrix.m[r][c]));
                nearest = worst;
                std::copy_n(angles, 3, best);
            }
        }
    }
    std::copy_n(best, 3, degrees);
}

void TXSIWriter::DropRoundings(const ox_MATRIX& matrix, float translation[3], float angles[3]) {
    // Far below a float's own steps, far above a double's rounding of the products.
    constexpr double kRoundingOfZero = 1e-12;
    double size = 1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            size = std::max(size, std::fabs(matrix.m[r][c]));
    // A zero stays as it came (a turn of none gives -0 about y), a rounding of it becomes 0.
    for (int a = 0; a < 3; ++a) {
        if (translation[a] != 0 && std::fabs(translation[a]) <= kRoundingOfZero * size)
            translation[a] = 0;
        if (angles[a] != 0 && std::fabs(angles[a]) <= kRoundingOfZero)
            angles[a] = 0;
    }
}

void TXSIWriter::WriteTransformValues(const float scale[3], const float degrees[3], const float translation[3],
                                      ox_KFNODE* record, const char* prefix) {
    XsiLine open;
    open.Text("SI_Transform ");
    if (prefix && *prefix)
        open.Text(prefix).Text("-");
    open.Text(RecordName(record)).Text(" {");
    WriteLine(open);
    BeginBlock();
    // A value that is no finite number (a node placed where none says) is written as none: a scale
    // of 1, no turn, no move.
    const float* parts[3] = {scale, degrees, translation};
    const float none[3] = {1, 0, 0};
    for (int p = 0; p < 3; ++p)
        for (int a = 0; a < 3; ++a) {
            float value = parts[p][a];
            if (!std::isfinite(value)) {
                value = none[p];
                NoteNoNumber(record);
            }
            WriteLine(XsiLine().Float(value).Text(","));
        }
    CloseBlock();
}

float TXSIWriter::FiniteOr(float value, float none, ox_KFNODE* record) {
    if (std::isfinite(value))
        return value;
    NoteNoNumber(record);
    return none;
}

void TXSIWriter::WriteNull(ox_KFNODE* record, const char* name) {
    (void)record;
    WriteLine(XsiLine().Text("SI_Null ").Text(name).Text(" {"));
    WriteLine("}");
}

void TXSIWriter::WriteLight(ox_KFNODE* record, const char* name) {
    if (!record->node || record->node->NodeType() != kOxNodeLight)
        return;
    auto* light = static_cast<ox_LIGHT*>(record->node);
    const int type = DotXsiLightType(light->kind);
    WriteLine(XsiLine().Text("SI_Light ").Text(name).Text(" {"));
    BeginBlock();
    WriteLine(XsiLine().Int(type).Text(","));
    const float colour[3] = {FiniteOr(light->colour.x, 0, record), FiniteOr(light->colour.y, 0, record),
                             FiniteOr(light->colour.z, 0, record)};
    WriteLine(XsiLine().Floats(colour, 3, true));
    ox_VECTOR from, aim;
    bool lost = false, nowhere = false;
    WrittenLightPoints(light, &from, &aim, &lost, &nowhere);
    if (lost)
        NoteNoNumber(record);
    if (nowhere)
        NoteLooksNowhere(record);
    const float position[3] = {from.x, from.y, from.z};
    WriteLine(XsiLine().Floats(position, 3, true));
    // Spots, beams and infinite lights aim: the reader takes the point after the position as the
    // interest. One aimed at a node turns its model to follow it (AimTarget).
    if (LightAims(light)) {
        const float interest[3] = {aim.x, aim.y, aim.z};
        WriteLine(XsiLine().Floats(interest, 3, true));
    }
    if (type == 2) {
        const float cone[2] = {FiniteOr(static_cast<float>(light->inner * kDegrees), 0, record),
                               FiniteOr(static_cast<float>((light->outer - light->inner) * kDegrees), 0, record)};
        WriteLine(XsiLine().Floats(cone, 2, true));
    }
    CloseBlock();
}

double TXSIWriter::FileRollDegrees(const ox_VECTOR& eye, const ox_VECTOR& aim, const ox_VECTOR& upPoint) {
    double d[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                   static_cast<double>(aim.z) - eye.z};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 1e-12))
        return 0;
    for (double& c : d)
        c /= length;
    const double u0[3] = {static_cast<double>(upPoint.x) - eye.x, static_cast<double>(upPoint.y) - eye.y,
                          static_cast<double>(upPoint.z) - eye.z};
    const ox_VECTOR reference = XsiRollReference({aim.x - eye.x, aim.y - eye.y, aim.z - eye.z});
    const double y0[3] = {reference.x, reference.y, reference.z};
    // Both directions projected onto the plane across the line of sight.
    double u[3], y[3];
    const double ud = u0[0] * d[0] + u0[1] * d[1] + u0[2] * d[2];
    const double yd = y0[0] * d[0] + y0[1] * d[1] + y0[2] * d[2];
    for (int i = 0; i < 3; ++i) {
        u[i] = u0[i] - ud * d[i];
        y[i] = y0[i] - yd * d[i];
    }
    const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double yl = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    if (!(ul > 1e-9) || !(yl > 1e-9))
        return 0;
    // The angle about the line of sight that turns the up direction into Y.
    const double cross[3] = {u[1] * y[2] - u[2] * y[1], u[2] * y[0] - u[0] * y[2], u[0] * y[1] - u[1] * y[0]};
    const double sine = cross[0] * d[0] + cross[1] * d[1] + cross[2] * d[2];
    const double cosine = u[0] * y[0] + u[1] * y[1] + u[2] * y[2];
    return std::atan2(sine, cosine) * kDegrees;
}

float TXSIWriter::SettledRoll(const ox_VECTOR& eye, const ox_VECTOR& aim, const ox_VECTOR& upPoint) {
    OX_API* api = XsiApi();
    const float roll = static_cast<float>(FileRollDegrees(eye, aim, upPoint));
    if (!std::isfinite(roll))
        return roll;
    // How far the up point a reader makes of a roll stands from the camera's.
    const auto miss = [&](float degrees) {
        const ox_VECTOR made = XsiRolledUpPoint(api, eye, aim, static_cast<float>(degrees / kDegrees));
        const double d[3] = {static_cast<double>(made.x) - upPoint.x, static_cast<double>(made.y) - upPoint.y,
                             static_cast<double>(made.z) - upPoint.z};
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    };
    // The roll a reader made the camera's up of is among the floats a few steps from the one worked
    // out, and gives that up back exactly: taking it, the camera's roll comes back unchanged.
    float best = roll, below = roll, above = roll;
    double nearest = miss(roll);
    for (int step = 0; step < kRollSteps && nearest > 0; ++step) {
        below = std::nextafter(below, -HUGE_VALF);
        above = std::nextafter(above, HUGE_VALF);
        for (const float candidate : {below, above})
            if (const double m = miss(candidate); m < nearest)
                best = candidate, nearest = m;
    }
    return best;
}

void TXSIWriter::WriteCamera(ox_KFNODE* record, const char* name) {
    if (!record->node || record->node->NodeType() != kOxNodeCamera)
        return;
    OX_API* api = XsiApi();
    auto* camera = static_cast<ox_CAMERA*>(record->node);
    ox_KEYTRACK* rollTrack = animation_ ? animation_->FindValueTrack(camera, kRollProperty) : nullptr;
    ox_KEYTRACK* fovTrack = animation_ ? animation_->FindValueTrack(camera, kFovProperty) : nullptr;
    const bool rollCurve = options_.animEnable && rollTrack && rollTrack->GetKeyCount() > 0;
    const bool fovCurve = options_.animEnable && fovTrack && fovTrack->GetKeyCount() > 0;

    // The position, the interest and the transform made from them are finite whatever the aim
    // holds at the save's time, as the curves are.
    bool lost = false, nowhere = false;
    const auto [eye, aim, upPoint] = WrittenCameraView(camera, &lost, &nowhere);
    if (lost)
        NoteNoNumber(record);
    if (nowhere)
        NoteLooksNowhere(record);
    if (!rollCurve)
        NoteCollapsedUp(record);

    // The camera's own frame against a camera looking down -z with +y up.
    const ox_VECTOR origin = {0, 0, 0};
    ox_VECTOR view = {aim.x - eye.x, aim.y - eye.y, aim.z - eye.z};
    api->Vec3Normalize(&view);
    const ox_VECTOR up = {upPoint.x - eye.x, upPoint.y - eye.y, upPoint.z - eye.z};
    ox_MATRIX own, reference;
    api->MatrixFromPoints(&own, &origin, &view, &up);
    const ox_VECTOR ahead = {0, 0, -1}, above = {0, 1, 0};
    api->MatrixFromPoints(&reference, &origin, &ahead, &above);
    api->MatrixInvert(&reference);
    api->MatrixPostMultiply(&reference, &own);
    WriteFCurves(record, kOxKfTranslation, &reference, &eye);
    WriteFCurves(record, kOxKfRotation, &reference, &eye);
    WriteFCurves(record, kOxKfScaling, &reference, &eye);

    WriteLine(XsiLine().Text("SI_Camera ").Text(name).Text(" {"));
    BeginBlock();
    const float position[3] = {eye.x, eye.y, eye.z};
    const float interest[3] = {aim.x, aim.y, aim.z};
    WriteLine(XsiLine().Floats(position, 3, true));
    WriteLine(XsiLine().Floats(interest, 3, true));
    // The roll from the position and interest as the reader will read them, so that both take
    // the same reference for a line of sight near Y.
    const float roll = rollCurve ? 0.0f : SettledRoll(AsPrinted(eye), AsPrinted(aim), upPoint);
    WriteLine(XsiLine().Float(roll).Text(","));
    float nearClip = 0, farClip = 0;
    camera->GetClip(&nearClip, &farClip);
    WriteLine(XsiLine().Float(FiniteOr(static_cast<float>(camera->GetFov() * kDegrees), 0, record)).Text(","));
    WriteLine(XsiLine().Float(FiniteOr(nearClip, 0, record)).Text(","));
    WriteLine(XsiLine().Float(FiniteOr(farClip, 0, record)).Text(","));

    if (rollCurve)
        WriteRollCurve(record, name, rollTrack);
    // Field-of-view keys whose angle is no finite number are left out, and told.
    std::vector<float> fovTimes, fovValues;
    for (int k = 0, count = fovCurve ? fovTrack->GetKeyCount() : 0; k < count; ++k)
        if (ox_VALUEKEY* key = fovTrack->GetKey(k)) {
            if (!std::isfinite(static_cast<float>(key->GetFloat() * kDegrees))) {
                NoteNoNumber(record);
                continue;
            }
            fovTimes.push_back(key->time);
            fovValues.push_back(key->GetFloat());
        }
    if (fovCurve && !fovTimes.empty()) {
        WriteLine(XsiLine().Text("SI_FCurve ").Text(name).Text("-FOV {"));
        BeginBlock();
        WriteLine(XsiLine().Text("\"").Text(name).Text("\","));
        WriteLine("\"FOV\",");
        WriteLine("\"LINEAR\",");
        WriteLine("1, 1,");
        WriteLine(XsiLine().Int(static_cast<long long>(fovTimes.size())).Text(","));
        for (const auto& [frame, k] : WrittenFrames(fovTimes))
            WriteLine(XsiLine().Int(frame).Text(", ").Float(static_cast<float>(fovValues[k] * kDegrees)).Text(","));
        CloseBlock();
    }
    CloseBlock();
}

void TXSIWriter::WriteRollCurve(ox_KFNODE* record, const char* name, ox_KEYTRACK* track) {
    // Sample times: each key's own time, and between two keys one sample per 45 degrees of roll.
    std::unique_ptr<ox_KFVALUES, ValueListDeleter> times(collector_->NewValueList(record, 1));
    if (!times)
        return;
    const int keys = track->GetKeyCount();
    for (int k = 0; k < keys; ++k) {
        ox_VALUEKEY* key = track->GetKey(k);
        if (!key)
            continue;
        if (k > 0) {
            ox_VALUEKEY* previous = track->GetKey(k - 1);
            const double delta = previous ? std::fabs(static_cast<double>(key->GetFloat()) - previous->GetFloat()) : 0;
            const double steps = std::min(delta * kStepsPerRadian, static_cast<double>(kMaxRollSteps));
            const int n = previous && std::isfinite(steps) ? static_cast<int>(steps) : 0;
            if (n > 0) {
                const double dt = (static_cast<double>(key->time) - previous->time) / n;
                for (int i = 0; i < n; ++i)
                    collector_->AppendValue(times.get(), static_cast<float>(previous->time + dt * (i + 0.5)));
            }
        }
        collector_->AppendValue(times.get(), key->time);
    }

    // The roll the track gives at the frame each sample is written at, a frame once (the file plays
    // straight lines between frames, as the track does between its keys). A roll that is no number
    // is left out.
    const int count = times->GetCount();
    std::vector<int> frames;
    frames.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        frames.push_back(collector_->TimeToFrame(collector_->WrittenTime(times->GetValue(i))));
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    const double rate = collector_->FrameRate();
    std::vector<std::pair<int, float>> samples;  // frame, the curve's value
    samples.reserve(frames.size());
    bool lost = false;
    for (const int frame : frames) {
        const float time = collector_->SceneTime(rate > 0 ? static_cast<float>(frame / rate) : 0.0f);
        ox_VECTOR value = {0, 0, 0};
        float written = 0;
        if (!track->Evaluate(time, &value) || !std::isfinite(value.x)) {
            lost = true;
            continue;
        }
        // The track's own value: it plays straight lines between its keys, of whole turns too, and
        // the samples lie on them. (An equivalent angle near the sample before, as a roll read from
        // the camera would need, would move a roll of more than a turn by whole turns at some
        // frames only, and the file would spin between them.)
        // A roll so large that its degrees are no float is left out as one that is no number.
        if (!RollCurveValue(value.x, &written)) {
            lost = true;
            continue;
        }
        samples.emplace_back(frame, written);
    }
    if (lost)
        lostRolls_.push_back(name);
    WriteLine(XsiLine().Text("SI_FCurve ").Text(name).Text("-ROLL {"));
    BeginBlock();
    WriteLine(XsiLine().Text("\"").Text(name).Text("\","));
    WriteLine("\"ROLL\",");
    WriteLine("\"LINEAR\",");
    WriteLine("1, 1,");
    WriteLine(XsiLine().Int(static_cast<long long>(samples.size())).Text(","));
    for (size_t i = 0; i < samples.size() && !failed_; ++i)
        WriteLine(XsiLine().Int(samples[i].first).Text(", ").Float(samples[i].second).Text(","));
    CloseBlock();
}

void TXSIWriter::WarnCameras() {
    OX_API* api = XsiApi();
    if (!thinned_.empty())
        api->AddMessageA(2, ("dotXSI export: the motion of these models needs more keys than " +
                             std::to_string(kMaxPoseKeys) +
                             " a model; between the keys written it moves along straight lines: " + QuotedNames(thinned_))
                                .c_str());
    if (!lostKeys_.empty())
        api->AddMessageA(2, ("dotXSI export: these models, meshes and materials have keys or values that are no "
                             "finite number, which the file leaves out (their curves are written from their other "
                             "keys, their transforms without them, their other values as 0): " + QuotedNames(lostKeys_))
                                .c_str());
    if (!sheared_.empty())
        api->AddMessageA(2, ("dotXSI export: these models ride on a camera or light aimed at a target and scaled "
                             "differently along its axes, or on what rides on one; where they stand against its "
                             "written pose needs a shear, which a transform cannot hold: their rows are written "
                             "without it, so their turn and scale are not the scene's; their places are kept, and "
                             "a camera or light among them looks where it looked: " +
                             QuotedNames(sheared_))
                                .c_str());
    if (!blind_.empty())
        api->AddMessageA(2, ("dotXSI export: these cameras and lights stand on the target they are aimed at at "
                             "some frames and look nowhere there, which a file's interest cannot show: there they "
                             "keep their place and turn and look at their interest: " + QuotedNames(blind_))
                                .c_str());
    if (!flat_.empty())
        api->AddMessageA(2, ("dotXSI export: these models are scaled to nothing along an axis at some frames, or "
                             "ride on a model that is, where a transform cannot hold the turn of an axis of no "
                             "length: there it is made up, and between their keys they move along straight lines: " + QuotedNames(flat_))
                                .c_str());
    if (!upless_.empty())
        api->AddMessageA(2, ("dotXSI export: these cameras and lights look along their up direction at some "
                             "frames, where no turn can show which way is up; those frames are left out of their "
                             "keys, and there they turn as the frames beside them do: " + QuotedNames(upless_))
                                .c_str());
    if (!offLook_.empty())
        api->AddMessageA(2, ("dotXSI export: these cameras and lights ride on a model whose world is flattened "
                             "(scaled to nothing) into a plane or a line that what they are aimed at lies off at "
                             "some frames, so that no turn makes them look or shine at it: there they keep their "
                             "place and their own turn, and look or shine along that world: " + QuotedNames(offLook_))
                                .c_str());
    if (!offPlane_.empty())
        api->AddMessageA(2, ("dotXSI export: these models ride on a camera or light aimed at a target and scaled to "
                             "nothing along an axis, which its look lays in another plane than the one it was "
                             "flattened into, where what rides on it lies: they do not stand where they stood (their "
                             "place, their rows and the way a camera or light among them looks or shines): " +
                             QuotedNames(offPlane_))
                                .c_str());
    if (!collapsed_.empty())
        api->AddMessageA(2, ("dotXSI export: these cameras have no up at some frames: they, or what they ride "
                             "on, are scaled to nothing so that their up falls along their line of sight, where "
                             "what shows as their up is the rounding of numbers; there a reader makes their up "
                             "anew (their eye and line of sight are kept): " + QuotedNames(collapsed_))
                                .c_str());
    if (!lostRolls_.empty())
        api->AddMessageA(2, ("dotXSI export: the roll of these cameras is no finite number at some times, which "
                             "their roll curves leave out: " + QuotedNames(lostRolls_))
                                .c_str());
}

void TXSIWriter::WriteEnvelopes() {
    if (!collector_)
        return;
    // Each skinned mesh once, in record order, with the record it was first met in.
    std::vector<std::pair<ox_KFNODE*, ox_SKIN*>> skinned;
    std::unordered_set<ox_NODE*> seen;
    for (int i = 0, n = collector_->GetRecordCount(); i < n; ++i) {
        ox_KFNODE* record = collector_->GetRecord(i);
        if (!record || !record->node || record->node->NodeType() != kOxNodeMesh || !seen.insert(record->node).second)
            continue;
        if (auto* skin = static_cast<ox_SKIN*>(static_cast<ox_MESH*>(record->node)->FindSkin()))
            skinned.emplace_back(record, skin);
    }
    long long total = 0;
    for (const auto& [record, skin] : skinned) {
        int bones = 0;
        if (WriteSkinEnvelopes(skin, record, 1, &bones))
            total += bones;
    }
    if (total <= 0)
        return;
    WriteLine("SI_EnvelopeList {");
    BeginBlock();
    WriteLine(XsiLine().Int(total).Text(","));
    for (const auto& [record, skin] : skinned) {
        if (failed_)
            break;
        int bones = 0;
        WriteSkinEnvelopes(skin, record, 0, &bones);
    }
    CloseBlock();
}

int TXSIWriter::WriteSkinEnvelopes(ox_SKIN* skin, ox_KFNODE* meshRecord, int countOnly, int* count) {
    if (count)
        *count = 0;
    if (!skin || !meshRecord || !meshRecord->node)
        return 0;
    auto* mesh = static_cast<ox_MESH*>(meshRecord->node);
    const int vertices = std::max(mesh->vertexCount, 0);
    std::vector<ox_NODE*> bones;
    std::unordered_set<ox_NODE*> known;
    for (int v = 0; v < vertices; ++v) {
        const int influences = skin->GetInfluenceCount(v);
        for (int k = 0; k < influences; ++k) {
            ox_NODE* bone = nullptr;
            float weight = 0;
            if (skin->GetInfluence(v, k, &bone, &weight) && bone && known.insert(bone).second)
                bones.push_back(bone);
        }
    }
    std::vector<ox_KFNODE*> records;
    records.reserve(bones.size());
    for (ox_NODE* bone : bones) {
        ox_KFNODE* record = FindRecordOfNode(bone);
        if (!record)
            return 0;
        records.push_back(record);
    }
    if (count)
        *count = static_cast<int>(bones.size());
    if (countOnly)
        return 1;
    const ox_KFNODE* model = IsModelRecord(meshRecord) || !meshRecord->parent ? meshRecord : meshRecord->parent;
    for (size_t b = 0; b < bones.size() && !failed_; ++b) {
        WriteLine("SI_Envelope skin {");
        BeginBlock();
        WriteLine(XsiLine().Text("\"").Text(RecordName(model)).Text("\","));
        WriteLine(XsiLine().Text("\"").Text(RecordName(records[b])).Text("\","));
        WriteLine(XsiLine().Int(vertices).Text(","));
        for (int v = 0; v < vertices && !failed_; ++v)
            WriteValues(XsiLine()
                            .Int(v)
                            .Text(", ")
                            .Float(static_cast<float>(100.0 * skin->GetWeight(v, bones[b])))
                            .Text(","),
                        RecordName(model));
        CloseBlock();
    }
    return 1;
}
