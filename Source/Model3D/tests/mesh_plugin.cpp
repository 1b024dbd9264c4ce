// A plug-in for the tests of a library unloaded while the host's threads live on: the Model3D
// library linked in and only its entry exported, as the deliverables are built. The entry makes
// meshes on the thread that calls it and keeps the last one until the plug-in is unloaded.
#include "CvMesh.h"
#include "CvPolygon.h"

#include <memory>

namespace {

std::unique_ptr<CvMesh> gKept;

}  // namespace

/// Makes meshes of faces triangles each on the calling thread, frees all but the last, which the
/// plug-in keeps until it is unloaded. 1 when every face was taken, else 0.
extern "C" __attribute__((visibility("default"))) int MeshPluginMake(int meshes, int faces) {
    CvPolygon p;
    if (!p.SetCornerCount(3))
        return 0;
    for (int m = 0; m < meshes; ++m) {
        auto mesh = std::make_unique<CvMesh>();
        for (int f = 0; f < faces; ++f) {
            for (int k = 0; k < 3; ++k) {
                p.Positions()[k] = CvVector3(float(m), float(f), float(k));
                p.Normals()[k] = CvVector3(0, 0, 1);
                p.U()[k] = p.V()[k] = 0.0f;
                p.EdgeWeights()[k] = 1.0f;
            }
            p.faceNormal = CvVector3(0, 0, 1);
            if (!mesh->AddPolygon(&p))
                return 0;
        }
        gKept = std::move(mesh);
    }
    return 1;
}
