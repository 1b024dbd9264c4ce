/*
 * Converts pixels between the colour-space codes through a five-channel model of doubles (red,
 * green, blue, alpha, depth), normally in 0..1. CvPackPixel writes one pixel of a code from the
 * channels, and Split reads one back; both work on unaligned little-endian bytes. A table gives
 * each code's name and pixel size, which the row converter uses to step through buffers.
 * CvConvertPixels copies bytes for identical codes and for index codes, runs a dedicated loop for
 * certain common pairs, and otherwise splits and repacks each pixel. A code that the model has no
 * case for raises an assertion: packing then writes nothing, and splitting returns the default
 * channels.
 */
#include "CvColor.h"

#include <bit>
#include <cstring>

#include "CvCommon.h"

// The file name passed to CvAssert along with each assertion's line.
static const char kSource[] = "Source/CvCore/CvColor";

// Float to integer everywhere here: truncate toward zero, then clamp to the field's range. The
// comparison runs first so that NaN and huge values never reach the conversion (NaN gives lo).
static int TruncClamp(double v, int lo, int hi) {
    // Example: 255 * 1.2 = 306 gives 255, 255 * 0.999 = 254.7 truncates to 254, and -3.0 and NaN
    // both fail v > lo and give lo.
    if (!(v > lo))
        return lo;
    if (v >= hi)
        return hi;
    return static_cast<int>(v);
}

// Maps 0..1 to a byte by truncation, so only exactly 1.0 reaches 255 and 0.5 gives 127.
static int Byte(double v) {
    return TruncClamp(255.0 * v, 0, 255);
}

// The same for 16-bit fields: 0.5 gives 32767.
static int Word16(double v) {
    return TruncClamp(65535.0 * v, 0, 65535);
}

// Little-endian field access on unaligned pixel bytes.
static void Put16(uint8_t* p, int v) {
    // Low byte first; only the low 16 bits of v are stored, so a negative value is written in
    // two's complement.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

static void PutFloat(uint8_t* p, double v) {
    // Stores the float's bit pattern, so the double is rounded to float first.
    Put32(p, std::bit_cast<uint32_t>(static_cast<float>(v)));
}

static unsigned Get16(const uint8_t* p) {
    return p[0] | (unsigned(p[1]) << 8);
}

static uint32_t Get32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

static float GetFloat(const uint8_t* p) {
    // Reinterprets the four stored bytes as a float, the inverse of PutFloat.
    return std::bit_cast<float>(Get32(p));
}

// Packs four channel bytes into a word, the first byte on top.
static uint32_t Word(int top, int second, int third, int low) {
    // Example: Word(0xFF, 0x10, 0x20, 0x30) is 0xFF102030, which Put32 lays out as the bytes 30 20
    // 10 FF.
    return (uint32_t(top) << 24) | (uint32_t(second) << 16) | (uint32_t(third) << 8) | uint32_t(low);
}

static double ByteOf(uint32_t word, int shift) {
    // One byte of the word scaled back to 0..1; shift 16 picks red from an ARGB word.
    return ((word >> shift) & 0xFF) / 255.0;
}

// One table row: the code, its printable name and the bytes one pixel takes.
struct ColorSpaceInfo {
    CvEColorSpace code;
    const char* name;
    int bytes;
};

// Lookup is a linear search on the code, so the order of rows does not matter; a code missing here
// is named "Unknown" and has size 0.
static const ColorSpaceInfo kColorSpaces[] = {
    {CVECOL_ARGB32, "CVECOL_ARGB32", 4},     {CVECOL_INT1, "CVECOL_INT1", 1},
    {CVECOL_INT8, "CVECOL_INT8", 1},         {CVECOL_INT12, "CVECOL_INT12", 2},
    {CVECOL_INT16, "CVECOL_INT16", 2},       {CVECOL_INT32, "CVECOL_INT32", 4},
    {CVECOL_FLOAT32, "CVECOL_FLOAT32", 4},   {CVECOL_2INT8, "CVECOL_2INT8", 2},
    {CVECOL_2INT12, "CVECOL_2INT12", 4},     {CVECOL_BGRAZZ, "CVECOL_BGRAZZ", 6},
    {CVECOL_3FLOAT32, "CVECOL_3FLOAT32", 12}, {CVECOL_4FLOAT32, "CVECOL_4FLOAT32", 16},
    {CVECOL_5FLOAT32, "CVECOL_5FLOAT32", 20}, {CVECOL_RGB16, "CVECOL_RGB16", 2},
    {CVECOL_RGB15, "CVECOL_RGB15", 2},       {CVECOL_RGB24, "CVECOL_RGB24", 3},
    {CVECOL_BGR24, "CVECOL_BGR24", 3},       {CVECOL_RGBA32, "CVECOL_RGBA32", 4},
    {CVECOL_ABGR32, "CVECOL_ABGR32", 4},     {CVECOL_RGB48, "CVECOL_RGB48", 6},
    {CVECOL_ARGB64, "CVECOL_ARGB64", 8},     {CVECOL_INDEX8, "CVECOL_INDEX8", 1},
    {CVECOL_INDEX16, "CVECOL_INDEX16", 2},
};

static const ColorSpaceInfo* FindColorSpace(CvEColorSpace code) {
    for (const ColorSpaceInfo& info : kColorSpaces)
        if (info.code == code)
            return &info;
    return nullptr;
}

const char* CvColorSpaceName(CvEColorSpace code) {
    const ColorSpaceInfo* info = FindColorSpace(code);
    return info ? info->name : "Unknown";
}

int CvColorBytesPerPixel(CvEColorSpace code) {
    const ColorSpaceInfo* info = FindColorSpace(code);
    return info ? info->bytes : 0;
}

uint32_t CvPackARGB32(double red, double green, double blue, double alpha) {
    // Alpha goes on top, then red, green and blue: red 1, green 0.5, blue 0 and alpha 1 pack to
    // 0xFFFF7F00.
    return Word(Byte(alpha), Byte(red), Byte(green), Byte(blue));
}

static int ClampByte(int v) {
    // Clamps rather than masks, so 300 gives 255 and -4 gives 0.
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

uint32_t CvPackARGB32Ints(int red, int green, int blue, int alpha) {
    return Word(ClampByte(alpha), ClampByte(red), ClampByte(green), ClampByte(blue));
}

int CvUnpackARGB32Doubles(uint32_t word, double* red, double* green, double* blue, double* alpha) {
    // Each output is optional; a null pointer skips that channel.
    if (red)
        *red = ByteOf(word, 16);
    if (green)
        *green = ByteOf(word, 8);
    if (blue)
        *blue = ByteOf(word, 0);
    if (alpha)
        *alpha = ByteOf(word, 24);
    return 1;
}

// Shared by the byte and int forms: channels come out as raw 0..255 values, not scaled to 0..1,
// and alpha needs no mask because it is the top byte.
template <class T>
static int UnpackARGB32As(uint32_t word, T* red, T* green, T* blue, T* alpha) {
    if (red)
        *red = static_cast<T>((word >> 16) & 0xFF);
    if (green)
        *green = static_cast<T>((word >> 8) & 0xFF);
    if (blue)
        *blue = static_cast<T>(word & 0xFF);
    if (alpha)
        *alpha = static_cast<T>(word >> 24);
    return 1;
}

int CvUnpackARGB32Bytes(uint32_t word, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha) {
    return UnpackARGB32As(word, red, green, blue, alpha);
}

int CvUnpackARGB32Ints(uint32_t word, int* red, int* green, int* blue, int* alpha) {
    return UnpackARGB32As(word, red, green, blue, alpha);
}

// Writes one pixel of code from channels expected in 0..1, clamping each integer field. A null
// destination or a code without a case asserts and writes nothing; the result is 1 in every case.
int CvPackPixel(CvEColorSpace code, void* destination, double r, double g, double b, double a, double z) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    if (!d) {
        CvAssert(__LINE__, kSource, 0, 5, "Can't pack Colspace", "CvCore");
        return 1;
    }
    switch (code) {
    case CVECOL_ARGB32:
        Put32(d, CvPackARGB32(r, g, b, a));
        return 1;
    case CVECOL_INT8:
        // Grey codes store the channel sum scaled by a third of the full range: 85 is 255 / 3, so
        // white (1, 1, 1) gives 255 and (0.5, 0.5, 0.5) gives 127.
        d[0] = static_cast<uint8_t>(TruncClamp(85.0 * (r + g + b), 0, 255));
        return 1;
    case CVECOL_INT12:
        // 1365 is 4095 / 3, so white gives 4095; because the clamp spans the whole signed 16-bit
        // range, sums outside 0..3 are kept up to -32768..32767.
        Put16(d, TruncClamp(1365.0 * (r + g + b), -32768, 32767));
        return 1;
    case CVECOL_INT16:
        // 21845 is 65535 / 3, so white gives 65535.
        Put16(d, TruncClamp(21845.0 * (r + g + b), 0, 65535));
        return 1;
    case CVECOL_FLOAT32:
        // The float grey is the plain mean of the channels and is not clamped.
        PutFloat(d, (r + g + b) / 3.0);
        return 1;
    case CVECOL_2INT8:
        // Only green and blue are stored; red and alpha are dropped.
        d[0] = static_cast<uint8_t>(Byte(g));
        d[1] = static_cast<uint8_t>(Byte(b));
        return 1;
    case CVECOL_2INT12:
        // Green, then blue, each a signed 16-bit value as CVECOL_INT12 stores it.
        Put16(d, TruncClamp(4095.0 * g, -32768, 32767));
        Put16(d + 2, TruncClamp(4095.0 * b, -32768, 32767));
        return 1;
    case CVECOL_BGRAZZ:
        // The same word as ARGB32, followed at byte 4 by depth as a 16-bit fraction.
        Put32(d, CvPackARGB32(r, g, b, a));
        Put16(d + 4, Word16(z));
        return 1;
    case CVECOL_3FLOAT32:
        // Float codes store the channels unclamped.
        PutFloat(d, r);
        PutFloat(d + 4, g);
        PutFloat(d + 8, b);
        return 1;
    case CVECOL_4FLOAT32:
        PutFloat(d, r);
        PutFloat(d + 4, g);
        PutFloat(d + 8, b);
        PutFloat(d + 12, a);
        return 1;
    case CVECOL_RGB24:
        d[0] = static_cast<uint8_t>(Byte(r));
        d[1] = static_cast<uint8_t>(Byte(g));
        d[2] = static_cast<uint8_t>(Byte(b));
        return 1;
    case CVECOL_BGR24:
        d[0] = static_cast<uint8_t>(Byte(b));
        d[1] = static_cast<uint8_t>(Byte(g));
        d[2] = static_cast<uint8_t>(Byte(r));
        return 1;
    case CVECOL_RGBA32:
        // Red sits on top of the word and alpha in the low byte, so alpha is the first byte in
        // memory.
        Put32(d, Word(Byte(r), Byte(g), Byte(b), Byte(a)));
        return 1;
    case CVECOL_ABGR32:
        // Alpha is on top, so the bytes in memory are red, green, blue, alpha.
        Put32(d, Word(Byte(a), Byte(b), Byte(g), Byte(r)));
        return 1;
    case CVECOL_RGB48:
        // 16-bit codes write each channel through Word16, low byte first; ARGB64 puts alpha in the
        // first field.
        Put16(d, Word16(r));
        Put16(d + 2, Word16(g));
        Put16(d + 4, Word16(b));
        return 1;
    case CVECOL_ARGB64:
        Put16(d, Word16(a));
        Put16(d + 2, Word16(r));
        Put16(d + 4, Word16(g));
        Put16(d + 6, Word16(b));
        return 1;
    // These codes have no packed form here and reach the assertion below.
    case CVECOL_INT1:
    case CVECOL_INT32:
    case CVECOL_5FLOAT32:
    case CVECOL_RGB16:
    case CVECOL_RGB15:
    case CVECOL_INDEX8:
    case CVECOL_INDEX16:
        break;
    }
    CvAssert(__LINE__, kSource, 0, 5, "Can't pack Colspace", "CvCore");
    return 1;
}

// The five channels of one pixel; a code sets the ones it carries.
struct Channels {
    // The defaults give opaque black at depth 0, which is what a code without alpha or depth
    // reports.
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0, z = 0.0;
};

// The shifts say where each channel's byte sits in the word, e.g. 16, 8, 0, 24 for ARGB32.
static void SplitWord(uint32_t word, int r_shift, int g_shift, int b_shift, int a_shift, Channels& c) {
    c.r = ByteOf(word, r_shift);
    c.g = ByteOf(word, g_shift);
    c.b = ByteOf(word, b_shift);
    c.a = ByteOf(word, a_shift);
}

static void Grey(double v, Channels& c) {
    c.r = c.g = c.b = v;
}

// Reads one pixel of code into the channel model, each integer field divided by its full range
// (255, 4095 or 65535) and each float taken as stored; grey codes set red, green and blue to the
// same value.
static Channels Split(CvEColorSpace code, const uint8_t* s) {
    Channels c;
    if (!s) {
        CvAssert(__LINE__, kSource, 0, 5, "Can't split Colspace", "CvCore");
        return c;
    }
    switch (code) {
    case CVECOL_ARGB32:
        SplitWord(Get32(s), 16, 8, 0, 24, c);
        return c;
    case CVECOL_INT8:
        Grey(s[0] / 255.0, c);
        return c;
    case CVECOL_INT12:
        // The field is read as signed, so a stored -4095 comes back as -1.0 rather than as a large
        // positive grey.
        Grey(static_cast<int16_t>(Get16(s)) / 4095.0, c);
        return c;
    case CVECOL_INT16:
        Grey(Get16(s) / 65535.0, c);
        return c;
    case CVECOL_FLOAT32:
        Grey(GetFloat(s), c);
        return c;
    case CVECOL_2INT8:
        // Red stays 0 and alpha 1, as this code carries only green and blue.
        c.g = s[0] / 255.0;
        c.b = s[1] / 255.0;
        return c;
    case CVECOL_2INT12:
        CvFatalError(nullptr);
    case CVECOL_BGRAZZ:
        SplitWord(Get32(s), 16, 8, 0, 24, c);
        // Depth comes back as a fraction of 65535.
        c.z = Get16(s + 4) / 65535.0;
        return c;
    case CVECOL_3FLOAT32:
        c.r = GetFloat(s);
        c.g = GetFloat(s + 4);
        c.b = GetFloat(s + 8);
        return c;
    case CVECOL_4FLOAT32:
        c.r = GetFloat(s);
        c.g = GetFloat(s + 4);
        c.b = GetFloat(s + 8);
        c.a = GetFloat(s + 12);
        return c;
    case CVECOL_RGB24:
        c.r = s[0] / 255.0;
        c.g = s[1] / 255.0;
        c.b = s[2] / 255.0;
        return c;
    case CVECOL_BGR24:
        c.b = s[0] / 255.0;
        c.g = s[1] / 255.0;
        c.r = s[2] / 255.0;
        return c;
    case CVECOL_RGBA32:
        // RGBA32 holds red in the top byte and alpha at the bottom.
        SplitWord(Get32(s), 24, 16, 8, 0, c);
        return c;
    case CVECOL_ABGR32:
        // ABGR32 holds red in the low byte and alpha on top.
        SplitWord(Get32(s), 0, 8, 16, 24, c);
        return c;
    case CVECOL_RGB48:
        c.r = Get16(s) / 65535.0;
        c.g = Get16(s + 2) / 65535.0;
        c.b = Get16(s + 4) / 65535.0;
        return c;
    case CVECOL_ARGB64:
        c.a = Get16(s) / 65535.0;
        c.r = Get16(s + 2) / 65535.0;
        c.g = Get16(s + 4) / 65535.0;
        c.b = Get16(s + 6) / 65535.0;
        return c;
    case CVECOL_INT1:
    case CVECOL_INT32:
    case CVECOL_5FLOAT32:
    case CVECOL_RGB16:
    case CVECOL_RGB15:
    case CVECOL_INDEX8:
    case CVECOL_INDEX16:
        break;
    }
    CvAssert(__LINE__, kSource, 0, 5, "Can't split Colspace", "CvCore");
    return c;
}

// Each output is optional; the whole pixel is decoded first, even when only one channel is wanted.
int CvSplitPixel(CvEColorSpace code, const void* source, double* red, double* green, double* blue, double* alpha,
                 double* z) {
    const Channels c = Split(code, static_cast<const uint8_t*>(source));
    if (red)
        *red = c.r;
    if (green)
        *green = c.g;
    if (blue)
        *blue = c.b;
    if (alpha)
        *alpha = c.a;
    if (z)
        *z = c.z;
    return 1;
}

// Pairs of byte-wise codes, converted a row at a time without the channel model. Splitting a byte
// to byte / 255 and packing it back as trunc(255 v) gives the byte itself, and a code without
// alpha packs alpha 1.0 as 255, so each loop gives exactly what the model gives. Words are stored
// little-endian, as the codes' layouts say.
static_assert(std::endian::native == std::endian::little, "the row loops store pixel words natively");

// memcpy keeps the unaligned 4-byte access defined; with the little-endian check above, the word's
// low byte is the pixel's first byte.
static void StoreWord(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }
static uint32_t LoadWord(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Three bytes (red first when redFirst, else blue first) to an opaque ARGB32 word.
static void ThreeToARGB(const uint8_t* s, uint8_t* d, size_t n, bool redFirst) {
    for (size_t i = 0; i < n; ++i, s += 3, d += 4) {
        // Example: RGB24 bytes 0x10 0x20 0x30 give 0xFF102030, stored as 30 20 10 FF.
        const uint32_t red = redFirst ? s[0] : s[2], blue = redFirst ? s[2] : s[0];
        StoreWord(d, 0xFF000000u | (red << 16) | (uint32_t{s[1]} << 8) | blue);
    }
}

// An ARGB32 word (bytes blue, green, red, alpha) to three bytes, red first when redFirst.
static void ARGBToThree(const uint8_t* s, uint8_t* d, size_t n, bool redFirst) {
    for (size_t i = 0; i < n; ++i, s += 4, d += 3) {
        // The ARGB32 bytes in memory are blue, green, red and alpha, so s[2] is red.
        d[0] = redFirst ? s[2] : s[0];
        d[1] = s[1];
        d[2] = redFirst ? s[0] : s[2];
    }
}

// Exchanges the first and third byte of each 3-byte pixel (RGB24 <-> BGR24).
static void SwapThree(const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 3, d += 3) {
        // Both outer bytes are read before either is written, so the swap also works when source
        // and destination are the same buffer.
        const uint8_t first = s[0], third = s[2];
        d[0] = third;
        d[1] = s[1];
        d[2] = first;
    }
}

// Exchanges the bytes 0 and 2 of each 4-byte pixel (ARGB32 <-> ABGR32).
static void SwapRedBlueWords(const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint32_t w = LoadWord(s);
        // Keeps alpha and green (mask 0xFF00FF00) and exchanges the bytes at bits 16 and 0:
        // 0xAA112233 becomes 0xAA332211.
        StoreWord(d, (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16));
    }
}

// Rotates each word by a byte: left turns ARGB32 (alpha on top) into RGBA32 (alpha at the
// bottom), right turns it back.
static void RotateWords(const uint8_t* s, uint8_t* d, size_t n, int left) {
    // Example: ARGB 0xFF102030 rotated left gives 0x102030FF, with red on top and alpha at the
    // bottom.
    for (size_t i = 0; i < n; ++i, s += 4, d += 4)
        StoreWord(d, left ? std::rotl(LoadWord(s), 8) : std::rotr(LoadWord(s), 8));
}

static constexpr int PairKey(CvEColorSpace from, CvEColorSpace to) {
    // Packs two codes into one switch key; keys are distinct for every pair while the destination
    // code lies in 0..1023.
    return int(from) * 1024 + int(to);
}

// Runs one per-pixel step over count pixels, advancing by each code's size.
template <int SrcBytes, int DstBytes, class Step>
static void EachPixel(const uint8_t* s, uint8_t* d, int count, Step step) {
    // The sizes are template arguments, so each dedicated loop's strides are fixed and must match
    // the table's sizes for its codes.
    for (int i = 0; i < count; ++i, s += SrcBytes, d += DstBytes)
        step(s, d);
}

int CvConvertPixels(CvEColorSpace source_code, const void* source, CvEColorSpace destination_code,
                    void* destination, int count) {
    // Null buffers fail with 0; a count of zero or below succeeds with nothing written.
    if (!source || !destination)
        return 0;
    if (count <= 0)
        return 1;
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint8_t* d = static_cast<uint8_t*>(destination);
    const size_t n = static_cast<size_t>(count);

    // For the same code the bytes are copied as they are; memmove allows source and destination to
    // overlap.
    if (source_code == destination_code) {
        std::memmove(d, s, n * static_cast<size_t>(CvColorBytesPerPixel(source_code)));
        return 1;
    }
    // Index pixels are copied unchanged whatever the destination code, using the source's pixel
    // size.
    if (source_code == CVECOL_INDEX8 || source_code == CVECOL_INDEX16) {
        std::memmove(d, s, n * static_cast<size_t>(CvColorBytesPerPixel(source_code)));
        return 1;
    }

    // The byte-to-float loop for ARGB32 multiplies by this float reciprocal, while the RGB24 loop
    // divides by 255.0 in double.
    constexpr float kInv255 = 1.0f / 255.0f;
    switch (PairKey(source_code, destination_code)) {
    case PairKey(CVECOL_ARGB32, CVECOL_4FLOAT32):
        EachPixel<4, 16>(s, d, count, [&](const uint8_t* p, uint8_t* q) {
            // ARGB32 bytes in memory are blue, green, red and alpha, so p[2] is red.
            PutFloat(q, p[2] * kInv255);
            PutFloat(q + 4, p[1] * kInv255);
            PutFloat(q + 8, p[0] * kInv255);
            PutFloat(q + 12, p[3] * kInv255);
        });
        return 1;
    case PairKey(CVECOL_ARGB32, CVECOL_RGB24):
        ARGBToThree(s, d, n, true);
        return 1;
    case PairKey(CVECOL_ARGB32, CVECOL_ABGR32):
        SwapRedBlueWords(s, d, n);
        return 1;
    case PairKey(CVECOL_ARGB32, CVECOL_BGRAZZ):
        CvFatalError("This can't possibly work!\n");
    case PairKey(CVECOL_INT12, CVECOL_INT8):
        EachPixel<2, 1>(s, d, count, [](const uint8_t* p, uint8_t* q) {
            // Shifting the signed grey right by 4 maps 0..4095 onto 0..255, and negative values
            // clamp to 0: 4095 gives 255 and 2048 gives 128.
            const int v = static_cast<int16_t>(Get16(p)) >> 4;
            q[0] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        });
        return 1;
    case PairKey(CVECOL_FLOAT32, CVECOL_INT8):
        // Truncates as Byte does, so a grey of 0.5 gives 127 and values outside 0..1 clamp.
        EachPixel<4, 1>(s, d, count,
                        [](const uint8_t* p, uint8_t* q) { q[0] = static_cast<uint8_t>(Byte(GetFloat(p))); });
        return 1;
    case PairKey(CVECOL_4FLOAT32, CVECOL_ARGB32):
        // The one float step that rounds to nearest instead of truncating.
        EachPixel<16, 4>(s, d, count, [](const uint8_t* p, uint8_t* q) {
            // Adding 0.5 before truncating rounds, so 0.5 gives 128 where Byte gives 127.
            auto round = [](float v) { return TruncClamp(255.0 * v + 0.5, 0, 255); };
            // The floats are read as red, green, blue and alpha, and alpha is placed on top of the
            // word.
            Put32(q, Word(round(GetFloat(p + 12)), round(GetFloat(p)), round(GetFloat(p + 4)),
                          round(GetFloat(p + 8))));
        });
        return 1;
    case PairKey(CVECOL_4FLOAT32, CVECOL_RGB24):
        // The alpha at p + 12 is dropped.
        EachPixel<16, 3>(s, d, count, [](const uint8_t* p, uint8_t* q) {
            q[0] = static_cast<uint8_t>(Byte(GetFloat(p)));
            q[1] = static_cast<uint8_t>(Byte(GetFloat(p + 4)));
            q[2] = static_cast<uint8_t>(Byte(GetFloat(p + 8)));
        });
        return 1;
    case PairKey(CVECOL_RGB24, CVECOL_ARGB32):
        ThreeToARGB(s, d, n, true);
        return 1;
    case PairKey(CVECOL_BGR24, CVECOL_ARGB32):
        ThreeToARGB(s, d, n, false);
        return 1;
    case PairKey(CVECOL_ARGB32, CVECOL_BGR24):
        ARGBToThree(s, d, n, false);
        return 1;
    case PairKey(CVECOL_RGB24, CVECOL_BGR24):
    case PairKey(CVECOL_BGR24, CVECOL_RGB24):
        SwapThree(s, d, n);
        return 1;
    case PairKey(CVECOL_ABGR32, CVECOL_ARGB32):
        SwapRedBlueWords(s, d, n);
        return 1;
    case PairKey(CVECOL_ARGB32, CVECOL_RGBA32):
        RotateWords(s, d, n, 1);
        return 1;
    case PairKey(CVECOL_RGBA32, CVECOL_ARGB32):
        RotateWords(s, d, n, 0);
        return 1;
    case PairKey(CVECOL_RGB24, CVECOL_4FLOAT32):
        EachPixel<3, 16>(s, d, count, [](const uint8_t* p, uint8_t* q) {
            PutFloat(q, p[0] / 255.0);
            PutFloat(q + 4, p[1] / 255.0);
            PutFloat(q + 8, p[2] / 255.0);
            // RGB24 has no alpha, so every pixel comes out opaque.
            PutFloat(q + 12, 1.0);
        });
        return 1;
    default:  // the key is a pair of codes, not one of our enum's values
        break;
    }

    // Every other pair goes through the channel model one pixel at a time, so a code the model has
    // no case for asserts once per pixel.
    const int src_bytes = CvColorBytesPerPixel(source_code);
    const int dst_bytes = CvColorBytesPerPixel(destination_code);
    for (int i = 0; i < count; ++i, s += src_bytes, d += dst_bytes) {
        const Channels c = Split(source_code, s);
        // Channels the source lacks arrive at their defaults; for example, alpha 1.0 packs as 255.
        CvPackPixel(destination_code, d, c.r, c.g, c.b, c.a, c.z);
    }
    return 1;
}
