// Reading the text forms of the portable bitmap, greymap and pixmap formats (P1, P2, P3) and the
// binary bitmap (P4).
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#include "CvIO.h"
#include "CvImage.h"
#include "ImageCodec_internal.h"

namespace {

// Characters kept of one token. Longer tokens are read to their end but only their start is kept:
// no header number or sample needs more.
constexpr int kPnmMaxToken = 63;

class PnmTokens {
public:
    PnmTokens(CvIO& io, int64_t size) : in_(io), size_(size) {}

    // The next token: a run of ASCII letters and digits. Other bytes end a token or are skipped;
    // '#' starts a comment to the end of the line, and a 0 byte (also the end of the stream) ends
    // a token. The result may be empty at the end of the stream.
    const char* Next() {
        int length = 0;
        for (;;) {
            uint8_t c;
            (void)in_.Byte(&c);  // 0 at the end
            if (c == '#') {
                SkipComment();
                if (length > 0 || AtEnd())
                    break;
                continue;
            }
            if (IsTokenChar(c)) {
                if (length < kPnmMaxToken)
                    token_[length++] = static_cast<char>(c);
                continue;
            }
            if (length > 0 || c == 0)
                break;
        }
        token_[length] = 0;
        return token_;
    }

    CvStreamReader& Reader() { return in_; }
    int AtEnd() const { return in_.Position() >= size_ ? 1 : 0; }
    // Skips the rest of a comment whose '#' was read, up to and including the line's end.
    void SkipComment() {
        uint8_t c;
        while (in_.Byte(&c) && c != '\r' && c != '\n') {
        }
    }

private:
    static bool IsTokenChar(uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    CvStreamReader in_;
    int64_t size_;
    char token_[kPnmMaxToken + 1] = {};
};

// A decimal side length; 0 for anything that is not a whole number from 1 up to the limit.
int64_t ParseSide(const char* token) {
    int64_t value = 0;
    const char* end = token + std::strlen(token);
    const auto [stop, error] = std::from_chars(token, end, value);
    if (error != std::errc() || stop == token || value < 1 || value > kCvMaxImageSide)
        return 0;
    return value;
}

// The number at the start of the token, like atof: 0 when there is none. Samples are mostly plain
// digits, which are counted up directly (exactly, below 2^53) instead of through the parser.
double ParseNumber(const char* token) {
    uint64_t whole = 0;
    int digits = 0;
    for (; token[digits] >= '0' && token[digits] <= '9' && digits < 15; ++digits)
        whole = whole * 10 + static_cast<uint64_t>(token[digits] - '0');
    if (digits > 0 && token[digits] == 0)
        return static_cast<double>(whole);
    double value = 0;
    const char* end = token + std::strlen(token);
    const auto [stop, error] = std::from_chars(token, end, value);
    return error == std::errc() ? value : 0.0;
}

// Greymap (kind '2') and pixmap (kind '3') samples, one token each.
// Every image here is ARGB32: pixel x of a row is one little-endian word.
static_assert(std::endian::native == std::endian::little, "ARGB32 words are stored natively");
constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;

void PutWord(uint8_t* row, int x, uint32_t argb) { std::memcpy(row + static_cast<size_t>(x) * 4, &argb, 4); }

void ReadText(PnmTokens& tokens, CvImage* image, char kind, double maxValue) {
    const int width = image->GetWidth(), height = image->GetHeight();
    double rgb[3] = {};
    int channel = 0;
    int x = 0, y = 0;
    while (y < height && !tokens.AtEnd()) {
        const char* token = tokens.Next();
        bool advance = true;
        if (token[0] == 0) {
            advance = false;  // a 0 byte, or the end of the stream after trailing separators
        } else if (kind == '2') {
            (void)image->SetPixelFloat(x, y, ParseNumber(token) / maxValue);
        } else {
            rgb[channel++] = ParseNumber(token) / maxValue;
            advance = channel == 3;
            if (advance) {
                PutWord(image->GetData() + static_cast<size_t>(y) * image->GetRowBytes(), x,
                        CvPackARGB32(rgb[0], rgb[1], rgb[2], 1.0));
                channel = 0;
            }
        }
        if (advance && ++x == width) {
            x = 0;
            ++y;
        }
    }
}

// Each '0' (white) or '1' (black) is one pixel, with or without blanks between them: netpbm's own
// plain writer runs a row's digits together. Comments are skipped, every other byte is ignored.
void ReadPlainBitmap(PnmTokens& tokens, CvImage* image) {
    const int width = image->GetWidth(), height = image->GetHeight();
    CvStreamReader& in = tokens.Reader();
    int x = 0, y = 0;
    uint8_t c;
    while (y < height && in.Byte(&c)) {
        if (c == '#') {
            tokens.SkipComment();
            continue;
        }
        if (c != '0' && c != '1')
            continue;
        PutWord(image->GetData() + static_cast<size_t>(y) * image->GetRowBytes(), x, c == '1' ? kBlack : kWhite);
        if (++x == width) {
            x = 0;
            ++y;
        }
    }
}

void ReadBinaryBitmap(PnmTokens& tokens, CvImage* image) {
    const int width = image->GetWidth(), height = image->GetHeight();
    CvStreamReader& in = tokens.Reader();
    int x = 0, y = 0;
    uint8_t byte;
    uint8_t* row = image->GetData();
    while (y < height && in.Byte(&byte)) {
        // Most significant bit first; set bits are black. Bits beyond the width are dropped.
        for (int bit = 7; bit >= 0 && x < width; --bit, ++x)
            PutWord(row, x, (byte >> bit) & 1 ? kBlack : kWhite);
        if (x >= width) {
            x = 0;
            ++y;
            row += image->GetRowBytes();
        }
    }
}

// Whether the bytes left after the header can hold the pixels a header claims, before an image of
// that size is made: a binary bitmap takes whole bytes of 8 pixels per row; the text forms take at
// least one digit per sample. A few bytes must not make us clear a gigabyte.
bool PixelsFitInto(char kind, int64_t width, int64_t height, int64_t left) {
    const int64_t needed = kind == '4' ? (width + 7) / 8 * height : width * height * (kind == '3' ? 3 : 1);
    return left >= needed;
}

}  // namespace

int CvPnmRead(CvIO& io, int64_t offset, CvImage* image) {
    if (!image || !io.IsOpen())
        return CvImageReadFail("the file is not open");
    const int64_t size = io.Size64();
    if (offset >= size || !io.Seek(offset, CVIO_SEEK_ABSOLUTE))
        return CvImageReadFail(kCvImageEndsEarly);
    PnmTokens tokens(io, size);
    const char* magic = tokens.Next();
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '4')
        return CvImageReadFail("not a PNM file of the forms P1 to P4");
    const char kind = magic[1];
    const int64_t width = ParseSide(tokens.Next());
    if (width == 0)
        return CvImageReadFail("its width is not a whole number from 1 to " + std::to_string(kCvMaxImageSide));
    const int64_t height = ParseSide(tokens.Next());
    if (height == 0)
        return CvImageReadFail("its height is not a whole number from 1 to " + std::to_string(kCvMaxImageSide));
    if (!CvValidImageSize(width, height))
        return 0;
    if (!PixelsFitInto(kind, width, height, size - tokens.Reader().Position()))
        return CvImageReadFail(kCvImageEndsEarly);
    if (!CvAllocateCleared(image, width, height, CVECOL_ARGB32))
        return 0;
    if (kind == '4') {
        ReadBinaryBitmap(tokens, image);
        return 1;
    }
    if (kind == '1') {
        ReadPlainBitmap(tokens, image);
        return 1;
    }
    double maxValue = 1.0;
    if (kind == '2' || kind == '3') {
        maxValue = ParseNumber(tokens.Next());
        if (!(maxValue > 0.0))
            return CvImageReadFail("its maximum value is not a number above 0");
    }
    ReadText(tokens, image, kind, maxValue);
    return 1;
}
