// libFuzzer target of one of the bridge's readers, chosen when it is built
// (CORVANE_FUZZ_LW_FORMAT_3DS, _LWO or _MDL): every input is probed and read through the format;
// what the object reader read is written back as an LWO2 object. Built only with CORVANE_FUZZ=ON
// under clang; scripts/fuzz-lwformats.sh runs it.
#include "CvIO.h"
#include "CvScene.h"
#include "Scene3DS.h"
#include "SceneLWO.h"
#include "SceneMDL.h"
#include "UIString.h"
#include "fuzz_scratch.h"

#include <cstdint>
#include <string>

#if defined(CORVANE_FUZZ_LW_FORMAT_3DS)
using Format = CvSceneFormat3DS;
#elif defined(CORVANE_FUZZ_LW_FORMAT_LWO)
using Format = CvSceneFormatLWO;
#else
using Format = CvSceneFormatMDL;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = FuzzScratchPath("lw-in.bin");
    static const std::string output = FuzzScratchPath("lw-out.lwo");
    FuzzWriteInput(input, data, size);
    Format format;
    CvScene scene;
    {
        CvIO in(UIString(input.c_str()), CVIO_READ);
        format.Attach(&in, 0);
        if (!format.Probe())
            return 0;
        format.Read(&scene, "", nullptr);
    }
#if defined(CORVANE_FUZZ_LW_FORMAT_LWO)
    SceneLWOSave(&scene, UIString(output.c_str()), "", nullptr, nullptr);
#endif
    return 0;
}
