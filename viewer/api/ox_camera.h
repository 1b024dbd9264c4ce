// The camera node and the projector that turns the active camera and the viewport into a view
// transform, a mapping to the screen and depth, and the planes that points, lines and polygons are
// clipped against.
#pragma once

#include <cstdint>

#include "ox_object.h"

/// A vertex of the clipper and of the software renderer's screen polygons (natural layout).
struct ox_CLIPVERTEX {
    float x, y, z;     // view space while clipping
    uint8_t clipCode;  // bits 0x1 and 0x2 belong to the caller
    float fill[3];     // u, v and a spare value stepped across a polygon
    float s, t;        // source texture coordinates
    uint8_t r, g, b;
};

/// Clip codes.
enum : uint8_t {
    kOxClipNear = 0x8,
    kOxClipXPlus = 0x10,
    kOxClipXMinus = 0x20,
    kOxClipYPlus = 0x40,
    kOxClipYMinus = 0x80,
};

class ox_CAMERA final : public ox_NODE {
public:
    static ox_CAMERA* Create(ox_SCENE* scene);

    int Destroy() override;
    /// 1 only for a camera of a scene that is not the active one and is in the camera list.
    int CanDestroy() override;
    void Delete(int flags) override;
    /// 500 roll (float through a pointer), 501 field of view (stored as given).
    int SetProperty(int id, intptr_t value) override;
    intptr_t GetProperty(int id, void* out) override;
    int OnChanged(int what) override;
    ox_NAMED* Clone(intptr_t reserved) override;

    // 31-47. world = 1: the point is given or wanted in world space.
    virtual int SetEye(const ox_VECTOR* point, int world);
    virtual int GetEye(ox_VECTOR* out, int world);
    /// Also moves a target node so that its origin lies at the world target point.
    virtual int SetTargetPoint(const ox_VECTOR* point, int world);
    /// The point the camera looks at: its target node's origin while it has one, else the stored
    /// target point (world space with world 1, the camera's own frame with 0). Always 1.
    virtual int GetTargetPoint(ox_VECTOR* out, int world);
    virtual int SetUp(const ox_VECTOR* point, int world);
    virtual int GetUp(ox_VECTOR* out, int world);
    virtual int SetAspect(float aspect);
    virtual float GetAspect();
    /// Clamped to [0.01, pi - 0.01].
    virtual int SetFov(float radians);
    virtual float GetFov();
    virtual int SetFitMode(int mode);
    virtual int GetFitMode();
    virtual int SetClip(float nearValue, float farValue);
    virtual int GetClip(float* nearValue, float* farValue);
    /// Translation by minus the eye, then the look-at rotation toward the target and up points.
    virtual int GetViewMatrix(ox_MATRIX* out, int world);
    virtual int MakeActive();
    virtual int IsDefaultCamera();

    /// Copies placement, clip pair, field of view, fit mode, points and flags of source.
    void CopyFrom(ox_CAMERA& source);
    void SetTargetNode(ox_NODE* node) { target = node; }
    /// The field of view as the projection uses it: [0.01, pi - 0.01].
    [[nodiscard]] float ProjectionFov() const;
    /// The aim in world space: the target node's origin, else the target point.
    [[nodiscard]] ox_VECTOR Aim() const { return WorldAim(); }

    /// The unit directions from the eye to the up point and to the target (UpX..Z, OrgX..Z).
    struct Direction {
        float up[3];
        float view[3];
    };
    /// 0 when the up point or the target lies on the eye.
    int SaveDirection(Direction* out);
    /// Puts the up point and the target along the stored directions at their present distances
    /// from the eye; 0 when a stored direction has no length.
    int RestoreDirection(const Direction& direction);
    /// The directions under a settings key: n up to 0xFFFF "cameras\def_F<n>", -1 "cameras\$",
    /// anything else the address of the key text. 0 without a key or a direction.
    int SaveSettings(intptr_t key);
    int LoadSettings(intptr_t key);
    /// Placed to see the scene's bounds from the scene's default view.
    void FitToScene();
    /// Eye and up point turned about the target by the view angles (y by b, z by a, then y by c).
    void PlaceByAngles(const float angles[3]);

    // The record, in order.
    ox_NODE* target = nullptr;
    ox_OBJECT* attached = nullptr;
    ox_VECTOR eye = {0, 0, 0};
    ox_VECTOR targetPoint = {0, 0, -1};
    ox_VECTOR upPoint = {0, 1, 0};
    ox_VECTOR worldEye = {};
    float roll = 0;
    uint8_t rollValid = 0;
    uint8_t reserved = 0;
    float aspect = 1.0f;
    float fov = 0.78539816f;
    int32_t fitMode = 0;
    float farClip = -1.0f;
    float nearClip = -1.0f;

private:
    explicit ox_CAMERA(ox_SCENE* scene) : ox_NODE(kOxNodeCamera, scene) {}
    ~ox_CAMERA() = default;
    ox_VECTOR ToLocal(const ox_VECTOR& p) const;
    ox_VECTOR ToWorld(const ox_VECTOR& p) const;
    ox_VECTOR WorldAim() const;
    ox_VECTOR DefaultUpPoint(const ox_VECTOR& eyeWorld, const ox_VECTOR& aim) const;
};

class ox_PROJECTOR {
public:
    ox_PROJECTOR();
    virtual ~ox_PROJECTOR() = default;

    // 1-7.
    virtual int ViewToWorld(const ox_VECTOR* in, ox_VECTOR* out);
    /// World points to screen records (x, y, depth as floats, or as int32 without float output).
    virtual int ProjectPoints(const ox_VECTOR* in, void* out, int count, int stride);
    virtual int ProjectViewPoints(ox_VECTOR** points, int count);
    virtual int ProjectViewPointsStrided(float* points, int count, int stride);
    /// 0 when nothing of the segment remains, else 1 with the ends moved onto the planes.
    virtual int ClipLine(ox_CLIPVERTEX* a, ox_CLIPVERTEX* b);
    /// Clips the polygon of *count vertices into out, which holds at least *count + 5 vertices;
    /// *count becomes the new count. 1 when at least 3 remain (or nothing needed clipping).
    virtual int ClipPolygon(ox_CLIPVERTEX** in, int* count, ox_CLIPVERTEX* out);
    virtual int ClipPolygonUV(ox_CLIPVERTEX** in, int* count, ox_CLIPVERTEX* out);

    /// Sets everything up for a camera of scene (whose meshes give the automatic depth range).
    void SetupFromCamera(ox_CAMERA* camera, ox_SCENE* scene);
    /// The clip code of a view-space point.
    [[nodiscard]] uint8_t ClipCode(const ox_VECTOR& p) const;
    /// View-space points into the records with their clip codes (the caller's low two bits kept).
    void TransformPoints(const ox_VECTOR* points, ox_CLIPVERTEX* out, int count);
    /// Points through matrix (object to view): 0 none outside, 0x4000 all outside one plane,
    /// else 0x8000 | the OR of the codes.
    int ClassifyBox(const ox_MATRIX& matrix, const ox_VECTOR* points, int count);
    /// The same, also writing each point's view-space position and clip code into records of
    /// stride bytes (ox_CLIPVERTEX at the start of each; the code's low two bits are kept).
    int ClassifyPoints(const ox_MATRIX& matrix, const ox_VECTOR* points, void* out, int count, int stride);
    /// A screen point (x, y, depth) back to world space.
    void ScreenToWorld(const ox_VECTOR& screen, ox_VECTOR* out) const;
    /// Points through the node's object-to-view matrix into screen records of stride bytes.
    int ProjectNodePoints(ox_NODE* node, const ox_VECTOR* in, void* out, int count, int stride);
    /// The half-angles the side planes were built with (acos of their normals' x and y).
    [[nodiscard]] double GetHalfAngleX() const;
    [[nodiscard]] double GetHalfAngleY() const;

    int32_t width = 400, height = 400;
    double depthA = 1.0, depthB = 0.0;
    ox_MATRIX cameraMatrix, cameraInverse;
    ox_MATRIX viewMatrix, viewInverse;
    float farZ = 1.0f, nearZ = 0.001f;
    float centreX = 0, centreY = 0;
    float depthOffset = 0, depthRange = 0;
    ox_VECTOR planes[4] = {};  // x+, x-, y+, y-
    ox_VECTOR nearPlane = {0, 0, 1};
    float focal = 1.0f;
    float depthScale = 1.0f;
    uint8_t floatOutput = 0;
    float tanHalfFov = 1.0f;
    double autoNear = 0, autoFar = 0, halfAngleX = 0, halfAngleY = 0;

private:
    int ProjectThrough(const ox_MATRIX& matrix, const ox_VECTOR* in, void* out, int count, int stride);
    int Clip(ox_CLIPVERTEX** in, int* count, ox_CLIPVERTEX* out, bool uv);
    [[nodiscard]] float Distance(const ox_CLIPVERTEX& v, int plane) const;
};
