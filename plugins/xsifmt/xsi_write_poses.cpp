// The motion of the written models as the scene plays it. A key save's curves are checked against
// the scene's animation at whole frames; where their straight lines would leave it (a pivot's arc,
// a spline, angles that do not turn along a line, a key between frames, a repeat), the model is
// keyed anew from the animation as it plays (KeyPoses), at the frames of its keys and wherever the
// lines need more. Cameras and lights aimed at a node turn their models to look at it, and what
// such a model carries is written against the model's written turn, so that it stays where it was.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_light.h"
#include "ox_object.h"
#include "euler_continuity.h"
#include "pose_keys.h"
#include "scene_pose.h"
#include "xsi_module.h"
#include "xsi_poses_internal.h"
#include "xsi_writer.h"

namespace {

using xsipose::Dot;
using xsipose::Finite;
using xsipose::Flat;
using xsipose::FlatWorld;
using xsipose::kFlatVolume;
using xsipose::OffSpan;
using xsipose::SameSpan;
using xsipose::SpanBasis;
using xsipose::UpAlongSight;
using xsipose::WithoutInverse;

constexpr double kDegrees = kXsiDegreesPerRadian;
constexpr float kQuarterTurn = 1.5707964f;
constexpr int kRollProperty = 500;
// How far what a model carries may reach for its turn to be held to that distance (its departure
// counts that many times); farther, a float's own steps of an angle would already pass the bound.
constexpr double kMostReach = 100;
// A scale this near 1 (relative) is 1: rows of a matrix are rarely of length 1 to the last bit.
constexpr double kUnitScale = 1e-6;
// How far (the cosine between two axes, of unit length) a pose's axes may lean on each other before
// it is a shear rather than rounding.
constexpr double kShearCosine = 1e-5;

// Whether the matrix's axes lean on each other (a shear) beyond rounding.
bool Sheared(const ox_MATRIX& m) {
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            double dot = 0, la = 0, lb = 0;
            for (int c = 0; c < 3; ++c) {
                dot += m.m[a][c] * m.m[b][c];
                la += m.m[a][c] * m.m[a][c];
                lb += m.m[b][c] * m.m[b][c];
            }
            if (la > 0 && lb > 0 && std::fabs(dot) > kShearCosine * std::sqrt(la * lb))
                return true;
        }
    return false;
}
// Angles closer to zero than this (radians) are rounding.
constexpr double kRoundingOfZero = 1e-9;
// A frame that looks along a direction with an up direction: its right, up and forward axes as
// rows; false when either has no direction across the other.
bool LookRows(const double ahead[3], const double upward[3], double rows[3][3]) {
    double* right = rows[0];
    double* up = rows[1];
    double* forward = rows[2];
    const double length = std::sqrt(Dot(ahead, ahead));
    if (!(length > 0) || !std::isfinite(length))
        return false;
    for (int i = 0; i < 3; ++i)
        forward[i] = ahead[i] / length;
    right[0] = forward[1] * upward[2] - forward[2] * upward[1];
    right[1] = forward[2] * upward[0] - forward[0] * upward[2];
    right[2] = forward[0] * upward[1] - forward[1] * upward[0];
    const double across = std::sqrt(Dot(right, right));
    if (!(across > 1e-12) || !std::isfinite(across))
        return false;
    for (int i = 0; i < 3; ++i)
        right[i] /= across;
    up[0] = right[1] * forward[2] - right[2] * forward[1];
    up[1] = right[2] * forward[0] - right[0] * forward[2];
    up[2] = right[0] * forward[1] - right[1] * forward[0];
    return true;
}

// A camera's own frame as the file keeps it (its points as written): right, up and forward, one
// row each; false when it has no line of sight or up across it.
bool CameraOwnRows(const TXSIWriter::CameraPoints& points, double rows[3][3]) {
    const auto& [eye, aim, upPoint] = points;
    const double ahead[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                             static_cast<double>(aim.z) - eye.z};
    const double up[3] = {static_cast<double>(upPoint.x) - eye.x, static_cast<double>(upPoint.y) - eye.y,
                          static_cast<double>(upPoint.z) - eye.z};
    return LookRows(ahead, up, rows);
}

bool ViewRows(OX_API* api, const ox_MATRIX& written, const ScenePose::View& view, double rows[3][3], ox_VECTOR* point) {
    ox_VECTOR aim;
    api->TransformPoints(&written, &view.eye, point, 1);
    api->TransformPoints(&written, &view.aim, &aim, 1);
    const double sight[3] = {static_cast<double>(aim.x) - point->x, static_cast<double>(aim.y) - point->y,
                             static_cast<double>(aim.z) - point->z};
    double up[3];
    for (int c = 0; c < 3; ++c)
        up[c] = view.up[0] * written.m[0][c] + view.up[1] * written.m[1][c] + view.up[2] * written.m[2][c];
    return LookRows(sight, up, rows);
}

// The pose of a local matrix as the file keeps it: scale along the own axes (a mirror's sign on
// x), the unit axes, and the place. Not valid where a number is none. An axis of no length (a
// scale of 0) holds no turn of its own: it is made square to the others (FlatTurn), which gives
// the matrix back whatever way it points.
PoseSample PoseOf(const ox_MATRIX& m) {
    PoseSample pose;
    const auto& a = m.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    XsiApi()->MatrixIdentity(&pose.turn);
    for (int r = 0; r < 3; ++r) {
        double length = std::sqrt(a[r][0] * a[r][0] + a[r][1] * a[r][1] + a[r][2] * a[r][2]);
        if (std::fabs(length - 1) <= kUnitScale)
            length = 1;
        pose.scale[r] = r == 0 && det < 0 ? -length : length;
        for (int c = 0; c < 3 && length > 0; ++c)
            pose.turn.m[r][c] = a[r][c] / pose.scale[r];
        pose.at[r] = a[3][r];
    }
    pose.valid = std::isfinite(det);
    for (int r = 0; r < 3 && pose.valid; ++r)
        pose.valid = std::isfinite(pose.at[r]) && std::isfinite(pose.scale[r]);
    if (pose.valid && Flat(m)) {
        double scale[3];
        pose.valid = TXSIWriter::FlatTurn(m, nullptr, &pose.turn, scale);
        for (int r = 0; r < 3 && pose.valid; ++r)
            pose.scale[r] = std::fabs(scale[r] - 1) <= kUnitScale ? 1 : scale[r];
    }
    return pose;
}

// One curve's values at frames met in rising order: the straight line between its keys, held
// beyond them; of keys on one frame the last counts, as the reader keeps it. Each frame moves on
// from where the one before left off.
class CurveWalk {
public:
    CurveWalk(const std::vector<int>& frames, const std::vector<float>& values) : frames_(frames), values_(values) {}
    /// Moves to a frame no earlier than the one before.
    void To(int frame) {
        frame_ = frame;
        while (after_ < frames_.size() && frames_[after_] <= frame)
            ++after_;
    }
    [[nodiscard]] float At(size_t axis) const {
        if (after_ == 0)
            return values_[axis];
        const size_t i = after_ - 1;
        if (after_ == frames_.size() || frames_[i] == frame_)
            return values_[3 * i + axis];
        // The line runs from the last key on its frame to the last on the next key's frame: the
        // reader keeps one key a frame, the last, and a key before it on that frame ends no line.
        size_t end = after_;
        while (end + 1 < frames_.size() && frames_[end + 1] == frames_[after_])
            ++end;
        const double f = static_cast<double>(frame_ - frames_[i]) / (frames_[after_] - frames_[i]);
        return static_cast<float>(values_[3 * i + axis] + f * (values_[3 * end + axis] - values_[3 * i + axis]));
    }

private:
    const std::vector<int>& frames_;
    const std::vector<float>& values_;
    size_t after_ = 0;  // the first key after the frame
    int frame_ = 0;
};

}  // namespace

bool TXSIWriter::LightAims(const ox_LIGHT* light) {
    return light->kind == kOxLightSpot || light->kind == kOxLightInfinite || light->kind == kOxLightBeam;
}

ox_NODE* TXSIWriter::AimTarget(const ox_KFNODE* record) const {
    if (!record || !IsModelRecord(record) || !record->node)
        return nullptr;
    switch (record->node->NodeType()) {
    case kOxNodeCamera: return static_cast<ox_CAMERA*>(record->node)->target;
    case kOxNodeLight: {
        auto* light = static_cast<ox_LIGHT*>(record->node);
        return LightAims(light) ? light->target : nullptr;
    }
    default: return nullptr;
    }
}

bool TXSIWriter::Posed(const ox_KFNODE* record) const {
    return AimTarget(record) || (record && record->parent && turned_.count(record->parent));
}

ox_MATRIX TXSIWriter::WrittenLocal(ox_KFNODE* record) {
    ox_MATRIX local = record->matrix;
    // Against a parent scaled to nothing along an axis the record's matrix is no local at all (it
    // was made through that world's inverse): its node's own animation gives it where the parent
    // hands its children its whole matrix, else the world taken out as far as it has axes.
    const ox_KFNODE* holder = record->parent;
    while (holder && !holder->node)
        holder = holder->parent;
    if (record->node && holder && FlatWorld(holder->node->Matrix())) {
        ox_NODE_ANIMATION* animated = animation_ ? animation_->FindNodeAnimation(record->node) : nullptr;
        if (animated && holder == record->parent && HandsOnItsWorld(record, animated)) {
            ox_MATRIX child;
            XsiApi()->MatrixIdentity(&local);
            XsiApi()->MatrixIdentity(&child);
            animated->Evaluate(animation_->GetTime(), &local, &child);
        } else {
            const ox_MATRIX opened = FlatWorldInverse(holder->node->Matrix());
            local = record->node->Matrix();
            XsiApi()->MatrixMultiply(&local, &opened, &local);
        }
    }
    if (options_.swapYZ && !record->parent && !IsAnimated(record, 1)) {
        const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
        XsiApi()->MatrixRotateXYZ(&local, quarterTurn);
    }
    return local;
}

bool TXSIWriter::WrittenUnderStill(ox_KFNODE* record) const {
    for (const ox_KFNODE* above = record->parent; above; above = above->parent) {
        if (const auto it = turned_.find(above); it != turned_.end() && !it->second.empty())
            return false;
        if (above->node)
            return !animation_ || !animation_->FindNodeAnimation(above->node);
    }
    return true;
}

bool TXSIWriter::HandsOnItsWorld(const ox_KFNODE* record, ox_NODE_ANIMATION* animated) const {
    const ox_KFNODE* parent = record->parent;
    if (!parent || !parent->node || !animation_)
        return false;
    if (const auto it = turned_.find(parent); it != turned_.end() && !it->second.empty())
        return false;
    ox_NODE_ANIMATION* above = animation_->FindNodeAnimation(parent->node);
    if (!above || animated->GetParent() != above || (animated->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation))
        return false;
    // A pivot the parent's children do not share makes the matrix it hands on another.
    ox_VECTOR pivot = {0, 0, 0};
    above->GetPivot(&pivot);
    return (pivot.x == 0 && pivot.y == 0 && pivot.z == 0) ||
           (above->GetFlags() & ox_NODE_ANIMATION::kFlagPivotToChildren) != 0;
}

PoseSample TXSIWriter::LookingNowhere(ox_KFNODE* record, const ox_MATRIX& local) {
    NoteLooksNowhere(record);
    return FilePose(local);
}

void TXSIWriter::NoteLooksNowhere(ox_KFNODE* record) {
    const std::string& name = RecordName(record);
    if (std::find(blind_.begin(), blind_.end(), name) == blind_.end())
        blind_.push_back(name);
}

void TXSIWriter::NoteRidersOffPlane(ox_KFNODE* record) {
    std::vector<ox_KFNODE*> open(record->children, record->children + record->childCount);
    while (!open.empty()) {
        ox_KFNODE* rider = open.back();
        open.pop_back();
        if (!rider || !IsModelRecord(rider))
            continue;
        if (const std::string& name = RecordName(rider);
            std::find(offPlane_.begin(), offPlane_.end(), name) == offPlane_.end())
            offPlane_.push_back(name);
        open.insert(open.end(), rider->children, rider->children + rider->childCount);
    }
}

void TXSIWriter::NoteCollapsedUp(ox_KFNODE* record) {
    if (!record->node || record->node->NodeType() != kOxNodeCamera)
        return;
    auto* camera = static_cast<ox_CAMERA*>(record->node);
    const std::string& name = RecordName(record);
    if (std::find(collapsed_.begin(), collapsed_.end(), name) != collapsed_.end())
        return;
    // The world and the line of sight at a frame; a camera that looks nowhere, or whose numbers
    // are none, is named by the warnings of those.
    const auto collapsedAt = [&](const ox_MATRIX& world, const ox_VECTOR& eye, const ox_VECTOR& aim) {
        double sight[3] = {static_cast<double>(aim.x) - eye.x, static_cast<double>(aim.y) - eye.y,
                           static_cast<double>(aim.z) - eye.z};
        const double length = std::sqrt(Dot(sight, sight));
        if (!(length > 0) || !std::isfinite(length))
            return false;
        for (double& v : sight)
            v /= length;
        return UpAlongSight(world, camera->eye, camera->upPoint, sight);
    };
    bool collapsed = false;
    if (!options_.animEnable || !animation_) {
        ox_VECTOR eye, aim;
        camera->GetEye(&eye, 1);
        camera->GetTargetPoint(&aim, 1);
        collapsed = collapsedAt(camera->Matrix(), eye, aim);
    } else {
        for (int frame = collector_->TimeToFrame(collector_->StartTime()), last = EndFrame();
             frame <= last && !collapsed; ++frame) {
            // Only a world flattened into a plane or a line takes an up onto the line of sight.
            const ox_MATRIX world = SceneWorldAt(camera, frame);
            if (!FlatWorld(world))
                continue;
            ScenePose::View view;
            const ScenePose::Sight sight = SceneSightAt(camera, frame, &view);
            if (sight == ScenePose::Sight::kNoUp) {
                collapsed = true;
                continue;
            }
            if (sight == ScenePose::Sight::kView)
                collapsed = collapsedAt(world, view.eye, view.aim);
        }
    }
    if (collapsed)
        collapsed_.push_back(name);
}

PoseSample TXSIWriter::FilePose(const ox_MATRIX& m) {
    PoseSample pose = PoseOf(m);
    if (!pose.valid)
        (Finite(m) ? poseFlat_ : poseNoNumber_) = true;
    else if (Flat(m))
        poseFlat_ = true;
    return pose;
}

std::function<PoseSample(int)> TXSIWriter::PlayedPose(ox_KFNODE* record) {
    // A pose the file cannot hold (a number that is none, an axis scaled to nothing, or a parent
    // so scaled, a look along its up) is left out of the keys, and the model named, at whichever
    // frame it is met.
    return [this, record, played = PlayedPoseOf(record)](int frame) {
        ++posesSampled_;
        poseFlat_ = poseNoNumber_ = poseUpless_ = poseRidersOff_ = poseOffLook_ = false;
        const PoseSample pose = played(frame);
        if (poseOffLook_ && std::find(offLook_.begin(), offLook_.end(), RecordName(record)) == offLook_.end())
            offLook_.push_back(RecordName(record));
        if (poseRidersOff_)
            NoteRidersOffPlane(record);
        if (poseNoNumber_)
            NoteNoNumber(record);
        if (poseFlat_ && std::find(flat_.begin(), flat_.end(), RecordName(record)) == flat_.end())
            flat_.push_back(RecordName(record));
        if (poseUpless_ && std::find(upless_.begin(), upless_.end(), RecordName(record)) == upless_.end())
            upless_.push_back(RecordName(record));
        return pose;
    };
}

std::function<PoseSample(int)> TXSIWriter::PlayedPoseOf(ox_KFNODE* record) {
    OX_API* api = XsiApi();
    ox_NODE* node = record->node;
    ox_NODE* target = AimTarget(record);
    const double rate = collector_->FrameRate();
    // A node at the top of its animation's chain, not aimed, written under models that stand still
    // as their nodes: its own animation's matrix against the still world it is written in, taken
    // once. The same numbers as the walk below, without its chains and inverse at every frame.
    ox_NODE_ANIMATION* animated = animation_ && node ? animation_->FindNodeAnimation(node) : nullptr;
    if (!target && animated && !animated->GetParent() && WrittenUnderStill(record)) {
        // A world scaled to nothing along an axis still places what rides on it (FlatWorldInverse).
        const ox_MATRIX stillWorld = FileWorldAt(record->parent, 0);
        const bool flatWorld = FlatWorld(stillWorld);
        const ox_MATRIX still = flatWorld ? FlatWorldInverse(stillWorld) : PoseInverse(stillWorld);
        const bool lost = !flatWorld && WithoutInverse(stillWorld), lostNumber = lost && !Finite(stillWorld);
        return [this, api, animated, still, rate, lost, lostNumber, flatWorld](int frame) {
            if (lost) {
                (lostNumber ? poseNoNumber_ : poseFlat_) = true;
                return PoseSample{};
            }
            poseFlat_ = poseFlat_ || flatWorld;
            const float time = collector_->SceneTime(static_cast<float>(frame / rate));
            ox_MATRIX world, child;
            api->MatrixIdentity(&world);
            api->MatrixIdentity(&child);
            animated->Evaluate(time, &world, &child);
            if (options_.swapYZ) {
                const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
                api->MatrixRotateXYZ(&world, quarterTurn);
            }
            api->MatrixMultiply(&world, &still, &world);
            return FilePose(world);
        };
    }
    // A node whose parent is written as its node and hands its children its whole matrix: the
    // walk below would multiply its own animation's matrix by the parent's world and take that
    // world out again; its own matrix is the pose.
    if (!target && animated && HandsOnItsWorld(record, animated)) {
        return [this, api, animated, rate](int frame) {
            const float time = collector_->SceneTime(static_cast<float>(frame / rate));
            ox_MATRIX local, child;
            api->MatrixIdentity(&local);
            api->MatrixIdentity(&child);
            animated->Evaluate(time, &local, &child);
            return FilePose(local);
        };
    }
    return [this, api, record, node, target, own = OwnFrameOf(record, target)](int frame) {
        PoseSample pose;
        ox_MATRIX world = SceneWorldAt(node, frame);
        // The frame the file places it in: its written parent's (and the swap's) inverse.
        ox_MATRIX written;
        api->MatrixIdentity(&written);
        if (options_.swapYZ) {
            const float quarterTurn[3] = {-kQuarterTurn, 0, 0};
            api->MatrixRotateXYZ(&written, quarterTurn);
        }
        const ox_MATRIX parentWorld = FileWorldAt(record->parent, frame);
        const bool flatParent = FlatWorld(parentWorld);
        if (!flatParent && WithoutInverse(parentWorld)) {
            (Finite(parentWorld) ? poseFlat_ : poseNoNumber_) = true;
            return pose;
        }
        const ox_MATRIX parent = flatParent ? FlatWorldInverse(parentWorld) : PoseInverse(parentWorld);
        poseFlat_ = poseFlat_ || flatParent;
        api->MatrixMultiply(&written, &parent, &written);
        if (target)
            return AimedPose(record, target, own, frame, world, written, parentWorld, flatParent);
        return CarriedPose(record, own, frame, world, written);
    };
}

TXSIWriter::OwnFrame TXSIWriter::OwnFrameOf(ox_KFNODE* record, ox_NODE* target) {
    ox_NODE* node = record->node;
    // A camera (without roll keys) or a looking light carried by a posed model: where its pose
    // there needs a shear, it keeps its look.
    bool looker = false;
    if (node && !target && record->parent && turned_.count(record->parent)) {
        if (node->NodeType() == kOxNodeCamera) {
            ox_KEYTRACK* roll = animation_ ? animation_->FindValueTrack(node, kRollProperty) : nullptr;
            looker = !roll || roll->GetKeyCount() == 0;
        } else if (node->NodeType() == kOxNodeLight) {
            looker = LightAims(static_cast<ox_LIGHT*>(node));
        }
    }
    // An aimed item's (or such a looker's) own frame as the file keeps it (its interest and up as
    // written, WrittenCameraView and WrittenLightPoints): right, up and forward, one row each, and
    // the point it looks or shines from.
    double own[3][3] = {};
    ox_VECTOR from = {0, 0, 0};
    double upward[3] = {0, 1, 0};
    // Its line of sight and up in its own frame, which a scale along its axes bends.
    std::array<double, 3> ahead = {0, 0, -1}, above = {0, 1, 0};
    bool aimed = false;
    if ((target || looker) && node->NodeType() == kOxNodeCamera) {
        auto* camera = static_cast<ox_CAMERA*>(node);
        const CameraPoints points = WrittenCameraView(camera);
        from = points.eye;
        ahead = {static_cast<double>(points.aim.x) - from.x, static_cast<double>(points.aim.y) - from.y,
                 static_cast<double>(points.aim.z) - from.z};
        above = {static_cast<double>(points.upPoint.x) - from.x, static_cast<double>(points.upPoint.y) - from.y,
                 static_cast<double>(points.upPoint.z) - from.z};
        aimed = CameraOwnRows(points, own);
    } else if (target || looker) {
        ox_VECTOR interest;
        WrittenLightPoints(static_cast<ox_LIGHT*>(node), &from, &interest);
        ahead = {static_cast<double>(interest.x) - from.x, static_cast<double>(interest.y) - from.y,
                 static_cast<double>(interest.z) - from.z};
        // A light has no up of its own: the axis of its own frame least along its beam stands for
        // one, turned as its node turns.
        const double length = std::sqrt(Dot(ahead.data(), ahead.data()));
        if (length > 0 && std::fabs(ahead[1]) > 0.9 * length)
            upward[1] = 0, upward[2] = 1;
        above = {upward[0], upward[1], upward[2]};
        aimed = LookRows(ahead.data(), upward, own);
    }
    OwnFrame frame;
    frame.looker = looker;
    frame.aimed = aimed;
    std::copy(&own[0][0], &own[0][0] + 9, &frame.own[0][0]);
    frame.from = from;
    std::copy_n(upward, 3, frame.upward);
    frame.ahead = ahead;
    frame.above = above;
    return frame;
}

PoseSample TXSIWriter::LookingPose(const OwnFrame& frame, ox_MATRIX world, const double rows[3][3],
                                   const ox_VECTOR& point) {
    const PoseSample pose{};
    const auto& own = frame.own;
    const auto& ahead = frame.ahead;
    const auto& above = frame.above;
    const ox_VECTOR& from = frame.from;
    const ox_MATRIX played = world;
    // Its node's scale stays, so that what it carries keeps its size, a mirror's sign on
    // its x axis. A scale that differs from axis to axis, or mirrors, bends the line of
    // sight and the up of its own frame: the turn takes their bent directions to the look.
    double scale[3];
    for (int r = 0; r < 3; ++r)
        scale[r] = std::sqrt(world.m[r][0] * world.m[r][0] + world.m[r][1] * world.m[r][1] +
                             world.m[r][2] * world.m[r][2]);
    const auto& m = world.m;
    if (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
            m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]) <
        0)
        scale[0] = -scale[0];
    // Scaled to nothing along an axis, it keeps the look its other axes give (the bent
    // line of sight and up below), and FilePose makes that axis's turn up.
    bool flat = false;
    for (const double s : scale) {
        if (!std::isfinite(s)) {
            poseNoNumber_ = true;
            return pose;
        }
        flat = flat || s == 0;
    }
    double frameRows[3][3];
    std::copy(&own[0][0], &own[0][0] + 9, &frameRows[0][0]);
    const double largest = std::max({std::fabs(scale[0]), std::fabs(scale[1]), std::fabs(scale[2])});
    if (!(scale[0] > 0) || std::fabs(scale[0] - scale[1]) > kUnitScale * largest ||
        std::fabs(scale[0] - scale[2]) > kUnitScale * largest) {
        const double bent[3] = {ahead[0] * scale[0], ahead[1] * scale[1], ahead[2] * scale[2]};
        const double bentUp[3] = {above[0] * scale[0], above[1] * scale[1], above[2] * scale[2]};
        // Flat along its line of sight or its up, no turn makes it look: its own frame's
        // rows stand, which keep the point it looks from.
        if (!LookRows(bent, bentUp, frameRows)) {
            if (!flat) {
                poseUpless_ = true;
                return pose;
            }
            std::copy(&own[0][0], &own[0][0] + 9, &frameRows[0][0]);
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            world.m[r][c] = scale[r] * (frameRows[0][r] * rows[0][c] + frameRows[1][r] * rows[1][c] +
                                        frameRows[2][r] * rows[2][c]);
    const double at[3] = {point.x, point.y, point.z};
    for (int c = 0; c < 3; ++c)
        world.m[3][c] = at[c] - (from.x * world.m[0][c] + from.y * world.m[1][c] + from.z * world.m[2][c]);
    // Flat, its look may lay it in another plane or line than the one it was flattened
    // into: what rides on it lies in the one it had.
    poseRidersOff_ = poseRidersOff_ || !SameSpan(played, world);
    return FilePose(world);
}

PoseSample TXSIWriter::AimedPose(ox_KFNODE* record, ox_NODE* target, const OwnFrame& own, int frame,
                                 const ox_MATRIX& world, const ox_MATRIX& written, const ox_MATRIX& parentWorld,
                                 bool flatParent) {
    OX_API* api = XsiApi();
    ox_NODE* node = record->node;
    const PoseSample pose{};
    const ox_VECTOR& from = own.from;
    const auto& ahead = own.ahead;
    const auto& upward = own.upward;
    const bool aimed = own.aimed;
    // Where it or its target stands where no number says, it looks where none says: it is named
    // beside what gives that number, whatever frame it is met at.
    const ox_MATRIX targetWorld = SceneWorldAt(target, frame);
    if (!Finite(world) || !std::isfinite(targetWorld.m[3][0]) || !std::isfinite(targetWorld.m[3][1]) ||
        !std::isfinite(targetWorld.m[3][2]))
        poseNoNumber_ = true;
    // The point and the look it should have, and the turn that takes the own frame's rows there,
    // found in the frame it is written in: a parent scaled differently along its axes bends
    // directions, and a turn found in the world would become a shear there, which the file's
    // transform cannot hold.
    ox_MATRIX local = world;
    api->MatrixMultiply(&local, &written, &local);
    // Its node's own pose where that is flat: it shows the flattened view the node has.
    const bool flatOwn = Finite(local) && Flat(local);
    // Riding on a world flattened into a plane or a line that what it is aimed at lies
    // off, it can look only along that world: no turn makes it look at its target, and
    // it keeps its node's own pose, which keeps its place and what rides on it.
    if (flatParent) {
        double parentRows[3][3], basis[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                parentRows[r][c] = parentWorld.m[r][c];
        const int count = SpanBasis(parentRows, basis);
        ox_VECTOR eye;
        api->TransformPoints(&world, &from, &eye, 1);
        const double sight[3] = {static_cast<double>(targetWorld.m[3][0]) - eye.x,
                                 static_cast<double>(targetWorld.m[3][1]) - eye.y,
                                 static_cast<double>(targetWorld.m[3][2]) - eye.z};
        if (OffSpan(sight, basis, count) > kFlatVolume) {
            poseOffLook_ = true;
            return FilePose(local);
        }
    }
    // An own frame without a look (taken through a world scaled to nothing at the save):
    // where its node is flat too, its own pose shows the flattened view it has.
    if (!aimed) {
        if (flatOwn)
            return FilePose(local);
        poseUpless_ = true;
        return pose;
    }
    double rows[3][3];
    ox_VECTOR point;
    if (node->NodeType() == kOxNodeCamera) {
        ScenePose::View view;
        // A place or roll that is no number is named by the keys that give it. Scaled to
        // nothing along its up, it has no up across its line of sight: its node's own pose
        // shows the same flattened view, its aim taken from its target.
        switch (SceneSightAt(static_cast<ox_CAMERA*>(node), frame, &view)) {
        case ScenePose::Sight::kView: break;
        case ScenePose::Sight::kNowhere: return LookingNowhere(record, local);
        case ScenePose::Sight::kNoUp:
            if (flatOwn) {
                AlongSight(record, target, frame, written, from, ahead, &local);
                return FilePose(local);
            }
            poseUpless_ = true;
            return pose;
        case ScenePose::Sight::kNoNumber: return flatOwn ? FilePose(local) : pose;
        }
        if (!ViewRows(api, written, view, rows, &point)) {
            if (flatOwn)
                return FilePose(local);
            poseUpless_ = true;
            return pose;
        }
    } else {
        api->TransformPoints(&local, &from, &point, 1);
        ox_VECTOR to;
        const ox_VECTOR targetAt = {static_cast<float>(targetWorld.m[3][0]), static_cast<float>(targetWorld.m[3][1]),
                                   static_cast<float>(targetWorld.m[3][2])};
        api->TransformPoints(&written, &targetAt, &to, 1);
        const double ahead[3] = {static_cast<double>(to.x) - point.x, static_cast<double>(to.y) - point.y,
                                 static_cast<double>(to.z) - point.z};
        // Shining from its target's own origin, it shines nowhere.
        bool onTarget = true;
        for (int c = 0; c < 3; ++c)
            onTarget = onTarget && from.x * static_cast<double>(world.m[0][c]) + from.y * static_cast<double>(world.m[1][c]) +
                                           from.z * static_cast<double>(world.m[2][c]) + world.m[3][c] ==
                                       static_cast<double>(targetWorld.m[3][c]);
        if (onTarget)
            return LookingNowhere(record, local);
        double up[3];
        for (int c = 0; c < 3; ++c)
            up[c] = upward[0] * local.m[0][c] + upward[1] * local.m[1][c] + upward[2] * local.m[2][c];
        if (!LookRows(ahead, up, rows)) {
            // A beam whose ends meet in floats shines nowhere as one on its target does;
            // one that is no number is named by the keys that give it.
            const double length2 = Dot(ahead, ahead);
            if (length2 == 0)
                return LookingNowhere(record, local);
            poseUpless_ = std::isfinite(length2);
            return pose;
        }
    }
    return LookingPose(own, local, rows, point);
}

PoseSample TXSIWriter::CarriedPose(ox_KFNODE* record, const OwnFrame& own, int frame, ox_MATRIX world,
                                   const ox_MATRIX& written) {
    OX_API* api = XsiApi();
    ox_NODE* node = record->node;
    const ox_VECTOR& from = own.from;
    const auto& ahead = own.ahead;
    const auto& upward = own.upward;
    const bool looker = own.looker, aimed = own.aimed;
api->MatrixMultiply(&world, &written, &world);
// Carried by a model whose written pose is not its node's (an aimed camera or light
// scaled differently along its axes, or what rides on one), its pose there may need a
// shear, which the file's transform cannot hold: it is named.
if (!record->parent || !turned_.count(record->parent) || !Sheared(world))
    return FilePose(world);
if (std::find(sheared_.begin(), sheared_.end(), RecordName(record)) == sheared_.end())
    sheared_.push_back(RecordName(record));
if (!looker || !aimed)
    return FilePose(world);
// A camera or a looking light loses its rows' shear either way: it keeps what it shows,
// its look from where it stands.
double rows[3][3];
ox_VECTOR point;
if (node->NodeType() == kOxNodeCamera) {
    ScenePose::View view;
    if (SceneSightAt(static_cast<ox_CAMERA*>(node), frame, &view) != ScenePose::Sight::kView ||
        !ViewRows(api, written, view, rows, &point))
        return FilePose(world);
} else {
    const ox_VECTOR interest = {static_cast<float>(from.x + ahead[0]), static_cast<float>(from.y + ahead[1]),
                                static_cast<float>(from.z + ahead[2])};
    ox_VECTOR to;
    api->TransformPoints(&world, &from, &point, 1);
    api->TransformPoints(&world, &interest, &to, 1);
    const double beam[3] = {static_cast<double>(to.x) - point.x, static_cast<double>(to.y) - point.y,
                            static_cast<double>(to.z) - point.z};
    double up[3];
    for (int c = 0; c < 3; ++c)
        up[c] = upward[0] * world.m[0][c] + upward[1] * world.m[1][c] + upward[2] * world.m[2][c];
    if (!LookRows(beam, up, rows))
        return FilePose(world);
}
return LookingPose(own, world, rows, point);
}

std::vector<int> TXSIWriter::KeyFrames(ox_KFNODE* record) {
    std::vector<float> times;
    for (int channel : {kOxKfTranslation, kOxKfRotation, kOxKfScaling})
        for (int i = 0, n = collector_->KeyCount(record, channel); i < n; ++i) {
            ox_KFKEY key = {};
            if (channel == kOxKfTranslation ? collector_->GetPositionKey(record, i, &key)
                : channel == kOxKfRotation  ? collector_->GetRotationKey(record, i, &key)
                                            : collector_->GetScaleKey(record, i, &key))
                times.push_back(key.time);
        }
    // Where the motion bends besides: the keys of what places an aimed item and its target, and of
    // what places a node that keeps its own translation beside its parent's turn.
    ox_NODE* placing[2] = {nullptr, nullptr};
    ox_NODE_ANIMATION* own = animation_ ? animation_->FindNodeAnimation(record->node) : nullptr;
    if (ox_NODE* target = AimTarget(record))
        placing[0] = record->node, placing[1] = target;
    else if (own && (own->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation) && record->parent)
        placing[0] = record->parent->node;
    std::vector<int> frames = FramesBesideTimes(times, collector_->FrameRate(), kOnFrame);
    // Each chain's frames are gathered once for every item under it (ChainFrames).
    for (ox_NODE* placer : placing)
        if (ox_NODE_ANIMATION* a = placer && animation_ ? animation_->FindNodeAnimation(placer) : nullptr) {
            const std::vector<int>& chain = ChainFrames(a);
            frames.insert(frames.end(), chain.begin(), chain.end());
        }
    // The file's range too: past the keys the motion may still move (a repeating track).
    frames.push_back(collector_->TimeToFrame(collector_->StartTime()));
    frames.push_back(EndFrame());
    // Where the model it is written under bends.
    if (const auto it = record->parent ? turned_.find(record->parent) : turned_.end(); it != turned_.end())
        for (const PoseKey& key : it->second)
            frames.push_back(key.frame);
    return frames;
}

PoseKeying TXSIWriter::Keying(ox_KFNODE* record) {
    PoseKeying how;
    how.api = XsiApi();
    how.cap = kMaxPoseKeys;
    ox_NODE* node = record->node;
    ox_NODE* target = AimTarget(record);
    // A camera with a roll curve takes its up from the roll: only its line of sight is held.
    if (target && node->NodeType() == kOxNodeCamera) {
        auto* camera = static_cast<ox_CAMERA*>(node);
        ox_KEYTRACK* roll = animation_ ? animation_->FindValueTrack(camera, kRollProperty) : nullptr;
        double own[3][3];
        if (options_.animEnable && roll && roll->GetKeyCount() > 0 && CameraOwnRows(WrittenCameraView(camera), own))
            how.axes.push_back({own[2][0], own[2][1], own[2][2]});
    }
    // What it carries, and the point an aimed item looks or shines from, turn with it.
    double reach = 1;
    const auto farther = [&reach](double x, double y, double z) {
        const double d = std::sqrt(x * x + y * y + z * z);
        if (std::isfinite(d))
            reach = std::max(reach, d);
    };
    for (int i = 0; i < record->childCount; ++i) {
        ox_KFNODE* child = record->children[i];
        if (!child || IsLeafOfModel(child))
            continue;
        farther(child->matrix.m[3][0], child->matrix.m[3][1], child->matrix.m[3][2]);
        for (int k = 0, n = collector_->KeyCount(child, kOxKfTranslation); k < n; ++k) {
            ox_KFKEY key = {};
            if (collector_->GetPositionKey(child, k, &key))
                farther(key.value[0], key.value[1], key.value[2]);
        }
    }
    if (node->NodeType() == kOxNodeCamera) {
        ox_VECTOR eye;
        static_cast<ox_CAMERA*>(node)->GetEye(&eye, 0);
        farther(eye.x, eye.y, eye.z);
    } else if (node->NodeType() == kOxNodeLight) {
        const ox_VECTOR& p = static_cast<ox_LIGHT*>(node)->position;
        farther(p.x, p.y, p.z);
    }
    how.reach = std::min(reach, kMostReach);
    // The turns of what places it: its own, an aimed item's and its target's whole chains, and the
    // chain of a posed model it is written under, with the targets of the aimed ones above.
    // Each chain's turn is summed once a frame for every item under it (ChainTurnAt): the item
    // measures the pieces of the chains that place it, each node animation once.
    auto turns = std::make_shared<TurnPieces>();
    // The chains that place it, as the pieces each adds to those before (ChainOf), found by
    // their meeting points rather than by walking them: each chain's sums are made once.
    std::vector<ox_NODE_ANIMATION*> heads;  // of the chains added
    ox_NODE_ANIMATION* alone = nullptr;     // its own, added without its chain
    const auto piece = [&](ox_NODE_ANIMATION* from, ox_NODE_ANIMATION* to) {
        if (from == to)
            return;
        const Chain& top = ChainOf(from);
        const Chain* below = to ? &ChainOf(to) : nullptr;
        if (top.turning - (below ? below->turning : 0) > 0)
            turns->any = true;
        if (top.unbounded - (below ? below->unbounded : 0) > 0)
            for (ox_NODE_ANIMATION* a = from; a && a != to; a = a->GetParent())
                if (!GaugeOf(a).bounded)
                    turns->whole.push_back(a);
        turns->pieces.emplace_back(from, to);
    };
    const auto add = [&](ox_NODE_ANIMATION* head, bool chain) {
        if (!head || std::find(heads.begin(), heads.end(), head) != heads.end())
            return;
        if (!chain) {
            alone = head;
            piece(head, head->GetParent());
            return;
        }
        // Where it meets the chains added before: the deepest of the points where it meets each.
        ox_NODE_ANIMATION* stop = nullptr;
        for (ox_NODE_ANIMATION* other : heads) {
            ox_NODE_ANIMATION* meet = Meeting(head, other);
            if (meet && (!stop || ChainOf(meet).depth > ChainOf(stop).depth))
                stop = meet;
        }
        heads.push_back(head);
        if (stop == head)
            return;
        // Its own node animation, added alone before, lies on it or not.
        if (alone && alone != stop && Meeting(head, alone) == alone &&
            (!stop || ChainOf(alone).depth > ChainOf(stop).depth)) {
            piece(head, alone);
            piece(alone->GetParent(), stop);
            return;
        }
        piece(head, stop);
    };
    ox_NODE_ANIMATION* own = animation_ ? animation_->FindNodeAnimation(node) : nullptr;
    const auto chainOf = [this](ox_NODE* placed) { return animation_ && placed ? animation_->FindNodeAnimation(placed) : nullptr; };
    add(own, false);
    if (target) {
        add(chainOf(node), true);
        add(chainOf(target), true);
    }
    if (record->parent && record->parent->node &&
        (turned_.count(record->parent) || (own && (own->GetTrackFlags(kOxTrackPosition) & kOxTrackNoTranslation)))) {
        add(chainOf(record->parent->node), true);
        // The targets of the aimed models above, up through the posed models it rides on.
        for (ox_NODE* aim : TargetsFrom(record->parent))
            add(chainOf(aim), true);
    }
    if (turns->any)
        how.turning = [this, turns](int from, int to) { return TurnAcross(*turns, from, to); };
    return how;
}

std::vector<PoseKey> TXSIWriter::FileMotion(ox_KFNODE* record, const Curves& curves) {
    // Every frame a channel keys, and the file's range, each with every channel's value there.
    std::vector<int> frames = {collector_->TimeToFrame(collector_->StartTime()), EndFrame()};
    std::sort(frames.begin(), frames.end());
    // Each curve's frames rise: merged, not sorted again.
    for (const std::vector<int>& channel : curves.frames) {
        const auto middle = static_cast<std::ptrdiff_t>(frames.size());
        frames.insert(frames.end(), channel.begin(), channel.end());
        if (std::is_sorted(frames.begin() + middle, frames.end()))
            std::inplace_merge(frames.begin(), frames.begin() + middle, frames.end());
        else
            std::sort(frames.begin(), frames.end());
    }
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    // A channel without a curve: the transform's own values when no channel has one, else as the
    // reader leaves it (no turn, a scale of 1, the transform's own place).
    float translation[3] = {0, 0, 0}, angles[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
    const ox_MATRIX local = WrittenLocal(record);
    XsiApi()->MatrixDecompose(&local, translation, angles, scale, nullptr, nullptr);
    DropRoundings(local, translation, angles);
    const bool none = std::all_of(std::begin(curves.frames), std::end(curves.frames),
                                  [](const std::vector<int>& channel) { return channel.empty(); });
    const auto& at = curves.frames[kOxKfTranslation - 1];
    const auto& turn = curves.frames[kOxKfRotation - 1];
    const auto& size = curves.frames[kOxKfScaling - 1];
    CurveWalk atWalk(at, curves.values[kOxKfTranslation - 1]);
    CurveWalk turnWalk(turn, curves.values[kOxKfRotation - 1]);
    CurveWalk sizeWalk(size, curves.values[kOxKfScaling - 1]);
    std::vector<PoseKey> keys(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        PoseKey& key = keys[k];
        key.frame = frames[k];
        atWalk.To(key.frame);
        turnWalk.To(key.frame);
        sizeWalk.To(key.frame);
        for (size_t a = 0; a < 3; ++a) {
            key.at[a] = at.empty() ? translation[a] : atWalk.At(a);
            key.angles[a] = turn.empty() ? (none ? angles[a] : 0.0f) : static_cast<float>(turnWalk.At(a) / kDegrees);
            key.scale[a] = size.empty() ? (none ? scale[a] : 1.0f) : sizeWalk.At(a);
        }
    }
    return keys;
}

void TXSIWriter::NoteKeysOfNoNumber(ox_KFNODE* record) {
    ox_NODE_ANIMATION* own = animation_ && record->node ? animation_->FindNodeAnimation(record->node) : nullptr;
    if (own && HasKeyOfNoNumber(own)) {
        NoteNoNumber(record);
        return;
    }
    // An item stands where none says wherever what places it does, and an aimed item looks where
    // none says wherever its target does: named with them, at whatever time the scene stands.
    if (!animation_)
        return;
    ox_NODE_ANIMATION* above = own                                  ? own->GetParent()
                               : record->parent && record->parent->node ? animation_->FindNodeAnimation(record->parent->node)
                                                                        : nullptr;
    ox_NODE* target = AimTarget(record);
    for (ox_NODE_ANIMATION* chain : {above, target ? animation_->FindNodeAnimation(target) : nullptr})
        if (chain && ChainHasNoNumber(chain)) {
            NoteNoNumber(record);
            return;
        }
}

bool TXSIWriter::ChainHasNoNumber(ox_NODE_ANIMATION* animation) {
    // Each node animation looked at once a save: a chain's answer is its own keys' or the one
    // above it.
    std::vector<ox_NODE_ANIMATION*> open;
    bool found = false;
    for (ox_NODE_ANIMATION* a = animation; a; a = a->GetParent()) {
        if (const auto it = noNumberChains_.find(a); it != noNumberChains_.end()) {
            found = it->second;
            break;
        }
        open.push_back(a);
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        found = found || HasKeyOfNoNumber(*it);
        noNumberChains_[*it] = found;
    }
    return found;
}

bool TXSIWriter::HasKeyOfNoNumber(ox_NODE_ANIMATION* own) {
    const auto finite = [](const ox_VECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (const int track : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale})
        for (int k = 0, n = own->GetKeyCount(track); k < n; ++k) {
            const ox_KEY* key = own->GetKey(track, k);
            if (!key)
                continue;
            bool numbers = std::isfinite(key->time);
            if (track != kOxTrackRotation) {
                numbers = numbers && finite(static_cast<const ox_VECKEY*>(key)->value);
            } else {
                const auto* turn = static_cast<const ox_ROTKEY*>(key);
                switch (turn->mode) {
                case ox_ROTKEY::kEuler: numbers = numbers && finite(turn->euler); break;
                case ox_ROTKEY::kQuaternion:
                    numbers = numbers && std::isfinite(turn->quat.x) && std::isfinite(turn->quat.y) &&
                              std::isfinite(turn->quat.z) && std::isfinite(turn->quat.w);
                    break;
                default:
                    numbers = numbers && std::isfinite(turn->axis.x) && std::isfinite(turn->axis.y) &&
                              std::isfinite(turn->axis.z) && std::isfinite(turn->axis.angle);
                    break;
                }
            }
            if (!numbers)
                return true;
        }
    return false;
}

void TXSIWriter::NoteNoNumber(ox_KFNODE* record) { NoteNoNumber(RecordName(record)); }

void TXSIWriter::NoteNoNumber(const std::string& item) {
    // Named once, where it is first met.
    if (lostKeysNamed_.insert(item).second)
        lostKeys_.push_back(item);
}

void TXSIWriter::WriteValues(const XsiLine& line, const std::string& item) {
    if (line.Lost())
        NoteNoNumber(item);
    WriteLine(line);
}

void TXSIWriter::CurvesOf(const std::vector<PoseKey>& keys, Curves* curves) {
    for (int c = 0; c < 3; ++c) {
        curves->frames[c].clear();
        curves->values[c].clear();
    }
    for (const PoseKey& key : keys)
        for (int c = 0; c < 3; ++c) {
            curves->frames[c].push_back(key.frame);
            for (int a = 0; a < 3; ++a) {
                const double angle = std::fabs(key.angles[a]) <= kRoundingOfZero ? 0.0 : key.angles[a] * kDegrees;
                const double value = c == kOxKfTranslation - 1 ? key.at[a] : c == kOxKfRotation - 1 ? angle : key.scale[a];
                curves->values[c].push_back(static_cast<float>(value));
            }
        }
}

bool TXSIWriter::CurvesAreItsKeys(ox_KFNODE* record, const Curves& curves) const {
    ox_NODE* node = record->node;
    ox_NODE_ANIMATION* own = animation_ ? animation_->FindNodeAnimation(node) : nullptr;
    const double rate = collector_->FrameRate();
    if (!own || own->GetParent() || options_.swapYZ || Posed(record) || !WrittenUnderStill(record) ||
        MovedBeyondKeys(own))
        return false;
    const struct {
        int track, channel;
    } kKinds[] = {{kOxTrackPosition, kOxKfTranslation}, {kOxTrackRotation, kOxKfRotation}, {kOxTrackScale, kOxKfScaling}};
    for (const auto& [track, channel] : kKinds) {
        const std::vector<int>& frames = curves.frames[channel - 1];
        const std::vector<float>& values = curves.values[channel - 1];
        const int count = own->GetKeyCount(track);
        // A place without keys is the transform's own in the file, none in the animation; a turn
        // and a scale without keys are none in both.
        if (count == 0 && frames.empty() && track != kOxTrackPosition)
            continue;
        if (count <= 0 || frames.size() != static_cast<size_t>(count) || values.size() != 3 * frames.size() ||
            own->GetTrackFlags(track) != 0)
            return false;
        for (int k = 0; k < count; ++k) {
            const ox_KEY* key = own->GetKey(track, k);
            if (!key)
                return false;
            const double at = static_cast<double>(collector_->WrittenTime(key->time)) * rate;
            const int frame = frames[static_cast<size_t>(k)];
            if (!(std::fabs(at - frame) <= OnFrameWithin(at)))
                return false;
            const float* written = &values[3 * static_cast<size_t>(k)];
            if (track != kOxTrackRotation) {
                const ox_VECTOR& v = static_cast<const ox_VECKEY*>(key)->value;
                if (written[0] != v.x || written[1] != v.y || written[2] != v.z)
                    return false;
                continue;
            }
            // A float step of an angle is within what a turn's check leaves out for its floats.
            const auto* turn = static_cast<const ox_ROTKEY*>(key);
            if (turn->mode != ox_ROTKEY::kEuler || turn->order != kOxEulerXYZ)
                return false;
            const float angles[3] = {turn->euler.x, turn->euler.y, turn->euler.z};
            for (int a = 0; a < 3; ++a) {
                const float read = static_cast<float>(written[a] / kDegrees);
                const float size = std::max(std::fabs(read), std::fabs(angles[a]));
                if (!(std::fabs(static_cast<double>(read) - angles[a]) <=
                      static_cast<double>(std::nextafter(size, HUGE_VALF)) - size))
                    return false;
            }
        }
    }
    return true;
}

void TXSIWriter::KeepPlayedMotion(ox_KFNODE* record, Curves* curves) {
    ox_NODE* node = record->node;
    const double rate = collector_->FrameRate();
    if (!node || IsLeafOfModel(record) || !(rate > 0))
        return;
    const bool aimed = AimTarget(record) != nullptr;
    if (!aimed && !Posed(record) && !(animation_ && animation_->FindNodeAnimation(node)))
        return;
    if (!aimed && CurvesAreItsKeys(record, *curves))
        return;
    const PoseKeying how = Keying(record);
    const std::function<PoseSample(int)> wanted = PlayedPose(record);
    std::vector<PoseKey> written = FileMotion(record, *curves);
    if (!PosesFollow(how, written, wanted)) {
        const std::vector<int> frames = KeyFrames(record);
        bool thinned = false;
        std::vector<PoseKey> keys = KeyPoses(how, frames, wanted, &thinned);
        // Never a turn (an aim without a line of sight): the curves it has stand.
        if (!keys.empty()) {
            if (!thinned || !KeyedPastTheCap(how, frames, wanted, curves)) {
                // What the file cannot hold is left out past the scene's frames, where it can be;
                // those keys stand as they are, a line thinned along the whole path would pass by
                // the scene's frames as far as the path is long.
                bool sceneFirst = false;
                if (const std::vector<int> first = thinned ? SceneFramesFirst(frames) : std::vector<int>{};
                    !first.empty()) {
                    bool past = false;
                    if (std::vector<PoseKey> kept = KeyPoses(how, first, wanted, &past); !kept.empty()) {
                        keys = std::move(kept);
                        sceneFirst = true;
                    }
                }
                CurvesOf(keys, curves);
                if (!sceneFirst)
                    ThinCurves(curves, how.bound);
                if (thinned)
                    thinned_.push_back(RecordName(record));
            }
            written = FileMotion(record, *curves);
        } else if (thinned) {
            thinned_.push_back(RecordName(record));
        }
    }
    // A posed model's written pose is not always its node's (an aimed item's turn; a shear a rider
    // of one cannot keep): what it carries is written against the motion its curves play.
    if (Posed(record))
        turned_[record] = std::move(written);
}

std::vector<int> TXSIWriter::SceneFramesFirst(const std::vector<int>& frames) const {
    const long long first = collector_->TimeToFrame(collector_->StartTime());
    const long long last = collector_->TimeToFrame(collector_->EndTime());
    // Room for every frame the scene plays, the ends of the frames past them and a few besides.
    if (!(first <= last) || static_cast<unsigned long long>(last - first) + 8 > kMaxPoseKeys)
        return {};
    std::vector<int> chosen, past;
    for (long long frame = first; frame <= last; ++frame)
        chosen.push_back(static_cast<int>(frame));
    for (const int frame : frames)
        if (frame < first || frame > last)
            past.push_back(frame);
    std::sort(past.begin(), past.end());
    past.erase(std::unique(past.begin(), past.end()), past.end());
    // The frames past the scene's spread over the keys left, the first and the last kept.
    const size_t room = kMaxPoseKeys - chosen.size();
    if (past.size() <= room) {
        chosen.insert(chosen.end(), past.begin(), past.end());
    } else {
        for (size_t i = 0; i < room; ++i)
            chosen.push_back(past[i * (past.size() - 1) / (room - 1)]);
    }
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

bool TXSIWriter::KeyedPastTheCap(const PoseKeying& how, const std::vector<int>& frames,
                                 const std::function<PoseSample(int)>& wanted, Curves* curves) {
    // Spread over the frames, the cap leaves out frames where the motion bends while it keys long
    // stretches that move along a line (a span that runs far past the scene's frames): keyed at
    // every frame it needs and thinned, most of a motion fits.
    if (frames.size() > kMostPoseFramesKeyed)
        return false;
    PoseKeying loose = how;
    loose.cap = kMostPoseFramesKeyed;
    bool thinned = false;
    const std::vector<PoseKey> keys = KeyPoses(loose, frames, wanted, &thinned);
    if (thinned || keys.empty())
        return false;
    Curves lean;
    CurvesOf(keys, &lean);
    ThinCurves(&lean, how.bound);
    for (const std::vector<int>& curve : lean.frames)
        if (curve.size() > kMaxPoseKeys)
            return false;
    *curves = std::move(lean);
    return true;
}

std::vector<PoseKey> TXSIWriter::PosedKeys(ox_KFNODE* record, const std::vector<int>& frames) {
    PoseKeying how;
    how.api = XsiApi();
    const std::function<PoseSample(int)> wanted = PlayedPose(record);
    std::vector<PoseKey> keys;
    keys.reserve(frames.size());
    size_t held = 0;  // frames before the first with a turn: they take its values
    for (const int frame : frames) {
        const PoseSample pose = wanted(frame);
        if (!pose.valid) {
            // No turn here (an aim on its eye): the values before hold.
            if (keys.empty())
                ++held;
            else
                keys.push_back(keys.back()), keys.back().frame = frame;
            continue;
        }
        PoseKey key;
        key.frame = frame;
        std::copy_n(pose.at, 3, key.at);
        std::copy_n(pose.scale, 3, key.scale);
        if (!keys.empty())
            std::copy_n(keys.back().angles, 3, key.angles);
        NextPoseTriple(how, pose.turn, keys.empty(), key.angles);
        if (keys.empty())
            for (size_t i = 0; i < held; ++i) {
                keys.push_back(key);
                keys.back().frame = frames[i];
            }
        keys.push_back(key);
    }
    if (keys.size() != frames.size())
        keys.clear();  // never a turn
    return keys;
}
