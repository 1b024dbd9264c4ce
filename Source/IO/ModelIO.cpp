#include "ModelIO.h"

#include "Cv3D.h"
#include "CvCommon.h"
#include "CvMemBlock.h"

#include <charconv>
#include <cmath>
#include <cstring>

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
    g_modelFormats->Walk([](CvModelFormat*) { return false; });
    return 1;
}

CvFormatList<CvModelFormat>* ModelIOFormats() {
    return g_modelFormats;
}

// Reads a decimal int the way "%d" does (white space, then an optional sign and digits). 0 when
// no number starts there or it does not fit an int.
[[nodiscard]] static int ReadDecimal(const char* p, const char* end, int* out) {
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    if (p < end && *p == '+' && p + 1 < end && p[1] != '-')
        ++p;
    int value = 0;
    auto [stop, ec] = std::from_chars(p, end, value);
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
    return static_cast<int>(sum & 0xFFu);
}

int CvWeldRecord::Equals(const CvWeldRecord& other) const {
    for (int i = 0; i < 8; ++i) {
        float a = v[i];
        float b = other.v[i];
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
    return mode_ == 0 ? record.Hash() : 0;
}

static const CvWeldRecord* Records(const CvMemBlock* storage) {
    return reinterpret_cast<const CvWeldRecord*>(storage->GetData());
}

int CvWeldTable::Find(const CvWeldRecord& record) const {
    const int bucket = BucketOf(record);
    int base = 0;
    for (int i = 0; i < bucket; ++i)
        base += buckets_[i].count;
    const Bucket& b = buckets_[bucket];
    if (!b.storage || b.count <= 0)
        return -1;
    const CvWeldRecord* records = Records(b.storage);
    for (int i = 0; i < b.count; ++i) {
        if (records[i].Equals(record))
            return base + i;
    }
    return -1;
}

int CvWeldTable::Insert(CvWeldRecord record) {
    if (mode_ == 0 && Find(record) >= 0)
        return 1;
    Bucket& b = buckets_[BucketOf(record)];
    if (!b.storage)
        b.storage = CvMemBlock::Create(0, __FILE__, __LINE__);
    b.storage->Resize(static_cast<uint32_t>(b.count) + 1, sizeof(CvWeldRecord));
    std::memcpy(b.storage->GetData() + sizeof(CvWeldRecord) * static_cast<size_t>(b.count), &record,
                sizeof record);
    ++b.count;
    return 1;
}

CvWeldRecord CvWeldTable::GetRecord(int index) const {
    if (index < 0)
        return CvWeldRecord();
    for (const Bucket& b : buckets_) {
        if (b.count <= 0)
            continue;
        if (index < b.count)
            return Records(b.storage)[index];
        index -= b.count;
    }
    return CvWeldRecord();
}

int CvWeldTable::GetCount() const {
    int total = 0;
    for (const Bucket& b : buckets_)
        total += b.count;
    return total;
}
