// Colour-space codes that describe every pixel buffer of the host bridges, and conversion of pixels
// between them. Multi-byte fields are little-endian. The names of the 32-bit word codes read the
// channels from the word's most significant byte down (CVECOL_ARGB32 lies in memory as blue, green,
// red, alpha); the byte-wise codes (CVECOL_RGB24, CVECOL_BGR24) name their bytes in memory order.
//
// Every pixel splits into five doubles nominally in 0..1: red, green, blue, alpha and z. Grey codes
// put their value into red, green and blue alike; codes without alpha give alpha 1.0; only
// CVECOL_BGRAZZ carries z. No state: every function may run on any thread.
#pragma once

#include <cstdint>

enum CvEColorSpace : int {
    CVECOL_ARGB32 = 100,    // 4: word, alpha bits 24-31, red 16-23, green 8-15, blue 0-7
    CVECOL_INT1 = 110,      // 1: listed only
    CVECOL_INT8 = 120,      // 1: grey, full scale 255
    CVECOL_INT12 = 121,     // 2: grey, signed 16-bit, full scale 4095
    CVECOL_INT16 = 122,     // 2: grey, unsigned 16-bit, full scale 65535
    CVECOL_INT32 = 123,     // 4: listed only
    CVECOL_FLOAT32 = 124,   // 4: grey float, full scale 1.0
    CVECOL_2INT8 = 140,     // 2: green byte, blue byte
    CVECOL_2INT12 = 141,    // 4: green, blue as signed 16-bit, full scale 4095 (packing only)
    CVECOL_BGRAZZ = 142,    // 6: an ARGB32 word, then unsigned 16-bit z, full scale 65535
    CVECOL_3FLOAT32 = 160,  // 12: floats red, green, blue
    CVECOL_4FLOAT32 = 161,  // 16: floats red, green, blue, alpha
    CVECOL_5FLOAT32 = 162,  // 20: listed only
    CVECOL_RGB16 = 180,     // 2: listed only
    CVECOL_RGB15 = 181,     // 2: listed only
    CVECOL_RGB24 = 182,     // 3: bytes red, green, blue
    CVECOL_BGR24 = 183,     // 3: bytes blue, green, red
    CVECOL_RGBA32 = 184,    // 4: word, red bits 24-31, green 16-23, blue 8-15, alpha 0-7
    CVECOL_ABGR32 = 185,    // 4: word, alpha bits 24-31, blue 16-23, green 8-15, red 0-7
    CVECOL_RGB48 = 186,     // 6: unsigned 16-bit red, green, blue
    CVECOL_ARGB64 = 187,    // 8: unsigned 16-bit alpha, red, green, blue
    CVECOL_INDEX8 = 190,    // 1: palette index
    CVECOL_INDEX16 = 191,   // 2: palette index, unsigned 16-bit
};

/// The code's name ("CVECOL_ARGB32" and so on); "Unknown" for any other value.
const char* CvColorSpaceName(CvEColorSpace code);
/// Bytes per pixel of the code; 0 for any other value.
int CvColorBytesPerPixel(CvEColorSpace code);

/// Writes one pixel of the code from the five channels (truncated and clamped to each field).
/// A code without packing rule (the listed-only and index codes, unknown values) is reported
/// through CvAssert and nothing is written. Returns 1.
int CvPackPixel(CvEColorSpace code, void* destination, double red, double green, double blue, double alpha,
                double z);
/// Reads one pixel of the code into the five channels; any output may be null. Channels the code
/// lacks read red 0, green 0, blue 0, alpha 1.0, z 0; a code without splitting rule is reported
/// through CvAssert and gives those defaults. CVECOL_2INT12 is never split: asking for it is an
/// internal error that ends the process through CvFatalError. Returns 1.
int CvSplitPixel(CvEColorSpace code, const void* source, double* red, double* green, double* blue, double* alpha,
                 double* z);
/// Converts count consecutive pixels. Equal codes copy; an index source copies its indices as they
/// are (the palette is the image's business); the common pairs take direct paths, the rest goes
/// through CvSplitPixel and CvPackPixel. Returns 0 when either buffer is null, else 1 (a count of 0
/// or less converts nothing). CVECOL_ARGB32 to CVECOL_BGRAZZ is an internal error that ends the
/// process through CvFatalError.
int CvConvertPixels(CvEColorSpace source_code, const void* source, CvEColorSpace destination_code,
                    void* destination, int count);

/// A CVECOL_ARGB32 word of channels in 0..1, each trunc(255 v) clamped to 0..255.
uint32_t CvPackARGB32(double red, double green, double blue, double alpha);
/// A CVECOL_ARGB32 word of channels in 0..255, each clamped.
uint32_t CvPackARGB32Ints(int red, int green, int blue, int alpha);
/// The channels of a CVECOL_ARGB32 word as doubles (byte / 255), bytes or ints 0..255. A null
/// output is skipped. Return 1.
int CvUnpackARGB32Doubles(uint32_t word, double* red, double* green, double* blue, double* alpha);
int CvUnpackARGB32Bytes(uint32_t word, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha);
int CvUnpackARGB32Ints(uint32_t word, int* red, int* green, int* blue, int* alpha);
