// Saves and loads a grid scene of about a million triangles in the binary cv3 form (a small grid
// when CORVANE_BENCH_SMALL is set) and reports the file bytes per second.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvActor.h"
#include "CvModel.h"
#include "CvPolygon.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "SceneOBJ.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

int GridSide() {
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    // An unset or empty variable, or one whose first character is '0', gives the full 708-side
    // grid; any other value gives 32, that is 2 x 32^2 = 2,048 triangles.
    return small && *small && *small != '0' ? 32 : 708;  // 2 x 708^2 = 1,002,528 triangles
}

// A side x side grid of quads, each split into two triangles, with a wavy height and one shader.
std::unique_ptr<CvScene> MakeGrid(int side) {
    auto scene = std::make_unique<CvScene>();
    auto model = std::make_unique<CvModel>();
    auto shader = std::make_unique<Shader>("Grid");
    Shader* s = shader.get();
    // The model's shader list takes the shader from the unique_ptr, while the raw pointer s is
    // kept so every face can name it.
    model->GetShaderList().Add(shader.release());
    CvPolygon face;
    face.SetCornerCount(3);
    face.shader = s;
    // Height is (7x + 13y) mod 5 tenths, so it stays between 0.0 and 0.4: (1,0) gives 7 mod 5 = 2,
    // height 0.2; (1,1) gives 20 mod 5 = 0. U and V run from 0 at the first column or row to 1 at
    // x or y equal to side.
    auto corner = [&](int k, int x, int y) {
        face.Positions()[k] = CvVector3(static_cast<float>(x), static_cast<float>((x * 7 + y * 13) % 5) * 0.1f,
                                        static_cast<float>(y));
        face.U()[k] = static_cast<float>(x) / static_cast<float>(side);
        face.V()[k] = static_cast<float>(y) / static_cast<float>(side);
    };
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // One face object is refilled and passed for both triangles of the quad, which share
            // the diagonal from (x,y) to (x+1,y+1).
            corner(0, x, y), corner(1, x + 1, y), corner(2, x + 1, y + 1);
            model->AddFace(&face);
            corner(0, x, y), corner(1, x + 1, y + 1), corner(2, x, y + 1);
            model->AddFace(&face);
        }
    }
    auto actor = std::make_unique<CvActor>(kCvActorModel);
    // The pointer from get() stays valid after the move below, because moving a unique_ptr hands
    // over the same object.
    actor->SetModel(model.get());
    scene->AddModel(std::move(model));
    scene->AddActor(std::move(actor));
    return scene;
}

std::string BenchFile() {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    // The process id keeps benchmark runs at the same time from writing one file; /tmp/ is used
    // when no private folder is given.
    return folder + "cv3-bench-" + std::to_string(getpid()) + ".cv3";
}

int64_t Save(CvScene& scene, const std::string& path) {
    CvSceneFormatCV3 format;
    CvIO io(UIString(path.c_str()), CVIO_CREATE);
    format.Attach(&io, 0);
    // Returns -1 when Write fails, otherwise Size64 of the stream taken after Flush.
    if (!format.Write(&scene, "", nullptr))
        return -1;
    io.Flush();
    return io.Size64();
}

void BM_Cv3SaveBinary(benchmark::State& state) {
    // The scene is built once, outside the timed loop; every iteration rewrites the same path, and
    // only the last size is used for the byte rate.
    auto scene = MakeGrid(GridSide());
    const std::string path = BenchFile();
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = Save(*scene, path);
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes < 0)
        state.SkipWithError("the scene could not be written");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["triangles"] = 2.0 * GridSide() * GridSide();
    std::remove(path.c_str());
}

void BM_Cv3LoadBinary(benchmark::State& state) {
    const std::string path = BenchFile();
    int64_t bytes = 0;
    {
        auto scene = MakeGrid(GridSide());
        bytes = Save(*scene, path);
    }
    int64_t faces = 0;
    for (auto _ : state) {
        // Format, stream and scene are made anew each iteration, so opening the file and building
        // the scene are timed with the read.
        CvSceneFormatCV3 format;
        CvIO io(UIString(path.c_str()), CVIO_READ);
        format.Attach(&io, 0);
        CvScene scene;
        if (!format.Read(&scene, "", nullptr)) {
            state.SkipWithError("the scene could not be read");
            break;
        }
        faces = scene.GetModel(0) ? scene.GetModel(0)->GetPolygonCount() : 0;
        benchmark::DoNotOptimize(faces);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["triangles"] = static_cast<double>(faces);
    std::remove(path.c_str());
}

// Files of many items: n shaders, n models of one triangle each, or an OBJ file of one triangle
// repeated n times (every copy on the same three edges). The goal is a time per item within 1.5
// times from n to 8 n; both sizes are read in the same run, in processor time, and the growth is
// printed beside them.
enum ManyItems { kShaders, kModels, kObjTriangles };

std::string ManyItemsFile(ManyItems shape, int n) {
    // Shape and n are added to the name so the files for n and 8 n get separate paths.
    const std::string path = BenchFile() + "-" + std::to_string(shape) + "-" + std::to_string(n);
    if (shape == kObjTriangles) {
        std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        for (int i = 0; i < n; ++i)
            text += "f 1 2 3\n";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return path;
    }
    // The scene lists what its actors' models use: n models each with an actor, or one model
    // whose n faces each use a shader of their own.
    CvScene scene;
    CvPolygon face;
    face.SetCornerCount(3);
    // Only the shader shape fills and keeps this model; for the model shape it is destroyed unused
    // when the function returns.
    auto shared = std::make_unique<CvModel>();
    for (int i = 0; i < n; ++i) {
        const std::string name = (shape == kShaders ? "shader" : "model") + std::to_string(i);
        for (int k = 0; k < 3; ++k)
            face.Positions()[k] = CvVector3(static_cast<float>(i + (k == 1)), static_cast<float>(k == 2), 0.0f);
        if (shape == kShaders) {
            auto shader = std::make_unique<Shader>(name.c_str());
            shader->GetRootNode()->SetUIText("Name", UIString(name.c_str()));
            face.shader = shader.get();
            shared->GetShaderList().Append(shader.release());
            shared->AddFace(&face);
            // Skips the actor and model of its own that the model shape makes for each item.
            continue;
        }
        auto model = std::make_unique<CvModel>();
        model->SetUIName(UIString(name.c_str()));
        model->AddFace(&face);
        auto actor = std::make_unique<CvActor>(kCvActorModel);
        actor->SetModel(model.get());
        scene.AddModel(std::move(model));
        scene.AddActor(std::move(actor));
    }
    if (shape == kShaders) {
        auto actor = std::make_unique<CvActor>(kCvActorModel);
        actor->SetModel(shared.get());
        scene.AddModel(std::move(shared));
        scene.AddActor(std::move(actor));
    }
    const int64_t bytes = Save(scene, path);
    if (bytes <= 0)
        std::fprintf(stderr, "save of %d: %lld\n", n, static_cast<long long>(bytes));
    // An empty path tells ItemSeconds the file could not be made, and it returns -1.
    return bytes > 0 ? path : std::string();
}

double ItemSeconds(ManyItems shape, int n) {
    const std::string path = ManyItemsFile(shape, n);
    if (path.empty())
        return -1.0;
    // Keeps the fastest of three reads; the process clock counts processor time, so waiting
    // outside the process is left out.
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        timespec t0, t1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        CvIO io(UIString(path.c_str()), CVIO_READ);
        CvSceneFormatCV3 cv3;
        CvSceneFormatOBJ obj;
        // The OBJ reader is chosen for the repeated triangle and the cv3 reader for the other
        // shapes, through their common base.
        CvSceneFormat& format = shape == kObjTriangles ? static_cast<CvSceneFormat&>(obj) : cv3;
        format.Attach(&io, 0);
        CvScene scene;
        const int read = format.Read(&scene, "", nullptr);
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        // Counted after t1 is taken, so counting is not timed; fewer than n items counts as a
        // failed read.
        const int items = shape == kShaders ? scene.GetShaderList().Count()
                          : shape == kModels ? scene.GetModelList().Count()
                          : scene.GetModel(0) ? scene.GetModel(0)->GetPolygonCount() : 0;
        if (read != 1 || items < n) {
            std::fprintf(stderr, "read %d, %d items of %d\n", read, items, n);
            return -1.0;
        }
        // Seconds per item: 0.005 s over 2,500 items gives 2e-6 s, shown below as 2,000 ns.
        best = std::min(best, (double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec)) / n);
    }
    std::remove(path.c_str());
    return best;
}

void BM_Cv3ManyItems(benchmark::State& state) {
    const ManyItems shape = static_cast<ManyItems>(state.range(0));
    const char* small = std::getenv("CORVANE_BENCH_SMALL");
    // Gives n = 250 or 2,500, and so 8 n = 2,000 or 20,000 items.
    const int n = small && *small && *small != '0' ? 250 : 2500;
    double one = 0, eight = 0;
    for (auto _ : state) {
        one = ItemSeconds(shape, n);
        eight = ItemSeconds(shape, 8 * n);
    }
    if (one < 0 || eight < 0)
        state.SkipWithError("a file could not be read");
    static const char* const kNames[] = {"cv3 shaders", "cv3 models", "OBJ triangle repeated"};
    state.SetLabel(std::string(kNames[shape]) + ", " + std::to_string(n) + " and " + std::to_string(8 * n));
    state.counters["ns/item n"] = one * 1e9;
    state.counters["ns/item 8n"] = eight * 1e9;
    // Two thousand ns per item at n and 2,600 at 8 n give 2,600 / 2,000 = 1.3, which is within the
    // goal.
    state.counters["growth"] = eight / one;  // goal: at most 1.5
}

}  // namespace

BENCHMARK(BM_Cv3SaveBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cv3LoadBinary)->Unit(benchmark::kMillisecond);
// DenseRange makes one run for each value from kShaders to kObjTriangles; one iteration is enough
// because ItemSeconds already repeats each read three times.
BENCHMARK(BM_Cv3ManyItems)->DenseRange(kShaders, kObjTriangles)->Iterations(1)->Unit(benchmark::kMillisecond);
