/*
 * Loads .pic pictures into a caller's buffer, either as RGB triples or as one grey byte per pixel.
 * OpenPicture opens the file and checks its header. ReadPicImage then reads the packet
 * descriptions and decodes each row through PicInput, a buffered reader that answers false on a
 * read past the end instead of throwing. ReadRgbRow decodes a row's colour data and SkipAlphaRow
 * consumes any alpha data after it; both use RunLength for mixed run-length codes.
 * CatchingFileErrors wraps both public entry points, so file and memory exceptions become a
 * message and a zero result.
 */
#include "PicImage.h"

#include "pic_records.h"
#include "shown_internal.h"

#include "mfc/afxfile.h"
#include "mfc/afxwin.h"

#include <memory>
#include <vector>

// Swaps the two bytes in place: 0xABCD becomes 0xCDAB.
void SwapBytes16(uint16_t* value) {
    *value = static_cast<uint16_t>((*value >> 8) | (*value << 8));
}

// Reverses all four bytes in place: 0x12345678 becomes 0x78563412.
void SwapBytes32(uint32_t* value) {
    const uint32_t v = *value;
    *value = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

namespace {

// Reads a file through a buffer, so run-length rows cost no call a byte. A read past the end
// fails; file errors are thrown by CFile as the class library does.
class PicInput {
public:
    explicit PicInput(CFile& file) : file_(file), buffer_(kChunk) {}

    // Copies n bytes, refilling across chunk borders. Returns false when the file ends first; any
    // bytes read before that are already in out.
    [[nodiscard]] bool Bytes(uint8_t* out, size_t n) {
        while (n > 0) {
            if (at_ == end_ && !Refill())
                return false;
            const size_t take = std::min(n, end_ - at_);
            std::memcpy(out, buffer_.data() + at_, take);
            at_ += take;
            out += take;
            n -= take;
        }
        return true;
    }
    [[nodiscard]] bool Byte(uint8_t* out) {
        if (at_ == end_ && !Refill())
            return false;
        *out = buffer_[at_++];
        return true;
    }
    // Advances n bytes without copying, with the same end-of-file rule as Bytes.
    [[nodiscard]] bool Skip(size_t n) {
        while (n > 0) {
            if (at_ == end_ && !Refill())
                return false;
            const size_t take = std::min(n, end_ - at_);
            at_ += take;
            n -= take;
        }
        return true;
    }

private:
    static constexpr size_t kChunk = 1 << 16;

    // Restarts the buffer. A read of 0 bytes means end of file and leaves at_ == end_, so the next
    // call tries again.
    bool Refill() {
        at_ = 0;
        end_ = file_.Read(buffer_.data(), static_cast<unsigned int>(buffer_.size()));
        return end_ > 0;
    }

    CFile& file_;
    std::vector<uint8_t> buffer_;
    // The next unread byte and the count of valid bytes; when they are equal the buffer is spent.
    size_t at_ = 0, end_ = 0;
};

// Integer mean that truncates: (10, 20, 31) gives 61 / 3 = 20. The sum is at most 765, so it fits
// in int.
inline uint8_t Grey(const uint8_t* rgb) {
    return static_cast<uint8_t>((rgb[0] + rgb[1] + rgb[2]) / 3);
}

// Stores one pixel: three bytes with colour, else its grey mean.
inline uint8_t* Store(uint8_t* out, const uint8_t* rgb, int colour) {
    // Returns out advanced past what it wrote (one byte in grey mode, three in colour), so callers
    // can chain calls.
    if (!colour) {
        *out = Grey(rgb);
        return out + 1;
    }
    out[0] = rgb[0];
    out[1] = rgb[1];
    out[2] = rgb[2];
    return out + 3;
}

// kOverrun is kept apart from kTruncated so the caller can give its own message for each.
enum class RowResult { kOk, kTruncated, kOverrun };

// The length of a mixed run-length code: a repeat (*repeat set) or a literal run.
bool RunLength(PicInput& in, uint8_t code, uint32_t* length, bool* repeat) {
    *repeat = code >= 128;
    // Codes 0 to 127 are literal runs of code + 1 pixels: 0 gives 1 and 127 gives 128.
    if (code < 128) {
        *length = code + 1u;
        return true;
    }
    // Codes 129 to 255 repeat one value code - 127 times: 129 gives 2 and 255 gives 128. Code 128
    // takes its count from the next two bytes through pic::Be16.
    if (code > 128) {
        *length = code - 127u;
        return true;
    }
    uint8_t b[2];
    if (!in.Bytes(b, 2))
        return false;
    *length = pic::Be16(b);
    return true;
}

// The RGB data of one row into out. A run that would pass the end of the row is refused rather
// than stored past it.
RowResult ReadRgbRow(PicInput& in, const pic::Packet& packet, uint32_t width, int colour, uint8_t* out,
                     std::vector<uint8_t>& scratch) {
    // An uncompressed row is width RGB triples. In grey mode the triples pass through scratch,
    // which must hold width * 3 bytes.
    if (packet.type == pic::kUncompressed) {
        if (colour)
            return in.Bytes(out, size_t{width} * 3) ? RowResult::kOk : RowResult::kTruncated;
        if (!in.Bytes(scratch.data(), size_t{width} * 3))
            return RowResult::kTruncated;
        for (uint32_t x = 0; x < width; ++x)
            out[x] = Grey(&scratch[size_t{x} * 3]);
        return RowResult::kOk;
    }
    for (uint32_t stored = 0; stored < width;) {
        uint8_t code = 0;
        uint32_t length = 0;
        bool repeat = false;
        if (!in.Byte(&code) || !RunLength(in, code, &length, &repeat))
            return RowResult::kTruncated;
        // Checked before any pixel is written. Because stored < width here, the subtraction cannot
        // wrap. Example: width 10, stored 8 and length 3 give kOverrun.
        if (length > width - stored)
            return RowResult::kOverrun;
        uint8_t rgb[3];
        // A repeat reads one triple and stores it length times; a literal run reads one triple for
        // each pixel.
        if (repeat) {
            if (!in.Bytes(rgb, 3))
                return RowResult::kTruncated;
            for (uint32_t i = 0; i < length; ++i)
                out = Store(out, rgb, colour);
        } else {
            for (uint32_t i = 0; i < length; ++i) {
                if (!in.Bytes(rgb, 3))
                    return RowResult::kTruncated;
                out = Store(out, rgb, colour);
            }
        }
        stored += length;
    }
    return RowResult::kOk;
}

// Passes over the alpha data of one row.
RowResult SkipAlphaRow(PicInput& in, const pic::Packet& packet, uint32_t width) {
    if (packet.type == pic::kUncompressed)
        return in.Skip(width) ? RowResult::kOk : RowResult::kTruncated;
    for (uint32_t covered = 0; covered < width;) {
        uint8_t code = 0;
        uint32_t length = 0;
        bool repeat = false;
        if (!in.Byte(&code) || !RunLength(in, code, &length, &repeat))
            return RowResult::kTruncated;
        if (length > width - covered)
            return RowResult::kOverrun;
        // A repeat carries one byte for its whole run and a literal run one byte per pixel: code 4
        // skips 5 bytes, code 130 skips 1.
        if (!in.Skip(repeat ? 1 : length))
            return RowResult::kTruncated;
        covered += length;
    }
    return RowResult::kOk;
}

// Only 8-bit packets with the expected channel mask and one of the two known types are decoded.
bool PacketSupported(const pic::Packet& p, uint8_t mask) {
    return p.size == 8 && p.mask == mask && (p.type == pic::kUncompressed || p.type == pic::kMixedRunLength);
}

void Tell(const char* name, const char* what) {
    AfxMessageBox(bridge::Shown(name) + "  - " + what);
}

// Opens name and reads its header; 0 after a message. prefix_name puts the file's name before
// the header messages.
int OpenPicture(CFile& file, const char* name, bool prefix_name, pic::Header* header) {
    CFileException error;
    // A failure to open is reported from the CFileException, and 0 is returned before any header
    // is read.
    if (!file.Open(name, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary, &error)) {
        bridge::ReportEscaped(error);
        return 0;
    }
    uint8_t bytes[pic::kHeaderBytes];
    // A file shorter than the header fails here. Otherwise a null result from HeaderProblem means
    // the header is accepted.
    const char* problem = file.Read(bytes, sizeof bytes) == sizeof bytes ? nullptr : "Not a .pic file";
    if (!problem) {
        *header = pic::ParseHeader(bytes);
        problem = pic::HeaderProblem(*header);
    }
    if (!problem)
        return 1;
    if (prefix_name)
        Tell(name, problem);
    else
        AfxMessageBox(problem);
    return 0;
}

// Runs fn, reporting a file or memory error the class library raised as it would, escaped; 0 then.
template <class Fn>
auto CatchingFileErrors(Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (CException* e) {
        bridge::ReportEscaped(*e);
        e->Delete();
    } catch (const std::bad_alloc&) {
        AfxMessageBox("Out of memory.");
    }
    return {};
}

}  // namespace

// Returns 1 with the picture's size once the header checks out; bits is always reported as 24. On
// failure nothing is written to the outputs.
int ReadPicHeader(const char* name, int* width, int* height, int* bits) {
    if (!name || !*name)
        return 0;
    return CatchingFileErrors([&]() -> int {
        CFile file;
        pic::Header h;
        if (!OpenPicture(file, name, /*prefix_name=*/false, &h))
            return 0;
        *width = h.width;
        *height = h.height;
        *bits = 24;
        return 1;
    });
}

// Returns the bytes written into out, or 0 after a message. Capacity is checked against width *
// height * (3 or 1) before any pixel is read; for example 100 x 50 needs 15000 bytes in colour and
// 5000 in grey.
size_t ReadPicImage(const char* name, uint8_t* out, int colour, size_t capacity) {
    if (!name || !*name)
        return 0;
    return CatchingFileErrors([&]() -> size_t {
        CFile file;
        pic::Header h;
        if (!OpenPicture(file, name, /*prefix_name=*/true, &h))
            return 0;
        const uint32_t width = h.width, height = h.height;
        const size_t bytes = size_t{width} * height * (colour ? 3 : 1);
        if (bytes > capacity) {
            Tell(name, "the picture is larger than the space left for it");
            return 0;
        }
        PicInput in(file);
        uint8_t raw[pic::kPacketBytes];
        if (!in.Bytes(raw, sizeof raw)) {
            Tell(name, "truncated picture data");
            return 0;
        }
        // The colour packet comes first. When it is chained, exactly one alpha packet follows and
        // must end the chain.
        const pic::Packet rgb = pic::ParsePacket(raw);
        pic::Packet alpha;
        if (rgb.chained) {
            if (!in.Bytes(raw, sizeof raw)) {
                Tell(name, "truncated picture data");
                return 0;
            }
            alpha = pic::ParsePacket(raw);
        }
        if (!PacketSupported(rgb, pic::kMaskRGB) || (rgb.chained && (alpha.chained || !PacketSupported(alpha, pic::kMaskAlpha)))) {
            Tell(name, "unsupported channel packets");
            return 0;
        }
        std::vector<uint8_t> scratch(colour ? 0 : size_t{width} * 3);
        const size_t row_bytes = size_t{width} * (colour ? 3 : 1);
        for (uint32_t y = 0; y < height; ++y) {
            // Rows land in file order at y * row_bytes. Each row's alpha is consumed straight
            // after its colour, so the next row starts at the right byte.
            RowResult r = ReadRgbRow(in, rgb, width, colour, out + y * row_bytes, scratch);
            if (r == RowResult::kOk && rgb.chained)
                r = SkipAlphaRow(in, alpha, width);
            if (r == RowResult::kTruncated) {
                Tell(name, "truncated picture data");
                return 0;
            }
            if (r == RowResult::kOverrun) {
                Tell(name, "a run passes the end of its row");
                return 0;
            }
        }
        return bytes;
    });
}
