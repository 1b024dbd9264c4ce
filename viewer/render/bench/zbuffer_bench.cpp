// Z-buffer throughput at 1024 x 768 on generated screen-space triangles (fixed seed): a grid of
// 1,000,000 triangles over the frame and 100,000 triangles of a sphere, each as flat, Gouraud,
// textured, textured with correction and blended fills, through the rasteriser alone and through
// the driver's DrawMesh. It prints triangles and megapixels per second. When OSMesa is there the
// benchmark runs itself once per Mesa driver (llvmpipe with LP_NUM_THREADS=1, softpipe), which
// draws the same triangles with the same colours, texture and depth test into a 1024 x 768 target,
// and prints the speed of ours (Mesa's time over ours). CORVANE_BENCH_SMALL=1 runs small sizes once.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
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

#ifdef CORVANE_HAVE_OSMESA
#include <GL/gl.h>
#include <GL/osmesa.h>
#endif

#include "bench_timing.h"

namespace {

using oxbench::Best;
using oxbench::Seconds;
using oxbench::Small;

constexpr int kWidth = 1024, kHeight = 768;
constexpr int kTextureSide = 256;

// Screen-space triangles: pixel positions, depth in [0, 1), colours, texture coordinates.
struct Triangles {
    std::vector<float> xyz;        // 3 per corner
    std::vector<uint8_t> rgb;      // 3 per corner
    std::vector<float> st;         // 2 per corner
    [[nodiscard]] size_t Count() const { return xyz.size() / 9; }
    double area = 0;               // pixels, summed over the triangles
};

void Add(Triangles* t, const float p[3][3], std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    double cross = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
    t->area += std::fabs(cross) / 2;
    for (int k = 0; k < 3; ++k) {
        t->xyz.insert(t->xyz.end(), {p[k][0], p[k][1], p[k][2]});
        t->rgb.insert(t->rgb.end(), {static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                                     static_cast<uint8_t>(byte(rng))});
        t->st.insert(t->st.end(), {p[k][0] / kWidth, p[k][1] / kHeight});
    }
}

// A grid over the whole frame, about count triangles, facing the viewer.
Triangles Grid(int count) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> depth(0.1f, 0.9f);
    Triangles t;
    const int rows = static_cast<int>(std::sqrt(count / 2.0 * kHeight / kWidth));
    const int columns = count / 2 / std::max(rows, 1);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const float x0 = float(kWidth) * j / columns, x1 = float(kWidth) * (j + 1) / columns;
            const float y0 = float(kHeight) * i / rows, y1 = float(kHeight) * (i + 1) / rows;
            const float z = depth(rng);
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
    const int stacks = static_cast<int>(std::sqrt(count / 2.0));
    const int slices = count / 2 / std::max(stacks, 1);
    const float r = 360, cx = kWidth / 2.0f, cy = kHeight / 2.0f;
    auto point = [&](int i, int j, float out[3]) {
        const double a = 3.141592653589793 * i / stacks, b = 3.141592653589793 * j / slices;
        out[0] = cx + static_cast<float>(r * std::sin(a) * std::cos(b));
        out[1] = cy + static_cast<float>(r * std::cos(a));
        out[2] = 0.5f - static_cast<float>(0.4 * std::sin(a) * std::sin(b));
    };
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            float p00[3], p01[3], p10[3], p11[3];
            point(i, j, p00), point(i, j + 1, p01), point(i + 1, j, p10), point(i + 1, j + 1, p11);
            const float a[3][3] = {{p00[0], p00[1], p00[2]}, {p10[0], p10[1], p10[2]}, {p11[0], p11[1], p11[2]}};
            const float b[3][3] = {{p00[0], p00[1], p00[2]}, {p11[0], p11[1], p11[2]}, {p01[0], p01[1], p01[2]}};
            Add(&t, a, rng);
            Add(&t, b, rng);
        }
    return t;
}

std::vector<uint8_t> TextureTexels() {
    std::vector<uint8_t> texels(static_cast<size_t>(kTextureSide) * kTextureSide * 3);
    std::mt19937 rng(3);
    for (auto& b : texels)
        b = static_cast<uint8_t>(rng());
    return texels;
}

enum Mode { kFlat, kGouraud, kTextured, kCorrected, kBlended, kModes };
const char* const kModeNames[kModes] = {"flat", "Gouraud", "textured", "textured+correction", "blended"};

// ---- Ours ------------------------------------------------------------------------------------------

struct Frame {
    std::vector<uint8_t> colour = std::vector<uint8_t>(static_cast<size_t>(OxDibRowBytes(kWidth, 24)) * kHeight);
    std::vector<int32_t> depth = std::vector<int32_t>(static_cast<size_t>(kWidth) * kHeight);
    void Load() {
        OxRaster = OxRasterFrame(colour.data(), depth.data(), kWidth, kHeight);
        std::fill(depth.begin(), depth.end(), 0x7FFFFFFF);
    }
};

// The rasteriser alone over the triangles in a mode; seconds of the best run.
double RasterRun(const Triangles& t, Mode mode, MATERIAL3D* material, ox_PROJECTOR& projector, int runs) {
    Frame frame;
    std::vector<ox_CLIPVERTEX> v(t.Count() * 3);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = {};
        v[i].x = std::trunc(t.xyz[3 * i] * 256);
        v[i].y = std::trunc(t.xyz[3 * i + 1] * 256);
        v[i].z = std::trunc(t.xyz[3 * i + 2] * 1e8f);
        v[i].r = t.rgb[3 * i], v[i].g = t.rgb[3 * i + 1], v[i].b = t.rgb[3 * i + 2];
        v[i].s = t.st[2 * i];
        v[i].t = -t.st[2 * i + 1];
    }
    return Best(runs, [&] {
        frame.Load();
        OxRaster.alphaLevel = 128;
        OxRaster.flatColour[0] = 200;
        const bool textured = mode == kTextured || mode == kCorrected;
        if (textured)
            SelectTexture(material, 0);
        const int flags = mode == kFlat ? kOxFillFlat : mode == kBlended ? kOxFillFlat | kOxFillBlend : 0;
        for (size_t i = 0; i < t.Count(); ++i) {
            ox_CLIPVERTEX* corners[3] = {&v[3 * i], &v[3 * i + 1], &v[3 * i + 2]};
            OxRaster.vertexList = corners;
            if (mode == kCorrected) {
                const ox_VECTOR view[3] = {{t.xyz[9 * i], t.xyz[9 * i + 1], 1}, {t.xyz[9 * i + 3], t.xyz[9 * i + 4], 1},
                                           {t.xyz[9 * i + 6], t.xyz[9 * i + 7], 1}};
                const int mask = LongEdgeMask(corners);
                if (mask)
                    SubdivideTextured(corners, view, flags, mask, projector);
                else
                    RasterFillTexturedPolygon(3, flags);
            } else if (textured) {
                RasterFillTexturedPolygon(3, flags);
            } else {
                RasterFillPolygon(3, flags);
            }
        }
        OxRaster.vertexList = nullptr;
        SelectTexture(nullptr, 0);
    });
}

// DrawMesh over a mesh whose projected vertices are the triangles' corners.
double DrawMeshRun(const Triangles& t, Mode mode, ox_SCENE* scene, TZBufferDriver* driver, MATERIAL3D* material,
                   int runs) {
    ox_MESH* mesh = scene->CreateMesh();
    const int corners = static_cast<int>(t.Count() * 3);
    mesh->SetVertexCount(corners, 0);
    mesh->SetFaceCount(static_cast<int>(t.Count()), 3, 0);
    for (int i = 0; i < corners; ++i)
        mesh->vertices[i] = {t.xyz[3 * i], t.xyz[3 * i + 1], 1};
    for (int f = 0; f < static_cast<int>(t.Count()); ++f)
        for (int k = 0; k < 3; ++k)
            mesh->faces[f][k] = 3 * f + k;
    mesh->SetTexVertexCount(corners, 0);
    mesh->CreateTexFaces(1, 0);
    for (int i = 0; i < corners; ++i) {
        mesh->texCoords[2 * i] = t.st[2 * i];
        mesh->texCoords[2 * i + 1] = t.st[2 * i + 1];
    }
    for (int f = 0; f < static_cast<int>(t.Count()); ++f)
        for (int k = 0; k < 3; ++k)
            mesh->texFaces[f][k] = 3 * f + k;
    mesh->material = mode == kTextured || mode == kCorrected ? material : nullptr;
    // Gouraud needs the lit colours of the render vertices; the other fills take the triangles' own.
    mesh->Update(mode == kGouraud ? int{kOxMeshTriangles | kOxMeshRenderVertices | kOxMeshRenderNormals | 0x80}
                                  : int{kOxMeshTriangles});
    // The projected corners as the driver takes them: 8.8 positions and integer depth.
    auto* projected = static_cast<ox_SCREENPOINT*>(std::calloc(static_cast<size_t>(corners), sizeof(ox_SCREENPOINT)));
    for (int i = 0; i < corners; ++i) {
        projected[i].v.n[0] = static_cast<int32_t>(t.xyz[3 * i] * 256);
        projected[i].v.n[1] = static_cast<int32_t>(t.xyz[3 * i + 1] * 256);
        projected[i].v.n[2] = static_cast<int32_t>(t.xyz[3 * i + 2] * 1e8f);
    }
    std::free(mesh->projected);
    mesh->projected = projected;
    std::free(mesh->triangleColours);
    mesh->triangleColours = static_cast<uint8_t*>(std::calloc(t.Count(), 6));
    for (size_t f = 0; f < t.Count(); ++f)
        std::memcpy(mesh->triangleColours + 6 * f, &t.rgb[9 * f], 3);
    scene->MutableSettings().perspectiveCorrection = mode == kCorrected ? 1 : 0;
    ox_DRAWPARAMS params = {8, 0, static_cast<int32_t>(t.Count()), mode == kBlended ? 0.5f : 1.0f,
                            (mode == kBlended ? kOxDrawBlend : 0u) | kOxDrawTextures};
    const double seconds = Best(runs, [&] {
        driver->Lock(1);
        driver->ClearBackground(0);
        driver->DrawMesh(mesh, &params);
        driver->Lock(0);
    });
    scene->DeleteMesh(mesh);
    return seconds;
}

// ---- OSMesa ----------------------------------------------------------------------------------------

#ifdef CORVANE_HAVE_OSMESA
// Seconds per mode of the Mesa driver named in the environment, on the same triangles.
std::vector<double> MesaRun(const Triangles& t, int runs) {
    std::vector<double> seconds(kModes, 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(kWidth) * kHeight * 4);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 32, 0, 0, nullptr);
    if (!context || !OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, kWidth, kHeight))
        return {};
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kWidth, kHeight, 0, 0, -1);  // y down, depth 0..1 as given
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const std::vector<uint8_t> texels = TextureTexels();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kTextureSide, kTextureSide, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, t.xyz.data());
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, t.rgb.data());
    glTexCoordPointer(2, GL_FLOAT, 0, t.st.data());
    for (int mode = 0; mode < kModes; ++mode) {
        glShadeModel(mode == kFlat || mode == kBlended ? GL_FLAT : GL_SMOOTH);
        if (mode == kTextured || mode == kCorrected)
            glEnable(GL_TEXTURE_2D);
        else
            glDisable(GL_TEXTURE_2D);
        glHint(GL_PERSPECTIVE_CORRECTION_HINT, mode == kCorrected ? GL_NICEST : GL_FASTEST);
        if (mode == kBlended) {
            glEnable(GL_BLEND);
            glBlendColor(0, 0, 0, 0.5f);
            glBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
            glDepthMask(GL_FALSE);
        } else {
            glDisable(GL_BLEND);
            glDepthMask(GL_TRUE);
        }
        seconds[mode] = Best(runs, [&] {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(t.Count() * 3));
            glFinish();
        });
    }
    glDeleteTextures(1, &texture);
    OSMesaDestroyContext(context);
    return seconds;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const bool small = Small();
    const int runs = small ? 1 : 3;
    const Triangles grid = Grid(small ? 20000 : 1000000);
    const Triangles sphere = Sphere(small ? 2000 : 100000);
    const Triangles* sets[2] = {&grid, &sphere};
    const char* const names[2] = {"grid", "sphere"};

#ifdef CORVANE_HAVE_OSMESA
    // A child run: one Mesa driver, its seconds per mode on one line per set.
    if (argc > 1 && std::strncmp(argv[1], "--mesa", 6) == 0) {
        for (const Triangles* set : sets) {
            for (double s : MesaRun(*set, runs))
                std::printf("%.9f ", s);
            std::printf("\n");
        }
        return 0;
    }
    std::map<std::string, std::vector<std::vector<double>>> mesa;
    const struct { const char* name; const char* env; } kDrivers[] = {
        {"llvmpipe (1 thread)", "GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=1"}, {"softpipe", "GALLIUM_DRIVER=softpipe"}};
    for (const auto& d : kDrivers) {
        const std::string command = std::string("env ") + d.env + " '" + argv[0] + "' --mesa 2>/dev/null";
        std::vector<std::vector<double>> lines;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char line[1024];
            while (std::fgets(line, sizeof line, pipe)) {
                std::vector<double> values;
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
        }
        mesa[d.name] = lines;
    }
#else
    (void)argc;
    (void)argv;
#endif

    namespace fs = std::filesystem;
    std::error_code ec;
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
    driver->Resize(kWidth, kHeight);
    MATERIAL3D* material = scene->CreateMaterial();
    TPicture* texture = OxNewPictureSized(kTextureSide, kTextureSide, false);
    const std::vector<uint8_t> texels = TextureTexels();
    for (int y = 0; y < kTextureSide; ++y)
        for (int x = 0; x < kTextureSide; ++x) {
            const uint8_t* rgb = &texels[3 * (static_cast<size_t>(y) * kTextureSide + x)];
            uint8_t* p = texture->GetRow(kTextureSide - 1 - y) + 3 * x;
            p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
        }
    material->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(texture));
    texture->Release();
    material->OnChanged(0);
    ox_PROJECTOR projector;
    projector.focal = 256;
    projector.depthScale = 0;
    projector.depthOffset = 5e7f;

    for (int s = 0; s < 2; ++s) {
        const Triangles& t = *sets[s];
        std::printf("%s: %zu triangles, %.1f M pixels of area, %d x %d\n", names[s], t.Count(), t.area / 1e6, kWidth,
                    kHeight);
        for (int mode = 0; mode < kModes; ++mode) {
            const double raster = RasterRun(t, static_cast<Mode>(mode), material, projector, runs);
            const double mesh = DrawMeshRun(t, static_cast<Mode>(mode), scene, driver, material, runs);
            std::printf("  %-20s rasteriser %7.2f M tri/s %8.1f M pixel/s | DrawMesh %7.2f M tri/s", kModeNames[mode],
                        t.Count() / raster / 1e6, t.area / raster / 1e6, t.Count() / mesh / 1e6);
#ifdef CORVANE_HAVE_OSMESA
            for (const auto& [name, lines] : mesa)
                if (lines.size() > static_cast<size_t>(s) && lines[s].size() == kModes && lines[s][mode] > 0)
                    std::printf(" | %s %.2f M tri/s, speed %.2f", name.c_str(), t.Count() / lines[s][mode] / 1e6,
                                lines[s][mode] / raster);
#endif
            std::printf("\n");
        }
    }
    scene->Release();
    fs::remove_all(dir, ec);
    return 0;
}
