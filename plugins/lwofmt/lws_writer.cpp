// The LightWave scene writer: collector set-up, object files, item numbering, lights and aims; the
// 6.0 body is in lws_writer60.cpp, the 5.6 body in lws_writer56.cpp.
#include "lws_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <unordered_set>

#include "euler_continuity.h"
#include "kept_range.h"
#include "pose_keys.h"
#include "scene_pose.h"
#include "stream_blocks.h"
#include "lwo_module.h"
#include "lwo_writer.h"
#include "lws_internal.h"
#include "lws_reader.h"
#include "lws_writer_internal.h"
#include "pending_save_stream.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_keys.h"
#include "ox_kfsave.h"
#include "ox_light.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "savefile.h"

using namespace lwswrite;

namespace {

constexpr char kCollectorName[] = "KFSAVE";
constexpr char kNoCollector[] = "api->CreateExtension(\"KFSAVE\") - failed";
constexpr char kOutOfMemory[] = "LightWave scene export: out of memory, the file is not written";
constexpr char kNameTooLong[] = "LightWave scene export: the scene's file name is too long";
constexpr char kCreationFailed[] = "File creation failed:";
constexpr char kSceneNotWritten[] =
    "LightWave scene export: the scene file could not be written; the scene and its objects stay as they were";
constexpr char kNotSaved[] = "the object file is not written, the scene and its objects stay as they were";
constexpr char kNotReplaced[] = "the scene is not saved, the scene and its objects stay as they were";
constexpr char kPartlyReplaced[] = "the scene is not saved, and not every file is as it was";

constexpr uint32_t kCollectorFlags = 0x303C5008;
constexpr uint32_t kLightsFlag = 0x2;
// The scene's own cameras: a scene without one is written without one (the viewer's view camera is
// no item of the scene, and would read back as one).
constexpr uint32_t kCamerasFlag = 0x1000004;
constexpr uint32_t kCollectorOptions2 = 0x2;
constexpr int32_t kCollectorSettings[2] = {8, 20};

constexpr int kNameUnits = 4096;
constexpr int kDisplayNameChars = 128;
constexpr size_t kFlushBytes = 1 << 16;
constexpr int kEulerOrder = 8;
constexpr int kRollProperty = 500;
// The most keys a camera's view gets: about 4 MB of 6.0 envelopes.
constexpr size_t kMaxViewKeys = 1 << 14;
// The most written worlds kept (about 150 bytes each); past it they are all forgotten and worked out
// again as asked.
constexpr size_t kWrittenWorldsKept = size_t{1} << 15;

std::atomic<long long> g_posesWorkedOut{0};

}  // namespace

namespace lwswrite {

// A time (seconds) on a whole frame: within kOnFrame of it, or the float nearest it (far into a
// scene no float comes that near a frame); a frame beyond kFrameLimit counts as whole.
bool OnFrame(float time, double rate) {
    const double at = static_cast<double>(time) * rate;
    if (!(std::fabs(at) < kFrameLimit))
        return true;
    const double frame = std::round(at);
    return std::fabs(at - frame) <= kOnFrame || static_cast<float>(frame / rate) == time;
}

// The frame a time on a frame names.
long long FrameOf(float time, double rate) { return std::llround(static_cast<double>(time) * rate); }

// The rate as the file writes it and a reader takes it back: the shortest decimal of the float
// (29.97, not the float's 29.9700002670288).
double WrittenRate(float rate) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, rate).ptr;
    double written = rate;
    std::from_chars(digits, end, written);
    return written;
}

// A whole frame's time: the float nearest frame / the written rate, the time a key written on
// that frame in the source file reads back as.
float FrameTime(long long frame, double writtenRate) {
    return static_cast<float>(static_cast<double>(frame) / writtenRate);
}

int NodeType(const ox_KFNODE* record) { return record && record->node ? record->node->NodeType() : 0; }

bool FiniteKey(const ox_KFKEY& key, int count) {
    if (!std::isfinite(key.time))
        return false;
    for (int c = 0; c < count; ++c)
        if (!std::isfinite(key.value[c]))
            return false;
    return true;
}

int KindOf(const ox_KFNODE* record) {
    switch (NodeType(record)) {
    case kOxNodeCamera: return kKindCamera;
    case kOxNodeLight: return kKindLight;
    default: return kKindObject;
    }
}

}  // namespace lwswrite

namespace {

// A text option of the scene type, whole ("" when it is not stored). Its stored size in bytes is
// room enough in units.
std::u16string OptionText(OX_API* api, const char* name) {
    const int bytes = api->GetOptionSize(&kLwsTypeId, name);
    std::u16string text(static_cast<size_t>(bytes > 0 ? bytes : 0) + 2, u'\0');
    if (!api->GetOptionString(&kLwsTypeId, name, text.data(), static_cast<int>(text.size() * sizeof(char16_t))))
        return {};
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}

std::string OptionTextA(OX_API* api, const char* name) {
    const int bytes = api->GetOptionSize(&kLwsTypeId, name);
    std::string text(static_cast<size_t>(bytes > 0 ? bytes : 0) + 2, '\0');
    if (!api->GetOptionStringA(&kLwsTypeId, name, text.data(), static_cast<int>(text.size())))
        return {};
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

// The folder of the object files, ending in '/', and how the scene's LoadObject lines name it:
// beside the scene (nothing), or with "docopy" the folder "folder" (taken from the scene's folder
// when it is not absolute), named from the scene's folder when it lies below it, else whole.
struct ObjectFolder {
    std::u16string path;
    std::string written;
};
ObjectFolder ObjectFolderOf(OX_API* api, const std::u16string& sceneFolder) {
    std::u16string other = api->GetOptionInt(&kLwsTypeId, "docopy", 0) ? OptionText(api, "folder") : std::u16string();
    std::replace(other.begin(), other.end(), u'\\', u'/');
    if (other.empty())
        return {sceneFolder, {}};
    namespace fs = std::filesystem;
    const fs::path scene = fs::path(sceneFolder).lexically_normal();
    fs::path folder = fs::path(other);
    if (!folder.is_absolute())
        folder = scene / folder;
    folder = (folder / "").lexically_normal();
    const std::u16string path = folder.u16string();
    const fs::path below = folder.lexically_relative(scene);
    const std::string relative = below.generic_string();
    if (!below.empty() && relative != "." && relative.rfind("..", 0) != 0)
        return {path, relative == "./" ? std::string() : relative};
    return {path, folder.generic_string()};
}

uint64_t Mix(uint64_t hash, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

int ListSize(const ox_ARRAYDESC& desc, int element) {
    if (desc.flags & kOxArraySizeArray)
        return desc.sizeArray && desc.sizeArray->data ? static_cast<const int32_t*>(desc.sizeArray->data)[element] : 0;
    return desc.commonLength ? *desc.commonLength : 0;
}

ox_ARRAYDESC* ArrayOf(ox_MESH* mesh, int id) {
    for (int i = 0; i < mesh->arrayCount; ++i)
        if (mesh->arrays[i].id == id)
            return &mesh->arrays[i];
    return nullptr;
}

// ---- Aims of lights and cameras -------------------------------------------------------------------

struct Vec {
    double x, y, z;
};
Vec Sub(const ox_VECTOR& a, const ox_VECTOR& b) { return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Scaled(const Vec& a, double f) { return {a.x * f, a.y * f, a.z * f}; }
Vec Unit(const Vec& a) {
    const double length = std::sqrt(Dot(a, a));
    return length > 0 ? Scaled(a, 1 / length) : Vec{0, 0, 0};
}
constexpr double kNoLength = 1e-12;

void SetRows(ox_MATRIX* m, const Vec& x, const Vec& y, const Vec& z) {
    const Vec rows[3] = {x, y, z};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m->m[r][c] = r == c ? 1.0 : 0.0;
    for (int r = 0; r < 3; ++r) {
        m->m[r][0] = rows[r].x;
        m->m[r][1] = rows[r].y;
        m->m[r][2] = rows[r].z;
    }
}

// The shortest turn that takes the unit vector from to the unit vector aim (row vectors:
// from × turn = aim).
void TurnOnto(const Vec& from, const Vec& aim, ox_MATRIX* turn) {
    const double c = Dot(from, aim);
    if (c < -1 + 1e-9) {
        // Straight back: half a turn about an axis square to from.
        const Vec p = Unit(Cross(from, std::fabs(from.z) < 0.9 ? Vec{0, 0, 1} : Vec{1, 0, 0}));
        SetRows(turn, {2 * p.x * p.x - 1, 2 * p.x * p.y, 2 * p.x * p.z}, {2 * p.y * p.x, 2 * p.y * p.y - 1, 2 * p.y * p.z},
                {2 * p.z * p.x, 2 * p.z * p.y, 2 * p.z * p.z - 1});
        return;
    }
    // Rodrigues' rule about from × aim, written for row vectors.
    const Vec w = Cross(from, aim);
    const double k = 1 / (1 + c);
    const double m[3][3] = {{1 - k * (w.y * w.y + w.z * w.z), w.z + k * w.x * w.y, -w.y + k * w.x * w.z},
                            {-w.z + k * w.x * w.y, 1 - k * (w.x * w.x + w.z * w.z), w.x + k * w.y * w.z},
                            {w.y + k * w.x * w.z, -w.x + k * w.y * w.z, 1 - k * (w.x * w.x + w.y * w.y)}};
    SetRows(turn, {m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]});
}

// The shortest turn that takes +y to the unit vector aim.
void TurnFromY(const Vec& aim, ox_MATRIX* turn) { TurnOnto({0, 1, 0}, aim, turn); }

// The scene reader makes every light and camera look along its own +z with +y up; after the flip
// to the engine's axes that is +y with +z up. The turn, in the node's own axes, that brings this
// onto the node's aim (and a camera's up): the rotation written for the node is this turn times
// its own, so that the reader's aim is the node's. A point light has no aim and no turn.
// The item's scale goes before the turn: the turn takes +y to the aim as the scale bends it
// (aim × scale), and a negative y (a camera's z) scale turns that axis round, so that the scaled
// axis still looks (is up) the node's way.
void LookTurn(ox_NODE* node, ox_MATRIX* turn, const double scale[3] = nullptr) {
    SetRows(turn, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const double s[3] = {scale ? scale[0] : 1, scale ? scale[1] : 1, scale ? scale[2] : 1};
    const auto bent = [&s](const Vec& v) { return Vec{v.x * s[0], v.y * s[1], v.z * s[2]}; };
    const int type = node ? node->NodeType() : 0;
    if (type == kOxNodeLight) {
        auto* light = static_cast<ox_LIGHT*>(node);
        const Vec aim = Scaled(Unit(bent({light->direction.x, light->direction.y, light->direction.z})),
                               s[1] < 0 ? -1 : 1);
        if (light->kind != kOxLightPoint && Dot(aim, aim) > 0)
            TurnFromY(aim, turn);
        return;
    }
    if (type != kOxNodeCamera)
        return;
    auto* camera = static_cast<ox_CAMERA*>(node);
    const Vec aim = Unit(bent(Sub(camera->targetPoint, camera->eye)));
    if (Dot(aim, aim) == 0)
        return;
    Vec up = bent(Sub(camera->upPoint, camera->eye));
    up = Unit({up.x - aim.x * Dot(up, aim), up.y - aim.y * Dot(up, aim), up.z - aim.z * Dot(up, aim)});
    const Vec looks = Scaled(aim, s[1] < 0 ? -1 : 1);
    if (Dot(up, up) < kNoLength) {
        // An up point on the line of sight: the shortest turn, which sets no roll.
        TurnFromY(looks, turn);
        return;
    }
    up = Scaled(up, s[2] < 0 ? -1 : 1);
    SetRows(turn, Cross(looks, up), looks, up);
}

bool FiniteMatrix(const ox_MATRIX& m) {
    for (const auto& row : m.m)
        for (const double v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}

// How the poses of views and folded items are keyed: in LightWave's angles, up to the key cap.
PoseKeying LightWaveKeying(OX_API* api) {
    PoseKeying how;
    how.api = api;
    how.eulerOrder = kEulerOrder;
    how.convention = EulerMatrixZXY;
    how.cap = kMaxViewKeys;
    return how;
}

// A turn (no translation) and a place in the engine's axes as a sample of LightWave's, whose axes
// are the engine's with y and z exchanged; valid where both are finite.
void LightWaveSample(OX_API* api, ox_MATRIX turn, const double at[3], PoseSample* sample) {
    api->MatrixSwapYZ(&turn);
    sample->turn = turn;
    sample->at[0] = at[0];
    sample->at[1] = at[2];
    sample->at[2] = at[1];
    sample->valid = FiniteMatrix(turn) && std::isfinite(at[0]) && std::isfinite(at[1]) && std::isfinite(at[2]);
}

bool IsIdentity3(const ox_MATRIX& m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (m.m[r][c] != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}

// a × b over the 3 x 3 parts (row vectors).
void Multiply3(const ox_MATRIX& a, const ox_MATRIX& b, ox_MATRIX* out) {
    ox_MATRIX r = a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    *out = r;
}

// v × m^T: undoes the turn m for a vector (m is a rotation).
void TurnBack(const ox_MATRIX& m, float v[3]) {
    const double x = v[0], y = v[1], z = v[2];
    for (int c = 0; c < 3; ++c)
        v[c] = static_cast<float>(x * m.m[c][0] + y * m.m[c][1] + z * m.m[c][2]);
}

// The inverse of the world an item is written under, for keying what rides on it. Where that item
// is scaled to nothing along one axis no inverse holds, but the rider is not lost: its keys are
// found but for their part along the flat axis, which the world takes out whatever it is. The flat
// direction is put back at unit length (square to the rows left) and that matrix inverted: keys
// against it give the rider's world again exactly. Flat along two axes or more: the identity, as
// PoseInverse gives it.
ox_MATRIX InverseAbove(const ox_MATRIX& m) {
    const auto& a = m.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (std::fabs(det) > 1e-300 || !std::isfinite(det))
        return PoseInverse(m);
    // The longest cross product of two of the vectors: square to both, along the one direction
    // they leave out when the three span a plane.
    const auto across = [](const Vec v[3]) {
        Vec best = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            const Vec c = Cross(v[i], v[(i + 1) % 3]);
            if (Dot(c, c) > Dot(best, best))
                best = c;
        }
        return best;
    };
    const Vec columns[3] = {{a[0][0], a[1][0], a[2][0]}, {a[0][1], a[1][1], a[2][1]}, {a[0][2], a[1][2], a[2][2]}};
    const Vec rows[3] = {{a[0][0], a[0][1], a[0][2]}, {a[1][0], a[1][1], a[1][2]}, {a[2][0], a[2][1], a[2][2]}};
    const Vec flat = across(columns), out = across(rows);
    if (!(Dot(flat, flat) > 0) || !(Dot(out, out) > 0))
        return PoseInverse(m);
    // Rows along flat (the direction the world takes to nothing) gain the direction square to
    // the rows: u × m = 0 before, u × completed = out after.
    const Vec u = Unit(flat), n = Unit(out);
    ox_MATRIX completed = m;
    const double uc[3] = {u.x, u.y, u.z}, nc[3] = {n.x, n.y, n.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            completed.m[r][c] += uc[r] * nc[c];
    return PoseInverse(completed);
}

}  // namespace

// ---- Numbers and names ---------------------------------------------------------------------------

namespace {

// Significant digits that hold any float.
constexpr int kFloatDigits = 9;

// A number given in scientific form ("-1.25e+01") written out as a plain decimal ("-12.5"), without
// trailing zeros after the point.
void AppendScientificAsPlain(std::string& out, std::string_view text) {
    if (!text.empty() && text[0] == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.')
            digits += c;
    int exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view power = text.substr(e + 1);
        if (!power.empty() && power[0] == '+')
            power.remove_prefix(1);
        std::from_chars(power.data(), power.data() + power.size(), exponent);
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The point goes after the first exponent + 1 digits.
    const long long point = static_cast<long long>(exponent) + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point), std::string::npos);
    }
}

}  // namespace

void LwsAppendFloat(std::string& out, double value, int precision) {
    // Full precision: the fewest digits that read back as the same float, as a plain decimal (a
    // reader of the format takes no exponent).
    LwsAppendPlain(out, value, precision < kFloatDigits ? precision : 0);
}

void LwsAppendPlain(std::string& out, double value, int precision) {
    if ((value == 0 && !std::signbit(value)) || !std::isfinite(value)) {
        out += '0';
        return;
    }
    // The digits and the power of ten, then the decimal text they make: "10", never "1e+01".
    char digits[64];
    const bool rounded = precision > 0 && precision < kFloatDigits;
    const auto result =
        rounded ? std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, precision - 1)
                : std::to_chars(digits, digits + sizeof digits, static_cast<float>(value), std::chars_format::scientific);
    if (result.ec != std::errc() || (!rounded && !std::isfinite(static_cast<float>(value)))) {
        out += '0';
        return;
    }
    AppendScientificAsPlain(out, std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

namespace lwswrite {

void AppendInt(std::string& out, long long value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void AppendFixed6(std::string& out, double value) {
    if (!std::isfinite(value))
        value = 0;
    char digits[400];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    if (result.ec == std::errc())
        out.append(digits, result.ptr);
}

}  // namespace lwswrite

std::string LwsItemName(std::string_view name, std::string_view empty) {
    std::string out;
    for (char c : name)
        if (!LwoIsControl(c))
            out += c;
    return out.empty() ? std::string(empty) : out;
}

std::string LwsObjectFileName(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        name.remove_prefix(2);
    std::string out;
    for (char c : name) {
        if (LwoIsControl(c) || c == '/' || c == '\\' || c == ':')
            continue;
        out += c;
    }
    for (size_t at = out.find(".."); at != std::string::npos; at = out.find(".."))
        out.erase(at, 2);
    if (out.empty() || out == ".")
        out = "object";
    return out;
}

// ---- Meshes --------------------------------------------------------------------------------------

uint64_t MeshDigest(ox_MESH* mesh) {
    uint64_t hash = 0xCBF29CE484222325ull;
    const int32_t count = mesh->arrayCount;
    hash = Mix(hash, &count, sizeof count);
    hash = Mix(hash, &mesh->faceSize, sizeof mesh->faceSize);
    hash = Mix(hash, &mesh->material, sizeof mesh->material);
    for (int i = 0; i < mesh->arrayCount; ++i) {
        const ox_ARRAYDESC& desc = mesh->arrays[i];
        const int n = mesh->GetArrayCount(&desc);
        hash = Mix(hash, &desc.id, sizeof desc.id);
        hash = Mix(hash, &n, sizeof n);
        if (!desc.data || n <= 0)
            continue;
        if (desc.flags & kOxArrayLists) {
            const auto* lists = static_cast<int32_t* const*>(desc.data);
            for (int e = 0; e < n; ++e) {
                const int size = lists[e] ? ListSize(desc, e) : -1;
                hash = Mix(hash, &size, sizeof size);
                if (lists[e] && size > 0)
                    hash = Mix(hash, lists[e], static_cast<size_t>(size) * 4);
            }
        } else {
            hash = Mix(hash, desc.data, static_cast<size_t>(n) * desc.elementSize);
        }
    }
    return hash;
}

int MeshesEqual(ox_MESH* a, ox_MESH* b) {
    if (!a || !b)
        return 0;
    if (a->arrayCount != b->arrayCount || a->faceSize != b->faceSize || a->material != b->material)
        return 0;
    for (int i = 0; i < a->arrayCount; ++i) {
        const ox_ARRAYDESC& da = a->arrays[i];
        const ox_ARRAYDESC* db = ArrayOf(b, da.id);
        if (!db)
            return 0;
        const int n = a->GetArrayCount(&da);
        if (n != b->GetArrayCount(db) || da.flags != db->flags || da.elementSize != db->elementSize)
            return 0;
        if (n <= 0)
            continue;
        if (!da.data || !db->data) {
            if (da.data != db->data)
                return 0;
            continue;
        }
        if (da.flags & kOxArrayLists) {
            const auto* la = static_cast<int32_t* const*>(da.data);
            const auto* lb = static_cast<int32_t* const*>(db->data);
            for (int e = 0; e < n; ++e) {
                if (!la[e] != !lb[e])
                    return 0;
                if (!la[e])
                    continue;
                const int size = ListSize(da, e);
                if (size != ListSize(*db, e))
                    return 0;
                if (size > 0 && std::memcmp(la[e], lb[e], static_cast<size_t>(size) * 4) != 0)
                    return 0;
            }
        } else if (std::memcmp(da.data, db->data, static_cast<size_t>(n) * da.elementSize) != 0) {
            return 0;
        }
    }
    return 1;
}

// ---- The writer ----------------------------------------------------------------------------------

long long LwsPosesWorkedOut() { return g_posesWorkedOut.load(std::memory_order_relaxed); }

int LwsExport(ox_IOSTREAM* stream, ox_SCENE* scene) {
    if (!stream || !scene || !LwoApi())
        return 0;
    try {
        auto writer = std::make_unique<LwsWriter>(stream, scene);
        return writer->WriteLWS();
    } catch (const std::bad_alloc&) {
        LwoApi()->AddMessageA(1, kOutOfMemory);
        return 0;
    }
}

LwsWriter::LwsWriter(ox_IOSTREAM* stream, ox_SCENE* scene) : stream_(stream), scene_(scene) {}

LwsWriter::~LwsWriter() {
    if (collector_)
        collector_->Destroy();
}

void LwsWriter::Line(std::string_view text) {
    if (failed_)
        return;
    pending_.append(text);
    pending_.append("\r\n");
    if (pending_.size() >= kFlushBytes)
        Flush();
}

bool LwsWriter::Flush() {
    if (!failed_ && !FlushToStream(out_ ? out_ : stream_, pending_, kFlushBytes))
        failed_ = true;
    pending_.clear();
    return !failed_;
}

int LwsWriter::WriteLWS() {
    OX_API* api = LwoApi();
    saveVersion_ = api->GetOptionInt(&kLwsTypeId, "SaveVersion", 1);
    oneInstance_ = api->GetOptionInt(&kLwsTypeId, "oneinstance", 0);
    collector_ = static_cast<ox_KFSAVE*>(api->CreateExtension(kCollectorName));
    if (!collector_) {
        api->AddMessageA(1, kNoCollector);
        return 0;
    }
    ox_KFCONFIG& config = collector_->config;
    config.flags = kCollectorFlags;
    collector_->ReadOptions(&kLwsTypeId);
    if (api->GetOptionInt(&kLwsTypeId, "e_lights", 1))
        config.flags |= kLightsFlag;
    if (api->GetOptionInt(&kLwsTypeId, "e_cameras", 1))
        config.flags |= kCamerasFlag;
    config.options2 |= kCollectorOptions2;
    config.settings[0] = kCollectorSettings[0];
    config.settings[1] = kCollectorSettings[1];
    config.options3 |= kOxKfRestKeys;
    if (saveVersion_ != 2)
        config.options3 |= kOxKfAlignChannels;
    if (!api->GetOptionInt(&kLwsTypeId, "anim\\enable", 1))
        config.flags |= kOxKfNoKeys;
    config.scene = scene_;
    if (!collector_->Collect())
        return 0;
    if (auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(0)))
        frameRate_ = animation->GetRate();
    reversed_ = collector_->WrittenTime(1.0f) < collector_->WrittenTime(0.0f);
    pose_ = ScenePose(api, static_cast<ox_ANIMATION*>(scene_->GetAnimation(0)));

    if (!SaveObjects())
        return 0;
    // Where the engine lets it, the scene file is the last file of its objects' group: the objects
    // and the scene that names them are replaced together or not at all. An engine whose table
    // ends before the slot is never asked: there the engine puts the scene in place itself.
    if (api->GetVersion() >= kOxApiSaveTargetWrittenVersion && api->SaveTargetWritten(stream_, /*ask=*/1))
        return SaveSceneWithObjects();
    Line("LWSC");
    if (saveVersion_ == 2)
        WriteBody6();
    else
        WriteBody56();
    // The object files take their names only when the whole scene went out.
    if (!Flush()) {
        api->AddMessageA(1, kSceneNotWritten);
        return 0;
    }
    return CommitObjectFiles();
}

int LwsWriter::SaveSceneWithObjects() {
    OX_API* api = LwoApi();
    std::vector<char16_t> buffer(kNameUnits, u'\0');
    stream_->GetFileName(buffer.data(), kNameUnits);
    std::u16string name(buffer.data());
    std::replace(name.begin(), name.end(), u'\\', u'/');
    if (name.empty()) {
        api->AddMessageA(1, kSceneNotWritten);
        return 0;
    }
    // Converted without the standard library's conversion, which throws on an unpaired surrogate.
    const std::string target = WideToUtf8(name);
    const int staged = objectSaves_.Add(target, [&](savefile::PendingSave& save) {
        PendingSaveStream scene(save);
        out_ = &scene;
        Line("LWSC");
        if (saveVersion_ == 2)
            WriteBody6();
        else
            WriteBody56();
        const bool written = Flush() && !scene.GetError();
        out_ = nullptr;
        return written ? 1 : 0;
    });
    if (!staged) {
        const std::string& error = objectSaves_.Error();
        api->AddMessageA(1, error.empty() ? kSceneNotWritten : (error + "; " + kSceneNotWritten).c_str());
        return 0;
    }
    // Objects first, the scene last: a scene never names objects older than itself.
    if (!CommitObjectFiles())
        return 0;
    // The engine asked to leave the target to us: it drops its own temporary now.
    return api->SaveTargetWritten(stream_, /*ask=*/0) ? 1 : 0;
}

int LwsWriter::SaveObjects() {
    OX_API* api = LwoApi();
    items_.clear();
    written_.clear();
    files_.clear();
    positions_.clear();
    ids_.clear();
    turns_.clear();
    lookScales_.clear();
    lookKeyed_.clear();
    carriers_.clear();
    aimHelpers_.clear();
    unrolled_.clear();
    thinnedViews_.clear();
    lostRolls_.clear();
    nonFinite_.clear();
    sheared_.clear();
    flattened_.clear();
    pivotAims_.clear();
    unpivoted56_.clear();
    thinnedFolds_.clear();
    objectSaves_.Discard();
    camera56_ = nullptr;

    std::vector<char16_t> buffer(kNameUnits, u'\0');
    stream_->GetFileName(buffer.data(), kNameUnits);
    std::u16string folder(buffer.data());
    if (folder.size() >= kNameUnits - 1) {
        api->AddMessageA(1, kNameTooLong);
        return 0;
    }
    if (folder.empty())
        return 1;
    std::replace(folder.begin(), folder.end(), u'\\', u'/');
    const size_t slash = folder.find_last_of(u'/');
    folder.resize(slash == std::u16string::npos ? 0 : slash + 1);

    const ObjectFolder objects = ObjectFolderOf(api, folder);
    const std::string prefix = api->GetOptionInt(&kLwsTypeId, "useprefix", 0) ? OptionTextA(api, "prefix") : std::string();
    std::unordered_set<std::string> used;
    std::unordered_map<const ox_KFNODE*, uint64_t> digests;
    const auto unique = [&used](const std::string& base) {
        std::string key = base;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string name = base;
        for (int n = 1; used.count(key); ++n) {
            name = base + "_" + std::to_string(n);
            key = name;
            std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        }
        used.insert(key);
        return name;
    };

    std::unordered_set<const ox_KFNODE*> aimedAt;
    for (int i = 0, n = collector_->GetRecordCount(); i < n; ++i)
        if (const ox_KFNODE* record = collector_->GetRecord(i); record && record->target && record->target != record)
            aimedAt.insert(record->target);
    std::vector<ox_KFNODE*> lights, cameras;
    int bones = 0;
    for (int i = 0, n = collector_->GetRecordCount(); i < n; ++i) {
        ox_KFNODE* record = collector_->GetRecord(i);
        if (!record || !record->node)
            continue;
        const int type = record->node->NodeType();
        if (type == kOxNodeBone) {
            ++bones;
            continue;
        }
        if (type == kOxNodeLight) {
            lights.push_back(record);
            continue;
        }
        if (type == kOxNodeCamera) {
            cameras.push_back(record);
            if (!camera56_ || (record->node->Flags() & kOxNodeSelected))
                camera56_ = record;
            continue;
        }
        if (type != kOxNodeMesh && type != kOxNodeProcedural && type != kOxNodeDummy)
            continue;
        // The 5.6 layout aims at its item's pivot itself: the helper would come back as an item.
        if (saveVersion_ != 2 && AimHelper(record, aimedAt)) {
            aimHelpers_.insert(record);
            continue;
        }
        items_.push_back(record);
        if (!(record->flags & kOxKfRecordExport))
            continue;
        auto* mesh = type == kOxNodeMesh ? static_cast<ox_MESH*>(record->node) : nullptr;
        // A mesh of lines alone gives an object no layer: it stays in the scene as a null.
        if (mesh && !(mesh->vertexCount > 0 && mesh->faceCount > 0)) {
            TLWOWriter::NoteDropped(mesh);
            continue;
        }
        if (type == kOxNodeDummy)
            continue;
        ObjectFile& file = files_[record];
        if (oneInstance_ && mesh) {
            const uint64_t digest = MeshDigest(mesh);
            digests[record] = digest;
            for (ox_KFNODE* other : written_) {
                if (NodeType(other) != kOxNodeMesh || digests[other] != digest)
                    continue;
                if (MeshesEqual(static_cast<ox_MESH*>(other->node), mesh)) {
                    file.shares = other;
                    break;
                }
            }
            if (file.shares)
                continue;
        }
        const std::string base = unique(LwsObjectFileName(prefix + (record->name ? record->name : "")));
        file.name = objects.written + base;
        const std::u16string path = objects.path + std::filesystem::path(base + ".lwo").u16string();
        if (!StageObjectFile(record, path))
            return 0;
        file.mark = 1;
        written_.push_back(record);
    }
    if (bones > 0) {
        // The scene file keeps no skeleton: said once, as the object writer says what it leaves out.
        char text[128];
        std::snprintf(text, sizeof text, "LightWave scene export: %d bone%s not saved (the scene keeps no skeleton)",
                      bones, bones == 1 ? "" : "s");
        api->AddMessageA(2, text);
    }
    items_.insert(items_.end(), lights.begin(), lights.end());
    if (saveVersion_ == 2)
        items_.insert(items_.end(), cameras.begin(), cameras.end());
    else if (camera56_)
        items_.push_back(camera56_);
    if (saveVersion_ != 2 && cameras.size() > 1) {
        // The 5.6 layout has one camera: the others are named, as the other parts left out are.
        std::vector<std::string> left;
        for (ox_KFNODE* camera : cameras)
            if (camera != camera56_)
                left.push_back(DisplayName(camera, kKindCamera));
        const std::string text = "LightWave scene export: the 5.6 layout keeps one camera, \"" +
                                 DisplayName(camera56_, kKindCamera) + "\"; left out: " + QuotedNames(left);
        api->AddMessageA(2, text.c_str());
    }

    int perKind[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < items_.size(); ++i) {
        const int kind = KindOf(items_[i]);
        positions_[items_[i]] = static_cast<int>(i);
        ids_[items_[i]] = static_cast<uint32_t>(kind) * 0x10000000u + static_cast<uint32_t>(perKind[kind]++);
        ox_MATRIX turn;
        LookTurn(items_[i]->node, &turn);
        if (!IsIdentity3(turn))
            turns_[items_[i]] = turn;
    }
    for (ox_KFNODE* item : items_) {
        writtenParents_[item] = WrittenParent(item);
        children_[writtenParents_[item]].push_back(item);
    }
    for (ox_KFNODE* item : items_)
        if (const ox_KFNODE* parent = WrittenParent(item))
            carriers_.insert(parent);
    // A look kept beside the item's own keys goes the way its scale bends it. Which items are keyed
    // from their look is known once for the save: every pose keyed under one asks it at each frame.
    for (auto& [record, turn] : turns_) {
        LookScale& look = lookScales_[record];
        look.one = ScanLookScale(record, look.scale);
        if (look.one)
            LookTurn(record->node, &turn, look.scale);
    }
    for (const auto& [record, turn] : turns_)
        if (ScanLooksOffItsKeys(record))
            lookKeyed_.insert(record);
    // A camera that carries items keeps its node's turn, which turns them: its roll would turn them
    // too in LightWave.
    for (ox_KFNODE* item : items_)
        if (NodeType(item) == kOxNodeCamera && carriers_.count(item) && RollTrack(item->node) &&
            !(collector_->config.flags & kOxKfNoKeys))
            unrolled_.push_back(DisplayName(item, kKindCamera));
    return 1;
}

int LwsWriter::StageObjectFile(ox_KFNODE* record, const std::u16string& path) {
    OX_API* api = LwoApi();
    const std::string target = std::filesystem::path(path).string();
    // The object writer's block goes straight into the staged file, not through a copy in memory;
    // the object's ".uv" file is saved with it, or neither is.
    std::vector<LwoCompanion> companions;
    bool began = false;
    const int staged = objectSaves_.Add(target, [&](savefile::PendingSave& save) {
        began = true;
        PendingSaveStream stream(save);
        return LwoExport(&stream, scene_, record->node, target.c_str(), &companions) && !stream.GetError() ? 1 : 0;
    });
    if (!staged && began) {
        const std::string& error = objectSaves_.Error();
        api->AddMessageA(1, (error.empty() ? target + ": " + kNotSaved : error + "; " + kNotSaved).c_str());
        return 0;
    }
    if (!staged) {
        api->AddMessageA(1, kCreationFailed);
        api->AddMessage(1, path.c_str());
        api->AddMessageA(1, (objectSaves_.Error() + "; " + kNotSaved).c_str());
        return 0;
    }
    for (const LwoCompanion& file : companions)
        if (!objectSaves_.Add(file.path, file.bytes.data(), file.bytes.size())) {
            api->AddMessageA(1, kCreationFailed);
            api->AddMessage(1, std::filesystem::path(file.path).u16string().c_str());
            api->AddMessageA(1, (objectSaves_.Error() + "; " + kNotSaved).c_str());
            return 0;
        }
    return 1;
}

int LwsWriter::CommitObjectFiles() {
    if (objectSaves_.Commit())
        return 1;
    // The group's message says what it could not put back; only a clean failure says all stayed.
    LwoApi()->AddMessageA(1, (objectSaves_.Error() + "; " + (objectSaves_.Untouched() ? kNotReplaced : kPartlyReplaced)).c_str());
    return 0;
}

uint32_t LwsWriter::ItemId(const ox_KFNODE* record) const {
    const auto it = ids_.find(record);
    return it == ids_.end() ? 0 : it->second;
}

int LwsWriter::ObjectIndex(const ox_KFNODE* record) const {
    const uint32_t id = ItemId(record);
    return id >> 28 == kKindObject ? static_cast<int>(id & 0x0FFFFFFF) : -1;
}

int LwsWriter::ItemPosition(const ox_KFNODE* record) const {
    const auto it = positions_.find(record);
    return it == positions_.end() ? 0 : it->second + 1;
}

const std::string* LwsWriter::ObjectName(ox_KFNODE* record) const {
    if (!(record->flags & kOxKfRecordExport) || !record->node)
        return nullptr;
    const auto it = files_.find(record);
    if (it == files_.end())
        return nullptr;
    if (it->second.shares) {
        const auto shared = files_.find(it->second.shares);
        return shared != files_.end() && shared->second.mark ? &shared->second.name : nullptr;
    }
    return it->second.mark ? &it->second.name : nullptr;
}

std::string LwsWriter::DisplayName(ox_KFNODE* record, int kind) const {
    const std::string_view empty = kind == kKindLight ? "Light" : kind == kKindCamera ? "Camera" : "Null";
    if (!record->node)
        return LwsItemName(record->name ? record->name : "", empty);
    char buffer[kDisplayNameChars + 1] = {};
    record->node->GetDisplayName(buffer, kDisplayNameChars + 1);
    return LwsItemName(buffer, empty);
}

void LwsWriter::WriteFrameLines() {
    // The file's own range as it was read, where the scene keeps one; the played range (which
    // samples and repeats fill) otherwise.
    int first = 0, last = 0;
    WrittenFrameRange(scene_, collector_, &first, &last);
    const auto frameLine = [this](const char* key, int value) {
        line_.assign(key);
        AppendInt(line_, value);
        Line(line_);
    };
    frameLine("FirstFrame ", first);
    frameLine("LastFrame ", last);
    Line("FrameStep 1");
    frameLine("PreviewFirstFrame ", first);
    frameLine("PreviewLastFrame ", last);
    Line("PreviewFrameStep 1");
    line_.assign("FramesPerSecond ");
    LwsAppendFloat(line_, frameRate_, 6);
    Line(line_);
}

namespace {

// The light properties that value tracks animate, and the behaviours their envelopes name.
constexpr int kLightColourProperty = 400;
constexpr int kLightIntensityProperty = 401;

// A light's values as both scene bodies write them.
struct LightValues {
    float colour[3];
    float intensity;
    int type;
    double cone;
    double edge;
};

LightValues LightOf(ox_NODE* node) {
    auto* light = static_cast<ox_LIGHT*>(node);
    LightValues v{};
    const float c[3] = {light->colour.x, light->colour.y, light->colour.z};
    for (int i = 0; i < 3; ++i)
        v.colour[i] = std::clamp(c[i], 0.0f, 1.0f);
    v.intensity = light->intensity;
    v.type = light->kind == kOxLightPoint ? 1 : light->kind == kOxLightSpot ? 2 : 0;
    v.cone = (static_cast<double>(light->outer) + light->inner) / 2 * kDegrees;
    v.edge = std::fabs(static_cast<double>(light->outer) - light->inner) * kDegrees;
    return v;
}

}  // namespace

namespace lwswrite {

int ObjectShadows(ox_NODE* node) {
    return 1 + (node->GetProperty(101, nullptr) ? 2 : 0) + (node->GetProperty(102, nullptr) ? 4 : 0);
}

// Euler angles of a rotation in LightWave's axes: the triple (a0, a1, a2) with
// Rz(a0) · Rx(a1) · Ry(a2) = m, which the scene reader takes as bank a0, pitch a1 and heading a2.
// Without the key's own angles, the triple nearest the previous key's (angles); with them (own, in
// the collector's order, and the previous key's, previousOwn), the triple that turns on from the
// previous key's as far as the key's own angles do, whole turns included. Own angles that give
// the rotation themselves are written as they are, where the previous key's were too: derived
// again from the matrix they would come out a float step apart after every save and open.
void LightWaveAngles(OX_API* api, const ox_MATRIX* m, bool first, const float* own, const float* previousOwn,
                     float angles[3]) {
    // The collector's (x, y, z), turned y, x, z in the engine's axes, are bank -y, pitch -x and
    // heading -z in LightWave's, which exchange y and z.
    const auto lightWave = [](const float* a, float out[3]) {
        if (!a)
            return static_cast<const float*>(nullptr);
        out[0] = -a[1];
        out[1] = -a[0];
        out[2] = -a[2];
        return static_cast<const float*>(out);
    };
    float now[3], before[3];
    const float* ownNow = lightWave(own, now);
    const float* ownBefore = lightWave(previousOwn, before);
    if (ownNow && (first || (ownBefore && std::equal(ownBefore, ownBefore + 3, angles)))) {
        constexpr double kOwnAnglesMatch = 1e-5;
        ox_MATRIX fromOwn;
        EulerMatrixZXY(api, &fromOwn, ownNow);
        if (api->MatrixEquals(&fromOwn, m, kOwnAnglesMatch) == 1) {
            std::copy_n(ownNow, 3, angles);
            return;
        }
    }
    NextEulerTripleTurning(api, m, first, angles, ownNow, ownBefore, kEulerOrder, EulerMatrixZXY);
}

}  // namespace lwswrite

int LwsWriter::ItemKind(ox_KFNODE* record, const std::string** file) const {
    *file = ObjectName(record);
    if (*file)
        return 1;
    if (!(record->flags & kOxKfRecordExport))
        return 0;
    const int type = NodeType(record);
    return type == kOxNodeLight ? 2 : type == kOxNodeCamera ? 3 : 0;
}

std::vector<LwsWriter::ValueKey> LwsWriter::LightTrackKeys(ox_KFNODE* record, int property, ox_KEYTRACK** track,
                                                          int* flags) {
    std::vector<ValueKey> keys;
    *flags = 0;
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(0));
    *track = animation && record->node ? animation->FindValueTrack(record->node, property) : nullptr;
    if (!*track || (collector_->config.flags & kOxKfNoKeys))
        return keys;
    *flags = (*track)->GetTrackFlags();
    const int n = (*track)->GetKeyCount();
    keys.reserve(static_cast<size_t>(std::max(n, 0)));
    bool finite = true;
    for (int i = 0; i < n; ++i) {
        const ox_VALUEKEY* key = (*track)->GetKey(i);
        if (!key)
            continue;
        // Rescaled and reversed as the motions' keys are, so that both keep step.
        const ox_VECTOR value =
            key->type == ox_VALUEKEY::kInt ? ox_VECTOR{static_cast<float>(key->integer), 0, 0} : key->vector;
        ValueKey k = ValueKeyOf(property, collector_->WrittenTime(key->time), value);
        std::copy_n(key->params, 5, k.params);
        // A key that is no finite number is left out, and told.
        if (!std::isfinite(k.time) || !std::isfinite(value.x) || !std::isfinite(value.y) || !std::isfinite(value.z) ||
            !std::all_of(k.params, k.params + 5, [](float p) { return std::isfinite(p); })) {
            finite = false;
            continue;
        }
        keys.push_back(k);
    }
    if (!finite) {
        // The engine's curve runs through the keys left out: the envelope is the straight lines
        // between the others, held at its ends.
        NoteNonFinite(record);
        *track = nullptr;
        *flags = 0;
    }
    // A reversed range turns the keys round.
    std::stable_sort(keys.begin(), keys.end(), [](const ValueKey& a, const ValueKey& b) { return a.time < b.time; });
    return keys;
}

LwsWriter::ValueKey LwsWriter::ValueKeyOf(int property, float time, const ox_VECTOR& value) {
    ValueKey k;
    k.time = time;
    k.value[0] = value.x;
    k.value[1] = value.y;
    k.value[2] = value.z;
    if (property == kLightColourProperty)
        for (float& c : k.value)
            c = std::clamp(c, 0.0f, 1.0f);
    return k;
}

LwsWriter::ValueKey LwsWriter::LightValueAt(ox_KEYTRACK* track, int property, float time) const {
    ox_VECTOR v = {0, 0, 0};
    // The engine's own value there: straight lines between the keys, its repeats outside them.
    track->Evaluate(collector_->SceneTime(time), &v);
    return ValueKeyOf(property, time, v);
}

int LwsWriter::WrittenRepeats(int flags) const {
    if (!reversed_)
        return flags;
    return (flags & kOxTrackRepeatBefore ? kOxTrackRepeatAfter : 0) | (flags & kOxTrackRepeatAfter ? kOxTrackRepeatBefore : 0);
}

bool LwsWriter::WriteLightEnvelope(ox_KFNODE* record, int property, const char* keyword, int channels,
                                   float scale56, bool body56) {
    int flags = 0;
    ox_KEYTRACK* track = nullptr;
    std::vector<ValueKey> keys = LightTrackKeys(record, property, &track, &flags);
    if (keys.empty())
        return false;
    Line(std::string(keyword) + " (envelope)");
    if (body56) {
        std::vector<FrameSpan> added;
        const int endBehaviour = LightFrames56(record, track, property, flags, &keys, &added);
        WriteEnvelope56(keys, added, track, property, channels, scale56, endBehaviour);
    } else {
        WriteValueEnvelopes6(keys, channels, WrittenRepeats(flags));
    }
    return true;
}

void LwsWriter::WriteLightLines(ox_KFNODE* record, bool colourBytes) {
    LightValues v = LightOf(record->node);
    // A value that is no finite number is written as 0, and told.
    for (float& c : v.colour)
        c = static_cast<float>(FiniteOr0(record, c));
    v.intensity = static_cast<float>(FiniteOr0(record, v.intensity));
    v.cone = FiniteOr0(record, v.cone);
    v.edge = FiniteOr0(record, v.edge);
    line_.assign("ShadowOptions ");
    AppendInt(line_, static_cast<long long>(record->node->GetProperty(101, nullptr)));
    Line(line_);
    if (!WriteLightEnvelope(record, kLightColourProperty, "LightColor", 3, 255.0f, colourBytes)) {
        line_.assign("LightColor");
        for (float c : v.colour) {
            line_ += ' ';
            if (colourBytes)
                AppendInt(line_, static_cast<int>(c * 255.0f));
            else
                LwsAppendFloat(line_, c);
        }
        Line(line_);
    }
    if (!WriteLightEnvelope(record, kLightIntensityProperty, "LgtIntensity", 1, 1.0f, colourBytes)) {
        line_.assign("LgtIntensity ");
        AppendFixed6(line_, v.intensity);
        Line(line_);
    }
    line_.assign("LightType ");
    AppendInt(line_, v.type);
    Line(line_);
    if (v.type != 2)
        return;
    // Plain decimals, each with the fewest digits (the pair of fewest digits in all) from which the
    // reader makes the light's own cone again; the digits of the floats where no shorter pair does.
    const auto* light = static_cast<const ox_LIGHT*>(record->node);
    std::string texts[2][kFloatDigits];
    for (int digits = 1; digits < kFloatDigits; ++digits) {
        LwsAppendPlain(texts[0][digits], static_cast<float>(v.cone), digits);
        LwsAppendPlain(texts[1][digits], static_cast<float>(v.edge), digits);
    }
    std::string cone, edge;
    for (int total = 2; total < 2 * kFloatDigits - 1 && cone.empty(); ++total)
        for (int c = std::max(1, total - kFloatDigits + 1); c < kFloatDigits && c < total && cone.empty(); ++c) {
            float outer = 0, inner = 0;
            SpotConeOf(AsFloat(texts[0][c]), AsFloat(texts[1][total - c]), &outer, &inner);
            if (outer == light->outer && inner == light->inner) {
                cone = texts[0][c];
                edge = texts[1][total - c];
            }
        }
    if (cone.empty()) {
        LwsAppendPlain(cone, v.cone);
        LwsAppendPlain(edge, v.edge);
    }
    Line("ConeAngle " + cone);
    Line("EdgeAngle " + edge);
}

void LwsWriter::LightWaveRotation(const ox_KFNODE* record, const float quaternion[4], ox_MATRIX* out) const {
    OX_API* api = LwoApi();
    api->MatrixFromQuaternion(out, quaternion);
    // A child of a turned light or camera: its placement was relative to the node's own axes.
    if (const auto parent = turns_.find(WrittenParent(record)); parent != turns_.end()) {
        ox_MATRIX back = parent->second;
        api->MatrixTransposeCopy(&back);
        Multiply3(*out, back, out);
    }
    if (const auto own = turns_.find(record); own != turns_.end())
        Multiply3(own->second, *out, out);
    // LightWave's axes are the engine's with y and z exchanged; the exchange is a mirror, so a
    // turn also changes its sense.
    api->MatrixSwapYZ(out);
}

void LwsWriter::LightWavePosition(const ox_KFNODE* record, float value[3]) const {
    // A child of a light or camera whose item stands at its offset: placed from there.
    if (const ox_KFNODE* parent = WrittenParent(record)) {
        const ox_VECTOR offset = ItemOffset(parent);
        value[0] -= offset.x;
        value[1] -= offset.y;
        value[2] -= offset.z;
    }
    if (const auto parent = turns_.find(WrittenParent(record)); parent != turns_.end())
        TurnBack(parent->second, value);
    std::swap(value[1], value[2]);
}

ox_VECTOR LwsWriter::ItemOffset(const ox_KFNODE* record) const {
    switch (NodeType(record)) {
    case kOxNodeLight: return static_cast<const ox_LIGHT*>(record->node)->position;
    case kOxNodeCamera:
        // A viewed camera's keys are its eye's own.
        return ViewedCamera(record) ? ox_VECTOR{0, 0, 0} : static_cast<const ox_CAMERA*>(record->node)->eye;
    default: return {0, 0, 0};
    }
}

void LwsWriter::AddItemOffset(const ox_KFNODE* record, const float rotation[4], const float scale[3], float value[3]) const {
    const ox_VECTOR offset = ItemOffset(record);
    if (offset.x == 0 && offset.y == 0 && offset.z == 0)
        return;
    ox_MATRIX m;
    LwoApi()->MatrixFromQuaternion(&m, rotation);
    const double p[3] = {static_cast<double>(offset.x) * scale[0], static_cast<double>(offset.y) * scale[1],
                         static_cast<double>(offset.z) * scale[2]};
    for (int c = 0; c < 3; ++c)
        value[c] = static_cast<float>(value[c] + p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c]);
}

void LwsWriter::WriteZoomFactor(ox_KFNODE* record) {
    line_.assign("ZoomFactor ");
    // A plain decimal of the fewest digits from which the reader gets the same field of view, so
    // that an opened and saved camera keeps it (a 90-degree camera zooms 1); the zoom's own float
    // where none does.
    const float fov = static_cast<ox_CAMERA*>(record->node)->GetFov();
    const float zoom = FovToZoom(fov);
    std::string text;
    for (int digits = 1; digits < kFloatDigits && text.empty(); ++digits) {
        LwsAppendPlain(text, zoom, digits);
        if (ZoomToFov(AsFloat(text)) != fov)
            text.clear();
    }
    if (text.empty())
        LwsAppendPlain(text, zoom);
    Line(line_ + text);
}

ox_KEYTRACK* LwsWriter::RollTrack(ox_NODE* camera) const {
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(0));
    ox_KEYTRACK* track = animation && camera ? animation->FindValueTrack(camera, kRollProperty) : nullptr;
    return track && track->GetKeyCount() > 0 ? track : nullptr;
}

ox_CAMERA* LwsWriter::ViewedCamera(const ox_KFNODE* record) const {
    if (NodeType(record) != kOxNodeCamera || carriers_.count(record) || (collector_->config.flags & kOxKfNoKeys))
        return nullptr;
    // Any other camera keeps its node's own keys: a target item aims it, its node's turn, as the
    // reader's camera takes it, holds its up, and its eye is the offset of its item.
    auto* camera = static_cast<ox_CAMERA*>(record->node);
    return RollTrack(camera) ? camera : nullptr;
}

float LwsWriter::KeyedFrameTime(long long frame) const {
    // The older reader divides the frame by the rate as a float, as the engine plays frames; a key
    // a float step before that time (frame / 29.97) would leave the frame to what follows the key.
    if (saveVersion_ != 2)
        return static_cast<float>(static_cast<double>(frame) / frameRate_);
    return FrameTime(frame, WrittenRate(static_cast<float>(frameRate_)));
}

std::vector<PoseKey> LwsWriter::ViewKeys(ox_KFNODE* record, ox_CAMERA* camera) {
    OX_API* api = LwoApi();
    const double rate = frameRate_;
    // Where the view bends: the keys of every node animation that places the camera or its target,
    // and of its roll.
    std::vector<float> times;
    for (const float time : pose_.PlacingKeyTimes(camera))
        times.push_back(collector_->WrittenTime(time));
    ox_KEYTRACK* roll = RollTrack(camera);
    if (roll)
        for (int k = 0, n = roll->GetKeyCount(); k < n; ++k)
            if (const ox_VALUEKEY* key = roll->GetKey(k))
                times.push_back(collector_->WrittenTime(key->time));
    std::vector<int> frames = FramesOfTimes(times, rate);
    frames.push_back(collector_->TimeToFrame(collector_->StartTime()));
    frames.push_back(collector_->TimeToFrame(collector_->EndTime()));

    const ox_KFNODE* under = WrittenParent(record);
    // Under an item keyed from its look, that look is in the pose its keys give.
    const bool looked = LooksOffItsKeys(under);
    const auto turned = looked ? turns_.end() : turns_.find(under);
    bool lostRoll = false, lostPlace = false;
    const auto wanted = [&](int frame) {
        PoseSample sample;
        const float time = collector_->SceneTime(KeyedFrameTime(frame));
        // A roll that is no number leaves the view out there, and is told.
        ox_VECTOR rolled = {0, 0, 0};
        if (roll && roll->Evaluate(time, &rolled) && !std::isfinite(rolled.x)) {
            lostRoll = true;
            return sample;
        }
        // Looking nowhere (its target in its eye), it still stands where its node stands, turned
        // as its node turns.
        ScenePose::View view;
        if (!pose_.CameraAt(camera, time, &view) &&
            !(pose_.LooksNowhere(camera, time) && pose_.NodeViewAt(camera, time, &view))) {
            // No view there: the camera or its target placed where no finite number says (told).
            lostPlace = lostPlace || !FiniteMatrix(pose_.WorldAt(camera, time)) ||
                        (camera->target && !FiniteMatrix(pose_.WorldAt(camera->target, time)));
            return sample;
        }
        // The reader's camera looks along its own +y with +z up (in the engine's axes): its turn
        // takes them to the line of sight and the up, its place is the eye.
        const Vec aim = Unit(Sub(view.aim, view.eye));
        const Vec up = {view.up[0], view.up[1], view.up[2]};
        ox_MATRIX m;
        SetRows(&m, Cross(aim, up), aim, up);
        m.m[3][0] = view.eye.x;
        m.m[3][1] = view.eye.y;
        m.m[3][2] = view.eye.z;
        // Under the item it is written under: that item's place undone, and its own look turn.
        if (under && under->node) {
            const ox_MATRIX inverse = InverseAbove(looked ? WrittenWorldAt(under, time) : pose_.WorldAt(under->node, time));
            api->MatrixMultiply(&m, &inverse, &m);
            for (int r = 0; r < 3; ++r) {
                const double length = std::sqrt(Dot({m.m[r][0], m.m[r][1], m.m[r][2]}, {m.m[r][0], m.m[r][1], m.m[r][2]}));
                for (int c = 0; length > 0 && c < 3; ++c)
                    m.m[r][c] /= length;
            }
        }
        float at[3] = {static_cast<float>(m.m[3][0]), static_cast<float>(m.m[3][1]), static_cast<float>(m.m[3][2])};
        if (turned != turns_.end()) {
            ox_MATRIX back = turned->second;
            api->MatrixTransposeCopy(&back);
            Multiply3(m, back, &m);
            TurnBack(turned->second, at);
        }
        m.m[3][0] = m.m[3][1] = m.m[3][2] = 0;
        const double place[3] = {at[0], at[1], at[2]};
        LightWaveSample(api, m, place, &sample);
        lostPlace = lostPlace || !sample.valid;
        return sample;
    };
    PoseKeying how = LightWaveKeying(api);
    // A parent that spins whole turns between two keys would look still at the checks.
    TurnGauge turns = pose_.PlacingTurns(camera);
    turns.AddAngles(RollTrack(camera));
    how.turning = [&](int from, int to) {
        return turns.Across(collector_->SceneTime(KeyedFrameTime(from)), collector_->SceneTime(KeyedFrameTime(to)));
    };
    bool thinned = false;
    std::vector<PoseKey> keys = KeyPoses(how, std::move(frames), wanted, &thinned);
    if (thinned)
        thinnedViews_.push_back(DisplayName(record, kKindCamera));
    if (lostRoll)
        lostRolls_.push_back(DisplayName(record, kKindCamera));
    if (lostPlace)
        NoteNonFinite(record);
    return keys;
}

LwsWriter::FoldedPose LwsWriter::FoldedPoseAt(const ox_KFNODE* record, float time) const {
    const ox_KFNODE* under = WrittenParent(record);
    if (!under || !under->node)
        return FoldedPoseUnder(record, time, nullptr);
    const ox_MATRIX above = WrittenWorldAt(under, time);
    return FoldedPoseUnder(record, time, &above);
}

LwsWriter::FoldedPose LwsWriter::FoldedPoseUnder(const ox_KFNODE* record, float time, const ox_MATRIX* under) const {
    g_posesWorkedOut.fetch_add(1, std::memory_order_relaxed);
    FoldedPose pose;
    ox_NODE* node = record->node;
    ox_MATRIX m = pose_.WorldAt(node, time);
    if (ShinesAtLeftOut(record)) {
        // A light shining at a target the file leaves out: the shortest turn from the way it
        // shines unaimed to the way to its target, after its own; the place it shines from stays.
        const auto* light = static_cast<const ox_LIGHT*>(node);
        ox_VECTOR along{}, from{};
        LwoApi()->TransformVectors(&m, &light->direction, &along, 1);
        LwoApi()->TransformPoints(&m, &light->position, &from, 1);
        const ox_MATRIX target = pose_.WorldAt(record->target->node, time);
        const Vec way = Unit({target.m[3][0] - from.x, target.m[3][1] - from.y, target.m[3][2] - from.z});
        const Vec shines = Unit({along.x, along.y, along.z});
        if (Dot(way, way) > 0 && Dot(shines, shines) > 0) {
            ox_MATRIX turn;
            TurnOnto(shines, way, &turn);
            Multiply3(m, turn, &m);
        }
    }
    if (under) {
        const ox_MATRIX inverse = InverseAbove(*under);
        LwoApi()->MatrixMultiply(&m, &inverse, &m);
    }
    // The reader moves the item by minus its pivot before its keys: the keys are the pose
    // with that move undone (the translation gains pivot × the 3 x 3 part; for a light with a look
    // turn, the pivot written × the 3 x 3 part written, below).
    // (An item written without its pivot keeps the move.)
    const bool pivoted = !unpivoted56_.count(record);
    const bool looks = turns_.count(record) != 0;
    const double pivot[3] = {record->pivot.x, record->pivot.y, record->pivot.z};
    for (int c = 0; pivoted && !looks && c < 3; ++c)
        m.m[3][c] += static_cast<float>(pivot[0] * m.m[0][c] + pivot[1] * m.m[1][c] + pivot[2] * m.m[2][c]);
    // A light or a camera stands at its offset: its place moves by it, as its keys' would.
    const ox_VECTOR offset = ItemOffset(record);
    for (int c = 0; c < 3; ++c)
        pose.at[c] = m.m[3][c] + offset.x * m.m[0][c] + offset.y * m.m[1][c] + offset.z * m.m[2][c];
    // Scale along the rows, the turn of unit rows. An axis scaled to nothing takes the
    // direction square to the others; a mirror goes into the scale of the axis scaled least,
    // which is the one that went through nothing to get there.
    Vec rows[3];
    int flat = -1, least = 0;
    for (int r = 0; r < 3; ++r) {
        rows[r] = {m.m[r][0], m.m[r][1], m.m[r][2]};
        pose.scale[r] = std::sqrt(Dot(rows[r], rows[r]));
        if (!std::isfinite(pose.scale[r])) {
            pose.lost = true;
            return pose;
        }
        if (pose.scale[r] > 0)
            rows[r] = Scaled(rows[r], 1 / pose.scale[r]);
        else if (flat < 0)
            flat = r;
        else {
            // Flat in two axes: no turn there, and no key holds it.
            pose.flat = true;
            return pose;
        }
        if (pose.scale[r] < pose.scale[least])
            least = r;
    }
    if (flat >= 0)
        rows[flat] = Unit(Cross(rows[(flat + 1) % 3], rows[(flat + 2) % 3]));
    // Rows that do not stand square to each other: a shear, which no key holds. Less than the
    // keys' bound is the rounding of a deep chain's float matrices (about 1e-5 forty deep).
    constexpr double kSquare = 5e-5;
    if (std::fabs(Dot(rows[0], rows[1])) > kSquare || std::fabs(Dot(rows[0], rows[2])) > kSquare ||
        std::fabs(Dot(rows[1], rows[2])) > kSquare)
        pose.sheared = true;
    // The rows made square (the shear, or the rounding, left out), as the keys give them: what
    // rides on the item is keyed against this pose, which takes no rounding down a deep chain.
    const Vec across = Unit(Cross(rows[0], rows[1]));
    rows[1] = Unit(Cross(across, rows[0]));
    rows[2] = Dot(across, rows[2]) < 0 ? Scaled(across, -1) : across;
    if (Dot(Cross(rows[0], rows[1]), rows[2]) < 0) {
        pose.scale[least] = -pose.scale[least];
        rows[least] = Scaled(rows[least], -1);
    }
    SetRows(&pose.turn, rows[0], rows[1], rows[2]);
    if (unscaled56_.count(record)) {
        // The 5.6 reader plays a light unscaled: the turn takes the way the light shines unscaled
        // onto the way it shone scaled, and the scale is 1 (a 5.6 light carries nothing).
        const ox_VECTOR& d = static_cast<const ox_LIGHT*>(node)->direction;
        Vec shines = {0, 0, 0}, shone = {0, 0, 0};
        for (int r = 0; r < 3; ++r) {
            const double along = r == 0 ? d.x : r == 1 ? d.y : d.z;
            shines = {shines.x + along * rows[r].x, shines.y + along * rows[r].y, shines.z + along * rows[r].z};
            const double scaled = along * pose.scale[r];
            shone = {shone.x + scaled * rows[r].x, shone.y + scaled * rows[r].y, shone.z + scaled * rows[r].z};
        }
        if (Dot(shines, shines) > 0 && Dot(shone, shone) > 0) {
            ox_MATRIX turn;
            TurnOnto(Unit(shines), Unit(shone), &turn);
            Multiply3(pose.turn, turn, &pose.turn);
        }
        std::fill_n(pose.scale, 3, 1.0);
        pose.sheared = false;
    }
    // A light or camera looks along its aim as this pose's scale bends it.
    if (looks) {
        ox_MATRIX look;
        LookTurn(node, &look, pose.scale);
        Multiply3(look, pose.turn, &pose.turn);
        const ox_VECTOR written = WrittenPivot(record);
        const double p[3] = {written.x * pose.scale[0], written.y * pose.scale[1], written.z * pose.scale[2]};
        for (int c = 0; pivoted && c < 3; ++c)
            pose.at[c] += p[0] * pose.turn.m[0][c] + p[1] * pose.turn.m[1][c] + p[2] * pose.turn.m[2][c];
    }
    pose.valid = FiniteMatrix(pose.turn) && std::isfinite(pose.at[0]) && std::isfinite(pose.at[1]) &&
                 std::isfinite(pose.at[2]);
    pose.lost = !pose.valid;
    return pose;
}

ox_MATRIX LwsWriter::WrittenWorldAt(const ox_KFNODE* record, float time) const {
    uint32_t bits;
    std::memcpy(&bits, &time, sizeof bits);
    if (const auto known = writtenWorlds_.find({record, bits}); known != writtenWorlds_.end())
        return known->second;
    const ox_MATRIX world = WorkOutWrittenWorld(record, time);
    if (writtenWorlds_.size() >= kWrittenWorldsKept)
        writtenWorlds_.clear();
    writtenWorlds_.emplace(WorldKey{record, bits}, world);
    return world;
}

ox_MATRIX LwsWriter::WorkOutWrittenWorld(const ox_KFNODE* record, float time) const {
    if (!LooksOffItsKeys(record) && !PosedInFile(record)) {
        ox_MATRIX world = pose_.WorldAt(record->node, time);
        const auto own = turns_.find(record);
        double scale[3];
        if (own == turns_.end() || !OneLookScale(record, scale) || !scale[0] || !scale[1] || !scale[2])
            return world;
        // Its own keys with the look turn between its scale and its turn: the reader's item
        // stands at its offset and turns by scale × look × scale⁻¹ in its own axes first.
        const ox_VECTOR offset = ItemOffset(record);
        for (int c = 0; c < 3; ++c)
            world.m[3][c] += offset.x * world.m[0][c] + offset.y * world.m[1][c] + offset.z * world.m[2][c];
        ox_MATRIX bent = world;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                bent.m[r][c] = own->second.m[r][c] * scale[r] / scale[c];
        Multiply3(bent, world, &world);
        return world;
    }
    // Keyed from its look: the pose its keys give, under what it is written under (worked out once
    // for both).
    const ox_KFNODE* under = WrittenParent(record);
    const bool carried = under && under->node;
    const ox_MATRIX above = carried ? WrittenWorldAt(under, time) : ox_MATRIX{};
    const FoldedPose pose = FoldedPoseUnder(record, time, carried ? &above : nullptr);
    // A frame without a pose is left to the keys beside it; what rides on the item there is
    // keyed against where the scene plays it.
    if (!pose.valid)
        return pose_.WorldAt(record->node, time);
    ox_MATRIX local;
    SetRows(&local, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            local.m[r][c] = pose.turn.m[r][c] * pose.scale[r];
    // The reader moves the item by minus the pivot written before its keys.
    const ox_VECTOR pivot = unpivoted56_.count(record) ? ox_VECTOR{0, 0, 0} : WrittenPivot(record);
    for (int c = 0; c < 3; ++c)
        local.m[3][c] = pose.at[c] - (pivot.x * local.m[0][c] + pivot.y * local.m[1][c] + pivot.z * local.m[2][c]);
    if (!carried)
        return local;
    LwoApi()->MatrixMultiply(&local, &above, &local);
    return local;
}

std::vector<PoseKey> LwsWriter::FoldedKeys(ox_KFNODE* record) {
    OX_API* api = LwoApi();
    const double rate = frameRate_;
    ox_NODE* node = record->node;
    if (!node)
        return {};
    const ox_KFNODE* under = WrittenParent(record);
    ox_NODE* underNode = under ? under->node : nullptr;
    // Where the pose bends: the keys of every node animation that places the item or the item it
    // is written under (a key between frames gives both frames beside it).
    // A light shining at a target the file leaves out takes its way from the target's place.
    ox_NODE* shinesAt = ShinesAtLeftOut(record) ? record->target->node : nullptr;
    std::vector<float> times, keyTimes;
    for (ox_NODE* placed : {node, underNode, shinesAt})
        if (placed)
            for (const float time : pose_.PlacingKeyTimes(placed, nullptr)) {
                keyTimes.push_back(time);
                times.push_back(collector_->WrittenTime(time));
            }
    std::sort(keyTimes.begin(), keyTimes.end());
    std::vector<int> frames = FramesBesideTimes(times, rate, kOnFrame);
    frames.push_back(collector_->TimeToFrame(collector_->StartTime()));
    frames.push_back(collector_->TimeToFrame(collector_->EndTime()));

    bool sheared = false, lost = false, flat = false;
    const auto keyedAt = [&keyTimes](float time) { return std::binary_search(keyTimes.begin(), keyTimes.end(), time); };
    const auto wanted = [&](int frame) {
        PoseSample sample;
        // A frame is sampled at the time the engine plays it (the frame over its float rate), or
        // in the 6.0 layout, where a key of what places the item lies on the frame's written time
        // (a float step earlier at 29.97, as a LightWave file gives it), there: beside a step, a
        // reset or a repeat's end the two times play apart, and the key written on the frame holds
        // one. The older reader puts every key of a frame at the frame over the float rate.
        const float played = collector_->SceneTime(saveVersion_ == 2 ? static_cast<float>(frame) / frameRate_
                                                                     : KeyedFrameTime(frame));
        const float written = collector_->SceneTime(KeyedFrameTime(frame));
        const bool onWritten = saveVersion_ == 2 && keyedAt(written);
        const FoldedPose pose = FoldedPoseAt(record, onWritten ? written : played);
        sheared = sheared || pose.sheared;
        lost = lost || pose.lost;
        flat = flat || pose.flat;
        if (!pose.valid)
            return sample;
        LightWaveSample(api, pose.turn, pose.at, &sample);
        sample.scale[0] = pose.scale[0];
        sample.scale[1] = pose.scale[2];
        sample.scale[2] = pose.scale[1];
        lost = lost || !sample.valid;
        return sample;
    };
    PoseKeying how = LightWaveKeying(api);
    // What is written under the item turns with it: its turn's departure counts as far as they
    // reach (in the 5.6 layout a light or camera carries nothing: its riders are folded).
    const float start = collector_->SceneTime(collector_->StartTime());
    const ox_MATRIX world = pose_.WorldAt(node, start);
    std::vector<const ox_KFNODE*> below;
    if (const auto found = children_.find(record); found != children_.end())
        below = found->second;
    while (!below.empty()) {
        const ox_KFNODE* item = below.back();
        below.pop_back();
        if (const auto found = children_.find(item); found != children_.end())
            below.insert(below.end(), found->second.begin(), found->second.end());
        if (!item->node)
            continue;
        const ox_MATRIX there = pose_.WorldAt(item->node, start);
        const Vec apart = {static_cast<double>(there.m[3][0]) - world.m[3][0], static_cast<double>(there.m[3][1]) - world.m[3][1],
                           static_cast<double>(there.m[3][2]) - world.m[3][2]};
        const double d = std::sqrt(Dot(apart, apart));
        if (std::isfinite(d))
            how.reach = std::max(how.reach, d);
    }
    // A carrier that spins whole turns between two keys would look still at the checks.
    const TurnGauge turns = pose_.PlacingTurns(node);
    how.turning = [&](int from, int to) {
        return turns.Across(collector_->SceneTime(KeyedFrameTime(from)), collector_->SceneTime(KeyedFrameTime(to)));
    };
    bool thinned = false;
    std::vector<PoseKey> keys = KeyPoses(how, std::move(frames), wanted, &thinned);
    const std::string name = DisplayName(record, KindOf(record));
    if (thinned)
        thinnedFolds_.push_back(name);
    if (sheared)
        sheared_.push_back(name);
    if (flat)
        flattened_.push_back(name);
    if (lost)
        NoteNonFinite(record);
    return keys;
}

bool LwsWriter::ShinesAtLeftOut(const ox_KFNODE* record) const {
    if (NodeType(record) != kOxNodeLight || !record->target || !record->target->node || Target56(record))
        return false;
    const auto* light = static_cast<const ox_LIGHT*>(record->node);
    return light->kind != kOxLightPoint && saveVersion_ != 2;
}

bool LwsWriter::TurnsOffAngleLines(const ox_KFNODE* record) const {
    // A camera or a light that looks along its own line is keyed by LooksOffItsKeys. What is
    // written under one is keyed against the pose the reader gives it (WrittenWorldAt).
    const bool looks = NodeType(record) == kOxNodeCamera || turns_.count(record);
    ox_NODE_ANIMATION* track = looks ? nullptr : NodeAnimation(record);
    if (!track || (collector_->config.flags & kOxKfNoKeys) || track->GetKeyCount(kOxTrackRotation) < 2 ||
        HoldsOneValue(track, kOxTrackRotation))
        return false;
    for (int i = 0, n = track->GetKeyCount(kOxTrackRotation); i < n; ++i) {
        const auto* key = static_cast<const ox_ROTKEY*>(track->GetKey(kOxTrackRotation, i));
        if (key && key->mode == ox_ROTKEY::kEuler && key->order != kAnglesOrder)
            return true;
    }
    return false;
}

bool LwsWriter::OneLookScale(const ox_KFNODE* record, double scale[3]) const {
    const auto found = lookScales_.find(record);
    std::fill_n(scale, 3, 1.0);
    if (found == lookScales_.end())
        return true;
    std::copy_n(found->second.scale, 3, scale);
    return found->second.one;
}

bool LwsWriter::ScanLookScale(const ox_KFNODE* record, double scale[3]) const {
    std::fill_n(scale, 3, 1.0);
    bool uniform = true, same = true;
    ox_KFKEY first = {};
    bool any = false;
    for (int i = 0, n = collector_->KeyCount(const_cast<ox_KFNODE*>(record), kOxKfScaling); i < n; ++i) {
        ox_KFKEY key = {};
        collector_->GetScaleKey(const_cast<ox_KFNODE*>(record), i, &key);
        if (!FiniteKey(key, 3))
            continue;
        if (!any)
            first = key;
        any = true;
        uniform = uniform && key.value[0] == key.value[1] && key.value[1] == key.value[2] && key.value[0] != 0;
        same = same && std::equal(key.value, key.value + 3, first.value);
    }
    // A scale the same along every axis bends no look.
    if (uniform)
        return true;
    if (!same)
        return false;
    std::copy_n(first.value, 3, scale);
    return true;
}

bool LwsWriter::LooksOffItsKeys(const ox_KFNODE* record) const { return record && lookKeyed_.count(record); }

bool LwsWriter::ScanLooksOffItsKeys(const ox_KFNODE* record) const {
    if (!record || !turns_.count(record) || (collector_->config.flags & kOxKfNoKeys) || ViewedCamera(record))
        return false;
    // The reader plays straight lines of the angles of the look turn times the item's turn, which
    // no straight lines of the item's own angles give: a turning item is keyed from its look.
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (track && track->GetKeyCount(kOxTrackRotation) > 1 && !HoldsOneValue(track, kOxTrackRotation))
        return true;
    double scale[3];
    if (!OneLookScale(record, scale))
        return true;
    // Its own keys with a look turn that takes the scale in; what rides on it would take the
    // turn back through a scale that differs along its axes, a shear, so a carrier that scales
    // so is keyed from its look and its riders from their played pose against it.
    return carriers_.count(record) && !(scale[0] == scale[1] && scale[1] == scale[2]);
}

bool LwsWriter::RidesOnBentLook(const ox_KFNODE* record) const {
    const ox_KFNODE* under = WrittenParent(record);
    return under && LooksOffItsKeys(under);
}

bool LwsWriter::RidesOnPosed(const ox_KFNODE* record) const {
    const ox_KFNODE* under = WrittenParent(record);
    if (!under || (collector_->config.flags & kOxKfNoKeys))
        return false;
    if (const auto known = ridesOnPosed_.find(record); known != ridesOnPosed_.end())
        return known->second;
    // The items above first, so that a deep chain is walked once.
    std::vector<const ox_KFNODE*> chain = {record};
    for (const ox_KFNODE* up = under; up && !ridesOnPosed_.count(up) && WrittenParent(up); up = WrittenParent(up))
        chain.push_back(up);
    bool rides = false;
    for (size_t i = chain.size(); i-- > 0;) {
        const ox_KFNODE* carrier = WrittenParent(chain[i]);
        rides = LooksOffItsKeys(carrier) || TurnsOffAngleLines(carrier) || RidesOnPosed(carrier) ||
                (saveVersion_ != 2 && PosedInFile(carrier));
        ridesOnPosed_[chain[i]] = rides;
    }
    return rides;
}

bool LwsWriter::KeyedFromPose(const ox_KFNODE* record) const {
    return TurnsOffAngleLines(record) || LooksOffItsKeys(record) || RidesOnBentLook(record) || RidesOnPosed(record);
}

bool LwsWriter::PosedInFile(const ox_KFNODE* record) const {
    if (!record || !record->node || (collector_->config.flags & kOxKfNoKeys))
        return false;
    // Asked at every frame of what rides on it: worked out once (TurnsOffAngleLines reads every
    // rotation key).
    if (const auto known = posedInFile_.find(record); known != posedInFile_.end())
        return known->second;
    const bool posed = KeyedFromPose(record) ||
                       (saveVersion_ != 2 && (WrittenParent(record) != record->parent || unpivoted56_.count(record) ||
                                              ShinesAtLeftOut(record) || unscaled56_.count(record)));
    posedInFile_[record] = posed;
    return posed;
}

void LwsWriter::WarnLeftOut() {
    OX_API* api = LwoApi();
    // One warning for each kind, naming its items.
    const auto warn = [api](const std::vector<std::string>& names, const std::string& text) {
        if (!names.empty())
            api->AddMessageA(2, ("LightWave scene export: " + text + QuotedNames(names)).c_str());
    };
    warn(unrolled_, "these cameras carry other items, which LightWave's bank would turn with them; their roll is not "
                    "saved: ");
    warn(nonFinite_, "these items have keys or values that are no finite number, which the file leaves out (their "
                     "motion is written from their other keys): ");
    warn(lostRolls_, "the roll of these cameras is no finite number at some times, which their keys leave out: ");
    warn(pivotAims_, "the 5.6 layout aims at an item's pivot; these lights and cameras aim at the origin of an item "
                     "with a pivot, and are saved aiming at its pivot: ");
    // What is written under a sheared item is keyed against the pose written for it: only the
    // sheared item's own rows are lost.
    warn(sheared_, "these items ride on a light or camera that scales differently along its axes; against the item "
                   "they are written under that scale shears them, which no key holds: their rows are saved without "
                   "the shear, and what rides on them keeps its place: ");
    warn(flattened_, "these items are scaled to nothing along two axes at some frames, where no turn holds them; "
                     "between the frames that have one they move along straight lines: ");
    warn(thinnedFolds_, "these items ride on a light or camera and need more keys than " + std::to_string(kMaxViewKeys) +
                            " an item; between the keys written they move along straight lines: ");
    warn(thinnedViews_, "the view of these cameras needs more keys than " + std::to_string(kMaxViewKeys) +
                            " a camera; between the keys written it turns along straight lines: ");
}

void LwsWriter::NoteNonFinite(const ox_KFNODE* record) {
    const std::string name = DisplayName(const_cast<ox_KFNODE*>(record), KindOf(record));
    if (std::find(nonFinite_.begin(), nonFinite_.end(), name) == nonFinite_.end())
        nonFinite_.push_back(name);
}

double LwsWriter::FiniteOr0(const ox_KFNODE* record, double value) {
    if (std::isfinite(value))
        return value;
    NoteNonFinite(record);
    return 0;
}

bool LwsWriter::FiniteTrack(const ox_KFNODE* record) const {
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (!track)
        return true;
    const auto finite = [](std::initializer_list<float> values) {
        return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
    };
    for (int kind : {int(kOxTrackPosition), int(kOxTrackRotation), int(kOxTrackScale)})
        for (int i = 0, n = track->GetKeyCount(kind); i < n; ++i) {
            const ox_KEY* key = track->GetKey(kind, i);
            if (!key)
                continue;
            if (!std::isfinite(key->time) || !finite({key->params[0], key->params[1], key->params[2]}))
                return false;
            if (kind != kOxTrackRotation) {
                const ox_VECTOR& v = static_cast<const ox_VECKEY*>(key)->value;
                if (!finite({v.x, v.y, v.z}))
                    return false;
                continue;
            }
            const auto* r = static_cast<const ox_ROTKEY*>(key);
            const bool ok = r->mode == ox_ROTKEY::kQuaternion ? finite({r->quat.x, r->quat.y, r->quat.z, r->quat.w})
                            : r->mode == ox_ROTKEY::kEuler    ? finite({r->euler.x, r->euler.y, r->euler.z})
                                                              : finite({r->axis.x, r->axis.y, r->axis.z, r->axis.angle});
            if (!ok)
                return false;
        }
    return true;
}

ox_VECTOR LwsWriter::WrittenPivot(const ox_KFNODE* record) const {
    const ox_VECTOR& p = record->pivot;
    const auto own = turns_.find(record);
    double scale[3];
    // Keyed from its look, the keys take in the pivot as it is written.
    if (own == turns_.end() || LooksOffItsKeys(record) || !OneLookScale(record, scale))
        return p;
    // A turned light's pivot lies in its own axes, which the look turn moves: it is written turned
    // back through the item's scale (pivot × scale × turn⁻¹ × scale⁻¹), so that it stays where it
    // was.
    const bool flat = !scale[0] || !scale[1] || !scale[2];
    float v[3] = {p.x, p.y, p.z};
    for (int c = 0; c < 3 && !flat; ++c)
        v[c] = static_cast<float>(v[c] * scale[c]);
    TurnBack(own->second, v);
    for (int c = 0; c < 3 && !flat; ++c)
        v[c] = static_cast<float>(v[c] / scale[c]);
    return {v[0], v[1], v[2]};
}

void LwsWriter::WritePivot(ox_KFNODE* record, const char* keyword) {
    const ox_VECTOR& p = record->pivot;
    if ((p.x == 0 && p.y == 0 && p.z == 0) || NodeType(record) == kOxNodeCamera)
        return;
    const ox_VECTOR written = WrittenPivot(record);
    float pivot[3] = {written.x, written.y, written.z};
    for (float& v : pivot)
        v = static_cast<float>(FiniteOr0(record, v));
    // Positions go out with the engine's y and z exchanged, as the motions write them.
    line_.assign(keyword);
    for (float v : {pivot[0], pivot[2], pivot[1]}) {
        line_ += ' ';
        LwsAppendFloat(line_, v);
    }
    Line(line_);
}

bool LwsWriter::Splined(const ox_KFNODE* record, int kind) const {
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    return track && (kind == kOxTrackPosition || kind == kOxTrackScale) && (track->GetTrackFlags(kind) & kOxTrackSpline) &&
           track->GetKeyCount(kind) > 2;
}

ox_NODE_ANIMATION* LwsWriter::NodeAnimation(const ox_KFNODE* record) const {
    auto* animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(0));
    return animation && record->node ? animation->FindNodeAnimation(record->node) : nullptr;
}

int LwsWriter::RepeatFlags(const ox_KFNODE* record, int kind) const {
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (!track || track->GetKeyCount(kind) < 2)
        return 0;
    return track->GetTrackFlags(kind) & (kOxTrackRepeatBefore | kOxTrackRepeatAfter);
}

bool LwsWriter::AimHelper(const ox_KFNODE* record, const std::unordered_set<const ox_KFNODE*>& aimedAt) const {
    const ox_KFNODE* item = record->parent;
    if (NodeType(record) != kOxNodeDummy || !item || record->childCount > 0 || !aimedAt.count(record) || !record->name ||
        std::string_view(record->name) != "Target")
        return false;
    const ox_VECTOR pivot = item->pivot;
    if (pivot.x == 0 && pivot.y == 0 && pivot.z == 0)
        return false;
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (!track || track->GetKeyCount(kOxTrackPosition) != 1 || track->GetKeyCount(kOxTrackRotation) != 0 ||
        track->GetKeyCount(kOxTrackScale) != 0)
        return false;
    ox_VECTOR pivotOwn = {0, 0, 0}, at = {0, 0, 0};
    track->GetPivot(&pivotOwn);
    track->EvaluateTrack(kOxTrackPosition, 0, &at);
    return pivotOwn.x == 0 && pivotOwn.y == 0 && pivotOwn.z == 0 && at.x == pivot.x && at.y == pivot.y && at.z == pivot.z;
}

const ox_KFNODE* LwsWriter::Target56(const ox_KFNODE* record) const {
    const ox_KFNODE* target = record->target;
    if (target && aimHelpers_.count(target))
        target = target->parent;
    return target && target != record && ItemPosition(target) >= 1 ? target : nullptr;
}

void LwsWriter::NotePivotAim(const ox_KFNODE* record, const ox_KFNODE* target) {
    // Through an aim helper the aim is at the pivot already.
    if (record->target != target)
        return;
    if ((target->pivot.x == 0 && target->pivot.y == 0 && target->pivot.z == 0) || unpivoted56_.count(target))
        return;
    const std::string name = DisplayName(const_cast<ox_KFNODE*>(record), KindOf(record));
    if (std::find(pivotAims_.begin(), pivotAims_.end(), name) == pivotAims_.end())
        pivotAims_.push_back(name);
}

int LwsWriter::MotionChannels(ox_KFNODE* record, int kind) {
    if (kind != kKindLight && kind != kKindCamera)
        return 9;
    bool scaled = false;
    for (int i = 0, n = std::max(collector_->KeyCount(record, kOxKfScaling), 1); i < n; ++i) {
        ox_KFKEY key = {};
        collector_->GetScaleKey(record, i, &key);
        // A scale key that is no finite number is left out whichever way the item is keyed.
        if (!FiniteKey(key, 3)) {
            if (i < collector_->KeyCount(record, kOxKfScaling))
                NoteNonFinite(record);
            continue;
        }
        scaled = scaled || key.value[0] != 1 || key.value[1] != 1 || key.value[2] != 1;
    }
    // A viewed camera's keys are its view's (it carries nothing).
    if (ViewedCamera(record))
        return 6;
    return scaled ? 9 : 6;
}

ox_KFNODE* LwsWriter::WrittenParent(const ox_KFNODE* record) const {
    if (const auto known = writtenParents_.find(record); known != writtenParents_.end())
        return known->second;
    ox_KFNODE* parent = record->parent;
    if (saveVersion_ == 2)
        return parent && ItemId(parent) ? parent : nullptr;
    // The older reader links a parent among the objects only.
    while (parent && ObjectIndex(parent) < 0)
        parent = parent->parent;
    return parent;
}
