/*
 * Models cameras as scene nodes and builds the projection that draws through them. A camera keeps
 * its eye, target point and up point in node-local space, converts them through its node matrix,
 * and turns them into a view matrix with LookAt; a target node, when set, replaces the stored
 * target point. ox_PROJECTOR::SetupFromCamera reads that view matrix and the scene's bounds to
 * fill in the depth range, focal length and side-plane normals. The projecting, classifying and
 * clipping methods read those fields, so setup must run first for a given camera and viewport.
 */
#include "ox_camera.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "ox_glyphs.h"
#include "ox_list.h"
#include "ox_mesh.h"
#include "ox_scene.h"

namespace {

// Fields of view are held within [0.01, π − 0.01], so the tangent of half the angle stays finite
// and positive.
constexpr double kPi = 3.141592653589793;
constexpr float kMinFov = 0.01f;
constexpr float kMaxFov = 3.1315928f;

ox_VECTOR Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ox_VECTOR Add(const ox_VECTOR& a, const ox_VECTOR& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float Dot(const ox_VECTOR& a, const ox_VECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Fills the 3×3 part from yaw a, pitch p and roll r, and leaves the rest of the matrix at
// identity.
void Rotation(ox_MATRIX* m, float a, float p, float r) {
    const float ca = std::cos(a), sa = std::sin(a), cp = std::cos(p), sp = std::sin(p), cr = std::cos(r),
                sr = std::sin(r);
    m->SetIdentity();
    m->m[0][0] = ca * cr - sp * sa * sr;
    m->m[0][1] = cr * sp * sa + ca * sr;
    m->m[0][2] = -sa * cp;
    m->m[1][0] = -sr * cp;
    m->m[1][1] = cr * cp;
    m->m[1][2] = sp;
    m->m[2][0] = sr * ca * sp + cr * sa;
    m->m[2][1] = sa * sr - cr * ca * sp;
    m->m[2][2] = ca * cp;
}

}  // namespace

void ox_MATRIX::LookAt(ox_MATRIX* out, const ox_VECTOR& origin, const ox_VECTOR& target, const ox_VECTOR& up) {
    ox_VECTOR d = Sub(target, origin);
    if (std::fabs(d.x) < 1e-20f && std::fabs(d.y) < 1e-20f && std::fabs(d.z) < 1e-20f)
        d = {0, 0, -1};
    const float length = d.Length();
    const float pitch = std::asin(std::clamp(d.y / length, -1.0f, 1.0f));
    const float yaw = static_cast<float>(AngleOfVector(d.z, d.x));
    Rotation(out, -yaw, pitch, 0);
    // Roll is measured by passing the up point through the yaw and pitch rotation and taking its
    // angle in the x-y plane. When up equals origin, the roll stays zero.
    if (up.x != origin.x || up.y != origin.y || up.z != origin.z) {
        ox_VECTOR u;
        out->TransformPoint(&u, up);
        const float roll = static_cast<float>(kPi / 2 - AngleOfVector(u.x, u.y));
        Rotation(out, -yaw, pitch, roll);
    }
}

// ---- ox_CAMERA ---------------------------------------------------------------------------------------

ox_CAMERA* ox_CAMERA::Create(ox_SCENE* scene) { return new (std::nothrow) ox_CAMERA(scene); }

// Refuses a camera without a scene, the active camera, and a camera missing from the scene's
// camera list.
int ox_CAMERA::CanDestroy() {
    ox_SCENE* scene = ownerScene_;
    return scene && scene->GetActiveCamera() != this && scene->Cameras()->IndexOf(this) >= 0 ? 1 : 0;
}

int ox_CAMERA::Destroy() {
    if (!CanDestroy())
        return 0;
    // The node is detached before its list entry is deleted; CanDestroy has already shown the
    // entry exists.
    ownerScene_->DetachNode(this);
    ox_PTRLIST* cameras = ownerScene_->Cameras();
    cameras->DeleteAt(cameras->IndexOf(this));
    return 1;
}

void ox_CAMERA::Delete(int flags) {
    // The field is cleared before Destroy, so nothing reached during the destroy finds the
    // attached object still set.
    if (attached) {
        ox_OBJECT* object = attached;
        attached = nullptr;
        object->Destroy();
    }
    ox_NODE::Delete(flags);
}

// Inverts the node matrix on every call and keeps no cached inverse.
ox_VECTOR ox_CAMERA::ToLocal(const ox_VECTOR& p) const {
    ox_MATRIX inverse;
    ox_MATRIX::InvertAffine(&inverse, matrix_);
    ox_VECTOR out;
    inverse.TransformPoint(&out, p);
    return out;
}

ox_VECTOR ox_CAMERA::ToWorld(const ox_VECTOR& p) const {
    ox_VECTOR out;
    matrix_.TransformPoint(&out, p);
    return out;
}

// worldEye is refreshed as a cache. The roll is marked stale because moving the eye changes the
// view axis.
int ox_CAMERA::SetEye(const ox_VECTOR* point, int world) {
    eye = world ? ToLocal(*point) : *point;
    worldEye = ToWorld(eye);
    rollValid = 0;
    return 1;
}

int ox_CAMERA::GetEye(ox_VECTOR* out, int world) {
    *out = world ? ToWorld(eye) : eye;
    return 1;
}

int ox_CAMERA::SetTargetPoint(const ox_VECTOR* point, int world) {
    targetPoint = world ? ToLocal(*point) : *point;
    rollValid = 0;
    // A target node follows the new point: only its translation changes, its rotation is kept, and
    // it is told it changed.
    if (target) {
        ox_MATRIX m;
        target->GetMatrix(&m);
        m.SetTranslation(ToWorld(targetPoint));
        target->SetMatrix(&m);
        target->OnChanged(0);
    }
    return 1;
}

int ox_CAMERA::GetTargetPoint(ox_VECTOR* out, int world) {
    // A camera that follows a target node looks at its origin, wherever the stored point lies.
    if (target) {
        const ox_VECTOR aim = WorldAim();
        *out = world ? aim : ToLocal(aim);
        return 1;
    }
    *out = world ? ToWorld(targetPoint) : targetPoint;
    return 1;
}

int ox_CAMERA::SetUp(const ox_VECTOR* point, int world) {
    upPoint = world ? ToLocal(*point) : *point;
    rollValid = 0;
    return 1;
}

int ox_CAMERA::GetUp(ox_VECTOR* out, int world) {
    *out = world ? ToWorld(upPoint) : upPoint;
    return 1;
}

int ox_CAMERA::SetAspect(float value) {
    aspect = value;
    return 1;
}
float ox_CAMERA::GetAspect() { return aspect; }

// Clamps to [kMinFov, kMaxFov]; property 501 stores a value without this clamp.
int ox_CAMERA::SetFov(float radians) {
    fov = std::clamp(radians, kMinFov, kMaxFov);
    return 1;
}
float ox_CAMERA::GetFov() { return fov; }

float ox_CAMERA::ProjectionFov() const {
    // A field of view read from a file is stored as given; the projection never divides by tan 0.
    return std::isnan(fov) ? kMinFov : std::clamp(fov, kMinFov, kMaxFov);
}

int ox_CAMERA::SetFitMode(int mode) {
    fitMode = mode;
    return 1;
}
int ox_CAMERA::GetFitMode() { return fitMode; }

int ox_CAMERA::SetClip(float nearValue, float farValue) {
    nearClip = nearValue;
    farClip = farValue;
    return 1;
}

int ox_CAMERA::GetClip(float* nearValue, float* farValue) {
    *nearValue = nearClip;
    *farValue = farClip;
    return 1;
}

// Gives the target node's world origin when a target node is set, or else the stored target point
// in world space.
ox_VECTOR ox_CAMERA::WorldAim() const {
    if (target) {
        ox_VECTOR origin;
        target->Matrix().GetTranslation(&origin);
        return origin;
    }
    return ToWorld(targetPoint);
}

int ox_CAMERA::GetViewMatrix(ox_MATRIX* out, int world) {
    ox_VECTOR e = world ? ToWorld(eye) : eye;
    ox_VECTOR t = world ? ToWorld(targetPoint) : targetPoint;
    ox_VECTOR u = world ? ToWorld(upPoint) : upPoint;
    if (target) {
        t = WorldAim();
        if (!world) {
            ox_MATRIX inverse;
            ox_MATRIX::InvertAffine(&inverse, *out);
            ox_VECTOR local;
            inverse.TransformPoint(&local, t);
            t = local;
        }
    }
    // The eye moves to the origin first. LookAt then rotates using the aim and up taken relative
    // to the eye.
    ox_MATRIX translate, rotate;
    translate.SetIdentity();
    translate.SetTranslation({-e.x, -e.y, -e.z});
    ox_MATRIX::LookAt(&rotate, {0, 0, 0}, Sub(t, e), Sub(u, e));
    ox_MATRIX::Multiply(out, translate, rotate);
    return 1;
}

// Marks the scene for a redraw only when the scene carries kOxSceneLive.
int ox_CAMERA::MakeActive() {
    if (!ownerScene_)
        return 0;
    ownerScene_->SetActiveCamera(this);
    if (ownerScene_->Flags() & kOxSceneLive)
        ownerScene_->Invalidate(14);
    return 1;
}

int ox_CAMERA::IsDefaultCamera() { return ownerScene_ && ownerScene_->DefaultCamera() == this ? 1 : 0; }

// Gives a point one view length above the eye, or at least one unit. It is placed along +z, or
// along +y when the view runs along the z axis, since +z would then be parallel to it. For
// example, eye (0,0,0) and aim (3,4,0) give (0,0,5), while aim (0,0,5) gives (0,5,0).
ox_VECTOR ox_CAMERA::DefaultUpPoint(const ox_VECTOR& eyeWorld, const ox_VECTOR& aim) const {
    const ox_VECTOR d = Sub(aim, eyeWorld);
    const float length = std::max(d.Length(), 1.0f);
    if (d.x == 0 && d.y == 0)
        return Add(eyeWorld, {0, length, 0});
    return Add(eyeWorld, {0, 0, length});
}

int ox_CAMERA::SetProperty(int id, intptr_t value) {
    switch (id) {
    // Property 503 is not handled here; property 500 rotates the default up point about the
    // eye-to-aim axis by the given angle and stores the result as the world up. A null value means
    // an angle of 0.
    case 500: {
        const float angle = value ? *reinterpret_cast<const float*>(value) : 0.0f;
        const ox_VECTOR e = ToWorld(eye), aim = WorldAim();
        const ox_VECTOR d = Sub(aim, e);
        ox_AXISROTATION r = {e.x, e.y, e.z, d.x, d.y, d.z, angle};
        ox_AXISROTATION_M rm;
        ox_AXISROTATION::MakeMatrix(&rm, r);
        const ox_VECTOR start = DefaultUpPoint(e, aim);
        ox_VECTOR up;
        rm.Matrix().TransformPoint(&up, start);
        SetUp(&up, 1);
        roll = angle;
        rollValid = 1;
        return 1;
    }
    // A null value keeps the current fov; any other value is stored without SetFov's clamp.
    case 501: fov = value ? *reinterpret_cast<const float*>(value) : fov; return 1;
    default: return ox_NODE::SetProperty(id, value);
    }
}

intptr_t ox_CAMERA::GetProperty(int id, void* out) {
    switch (id) {
    // Recomputes the roll from the view-space direction between the eye and the default up point,
    // measured from π/2. It writes the roll only when out is non-null and returns 1 in both cases.
    case 500: {
        const ox_VECTOR e = ToWorld(eye);
        ox_MATRIX view;
        GetViewMatrix(&view, 1);
        ox_VECTOR a, b;
        view.TransformPoint(&a, DefaultUpPoint(e, WorldAim()));
        view.TransformPoint(&b, e);
        roll = static_cast<float>(kPi / 2 - AngleOfVector(a.x - b.x, a.y - b.y));
        rollValid = 1;
        if (out)
            *static_cast<float*>(out) = roll;
        return 1;
    }
    case 501:
        if (out)
            *static_cast<float*>(out) = fov;
        return 1;
    default: return ox_NODE::GetProperty(id, out);
    }
}

// Refreshes the world-eye cache and marks the target node with kOxNodeIsTarget. It returns 0 and
// does not call the base handler.
int ox_CAMERA::OnChanged(int) {
    worldEye = ToWorld(eye);
    rollValid = 0;
    if (target)
        target->SetFlags(target->Flags() | kOxNodeIsTarget);
    return 0;
}

// The source's target node is not shared. Its current aim becomes this camera's world target
// point, and SetTargetPoint also moves this camera's own target node if it has one.
void ox_CAMERA::CopyFrom(ox_CAMERA& source) {
    matrix_ = source.matrix_;
    nearClip = source.nearClip;
    farClip = source.farClip;
    fov = source.fov;
    fitMode = source.fitMode;
    eye = source.eye;
    targetPoint = source.targetPoint;
    upPoint = source.upPoint;
    flags_ = source.flags_;
    if (source.target) {
        const ox_VECTOR aim = source.WorldAim();
        SetTargetPoint(&aim, 1);
    }
}

ox_NAMED* ox_CAMERA::Clone(intptr_t) {
    // A camera with a scene is cloned through that scene; one without a scene is cloned through
    // Create with no scene.
    ox_CAMERA* copy = ownerScene_ ? ownerScene_->CreateCamera() : Create(nullptr);
    if (copy)
        copy->CopyFrom(*this);
    return copy;
}

// ---- ox_PROJECTOR ------------------------------------------------------------------------------------

ox_PROJECTOR::ox_PROJECTOR() {
    cameraMatrix.SetIdentity();
    cameraInverse.SetIdentity();
    viewMatrix.SetIdentity();
    viewInverse.SetIdentity();
}

// h is half the clamped field of view. viewMatrix is the camera's world view with x and y negated.
void ox_PROJECTOR::SetupFromCamera(ox_CAMERA* camera, ox_SCENE* scene) {
    const double h = camera->ProjectionFov() / 2.0;
    camera->GetViewMatrix(&cameraMatrix, 1);
    viewMatrix = cameraMatrix;
    viewMatrix.PostScale({-1, -1, 1});
    tanHalfFov = static_cast<float>(std::tan(h));

    // The automatic depth range from the corners of every mesh's bounds in view space, and of
    // the glyphs' bounds when the scene shows lights and cameras.
    const ox_PTRLIST* meshes = scene ? scene->Meshes() : nullptr;
    // Without meshes, autoNear and autoFar keep the values they already hold.
    if (meshes && meshes->Count() > 0) {
        bool any = false;
        double zmin = 0, zmax = 0, xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        // Builds one view-space box from eight corners. A box whose farthest z is at or below 0
        // lies wholly behind the eye and is ignored.
        auto merge = [&](const ox_MATRIX& toView, const ox_VECTOR* corners) {
            double bz0 = 0, bz1 = 0, bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
            for (int c = 0; c < 8; ++c) {
                ox_VECTOR p;
                toView.TransformPoint(&p, corners[c]);
                if (c == 0) {
                    bz0 = bz1 = p.z, bx0 = bx1 = p.x, by0 = by1 = p.y;
                }
                bz0 = std::min<double>(bz0, p.z), bz1 = std::max<double>(bz1, p.z);
                bx0 = std::min<double>(bx0, p.x), bx1 = std::max<double>(bx1, p.x);
                by0 = std::min<double>(by0, p.y), by1 = std::max<double>(by1, p.y);
            }
            if (bz1 <= 0)
                return;
            if (!any) {
                zmin = bz0, zmax = bz1, xmin = bx0, xmax = bx1, ymin = by0, ymax = by1;
                any = true;
            } else {
                zmin = std::min(zmin, bz0), zmax = std::max(zmax, bz1);
                xmin = std::min(xmin, bx0), xmax = std::max(xmax, bx1);
                ymin = std::min(ymin, by0), ymax = std::max(ymax, by1);
            }
        };
        // The scene's bounds first: overlays sized from them (ground, boxes) stay inside the range.
        if (const ox_BOX& box = scene->SceneBox(); box.max[0] >= box.min[0]) {
            ox_VECTOR corners[8];
            for (int c = 0; c < 8; ++c)
                corners[c] = {(c & 1) ? box.max[0] : box.min[0], (c & 2) ? box.max[1] : box.min[1],
                              (c & 4) ? box.max[2] : box.min[2]};
            merge(viewMatrix, corners);
        }
        for (int i = 0; i < meshes->Count(); ++i) {
            auto* mesh = static_cast<ox_MESH*>(meshes->Items()[i]);
            // Bounds are refreshed only when the mesh reports them stale. Meshes without vertices
            // add nothing.
            if (!(mesh->ValidFlags() & kOxMeshBounds))
                mesh->UpdateBounds();
            if (mesh->vertexCount <= 0)
                continue;
            ox_MATRIX toView;
            ox_MATRIX::Multiply(&toView, mesh->Matrix(), viewMatrix);
            merge(toView, mesh->boxCorners);
        }
        if (scene->Settings().drawLights)
            for (const ox_BOX& box : OxGlyphBoxes(scene)) {
                ox_VECTOR corners[8];
                for (int c = 0; c < 8; ++c)
                    corners[c] = {(c & 1) ? box.max[0] : box.min[0], (c & 2) ? box.max[1] : box.min[1],
                                  (c & 4) ? box.max[2] : box.min[2]};
                merge(viewMatrix, corners);
            }
        // A shallow depth spread is padded. For example, an x span of 10, a y span of 4 and z from
        // 20 to 20.5 give v = 10; since 1 > 0.5, near becomes 19.5 and far becomes 21.
        if (any) {
            const double v = std::max(xmax - xmin, ymax - ymin);
            if (0.1 * v > zmax - zmin) {
                autoNear = zmin - 0.05 * v;
                autoFar = zmax + 0.05 * v;
            } else {
                autoNear = zmin;
                autoFar = zmax;
            }
        }
    }
    farZ = static_cast<float>(autoFar);
    // Near is at least 2% of far: with far 100 and an automatic near of 0.5, near becomes 2. When
    // nothing lies in front of the eye, the fallback range 0.001 to 1 is used.
    nearZ = static_cast<float>(std::max(autoFar * 0.02, autoNear));
    if (farZ <= 0) {
        nearZ = 0.001f;
        farZ = 1.0f;
    }
    depthRange = farZ - nearZ;

    // Fit mode picks which half-extent the field of view spans. At 640×480 with a 90° field (t =
    // 1), mode 0 gives focal 240, modes 1 and 2 give 320, and mode 3 gives 240. Other modes keep
    // the previous focal.
    const double w = width / 2.0, hh = height / 2.0, t = std::tan(h);
    switch (camera->fitMode) {
    case 0: focal = static_cast<float>(std::min(w, hh) / t); break;
    case 1: focal = static_cast<float>(std::max(w, hh) / t); break;
    case 2: focal = static_cast<float>(w / t); break;
    case 3: focal = static_cast<float>(hh / t); break;
    default: break;
    }
    // Equal near and far would make 1/f − 1/near zero, so far is pushed out by 10.
    const double f = farZ == nearZ ? farZ + 10.0 : farZ;
    // ProjectThrough computes depth = depthScale / z + depthOffset, which maps z = nearZ to depthB
    // and z = far to depthA + depthB.
    depthScale = static_cast<float>(depthA / (1.0 / f - 1.0 / nearZ));
    depthOffset = static_cast<float>(depthB - depthScale / nearZ);
    centreX = static_cast<float>(w);
    centreY = static_cast<float>(hh);
    // Integer output carries 8 fractional bits. ScreenToWorld scales by 256 to match.
    if (!floatOutput) {
        focal *= 256;
        centreX *= 256;
        centreY *= 256;
    }

    const int mode = camera->fitMode;
    // heightSpans is true when the field of view covers the height. The other half-angle then
    // comes from the other half-extent over that focal: at 640×480 in mode 0, halfAngleX =
    // atan(320 / (240 / t)).
    const bool heightSpans = mode == 3 || (mode == 0 && width >= height) || (mode == 1 && width <= height);
    const double c = std::cos(h), s = std::sin(h);
    if (heightSpans) {
        // A view point lies inside a side plane when its dot product with that normal is at least
        // 0.
        planes[2] = {0, static_cast<float>(c), static_cast<float>(s)};
        planes[3] = {0, static_cast<float>(-c), static_cast<float>(s)};
        halfAngleY = h;
        halfAngleX = std::atan(w / (hh / t));
        planes[0] = {static_cast<float>(std::cos(halfAngleX)), 0, static_cast<float>(std::sin(halfAngleX))};
        planes[1] = {static_cast<float>(-std::cos(halfAngleX)), 0, static_cast<float>(std::sin(halfAngleX))};
    } else {
        planes[0] = {static_cast<float>(c), 0, static_cast<float>(s)};
        planes[1] = {static_cast<float>(-c), 0, static_cast<float>(s)};
        halfAngleX = h;
        halfAngleY = std::atan(hh / (w / t));
        planes[2] = {0, static_cast<float>(std::cos(halfAngleY)), static_cast<float>(std::sin(halfAngleY))};
        planes[3] = {0, static_cast<float>(-std::cos(halfAngleY)), static_cast<float>(std::sin(halfAngleY))};
    }
    nearPlane = {0, 0, 1};
    ox_MATRIX::InvertAffine(&cameraInverse, cameraMatrix);
    ox_MATRIX::InvertAffine(&viewInverse, viewMatrix);
}

// Sets the near bit when z < nearZ and one side bit for each plane normal the point falls behind.
uint8_t ox_PROJECTOR::ClipCode(const ox_VECTOR& p) const {
    uint8_t code = p.z < nearZ ? kOxClipNear : 0;
    const uint8_t bits[4] = {kOxClipXPlus, kOxClipXMinus, kOxClipYPlus, kOxClipYMinus};
    for (int i = 0; i < 4; ++i)
        if (Dot(p, planes[i]) < 0)
            code |= bits[i];
    return code;
}

int ox_PROJECTOR::ViewToWorld(const ox_VECTOR* in, ox_VECTOR* out) {
    viewInverse.TransformPoint(out, *in);
    return 1;
}

namespace {

// Writes (x, y, depth) as floats or as int32 at the start of a record.
void WriteScreen(void* record, float x, float y, float depth, bool asFloat) {
    if (asFloat) {
        auto* f = static_cast<float*>(record);
        f[0] = x, f[1] = y, f[2] = depth;
    } else {
        auto* n = static_cast<int32_t*>(record);
        n[0] = static_cast<int32_t>(x), n[1] = static_cast<int32_t>(y), n[2] = static_cast<int32_t>(depth);
    }
}

}  // namespace

int ox_PROJECTOR::ProjectPoints(const ox_VECTOR* in, void* out, int count, int stride) {
    return ProjectThrough(viewMatrix, in, out, count, stride);
}

// The node's view matrix is brought up to date before it is used.
int ox_PROJECTOR::ProjectNodePoints(ox_NODE* node, const ox_VECTOR* in, void* out, int count, int stride) {
    node->Update(kOxValidViewMatrix);
    return ProjectThrough(node->ViewMatrix(), in, out, count, stride);
}

// Writes one record every stride bytes. z = 0 is replaced by 1e-20 to avoid dividing by zero.
// Points behind the eye are projected without clipping.
int ox_PROJECTOR::ProjectThrough(const ox_MATRIX& matrix, const ox_VECTOR* in, void* out, int count, int stride) {
    auto* bytes = static_cast<unsigned char*>(out);
    for (int i = 0; i < count; ++i) {
        ox_VECTOR v;
        matrix.TransformPoint(&v, in[i]);
        const float z = v.z != 0 ? v.z : 1e-20f;
        WriteScreen(bytes + static_cast<ptrdiff_t>(i) * stride, centreX + focal * v.x / z, centreY + focal * v.y / z,
                    depthScale / z + depthOffset, floatOutput != 0);
    }
    return 1;
}

// Reads the angles back from the normals, since planes[0].x and planes[2].y hold the cosines of
// the half-angles.
double ox_PROJECTOR::GetHalfAngleX() const { return std::acos(std::clamp(static_cast<double>(planes[0].x), -1.0, 1.0)); }
double ox_PROJECTOR::GetHalfAngleY() const { return std::acos(std::clamp(static_cast<double>(planes[2].y), -1.0, 1.0)); }

// Rewrites points that are already in view space in place, with no matrix applied.
int ox_PROJECTOR::ProjectViewPoints(ox_VECTOR** points, int count) {
    for (int i = 0; i < count; ++i) {
        ox_VECTOR& p = *points[i];
        const float z = p.z != 0 ? p.z : 1e-20f;
        p = {centreX + focal * p.x / z, centreY + focal * p.y / z, depthScale / z + depthOffset};
    }
    return 1;
}

int ox_PROJECTOR::ProjectViewPointsStrided(float* points, int count, int stride) {
    auto* bytes = reinterpret_cast<unsigned char*>(points);
    for (int i = 0; i < count; ++i) {
        auto* p = reinterpret_cast<float*>(bytes + static_cast<ptrdiff_t>(i) * stride);
        const float z = p[2] != 0 ? p[2] : 1e-20f;
        p[0] = centreX + focal * p[0] / z;
        p[1] = centreY + focal * p[1] / z;
        p[2] = depthScale / z + depthOffset;
    }
    return 1;
}

// Applies no matrix: it copies the points and ORs in fresh clip codes while keeping the record's
// low two bits.
void ox_PROJECTOR::TransformPoints(const ox_VECTOR* points, ox_CLIPVERTEX* out, int count) {
    for (int i = 0; i < count; ++i) {
        out[i].x = points[i].x, out[i].y = points[i].y, out[i].z = points[i].z;
        out[i].clipCode = static_cast<uint8_t>((out[i].clipCode & 0x3) | ClipCode(points[i]));
    }
}

namespace {

// Points' verdict from the OR and the AND of their clip codes: 0 all in view, 0x4000 all beyond one
// plane, else 0x8000 with the planes some cross.
int ClassifyVerdict(int any, int all) {
    if (!any)
        return 0;
    if (all)
        return 0x4000;
    return 0x8000 | any;
}

}  // namespace

int ox_PROJECTOR::ClassifyBox(const ox_MATRIX& matrix, const ox_VECTOR* points, int count) {
    // all starts at 0xFC, so only the clip bits survive the AND. A count of 0 leaves any at 0,
    // which gives the in-view verdict.
    int any = 0, all = 0xFC;
    for (int i = 0; i < count; ++i) {
        ox_VECTOR v;
        matrix.TransformPoint(&v, points[i]);
        const int code = ClipCode(v);
        any |= code;
        all &= code;
    }
    return ClassifyVerdict(any, all);
}

int ox_PROJECTOR::ClassifyPoints(const ox_MATRIX& matrix, const ox_VECTOR* points, void* out, int count, int stride) {
    // Refuses null arrays, a non-positive count, and a stride smaller than one record.
    if (!points || !out || count <= 0 || stride < static_cast<int>(sizeof(ox_CLIPVERTEX)))
        return 0;
    int any = 0, all = 0xFC;
    auto* bytes = static_cast<unsigned char*>(out);
    for (int i = 0; i < count; ++i) {
        auto* record = reinterpret_cast<ox_CLIPVERTEX*>(bytes + static_cast<size_t>(i) * static_cast<size_t>(stride));
        ox_VECTOR v;
        matrix.TransformPoint(&v, points[i]);
        const int code = ClipCode(v);
        record->x = v.x, record->y = v.y, record->z = v.z;
        record->clipCode = static_cast<uint8_t>((record->clipCode & 0x3) | code);
        any |= code;
        all &= code;
    }
    return ClassifyVerdict(any, all);
}

// Undoes ProjectThrough: it recovers z from the depth, then x and y, and maps the result back to
// world space. A depth equal to depthOffset gives z = 0.
void ox_PROJECTOR::ScreenToWorld(const ox_VECTOR& screen, ox_VECTOR* out) const {
    const float scale = floatOutput ? 1.0f : 256.0f;
    const float xs = screen.x * scale, ys = screen.y * scale;
    const float diff = screen.z - depthOffset;
    const float z = diff != 0 ? depthScale / diff : 0.0f;
    const ox_VECTOR view = {(xs - centreX) / focal * z, (ys - centreY) / focal * z, z};
    viewInverse.TransformPoint(out, view);
}

// Planes 0 to 3 give the signed dot product with their normals; any other plane gives the distance
// beyond nearZ.
float ox_PROJECTOR::Distance(const ox_CLIPVERTEX& v, int plane) const {
    const ox_VECTOR p = {v.x, v.y, v.z};
    return plane < 4 ? Dot(p, planes[plane]) : v.z - nearZ;
}

// Returns 0 when both ends lie outside one plane. Otherwise it moves the outside end to the
// crossing. For example, da = 2 and db = −6 give t = 0.25, which places b a quarter of the way
// from a.
int ox_PROJECTOR::ClipLine(ox_CLIPVERTEX* a, ox_CLIPVERTEX* b) {
    const int order[5] = {2, 3, 0, 1, 4};  // y+, y-, x+, x-, near
    for (int plane : order) {
        const float da = Distance(*a, plane), db = Distance(*b, plane);
        if (da < 0 && db < 0)
            return 0;
        if (da >= 0 && db >= 0)
            continue;
        ox_CLIPVERTEX* outside = da < 0 ? a : b;
        const ox_CLIPVERTEX& inside = da < 0 ? *b : *a;
        const float di = da < 0 ? db : da, dout = da < 0 ? da : db;
        const float t = di / (di - dout);
        outside->x = inside.x + (outside->x - inside.x) * t;
        outside->y = inside.y + (outside->y - inside.y) * t;
        outside->z = inside.z + (outside->z - inside.z) * t;
        for (int k = 0; k < 3; ++k)
            outside->fill[k] = inside.fill[k] + (outside->fill[k] - inside.fill[k]) * t;
        outside->r = static_cast<uint8_t>(inside.r + (outside->r - inside.r) * t);
        outside->g = static_cast<uint8_t>(inside.g + (outside->g - inside.g) * t);
        outside->b = static_cast<uint8_t>(inside.b + (outside->b - inside.b) * t);
    }
    // Codes are recomputed once all planes are done, keeping each vertex's low two bits.
    for (ox_CLIPVERTEX* v : {a, b})
        v->clipCode = static_cast<uint8_t>((v->clipCode & 0x3) | ClipCode({v->x, v->y, v->z}));
    return 1;
}

int ox_PROJECTOR::ClipPolygon(ox_CLIPVERTEX** in, int* count, ox_CLIPVERTEX* out) { return Clip(in, count, out, false); }
int ox_PROJECTOR::ClipPolygonUV(ox_CLIPVERTEX** in, int* count, ox_CLIPVERTEX* out) { return Clip(in, count, out, true); }

// Clips a convex ring plane by plane, in the Sutherland–Hodgman manner. out must hold capacity
// vertices.
int ox_PROJECTOR::Clip(ox_CLIPVERTEX** in, int* count, ox_CLIPVERTEX* out, bool uv) {
    const int n = *count;
    if (n <= 0)
        return 0;
    // Each plane adds at most one vertex to a convex ring: the result never exceeds n + 5.
    const int capacity = n + 5;
    std::vector<ox_CLIPVERTEX> ring(static_cast<size_t>(n));
    int orCodes = 0, andCodes = 0xFC;
    for (int i = 0; i < n; ++i) {
        ring[i] = *in[i];
        orCodes |= ring[i].clipCode;
        andCodes &= ring[i].clipCode;
    }
    // No clip bits are set: the vertices are copied and count is left unchanged.
    if (orCodes < 4) {
        std::copy(ring.begin(), ring.end(), out);
        return 1;
    }
    // Every vertex is beyond one shared plane, so nothing remains.
    if (andCodes & 0xFC)
        return 0;
    const struct {
        int bit;
        int plane;
    } kPasses[] = {{kOxClipXPlus, 0}, {kOxClipXMinus, 1}, {kOxClipYPlus, 2}, {kOxClipYMinus, 3}, {kOxClipNear, 4}};
    std::vector<ox_CLIPVERTEX> next;
    for (const auto& pass : kPasses) {
        // Only planes that some vertex crosses are run.
        if (!(orCodes & pass.bit))
            continue;
        next.clear();
        for (size_t i = 0; i < ring.size(); ++i) {
            const ox_CLIPVERTEX& a = ring[i];
            const ox_CLIPVERTEX& b = ring[(i + 1) % ring.size()];
            const float da = Distance(a, pass.plane), db = Distance(b, pass.plane);
            if (da >= 0)
                next.push_back(a);
            if ((da >= 0) == (db >= 0))
                continue;
            if (da == db)
                return 0;
            const ox_CLIPVERTEX& from = da >= 0 ? a : b;
            const ox_CLIPVERTEX& to = da >= 0 ? b : a;
            const float df = da >= 0 ? da : db, dt = da >= 0 ? db : da;
            const float t = df / (df - dt);
            ox_CLIPVERTEX v = from;
            v.x = from.x + (to.x - from.x) * t;
            v.y = from.y + (to.y - from.y) * t;
            v.z = from.z + (to.z - from.z) * t;
            // uv selects whether texture coordinates or the three fill values are interpolated;
            // colour is interpolated either way.
            if (uv) {
                v.s = from.s + (to.s - from.s) * t;
                v.t = from.t + (to.t - from.t) * t;
            } else {
                for (int k = 0; k < 3; ++k)
                    v.fill[k] = from.fill[k] + (to.fill[k] - from.fill[k]) * t;
            }
            v.r = static_cast<uint8_t>(from.r + (to.r - from.r) * t);
            v.g = static_cast<uint8_t>(from.g + (to.g - from.g) * t);
            v.b = static_cast<uint8_t>(from.b + (to.b - from.b) * t);
            v.clipCode = static_cast<uint8_t>((from.clipCode & 0x3) | ClipCode({v.x, v.y, v.z}));
            next.push_back(v);
        }
        ring.swap(next);
        if (static_cast<int>(ring.size()) > capacity)
            return 0;
    }
    *count = static_cast<int>(ring.size());
    std::copy(ring.begin(), ring.end(), out);
    // count and out are written even when fewer than three vertices remain, but the call then
    // returns 0.
    return ring.size() >= 3 ? 1 : 0;
}
