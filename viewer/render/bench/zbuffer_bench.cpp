// Z-buffer throughput at 1024 x 768 on generated screen-space triangles (fixed seed): a grid of
// 1,000,000 triangles over the frame and 100,000 triangles of a sphere, each as flat, Gouraud,
// textured, textured with correction and blended fills, through the rasteriser alone and through
// the driver's whole path (DrawMesh). When OSMesa is there, llvmpipe with one rasteriser thread
// draws the same triangles with the same colours, texture and depth test into a 1024 x 768 target
// in this process; ours and llvmpipe take turns in short rounds (one frame each, the best of the
// rounds counts), timed by processor time (every thread of the process), and each fill prints
// llvmpipe's time over ours (above 1: ours is faster). softpipe runs once in a child process for
// reference. CORVANE_BENCH_SMALL=1 runs small sizes once; CORVANE_BENCH_ROUNDS sets the rounds.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ox_camera.h"
#include "ox_engine.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_pictures.h"
#include "ox_raster.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_zbuffer.h"
#include "processor_time.h"

#ifdef CORVANE_HAVE_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

#include "bench_timing.h"

namespace {

using oxbench::Small;

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kTextureSide = 256;

// Screen-space triangles: pixel positions, depth in [0, 1), colours, texture coordinates.
struct Triangles {
    std::vector<float> xyz;        // 3 per corner
    std::vector<uint8_t> rgb;      // 3 per corner
    std::vector<float> st;         // 2 per corner
    // Each triangle takes nine floats (three corners of x, y, depth), so dividing the coordinate
    // count by 9 gives the triangle count.
    [[nodiscard]] size_t Count() const { return xyz.size() / 9; }
    // The area is summed from the absolute cross products in Add. It feeds the M pixel/s column,
    // so it counts overlapping triangles more than once.
    double area = 0;               // pixels, summed over the triangles
};

// Appends one triangle. The colour of each corner draws three bytes from rng, so the colours
// depend on the order of calls. For corners (0,0), (10,0), (0,10), cross is 10·10 − 0·0 = 100,
// which adds 50 pixels of area. Taking the absolute value makes either winding count.
void Add(Triangles* t, const float p[3][3], std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    double cross = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
    t->area += std::fabs(cross) / 2;
    for (int k = 0; k < 3; ++k) {
        t->xyz.insert(t->xyz.end(), {p[k][0], p[k][1], p[k][2]});
        t->rgb.insert(t->rgb.end(), {static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                                     static_cast<uint8_t>(byte(rng))});
        // Texture coordinates are the position divided by the frame size, so a corner at (512,
        // 384) samples (0.5, 0.5) and the frame spans the texture once.
        t->st.insert(t->st.end(), {p[k][0] / kWidth, p[k][1] / kHeight});
    }
}

// A grid over the whole frame, about count triangles, facing the viewer.
Triangles Grid(int count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> depth(0.1f, 0.9f);
    Triangles t;
    // Rows and columns are chosen so that 2·rows·columns is close to count and the cells are close
    // to square. For 1,000,000: sqrt(500000·0.75) = 612.4 gives 612 rows and 500000/612 = 816
    // columns, which is 998,784 triangles. For 20,000: 86 rows and 116 columns, which is 19,952
    // triangles.
    const int rows = static_cast<int>(std::sqrt(count / 2.0 * kHeight / kWidth));
    // The max keeps a tiny count, whose rows round to 0, from dividing by zero.
    const int columns = count / 2 / std::max(rows, 1);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const float x0 = float(kWidth) * j / columns, x1 = float(kWidth) * (j + 1) / columns;
            const float y0 = float(kHeight) * i / rows, y1 = float(kHeight) * (i + 1) / rows;
            // Both triangles of a cell share one depth drawn from [0.1, 0.9).
            const float z = depth(rng);
            // The two triangles split the cell along the diagonal from (x0,y0) to (x1,y1). The
            // grid therefore tiles the frame without overlap, and its area sums to 1024·768 =
            // 786,432 pixels.
            const float a[3][3] = {{x0, y0, z}, {x0, y1, z}, {x1, y1, z}};
            const float b[3][3] = {{x0, y0, z}, {x1, y1, z}, {x1, y0, z}};
            Add(&t, a, rng);
            Add(&t, b, rng);
        }
    return t;
}

// The front half of a sphere in the middle of the frame (back faces would be culled anyway).
Triangles Sphere(int count) {
    std::mt19937 rng(11);
    Triangles t;
    // For 100,000: sqrt(50000) = 223.6 gives 223 stacks and 50000/223 = 224 slices, which is
    // 99,904 triangles.
    const int stacks = static_cast<int>(std::sqrt(count / 2.0));
    const int slices = count / 2 / std::max(stacks, 1);
    const float r = 360, cx = kWidth / 2.0f, cy = kHeight / 2.0f;
    auto point = [&](int i, int j, float out[3]) {
        // Angle a runs from 0 to π from pole to pole. Angle b covers only 0 to π, so sin(b) ≥ 0
        // and depth stays in [0.1, 0.5], with the bulge nearest the viewer. The radius of 360
        // keeps y within 384 ± 360, inside the 768-pixel frame.
        const double a = 3.141592653589793 * i / stacks, b = 3.141592653589793 * j / slices;
        out[0] = cx + static_cast<float>(r * std::sin(a) * std::cos(b));
        out[1] = cy + static_cast<float>(r * std::cos(a));
        out[2] = 0.5f - static_cast<float>(0.4 * std::sin(a) * std::sin(b));
    };
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            float p00[3], p01[3], p10[3], p11[3];
            // These are the four corners of one stack and slice cell, later split into two
            // triangles like the grid cells.
            point(i, j, p00), point(i, j + 1, p01), point(i + 1, j, p10), point(i + 1, j + 1, p11);
            const float a[3][3] = {{p00[0], p00[1], p00[2]}, {p10[0], p10[1], p10[2]}, {p11[0], p11[1], p11[2]}};
            const float b[3][3] = {{p00[0], p00[1], p00[2]}, {p11[0], p11[1], p11[2]}, {p01[0], p01[1], p01[2]}};
            Add(&t, a, rng);
            Add(&t, b, rng);
        }
    return t;
}

// The fixed seed gives our material and Mesa's texture the same 256×256 RGB bytes, with row 0
// first.
std::vector<uint8_t> TextureTexels() {
    std::vector<uint8_t> texels(static_cast<size_t>(kTextureSide) * kTextureSide * 3);
    std::mt19937 rng(3);
    for (auto& b : texels)
        b = static_cast<uint8_t>(rng());
    return texels;
}

// kModes counts the fills and sizes kModeNames and the loops. The order must match kModeNames and
// the numbers per line that MesaChild prints.
enum Mode { kFlat, kGouraud, kTextured, kCorrected, kBlended, kModes };
const char* const kModeNames[kModes] = {"flat", "Gouraud", "textured", "textured+correction", "blended"};

// ---- Timing ----------------------------------------------------------------------------------------

// Processor seconds of one step (every thread of the process: llvmpipe's rasteriser thread too).
template <typename Step>
double ProcessorTime(Step step) {
    const double start = ProcessorSeconds();
    step();
    return ProcessorSeconds() - start;
}

// ---- Ours ------------------------------------------------------------------------------------------

struct Frame {
    // Colour rows are padded to the DIB row size for 24 bits. Depth is one int32 per pixel.
    std::vector<uint8_t> colour = std::vector<uint8_t>(static_cast<size_t>(OxDibRowBytes(kWidth, 24)) * kHeight);
    std::vector<int32_t> depth = std::vector<int32_t>(static_cast<size_t>(kWidth) * kHeight);
    void Load() {
        // OxRaster is replaced wholesale here, so any raster field set before Load would be lost.
        // Depth is reset to the largest int32 on every frame, but colour is not cleared.
        OxRaster = OxRasterFrame(colour.data(), depth.data(), kWidth, kHeight);
        std::fill(depth.begin(), depth.end(), 0x7FFFFFFF);
    }
};

// The rasteriser alone: the triangles' corners as screen records, one frame per call.
class RasterPass {
public:
    // Corners become screen records in 8.8 fixed point, with x·256 truncated: 512.7 becomes
    // 131251. Depth is scaled by 1e8, so 0.5 becomes 5e7. The conversion happens once here, so
    // Draw times only the filling.
    RasterPass(const Triangles& t, Mode mode, MATERIAL3D* material, ox_PROJECTOR& projector)
        : t_(t), mode_(mode), material_(material), projector_(projector), v_(t.Count() * 3) {
        for (size_t i = 0; i < v_.size(); ++i) {
            v_[i] = {};
            v_[i].x = std::trunc(t.xyz[3 * i] * 256);
            v_[i].y = std::trunc(t.xyz[3 * i + 1] * 256);
            v_[i].z = std::trunc(t.xyz[3 * i + 2] * 1e8f);
            v_[i].r = t.rgb[3 * i], v_[i].g = t.rgb[3 * i + 1], v_[i].b = t.rgb[3 * i + 2];
            v_[i].s = t.st[2 * i];
            v_[i].t = -t.st[2 * i + 1];
        }
    }
    void Draw() {
        frame_.Load();
        // These fields are set after Load because Load reassigns OxRaster.
        OxRaster.alphaLevel = 128;
        OxRaster.flatColour[0] = 200;
        const bool textured = mode_ == kTextured || mode_ == kCorrected;
        if (textured)
            SelectTexture(material_, 0);
        // Flat fills take kOxFillFlat and blended fills add kOxFillBlend. Gouraud, textured and
        // corrected fills pass 0.
        const int flags = mode_ == kFlat ? kOxFillFlat : mode_ == kBlended ? kOxFillFlat | kOxFillBlend : 0;
        for (size_t i = 0; i < t_.Count(); ++i) {
            // The corners point into v_ and are handed over through the global vertexList for each
            // triangle.
            ox_CLIPVERTEX* corners[3] = {&v_[3 * i], &v_[3 * i + 1], &v_[3 * i + 2]};
            OxRaster.vertexList = corners;
            if (mode_ == kCorrected) {
                // The view positions use the screen x and y with z fixed at 1. A nonzero
                // LongEdgeMask sends the triangle through SubdivideTextured; otherwise it is
                // filled whole, like the plain textured mode.
                const ox_VECTOR view[3] = {{t_.xyz[9 * i], t_.xyz[9 * i + 1], 1},
                                           {t_.xyz[9 * i + 3], t_.xyz[9 * i + 4], 1},
                                           {t_.xyz[9 * i + 6], t_.xyz[9 * i + 7], 1}};
                const int mask = LongEdgeMask(corners);
                if (mask)
                    SubdivideTextured(corners, view, flags, mask, projector_);
                else
                    RasterFillTexturedPolygon(3, flags);
            } else if (textured) {
                RasterFillTexturedPolygon(3, flags);
            } else {
                RasterFillPolygon(3, flags);
            }
        }
        // Clearing vertexList and the texture leaves OxRaster with no pointer into v_, and leaves
        // no texture selected for the next pass.
        OxRaster.vertexList = nullptr;
        SelectTexture(nullptr, 0);
    }

private:
    const Triangles& t_;
    Mode mode_;
    MATERIAL3D* material_;
    ox_PROJECTOR& projector_;
    std::vector<ox_CLIPVERTEX> v_;
    Frame frame_;
};

// The driver's DrawMesh over a mesh whose projected vertices are the triangles' corners.
class MeshPass {
public:
    MeshPass(const Triangles& t, Mode mode, ox_SCENE* scene, TZBufferDriver* driver, MATERIAL3D* material)
        : scene_(scene), driver_(driver) {
        // Each corner gets its own vertex, so face f uses vertices 3f, 3f+1 and 3f+2, and the
        // texture faces follow the same indexing.
        mesh_ = scene->CreateMesh();
        const int corners = static_cast<int>(t.Count() * 3);
        mesh_->SetVertexCount(corners, 0);
        mesh_->SetFaceCount(static_cast<int>(t.Count()), 3, 0);
        for (int i = 0; i < corners; ++i)
            mesh_->vertices[i] = {t.xyz[3 * i], t.xyz[3 * i + 1], 1};
        for (int f = 0; f < static_cast<int>(t.Count()); ++f)
            for (int k = 0; k < 3; ++k)
                mesh_->faces[f][k] = 3 * f + k;
        mesh_->SetTexVertexCount(corners, 0);
        mesh_->CreateTexFaces(1, 0);
        for (int i = 0; i < corners; ++i) {
            mesh_->texCoords[2 * i] = t.st[2 * i];
            mesh_->texCoords[2 * i + 1] = t.st[2 * i + 1];
        }
        for (int f = 0; f < static_cast<int>(t.Count()); ++f)
            for (int k = 0; k < 3; ++k)
                mesh_->texFaces[f][k] = 3 * f + k;
        // Only the textured modes get the material; the others draw without one.
        mesh_->material = mode == kTextured || mode == kCorrected ? material : nullptr;
        // Gouraud needs the lit colours of the render vertices; the other fills take the triangles' own.
        mesh_->Update(mode == kGouraud ? int{kOxMeshTriangles | kOxMeshRenderVertices | kOxMeshRenderNormals | 0x80}
                                       : int{kOxMeshTriangles});
        // The projected corners as the driver takes them: 8.8 positions and integer depth.
        auto* projected = static_cast<ox_SCREENPOINT*>(std::calloc(static_cast<size_t>(corners), sizeof(ox_SCREENPOINT)));
        for (int i = 0; i < corners; ++i) {
            projected[i].v.n[0] = static_cast<int32_t>(t.xyz[3 * i] * 256);
            projected[i].v.n[1] = static_cast<int32_t>(t.xyz[3 * i + 1] * 256);
            projected[i].v.n[2] = static_cast<int32_t>(t.xyz[3 * i + 2] * 1e8f);
        }
        // The mesh's projected and triangleColours buffers are freed with free and replaced with
        // calloc blocks, which the mesh then holds.
        std::free(mesh_->projected);
        mesh_->projected = projected;
        std::free(mesh_->triangleColours);
        // Each triangle gets six bytes. The first three are the colour of its first corner
        // (t.rgb[9f..9f+2]); the other three stay zero.
        mesh_->triangleColours = static_cast<uint8_t*>(std::calloc(t.Count(), 6));
        for (size_t f = 0; f < t.Count(); ++f)
            std::memcpy(mesh_->triangleColours + 6 * f, &t.rgb[9 * f], 3);
        correction_ = mode == kCorrected;
        // The triangle count goes in the third field. Blended fills take 0.5 and kOxDrawBlend,
        // while kOxDrawTextures is set for every mode.
        params_ = {8, 0, static_cast<int32_t>(t.Count()), mode == kBlended ? 0.5f : 1.0f,
                   (mode == kBlended ? kOxDrawBlend : 0u) | kOxDrawTextures};
    }
    // Copying is deleted so the mesh is deleted through the scene only once.
    ~MeshPass() { scene_->DeleteMesh(mesh_); }
    MeshPass(const MeshPass&) = delete;
    MeshPass& operator=(const MeshPass&) = delete;

    void Draw() {
        // The setting lives in the shared scene and is rewritten on every draw, so a corrected
        // pass does not leak into the passes after it.
        scene_->MutableSettings().perspectiveCorrection = correction_ ? 1 : 0;
        driver_->Lock(1);
        // Unlike RasterPass, which resets only depth, this path clears the background on every
        // frame, so the clear is inside the timed step.
        driver_->ClearBackground(0);
        driver_->DrawMesh(mesh_, &params_);
        driver_->Lock(0);
    }

private:
    ox_SCENE* scene_;
    TZBufferDriver* driver_;
    ox_MESH* mesh_ = nullptr;
    bool correction_ = false;
    ox_DRAWPARAMS params_ = {};
};

// ---- OSMesa ----------------------------------------------------------------------------------------

#ifdef CORVANE_HAVE_OSMESA
}  // namespace

// Mesa keeps a few blocks of its own after its context is destroyed; the leak check of sanitizer
// builds passes over what the library allocated.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }

namespace {

// One Mesa context (the driver the environment names when it is made) with the texture bound.
class MesaPass {
public:
    // The buffer holds 4 bytes per pixel (RGBA) with a 32-bit depth buffer. If the context cannot
    // be made or made current, ready_ stays false and every caller skips this pass.
    MesaPass() : buffer_(static_cast<size_t>(kWidth) * kHeight * 4) {
        context_ = OSMesaCreateContextExt(OSMESA_RGBA, 32, 0, 0, nullptr);
        if (!context_ || !OSMesaMakeCurrent(context_, buffer_.data(), GL_UNSIGNED_BYTE, kWidth, kHeight))
            return;
        ready_ = true;
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, kHeight, 0, 0, -1);  // y down, depth 0..1 as given
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        const std::vector<uint8_t> texels = TextureTexels();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kTextureSide, kTextureSide, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        // Nearest filtering, and GL_MODULATE multiplies each texel by the interpolated corner
        // colour.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        // The arrays that Use points at live in the Triangles, which must outlive every Draw after
        // that Use.
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    ~MesaPass() {
        if (ready_)
            glDeleteTextures(1, &texture_);
        if (context_)
            OSMesaDestroyContext(context_);
    }
    MesaPass(const MesaPass&) = delete;
    MesaPass& operator=(const MesaPass&) = delete;

    [[nodiscard]] bool Ready() const { return ready_; }
    void Use(const Triangles& t, Mode mode) {
        count_ = static_cast<GLsizei>(t.Count() * 3);
        glVertexPointer(3, GL_FLOAT, 0, t.xyz.data());
        glColorPointer(3, GL_UNSIGNED_BYTE, 0, t.rgb.data());
        glTexCoordPointer(2, GL_FLOAT, 0, t.st.data());
        // Flat and blended fills use flat shading, matching the kOxFillFlat flag given to ours.
        glShadeModel(mode == kFlat || mode == kBlended ? GL_FLAT : GL_SMOOTH);
        if (mode == kTextured || mode == kCorrected)
            glEnable(GL_TEXTURE_2D);
        else
            glDisable(GL_TEXTURE_2D);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, mode == kCorrected ? GL_NICEST : GL_FASTEST);
        if (mode == kBlended) {
            glEnable(GL_BLEND);
            // Blending takes a constant alpha of 0.5, and depth writes are off while it blends.
            glBlendColor(0, 0, 0, 0.5f);
            glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
            glDepthMask(GL_FALSE);
        } else {
            glDisable(GL_BLEND);
            glDepthMask(GL_TRUE);
        }
    }
    void Draw() const {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, count_);
        // glFinish makes the timed step include the rasteriser's finished work, not only queuing
        // it.
        glFinish();
    }

private:
    std::vector<uint8_t> buffer_;
    OSMesaContext context_ = nullptr;
    GLuint texture_ = 0;
    GLsizei count_ = 0;
    bool ready_ = false;
};

// A child run: the Mesa driver of the environment, its best processor seconds per mode, one line
// per set.
int MesaChild(const Triangles* const* sets, int runs) {
    MesaPass mesa;
    for (int s = 0; s < 2; ++s) {
        // When the context is not ready, a set prints only its newline. That line comes back
        // empty, and main then ignores it.
        for (int mode = 0; mode < kModes && mesa.Ready(); ++mode) {
            mesa.Use(*sets[s], static_cast<Mode>(mode));
            double best = 1e30;
            for (int i = 0; i < runs; ++i)
                best = std::min(best, ProcessorTime([&] { mesa.Draw(); }));
            // Each number is the best of runs in processor seconds, with nine decimals so short
            // frames still show.
            std::printf("%.9f ", best);
        }
        std::printf("\n");
    }
    return 0;
}

// The child's lines: seconds per mode of each set (empty when the driver did not run).
std::vector<std::vector<double>> MesaChildRun(const char* self, const char* env) {
    std::vector<std::vector<double>> lines;
    // The child is this program run again with --mesa and the given variable set; its error output
    // is dropped.
    const std::string command = std::string("env ") + env + " '" + self + "' --mesa 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::vector<double> values;
        // strtod reads numbers until none is left; the trailing newline ends the line.
        for (char* p = line; *p;) {
            char* end = nullptr;
            const double v = std::strtod(p, &end);
            if (end == p)
                break;
            values.push_back(v);
            p = end;
        }
        lines.push_back(values);
    }
    pclose(pipe);
    return lines;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const bool small = Small();
    // Rounds default to 7, or 1 for small runs. The variable overrides this only when it parses to
    // a positive number.
    int rounds = small ? 1 : 7;
    if (const char* r = std::getenv("CORVANE_BENCH_ROUNDS"); r && std::atoi(r) > 0)
        rounds = std::atoi(r);
    const Triangles grid = Grid(small ? 20000 : 1000000);
    const Triangles sphere = Sphere(small ? 2000 : 100000);
    const Triangles* sets[2] = {&grid, &sphere};
    const char* const names[2] = {"grid", "sphere"};

#ifdef CORVANE_HAVE_OSMESA
    // Only the prefix is compared, so any argument starting with --mesa makes this run a child.
    if (argc > 1 && std::strncmp(argv[1], "--mesa", 6) == 0)
        return MesaChild(sets, small ? 1 : 3);
    // softpipe for reference, in a child of its own; llvmpipe in this process, made before any other
    // Mesa call reads the environment.
    const std::vector<std::vector<double>> softpipe = MesaChildRun(argv[0], "GALLIUM_DRIVER=softpipe");
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    setenv("LP_NUM_THREADS", "1", 1);
    MesaPass llvmpipe;
#else
    (void)argc;
    (void)argv;
#endif

    namespace fs = std::filesystem;
    std::error_code ec;
    // Settings go to a registry file in a temporary folder named by process id, which is removed
    // at the end.
    const fs::path dir = fs::temp_directory_path(ec) / ("zbuffer_bench_" + std::to_string(getpid()));
    fs::create_directories(dir, ec);
    setenv("CORVANE_REGISTRY_FILE", (dir / "registry").c_str(), 1);
    OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\ZBufferBench");
    OxSetMainThread();
    ox_SCENE* scene = ox_SCENE::Create();
    scene->MakePrivateSettings();
    scene->CreateCamera()->MakeActive();
    auto* driver = new TZBufferDriver;
    driver->Attach(nullptr, scene);
    scene->SetDriver(driver);
    // The driver is sized to the same 1024×768 frame as the raster and Mesa targets.
    driver->Resize(kWidth, kHeight);
    MATERIAL3D* material = scene->CreateMaterial();
    TPicture* texture = OxNewPictureSized(kTextureSide, kTextureSide, false);
    const std::vector<uint8_t> texels = TextureTexels();
    // The texels are copied into the picture with rows in reverse order (texel row 0 goes to
    // picture row 255) and bytes reversed to BGR.
    for (int y = 0; y < kTextureSide; ++y)
        for (int x = 0; x < kTextureSide; ++x) {
            const uint8_t* rgb = &texels[3 * (static_cast<size_t>(y) * kTextureSide + x)];
            uint8_t* p = texture->GetRow(kTextureSide - 1 - y) + 3 * x;
            p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
        }
    material->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(texture));
    texture->Release();
    // OnChanged is called after the property is set.
    material->OnChanged(0);
    ox_PROJECTOR projector;
    projector.focal = 256;
    projector.depthScale = 0;
    // 5e7 is 0.5 on the 1e8 depth scale that the corners use.
    projector.depthOffset = 5e7f;

    std::printf("processor time, best of %d alternating rounds; ratio = llvmpipe's time over ours\n", rounds);
    for (int s = 0; s < 2; ++s) {
        const Triangles& t = *sets[s];
        std::printf("%s: %zu triangles, %.1f M pixels of area, %d x %d\n", names[s], t.Count(), t.area / 1e6, kWidth,
                    kHeight);
        for (int mode = 0; mode < kModes; ++mode) {
            // The passes are built for each mode outside the timed steps, so setting up the mesh
            // is not counted.
            RasterPass raster(t, static_cast<Mode>(mode), material, projector);
            MeshPass mesh(t, static_cast<Mode>(mode), scene, driver, material);
            double rasterSeconds = 1e30, meshSeconds = 1e30;
#ifdef CORVANE_HAVE_OSMESA
            double mesaSeconds = 1e30;
            if (llvmpipe.Ready())
                llvmpipe.Use(t, static_cast<Mode>(mode));
#endif
            // The three paths take turns inside each round and each keeps its fastest frame, so
            // all of them see the same machine conditions.
            for (int round = 0; round < rounds; ++round) {
                rasterSeconds = std::min(rasterSeconds, ProcessorTime([&] { raster.Draw(); }));
                meshSeconds = std::min(meshSeconds, ProcessorTime([&] { mesh.Draw(); }));
#ifdef CORVANE_HAVE_OSMESA
                if (llvmpipe.Ready())
                    mesaSeconds = std::min(mesaSeconds, ProcessorTime([&] { llvmpipe.Draw(); }));
#endif
            }
            // Rates are count over seconds over 1e6. For example, 998,784 triangles in 0.05 s
            // gives 19.98 M tri/s.
            std::printf("  %-20s rasteriser %7.2f M tri/s %8.1f M pixel/s | DrawMesh %7.2f M tri/s", kModeNames[mode],
                        t.Count() / rasterSeconds / 1e6, t.area / rasterSeconds / 1e6, t.Count() / meshSeconds / 1e6);
#ifdef CORVANE_HAVE_OSMESA
            if (llvmpipe.Ready())
                std::printf(" | llvmpipe (1 thread) %7.2f M tri/s | ratio: rasteriser %.2f, DrawMesh %.2f",
                            t.Count() / mesaSeconds / 1e6, mesaSeconds / rasterSeconds, mesaSeconds / meshSeconds);
            // Softpipe is printed only when its line for this set holds all kModes numbers and
            // this one is positive.
            if (softpipe.size() > static_cast<size_t>(s) && softpipe[s].size() == kModes && softpipe[s][mode] > 0)
                std::printf(" | softpipe %.2f M tri/s", t.Count() / softpipe[s][mode] / 1e6);
#endif
            std::printf("\n");
        }
    }
    // The scene is released before the temporary folder is removed.
    scene->Release();
    fs::remove_all(dir, ec);
    return 0;
}
