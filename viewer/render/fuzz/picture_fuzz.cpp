// libFuzzer target of pictures: every input is a DIB block as a format plug-in hands one over
// (a BITMAPINFOHEADER, its colour table and its rows), taken as a picture, then read every way the
// engine reads pictures: pixels, conversion after loading, grey and masked copies, resampling,
// sampling, normal maps and the built-in BMP writer. Built only with CORVANE_FUZZ=ON under clang;
// scripts/fuzz-engine.sh runs it.
#include "ox_pictures.h"

#include "ox_text.h"
#include "windows.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Released {
    void operator()(TPicture* p) const {
        if (p)
            p->Release();
    }
};
using PicturePtr = std::unique_ptr<TPicture, Released>;

// The BMP the writer makes, in the fuzzing run's temporary folder.
const std::u16string& Output() {
    static const std::u16string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string file = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/picture-fuzz-" +
                                 std::to_string(getpid()) + ".bmp";
        return OxToWide(file.c_str());
    }();
    return path;
}

// Reads what a picture holds in each of the ways the views and renderers do.
void ReadEveryWay(TPicture* p) {
    const int width = p->Width(), height = p->Height();
    uint32_t sum = 0;
    // Every pixel of a small picture; of a large one, the corners and a diagonal.
    if (static_cast<int64_t>(width) * height <= 4096) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                sum += p->GetPixel(x, y);
    } else {
        for (int i = 0; i < 64; ++i)
            sum += p->GetPixel(static_cast<int>(int64_t{width - 1} * i / 63), static_cast<int>(int64_t{height - 1} * i / 63));
    }
    OxDibView view{};
    if (OxPictureView(p, &view))
        sum += static_cast<uint32_t>(view.rowBytes);
    for (float u : {0.0f, 0.37f, 0.99f}) {
        ox_TEXSAMPLE s{};
        s.u = u;
        s.v = 1 - u;
        s.flags = kOxSampleBilinear;
        OxSampleTexture(p, &s);
        OxSampleGradient(p, &s);
    }
    PicturePtr gray(p->MakeGray());
    PicturePtr small(p->Resample(7, 5, 0));
    PicturePtr masked(OxPictureMasked(p, 8 | 1));
    if (static_cast<int64_t>(width) * height <= 1 << 18)
        PicturePtr normals(p->MakeNormalMap(1.5f, 0));
    (void)p->SaveFileW(Output().c_str(), &kOxBmpType, -1);
    volatile uint32_t keep = sum;
    (void)keep;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OxInstallPictureHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses the loading flags; the rest is the block.
    const int flags = data[0] & 3;
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, size - 1 ? size - 1 : 1);
    if (!dib)
        return 0;
    if (void* block = GlobalLock(dib)) {
        std::memcpy(block, data + 1, size - 1);
        GlobalUnlock(dib);
    }
    PicturePtr picture(OxNewPictureFromDib(dib));  // takes the block, or frees it
    if (!picture)
        return 0;
    ReadEveryWay(picture.get());
    OxPicturePostLoad(picture.get(), flags | 1);
    ReadEveryWay(picture.get());
    return 0;
}
