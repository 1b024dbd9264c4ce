// libFuzzer target of the OBJ reader, or of the MTL reader when built with CORVANE_FUZZ_MTL: every
// input is read as a file of that kind, and a scene that was read is written back as OBJ (with
// its library). Built only with CORVANE_FUZZ=ON under clang; scripts/fuzz-text.sh runs it.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvScene.h"
#include "SceneMTL.h"
#include "SceneOBJ.h"
#include "UIString.h"
#include "fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef CORVANE_FUZZ_MTL
    static const std::string input = FuzzScratchPath("obj-in.mtl");
#else
    static const std::string input = FuzzScratchPath("obj-in.obj");
#endif
    static const std::string output = FuzzScratchPath("obj-out.obj");
    FuzzWriteInput(input, data, size);
    CvScene scene;
    {
        CvIO in(UIString(input.c_str()), CVIO_READ);
        scene.SetFilePath(in.GetURL());
#ifdef CORVANE_FUZZ_MTL
        if (!ReadOBJMaterialLibrary(&scene, &in, nullptr))
            return 0;
#else
        CvSceneFormatOBJ format;
        format.Attach(&in, 0);
        if (!format.Read(&scene, "", nullptr))
            return 0;
#endif
    }
    CvIO out(UIString(output.c_str()), CVIO_CREATE);
    CvSceneFormatOBJ writer;
    writer.Attach(&out, 0);
    writer.Write(&scene, "", nullptr);
    return 0;
}
