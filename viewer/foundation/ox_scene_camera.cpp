// Moving the active camera (roll, dolly, turn, zoom, pan, orbit, turntable), fitting it to the
// scene or to a node, new cameras, and camera directions kept in the settings store.
#include "ox_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ox_filetype.h"
#include "ox_list.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_sprite.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kFitFov = 0.5235988f;  // pi / 6
constexpr float kOrbitRate = 0.005f;   // radians per pixel of drag

// View presets: the view angles in degrees.
constexpr float kPresets[6][3] = {{0, 0, 0}, {180, 0, 0}, {90, 90, 0}, {90, 270, 0}, {270, 0, 0}, {90, 0, 0}};

// Component-wise helpers for the eye, up and target points; Times(at, -1) negates a point, which
// TurnAbout uses to move it to the origin.
ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ox_VECTOR Add(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
ox_VECTOR Times(const ox_VECTOR& a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// Builds a rotation of angle radians about the line through point along axis; callers pass the eye
// or the target as point, so that point stays where it is.
ox_MATRIX AxisRotation(const ox_VECTOR& point, const ox_VECTOR& axis, float angle) {
    ox_AXISROTATION r = {point.x, point.y, point.z, axis.x, axis.y, axis.z, angle};
    ox_MATRIX m;
    m.SetAxisRotation(r);
    return m;
}

// Rotation about the y or z axis through a point.
ox_MATRIX TurnAbout(const ox_VECTOR& at, int axis, double angle) {
    // Translations sit in the fourth row (ZoomExtents reads node positions from m[3]), so the
    // product to·turn·back moves at to the origin first and back last, leaving at fixed; axis 1
    // selects y and any other value selects z.
    ox_MATRIX to, turn, back, a, out;
    to.SetIdentity();
    to.SetTranslation(Times(at, -1));
    if (axis == 1)
        turn.SetRotationY(angle);
    else
        turn.SetRotationZ(angle);
    back.SetIdentity();
    back.SetTranslation(at);
    ox_MATRIX::Multiply(&a, to, turn);
    ox_MATRIX::Multiply(&out, a, back);
    return out;
}

// -1 and 0..0xFFFF become section names (key 3 gives "cameras\\def_F3"); any other value is read
// as a pointer to a NUL-terminated section name, as LoadTypeDefaultCamera passes. Callers reject 0
// before calling.
std::string CameraKey(intptr_t key) {
    if (key == -1)
        return "cameras\\$";
    if (key >= 0 && key <= 0xFFFF)
        return "cameras\\def_F" + std::to_string(key);
    return reinterpret_cast<const char*>(key);
}

// The order matches the value arrays in SaveSettings and LoadSettings: the up direction's x, y, z,
// then the view direction's x, y, z.
const char* const kDirectionNames[6] = {"UpX", "UpY", "UpZ", "OrgX", "OrgY", "OrgZ"};

}  // namespace

// ---- Camera directions --------------------------------------------------------------------------------

int ox_CAMERA::SaveDirection(Direction* out) {
    // Only directions are kept: the unit vectors from the eye to the up point and to the aim
    // point. Distances are dropped, so the direction can be reapplied wherever the eye is.
    ox_VECTOR e, u;
    GetEye(&e, 1);
    GetUp(&u, 1);
    ox_VECTOR up = Sub(u, e), view = Sub(WorldAim(), e);
    // Normalizing a zero vector would divide by zero, so a camera whose eye sits on its up or aim
    // point saves nothing and out is left untouched.
    if (up.Length() == 0 || view.Length() == 0)
        return 0;
    up.Normalize();
    view.Normalize();
    *out = {{up.x, up.y, up.z}, {view.x, view.y, view.z}};
    return 1;
}

// Keeps the current eye and the current distances to the up point and target, and replaces only
// the directions. Example: with the target 5 away, a stored view of (0,0,2) normalizes to (0,0,1)
// and puts the target at eye + (0,0,5).
int ox_CAMERA::RestoreDirection(const Direction& d) {
    const ox_VECTOR up = {d.up[0], d.up[1], d.up[2]}, view = {d.view[0], d.view[1], d.view[2]};
    // LoadSettings reads absent keys as 0, so a section that was never written fails here and
    // leaves the camera as it was.
    if (up.Length() == 0 || view.Length() == 0)
        return 0;
    ox_VECTOR e, u;
    GetEye(&e, 1);
    GetUp(&u, 1);
    const float upDistance = Sub(u, e).Length(), viewDistance = Sub(WorldAim(), e).Length();
    ox_VECTOR unitUp = up, unitView = view;
    unitUp.Normalize();
    unitView.Normalize();
    const ox_VECTOR newUp = Add(e, Times(unitUp, upDistance)), newTarget = Add(e, Times(unitView, viewDistance));
    SetUp(&newUp, 1);
    SetTargetPoint(&newTarget, 1);
    return 1;
}

// If a write fails, the method returns 0 at once; values written before it stay in the store.
int ox_CAMERA::SaveSettings(intptr_t key) {
    Direction d;
    if (!key || !SaveDirection(&d))
        return 0;
    const std::string section = CameraKey(key);
    const float values[6] = {d.up[0], d.up[1], d.up[2], d.view[0], d.view[1], d.view[2]};
    for (int i = 0; i < 6; ++i)
        if (!SettingsWriteFloat(section.c_str(), kDirectionNames[i], values[i]))
            return 0;
    return 1;
}

// Returns RestoreDirection's result, so 0 tells the caller that no usable direction was stored.
// FitToScene relies on this to fall back to the view angles.
int ox_CAMERA::LoadSettings(intptr_t key) {
    if (!key)
        return 0;
    const std::string section = CameraKey(key);
    float values[6];
    for (int i = 0; i < 6; ++i)
        values[i] = SettingsReadFloat(section.c_str(), kDirectionNames[i], 0.0f);
    return RestoreDirection({{values[0], values[1], values[2]}, {values[3], values[4], values[5]}});
}

// Turns the eye and up point about the aim point: about y by angles[1], then about z by angles[0],
// then about y again by angles[2] when it is nonzero. All turns pass through the target, so the
// target does not move. Angles are in radians.
void ox_CAMERA::PlaceByAngles(const float angles[3]) {
    const ox_VECTOR t = WorldAim();
    ox_VECTOR e, u;
    GetEye(&e, 1);
    GetUp(&u, 1);
    std::vector<ox_MATRIX> turns = {TurnAbout(t, 1, angles[1]), TurnAbout(t, 2, angles[0])};
    if (angles[2] != 0)
        turns.push_back(TurnAbout(t, 1, angles[2]));
    for (const ox_MATRIX& m : turns) {
        // The source is passed as a copy, so the point read is not the one being written.
        m.TransformPoint(&e, ox_VECTOR(e));
        m.TransformPoint(&u, ox_VECTOR(u));
    }
    SetEye(&e, 1);
    SetUp(&u, 1);
}

// Resets the camera, then aims at the centre of the scene bounds from -x, at 1.9 times the box
// diagonal divided by the zoom. The up point sits above the eye by a fifth of that distance.
// Example: a box size of (3,4,0) with zoom 1 gives a distance of 9.5 and an up offset of
// (0,0,1.9).
void ox_CAMERA::FitToScene() {
    eye = {0, 0, 0};
    targetPoint = {0, 0, -1};
    upPoint = {0, 1, 0};
    fov = static_cast<float>(kPi / 4);
    fitMode = 0;
    rollValid = 0;
    ox_SCENE* scene = ownerScene_;
    ox_BOX box = {};
    if (scene)
        scene->GetBounds(&box, 0);
    const ox_VECTOR c = box.GetCenter(), size = box.GetSize();
    // The setting is clamped to 0.1..10 before it divides the distance; a value of 2 halves it.
    const float zoom = std::clamp(scene ? scene->Settings().value44 : 1.0f, 0.1f, 10.0f);
    const float distance = size.Length() / zoom * 1.9f;
    SetTargetPoint(&c, 1);
    fov = kFitFov;
    const ox_VECTOR e = Sub(c, {distance, 0, 0});
    const ox_VECTOR u = Add(e, {0, 0, 0.2f * distance});
    SetEye(&e, 1);
    SetUp(&u, 1);
    // LoadTypeDefaultCamera returns 0 when there is no file type or no stored direction, and only
    // then are the scene's view angles applied.
    if (scene && !scene->LoadTypeDefaultCamera(this))
        PlaceByAngles(scene->ViewAngles());
}

// ---- The scene's cameras -------------------------------------------------------------------------------

int ox_SCENE::LoadTypeDefaultCamera(ox_CAMERA* camera) {
    // A null camera means the active camera.
    if (!camera)
        camera = activeCamera_;
    if (!camera || !file_.type)
        return 0;
    const GUID& id = file_.type->type;
    // The buffer holds "Plugins\\", the 38-character braced GUID and "\\defcamera" with room to
    // spare. Its address goes through intptr_t, and CameraKey takes it back as the section name.
    char key[96];
    std::snprintf(key, sizeof key, "Plugins\\{%08X-%04X-%04X-%04X-%02X%02X%02X%02X%02X%02X}\\defcamera",
                  static_cast<unsigned>(id.Data1), id.Data2, id.Data3,
                  static_cast<unsigned>(id.Data4[0] | (id.Data4[1] << 8)), id.Data4[2], id.Data4[3], id.Data4[4],
                  id.Data4[5], id.Data4[6], id.Data4[7]);
    return camera->LoadSettings(reinterpret_cast<intptr_t>(key));
}

// ---- Camera commands -----------------------------------------------------------------------------------

int ox_SCENE::CameraCommand(int command, float amount, float value) {
    // Command 11 and anything outside 1..13 return 0 with no broadcast. Commands 1, 2, 5, 6 and 8,
    // and any command when there is no active camera, move nothing but still broadcast and return
    // 1.
    if (command < 1 || command > 13 || command == 11)
        return 0;
    ox_CAMERA* camera = activeCamera_;
    bool moved = false;
    if (camera && command != 1 && command != 2 && command != 5 && command != 6 && command != 8) {
        // Projection is made current before WorldToView, ViewToWorld and projector_ are used
        // below.
        EnsureProjection();
        ox_VECTOR e;
        camera->GetEye(&e, 1);
        const ox_VECTOR t = camera->Aim();
        ox_VECTOR toTarget = Sub(t, e);
        // Each change goes through this lambda, so moved records that the view must be invalidated
        // at the end.
        auto apply = [&](const ox_MATRIX& m) {
            camera->Transform(&m);
            moved = true;
        };
        // An orbit of the drag (dx, dy) about the target.
        auto orbit = [&](float dx, float dy) {
            // The angle is kOrbitRate times the drag length: a drag of (30,40) has length 50 and
            // turns 0.25 rad. The axis runs from the target to a point offset 100 in view x/y
            // (direction taken from the drag's angle), so the axis lies in the view plane through
            // the target.
            const float length = std::sqrt(dx * dx + dy * dy);
            // A zero drag returns before the angle of a zero vector is taken.
            if (length == 0)
                return;
            const double a = AngleOfVector(-dy, -dx) + kPi / 2;
            ox_VECTOR tv, w;
            WorldToView(&t, &tv, 1);
            tv = Add(tv, {static_cast<float>(100 * std::sin(a)), static_cast<float>(100 * std::cos(a)), 0});
            ViewToWorld(&tv, &w, 1);
            apply(AxisRotation(t, Sub(w, t), kOrbitRate * length));
        };
        switch (command) {
        case 3:
            // Rolls about the line of sight through the eye. It is skipped when the eye is on the
            // target, because the axis would be zero.
            if (toTarget.Length() > 0)
                apply(AxisRotation(e, toTarget, amount));
            break;
        case 4:
            // Moves the camera by amount along the unit eye-to-target direction; a negative amount
            // moves it away from the target.
            if (toTarget.Length() > 0) {
                toTarget.Normalize();
                ox_MATRIX m;
                m.SetIdentity();
                m.SetTranslation(Times(toTarget, amount));
                apply(m);
            }
            break;
        // The axis runs from the eye to the world point 10 view units above it, so the camera
        // turns about its own view-vertical through the eye.
        case 7: {
            ox_VECTOR ev, w;
            WorldToView(&e, &ev, 1);
            ev.y += 10;
            ViewToWorld(&ev, &w, 1);
            apply(AxisRotation(e, Sub(w, e), -amount));
            break;
        }
        case 9: {
            // Multiplies the field of view by amount. An amount of 0.5 halves it, and 1 leaves it
            // unchanged and does not count as a move.
            const float fov = camera->fov * amount;
            if (fov != camera->fov) {
                camera->fov = fov;
                camera->OnChanged(0);
                moved = true;
            }
            break;
        }
        case 10: {
            // The step is d·amount/focal across and d·value/focal up. For example, d = 10, amount
            // = 2 and focal = 4 give a step of 5. d is multiplied by 256 when the projector's
            // floatOutput is off.
            double d = toTarget.Length();
            if (!projector_->floatOutput)
                d *= 256;
            const double focal = projector_->focal;
            if (!(focal > 0) || !std::isfinite(focal))
                break;  // a view without a focal length (field of view 0) is not panned
            const ox_VECTOR step = {static_cast<float>(d * amount / focal), static_cast<float>(d * value / focal), 0};
            // Only the difference of the two mapped points is used, so the shift depends on the
            // step alone and not on where the view origin lies in the world.
            ox_VECTOR origin = {0, 0, 0}, from, to;
            ViewToWorld(&origin, &from, 1);
            ViewToWorld(&step, &to, 1);
            ox_MATRIX m;
            m.SetIdentity();
            m.SetTranslation(Sub(to, from));
            apply(m);
            // The camera's target node is moved by the same matrix, so it keeps its place relative
            // to the camera.
            if (camera->target)
                camera->target->Transform(&m);
            break;
        }
        case 12: orbit(amount, value); break;
        case 13: {
            // Ground positions 1 and 2 spin about x, 4 and 5 about y, and any other value about z.
            // The spin is about the target by -kOrbitRate·amount, and a nonzero value then tilts
            // the view as a vertical orbit drag.
            const int ground = groundPosition_;
            const ox_VECTOR axis = ground == 1 || ground == 2 ? ox_VECTOR{1, 0, 0}
                                 : ground == 4 || ground == 5 ? ox_VECTOR{0, 1, 0}
                                                              : ox_VECTOR{0, 0, 1};
            apply(AxisRotation(t, axis, -kOrbitRate * amount));
            if (value != 0)
                orbit(0, value);
            break;
        }
        default: break;
        }
    }
    // A redraw is requested only on a move; the broadcast is sent for every accepted command.
    if (moved)
        Invalidate(14);
    Broadcast(264, reinterpret_cast<intptr_t>(this));
    return 1;
}

// ---- Zoom extents --------------------------------------------------------------------------------------

namespace {

// An EnumNodes callback that appends each node to the vector passed as user and returns 1 for
// every node.
int Collect(ox_NODE* node, void* user) {
    static_cast<std::vector<ox_NODE*>*>(user)->push_back(node);
    return 1;
}

}  // namespace

// A null request or zero flags refits to the whole scene. Otherwise, the flag bits choose which
// nodes count and how the camera is turned afterwards.
int ox_SCENE::ZoomExtents(const ox_ZOOMREQUEST* request) {
    ox_CAMERA* camera = activeCamera_;
    if (!camera)
        return 0;
    if (!request || request->flags == 0) {
        camera->FitToScene();
        Invalidate(14);
        return 1;
    }
    // A fill factor that is not positive would grow the bounds without end or turn them inside out.
    if (!(request->fill > 0) || !std::isfinite(request->fill))
        return 0;
    const int flags = request->flags;
    // Unless bit 0x40 is set, the reference camera takes a copy of the active camera before it
    // moves; nothing is copied when the two are the same camera.
    if (!(flags & 0x40) && referenceCamera_ && referenceCamera_ != camera) {
        referenceCamera_->CopyFrom(*camera);
        referenceCamera_->OnChanged(0);
    }
    std::vector<ox_NODE*> members;
    if (request->node) {
        // With a node, its subtree is enumerated parent-first, and recursively when bit 0x10 is
        // set. Without one, every listed node is a candidate.
        const int mask = 0x1F | kOxEnumParentFirst | ((flags & 0x10) ? kOxEnumRecursive : 0);
        EnumNodes(request->node, mask, Collect, &members);
    } else {
        for (int i = 0; i < nodes_->Count(); ++i)
            members.push_back(static_cast<ox_NODE*>(nodes_->Get(i)));
    }
    ox_BOX box;
    box.SetUnset();
    for (ox_NODE* node : members) {
        // Bit 0x1 admits visible nodes and bit 0x2 admits hidden ones; a node is used only when
        // the bit for its state is set.
        const bool hidden = (node->Flags() & kOxNodeHidden) != 0;
        if (!(hidden ? (flags & 0x2) : (flags & 0x1)))
            continue;
        switch (node->NodeType()) {
        case kOxNodeMesh:
        case kOxNodeProcedural: {
            ox_BOX b;
            if (node->GetBounds(&b, 0))
                box.AddBox(b);
            break;
        }
        case kOxNodeLight:
            // Meshes and procedurals count by their bounds, bones by their ends, and sprites by
            // their two anchors. Lights, cameras and dummies count by their position (the fourth
            // matrix row) only with bit 0x4, and directional lights never count.
            if ((flags & 0x4) && static_cast<ox_LIGHT*>(node)->renderType != kOxLightRenderDirectional)
                box.AddPoint({static_cast<float>(node->Matrix().m[3][0]), static_cast<float>(node->Matrix().m[3][1]),
                              static_cast<float>(node->Matrix().m[3][2])});
            break;
        case kOxNodeCamera:
        case kOxNodeDummy:
            if (flags & 0x4)
                box.AddPoint({static_cast<float>(node->Matrix().m[3][0]), static_cast<float>(node->Matrix().m[3][1]),
                              static_cast<float>(node->Matrix().m[3][2])});
            break;
        case kOxNodeBone: {
            static_cast<ox_BONE*>(node)->AddEndsTo(&box);
            break;
        }
        case kOxNodeSprite: {
            auto* sprite = static_cast<ox_SPRITE*>(node);
            // OnChanged(0x800) is called before the anchors' results are read.
            sprite->OnChanged(0x800);
            box.AddPoint(sprite->anchors[0].result);
            box.AddPoint(sprite->anchors[1].result);
            break;
        }
        default: break;
        }
    }
    // When nothing qualifies, the camera is left unmoved, though the reference camera may already
    // have taken its copy.
    if (box.IsEmpty())
        return 0;
    // A fill of 0.5 scales the box by 2, so the distance below doubles and the content fills less
    // of the view.
    box.Scale(1.0f / request->fill);

    // The direction is saved before the matrix is reset, so the old line of sight can be restored
    // when neither angles nor a preset are requested.
    ox_CAMERA::Direction saved = {};
    const int haveDirection = camera->SaveDirection(&saved);
    ox_MATRIX identity;
    identity.SetIdentity();
    camera->SetMatrix(&identity);
    const ox_VECTOR c = box.GetCenter();
    camera->SetTargetPoint(&c, 1);
    camera->fov = kFitFov;
    // Unlike FitToScene, no zoom setting divides the distance here.
    const float distance = 1.9f * box.GetSize().Length();
    const ox_VECTOR e = Sub(c, {distance, 0, 0}), u = Add(e, {0, 0, distance * 0.2f});
    camera->SetEye(&e, 1);
    camera->SetUp(&u, 1);
    // Bit 0x8 applies the scene's own angles and takes precedence. Otherwise, bits 8–10 pick
    // preset 1..6, whose degrees are converted to radians in viewAngles_ only for the call and
    // then restored. Preset 3 gives (π/2, π/2, 0).
    const int preset = (flags >> 8) & 7;
    if (flags & 0x8) {
        camera->PlaceByAngles(viewAngles_);
    } else if (preset >= 1 && preset <= 6) {
        float kept[3];
        std::copy(viewAngles_, viewAngles_ + 3, kept);
        for (int k = 0; k < 3; ++k)
            viewAngles_[k] = static_cast<float>(kPresets[preset - 1][k] * kPi / 180);
        camera->PlaceByAngles(viewAngles_);
        std::copy(kept, kept + 3, viewAngles_);
    } else if (haveDirection) {
        camera->RestoreDirection(saved);
    }
    camera->OnChanged(0);
    Invalidate(14);
    // Bit 0x20 stores the box as the scene box. A box that is a single point is grown by 0.1 so it
    // has extent, and the view bounds are marked invalid.
    if (flags & 0x20) {
        sceneBox_ = box;
        if (box.min[0] == box.max[0] && box.min[1] == box.max[1] && box.min[2] == box.max[2])
            sceneBox_.Grow(0.1f);
        flags_ &= ~kOxSceneViewBoundsValid;
    }
    return 1;
}
