// libFuzzer target of the cv3 reader: every input is probed and read as a scene file (binary or
// text form), and what was read is written back in both forms. Built only with CORVANE_FUZZ=ON
// under clang; scripts/fuzz-cv3.sh runs it.
#include "CvCommon.h"
#include "CvIO.h"
#include "CvScene.h"
#include "SceneCV3.h"
#include "UIString.h"
#include "fuzz_scratch.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = FuzzScratchPath("cv3-in.cv3");
    static const std::string output = FuzzScratchPath("cv3-out.cv3");
    FuzzWriteInput(input, data, size);
    CvSceneFormatCV3 format;
    CvScene scene;
    {
        CvIO in(UIString(input.c_str()), CVIO_READ);
        format.Attach(&in, 0);
        if (!format.Probe())
            return 0;
        in.Seek(0, CVIO_SEEK_ABSOLUTE);
        format.Read(&scene, "", nullptr);
    }
    for (const char* options : {"ascii=0", "ascii=1"}) {
        CvIO out(UIString(output.c_str()), CVIO_CREATE);
        format.Attach(&out, 0);
        format.Write(&scene, options, nullptr);
    }
    return 0;
}
