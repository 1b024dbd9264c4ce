// Reads a generated mesh with normals and one set of texture coordinates (a torus of 1,000,000
// points and 2,000,000 triangles, positions jittered with a fixed seed; a small one when
// CORVANE_BENCH_SMALL is set) as a dotXSI SI_Mesh (an SI_Shape of positions, normals and texture
// coordinates, one SI_TriangleList indexing all three) through the plug-in's format callback, from an
// engine memory stream into a fresh scene, and the same mesh as a DirectX text file with
// MeshNormals and MeshTextureCoords through Assimp without post-processing, the two taking turns
// round by round. Both texts are made before timing and read from memory; making and freeing
// scenes is not timed. At the end a summary prints both figures and the speed (Assimp's time over
// ours).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_read.h"

namespace {

std::string SIMeshText() {
    const Torus& t = TheTorus();
    const int points = static_cast<int>(t.points.size() / 3);
    const int triangles = static_cast<int>(t.corners.size() / 3);
    std::string text = "xsi 0350txt 0032\r\nSI_Mesh torus {\nSI_Shape SHP-torus-ORG {\n3;\n\"ORDERED\";\n";
    Append(&text, "%d;\n\"POSITION\";\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f,%.6f,%.6f%s\n", t.points[3 * p], t.points[3 * p + 1], t.points[3 * p + 2],
               p + 1 < points ? "," : ";");
    Append(&text, "%d;\n\"NORMAL\";\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f,%.6f,%.6f%s\n", t.normals[3 * p], t.normals[3 * p + 1], t.normals[3 * p + 2],
               p + 1 < points ? "," : ";");
    Append(&text, "%d;\n\"TEX_COORD_UV\";\n\"proj\",\n", points);
    for (int p = 0; p < points; ++p)
        Append(&text, "%.6f,%.6f%s\n", t.uvs[2 * p], t.uvs[2 * p + 1], p + 1 < points ? "," : ";");
    Append(&text, "}\nSI_TriangleList {\n%d;\n\"POSITION|NORMAL|TEX_COORD_UV\",\n\"\";\n", triangles);
    for (int list = 0; list < 3; ++list)
        for (int f = 0; f < triangles; ++f)
            Append(&text, "%d,%d,%d%s\n", t.corners[3 * f], t.corners[3 * f + 1], t.corners[3 * f + 2],
                   list == 2 && f + 1 == triangles ? ";" : ",");
    text += "}\n}\n";
    return text;
}

// The engine the plug-in reads into, started once without plug-ins, with a registry file and
// folders of its own in a private temporary folder.
BenchEngine& Engine() { return ReadEngine("xsi-simesh-bench", "Software\\Corvane Ltd\\XsiSIMeshBench"); }

void XsifmtSIMeshBesideAssimp(benchmark::State& state) {
    static const std::string ours = SIMeshText();
    static const std::string peer = DirectXTorusText("xof 0302txt 0032\n", true);
    ReadBesideAssimp(state, Engine().api, ours, peer,
                     [](const ox_MESH& mesh) { return mesh.normalFaces && mesh.texFaces ? mesh.faceCount : 0; });
}
BENCHMARK(XsifmtSIMeshBesideAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    RunBenchmarks(&argc, argv);
    PrintSecondsRatio("read of " + std::to_string(2 * TorusSide() * TorusSide()) + " triangles with normals and UVs",
                      "Xsifmt (SI_Mesh)", "Assimp (DirectX text)", "read");
    StopBenchEngine(Engine().folder);
    return 0;
}
