// libFuzzer target of the courier's chunk reader: every input is a connection's bytes, read chunk
// by chunk at the top level and one level down, each payload taken apart with every field reader.
// Built only with CORVANE_FUZZ=ON under clang; scripts/fuzz-text.sh runs it.
#include "CvChunkStream.h"

#include <cstdint>
#include <vector>

#include "../tests/byte_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small pieces as well, as a socket hands them out.
    const int piece = size > 0 ? data[0] % 8 : 0;
    ByteStream in(std::vector<uint8_t>(data, data + size), piece);
    CvChunkReader reader(&in);
    for (int chunks = 0; chunks < 1000 && reader.NextChunk(0); ++chunks) {
        switch (reader.GetTag() % 4) {
        case 0:
            (void)reader.ReadWideText();
            (void)reader.ReadInt32();
            break;
        case 1:
            (void)reader.ReadText8();
            (void)reader.ReadItemFlags();
            break;
        case 2:
            for (int inner = 0; inner < 100 && reader.NextChunk(1); ++inner)
                (void)reader.ReadWideText();
            break;
        default:
            (void)reader.ReadInt32();
            (void)reader.ReadText8();
            (void)reader.ReadWideText();
            break;
        }
    }
    return 0;
}
