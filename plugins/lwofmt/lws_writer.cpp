// The LightWave scene writer: collector set-up, object files, item numbering, names and numbers as
// text, pivots, aims, and keys in LightWave's axes (lws_writer.h maps the writer's other files).
#include "lws_writer.h"

#include <algorithm>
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
#include "lws_bodies.h"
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
constexpr int kRollProperty = 500;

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

bool IsIdentity3(const ox_MATRIX& m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (m.m[r][c] != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}

}  // namespace

// ---- Numbers and names ---------------------------------------------------------------------------

namespace {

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

int LwsExport(ox_IOSTREAM* stream, ox_SCENE* scene) {
    if (!stream || !scene || !LwoApi())
        return 0;
    try {
        // The layout, decided once: each has its writer.
        const int version = LwoApi()->GetOptionInt(&kLwsTypeId, "SaveVersion", 1);
        std::unique_ptr<LwsWriter> writer;
        if (version == 2)
            writer = std::make_unique<LwsWriter60>(stream, scene, version);
        else
            writer = std::make_unique<LwsWriter56>(stream, scene, version);
        return writer->WriteLWS();
    } catch (const std::bad_alloc&) {
        LwoApi()->AddMessageA(1, kOutOfMemory);
        return 0;
    }
}

LwsWriter::LwsWriter(ox_IOSTREAM* stream, ox_SCENE* scene, int saveVersion)
    : stream_(stream), scene_(scene), layout_(RulesOf(saveVersion)) {}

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
    if (layout_.body56)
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
    WriteBody();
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
        WriteBody();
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
    carriers_.clear();
    keyings_.clear();
    aimHelpers_.clear();
    thinnedViews_.clear();
    lostRolls_.clear();
    nonFinite_.clear();
    sheared_.clear();
    flattened_.clear();
    shineNowhere_.clear();
    pivotAims_.clear();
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
        if (layout_.body56 && AimHelper(record, aimedAt)) {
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
    if (!layout_.body56)
        items_.insert(items_.end(), cameras.begin(), cameras.end());
    else if (camera56_)
        items_.push_back(camera56_);
    if (layout_.body56 && cameras.size() > 1) {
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
    DecideKeyings();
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

int LwsWriter::WrittenRepeats(int flags) const {
    if (!reversed_)
        return flags;
    return (flags & kOxTrackRepeatBefore ? kOxTrackRepeatAfter : 0) | (flags & kOxTrackRepeatAfter ? kOxTrackRepeatBefore : 0);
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
        return KeyingOf(record).viewed ? ox_VECTOR{0, 0, 0} : static_cast<const ox_CAMERA*>(record->node)->eye;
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

float LwsWriter::KeyedFrameTime(long long frame) const {
    // The older reader divides the frame by the rate as a float, as the engine plays frames; a key
    // a float step before that time (frame / 29.97) would leave the frame to what follows the key.
    if (layout_.body56)
        return static_cast<float>(static_cast<double>(frame) / frameRate_);
    return FrameTime(frame, WrittenRate(static_cast<float>(frameRate_)));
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

void LwsWriter::CollectedKey(const ox_KFNODE* record, int channel, int index, ox_KFKEY* out) const {
    auto* keyed = const_cast<ox_KFNODE*>(record);
    if (channel == kOxKfTranslation)
        collector_->GetPositionKey(keyed, index, out);
    else if (channel == kOxKfRotation)
        collector_->GetRotationKey(keyed, index, out);
    else
        collector_->GetScaleKey(keyed, index, out);
    // A channel the engine holds no key for is one key of the record's local matrix: its world
    // against its parent's as the scene stands when saved. Where the parent is flat along an axis
    // there, no inverse holds, and the value is the rounding's; the node's own animation plays the
    // same value at every time, which is taken from there instead. (Its rotation keeps the
    // collector's.)
    ox_NODE* node = record->node;
    ox_NODE_ANIMATION* track = NodeAnimation(record);
    if (channel == kOxKfRotation || !node || !track ||
        track->GetKeyCount(channel == kOxKfTranslation ? kOxTrackPosition : kOxTrackScale) > 0)
        return;
    const ox_KFNODE* above = record->parent;
    while (above && !above->node)
        above = above->parent;
    if (!above || above->node != node->Parent())
        return;
    const ox_MATRIX& world = above->node->Matrix();
    const bool finite = std::all_of(&world.m[0][0], &world.m[0][0] + 16, [](double v) { return std::isfinite(v); });
    if (finite && !FlatSomewhere(world))
        return;
    const ox_MATRIX local = pose_.LocalAt(node, collector_->SceneTime(out->time));
    const auto& m = local.m;
    if (channel == kOxKfTranslation) {
        // The local matrix places the pivot's negative: the place is the matrix's without it.
        const double p[3] = {record->pivot.x, record->pivot.y, record->pivot.z};
        for (int c = 0; c < 3; ++c)
            out->value[c] = static_cast<float>(m[3][c] + p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c]);
        return;
    }
    // The rows' lengths, a mirror's sign in the x scale, as the collector gives a scale.
    const double own = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    for (int r = 0; r < 3; ++r)
        out->value[r] = static_cast<float>(std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]));
    if (own < 0)
        out->value[0] = -out->value[0];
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
    if ((target->pivot.x == 0 && target->pivot.y == 0 && target->pivot.z == 0) || KeyingOf(target).unpivoted56)
        return;
    const std::string name = DisplayName(const_cast<ox_KFNODE*>(record), KindOf(record));
    if (std::find(pivotAims_.begin(), pivotAims_.end(), name) == pivotAims_.end())
        pivotAims_.push_back(name);
}

ox_KFNODE* LwsWriter::WrittenParent(const ox_KFNODE* record) const {
    if (const auto known = writtenParents_.find(record); known != writtenParents_.end())
        return known->second;
    ox_KFNODE* parent = record->parent;
    if (!layout_.body56)
        return parent && ItemId(parent) ? parent : nullptr;
    // The older reader links a parent among the objects only.
    while (parent && ObjectIndex(parent) < 0)
        parent = parent->parent;
    return parent;
}

bool LwsWriter::SpansRange(float front, float back, float lo, float hi) const {
    for (const float t : {front, back, lo, hi})
        if (!OnFrame(t, frameRate_) || !(std::fabs(static_cast<double>(t) * frameRate_) < kFrameLimit))
            return false;
    return FrameOf(front, frameRate_) == FrameOf(lo, frameRate_) && FrameOf(back, frameRate_) == FrameOf(hi, frameRate_);
}

long long LwsWriter::TakeFrames(long long wanted, const ox_KFNODE* record, bool whole) {
    const long long granted = whole && wanted > framesLeft_ ? 0 : std::clamp(wanted, 0LL, framesLeft_);
    framesLeft_ -= granted;
    if (granted < wanted && record) {
        const std::string name = DisplayName(const_cast<ox_KFNODE*>(record), KindOf(record));
        if (std::find(cut_.begin(), cut_.end(), name) == cut_.end())
            cut_.push_back(name);
    }
    return granted;
}

bool LwsWriter::BesideItsFrame(float time) const {
    if (!OnFrame(time, frameRate_) || !(std::fabs(static_cast<double>(time) * frameRate_) < kFrameLimit))
        return false;
    const long long frame = collector_->TimeToFrame(time);
    return static_cast<float>(static_cast<double>(frame) / frameRate_) != time;
}
