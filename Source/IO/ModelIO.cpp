/*
 * The model-format registry and the helpers the formats share. The registry is a global list
 * created on first use and deleted by a shutdown callback. ModelIOSave walks it for formats with
 * an exact name and writes through a temporary file. The weld table keeps 32-byte vertex records
 * in 256 buckets of owned memory blocks. A hashed index covers first occurrences without NaNs, and
 * a side list holds records with NaNs. Global indices come from prefix sums that are rebuilt
 * lazily after inserts. The projection helpers write texture coordinates into v[3] and v[4] of a
 * record.
 */
#include "ModelIO.h"

#include "Cv3D.h"
#include "CvCommon.h"
#include "CvIO.h"
#include "CvMemBlock.h"
#include "SafeSave_internal.h"
#include "UIString.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

// Null until the first ModelIOEnsureRegistry call. ModelIOShutdown sets it back to null, so a
// later registration creates a fresh list and registers the callback again.
static CvFormatList<CvModelFormat>* g_modelFormats = nullptr;

int ModelIOShutdown() {
    delete g_modelFormats;
    g_modelFormats = nullptr;
    return 1;
}

int ModelIOEnsureRegistry() {
    if (g_modelFormats)
        return 1;
    g_modelFormats = new CvFormatList<CvModelFormat>;
    CvRegisterShutdownCallback(ModelIOShutdown, "ModelIO");
    return 1;
}

int ModelIOInitialize() {
    ModelIOEnsureRegistry();
    // The callback always returns false, so the walk visits every entry and returns nothing.
    g_modelFormats->Walk([](CvModelFormat*) { return false; });
    return 1;
}

CvFormatList<CvModelFormat>* ModelIOFormats() {
    return g_modelFormats;
}

int ModelIORegisterFormat(CvModelFormat* format) {
    if (!format)
        return 0;
    ModelIOEnsureRegistry();
    return g_modelFormats->Append(format);
}

int CvModelFormat::Attach(CvIO* stream, uint32_t offsetLow, uint32_t offsetHigh) {
    stream_ = stream;
    offset_ = uint64_t{offsetHigh} << 32 | offsetLow;
    return 1;
}

int CvModelFormat::Probe() {
    return 0;
}

int CvModelFormat::Read(CvModel*, const char*, Progress*, void*) {
    return 0;
}

int CvModelFormat::Write(CvModel*, const char*, Progress*, void*) {
    return 0;
}

int ModelIOSave(CvModel* model, const UIString& path, const char* formatName, const char* options,
                Progress* progress, void* extra) {
    if (!g_modelFormats || !formatName)
        return 0;
    // The walk stops at the first format whose callback returns true and hands it back. Other
    // names and failed writes return false, so the next format with the same name is tried; a null
    // writer means none succeeded.
    const CvModelFormat* writer = g_modelFormats->Walk([&](CvModelFormat* format) {
        if (std::strcmp(format->GetName(), formatName) != 0)
            return false;
        std::string error;
        const int ok = CvSaveThroughTemporary(
            path,
            [&](CvIO& io) {
                format->Attach(&io, 0, 0);
                // Any result other than exactly 1 counts as a failure, so that temporary file does
                // not replace path.
                return format->Write(model, options, progress, extra) == 1 ? 1 : 0;
            },
            &error);
        // Only a failure with a non-empty message from CvSaveThroughTemporary is logged.
        if (ok != 1 && !error.empty())
            CvDebugLog(("ModelIOSave: " + std::string(format->GetName()) + ": " + error + "\n").c_str());
        return ok == 1;
    });
    return writer ? 1 : 0;
}

// Reads a decimal int the way "%d" does (white space, then an optional sign and digits). 0 when
// no number starts there or it does not fit an int.
[[nodiscard]] static int ReadDecimal(const char* p, const char* end, int* out) {
    // The same blanks isspace takes in the C locale: space and '\t' through '\r'.
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    // from_chars accepts '-' but not '+', so a single '+' is skipped here. In "+-5" the '+' stays,
    // and from_chars fails rather than reading -5.
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-')
        ++p;
    int value = 0;
    auto [stop, ec] = std::from_chars(p, end, value);
    // Values beyond int give result_out_of_range and text such as "x" gives invalid_argument; both
    // leave *out untouched.
    if (ec != std::errc() || stop == p)
        return 0;
    *out = value;
    return 1;
}

int ModelIOUtilGetIntOption(const char* text, const char* key, int fallback) {
    if (!text || !key)
        return fallback;
    const size_t n = std::strlen(text);
    const size_t k = std::strlen(key);
    int result = fallback;
    // An '=' in the last character has no value after it and is never considered.
    for (size_t j = k; j + 1 < n; ++j) {
        if (text[j] != '=' || std::memcmp(text + j - k, key, k) != 0)
            continue;
        int value = 0;
        if (ReadDecimal(text + j + 1, text + n, &value))
            result = value;
    }
    return result;
}

CvWeldRecord::CvWeldRecord(double x, double y, double z) {
    v[0] = static_cast<float>(x);
    v[1] = static_cast<float>(y);
    v[2] = static_cast<float>(z);
}

CvWeldRecord::CvWeldRecord(const CvVector3& p) {
    v[0] = p.x;
    v[1] = p.y;
    v[2] = p.z;
}

int CvWeldRecord::Hash() const {
    // Six 16-bit halves of x, y, z, low half first. Only the low 8 bits of each product reach the
    // bucket, so neither the sign extension of a half nor a float's sign bit changes the result.
    static const uint32_t kFactors[6] = {15791, 6959, 12451, 7247, 8537, 14759};
    uint32_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v[i], 4);
        sum += (bits & 0xFFFFu) * kFactors[2 * i];
        sum += (bits >> 16) * kFactors[2 * i + 1];
    }
    // Keeping only the low byte gives 0..255, one value per bucket of CvWeldTable.
    return static_cast<int>(sum & 0xFFu);
}

int CvWeldRecord::Equals(const CvWeldRecord& other) const {
    for (int i = 0; i < 8; ++i) {
        float a = v[i];
        float b = other.v[i];
        // A NaN matches any value in its component, so equality is not transitive. Two records
        // that differ can both equal a third that holds a NaN.
        if (!(a == b) && !std::isnan(a) && !std::isnan(b))
            return 0;
    }
    return 1;
}

CvWeldTable::CvWeldTable(int mode) : mode_(mode) {}

CvWeldTable::~CvWeldTable() {
    for (Bucket& b : buckets_) {
        delete b.storage;
        b.storage = nullptr;
        b.count = 0;
    }
}

int CvWeldTable::BucketOf(const CvWeldRecord& record) const {
    // In any mode other than 0, every record lands in bucket 0, so global indices follow insertion
    // order.
    return mode_ == 0 ? record.Hash() : 0;
}

static const CvWeldRecord* Records(const CvMemBlock* storage) {
    return reinterpret_cast<const CvWeldRecord*>(storage->GetData());
}

static bool HasNaN(const CvWeldRecord& record) {
    for (float f : record.v) {
        if (std::isnan(f))
            return true;
    }
    return false;
}

// Hash of the record's value for the index: 0.0 and -0.0 are one value, as they compare equal.
static uint64_t IndexHash(const CvWeldRecord& record) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (float f : record.v) {
        uint32_t bits = 0;
        // -0.0 has the sign bit set but compares equal to 0.0. Hashing every zero as bits 0 keeps
        // the hash consistent with Equals.
        if (f != 0.0f)
            std::memcpy(&bits, &f, 4);
        h = (h ^ bits) * 0x100000001B3ull;
        h ^= h >> 29;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

const int* CvWeldTable::Prefix() const {
    // Rebuilding takes 256 additions. Example: counts 3, 0, 2 give prefix 0, 3, 3, 5.
    if (!prefixValid_) {
        prefix_[0] = 0;
        for (int i = 0; i < kBuckets; ++i)
            prefix_[i + 1] = prefix_[i] + buckets_[i].count;
        prefixValid_ = true;
    }
    return prefix_;
}

int CvWeldTable::FindInBucket(const CvWeldRecord& record, int bucket) const {
    const Bucket& b = buckets_[bucket];
    if (!b.storage || b.count <= 0)
        return -1;
    const CvWeldRecord* records = Records(b.storage);
    // A NaN in the query matches any value in that component, which no hash can predict. The
    // bucket is scanned in order, so the first equal record is returned.
    if (HasNaN(record)) {
        for (int i = 0; i < b.count; ++i) {
            if (records[i].Equals(record))
                return i;
        }
        return -1;
    }
    int found = -1;
    if (!index_.empty()) {
        // The index size starts at 64 and doubles, so it is always a power of two and the mask
        // wraps the probe. It is never more than half full, so probing always reaches an empty
        // slot.
        const size_t mask = index_.size() - 1;
        for (size_t slot = IndexHash(record) & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
            const int where = static_cast<int>(index_[slot] >> 32);
            // Positions are stored plus one, so a zero slot can mark an empty one.
            const int position = static_cast<int>((index_[slot] & 0xFFFFFFFFu) - 1);
            if (where == bucket && records[position].Equals(record)) {
                found = position;
                break;
            }
        }
    }
    // A NaN record in the same bucket may also match and may come before the indexed match. The
    // smallest position is kept, so the answer stays the first equal record.
    for (const auto& [where, position] : nanRecords_) {
        if (where == bucket && (found < 0 || position < found) && records[position].Equals(record))
            found = position;
    }
    return found;
}

void CvWeldTable::IndexAdd(const CvWeldRecord& record, int bucket, int position) {
    if (HasNaN(record)) {
        nanRecords_.emplace_back(bucket, position);
        return;
    }
    // The index grows before it passes half full. Example: 32 entries in 64 slots; the 33rd insert
    // rehashes into 128 slots.
    if (static_cast<size_t>(indexed_ + 1) * 2 > index_.size()) {
        std::vector<uint64_t> grown(index_.empty() ? 64 : index_.size() * 2, 0);
        const size_t mask = grown.size() - 1;
        for (uint64_t entry : index_) {
            if (entry == 0)
                continue;
            // The index keeps no hashes, so each entry's record is read back from its bucket to
            // rehash it.
            const Bucket& b = buckets_[entry >> 32];
            const CvWeldRecord& r = Records(b.storage)[(entry & 0xFFFFFFFFu) - 1];
            size_t slot = IndexHash(r) & mask;
            while (grown[slot] != 0)
                slot = (slot + 1) & mask;
            grown[slot] = entry;
        }
        index_.swap(grown);
    }
    const size_t mask = index_.size() - 1;
    size_t slot = IndexHash(record) & mask;
    while (index_[slot] != 0)
        slot = (slot + 1) & mask;
    index_[slot] = (static_cast<uint64_t>(bucket) << 32) | static_cast<uint64_t>(position + 1);
    ++indexed_;
}

int CvWeldTable::Find(const CvWeldRecord& record) const {
    const int bucket = BucketOf(record);
    const int position = FindInBucket(record, bucket);
    // The global index is the number of records in earlier buckets plus the position in this
    // bucket.
    return position < 0 ? -1 : Prefix()[bucket] + position;
}

int CvWeldTable::Insert(CvWeldRecord record) {
    const int bucket = BucketOf(record);
    // In modes other than 0, a known record is still stored; the lookup only decides whether it is
    // indexed.
    const bool known = FindInBucket(record, bucket) >= 0;
    if (mode_ == 0 && known)
        return 1;
    Bucket& b = buckets_[bucket];
    if (!b.storage)
        b.storage = CvMemBlock::Create(0, __FILE__, __LINE__);
    // Room doubles, so filling a bucket copies each record a bounded number of times.
    const uint64_t need = (static_cast<uint64_t>(b.count) + 1) * sizeof(CvWeldRecord);
    if (need > b.storage->GetCapacity()) {
        // Capacity is a uint32_t, so room is capped at UINT32_MAX.
        const uint64_t room = std::min<uint64_t>(std::max<uint64_t>(need, 2ull * b.storage->GetCapacity()), UINT32_MAX);
        if (room >= need)
            b.storage->SetCapacity(static_cast<uint32_t>(room));
    }
    b.storage->Resize(static_cast<uint32_t>(b.count) + 1, sizeof(CvWeldRecord));
    std::memcpy(b.storage->GetData() + sizeof(CvWeldRecord) * static_cast<size_t>(b.count), &record,
                sizeof record);
    // Equal records after the first are never an answer of Find, so the index skips them; a
    // record with a NaN can be the first match of values its predecessor does not match.
    if (!known || HasNaN(record))
        IndexAdd(record, bucket, b.count);
    ++b.count;
    // Counts changed, so the next Find, GetRecord or GetCount rebuilds the prefix sums.
    prefixValid_ = false;
    return 1;
}

CvWeldRecord CvWeldTable::GetRecord(int index) const {
    const int* prefix = Prefix();
    if (index < 0 || index >= prefix[kBuckets])
        return CvWeldRecord();
    // The last bucket whose first index is at or below index, skipping empty buckets.
    const int bucket = static_cast<int>(std::upper_bound(prefix, prefix + kBuckets + 1, index) - prefix) - 1;
    return Records(buckets_[bucket].storage)[index - prefix[bucket]];
}

int CvWeldTable::GetCount() const {
    return Prefix()[kBuckets];
}

namespace {

// The coordinates across the axis (a, b) and along it (h) of p, with the size along the axis.
struct AxisFrame {
    double a, b, h, size;
};

AxisFrame FrameOf(const CvWeldRecord& r, const CvVector3& centre, const CvVector3& size, int axis) {
    const double x = double(r.v[0]) - centre.x;
    const double y = double(r.v[1]) - centre.y;
    const double z = double(r.v[2]) - centre.z;
    switch (axis) {
    case 0:
        return {y, z, x, size.x};
    case 1:
        return {z, x, y, size.y};
    default:
        return {x, y, z, size.z};
    }
}

double NonZero(double size) {
    // A flat extent divides by 1 instead of 0, so the result stays finite.
    return size == 0.0 ? 1.0 : size;
}

// atan2(b, a) / 2pi + 0.75: a full turn around the axis covers one unit of u.
double AroundAxis(const AxisFrame& f) {
    // atan2 lies in (-pi, pi], so u lies in (0.25, 1.25].
    return std::atan2(f.b, f.a) / (2.0 * std::numbers::pi) + 0.75;
}

int SetUV(CvWeldRecord& r, double u, double v) {
    r.v[3] = static_cast<float>(u);
    r.v[4] = static_cast<float>(v);
    return 1;
}

}  // namespace

int ModelIOUtilPlanarUV(CvWeldRecord& record, const CvVector3& centre, const CvVector3& size, int axis) {
    // Each coordinate maps the box of the given size around centre onto 0..1. Example: with centre
    // 0 and size 2, x = 1 gives 1.0.
    const double x = (double(record.v[0]) - centre.x) / NonZero(size.x) + 0.5;
    const double y = (double(record.v[1]) - centre.y) / NonZero(size.y) + 0.5;
    const double z = (double(record.v[2]) - centre.z) / NonZero(size.z) + 0.5;
    switch (axis) {
    case 0:
        return SetUV(record, z, y);
    case 1:
        return SetUV(record, x, z);
    default:
        return SetUV(record, x, y);
    }
}

int ModelIOUtilCylindricalUV(CvWeldRecord& record, const CvVector3& centre, const CvVector3& size, int axis) {
    const AxisFrame f = FrameOf(record, centre, size, axis);
    return SetUV(record, AroundAxis(f), f.h / NonZero(f.size) + 0.5);
}

int ModelIOUtilSphericalUV(CvWeldRecord& record, const CvVector3& centre, int axis) {
    // Only the angles are used here, so the size in the frame plays no part.
    const AxisFrame f = FrameOf(record, centre, CvVector3(), axis);
    // The latitude lies in [-pi/2, pi/2], so v lies in [0, 1].
    const double latitude = std::atan2(f.h, std::hypot(f.a, f.b));
    return SetUV(record, AroundAxis(f), latitude / std::numbers::pi + 0.5);
}
