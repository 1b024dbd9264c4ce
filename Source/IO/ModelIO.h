// Model-format registry and the small utilities the formats share: the integer option reader and
// the weld table that merges equal vertex records.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "CvFormatList.h"

class CvMemBlock;
struct CvVector3;

/// Base of the objects the model-format registry holds. Nothing in this system registers one, so
/// the registry stays empty; it exists so that start-up and shut-down treat all registries alike.
class CvModelFormat {
public:
    virtual ~CvModelFormat() = default;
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
