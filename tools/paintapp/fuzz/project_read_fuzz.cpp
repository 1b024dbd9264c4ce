// libFuzzer target of the paint project file's two readers: the paint application's and the
// LightWave bridge's. Each input is a project without its trailer; the target appends the two
// checksum words, so that mutated inputs pass the check a reader makes first and reach the
// records behind it. Built only with CORVANE_FUZZ=ON under clang; scripts/fuzz-hosts.sh runs it.
#include "CvIO.h"
#include "CvModel.h"
#include "ExchangeFiles.h"
#include "ProjectFile.h"
#include "UIString.h"
#include "fuzz_scratch.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = FuzzScratchPath("project.tsr");
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize(size + 8);
    uint32_t sum = 0, xr = 0;
    ProjectChecksum(bytes.data(), bytes.size(), &sum, &xr);
    for (int i = 0; i < 4; ++i) {
        bytes[size + i] = static_cast<uint8_t>(sum >> (8 * i));
        bytes[size + 4 + i] = static_cast<uint8_t>(xr >> (8 * i));
    }

    PaintProject project;
    std::string error;
    (void)ReadPaintProject(bytes, &project, &error);

    FuzzWriteInput(path, bytes.data(), bytes.size());
    CvProjectFileFormat format;
    CvModel model;
    CvIO in(UIString(path.c_str()), CVIO_READ);
    format.Attach(&in, 0, 0);
    if (format.Probe())
        (void)format.Read(&model, "", nullptr, nullptr);
    return 0;
}
