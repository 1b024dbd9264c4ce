// Softimage PIC pictures: the header, pictures read as 24-bit RGB or 8-bit grey, and pictures
// written as 24-bit colour with an opaque alpha channel. Only the subset the host writes is read:
// an RGB packet (uncompressed or mixed run-length, 8 bits a channel), optionally followed by an
// alpha packet of the same kinds. Every problem is shown to the user in a message box.
#pragma once

#include <cstddef>
#include <cstdint>

/// The largest side a PIC file can hold (its header keeps 16-bit sizes).
inline constexpr int kPicMaxSide = 65535;

/// Reads the header of the PIC file name: 1 with *width, *height and *bits = 24, or 0 after a
/// message (the outputs are left as they were).
[[nodiscard]] int ReadPicHeader(const char* name, int* width, int* height, int* bits);

/// Reads the picture name into out, which holds capacity bytes: its rows in file order, each pixel
/// as R, G, B with colour, else as the grey mean (R + G + B) / 3. The bytes stored
/// (height × width × 3 or height × width), or 0 after a message; a picture that does not fit in
/// capacity is refused before anything is stored, a damaged one may leave its first rows in out.
[[nodiscard]] size_t ReadPicImage(const char* name, uint8_t* out, int colour, size_t capacity);

/// Writes width × height pixels as the PIC file name. data holds the rows bottom-up (its last row
/// is the picture's first), as B, G, R with colour, else one grey byte a pixel; it is not changed.
/// The file is written beside its place and renamed there once complete. 1, or 0 for an empty
/// name, a size outside 1 … kPicMaxSide, or after a reported file error.
[[nodiscard]] int WritePicImage(const char* name, int width, int height, const uint8_t* data, int colour);

/// Reverse the bytes of a value in place.
void SwapBytes16(uint16_t* value);
void SwapBytes32(uint32_t* value);
