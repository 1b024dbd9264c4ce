// The engine's high-quality renderer: casts rays through every pixel of the scene's view, with
// shadows, reflection, transmission and texture maps, into a 24-bit picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ox_raygrid.h"
#include "ox_raytable.h"
#include "windows.h"

class ox_SCENE;
class ox_MESH;
class ox_LIGHT;
class ox_PTRLIST;
class MATERIAL3D;
class TPicture;

/// The settings of section "Render\VistaraRay", read when a tracer is made.
struct TRaySettings {
    int filterMaps = 1;  // "FilterMaps": bilinear texture filtering
    int showHidden = 0;  // "ShowHidden": every triangle two-sided
    int reflection = 0;  // "Reflection"
    int refraction = 0;  // "Refraction": off sends transmitted rays straight on
    int shadows = 0;     // "Shadows"
    int aa = 1;          // "AA": 0 none, 1 adaptive, n >= 2 an n x n grid
    int lineArtAa = 0;   // "o_aa"
    int lineArtImage = 0;  // "o_image"
    int lineArtShadow = 20;  // "o_shadow"
    int lineArtEdge = 20;    // "o_edge"
    COLORREF outlineColor = 0;         // "outline_color"
    COLORREF backColor = 0xFFFFFF;     // "bk_color"

    static TRaySettings Read();
};

/// The surface at a hit: what the shading uses.
struct TRaySurface {
    ox_VECTOR normal;
    ox_VECTOR ambient;
    ox_VECTOR ambientTerm;  // ambient x scene ambient + scene colour 32 + emissive
    ox_VECTOR diffuse, specular, emissive;
    float opacity;
    float power;
    float level;  // specular level
    float refractiveIndex;
    float reflection;
    MATERIAL3D* material;
};

/// Seconds the last Prepare spent on each of its steps, for the benchmarks.
struct TRayPrepareTimes {
    double meshes = 0;     // collecting the meshes and their world-space vertices
    double triangles = 0;  // the triangle table
    double cells = 0;      // the camera corners and the screen cells' candidate lists
    double spatial = 0;    // the spatial structure of the other rays (made by the first of them)
};

/// What a render cost, for the dialog and the tests.
struct TRayCounters {
    int64_t primary = 0;    // camera rays
    int64_t secondary = 0;  // reflected and transmitted rays
    int64_t shadow = 0;     // shadow rays (each continuation past a transparent occluder counts)
};

class TRayTracer {
public:
    static constexpr int kMaxDepth = 10;
    /// Rays of a smaller weight are not traced.
    static constexpr float kMinWeight = 0.002f;

    /// Reads the settings, fills the jitter table, clears the engine's load status word and takes
    /// the background picture and the active lights of the scene. The output picture is borrowed.
    /// With lineArt the output becomes the final picture: the render runs into a picture two or
    /// four times its size with per-pixel buffers, and the line art is reduced into the output.
    TRayTracer(ox_SCENE* scene, TPicture* output, int lineArt);
    /// Restores the scene's flag 0x10 and projection and the meshes that took part.
    ~TRayTracer();
    TRayTracer(const TRayTracer&) = delete;
    TRayTracer& operator=(const TRayTracer&) = delete;

    /// Prepares the scene and renders the whole picture; 1 (also when cancelled), 0 when a line-art
    /// render was refused (its internal size above the limit, or no memory for it) or an adaptive
    /// render could not have its buffers (Refused() then tells so too).
    int Render();
    /// Collects the meshes, builds the triangle table, the camera corners and the screen cells
    /// (once; Render prepares when this has not run). 1, or 0 when memory ran out (the picture then
    /// shows the background only). The spatial structure waits for the first secondary ray.
    int Prepare();
    /// Asks a running render to stop after the current pixel (any thread).
    void Cancel() { cancel_.store(1, std::memory_order_relaxed); }
    [[nodiscard]] bool Cancelled() const;

    // ---- One ray ----
    /// Primary ray through the image point (x, y), y downwards.
    void CameraRay(float x, float y, TRay* ray) const;
    /// The background at the image point: the background picture, else view colour 0.
    void Background(float x, float y, float out[3]) const;
    /// Traces a camera ray through (x, y) against the cell's candidates; its colour into out.
    /// 1 when it hit a triangle.
    int TracePrimary(float x, float y, const TRayCandidate* cell, float out[3]);
    int Intersect(TRay& ray, const TRayTriangle& triangle) const { return OxRayIntersect(ray, triangle, epsilon_); }
    /// The ray's candidates when it has them, else the spatial structure; null when nothing is hit.
    const TRayTriangle* FindNearest(TRay& ray) const;
    /// FindNearest over the candidates of a ray that starts at the eye (a camera ray).
    const TRayTriangle* FindNearestFromEye(TRay& ray) const;
    /// 1 when something was hit (the ray's colour then holds the shaded result); 0 when nothing
    /// was hit or the ray is nested too deep.
    int Trace(TRay& ray);
    void SurfaceAt(const TRay& ray, const TRayTriangle& triangle, TRaySurface* surface);
    /// Direction towards the light and its intensity at the point; 0 when the light gives nothing.
    int LightAt(const ox_LIGHT& light, const ox_VECTOR& point, ox_VECTOR* toLight, float* intensity) const;
    /// 1 when the light is blocked from the point; transparent occluders scale colour.
    int Shadow(const ox_LIGHT& light, const TRayTriangle& triangle, const ox_VECTOR& point, float colour[3]);
    void Shade(TRay& ray, const TRayTriangle& triangle);
    /// (u, v) at the hit from the mesh's texture-coordinate channel; 0 when it has none.
    int TexCoordsAt(const TRayHit& hit, const TRayTriangle& triangle, int channel, float* u, float* v) const;

    // ---- State ----
    /// Tile size and grid of the screen cells for the image size.
    [[nodiscard]] static int TileSize(int side);
    [[nodiscard]] int TileColumns() const { return tileColumns_; }
    [[nodiscard]] int TileRows() const { return tileRows_; }
    [[nodiscard]] const TRayCandidate* Cell(int x, int y) const;
    /// The structure that secondary rays (shadow, reflected, refracted) walk, made by the first
    /// call after a successful Prepare, from any thread; once made it is read without a lock. Null
    /// before Prepare, after a failed one, or when it cannot be made.
    [[nodiscard]] const TRaySpatial* Spatial() const;
    /// Whether a secondary ray has made the structure.
    [[nodiscard]] bool SpatialMade() const { return spatialMade_.load(std::memory_order_acquire) != nullptr; }
    [[nodiscard]] const TRayTriangle* Triangles() const { return triangles_.get(); }
    [[nodiscard]] int TriangleCount() const { return triangleCount_; }
    [[nodiscard]] float Epsilon() const { return epsilon_; }
    [[nodiscard]] const TRaySettings& Settings() const { return settings_; }
    [[nodiscard]] TRaySettings& MutableSettings() { return settings_; }
    [[nodiscard]] int GridColumns() const { return aaColumns_; }
    [[nodiscard]] int GridRows() const { return aaRows_; }
    [[nodiscard]] bool AntiAliasing() const { return aaOn_; }
    [[nodiscard]] bool Adaptive() const { return adaptive_; }
    [[nodiscard]] bool Prepared() const { return prepared_; }
    /// Prepare ran and answered 1.
    [[nodiscard]] bool PreparedWell() const { return prepared_ && prepareResult_ == 1; }
    /// Bytes allocated for the render, the spatial structure's once it is made.
    [[nodiscard]] size_t Memory() const;
    [[nodiscard]] DWORD Elapsed() const { return elapsed_; }
    [[nodiscard]] const TRayCounters& Counters() const { return counters_; }
    /// The steps of Prepare, and the spatial structure's once a secondary ray has made it.
    [[nodiscard]] TRayPrepareTimes PrepareTimes() const;
    [[nodiscard]] const ox_VECTOR* Corners() const { return corners_; }
    [[nodiscard]] const ox_VECTOR& Eye() const { return eye_; }
    [[nodiscard]] ox_SCENE* Scene() const { return scene_; }

    // ---- Line art ----
    /// Internal pixels a line-art render may take (its buffers cost about 22 bytes a pixel).
    static constexpr uint64_t kMaxLineArtPixels = uint64_t{16} << 20;
    [[nodiscard]] bool LineArt() const { return lineArt_; }
    [[nodiscard]] bool Refused() const { return refused_; }
    [[nodiscard]] int LineArtScale() const { return lineScale_; }
    /// The pixel's buffers: sample count, coverage, normal sum (normalised after the render), depth.
    struct LineArtPixel {
        int samples;
        float coverage;
        ox_VECTOR normal;
        float depth;
    };
    [[nodiscard]] LineArtPixel LineArtAt(int x, int y) const;
    /// Weight of the angle between two neighbours' normals (x their dot product).
    [[nodiscard]] static float EdgeWeight(float x, float min, float max);
    /// Silhouette shading for the cosine q between camera ray and normal.
    [[nodiscard]] static float Silhouette(float q);
    /// The edge thresholds for an "o_edge" value: max, then min.
    static void EdgeThresholds(int edge, double* max, double* min);
    /// The ink picture (8 bits, internal size) of the last line-art render; null before it.
    [[nodiscard]] TPicture* InkPicture() const { return ink_; }

    // ---- The progress dialog (does nothing without one) ----
    void SetDialog(HWND dialog) { dialog_ = dialog; }
    [[nodiscard]] HWND Dialog() const { return dialog_; }
    enum ProgressKind { kProgressStart, kProgressRow, kProgressPost, kProgressEnd };
    void Progress(ProgressKind kind, int row);
    void SetPass(int pass);
    /// The dialog-mode flag: the dialog closes itself when the render ends.
    void SetDialogMode(bool on) { dialogMode_ = on; }
    [[nodiscard]] bool DialogMode() const { return dialogMode_; }
    /// The worker thread's handle while one renders (set and cleared by the dialog's worker).
    void SetWorker(HANDLE worker) { worker_.store(worker); }
    [[nodiscard]] HANDLE Worker() const { return worker_.load(); }
    /// The worker thread itself, joined before the tracer goes.
    std::thread& WorkerThread() { return workerThread_; }

private:
    struct MeshData;

    int CollectMeshes();
    int BuildTriangles();
    void SetupCamera();
    int BuildTiles();
    void RenderPlain();
    /// false when its buffers cannot be had (nothing is drawn then).
    [[nodiscard]] bool RenderAdaptive();
    void PixelColour(int x, int y, float out[3]);
    void SetupLineArt();
    void RecordLineArt(float x, float y, const TRay* hit);
    void LineArtPost();
    void ReleaseLineArt();
    void WritePixel(int x, int y, const float colour[3]);
    float NextJitter();
    [[nodiscard]] const MeshData& DataOf(const TRayTriangle& triangle) const;
    int SampleChannel(MATERIAL3D* material, int channel, float u, float v, float texel[4]) const;
    void ApplyChannels(const TRay& ray, const TRayTriangle& triangle, TRaySurface* surface);

    // The render's settings and switches.
    TRaySettings settings_;
    std::atomic<HANDLE> worker_{nullptr};
    std::thread workerThread_;
    HWND dialog_ = nullptr;
    std::atomic<bool> prepared_{false};
    int prepareResult_ = 0;
    std::atomic<int> cancel_{0};
    bool dialogMode_ = false;
    size_t memory_ = 0;
    int aaColumns_ = 1, aaRows_ = 1;
    bool aaOn_ = false, adaptive_ = false;
    int lastRow_ = -1;
    int passes_ = 1, pass_ = 0;
    uint32_t savedSceneFlag_ = 0;
    ox_VECTOR corners_[4] = {};
    ox_VECTOR eye_ = {};
    float width_ = 0, height_ = 0;
    ox_SCENE* scene_;
    TPicture* picture_;
    TPicture* finalPicture_ = nullptr;
    TPicture* background_ = nullptr;
    ox_PTRLIST* lights_ = nullptr;
    float epsilon_ = 1e-15f;
    DWORD start_ = 0, elapsed_ = 0;
    bool lineArt_ = false;
    bool refused_ = false;
    int lineScale_ = 1;
    TPicture* ink_ = nullptr;
    // Per-pixel line-art buffers at the internal size, and what Shade leaves for them.
    std::vector<ox_VECTOR> lineNormals_;
    std::vector<float> lineCoverage_, lineDepth_;
    std::vector<uint16_t> lineSamples_;
    ox_VECTOR shadeNormal_ = {};
    float shadeOpacity_ = 0;

    // Per-render scratch.
    std::vector<MeshData> meshes_;
    TRayTable<TRayTriangle> triangles_;
    int triangleCount_ = 0;
    // Made once, by the first secondary ray; spatialMade_ publishes it to every thread.
    mutable std::once_flag spatialOnce_;
    mutable std::unique_ptr<TRaySpatial> spatial_;
    mutable std::atomic<const TRaySpatial*> spatialMade_{nullptr};
    mutable double spatialSeconds_ = 0;
    int tileWidth_ = 1, tileHeight_ = 1, tileColumns_ = 0, tileRows_ = 0;
    std::vector<const TRayCandidate*> tiles_;
    TRayTable<TRayCandidate> candidates_;  // every cell's list, one run after the other
    float jitter_[256] = {};
    int jitterIndex_ = 0;
    TRayCounters counters_;
    TRayPrepareTimes prepareTimes_;
};
