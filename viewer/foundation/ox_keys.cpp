/*
 * Formats report numbers without the locale and implements the setters and getters of the four key
 * classes. Keys are kept in fixed-size slots that an OxKeyStore hands out. ox_KEYLIST holds one
 * kind of key sorted by time: it constructs keys in place in its store, finds them by time through
 * the sorted list's Find, and evaluates them into matrices (linearly, by spline or by rotation
 * mode) or into mesh vertices (morphs). ox_KEYTRACK wraps a value key list and writes the
 * interpolated value into an object property when it differs enough from the current one.
 */
#include "ox_keylist.h"

#include "ox_animation.h"
#include "ox_keys_internal.h"
#include "ox_mesh.h"
#include "ox_scene.h"
#include "ox_scene_internal.h"
#include "ox_scenelink.h"
#include "ox_skin.h"
#include "ox_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Degrees per radian, used for the angles in report lines.
constexpr double kDegrees = 57.29577951308232;

// One conversion of a printf-style format done by hand, so that the decimal point never follows
// the process locale: flags '0' and '-', a width, a precision, then d, f, g or s.
std::u16string FormatOne(char conv, bool zero, int width, int precision, const OxFormatArg& arg) {
    std::string text;
    if (conv == 's') {
        // Strings are right-aligned with spaces; the zero flag and the precision are ignored for
        // them.
        std::u16string s = arg.text;
        while (static_cast<int>(s.size()) < width)
            s.insert(s.begin(), u' ');
        return s;
    }
    if (conv == 'd') {
        // A floating-point argument is truncated toward zero by the cast, so 2.9 prints as 2.
        text = std::to_string(arg.isNumber ? static_cast<long long>(arg.number) : arg.integer);
    } else {
        double v = arg.isNumber ? arg.number : static_cast<double>(arg.integer);
        if (!std::isfinite(v)) {
            text = std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
        } else {
            char buffer[400];
            auto fmt = conv == 'f' ? std::chars_format::fixed : std::chars_format::general;
            // No precision means 6, as in printf, and %g with precision 0 is treated as 1.
            int p = precision < 0 ? 6 : precision;
            if (conv == 'g' && p == 0)
                p = 1;
            auto r = std::to_chars(buffer, buffer + sizeof buffer, v, fmt, p);
            // If to_chars fails, the text stays empty and only padding is added.
            text.assign(buffer, r.ec == std::errc() ? r.ptr : buffer);
        }
    }
    std::u16string out = OxToWide(text);
    while (static_cast<int>(out.size()) < width) {
        if (zero) {
            // Zero padding goes after a leading minus: -5 at width 4 becomes "-005".
            size_t at = !out.empty() && out[0] == u'-' ? 1 : 0;
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), u'0');
        } else {
            out.insert(out.begin(), u' ');
        }
    }
    return out;
}

}  // namespace

std::u16string OxFormatText(const char16_t* format, std::initializer_list<OxFormatArg> args) {
    std::u16string out;
    auto next = args.begin();
    // A null format gives an empty string.
    for (const char16_t* p = format; p && *p; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        const char16_t* q = p + 1;
        // "%%" emits one percent sign.
        if (*q == u'%') {
            out += u'%';
            p = q;
            continue;
        }
        bool zero = false;
        // Of the flags, only '0' has an effect; '-', '+' and ' ' are accepted and dropped.
        while (*q == u'0' || *q == u'-' || *q == u'+' || *q == u' ') {
            zero = zero || *q == u'0';
            ++q;
        }
        int width = 0, precision = -1;
        while (*q >= u'0' && *q <= u'9')
            width = std::min(width * 10 + (*q++ - u'0'), 64);
        if (*q == u'.') {
            precision = 0;
            ++q;
            while (*q >= u'0' && *q <= u'9')
                precision = std::min(precision * 10 + (*q++ - u'0'), 60);
        }
        // The length modifiers l and h are skipped.
        while (*q == u'l' || *q == u'h')
            ++q;
        char conv = *q == u'd' || *q == u'i' || *q == u'u' ? 'd'
                    : *q == u'f' || *q == u'F'             ? 'f'
                    : *q == u'g' || *q == u'G'             ? 'g'
                    : *q == u's' || *q == u'S'             ? 's'
                                                           : 0;
        // For an unknown conversion, the percent sign is emitted and the scan goes on from the
        // next character, so "%x" comes out as "%x".
        if (!conv) {
            out += *p;
            continue;
        }
        // A conversion with no argument left produces nothing; surplus arguments are ignored.
        if (next != args.end())
            out += FormatOne(conv, zero, width, precision, *next++);
        // p moves to the conversion letter, and the loop's ++p then steps past it.
        p = q;
    }
    return out;
}

std::string OxFixedText(double v, int precision) { return OxToAnsi(FormatOne('f', false, 0, precision, v)); }
std::string OxGeneralText(double v, int precision) { return OxToAnsi(FormatOne('g', false, 0, precision, v)); }

// ---- Keys -----------------------------------------------------------------------------------------

static int AddReportLine(ox_REPORT* report, const std::u16string& line) {
    return report ? report->AddLine(line.c_str()) : 0;
}

int ox_VECKEY::Report(ox_REPORT* report) {
    const char16_t* format = kind == kOxKeyScale ? oxscene::Text(80, u"time: %f\tscale(%f,%f,%f)")
                                                 : oxscene::Text(79, u"time: %f\tpos(%f,%f,%f)");
    return AddReportLine(report, OxFormatText(format, {time, value.x, value.y, value.z}));
}
// A null vector leaves the value unchanged and still returns 1.
int ox_VECKEY::SetValue(const ox_VECTOR* v) {
    if (v)
        value = *v;
    return 1;
}
int ox_VECKEY::GetValue(ox_VECTOR* out) {
    if (out)
        *out = value;
    return 1;
}

int ox_ROTKEY::Report(ox_REPORT* report) {
    switch (mode) {
    case kAxisAngle:
        return AddReportLine(report, OxFormatText(oxscene::Text(81, u"time: %f\taxis(%.4f,%.4g,%.4g) angle:%.2f\u00b0"),
                                                  {time, axis.x, axis.y, axis.z, axis.angle * kDegrees}));
    case kQuaternion: {
        // A quaternion key is shown as angles: it is converted to a matrix and its rotation
        // decomposed.
        ox_MATRIX m;
        m.FromQuat(quat);
        ox_VECTOR angles = {0, 0, 0};
        (void)m.Decompose(nullptr, &angles, nullptr, nullptr, nullptr);
        return AddReportLine(report, OxFormatText(oxscene::Text(82, u"time: %f\tangle (x:%.2f\u00b0 y:%.2f\u00b0 z:%.2f\u00b0)"),
                                                  {time, angles.x * kDegrees, angles.y * kDegrees, angles.z * kDegrees}));
    }
    case kEuler: {
        std::u16string line = OxFormatText(oxscene::Text(2317, u"time: %f\tangle ("), {time});
        const float values[3] = {euler.x, euler.y, euler.z};
        static const char16_t* const kAxisFormats[3] = {u"x:%.2f\u00b0", u"y:%.2f\u00b0", u"z:%.2f\u00b0"};
        for (int i = 0; i < 3; ++i) {
            // order packs three 2-bit axis codes, lowest pair first; code 3 leaves that slot
            // empty. For example, 0x24 gives the codes 0, 1, 2, which print x, y, z.
            int code = (order >> (2 * i)) & 3;
            if (code != 3)
                line += OxFormatText(kAxisFormats[code], {values[code] * kDegrees});
            line += i == 2 ? u")" : u" ";
        }
        return AddReportLine(report, line);
    }
    default: return 0;
    }
}
int ox_ROTKEY::SetAxisAngle(const ox_AXISANGLE* aa) {
    if (!aa)
        return 1;
    axis = *aa;
    mode = kAxisAngle;
    // The equivalent quaternion is stored too, while the mode stays axis-angle.
    quat.FromAxisAngle(*aa);
    return 1;
}
int ox_ROTKEY::GetAxisAngle(ox_AXISANGLE* out) {
    if (out)
        *out = axis;
    // out always receives the stored axis, but the return is 1 only in axis-angle mode.
    return mode == kAxisAngle;
}
int ox_ROTKEY::SetQuaternion(const ox_QUAT* q) {
    if (!q)
        return 1;
    quat = *q;
    // The stored quaternion is normalised.
    quat.Normalize();
    mode = kQuaternion;
    return 1;
}
int ox_ROTKEY::GetQuaternion(ox_QUAT* out) {
    if (out)
        *out = quat;
    return mode == kQuaternion;
}
int ox_ROTKEY::SetEuler(const ox_VECTOR* angles) { return SetEulerOrdered(angles, kOxEulerXYZ); }
int ox_ROTKEY::SetEulerOrdered(const ox_VECTOR* angles, int newOrder) {
    if (angles)
        euler = *angles;
    // The order and the mode change even when angles is null.
    order = newOrder;
    mode = kEuler;
    return 1;
}
int ox_ROTKEY::GetEuler(ox_VECTOR* angles, int* outOrder) {
    if (mode != kEuler)
        return 0;
    if (angles)
        *angles = euler;
    if (outOrder)
        *outOrder = order;
    return 1;
}
int ox_ROTKEY::GetMode() { return mode; }

int ox_MORPHKEY::Report(ox_REPORT* report) {
    // The amount prints as a percentage: 0.25 gives 25%, followed by the target's display name
    // when there is one.
    std::u16string line = OxFormatText(oxscene::Text(78, u"time: %03g\tamount %g%%"), {time, amount * 100.0});
    if (target) {
        char16_t name[201] = {};
        target->GetDisplayNameW(name, 200);
        line += name;
    }
    return AddReportLine(report, line);
}
int ox_MORPHKEY::SetTarget(ox_MESH* mesh, int makeCopy) {
    // The old copy is freed first. The target stays set even when no copy is made, in which case
    // the return is 0.
    delete[] copy;
    copy = nullptr;
    copyCount = 0;
    target = mesh;
    if (!makeCopy || !mesh || !mesh->vertices || mesh->vertexCount <= 0)
        return 0;
    copy = new (std::nothrow) ox_VECTOR[static_cast<size_t>(mesh->vertexCount)];
    if (!copy)
        return 0;
    std::copy_n(mesh->vertices, mesh->vertexCount, copy);
    copyCount = mesh->vertexCount;
    return 1;
}
ox_MESH* ox_MORPHKEY::GetTarget() { return target; }
int ox_MORPHKEY::SetVertices(const ox_VECTOR* points, int count) {
    delete[] copy;
    copy = nullptr;
    copyCount = 0;
    // Own points replace the target link. With null or empty input the key has no points and still
    // returns 1; an allocation failure returns 0.
    target = nullptr;
    if (!points || count <= 0)
        return 1;
    copy = new (std::nothrow) ox_VECTOR[static_cast<size_t>(count)];
    if (!copy)
        return 0;
    std::copy_n(points, count, copy);
    copyCount = count;
    return 1;
}
const ox_VECTOR* ox_MORPHKEY::GetVertices(int* count) {
    int n = 0;
    const ox_VECTOR* points = nullptr;
    // The key's own copy wins over the target's live vertices.
    if (copy) {
        points = copy;
        n = copyCount;
    } else if (target && target->vertices) {
        points = target->vertices;
        n = target->vertexCount;
    }
    if (count)
        *count = n;
    return points;
}
int ox_MORPHKEY::SetAmount(float value) {
    amount = value;
    return 1;
}
float ox_MORPHKEY::GetAmount() { return amount; }

int ox_VALUEKEY::SetVector(const ox_VECTOR* v) {
    if (v)
        vector = *v;
    type = kVector;
    return 1;
}
int ox_VALUEKEY::GetVector(ox_VECTOR* out) {
    if (type != kVector) {
        if (out)
            *out = {0, 0, 0};
        return 0;
    }
    if (out)
        *out = vector;
    return 1;
}
int ox_VALUEKEY::SetInt(int value) {
    integer = value;
    type = kInt;
    return 1;
}
// Returns the stored integer whatever the key's type.
int ox_VALUEKEY::GetInt() { return integer; }
int ox_VALUEKEY::SetFloat(float value) {
    // A float lives in vector.x with y and z set to zero.
    vector = {value, 0, 0};
    type = kFloat;
    return 1;
}
float ox_VALUEKEY::GetFloat() { return type == kFloat ? vector.x : 0.0f; }
int ox_VALUEKEY::GetType() { return type; }

// ---- Key lists ------------------------------------------------------------------------------------

// ---- Key storage

#if defined(__SANITIZE_ADDRESS__)
// A free slot is poisoned, so that a key used after its deletion is still caught.
static void PoisonSlot(void* slot, size_t bytes) { ASAN_POISON_MEMORY_REGION(slot, bytes); }
static void UnpoisonSlot(void* slot, size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(slot, bytes); }
#else
static void PoisonSlot(void*, size_t) {}
static void UnpoisonSlot(void*, size_t) {}
#endif

// Blocks double from a few slots (tracks of one or two keys are common) up to a fixed size.
static constexpr size_t kFirstBlockSlots = 4;
static constexpr size_t kLastBlockSlots = 4096;

// Block b holds 4 << b slots, up to 4096: 4, 8, 16 and so on, with every block from index 10 on
// holding 4096.
static size_t BlockSlots(size_t block) { return std::min(kFirstBlockSlots << std::min<size_t>(block, 10), kLastBlockSlots); }

OxKeyStore::OxKeyStore(size_t slotBytes) {
    const size_t align = alignof(std::max_align_t);
    // A slot is at least one pointer long, so it can hold the free-list link, and is rounded up to
    // the strictest alignment; with 16-byte alignment, 40 bytes become 48.
    slotBytes_ = (std::max(slotBytes, sizeof(void*)) + align - 1) & ~(align - 1);
}

// The unique_ptrs free the blocks after this loop has unpoisoned them.
OxKeyStore::~OxKeyStore() {
    // The blocks go back whole: unpoisoned first, as the allocator expects its memory.
    for (size_t b = 0; b < blocks_.size(); ++b)
        UnpoisonSlot(blocks_[b].get(), BlockSlots(b) * slotBytes_);
}

void* OxKeyStore::Take() {
    // Freed slots are reused first, the last one given back being the first taken.
    if (free_) {
        void* slot = free_;
        UnpoisonSlot(slot, slotBytes_);
        std::memcpy(&free_, slot, sizeof free_);
        return slot;
    }
    // A new block is made when the last one is used up; since both counts start at 0, the first
    // Take always allocates.
    if (used_ == blockSlots_) {
        const size_t slots = BlockSlots(blocks_.size());
        // On allocation failure Take returns null and the existing blocks stay as they are.
        std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[slots * slotBytes_]);
        if (!block)
            return nullptr;
        blocks_.push_back(std::move(block));
        blockSlots_ = slots;
        used_ = 0;
    }
    return blocks_.back().get() + slotBytes_ * used_++;
}

void OxKeyStore::Give(void* slot) {
    if (!slot)
        return;
    // The link to the next free slot is written before the whole slot is poisoned: a call on a
    // deleted key reads its table pointer from the first word, which must be caught too.
    std::memcpy(slot, &free_, sizeof free_);
    // The free list is a chain through the freed slots themselves, so giving a slot back costs no
    // memory.
    free_ = slot;
    PoisonSlot(slot, slotBytes_);
}

static size_t KeyBytes(int32_t kind) {
    switch (static_cast<OxKeyKind>(kind)) {
    case kOxKeyPosition:
    case kOxKeyScale: return sizeof(ox_VECKEY);
    case kOxKeyRotation: return sizeof(ox_ROTKEY);
    case kOxKeyMorph: return sizeof(ox_MORPHKEY);
    case kOxKeyValue: return sizeof(ox_VALUEKEY);
    }
    // Sizing unknown kinds by the largest kind keeps Take's slots big enough for any key.
    return sizeof(ox_ROTKEY);  // the largest kind, for a kind the engine does not make
}

// ---- Key lists ------------------------------------------------------------------------------------

ox_KEYLIST::ox_KEYLIST(int32_t kind, ox_NODE_ANIMATION* owner, ox_KEYTRACK* track)
    : ox_SORTEDLIST(10, 10), owner_(owner), track_(track), kind_(kind), store_(KeyBytes(kind)) {}

// The spline is released first. Each key is then destroyed and its slot given back, and the
// emptied entries are removed from the end.
ox_KEYLIST::~ox_KEYLIST() {
    DropSpline();
    // The keys go before the store that holds them.
    for (int i = 0; i < Count(); ++i)
        DeleteKey(Key(i));
    while (Count() > 0)
        RemoveAt(Count() - 1);
}

// The slot is the whole key's address, which is not its ox_KEY part's: the kinds have virtual
// functions, the base has none, so the kind's table pointer comes first.
template <class Kind>
static void* DestroyKey(ox_KEY* key) {
    // static_cast from the base pointer moves to the start of the derived object, which is the
    // slot's address.
    auto* whole = static_cast<Kind*>(key);
    whole->~Kind();
    return whole;
}

void ox_KEYLIST::DeleteKey(ox_KEY* key) {
    if (!key)
        return;
    void* slot = nullptr;
    // A kind outside these cases leaves slot null, which Give ignores.
    switch (static_cast<OxKeyKind>(kind_)) {
    case kOxKeyPosition:
    case kOxKeyScale: slot = DestroyKey<ox_VECKEY>(key); break;
    case kOxKeyRotation: slot = DestroyKey<ox_ROTKEY>(key); break;
    case kOxKeyMorph: slot = DestroyKey<ox_MORPHKEY>(key); break;
    case kOxKeyValue: slot = DestroyKey<ox_VALUEKEY>(key); break;
    }
    store_.Give(slot);
}

void ox_KEYLIST::FreeItem(void* item) { DeleteKey(static_cast<ox_KEY*>(item)); }

int ox_KEYLIST::Compare(const void* item, const void* key) const {
    float a = static_cast<const ox_KEY*>(item)->time;
    // searchByTime_ tells whether the key argument is a bare float time or another key. Equal
    // times compare as 0.
    float b = searchByTime_ ? *static_cast<const float*>(key) : static_cast<const ox_KEY*>(key)->time;
    return a < b ? -1 : (a > b ? 1 : 0);
}

void ox_KEYLIST::DropSpline() {
    if (spline_)
        spline_->Release();
    spline_ = nullptr;
}

float ox_KEYLIST::WrappedTime(float t) const {
    // With no repeat flag, or no keys, the time is returned unchanged; a zero range, as with one
    // key, also leaves it alone.
    if (!(flags_ & (kOxTrackRepeatBefore | kOxTrackRepeatAfter)) || Count() == 0)
        return t;
    float first = Key(0)->time, last = Key(Count() - 1)->time;
    float range = last - first;
    if (range > 0) {
        // With keys from 2 to 6 (range 4), repeating after turns 13 into 13 − 4·2 = 5, and
        // repeating before turns −3 into −3 + 4·2 = 5.
        if (t < first && (flags_ & kOxTrackRepeatBefore))
            t = t + range * std::trunc((first - t) / range + 1);
        else if (t > last && (flags_ & kOxTrackRepeatAfter))
            t = t - range * std::trunc((t - first) / range);
    }
    return t;
}

int ox_KEYLIST::FindKeyIndex(float* time, int* index, int wrap) {
    float t = *time;
    if (wrap) {
        t = WrappedTime(t);
        *time = t;
    }
    // The flag is set only around Find, so Compare reads the argument as a float just for this
    // search.
    searchByTime_ = 1;
    int pos = 0;
    int found = Find(&t, &pos);
    searchByTime_ = 0;
    if (index)
        *index = pos;
    return found;
}

// With keys at 0 and 10, time 2.5 has insertion index 1, so the result is 2 with f = 0.25.
int ox_KEYLIST::Locate(float time, OxKeySpan* span) {
    *span = OxKeySpan{};
    span->i0 = -1;
    if (Count() == 0)
        return 0;
    int index = 0;
    if (FindKeyIndex(&time, &index, /*wrap=*/1)) {
        span->k0 = Key(index);
        span->i0 = index;
        return 1;
    }
    if (index > 0 && index < Count()) {
        span->k0 = Key(index - 1);
        span->k1 = Key(index);
        span->i0 = index - 1;
        float t0 = span->k0->time, t1 = span->k1->time;
        // Equal neighbouring times, as with multi-morph keys, give f = 0 instead of a division by
        // zero.
        span->f = t1 > t0 ? (time - t0) / (t1 - t0) : 0.0f;
        return 2;
    }
    // A time before the first key or after the last clamps to that end key and returns 1.
    span->i0 = index >= Count() ? Count() - 1 : 0;
    span->k0 = Key(span->i0);
    return 1;
}

ox_KEY* ox_KEYLIST::CreateKeyAt(float time) {
    // Readers add keys in time order: a key after the last one goes to the end without a search
    // (which, on a long track, would touch keys all over memory).
    const bool last = Count() == 0 || time > Key(Count() - 1)->time;
    int index = 0;
    // A time equal to the last key's is not later than it, so it takes the search path and can
    // return the existing key.
    if (!last && FindKeyIndex(&time, &index, /*wrap=*/0) && !(flags_ & kOxTrackMultiMorph))
        return Key(index);
    void* slot = store_.Take();
    if (!slot)
        return nullptr;
    ox_KEY* key = nullptr;
    switch (static_cast<OxKeyKind>(kind_)) {
    case kOxKeyPosition:
    case kOxKeyScale: {
        auto* k = new (slot) ox_VECKEY;
        // Only vector keys record their kind; Report uses it to choose between the scale and
        // position lines.
        k->kind = kind_;
        key = k;
        break;
    }
    case kOxKeyRotation: key = new (slot) ox_ROTKEY; break;
    case kOxKeyMorph: key = new (slot) ox_MORPHKEY; break;
    case kOxKeyValue: key = new (slot) ox_VALUEKEY; break;
    }
    // For an unknown kind, the slot goes back and the result is null.
    if (!key) {
        store_.Give(slot);
        return nullptr;
    }
    key->time = time;
    // Duplicates are allowed only for the insertion itself, so that several morph targets can
    // share a time; otherwise an equal time was returned above.
    int at = Count();
    if (last) {
        // A later time can be appended at the end without breaking the sort.
        at = InsertAt(at, key) ? at : -1;
    } else {
        AllowDuplicates(true);
        at = Add(key);
        AllowDuplicates(false);
    }
    if (at < 0) {
        // If insertion fails, the key is destroyed and its slot returned.
        DeleteKey(key);
        return nullptr;
    }
    return key;
}

ox_KEY* ox_KEYLIST::FindOrCreateKeyNear(float time, ox_SCENE* scene, int* created) {
    float fps = scene ? scene->GetFramesPerSecond() : -1.0f;
    float e = 1.0f / fps;
    ox_KEY* best = nullptr;
    float bestDistance = 0;
    // Finds the nearest key by absolute time difference; on a tie the first one is kept.
    for (int i = 0; i < Count(); ++i) {
        float d = std::fabs(Key(i)->time - time);
        if (!best || d < bestDistance) {
            best = Key(i);
            bestDistance = d;
        }
    }
    // At 30 frames per second, e is about 0.033, so a key at 1.02 is reused for time 1.0. created
    // is written only when a key is made.
    if (best && bestDistance < e)
        return best;
    if (created)
        *created = 1;
    return CreateKeyAt(time);
}

int ox_KEYLIST::EvaluateSpline(ox_MATRIX* m, ox_MATRIX* m2, float time) {
    // The spline is built once, from the keys present at that moment; DropSpline makes the next
    // call rebuild it from the current keys. If the extension object cannot be made, splines stay
    // off for this list and linear evaluation is used.
    if (!spline_ && splineAllowed_) {
        spline_ = static_cast<ox_SPLINE*>(OxCreateExtensionObject("TCB"));
        if (!spline_)
            splineAllowed_ = 0;
        for (int i = 0; spline_ && i < Count(); ++i) {
            auto* k = static_cast<ox_VECKEY*>(Key(i));
            spline_->AddKey(k->time, &k->value, k->params[0], k->params[1], k->params[2]);
        }
    }
    if (!spline_)
        return 0;
    ox_VECTOR v = {0, 0, 0};
    spline_->Evaluate(time, &v);
    for (ox_MATRIX* target : {m, m2}) {
        if (!target)
            continue;
        // Position keys translate and scale keys post-scale, on each matrix given.
        if (kind_ == kOxKeyPosition)
            target->Translate(v);
        else
            target->PostScale(v);
    }
    return 1;
}

// Rotation about the negated axis through the origin, the way axis-angle keys turn.
ox_MATRIX OxAxisKeyMatrix(const ox_AXISANGLE& axis, float angle) {
    // The axis passes through the origin and is negated before the matrix is built.
    ox_AXISROTATION r = {0, 0, 0, -axis.x, -axis.y, -axis.z, angle};
    ox_AXISROTATION_M made;
    ox_AXISROTATION::MakeMatrix(&made, r);
    return made.Matrix();
}

static void EulerMatrix(ox_MATRIX* out, const ox_VECTOR& angles, int order) {
    out->SetIdentity();
    const float values[3] = {angles.x, angles.y, angles.z};
    for (int i = 0; i < 3; ++i) {
        // Each 2-bit code picks the axis of one step, lowest pair first; code 3 skips the step.
        // Each rotation is post-multiplied onto the result.
        int code = (order >> (2 * i)) & 3;
        ox_MATRIX r;
        switch (code) {
        case 0: r.SetRotationX(values[0]); break;
        case 1: r.SetRotationY(values[1]); break;
        case 2: r.SetRotationZ(values[2]); break;
        default: continue;
        }
        out->PostMultiply(r);
    }
}

static ox_MATRIX RotationAt(ox_KEYLIST* list, const OxKeySpan& span, int located) {
    ox_MATRIX m;
    m.SetIdentity();
    auto* first = static_cast<ox_ROTKEY*>(list->Key(0));
    auto* k0 = static_cast<ox_ROTKEY*>(span.k0);
    auto* k1 = static_cast<ox_ROTKEY*>(span.k1);
    // The first key's mode decides for the whole track.
    switch (first->mode) {
    case ox_ROTKEY::kAxisAngle:
        // Axis-angle keys are relative. Every key up to k0 is applied in full, then the given
        // fraction of k1's angle; two 30° keys about one axis at f = 0.5 give 45°.
        for (int i = 0; i <= span.i0; ++i) {
            auto* k = static_cast<ox_ROTKEY*>(list->Key(i));
            if (k->axis.angle != 0)
                m.PostMultiply(OxAxisKeyMatrix(k->axis, k->axis.angle));
        }
        if (located == 2 && k1->axis.angle != 0)
            m.PostMultiply(OxAxisKeyMatrix(k1->axis, span.f * k1->axis.angle));
        return m;
    case ox_ROTKEY::kQuaternion: {
        ox_QUAT q = k0->quat;
        if (located == 2)
            ox_QUAT::Slerp(&q, span.f, k0->quat, k1->quat, 0);
        m.FromQuat(q);
        return m;
    }
    case ox_ROTKEY::kEuler: {
        ox_VECTOR a = k0->euler;
        // Euler angles are interpolated component by component and built with k0's order.
        if (located == 2) {
            a.x += span.f * (k1->euler.x - k0->euler.x);
            a.y += span.f * (k1->euler.y - k0->euler.y);
            a.z += span.f * (k1->euler.z - k0->euler.z);
        }
        EulerMatrix(&m, a, k0->order);
        return m;
    }
    default: return m;
    }
}

static ox_MESH* AnimatedMesh(ox_NODE_ANIMATION* owner) {
    ox_NODE* node = owner ? owner->GetNode() : nullptr;
    // Only a mesh node can be morphed; any other node gives null.
    return node && node->NodeType() == kOxNodeMesh ? static_cast<ox_MESH*>(node) : nullptr;
}

const ox_VECTOR* ox_KEYLIST::MorphPoints(ox_MORPHKEY* key, float time, int* count) {
    // A target that morphs itself is brought to the same time first, so that a chain of morphs
    // plays as one, whatever time was set before. A chain that comes back to a track already
    // being evaluated takes that target's points as they stand.
    ox_ANIMATION* animation = owner_ ? owner_->Owner() : nullptr;
    // The step is taken only for a key without its own copy whose target has a morph track that is
    // neither this one nor already being evaluated.
    if (!key->copy && key->target && animation)
        if (ox_NODE_ANIMATION* own = animation->FindNodeAnimation(key->target))
            if (ox_KEYLIST* morph = own->Track(kOxTrackMorph); morph && morph != this && !morph->evaluating_)
                morph->Evaluate(nullptr, nullptr, time);
    return key->GetVertices(count);
}

int ox_KEYLIST::EvaluateMorph(const OxKeySpan& span, int located, float time) {
    ox_MESH* mesh = AnimatedMesh(owner_);
    if (!mesh || !mesh->vertices)
        return 0;
    int n0 = 0, n1 = 0;
    const ox_VECTOR* a = MorphPoints(static_cast<ox_MORPHKEY*>(span.k0), time, &n0);
    const ox_VECTOR* b = located == 2 ? MorphPoints(static_cast<ox_MORPHKEY*>(span.k1), time, &n1) : nullptr;
    const int count = mesh->vertexCount;
    // Each point set must match the mesh's vertex count; otherwise nothing is written and the
    // result is 0.
    if (!a || n0 != count || (located == 2 && (!b || n1 != count)))
        return 0;
    const float f = located == 2 ? span.f : 0.0f, w = 1.0f - f;
    int changed = 0;
    for (int i = 0; i < count; ++i) {
        ox_VECTOR v = a[i];
        if (located == 2)
            v = {w * a[i].x + f * b[i].x, w * a[i].y + f * b[i].y, w * a[i].z + f * b[i].z};
        ox_VECTOR& dst = mesh->vertices[i];
        // Only vertices that really differ are written, and OnChanged runs only when at least one
        // changed.
        if (dst.x != v.x || dst.y != v.y || dst.z != v.z) {
            dst = v;
            changed = 1;
        }
    }
    if (changed)
        mesh->OnChanged(1);
    return changed;
}

int ox_KEYLIST::EvaluateMultiMorph(float time) {
    ox_MESH* mesh = AnimatedMesh(owner_);
    if (!mesh || !mesh->vertices)
        return 0;
    const int count = mesh->vertexCount;
    const OxMultiMorphTargets targets(Count(), [this](int i) { return static_cast<ox_MORPHKEY*>(Key(i)); });
    const auto points = [this, time](ox_MORPHKEY* key, int* n) { return MorphPoints(key, time, n); };
    // Blend writes into the mesh vertices; a 0 from it stops before the skin and change steps.
    if (!targets.Blend(time, mesh->vertices, count, points))
        return 0;
    // A skinned mesh is deformed from its rest pose: the blend becomes that pose.
    if (auto* skin = static_cast<ox_SKIN*>(mesh->FindSkin()); skin && skin->VertexCount() == count) {
        skin->SetRestVertices(mesh->vertices);
        skin->MarkDirty();
    }
    mesh->OnChanged(1);
    return 1;
}

int ox_KEYLIST::ValueAt(float time, ox_VECTOR* out, int32_t* type) {
    OxKeySpan span;
    int located = Locate(time, &span);
    if (!located)
        return 0;
    auto* k0 = static_cast<ox_VALUEKEY*>(span.k0);
    auto* k1 = static_cast<ox_VALUEKEY*>(span.k1);
    const float f = located == 2 ? span.f : 0.0f, w = 1.0f - f;
    *type = k0->type;
    switch (static_cast<ox_VALUEKEY::Type>(k0->type)) {
    case ox_VALUEKEY::kVector:
    case ox_VALUEKEY::kFloat:
        *out = k0->vector;
        if (located == 2)
            *out = {w * k0->vector.x + f * k1->vector.x, w * k0->vector.y + f * k1->vector.y,
                    w * k0->vector.z + f * k1->vector.z};
        // Float keys keep y and z at zero in the result.
        if (k0->type == ox_VALUEKEY::kFloat)
            out->y = out->z = 0;
        return 1;
    case ox_VALUEKEY::kInt: {
        // Integers interpolate in double, then truncate toward zero: 3 and 6 at f = 0.5 give 4.5,
        // which becomes 4.
        double v = k0->integer;
        if (located == 2)
            v = w * static_cast<double>(k0->integer) + f * static_cast<double>(k1->integer);
        *out = {static_cast<float>(std::trunc(v)), 0, 0};
        return 1;
    }
    }
    return 0;
}

int ox_KEYLIST::Evaluate(ox_MATRIX* m, ox_MATRIX* m2, float time) {
    // A repeating track repeats along the spline too: the time is wrapped first, as Locate does
    // for straight lines.
    if ((flags_ & kOxTrackSpline) && Count() > 2 && (kind_ == kOxKeyPosition || kind_ == kOxKeyScale) &&
        EvaluateSpline(m, m2, WrappedTime(time)))
        return 1;
    if (kind_ == kOxKeyMorph) {
        // Marked while it runs: a chain of targets that leads back here stops (MorphPoints).
        evaluating_ = 1;
        OxKeySpan span;
        // Multi-morph tracks skip Locate; the blend looks at all keys itself.
        const int located = flags_ & kOxTrackMultiMorph ? 0 : Locate(time, &span);
        const int result = flags_ & kOxTrackMultiMorph ? EvaluateMultiMorph(time)
                           : located                   ? EvaluateMorph(span, located, time)
                                                       : 0;
        evaluating_ = 0;
        return result;
    }
    OxKeySpan span;
    int located = Locate(time, &span);
    if (!located)
        return 0;
    const float f = located == 2 ? span.f : 0.0f, w = 1.0f - f;
    switch (static_cast<OxKeyKind>(kind_)) {
    case kOxKeyPosition:
    case kOxKeyScale: {
        ox_VECTOR v = static_cast<ox_VECKEY*>(span.k0)->value;
        if (located == 2) {
            const ox_VECTOR& b = static_cast<ox_VECKEY*>(span.k1)->value;
            v = {w * v.x + f * b.x, w * v.y + f * b.y, w * v.z + f * b.z};
        }
        for (ox_MATRIX* target : {m, m2}) {
            if (!target)
                continue;
            if (kind_ == kOxKeyPosition)
                target->Translate(v);
            else
                target->PostScale(v);
        }
        return 1;
    }
    case kOxKeyRotation: {
        ox_MATRIX r = RotationAt(this, span, located);
        if (m)
            m->PostMultiply(r);
        if (m2)
            m2->PostMultiply(r);
        return 1;
    }
    case kOxKeyMorph: return 0;  // above
    // A value list hands the work to its track's Apply, which evaluates the keys again at the same
    // time.
    case kOxKeyValue: return track_ ? track_->Apply(time) : 0;
    }
    return 0;
}

int ox_KEYLIST::Report(ox_REPORT* report) {
    static const char16_t* const kNames[4] = {u"Position", u"Rotation", u"Scale", u"Morph"};
    // Only kinds 0 to 3 have a header; any other kind reports nothing and returns 0.
    if (kind_ < 0 || kind_ > 3)
        return 0;
    std::u16string name = oxscene::Text(67 + kind_, kNames[kind_]);
    AddReportLine(report, OxFormatText(oxscene::Text(71, u"%s , %d keys"), {name, Count()}));
    for (int i = 0; i < Count(); ++i) {
        switch (static_cast<OxKeyKind>(kind_)) {
        case kOxKeyPosition:
        case kOxKeyScale: static_cast<ox_VECKEY*>(Key(i))->Report(report); break;
        case kOxKeyRotation: static_cast<ox_ROTKEY*>(Key(i))->Report(report); break;
        case kOxKeyMorph: static_cast<ox_MORPHKEY*>(Key(i))->Report(report); break;
        // Value keys get no line of their own.
        case kOxKeyValue: break;
        }
    }
    return 1;
}

// ---- Value tracks ---------------------------------------------------------------------------------

ox_KEYTRACK::ox_KEYTRACK(ox_ANIMATION* owner, ox_NAMED* object, int propertyId)
    : owner_(owner), object_(object), propertyId_(propertyId) {}

ox_KEYTRACK::~ox_KEYTRACK() { delete keys_; }

int ox_KEYTRACK::Destroy() {
    // The owner forgets the track before it deletes itself; the pointer must not be used
    // afterwards.
    if (owner_)
        owner_->Forget(this);
    delete this;
    return 1;
}
ox_NAMED* ox_KEYTRACK::GetObject() { return object_; }
int ox_KEYTRACK::GetPropertyId() { return propertyId_; }
ox_VALUEKEY* ox_KEYTRACK::AddKey(float time) {
    // The list is made on the first AddKey, with no node animation; adding at an existing time
    // returns that key.
    if (!keys_)
        keys_ = new (std::nothrow) ox_KEYLIST(kOxKeyValue, nullptr, this);
    return keys_ ? static_cast<ox_VALUEKEY*>(keys_->CreateKeyAt(time)) : nullptr;
}
int ox_KEYTRACK::GetKeyCount() { return keys_ ? keys_->Count() : 0; }
ox_VALUEKEY* ox_KEYTRACK::GetKey(int index) {
    return keys_ && keys_->IsValidIndex(index) ? static_cast<ox_VALUEKEY*>(keys_->Key(index)) : nullptr;
}
int ox_KEYTRACK::DeleteKey(int index) {
    if (keys_ && keys_->IsValidIndex(index))
        keys_->DeleteAt(index);
    // Returns 0 whether or not a key was removed.
    return 0;
}
int ox_KEYTRACK::SetTrackFlags(int flags) {
    // Without keys, the flags are dropped and 0 is returned.
    if (!keys_ || keys_->Count() == 0)
        return 0;
    keys_->SetTrackFlags(flags);
    return 1;
}
int ox_KEYTRACK::GetTrackFlags() { return keys_ && keys_->Count() > 0 ? keys_->TrackFlags() : 0; }
int ox_KEYTRACK::SetTolerance(float tolerance) {
    tolerance_ = tolerance;
    return 1;
}
float ox_KEYTRACK::GetTolerance() { return tolerance_; }
int ox_KEYTRACK::Evaluate(float time, ox_VECTOR* out) {
    ox_VECTOR v = {0, 0, 0};
    int32_t type = 0;
    if (!keys_ || !keys_->ValueAt(time, &v, &type))
        return 0;
    if (out)
        *out = v;
    return 1;
}

bool ox_KEYTRACK::IsValueProperty(ox_NAMED* object, int id) {
    // A null object, and the description ids 1 to 4, are never value properties.
    if (!object || (id >= 1 && id <= 4))  // the description, as texts
        return false;
    switch (object->NodeType()) {
    case kOxNodeMaterial: {
        constexpr int kChannelBase = 0x4000;
        if (id >= kChannelBase) {
            const int sub = id & 0xFF;  // file names, pictures and second texts
            return !(sub >= 8 && sub <= 11) && sub != 14 && sub != 15;
        }
        return id != 204 && id != 214 && id != 212 && id != 225;
    }
    case kOxNodeMesh: return id != 302;  // the material, as a pointer
    default: return true;
    }
}

int ox_KEYTRACK::Apply(float time) {
    ox_VECTOR v = {0, 0, 0};
    int32_t type = 0;
    // Nothing is written unless the object, the keys and a value property are all present and the
    // keys give a value.
    if (!object_ || !keys_ || !IsValueProperty(object_, propertyId_) || !keys_->ValueAt(time, &v, &type))
        return 0;
    if (type == ox_VALUEKEY::kInt) {
        const int value = static_cast<int>(v.x);
        // An integer is written only when it differs from the current one.
        if (object_->GetProperty(propertyId_, nullptr) == value)
            return 0;
        object_->SetProperty(propertyId_, value);
        return 1;
    }
    // Room for the longest value a property writes, whatever a kind of object answers for an id
    // it does not know as a number.
    alignas(ox_VECTOR) unsigned char scratch[2 * kOxPathChars + 16] = {};
    // If the current value cannot be read, nothing is written.
    if (!object_->GetProperty(propertyId_, scratch))
        return 0;
    ox_VECTOR current;
    std::memcpy(&current, scratch, sizeof current);
    // The largest componentwise difference is compared with the tolerance. With a tolerance of
    // 0.01, a current (1, 2, 3) and a new (1, 2.005, 3) differ by 0.005, so nothing is written.
    float diff = std::max({std::fabs(v.x - current.x), std::fabs(v.y - current.y), std::fabs(v.z - current.z)});
    if (diff <= tolerance_)
        return 0;
    // The vector value is passed to SetProperty by address, as an integer.
    object_->SetProperty(propertyId_, reinterpret_cast<intptr_t>(&v));
    return 1;
}
