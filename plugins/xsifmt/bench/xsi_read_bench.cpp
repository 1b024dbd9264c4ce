// Reads a generated mesh (a torus of 1,000,000 points and 2,000,000 triangles, positions jittered
// with a fixed seed; a small one when CORVANE_BENCH_SMALL is set) as a dotXSI Mesh template through
// the plug-in's format callback, from an engine memory stream into a fresh scene, and the same mesh
// as a DirectX text file ("xof 0302txt 0032") through Assimp without post-processing, the two
// taking turns round by round. Both texts are made before timing and read from memory; making and
// freeing scenes is not timed. At the end a summary prints both figures and the speed (Assimp's
// time over ours).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_read.h"

namespace {

// The engine the plug-in reads into, started once without plug-ins, with a registry file and
// folders of its own in a private temporary folder.
BenchEngine& Engine() { return ReadEngine("xsi-bench", "Software\\Corvane Ltd\\XsiBench"); }

// The two texts differ only in their headers: a dotXSI Mesh template is the DirectX one.
void XsifmtMeshBesideAssimp(benchmark::State& state) {
    static const std::string ours = DirectXTorusText("xsi 0300txt 0032\r\n", false);
    static const std::string peer = DirectXTorusText("xof 0302txt 0032\n", false);
    ReadBesideAssimp(state, Engine().api, ours, peer, [](const ox_MESH& mesh) { return mesh.faceCount; });
}
BENCHMARK(XsifmtMeshBesideAssimp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    RunBenchmarks(&argc, argv);
    PrintSecondsRatio("read of " + std::to_string(2 * TorusSide() * TorusSide()) + " triangles", "Xsifmt",
                      "Assimp (DirectX text)", "read");
    StopBenchEngine(Engine().folder);
    return 0;
}
