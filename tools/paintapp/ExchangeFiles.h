// The files the paint application trades with the LightWave bridge in its exchange folder: the
// paint project it is asked to load, the log file naming it, and the correspondence file and path
// list it writes back. Everything read here comes from another program, so every count, index and
// length is checked against the bytes that are there before it is used.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/// One triangle record of a project part: three indices into the part's vertex table and each
/// corner's texture coordinates as the file stores them (16.16 fixed point).
struct ProjectTriangle {
    std::array<int32_t, 3> vertex{};
    std::array<int32_t, 6> uv{};  // u0, v0, u1, v1, u2, v2
    int32_t material = 0;
};

struct ProjectPart {
    std::string name;
    std::vector<ProjectTriangle> triangles;
    std::vector<std::array<float, 3>> vertices;  // as stored
};

/// What the peer keeps of a paint project file.
struct PaintProject {
    std::vector<ProjectPart> parts;
    std::vector<std::string> materials;  // names, in file order
    std::vector<std::string> paths;      // the non-empty entries of the image path list
    size_t TriangleCount() const;
    size_t VertexCount() const;
};

/// Largest exchange file the peer reads, in bytes.
inline constexpr uint64_t kMaxExchangeFileBytes = 256ull << 20;

/// Reads a paint project file held in bytes: trailer checksum first, then the header, parts,
/// materials, tail and path list, each count and index checked against what the file holds.
/// Returns 1 and fills out, or 0 with one line in error (out untouched).
[[nodiscard]] int ReadPaintProject(const std::vector<uint8_t>& bytes, PaintProject* out, std::string* error);

/// The trailer's sum and xor of the little-endian words before it (whole groups only).
void ProjectChecksum(const uint8_t* data, size_t size, uint32_t* sum, uint32_t* xr);

/// Reads a whole file that another program left for us: opened without following a link, it must
/// be a regular file of at most limit bytes. 1, or 0 with error set.
[[nodiscard]] int ReadForeignFile(const std::string& path, uint64_t limit, std::vector<uint8_t>* out,
                                  std::string* error);

/// 1 when path is a folder (not a link) owned by this user with mode 0700 (CvOpenPrivateFolder,
/// the rule the bridges follow); else 0 with error set.
[[nodiscard]] int CheckPrivateFolder(const std::string& path, std::string* error);

/// The exchange file name that the log file "<folder>/TSRALOG/<id>.log" names: its first line,
/// without trailing line ends. It must be a plain file name (no '/', '\\' or "..", not empty).
/// 1, or 0 with error set.
[[nodiscard]] int ExchangeNameFromLog(const std::string& folder, uint32_t id, std::string* name,
                                      std::string* error);

/// Writes the correspondence file: "CORR", the record count, then per triangle record of every
/// part 15 floats, corners in the record's order, each the stored position and the stored texture
/// coordinates / 65536 moved by (du, dv). Through a temporary file. 1, or 0 with error set.
[[nodiscard]] int WriteCorrespondence(const std::string& path, const PaintProject& project, float du, float dv,
                                      std::string* error);

/// One painted map: material and channel numbers and the picture's path.
struct PaintedMap {
    int material = 0;
    int channel = 0;
    std::string path;
};

/// Writes the path list: ">exportpaths", then "m=<m> c=<c> p=<path>" per map. Through a
/// temporary file. 1, or 0 with error set.
[[nodiscard]] int WritePathList(const std::string& path, const std::vector<PaintedMap>& maps, std::string* error);

/// Writes bytes to path through a temporary file beside it (mode 0600). 1, or 0 with error set.
[[nodiscard]] int WriteThroughTemporary(const std::string& path, const std::vector<uint8_t>& bytes,
                                        std::string* error);
