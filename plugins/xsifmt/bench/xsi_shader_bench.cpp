// Reads a generated scene of 2,000 small meshes (200 when CORVANE_BENCH_SMALL is set), each with a
// material of its own, in two forms through the plug-in's format callback, from an engine memory
// stream into a fresh scene: once with XSI 3.x shader materials (a draw shader, two texture
// shaders, a texture transform and a lighting shader each) that the reader converts, and once
// with SI_Material blocks of the same colours and textures, which need no shader graph. Colours
// and file names come from a fixed seed; both texts are made before timing; making and freeing
// scenes is not timed. At the end a summary reads the two forms in turn and prints the processor
// time of the fastest read of each (what the other work on a shared machine disturbs least) and
// their ratio.
#include <benchmark/benchmark.h>

#include <ctime>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench_read.h"
#include "ox_material.h"

namespace {

int MeshCount() { return Small() ? 200 : 2000; }

struct Look {
    float diffuse[3];
    float ambient[3];
    float shininess;
    std::string first, second;  // texture files
};

const std::vector<Look>& Looks() {
    static const std::vector<Look> looks = [] {
        std::mt19937 random(4321);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<Look> all(static_cast<size_t>(MeshCount()));
        for (size_t i = 0; i < all.size(); ++i) {
            Look& l = all[i];
            for (float& c : l.diffuse)
                c = unit(random);
            for (float& c : l.ambient)
                c = unit(random) * 0.2f;
            l.shininess = unit(random) * 100;
            l.first = "colour" + std::to_string(random() % 1000) + ".pic";
            l.second = "detail" + std::to_string(random() % 1000) + ".pic";
        }
        return all;
    }();
    return looks;
}

void AppendMesh(std::string* text, int i) {
    Append(text,
           "SI_Mesh mesh%d {\nSI_Shape {\n3;\n\"ORDERED\";\n4;\n\"POSITION\";\n0,0,0,\n1,0,0,\n1,1,0,\n0,1,0;\n"
           "4;\n\"TEX_COORD_UV\";\n\"proj_a\",\n0,0,\n1,0,\n1,1,\n0,1;\n"
           "4;\n\"TEX_COORD_UV1\";\n\"proj_b\",\n0,0,\n2,0,\n2,2,\n0,2;\n}\n",
           i);
    Append(text, "SI_TriangleList {\n2;\n\"POSITION|TEX_COORD_UV|TEX_COORD_UV1\",\n\"mat%d\";\n", i);
    *text += "0,1,2,\n2,3,0,\n0,1,2,\n2,3,0,\n0,1,2,\n2,3,0;\n}\n}\n";
}

void AppendShader(std::string* text, const char* name, int i, const char* program,
                  const std::vector<std::pair<std::string, std::string>>& params,
                  const std::vector<std::pair<std::string, std::string>>& images) {
    Append(text, "XSI_Shader %s%d {\n\"%s\";\n0;\n%zu;\n%zu;\n", name, i, program, params.size(), images.size());
    for (const auto& [key, value] : params)
        Append(text, "\"%s\",\"FLOAT\",\"%s\";\n", key.c_str(), value.c_str());
    for (const auto& [point, file] : images)
        Append(text, "\"%s\",\"%s\",\"IMAGE\";\n", point.c_str(), file.c_str());
    *text += "}\n";
}

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string ShaderText() {
    std::string text = "xsi 0350txt 0032\r\n";
    static const char* kPoints[10] = {"surface", "shadow",   "Photon", "environment",       "contour",
                                      "displacement", "bump map", "height", "RealTimeComponent", "RealTimeShader"};
    for (int i = 0; i < MeshCount(); ++i) {
        const Look& l = Looks()[static_cast<size_t>(i)];
        Append(&text, "XSI_Material mat%d {\n10;\n", i);
        for (const char* point : kPoints)
            Append(&text, "\"%s\",\"%s\",\n", point, std::string(point) == "RealTimeComponent" ? "draw" : "");
        AppendShader(&text, "draw", i, "Softimage.OGLDraw.1", {}, {});
        AppendShader(&text, "base", i, "Softimage.OGLT2D.1",
                     {{"Texture_1_Enable", "1"}, {"tspace_id1", "proj_a"}, {"Modulation1", "0"}, {"WrapS1", "0"},
                      {"WrapT1", "0"}},
                     {{"Texture_1", l.first}});
        AppendShader(&text, "detail", i, "Softimage.OGLT2D.1",
                     {{"Texture_1_Enable", "1"}, {"tspace_id1", "proj_b"}, {"Modulation1", "1"}},
                     {{"Texture_1", l.second}});
        AppendShader(&text, "tiling", i, "Softimage.OGLTCTrans.1",
                     {{"Texture_Coord_ID", "1"}, {"UV_Type", "3"}, {"Val1", "2"}, {"Val2", "2"}}, {});
        AppendShader(&text, "light", i, "Softimage.OGLShade.1",
                     {{"Enable_Ambient", "1"},
                      {"Ambient.red", Number(l.ambient[0])},
                      {"Ambient.green", Number(l.ambient[1])},
                      {"Ambient.blue", Number(l.ambient[2])},
                      {"Enable_Diffuse", "1"},
                      {"Diffuse.red", Number(l.diffuse[0])},
                      {"Diffuse.green", Number(l.diffuse[1])},
                      {"Diffuse.blue", Number(l.diffuse[2])},
                      {"Enable_Shininess", "1"},
                      {"Shininess", Number(l.shininess)}},
                     {});
        text += "}\n";
        AppendMesh(&text, i);
    }
    return text;
}

std::string PeerText() {
    std::string text = "xsi 0350txt 0032\r\n";
    for (int i = 0; i < MeshCount(); ++i) {
        const Look& l = Looks()[static_cast<size_t>(i)];
        Append(&text, "SI_Material mat%d {\n%.6f, %.6f, %.6f, 1.0,\n%.6f;\n1.0; 1.0; 1.0;;,\n0.0; 0.0; 0.0;;,\n1;\n", i,
               l.diffuse[0], l.diffuse[1], l.diffuse[2], l.shininess);
        Append(&text, "%.6f; %.6f; %.6f;;,\n", l.ambient[0], l.ambient[1], l.ambient[2]);
        Append(&text, "SI_Texture2D {\n\"%s\";\n}\nSI_Texture2D {\n\"%s\";\n}\n}\n", l.first.c_str(), l.second.c_str());
        AppendMesh(&text, i);
    }
    return text;
}

// The engine the plug-in reads into, started once without plug-ins, with a registry file and
// folders of its own in a private temporary folder.
BenchEngine& Engine() { return ReadEngine("xsi-shader-bench", "Software\\Corvane Ltd\\XsiShaderBench"); }

// The processor time of this thread: the machine is shared, so the summary compares the time a
// read spends on the processor rather than the time that passes meanwhile.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const std::string& ShaderScene() {
    static const std::string text = ShaderText();
    return text;
}
const std::string& PlainScene() {
    static const std::string text = PeerText();
    return text;
}

// An engine memory stream holding text; null when there is none.
ox_IOSTREAM* StreamOf(const std::string& text) {
    OX_API* api = Engine().api;
    ox_IOSTREAM* in = api ? api->OpenStream(nullptr, nullptr, 0x303) : nullptr;
    if (in && in->Write(text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
        in->Release();
        in = nullptr;
    }
    return in;
}

// One read of in into a fresh scene: the processor time of the read alone, and into textured the
// number of meshes that ended with a textured material.
double ReadOnce(ox_IOSTREAM* in, int* textured) {
    in->Seek(0, 0);
    ox_SCENE* scene = ox_SCENE::Create();
    const double start = ThreadSeconds();
    const int read = XsiFormatCallback(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
    const double seconds = ThreadSeconds() - start;
    *textured = 0;
    ox_LIST* meshes = scene->View(ox_SCENE::kViewMeshes);
    for (int m = 0; read && meshes && m < meshes->GetCount(); ++m) {
        auto* mesh = static_cast<ox_MESH*>(meshes->Get(m));
        auto* material = mesh->faceMaterials ? reinterpret_cast<MATERIAL3D*>(mesh->faceMaterials[0]) : nullptr;
        *textured += material && !material->channels[0].fileName.IsEmpty();
    }
    scene->Release();
    OxClearMessageLog();
    return seconds;
}

void ReadScene(benchmark::State& state, const std::string& text) {
    ox_IOSTREAM* in = StreamOf(text);
    if (!in) {
        state.SkipWithError("no engine memory stream");
        return;
    }
    int textured = 0;
    for (auto _ : state)
        ReadOnce(in, &textured);
    if (textured != MeshCount())
        state.SkipWithError("not every mesh has its textured material");
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
    in->Release();
}

void XsifmtShaderMaterials(benchmark::State& state) { ReadScene(state, ShaderScene()); }
BENCHMARK(XsifmtShaderMaterials)->Unit(benchmark::kMillisecond)->UseRealTime();

void XsifmtPlainMaterials(benchmark::State& state) { ReadScene(state, PlainScene()); }
BENCHMARK(XsifmtPlainMaterials)->Unit(benchmark::kMillisecond)->UseRealTime();

// The summary's figures: the two forms read in turn, so that whatever else runs on the machine
// meanwhile weighs on both alike; the fastest read of each. false when a read failed.
bool Compare(double* shaders, double* plain) {
    ox_IOSTREAM* a = StreamOf(ShaderScene());
    ox_IOSTREAM* b = StreamOf(PlainScene());
    bool whole = a && b;
    const int rounds = Small() ? 1 : 15;
    *shaders = *plain = 0;
    for (int round = 0; whole && round < rounds; ++round) {
        int textured[2] = {};
        const double first = ReadOnce(a, &textured[0]);
        const double second = ReadOnce(b, &textured[1]);
        whole = textured[0] == MeshCount() && textured[1] == MeshCount();
        *shaders = round == 0 ? first : std::min(*shaders, first);
        *plain = round == 0 ? second : std::min(*plain, second);
    }
    if (a)
        a->Release();
    if (b)
        b->Release();
    return whole;
}

}  // namespace

int main(int argc, char** argv) {
    RunBenchmarks(&argc, argv);
    double shaders = 0, plain = 0;
    if (Compare(&shaders, &plain))
        std::printf("read of %d meshes with a material each (fastest of reads in turn, processor time): "
                    "XSI_Material %.1f ms, SI_Material %.1f ms, ratio %.2f (goal at most 1.5)\n",
                    MeshCount(), shaders * 1e3, plain * 1e3, shaders / plain);
    else
        std::printf("no comparison (a read failed)\n");
    StopBenchEngine(Engine().folder);
    return 0;
}
