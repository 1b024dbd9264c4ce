// The paint project file "TSR": how the LightWave bridge hands a model to the paint application.
// Little-endian throughout: a 324-byte header, per part an 80-byte record, 104-byte triangle
// records, a 136-byte tail and the vertex table, per material a 348-byte record and one 68-byte
// layer record, a fixed tail, the image path list, and a trailer of two checksums (the sum and the
// xor of every 32-bit word before it).
//
// In the bridge's models a face's group (CvPolygon::groupId) is its material's place in the
// model's material table; the format writes and reads it as the triangle's material index.
#pragma once

#include "ModelIO.h"

#include <cstddef>
#include <cstdint>

/// Record sizes of the file.
inline constexpr size_t kCvProjectHeaderBytes = 324;
inline constexpr size_t kCvProjectPartBytes = 80;
inline constexpr size_t kCvProjectTriangleBytes = 104;
inline constexpr size_t kCvProjectPartTailBytes = 136;
inline constexpr size_t kCvProjectVertexBytes = 12;
inline constexpr size_t kCvProjectMaterialBytes = 348;
inline constexpr size_t kCvProjectLayerBytes = 68;
inline constexpr size_t kCvProjectTailRecordBytes = 44;
/// Longest text of the image path list, in characters (its zero byte not counted).
inline constexpr int kCvProjectMaxPathText = 510;
/// The project's own path field holds at most this many characters and its zero byte.
inline constexpr int kCvProjectPathField = 256;

class CvProjectFileFormat : public CvModelFormat {
public:
    CvProjectFileFormat() : CvModelFormat("TSR") {}

    /// 1 when the attached stream starts (at the start position) with "Tessara Project File\n".
    int Probe() override;
    /// 1 when the last 8 bytes of the stream are the sum and xor of the whole 32-bit words before
    /// them (words of an incomplete last group are not counted). 0 for a stream shorter than 8
    /// bytes. The stream position is kept.
    int CheckTrailer();
    /// Reads a project into the model: parts named as stored, triangles with their stored
    /// positions and normals, u and v = the stored words / 65536, materials with their names and
    /// flags and their channel files from the path list. Every count, index and text is checked
    /// against the bytes there before it is used; a file that fails a check or the trailer is
    /// refused (0) with the model left as it was.
    int Read(CvModel* model, const char* options, Progress* progress, void* extra) override;
    /// Writes the model. options starting with a lower-case 'p' turn the path list off: loaded
    /// channel images are then saved as TGA files "M<material><letter>M0.tga" in the project's
    /// folder; otherwise they are saved as "<base name>-M<material><letter>M0.tga" and listed, with
    /// every channel file, in the path list. extra, when not null, is the UIString path the
    /// stream's file is to become (a save through a temporary file); else the stream's URL names
    /// the project. 1 when everything was written; 0 (nothing useful written) when the stream is
    /// not open, the project's path does not fit its 256-byte field, a path-list text is longer
    /// than kCvProjectMaxPathText or a write fails.
    int Write(CvModel* model, const char* options, Progress* progress, void* extra) override;
};

/// Creates the format and appends it to the model-format registry. Returns 1.
int CvRegisterProjectFileFormat();
