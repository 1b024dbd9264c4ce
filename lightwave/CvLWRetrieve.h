// Taking the paint application's work back into the current object: the UVs of the
// correspondence file it writes (one "TXUV" map per changed surface, named by the surface and
// "UV"), and the painted pictures of the path list it writes when asked to save.
#pragma once

#include "CvLWPlugin.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CvLWExchangeFolder;

/// One correspondence record: corners A, B, C, each (x, y, z, u, v). Positions are in the
/// project's frame (a LightWave point (x, y, z) is (x, -y, z)); A is the triangle's third point,
/// B its second, C its first.
struct CvLWCorrespondence {
    std::array<float, 15> v{};
};

/// The records of a correspondence file in 4096 buckets by CvLWCorrespondenceHash. Within a bucket
/// the first record (in file order) of each position key is kept by its key: a grid's integer
/// coordinates leave the low bits of the floats' patterns empty and crowd a few buckets, and a
/// triangle must not be compared with each of their records in turn.
class CvLWCorrespondenceTable {
public:
    static constexpr int kBuckets = 4096;
    CvLWCorrespondenceTable() : buckets_(kBuckets) {}
    void Add(const CvLWCorrespondence& record);
    /// The first record, in file order, whose nine position floats equal the key's (A, B, C
    /// positions; compared as numbers); null when none does.
    const CvLWCorrespondence* Find(const float key[9]) const;
    size_t Size() const { return size_; }

private:
    using Key = std::array<float, 9>;
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    std::vector<std::unordered_map<Key, CvLWCorrespondence, KeyHash>> buckets_;
    size_t size_ = 0;
};

/// (57 A.x + A.y + 113 A.z + B.x + 3 B.y + C.z) & 0xFFF over the floats' bit patterns, wrapping;
/// key holds the positions A, B, C.
uint32_t CvLWCorrespondenceHash(const float key[9]);

/// Reads "CORR", the record count N and N records of 60 bytes (little-endian floats) into the
/// table. The file must hold 8 + 60 N bytes, checked before anything is allocated. 1, or 0 (table
/// untouched) for a missing file, another magic or a short file.
int CvLWReadCorrespondenceFile(CvLWCorrespondenceTable* table, const char* path);
/// The same over the file's bytes.
int CvLWReadCorrespondence(CvLWCorrespondenceTable* table, const std::vector<uint8_t>& data);

/// The polygon-scan callback of both passes of the UV retrieval. Returns 0.
int CvLWApplyCorrespondence(void* edit, const LWPolygonInfo* polygon);

/// Reads the path list that belongs to lightwave.tsr and assigns each ">exportpaths" line's file
/// with CvLWApplySurfaceSettings. Lines of the list longer than 1023 characters, lines whose
/// channel is outside 0-4 and lines without a path are passed over; a line outside any section,
/// or in a section of no known name, ends the reading. Returns 1 (also without a list).
int CvLWReadExchangeFile();
/// The same, with the list read through a folder opened before.
int CvLWReadExchangeFile(const CvLWExchangeFolder& folder);
/// Gives channel `channel` (0-4, kCvLWChannels) of surface `material` (its place in the current
/// object's list) the image at path, unless the channel's layer already has an image or the path
/// is empty. A channel without a texture gets one, with an image layer that takes the surface's
/// "<name>UV" map when there is one, else the projection of the surface's other image layers.
/// Returns 1.
int CvLWApplySurfaceSettings(int material, int channel, const char* path);
/// Reloads every image the current object's surfaces use (each file once) and shows how many
/// files were retrieved. Returns 1.
int CvLWApplyTextures();

/// The message text made from a language text used as a format with one integer and one word;
/// a text that is not exactly one "%d" (or "%i") followed by one "%s" is not used: fallback is.
std::string CvLWFormatCount(const char* text, const char* fallback, int count, const char* word);
