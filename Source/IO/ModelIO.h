// Model-format registry and the small utilities the formats share: the integer option reader and
// the weld table that merges equal vertex records.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "CvFormatList.h"

class CvIO;
class CvMemBlock;
class CvModel;
class Progress;
class UIString;
struct CvVector3;

/// Base of the model formats: a format object serves one probe, read or write at a time on the
/// stream the registry attaches it to.
class CvModelFormat {
public:
    virtual ~CvModelFormat() = default;
    CvModelFormat(const CvModelFormat&) = delete;
    CvModelFormat& operator=(const CvModelFormat&) = delete;

    /// Stores the stream (not owned) and the 64-bit position, given as its two halves, where the
    /// format's data begin. Returns 1.
    virtual int Attach(CvIO* stream, uint32_t offsetLow, uint32_t offsetHigh);
    /// 1 when the attached stream holds this format at the start position; base 0.
    virtual int Probe();
    /// Reads the attached stream into the model: 1 on success; base 0. extra is the format's own.
    virtual int Read(CvModel* model, const char* options, Progress* progress, void* extra);
    /// Writes the model to the attached stream: 1 on success; base 0. extra is the format's own.
    virtual int Write(CvModel* model, const char* options, Progress* progress, void* extra);

    /// The format name the registry selects it by ("Unknown" in the base).
    const char* GetName() const { return name_; }
    CvIO* GetStream() const { return stream_; }
    uint64_t GetOffset() const { return offset_; }

protected:
    CvModelFormat() = default;
    explicit CvModelFormat(const char* name) : name_(name) {}

private:
    const char* name_ = "Unknown";
    CvIO* stream_ = nullptr;
    uint64_t offset_ = 0;
};

/// Creates the empty registry and registers the shutdown callback "ModelIO" on first use.
/// Returns 1.
int ModelIOEnsureRegistry();
/// Ensures the registry and walks it once. Returns 1.
int ModelIOInitialize();
/// The shutdown callback "ModelIO": deletes the registry and every format in it. Returns 1.
int ModelIOShutdown();
/// The registry, null before ModelIOEnsureRegistry and after shut-down.
CvFormatList<CvModelFormat>* ModelIOFormats();
/// Ensures the registry and appends the format, which the registry owns from then on. Returns 1
/// (0 for a null format).
int ModelIORegisterFormat(CvModelFormat* format);
/// Writes the model to path with the registered formats named exactly formatName, in registration
/// order: each one writes a temporary file beside path, attached at offset 0, which replaces path
/// when its Write returned 1; a format that fails leaves path as it was and the next one of that
/// name is tried. 1 when one succeeded; 0 when none did, none has the name, or there is no
/// registry. options, progress and extra are passed on to Write.
int ModelIOSave(CvModel* model, const UIString& path, const char* formatName, const char* options,
                Progress* progress, void* extra);

/// The integer given for key in an option text of key=value tokens, or fallback. The key must
/// stand directly before the '=' and is compared case-sensitively; it need not start a token
/// (xascii=1 also answers "ascii"). Every match is read and the last readable one wins; a value
/// that does not start with a decimal integer (blanks before it are skipped) leaves the result as
/// it was. A null text or key gives the fallback.
int ModelIOUtilGetIntOption(const char* text, const char* key, int fallback);

/// One vertex value of 32 bytes: x, y, z (or u, v, 0) and five floats that stay 0.0. All eight
/// take part in comparisons.
struct CvWeldRecord {
    float v[8] = {};

    CvWeldRecord() = default;
    /// Each double narrowed to float.
    CvWeldRecord(double x, double y, double z);
    explicit CvWeldRecord(const CvVector3& p);

    /// Bucket number 0..255 from the bit patterns of x, y and z; 0.0 and -0.0 share a bucket.
    int Hash() const;
    /// 1 when each of the eight floats compares equal as a number (a NaN on either side counts
    /// as equal), else 0.
    int Equals(const CvWeldRecord& other) const;
};
static_assert(sizeof(CvWeldRecord) == 32);

/// Table of vertex records in 256 hash buckets. Records are numbered bucket by bucket (bucket 0
/// first), each bucket in insertion order, so an index is final only once every record is in.
class CvWeldTable {
public:
    static constexpr int kBuckets = 256;

    /// mode 0 merges equal records; any other mode keeps every record, all in bucket 0.
    explicit CvWeldTable(int mode);
    virtual ~CvWeldTable();
    CvWeldTable(const CvWeldTable&) = delete;
    CvWeldTable& operator=(const CvWeldTable&) = delete;

    /// Stores the record unless merge mode finds an equal one. Returns 1.
    int Insert(CvWeldRecord record);
    /// Global index of the first equal record, or -1.
    int Find(const CvWeldRecord& record) const;
    /// Copy of the record with the global index; eight zeros for an index outside 0..count-1.
    CvWeldRecord GetRecord(int index) const;
    /// Total number of records.
    int GetCount() const;

private:
    int BucketOf(const CvWeldRecord& record) const;
    // Position of the first record of the bucket equal to record, or -1.
    int FindInBucket(const CvWeldRecord& record, int bucket) const;
    void IndexAdd(const CvWeldRecord& record, int bucket, int position);
    // Records in the buckets below each bucket (prefix_[256] = all), rebuilt after inserts.
    const int* Prefix() const;

    struct Bucket {
        int count = 0;
        CvMemBlock* storage = nullptr;  // owned; count records of 32 bytes, null until the first
    };

    int mode_;
    Bucket buckets_[kBuckets];

    // Lookups must not scan a whole bucket: with a million records a bucket holds thousands. An
    // open-addressing index finds equal records without NaNs directly; each slot holds
    // (bucket << 32) | (position + 1), 0 when empty. Of equal records only the first is indexed.
    std::vector<uint64_t> index_;
    int indexed_ = 0;
    // Records with a NaN compare equal to more than themselves, so they stay out of the index and
    // are checked one by one: (bucket, position) in insertion order. Files rarely have any.
    std::vector<std::pair<int, int>> nanRecords_;
    mutable int prefix_[kBuckets + 1] = {};
    mutable bool prefixValid_ = false;
};

// Texture projections: the record's position v[0..2] is projected and the result written into its
// texture coordinate v[3] (u) and v[4] (v). Axes are 0 X, 1 Y, 2 Z; any other value counts as Z.
// With p = position - centre, the coordinates across the axis are (a, b) = (y, z) for X, (z, x)
// for Y and (x, y) for Z, and h is the coordinate along the axis.

/// Planar: X: u = p.z / size.z + 0.5, v = p.y / size.y + 0.5; Y: u = p.x / size.x + 0.5,
/// v = p.z / size.z + 0.5; Z: u = p.x / size.x + 0.5, v = p.y / size.y + 0.5. A size component of
/// 0 counts as 1. Returns 1.
int ModelIOUtilPlanarUV(CvWeldRecord& record, const CvVector3& centre, const CvVector3& size, int axis);
/// Cylindrical: u = atan2(b, a) / 2pi + 0.75 (0.75 on the axis itself), v = h / size along the axis
/// + 0.5 (a size of 0 counts as 1). Returns 1.
int ModelIOUtilCylindricalUV(CvWeldRecord& record, const CvVector3& centre, const CvVector3& size, int axis);
/// Spherical: u as the cylindrical projection, v = atan2(h, sqrt(a^2 + b^2)) / pi + 0.5 (1.0
/// towards +axis, 0.5 on the equator). Returns 1.
int ModelIOUtilSphericalUV(CvWeldRecord& record, const CvVector3& centre, int axis);
