// libFuzzer target of the OBJ reader, or of the MTL reader when built with CORVANE_FUZZ_MTL: every
// input is read as a file of that kind, and a scene that was read is written back as OBJ (with
// its library). Built only with CORVANE_FUZZ=ON under clang; scripts/fuzz-text.sh runs it.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvScene.h"
#include "SceneMTL.h"
#include "SceneOBJ.h"
#include "UIString.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

static std::string ScratchPath(const char* name) {
    std::string folder;
    if (!CvPrivateFolder(&folder))
        folder = "/tmp/";
    return folder + "obj-fuzz-" + std::to_string(getpid()) + "-" + name;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef CORVANE_FUZZ_MTL
    static const std::string input = ScratchPath("in.mtl");
#else
    static const std::string input = ScratchPath("in.obj");
#endif
    static const std::string output = ScratchPath("out.obj");
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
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
