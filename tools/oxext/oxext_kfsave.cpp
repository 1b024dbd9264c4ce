#include "oxext_kfsave.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>
#include <utility>

#include "key_interpolation.h"
#include "oxext_tcb.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace oxext {

namespace {

constexpr char kGroupName[] = "Scene_Root";
constexpr float kMergeTolerance = 1e-6f;
constexpr float kSameTime = 1e-6f;
constexpr double kDefaultRate = 30;
constexpr uintptr_t kFirstMaterialAddress = 0x10000;  // smaller face material entries are placeholders
constexpr size_t kNameChars = 260;
constexpr size_t kLongestName = size_t{1} << 30;  // a name longer than this is cut there

// The engine's matrices are records of doubles in the row-vector convention; the plug-in does its
// own arithmetic on them (the engine's member functions are not part of the plug-in interface).
using M4 = ox_MATRIX;

M4 Identity() {
    M4 m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1;
    return m;
}

M4 Multiply(const M4& a, const M4& b) {
    M4 r = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// The inverse of an affine matrix (column 3 taken as 0, 0, 0, 1); the identity for a singular one.
M4 InvertAffine(const M4& a) {
    const auto& m = a.m;
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (det == 0 || !std::isfinite(det))
        return Identity();
    M4 r = Identity();
    r.m[0][0] = c00 / det;
    r.m[1][0] = c01 / det;
    r.m[2][0] = c02 / det;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    for (int c = 0; c < 3; ++c)
        r.m[3][c] = -(m[3][0] * r.m[0][c] + m[3][1] * r.m[1][c] + m[3][2] * r.m[2][c]);
    return r;
}

// Rotations as the engine builds them: about X, Y, Z, and about an axis through the origin.
M4 RotationAbout(int axis, double a) {
    M4 r = Identity();
    const double c = std::cos(a), s = std::sin(a);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    r.m[i][i] = c;
    r.m[j][j] = c;
    r.m[i][j] = s;
    r.m[j][i] = -s;
    return r;
}

M4 AxisRotation(double ax, double ay, double az, double angle) {
    double n[3] = {ax, ay, az};
    const double len = std::sqrt(ax * ax + ay * ay + az * az);
    if (len == 0) {
        n[0] = n[1] = 0;
        n[2] = 1;
    } else {
        for (double& v : n)
            v /= len;
    }
    const double c = std::cos(angle), s = std::sin(angle);
    M4 r = Identity();
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            r.m[i][k] = (i == k ? c : 0.0) + (1 - c) * n[i] * n[k];
    r.m[0][1] += s * n[2];
    r.m[1][0] -= s * n[2];
    r.m[0][2] -= s * n[1];
    r.m[2][0] += s * n[1];
    r.m[1][2] += s * n[0];
    r.m[2][1] -= s * n[0];
    return r;
}

// The quaternion of a rotation matrix, the inverse of the engine's quaternion-to-matrix rule.
void QuatOf(const M4& mat, float out[4]) {
    const auto& m = mat.m;
    double q[4];  // x, y, z, w
    const double tr = m[0][0] + m[1][1] + m[2][2];
    if (tr >= 0) {
        const double f = std::sqrt(tr + 1);
        q[3] = f / 2;
        q[0] = (m[2][1] - m[1][2]) * 0.5 / f;
        q[1] = (m[0][2] - m[2][0]) * 0.5 / f;
        q[2] = (m[1][0] - m[0][1]) * 0.5 / f;
    } else {
        const int i = m[2][2] > std::fmax(m[0][0], m[1][1]) ? 2 : m[1][1] > m[0][0] ? 1 : 0;
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        const double f = std::sqrt(m[i][i] - m[j][j] - m[k][k] + 1);
        q[i] = f / 2;
        q[j] = (m[j][i] + m[i][j]) * 0.5 / f;
        q[k] = (m[k][i] + m[i][k]) * 0.5 / f;
        q[3] = (m[k][j] - m[j][k]) * 0.5 / f;
    }
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<float>(q[c]);
}

M4 QuatMatrix(double x, double y, double z, double w);

// The absolute rotation of each key of a rotation track. The first key decides how the track
// turns, as the engine's evaluation does: axis-angle keys each add their turn to the ones before,
// quaternion and Euler keys stand alone.
M4 RotationOfKey(ox_ROTKEY* key, int mode, M4* running) {
    switch (mode) {
    case ox_ROTKEY::kAxisAngle:
        if (key->axis.angle != 0)
            *running = Multiply(*running, AxisRotation(-key->axis.x, -key->axis.y, -key->axis.z, key->axis.angle));
        return *running;
    case ox_ROTKEY::kEuler: {
        M4 m = Identity();
        const float values[3] = {key->euler.x, key->euler.y, key->euler.z};
        for (int i = 0; i < 3; ++i) {
            const int code = (key->order >> (2 * i)) & 3;
            if (code < 3)
                m = Multiply(m, RotationAbout(code, values[code]));
        }
        return m;
    }
    default: break;
    }
    return QuatMatrix(key->quat.x, key->quat.y, key->quat.z, key->quat.w);
}

// The matrix of a quaternion, as the engine builds it.
M4 QuatMatrix(double x, double y, double z, double w) {
    M4 m = Identity();
    m.m[0][0] = 1 - 2 * (y * y + z * z);
    m.m[0][1] = 2 * x * y - 2 * z * w;
    m.m[0][2] = 2 * x * z + 2 * y * w;
    m.m[1][0] = 2 * x * y + 2 * z * w;
    m.m[1][1] = 1 - 2 * (x * x + z * z);
    m.m[1][2] = 2 * y * z - 2 * x * w;
    m.m[2][0] = 2 * x * z - 2 * y * w;
    m.m[2][1] = 2 * y * z + 2 * x * w;
    m.m[2][2] = 1 - 2 * (x * x + y * y);
    return m;
}

using Angles = KeyframeCollector::Angles;

constexpr double kPi = 3.14159265358979323846;
constexpr double kTurn = 2 * kPi;
// The order code of Euler keys turned y first, then x, then z: the order of the angles handed out.
constexpr int kAnglesOrder = 0x21;

// Ry(y) x Rx(x) x Rz(z): the rotation of angles in the order they are handed out.
M4 AnglesMatrix(const Angles& a) {
    return Multiply(Multiply(RotationAbout(1, a.v[1]), RotationAbout(0, a.v[0])), RotationAbout(2, a.v[2]));
}

// The angles of a rotation in the order of AnglesMatrix, each moved by whole turns to lie nearest
// near: of the two triples that give the matrix, the nearer.
Angles AnglesNear(const M4& m, const Angles& near) {
    const double x = std::asin(std::clamp(m.m[1][2], -1.0, 1.0));
    const double y = std::atan2(-m.m[0][2], m.m[2][2]);
    const double z = std::atan2(-m.m[1][0], m.m[1][1]);
    const double triples[2][3] = {{x, y, z}, {kPi - x, y + kPi, z + kPi}};
    Angles best = near;
    double bestDistance = -1;
    for (const auto& triple : triples) {
        Angles a;
        double distance = 0;
        for (int c = 0; c < 3; ++c) {
            const double v = triple[c] + kTurn * std::round((near.v[c] - triple[c]) / kTurn);
            a.v[c] = static_cast<float>(v);
            distance += std::fabs(v - near.v[c]);
        }
        if (bestDistance < 0 || distance < bestDistance) {
            best = a;
            bestDistance = distance;
        }
    }
    return best;
}

// An Euler key's own angles in the order handed out: as they stand when the key has that order,
// else the triple of its rotation nearest its angles (which, about one axis alone, are the same).
Angles AnglesOfKey(const ox_ROTKEY* key, const M4& rotation) {
    const Angles own = {{key->euler.x, key->euler.y, key->euler.z}};
    return key->order == kAnglesOrder ? own : AnglesNear(rotation, own);
}

bool SameValue(const ox_KFKEY& a, const ox_KFKEY& b) {
    for (int c = 0; c < 4; ++c)
        if (!(std::fabs(a.value[c] - b.value[c]) <= kMergeTolerance))
            return false;
    return true;
}

bool SameAngles(const Angles& a, const Angles& b) {
    for (int c = 0; c < 3; ++c)
        if (!(std::fabs(a.v[c] - b.v[c]) <= kMergeTolerance))
            return false;
    return true;
}

// Drops every key equal to the kept key before it and to the key after it; the angles beside the
// keys (when there are) go with them, and count in the comparison: a whole turn is no equal key.
void MergeKeys(std::vector<ox_KFKEY>* keys, std::vector<Angles>* angles) {
    if (keys->size() < 3)
        return;
    const bool withAngles = angles && angles->size() == keys->size();
    const auto same = [&](size_t i, size_t j) {
        return SameValue((*keys)[i], (*keys)[j]) && (!withAngles || SameAngles((*angles)[i], (*angles)[j]));
    };
    std::vector<size_t> kept;
    kept.reserve(keys->size());
    kept.push_back(0);
    for (size_t i = 1; i + 1 < keys->size(); ++i)
        if (!same(i, kept.back()) || !same(i, i + 1))
            kept.push_back(i);
    kept.push_back(keys->size() - 1);
    std::vector<ox_KFKEY> keptKeys;
    std::vector<Angles> keptAngles;
    keptKeys.reserve(kept.size());
    for (size_t i : kept) {
        keptKeys.push_back((*keys)[i]);
        if (withAngles)
            keptAngles.push_back((*angles)[i]);
    }
    keys->swap(keptKeys);
    if (withAngles)
        angles->swap(keptAngles);
}

// A walk over a channel's keys (ascending times) at ascending times: the first key at or after
// each time (within kSameTime), found by stepping on from the one found before.
class KeyWalk {
public:
    explicit KeyWalk(const std::vector<ox_KFKEY>& keys) : keys_(keys) {}
    /// The index of the first key at or after time - kSameTime; the key count when there is none.
    size_t After(float time) {
        while (at_ < keys_.size() && keys_[at_].time < time - kSameTime)
            ++at_;
        return at_;
    }

private:
    const std::vector<ox_KFKEY>& keys_;
    size_t at_ = 0;
};

// The angles at a time from a channel's keys and their angles, after being the key KeyWalk found
// for it: held outside them, between two keys in a straight line, as the engine plays Euler keys.
Angles AnglesAt(const std::vector<ox_KFKEY>& keys, const std::vector<Angles>& angles, size_t after, float time) {
    if (after == keys.size())
        return angles.back();
    if (std::fabs(keys[after].time - time) <= kSameTime || after == 0)
        return angles[after];
    const float span = keys[after].time - keys[after - 1].time;
    const float f = span > 0 ? (time - keys[after - 1].time) / span : 0.0f;
    Angles a;
    for (int c = 0; c < 3; ++c)
        a.v[c] = angles[after - 1].v[c] + f * (angles[after].v[c] - angles[after - 1].v[c]);
    return a;
}

// The value of a channel at a time from its keys (ascending times, at least one), after being the
// key KeyWalk found for it: held outside them, between two keys linear, or the shorter spherical
// arc for rotations.
ox_KFKEY ValueAt(const std::vector<ox_KFKEY>& keys, size_t after, float time, bool rotation) {
    if (after == keys.size())
        return keys.back();
    if (std::fabs(keys[after].time - time) <= kSameTime || after == 0)
        return keys[after];
    ox_KFKEY out;
    InterpolateKey(keys[after - 1], keys[after], time, rotation, &out);
    return out;
}

// Every node of the scene in its order: the order of its node list, which is the order they were
// made or loaded in, through the scene's view of that list; without a view, as the scene's walk
// offers them. Each node once.
std::vector<ox_NODE*> NodesOf(ox_SCENE* scene) {
    std::vector<ox_NODE*> nodes;
    if (ox_LIST* list = scene->View(ox_SCENE::kViewNodes)) {
        const int n = list->GetCount();
        nodes.reserve(n > 0 ? static_cast<size_t>(n) : 0);
        for (int i = 0; i < n; ++i)
            if (auto* node = static_cast<ox_NODE*>(list->Get(i)))
                nodes.push_back(node);
        return nodes;
    }
    struct Gather {
        std::vector<ox_NODE*>* nodes;
        bool full;
    } gather{&nodes, false};
    constexpr int kEveryKind = kOxEnumMeshes | kOxEnumLights | kOxEnumCameras | kOxEnumDummies | kOxEnumBones;
    // No exception may pass through the scene's walk: running out of memory stops it instead.
    scene->EnumNodes(nullptr, kEveryKind | kOxEnumRecursive,
                     [](ox_NODE* node, void* user) {
                         auto* g = static_cast<Gather*>(user);
                         try {
                             if (node)
                                 g->nodes->push_back(node);
                         } catch (const std::bad_alloc&) {
                             g->full = true;
                             return 0;
                         }
                         return 1;
                     },
                     &gather);
    if (gather.full)
        throw std::bad_alloc();
    return nodes;
}

// How many nodes ahead a walk over the scene's nodes fetches them.
constexpr int kAhead = 8;

// Starts loading the node's record (its flags and type, its parent link and matrix) into the cache.
void PrefetchNode(const ox_NODE* node) {
    const char* at = reinterpret_cast<const char*>(node);
    for (size_t offset = 0; offset < sizeof(ox_NODE); offset += 64)
        __builtin_prefetch(at + offset);
}

// A name whole, however long: the copy is asked again in a larger buffer while it fills the one it
// was given.
std::string NameOf(ox_NAMED* object, bool display) {
    char first[kNameChars + 1];
    const int length = display ? object->GetDisplayName(first, sizeof first) : object->GetName(first, sizeof first);
    if (length < static_cast<int>(sizeof first) - 1)
        return std::string(first, static_cast<size_t>(std::max(length, 0)));
    for (size_t size = 2 * sizeof first;; size *= 2) {
        std::string buffer(size, '\0');
        const int length = display ? object->GetDisplayName(buffer.data(), static_cast<int>(size))
                                   : object->GetName(buffer.data(), static_cast<int>(size));
        if (length < static_cast<int>(size) - 1 || size > kLongestName) {
            buffer.resize(static_cast<size_t>(std::clamp(length, 0, static_cast<int>(size) - 1)));
            return buffer;
        }
    }
}

bool IsZero(const ox_VECTOR& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

}  // namespace

void PointerIndex::Clear() {
    slots_.clear();
    count_ = 0;
}

void PointerIndex::Reserve(size_t n) {
    size_t capacity = 16;
    while (capacity < 2 * n)
        capacity *= 2;
    if (capacity > slots_.size())
        Rehash(capacity);
}

size_t PointerIndex::SlotOf(const void* key) const {
    // Fibonacci hashing of the address; its low bits are alignment and carry little.
    const uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 3) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & (slots_.size() - 1);
}

void PointerIndex::Rehash(size_t capacity) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(capacity, Slot{});
    for (const Slot& slot : old) {
        if (!slot.key)
            continue;
        size_t i = SlotOf(slot.key);
        while (slots_[i].key)
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = slot;
    }
}

bool PointerIndex::Insert(const void* key, int value) {
    if (!key)
        return false;
    if (2 * (count_ + 1) > slots_.size())
        Rehash(std::max<size_t>(16, 2 * slots_.size()));
    size_t i = SlotOf(key);
    for (; slots_[i].key; i = (i + 1) & (slots_.size() - 1))
        if (slots_[i].key == key)
            return false;
    slots_[i] = {key, value};
    ++count_;
    return true;
}

void PointerIndex::Prefetch(const void* key) const {
    if (!slots_.empty())
        __builtin_prefetch(&slots_[SlotOf(key)]);
}

int PointerIndex::Find(const void* key) const {
    if (!key || slots_.empty())
        return -1;
    for (size_t i = SlotOf(key); slots_[i].key; i = (i + 1) & (slots_.size() - 1))
        if (slots_[i].key == key)
            return slots_[i].value;
    return -1;
}

int KeyframeCollector::ReadOptions(const GUID* key) {
    if (!key || !api_)
        return 0;
    options_.rescale = api_->GetOptionInt(key, "anim\\rescale", 0) != 0;
    options_.rescaleType = api_->GetOptionInt(key, "anim\\rescaletype", 1);
    options_.setLength = api_->GetOptionFloat(key, "anim\\setLengthTo", 0);
    options_.rescaleFactor = api_->GetOptionFloat(key, "anim\\rescalepercent", 1);
    options_.reverse = api_->GetOptionInt(key, "anim\\reverse", 0) != 0;
    options_.mergeKeys = api_->GetOptionInt(key, "anim\\mergekeys", 0) != 0;
    return 1;
}

void KeyframeCollector::Clear() {
    top_.clear();
    records_.clear();
    children_.clear();
    materials_.clear();
    knownMaterials_.Clear();
    hasAnimation_ = false;
    hasTargets_ = false;
    rate_ = static_cast<float>(kDefaultRate);
    start_ = end_ = rawStart_ = rawEnd_ = 0;
    factor_ = 1;
}

int KeyframeCollector::Collect() {
    Clear();
    if (!config.scene)
        return 0;
    try {
        Build();
    } catch (const std::bad_alloc&) {
        Clear();
        return 0;
    }
    return 1;
}

void KeyframeCollector::ReadRange(ox_ANIMATION* animation) {
    if (!animation)
        return;
    const float rate = animation->GetRate();
    if (rate > 0 && std::isfinite(rate))
        rate_ = rate;
    const float start = animation->GetStart(), length = animation->GetLength();
    float first = 0, last = 0;
    if (length > 0) {
        rawStart_ = start;
        rawEnd_ = start + length;
    } else if (animation->GetTimeRange(&first, &last)) {
        rawStart_ = first;
        rawEnd_ = last;
    } else {
        rawStart_ = rawEnd_ = start;
    }
    if (options_.rescale) {
        const double span = static_cast<double>(rawEnd_) - rawStart_;
        if (options_.rescaleType == 0 && options_.setLength > 0 && span > 0)
            factor_ = static_cast<float>(options_.setLength / span);
        else if (options_.rescaleType != 0 && options_.rescaleFactor > 0 && std::isfinite(options_.rescaleFactor))
            factor_ = options_.rescaleFactor;
    }
    start_ = rawStart_;
    end_ = rawStart_ + (rawEnd_ - rawStart_) * factor_;
}

void KeyframeCollector::Build() {
    ox_SCENE* scene = config.scene;
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    ReadRange(animation);

    // The hierarchy in the scene's order, each node once, without recursion (a chain of nodes may
    // be deep): the children of every node gathered in one pass over the scene's nodes, then walked
    // from the roots. A node whose parent is not in the scene counts as a root; the nodes of a
    // cycle of parents are never reached.
    const std::vector<ox_NODE*> nodes = NodesOf(scene);
    const int n = static_cast<int>(nodes.size());
    PointerIndex index;
    index.Reserve(nodes.size());
    for (int i = 0; i < n; ++i) {
        if (i + kAhead < n)
            index.Prefetch(nodes[static_cast<size_t>(i + kAhead)]);
        index.Insert(nodes[static_cast<size_t>(i)], i);
    }
    // Room for every record (a model record and a leaf a node at most, and the group), so that no
    // record moves once made.
    records_.reserve(2 * nodes.size() + 1);
    // Children as chains in the scene's order; slot n holds the roots.
    std::vector<int> firstChild(static_cast<size_t>(n) + 1, -1), nextSibling(static_cast<size_t>(n), -1),
        parentOf(static_cast<size_t>(n), -1);
    bool partial = false;
    // The engine's own view camera, which every scene it shows gets, is no camera of the scene's.
    const ox_NODE* viewCamera = scene->DefaultCamera();
    int ownCameras = 0;
    for (int i = n - 1; i >= 0; --i) {
        // The nodes lie wherever the engine made them: fetch ahead what the next rounds read, the
        // node itself and, once it is in, the place of its parent in the index.
        if (i >= 2 * kAhead)
            PrefetchNode(nodes[static_cast<size_t>(i - 2 * kAhead)]);
        if (i >= kAhead)
            index.Prefetch(nodes[static_cast<size_t>(i - kAhead)]->Parent());
        const ox_NODE* node = nodes[static_cast<size_t>(i)];
        const int found = index.Find(node->Parent());
        const int parent = found < 0 ? n : found;
        partial = partial || (node->Flags() & kOxNodeSaveMark) != 0;
        if (node->NodeType() == kOxNodeCamera && node != viewCamera)
            ++ownCameras;
        parentOf[static_cast<size_t>(i)] = parent;
        nextSibling[static_cast<size_t>(i)] = firstChild[static_cast<size_t>(parent)];
        firstChild[static_cast<size_t>(parent)] = i;
    }
    std::vector<int> order;  // parents first
    order.reserve(nodes.size());
    std::vector<char> seen(static_cast<size_t>(n), 0);
    std::vector<int> stack;
    for (int child = firstChild[static_cast<size_t>(n)]; child >= 0; child = nextSibling[static_cast<size_t>(child)])
        stack.push_back(child);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        if (seen[static_cast<size_t>(i)])
            continue;
        seen[static_cast<size_t>(i)] = 1;
        order.push_back(i);
        const size_t mark = stack.size();
        for (int child = firstChild[static_cast<size_t>(i)]; child >= 0; child = nextSibling[static_cast<size_t>(child)])
            stack.push_back(child);
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }

    Record* group = nullptr;
    if (config.flags & kOxKfTopGroup) {
        group = AddRecord(nullptr, nullptr, Identity(), kOxKfRecordGroup);
        group->text = kGroupName;
    }
    // A format that needs a camera gets the view camera when the scene has none of its own (a
    // partial save that leaves out every camera of the scene's leaves out the view camera too).
    const bool viewCameraWanted = (config.flags & kOxKfCameras) && (config.flags & kOxKfViewCameraWhenNone) &&
                                  ownCameras == 0 && !partial;
    std::vector<Record*> host(static_cast<size_t>(n), nullptr);  // the record a node's children hang under
    for (size_t k = 0; k < order.size(); ++k) {
        if (k + kAhead < order.size())
            PrefetchNode(nodes[static_cast<size_t>(order[k + kAhead])]);
        const int i = order[k];
        ox_NODE* node = nodes[static_cast<size_t>(i)];
        const int parent = parentOf[static_cast<size_t>(i)];
        Record* under = parent < n ? host[static_cast<size_t>(parent)] : group;
        bool wanted = false;
        switch (node->NodeType()) {
        case kOxNodeMesh:
        case kOxNodeProcedural:
        case kOxNodeDummy:
        case kOxNodeBone: wanted = true; break;
        case kOxNodeLight: wanted = (config.flags & kOxKfLights) != 0; break;
        case kOxNodeCamera: wanted = (config.flags & kOxKfCameras) != 0; break;
        default: break;
        }
        if ((partial && !(node->Flags() & kOxNodeSaveMark)) || (node == viewCamera && !viewCameraWanted))
            wanted = false;
        host[static_cast<size_t>(i)] = wanted ? AddNode(node, under) : under;
    }
    if (hasTargets_)
        LinkTargets();

    // One pass over the records: a parent comes before its children, so each record's run of the
    // shared child list (its children in the order they were made) is placed before they fill it.
    children_.assign(records_.size(), nullptr);
    size_t at = 0;
    for (Record& record : records_) {
        record.name = record.text.c_str();
        record.children = record.childCount ? children_.data() + at : nullptr;
        at += static_cast<size_t>(record.childCount);
        record.childCount = 0;
        if (record.parent)
            record.parent->children[record.parent->childCount++] = &record;
        if (!(record.flags & kOxKfRecordModel) && (record.type == kOxNodeMesh || record.type == kOxNodeProcedural))
            AddMaterials(record.node);
        if (animation && !(config.flags & kOxKfNoKeys))
            TakeKeys(&record, animation);
        ShapeKeys(&record);
    }
}

KeyframeCollector::Record* KeyframeCollector::AddRecord(Record* parent, ox_NODE* node, const ox_MATRIX& local,
                                                        uint32_t flags) {
    Record* record = &records_.emplace_back();
    record->type = node ? node->NodeType() : 0;
    record->parent = parent;
    record->node = node;
    record->matrix = local;
    record->flags = flags;
    if (node)
        record->text = NameOf(node, /*display=*/true);
    if (node && (node->NodeType() == kOxNodeLight ? static_cast<ox_LIGHT*>(node)->target != nullptr
                 : node->NodeType() == kOxNodeCamera ? static_cast<ox_CAMERA*>(node)->target != nullptr
                                                     : false))
        hasTargets_ = true;
    if (parent)
        ++parent->childCount;  // the children are linked once every record is made
    else
        top_.push_back(record);
    return record;
}

KeyframeCollector::Record* KeyframeCollector::AddNode(ox_NODE* node, Record* parent) {
    // The frame of the nearest ancestor record holding a node; the world above them all.
    M4 local = node->Matrix();
    for (Record* r = parent; r; r = static_cast<Record*>(r->parent)) {
        if (r->node) {
            local = Multiply(local, InvertAffine(r->node->Matrix()));
            break;
        }
    }
    if (!(config.flags & kOxKfModelShape))
        return AddRecord(parent, node, local, kOxKfRecordExport);
    // Every node's model holds its leaf, a null's too: a model without one is a group.
    Record* model = AddRecord(parent, node, local, kOxKfRecordExport | kOxKfRecordModel);
    AddRecord(model, node, Identity(), kOxKfRecordExport);
    return model;
}

void KeyframeCollector::LinkTargets() {
    auto targetOf = [](const Record& record) -> ox_NODE* {
        if (record.node && record.node->NodeType() == kOxNodeLight)
            return static_cast<ox_LIGHT*>(record.node)->target;
        if (record.node && record.node->NodeType() == kOxNodeCamera)
            return static_cast<ox_CAMERA*>(record.node)->target;
        return nullptr;
    };
    PointerIndex first;  // node -> its first record
    first.Reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i)
        if (records_[i].node)
            first.Insert(records_[i].node, static_cast<int>(i));
    for (Record& record : records_) {
        const ox_NODE* target = targetOf(record);
        const int found = target ? first.Find(target) : -1;
        record.target = found >= 0 ? &records_[static_cast<size_t>(found)] : nullptr;
    }
}

void KeyframeCollector::AddMaterial(MATERIAL3D* material) {
    if (!material || !knownMaterials_.Insert(material, static_cast<int>(materials_.size())))
        return;
    auto made = std::make_unique<Material>();
    made->text = NameOf(material, /*display=*/false);
    made->record.material = material;
    made->record.name = made->text.c_str();
    materials_.push_back(std::move(made));
}

void KeyframeCollector::AddMaterials(ox_NODE* node) {
    ox_MESH* mesh = nullptr;
    if (node->NodeType() == kOxNodeMesh) {
        mesh = static_cast<ox_MESH*>(node);
    } else if (node->NodeType() == kOxNodeProcedural) {
        auto* procedural = static_cast<ox_PROCEDURAL*>(node);
        if (procedural->material) {
            AddMaterial(procedural->material);
            return;
        }
        mesh = procedural->mesh;
    }
    if (!mesh)
        return;
    // A face's entry names its material; a placeholder entry, or no entry array, the mesh's own.
    auto of = [&](const uintptr_t* entries, int i) {
        return entries && entries[i] >= kFirstMaterialAddress ? reinterpret_cast<MATERIAL3D*>(entries[i])
                                                              : mesh->material;
    };
    for (int i = 0; i < mesh->polylineCount; ++i)
        AddMaterial(of(mesh->lineMaterials, i));
    for (int i = 0; i < mesh->faceCount; ++i)
        AddMaterial(of(mesh->faceMaterials, i));
}

void KeyframeCollector::TakeKeys(Record* record, ox_ANIMATION* animation) {
    // In the model shape the keys belong to the model record; a leaf shares its node, not its keys.
    if (!record->node || (record->parent && record->parent->node == record->node))
        return;
    ox_NODE_ANIMATION* track = animation->FindNodeAnimation(record->node);
    if (!track)
        return;
    track->GetPivot(&record->pivot);
    for (int channel = kOxKfTranslation; channel <= kOxKfScaling; ++channel) {
        const int count = track->GetKeyCount(channel);
        std::vector<ox_KFKEY>& keys = record->keys[channel - 1];
        keys.reserve(count > 0 ? static_cast<size_t>(count) : 0);
        M4 running = Identity();
        int mode = -1;
        for (int i = 0; i < count; ++i) {
            ox_KEY* key = track->GetKey(channel, i);
            if (!key)
                continue;
            ox_KFKEY k = {};
            k.time = key->time;
            for (int p = 0; p < 3; ++p)
                k.params[p] = key->params[p];
            if (channel == kOxKfRotation) {
                auto* rotation = static_cast<ox_ROTKEY*>(key);
                if (mode < 0)
                    mode = rotation->mode;
                if (mode == ox_ROTKEY::kAxisAngle && !keys.empty())
                    CutTurn(*rotation, running, keys.back().time, &keys, &record->angles);
                const M4 turned = RotationOfKey(rotation, mode, &running);
                QuatOf(turned, k.value);
                if (mode == ox_ROTKEY::kEuler)
                    record->angles.push_back(AnglesOfKey(rotation, turned));
                else if (mode == ox_ROTKEY::kAxisAngle)
                    record->angles.push_back(
                        AnglesNear(turned, record->angles.empty() ? Angles{} : record->angles.back()));
                record->eulerAngles = mode == ox_ROTKEY::kEuler;
            } else {
                const ox_VECTOR& v = static_cast<ox_VECKEY*>(key)->value;
                k.value[0] = v.x;
                k.value[1] = v.y;
                k.value[2] = v.z;
            }
            keys.push_back(k);
        }
        hasAnimation_ = hasAnimation_ || !keys.empty();
        // The engine plays a position or scale track of three keys or more with the spline flag
        // along its TCB spline, every other track along straight lines.
        record->splined[channel - 1] = channel != kOxKfRotation && keys.size() > 2 &&
                                       (track->GetTrackFlags(channel) & kOxTrackSpline) != 0;
    }
    if ((config.options3 & kOxKfFoldPivots) && !IsZero(record->pivot))
        FoldPivot(record, track);
    // The parent's pivot belongs to the frame the written parent hands its children; where the
    // parent's animation does not hand it on, the child's translation makes up for it.
    if (ox_NODE_ANIMATION* parent = animation->FindNodeAnimation(record->node->Parent())) {
        ox_VECTOR pivot = {0, 0, 0};
        parent->GetPivot(&pivot);
        if (!IsZero(pivot) && !(parent->GetFlags() & ox_NODE_ANIMATION::kFlagPivotToChildren))
            for (ox_KFKEY& k : record->keys[kOxKfTranslation - 1]) {
                k.value[0] += pivot.x;
                k.value[1] += pivot.y;
                k.value[2] += pivot.z;
            }
    }
}

void KeyframeCollector::CutTurn(const ox_ROTKEY& key, const ox_MATRIX& before, float from,
                                std::vector<ox_KFKEY>* keys, std::vector<Angles>* angles) {
    // The engine turns from the key before by f x angle about the key's axis, f going straight
    // from 0 to 1 over the span: cut where that makes pieces of less than half a turn.
    const double angle = key.axis.angle;
    if (!(std::fabs(angle) >= kPi) || !std::isfinite(angle))
        return;
    const int pieces = static_cast<int>(std::min(std::floor(std::fabs(angle) / kPi), 1e6)) + 1;
    for (int p = 1; p < pieces; ++p) {
        const double f = static_cast<double>(p) / pieces;
        ox_KFKEY between = {};
        between.time = static_cast<float>(from + f * (static_cast<double>(key.time) - from));
        const M4 turned = Multiply(before, AxisRotation(-key.axis.x, -key.axis.y, -key.axis.z, f * angle));
        QuatOf(turned, between.value);
        keys->push_back(between);
        angles->push_back(AnglesNear(turned, angles->empty() ? Angles{} : angles->back()));
    }
}

void KeyframeCollector::FoldPivot(Record* record, ox_NODE_ANIMATION* track) {
    // A translation key wherever any channel has one: the pivot turns and scales with the node.
    std::vector<float> times;
    for (const auto& channel : record->keys)
        for (const ox_KFKEY& k : channel)
            times.push_back(k.time);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end(), [](float a, float b) { return b - a <= kSameTime; }),
                times.end());
    std::vector<ox_KFKEY>& translation = record->keys[kOxKfTranslation - 1];
    std::vector<ox_KFKEY> folded;
    folded.reserve(times.size());
    for (float t : times) {
        ox_KFKEY k = {};
        k.time = t;
        // The parameters of the translation key at that time, where there is one.
        for (const ox_KFKEY& own : translation)
            if (std::fabs(own.time - t) <= kSameTime)
                std::copy_n(own.params, 3, k.params);
        M4 m;
        track->Evaluate(t, &m, nullptr);
        for (int c = 0; c < 3; ++c)
            k.value[c] = static_cast<float>(m.m[3][c]);
        folded.push_back(k);
    }
    translation.swap(folded);
    record->pivot = {0, 0, 0};
    record->splined[kOxKfTranslation - 1] = false;  // the folded translation is sampled, not the spline's
}

void KeyframeCollector::ShapeKeys(Record* record) {
    auto& keys = record->keys;
    const bool align = (config.options3 & kOxKfAlignChannels) != 0;
    // The curve of each channel the engine plays through its spline, from the keys as the engine
    // holds them (before merging and in scene time): an aligned key between its keys lies on it.
    std::unique_ptr<TcbCurve> curves[3];
    for (int c = 0; align && c < 3; ++c) {
        if (!record->splined[c])
            continue;
        curves[c] = std::make_unique<TcbCurve>();
        for (const ox_KFKEY& k : keys[c])
            curves[c]->AddKey(k.time, {k.value[0], k.value[1], k.value[2]}, k.params[0], k.params[1], k.params[2]);
    }
    const bool reverse = options_.reverse;
    for (auto& channel : keys) {
        const bool rotation = &channel == &keys[kOxKfRotation - 1];
        if (options_.mergeKeys)
            MergeKeys(&channel, rotation ? &record->angles : nullptr);
        for (ox_KFKEY& k : channel)
            k.time = WrittenTime(k.time);
        if (reverse) {
            std::reverse(channel.begin(), channel.end());
            if (rotation)
                std::reverse(record->angles.begin(), record->angles.end());
        }
    }
    const bool anyKey = !keys[0].empty() || !keys[1].empty() || !keys[2].empty();
    if (align && anyKey) {
        // Each channel's keys rise in time: their times are merged, not sorted (a long sampled
        // track beside a few keys would be sorted whole). A time that is no number, or a -0 that
        // a merge could put on the other side of a 0, leaves the order to the sort.
        std::vector<float> times;
        times.reserve(keys[0].size() + keys[1].size() + keys[2].size());
        bool merged = true;
        for (const auto& channel : keys) {
            const size_t start = times.size();
            for (const ox_KFKEY& k : channel) {
                merged = merged && !std::isnan(k.time) && !(k.time == 0 && std::signbit(k.time));
                times.push_back(k.time);
            }
            merged = merged && std::is_sorted(times.begin() + static_cast<std::ptrdiff_t>(start), times.end());
            if (merged)
                std::inplace_merge(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(start), times.end());
        }
        if (!merged)
            std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end(), [](float a, float b) { return b - a <= kSameTime; }),
                    times.end());
        const bool withAngles = !record->angles.empty() && record->angles.size() == keys[kOxKfRotation - 1].size();
        // The first channel of more than one key (or on a curve), whose aligned keys give the times.
        int moving = 0;
        while (moving < 3 && keys[moving].size() <= 1 && !curves[moving])
            ++moving;
        std::vector<Angles> alignedAngles;
        std::vector<float> sceneTimes;
        std::vector<ox_VECTOR> onCurve;
        for (int c = 0; c < 3; ++c) {
            if (curves[c]) {
                // Evaluated in ascending scene time, so that the curve is walked forward.
                sceneTimes.resize(times.size());
                for (size_t i = 0; i < times.size(); ++i)
                    sceneTimes[reverse ? times.size() - 1 - i : i] = SceneTime(times[i]);
                onCurve.resize(times.size());
                curves[c]->Evaluate(sceneTimes.data(), sceneTimes.size(), onCurve.data());
            }
            // A channel of one key, or none, beside one that moves holds one value at every time:
            // it keeps that one aligned key and takes each time from the moving channel when asked
            // (a still rotation beside a long sampled track would otherwise be turned into a
            // matrix and back, and stored, at every one of its times).
            const bool held = moving < 3 && c != moving && keys[c].size() <= 1 && !curves[c];
            std::vector<ox_KFKEY> aligned;
            aligned.reserve(held ? 1 : times.size());
            KeyWalk walk(keys[c]);
            for (size_t i = 0; i < (held ? 1 : times.size()); ++i) {
                const float t = times[i];
                const size_t after = walk.After(t);
                ox_KFKEY k = keys[c].empty() ? RestKey(*record, c + 1) : ValueAt(keys[c], after, t, c + 1 == kOxKfRotation);
                const bool own = after < keys[c].size() && std::fabs(keys[c][after].time - t) <= kSameTime;
                if (curves[c] && !own) {
                    const ox_VECTOR& v = onCurve[reverse ? times.size() - 1 - i : i];
                    k.value[0] = v.x;
                    k.value[1] = v.y;
                    k.value[2] = v.z;
                }
                if (c + 1 == kOxKfRotation && withAngles) {
                    // Between Euler keys the engine plays the angles in a straight line, not the
                    // shorter arc; between axis-angle keys (less than half a turn apart) it turns
                    // about one axis, as the arc does, and the angles follow.
                    const Angles a = AnglesAt(keys[c], record->angles, after, t);
                    if (record->eulerAngles) {
                        alignedAngles.push_back(a);
                        QuatOf(AnglesMatrix(a), k.value);
                    } else {
                        alignedAngles.push_back(AnglesNear(QuatMatrix(k.value[0], k.value[1], k.value[2], k.value[3]), a));
                    }
                }
                k.time = t;
                aligned.push_back(k);
            }
            keys[c].swap(aligned);
            record->heldBy[c] = held ? static_cast<int8_t>(moving) : int8_t{-1};
        }
        if (withAngles)
            record->angles.swap(alignedAngles);
    }
    if (config.options3 & kOxKfRestKeys)
        for (int c = 0; c < 3; ++c)
            record->restKey[c] = keys[c].empty() && record->node;
}

ox_KFKEY KeyframeCollector::RestKey(const Record& record, int channel) const {
    ox_KFKEY k = {};
    k.time = start_;
    const auto& m = record.matrix.m;
    if (channel == kOxKfTranslation) {
        // The local matrix places the pivot's negative: the translation is that of the matrix
        // without it, T(pivot) x matrix.
        const double p[3] = {record.pivot.x, record.pivot.y, record.pivot.z};
        for (int c = 0; c < 3; ++c)
            k.value[c] = static_cast<float>(m[3][c] + p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c]);
        return k;
    }
    // The rows are the scaled axes; a mirroring matrix puts its sign into the x scale.
    double scale[3];
    for (int r = 0; r < 3; ++r)
        scale[r] = std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det < 0)
        scale[0] = -scale[0];
    if (channel == kOxKfScaling) {
        for (int c = 0; c < 3; ++c)
            k.value[c] = static_cast<float>(scale[c]);
        return k;
    }
    if (scale[0] == 0 || scale[1] == 0 || scale[2] == 0 || !std::isfinite(det)) {
        k.value[3] = 1;
        return k;
    }
    M4 rotation = Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation.m[r][c] = m[r][c] / scale[r];
    QuatOf(rotation, k.value);
    return k;
}

KeyframeCollector::Record* KeyframeCollector::Find(ox_KFNODE* record) {
    // One of the records exactly: inside the block that holds them, on a record's start.
    const auto at = reinterpret_cast<uintptr_t>(record);
    const auto first = reinterpret_cast<uintptr_t>(records_.data());
    if (!record || records_.empty() || at < first || (at - first) % sizeof(Record) != 0 ||
        (at - first) / sizeof(Record) >= records_.size())
        return nullptr;
    return &records_[(at - first) / sizeof(Record)];
}

int KeyframeCollector::KeyCount(ox_KFNODE* record, int channel) {
    Record* r = Find(record);
    if (!r || channel < kOxKfTranslation || channel > kOxKfScaling)
        return 0;
    return r->restKey[channel - 1] ? 1 : static_cast<int>(AlignedCount(*r, channel - 1));
}

size_t KeyframeCollector::AlignedCount(const Record& r, int c) {
    return r.heldBy[c] < 0 ? r.keys[c].size() : r.keys[r.heldBy[c]].size();
}

int KeyframeCollector::GetKey(ox_KFNODE* record, int channel, int index, ox_KFKEY* out) {
    Record* r = Find(record);
    if (!r || !out)
        return 0;
    const std::vector<ox_KFKEY>& keys = r->keys[channel - 1];
    if (index < 0 || keys.empty()) {
        // A rest key is the record's own value, made when asked for.
        *out = RestKey(*r, channel);
        return index == 0 && r->restKey[channel - 1] ? 1 : 0;
    }
    const int8_t heldBy = r->heldBy[channel - 1];
    if (heldBy >= 0) {
        // The one held value at the time of the moving channel's key.
        const std::vector<ox_KFKEY>& timing = r->keys[heldBy];
        *out = keys.front();
        out->time = timing[std::min(static_cast<size_t>(index), timing.size() - 1)].time;
        return static_cast<size_t>(index) < timing.size() ? 1 : 0;
    }
    if (static_cast<size_t>(index) >= keys.size()) {
        *out = keys.back();
        return 0;
    }
    *out = keys[static_cast<size_t>(index)];
    return 1;
}

int KeyframeCollector::GetRotationAngles(ox_KFNODE* record, int index, float out[3]) {
    Record* r = Find(record);
    if (!r || !out || index < 0 || static_cast<size_t>(index) >= AlignedCount(*r, kOxKfRotation - 1) ||
        r->angles.size() != r->keys[kOxKfRotation - 1].size())
        return 0;
    // A held rotation keeps the angles of its one key.
    std::copy_n(r->angles[r->heldBy[kOxKfRotation - 1] < 0 ? static_cast<size_t>(index) : 0].v, 3, out);
    return 1;
}

int KeyframeCollector::GetPositionKey(ox_KFNODE* record, int index, ox_KFKEY* out) {
    return GetKey(record, kOxKfTranslation, index, out);
}
int KeyframeCollector::GetRotationKey(ox_KFNODE* record, int index, ox_KFKEY* out) {
    return GetKey(record, kOxKfRotation, index, out);
}
int KeyframeCollector::GetScaleKey(ox_KFNODE* record, int index, ox_KFKEY* out) {
    return GetKey(record, kOxKfScaling, index, out);
}

float KeyframeCollector::WrittenTime(float sceneSeconds) {
    // Unscaled, a time is written as it is: taken to the range's start and back, a float would
    // round a step away (a key at a repeat's end would be written past it).
    float t = factor_ == 1 ? sceneSeconds : rawStart_ + (sceneSeconds - rawStart_) * factor_;
    if (options_.reverse)
        t = start_ + end_ - t;
    return t;
}

float KeyframeCollector::SceneTime(float writtenSeconds) {
    float t = options_.reverse ? start_ + end_ - writtenSeconds : writtenSeconds;
    // The factor is above 0 whenever it is set; a length that overflowed it leaves the times.
    if (factor_ > 0 && std::isfinite(factor_) && factor_ != 1)
        t = rawStart_ + (t - rawStart_) / factor_;
    return t;
}

int KeyframeCollector::TimeToFrame(float seconds) {
    const double frames = std::round(static_cast<double>(seconds) * rate_);
    if (std::isnan(frames))
        return 0;
    return static_cast<int>(std::clamp(frames, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

namespace {

class ValueList final : public ox_KFVALUES {
public:
    ValueList(ox_KFNODE* record, int kind) : record_(record), kind_(kind) {}
    int GetCount() override { return static_cast<int>(values_.size()); }
    float GetValue(int index) override {
        return index >= 0 && static_cast<size_t>(index) < values_.size() ? values_[static_cast<size_t>(index)] : 0.0f;
    }
    ox_KFNODE* GetRecord() override { return record_; }
    int GetKind() override { return kind_; }
    void Destroy() override { delete this; }
    int Append(float value) {
        try {
            values_.push_back(value);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return 1;
    }

private:
    ~ValueList() = default;
    ox_KFNODE* record_;
    int kind_;
    std::vector<float> values_;
};

}  // namespace

ox_KFVALUES* KeyframeCollector::NewValueList(ox_KFNODE* record, int kind) {
    return new (std::nothrow) ValueList(record, kind);
}

int KeyframeCollector::AppendValue(ox_KFVALUES* list, float value) {
    return list ? static_cast<ValueList*>(list)->Append(value) : 0;
}

ox_KFNODE* KeyframeCollector::GetTopLevel(int index) {
    return index >= 0 && static_cast<size_t>(index) < top_.size() ? top_[static_cast<size_t>(index)] : nullptr;
}

ox_KFNODE* KeyframeCollector::GetRecord(int index) {
    return index >= 0 && static_cast<size_t>(index) < records_.size() ? &records_[static_cast<size_t>(index)] : nullptr;
}

ox_KFMATERIAL* KeyframeCollector::GetMaterial(int index) {
    return index >= 0 && static_cast<size_t>(index) < materials_.size()
               ? &materials_[static_cast<size_t>(index)]->record
               : nullptr;
}

}  // namespace oxext
