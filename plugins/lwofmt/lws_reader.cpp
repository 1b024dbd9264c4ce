#include "lws_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>

#include "lwo_module.h"
#include "lws_internal.h"
#include "lws_sampling_internal.h"
#include "ox_animation.h"
#include "ox_objects.h"
#include "ox_scene.h"

namespace {

constexpr int kFlipEverything = 0xFFFF;
// The whole scene is read into memory: scenes are text of a few megabytes at most, and a line is
// then never cut whatever its length.
constexpr size_t kMaxSceneBytes = size_t{256} << 20;
constexpr int kReadChunk = 1 << 16;
constexpr int kAnimationLinkAndRange = 3;
constexpr int kHostSetFrameRate = 5;
constexpr char kNoItem[] = "lws: the file holds no item; no scene is read";

// The keywords that begin a new item, per grammar, in their order of testing. The older grammar
// knows "AddCamera" too: scenes between the two generations begin their camera with it and put
// "ShowCamera" inside the camera's block.
constexpr const char* kOlderBlockKeywords[] = {"LoadObject", "AddNullObject", "AmbientColor", "AddLight",
                                               "ShowCamera", "SolidBackdrop", "RenderMode",   "ViewMode",
                                               "AddCamera"};
constexpr const char* kNewerBlockKeywords[] = {"LoadObject", "LoadObjectLayer", "AddNullObject", "AmbientColor",
                                               "AddLight",   "AddCamera",       "SolidBackdrop", "RenderMode",
                                               "ViewMode",   "AddBone"};

// Zoom factors and their fields of view in degrees (2 atan(1 / zoom), rounded to two decimals).
struct ZoomTable {
    static constexpr int kCount = 45;
    double zoom[kCount];
    double degrees[kCount];
    ZoomTable() {
        static constexpr double kTail[] = {4, 5, 6, 7, 8, 9, 10, 15, 20, 30, 40, 50, 100, 500, 1000};
        for (int i = 0; i < 30; ++i)
            zoom[i] = (i + 1) / 10.0;
        for (int i = 0; i < 15; ++i)
            zoom[30 + i] = kTail[i];
        for (int i = 0; i < kCount; ++i)
            degrees[i] = std::round(2.0 * std::atan(1.0 / zoom[i]) * 180.0 / 3.14159265358979323846 * 100.0) / 100.0;
    }
};
const ZoomTable& Zooms() {
    static const ZoomTable table;
    return table;
}
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 180.0 * 0.3183098861837907;

// What one object load tells the object reader on this thread, put back afterwards.
class SceneLoadScope {
public:
    explicit SceneLoadScope(int layerFilter) : saved_(LwoLoad()) {
        LwoLoad().sceneImport = 1;
        LwoLoad().layerFilter = layerFilter;
    }
    ~SceneLoadScope() { LwoLoad() = saved_; }
    SceneLoadScope(const SceneLoadScope&) = delete;
    SceneLoadScope& operator=(const SceneLoadScope&) = delete;

private:
    LwoLoadContext saved_;
};

LwsObjectLoadFn g_loadWatch = nullptr;
void* g_loadWatchUser = nullptr;

}  // namespace

void LwsSetObjectLoadWatch(LwsObjectLoadFn watch, void* user) {
    g_loadWatch = watch;
    g_loadWatchUser = user;
}

float ZoomToFov(float zoom) {
    const ZoomTable& t = Zooms();
    double degrees = t.degrees[0];
    if (!(zoom > t.zoom[0]))
        degrees = t.degrees[0];
    else if (zoom >= t.zoom[ZoomTable::kCount - 1])
        degrees = t.degrees[ZoomTable::kCount - 1];
    else
        for (int i = 0; i + 1 < ZoomTable::kCount; ++i)
            if (zoom <= t.zoom[i + 1]) {
                const double f = (zoom - t.zoom[i]) / (t.zoom[i + 1] - t.zoom[i]);
                degrees = t.degrees[i] + f * (t.degrees[i + 1] - t.degrees[i]);
                break;
            }
    return static_cast<float>(degrees * kDegreesToRadians);
}

float FovToZoom(float radians) {
    const ZoomTable& t = Zooms();
    const double degrees = radians * kRadiansToDegrees;
    if (degrees >= t.degrees[0])
        return static_cast<float>(t.zoom[0]);
    if (!(degrees > t.degrees[ZoomTable::kCount - 1]))
        return static_cast<float>(t.zoom[ZoomTable::kCount - 1]);
    for (int i = 0; i + 1 < ZoomTable::kCount; ++i) {
        if (degrees == t.degrees[i])
            return static_cast<float>(t.zoom[i]);
        if (degrees > t.degrees[i + 1]) {
            const double f = (degrees - t.degrees[i]) / (t.degrees[i + 1] - t.degrees[i]);
            return static_cast<float>(t.zoom[i] + f * (t.zoom[i + 1] - t.zoom[i]));
        }
    }
    return static_cast<float>(t.zoom[ZoomTable::kCount - 1]);
}

// ---- The import -----------------------------------------------------------------------------------

int LwsImport(ox_IOSTREAM* in, ox_SCENE* scene) {
    OX_API* api = LwoApi();
    if (!in || !scene || !api)
        return 0;
    const int first = api->GetOptionInt(&kLwsTypeId, "propmt0", 1);
    if (first)
        api->SetOptionStringA(&kLwsTypeId, "Folders\\0", "c:\\newtek");
    if (scene->GetInfo(9, nullptr) || first) {
        if (api->ShowImportOptions(&kLwsTypeId))
            return 0;
        if (first)
            api->SetOptionInt(&kLwsTypeId, "propmt0", 0);
    }
    // A scene whose keys take more memory than there is fails as a whole, rather than open with
    // keys passed over.
    std::unique_ptr<TLWSReader> reader;
    int result = 0;
    try {
        reader = std::make_unique<TLWSReader>(in, scene);
        result = reader->Read();
    } catch (const std::bad_alloc&) {
        api->AddMessageA(1, "lws: out of memory; the scene is not read");
        return 0;
    }
    // The objects came in unflipped; the scene turns into the engine's space once, as a whole.
    scene->FlipCoordinateSystem(kFlipEverything);
    reader->FixLightWaveHierarchy();
    scene->UpdateMeshes();
    if (api->GetOptionInt(&kLwsTypeId, "joinmat", 1))
        scene->MergeDuplicateMaterials();
    reader.reset();
    return result;
}

// ---- The reader -----------------------------------------------------------------------------------

TLWSReader::TLWSReader(ox_IOSTREAM* in, ox_SCENE* scene) : in_(in), scene_(scene), sampler_(std::make_unique<TrackSampler>()) {
    if (!in_)
        return;
    // The scene's own path, for the objects beside it; never cut.
    std::u16string name(4096, u'\0');
    if (in_->GetFileName(name.data(), static_cast<int>(name.size())) > 0)
        sceneFile_ = name.c_str();
}

TLWSReader::~TLWSReader() = default;

int TLWSReader::LoadText() {
    if (loaded_)
        return 1;
    loaded_ = 1;
    if (!in_)
        return 0;
    size_t size = 0;
    // A stream that knows its length is read into one block of that size.
    if (const int known = in_->GetSize(); known > 0 && static_cast<size_t>(known) + kReadChunk <= kMaxSceneBytes)
        text_.reserve(static_cast<size_t>(known) + kReadChunk);
    for (;;) {
        if (size + kReadChunk > kMaxSceneBytes) {
            if (LwoApi())
                LwoApi()->AddMessageA(1, "lws: the scene is larger than 256 MB and is not read");
            text_.clear();
            return 0;
        }
        text_.resize(size + kReadChunk);
        const int got = in_->Read(text_.data() + size, kReadChunk);
        if (got <= 0)
            break;
        size += static_cast<size_t>(got);
        if (got < kReadChunk)
            break;
    }
    text_.resize(size);
    return 1;
}

int TLWSReader::ReadLine(int flags) {
    if (!loaded_ && !LoadText())
        return 0;
    stoppedAt_ = -1;
    stopKeyword_ = nullptr;
    const size_t size = text_.size();
    while (at_ < size) {
        lineStart_ = at_;
        size_t end = at_;
        while (end < size && text_[end] != '\n' && text_[end] != '\r')
            ++end;
        std::string_view line(text_.data() + at_, end - at_);
        at_ = end;
        if (at_ < size)
            at_ += text_[at_] == '\r' && at_ + 1 < size && text_[at_ + 1] == '\n' ? 2 : 1;
        line = SkipBlanks(line);
        if (line.empty())
            continue;
        if (flags & kStopAtBlock) {
            const bool newer = version_ >= 3;
            const auto* keywords = newer ? kNewerBlockKeywords : kOlderBlockKeywords;
            const int count = newer ? static_cast<int>(std::size(kNewerBlockKeywords))
                                    : static_cast<int>(std::size(kOlderBlockKeywords));
            // The older grammar has no object layers: a stray "LoadObjectLayer" line inside a
            // block is passed over there rather than taken for a "LoadObject".
            const bool strayLayer = !newer && StartsWithNoCase(line, "LoadObjectLayer");
            for (int k = 0; k < count; ++k)
                if (StartsWithNoCase(line, keywords[k]) && !(strayLayer && k == 0)) {
                    // Kept for the next read, which sees it again.
                    stoppedAt_ = k;
                    stopKeyword_ = keywords[k];
                    at_ = lineStart_;
                    return 0;
                }
        }
        line_ = line;
        if (flags & kSplit) {
            size_t e = 0;
            while (e < line.size() && line[e] != ' ' && line[e] != '\t')
                ++e;
            word_ = line.substr(0, e);
            argument_ = SkipBlanks(line.substr(e));
        } else {
            word_ = line;
            argument_ = {};
        }
        return 1;
    }
    return 0;
}

int TLWSReader::IsKeyword(const char* keyword) const { return EqualsNoCase(word_, keyword) ? 1 : 0; }

int TLWSReader::Read() {
    if (!ReadLine(kSplit) || !IsKeyword("LWSC"))
        return 0;
    if (!ReadLine(kSplit)) {
        // A scene file cut after its first line holds no item, as one cut after its version does.
        Message(1, kNoItem);
        return 0;
    }
    version_ = AsInt(word_);
    animation_ = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    while (ReadLine(kSplit)) {
        if (IsKeyword("FirstFrame")) {
            firstFrame_ = AsFloat(argument_);
            rangeLines_ |= kFirstFrameLine;
        } else if (IsKeyword("LastFrame")) {
            lastFrame_ = AsFloat(argument_);
            rangeLines_ |= kLastFrameLine;
        } else if (IsKeyword("FrameStep")) {
            frameStep_ = AsFloat(argument_);
            if (!(frameStep_ > 0))
                frameStep_ = 1.0f;
        } else if (IsKeyword("FramesPerSecond")) {
            // Key times are frames divided by the rate: a rate of 0, below 0 or not finite
            // would make them infinite or not numbers.
            const float rate = AsFloat(argument_);
            if (std::isfinite(rate) && rate > 0) {
                framesPerSecond_ = rate;
            } else if (!warnedRate_) {
                warnedRate_ = 1;
                Message(2, "lws: a FramesPerSecond that is not a number above 0 is passed over");
            }
        } else if (IsKeyword("LoadObject")) {
            LoadObject(0);
        } else if (IsKeyword("LoadObjectLayer")) {
            LoadObjectLayer();
        } else if (IsKeyword("AddNullObject")) {
            LoadObject(1);
        } else if (IsKeyword("AddLight")) {
            AddLight();
        } else if (IsKeyword("ShowCamera")) {
            AddCamera(0);
        } else if (IsKeyword("AddCamera")) {
            AddCamera(1);
        } else if (IsKeyword("AddBone")) {
            AddBone(-1, nullptr);
        }
    }
    if (items_.empty()) {
        // Header lines alone, or a file cut before its first item: nothing to open.
        Message(1, kNoItem);
        return 0;
    }
    if (readInPart_)
        Message(2, "lws: the file ends early; it was read only in part");
    LinkBones();
    MakeSamples();
    if (!unscaledLights_.empty())
        Message(2, ("lws: the 5.6 layout plays a light unscaled; these lights are keyed with a scale, which is not "
                    "played: " + ItemNames(unscaledLights_)).c_str());
    if (animation_) {
        animation_->Prepare(kAnimationLinkAndRange);
        KeepFileRange();
    }
    scene_->SetInfo(35, reinterpret_cast<intptr_t>(version_ >= 3 ? "Lightwave scene 6.0" : "Lightwave scene 5.6"));
    if (animation_)
        animation_->SetTime(0.0f);
    if (OxHostCallbackFn host = scene_->HostCallback()) {
        float rate = framesPerSecond_;
        host(scene_, kHostSetFrameRate, 0, 0, &rate);
    }
    return 1;
}

TLWSReader::FileRange TLWSReader::Ranges(bool warn) {
    FileRange range;
    float first = 0, last = 0;
    range.played = animation_ && animation_->GetTimeRange(&first, &last) != 0;
    // A frame line the engine cannot play (not a number, beyond the frames an int counts) is left
    // out of both ranges.
    const auto usable = [&](float frame, const char* keyword) {
        const double time = static_cast<double>(frame) / framesPerSecond_;
        const bool ok = std::isfinite(frame) && std::fabs(static_cast<double>(frame)) <= INT32_MAX && std::isfinite(time) &&
                        std::isfinite(static_cast<float>(time));
        if (!ok && warn && !warnedRange_) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "lws: %s %g is no frame a scene can play; the file's own frame range is not kept", keyword,
                          static_cast<double>(frame));
            Message(2, text);
        }
        return ok;
    };
    const auto take = [&](float frame) {
        const float time = frame / framesPerSecond_;
        first = range.played ? std::min(first, time) : time;
        last = range.played ? std::max(last, time) : time;
        range.played = true;
    };
    const bool firstOk = (rangeLines_ & kFirstFrameLine) && usable(firstFrame_, "FirstFrame");
    const bool lastOk = (rangeLines_ & kLastFrameLine) && usable(lastFrame_, "LastFrame");
    // Said once an import, however often the range is taken again.
    if (warn)
        warnedRange_ = 1;
    if (firstOk)
        take(firstFrame_);
    if (lastOk)
        take(lastFrame_);
    range.first = first;
    range.last = last;
    // The file's own range beside it, as written; an end the file does not name is the played one.
    const bool anyLine = rangeLines_ != 0;
    range.kept = anyLine && range.played && (firstOk || !(rangeLines_ & kFirstFrameLine)) &&
                 (lastOk || !(rangeLines_ & kLastFrameLine));
    range.keptFirst = firstOk ? firstFrame_ / framesPerSecond_ : first;
    range.keptLast = lastOk ? lastFrame_ / framesPerSecond_ : last;
    return range;
}

void TLWSReader::KeepFileRange() {
    // Preparing took the range from the keys; the file's own frames widen it, so that a scene
    // keeps its length when its keys end early (keys outside the file's frames stay in it). The
    // file's own range is kept beside it, for a save to write back as the file has it.
    if (!animation_ || !rangeLines_)
        return;
    const FileRange range = Ranges(/*warn=*/true);
    if (!range.played)
        return;
    animation_->SetStart(range.first);
    animation_->SetLength(range.last - range.first);
    if (range.kept) {
        const float kept[2] = {range.keptFirst, range.keptLast};
        scene_->SetInfo(kOxInfoKeptFrameRange, reinterpret_cast<intptr_t>(kept));
    }
}

std::string TLWSReader::ItemNames(const std::vector<LwsItem*>& items) const {
    // Named once the items have their names; a long list is cut short.
    constexpr size_t kNamed = 20;
    std::string text;
    for (size_t i = 0; i < items.size() && i < kNamed; ++i) {
        char name[128] = {};
        if (items[i]->node)
            (void)items[i]->node->GetName(name, static_cast<int>(sizeof name));
        text += i ? ", \"" : "\"";
        text += name;
        text += '"';
    }
    if (items.size() > kNamed)
        text += " and " + std::to_string(items.size() - kNamed) + " more";
    return text;
}

void TLWSReader::WarnThinned() {
    const std::vector<TrackSampler::Thinned>& thinned = sampler_->ThinnedTracks();
    if (thinned.empty())
        return;
    // Each item, in the order met, at the coarsest step of its tracks; at its keys only is the
    // coarsest of all.
    std::vector<LwsItem*> order;
    std::unordered_map<LwsItem*, double> steps;
    for (const TrackSampler::Thinned& t : thinned) {
        const double step = t.step > 0 ? t.step : HUGE_VAL;
        const auto [at, added] = steps.try_emplace(t.item, step);
        if (added)
            order.push_back(t.item);
        else
            at->second = std::max(at->second, step);
    }
    std::map<double, std::vector<LwsItem*>> byStep;
    for (LwsItem* item : order)
        byStep[steps[item]].push_back(item);
    char head[160];
    std::snprintf(head, sizeof head, "lws: the scene asks for %.0f sampled keys and may make %zu; sampled", sampler_->Asked(),
                  SampleAllowance(keyLineBytes_));
    std::string text = head;
    const char* separator = " ";
    for (const auto& [step, items] : byStep) {
        char at[64];
        if (std::isinf(step))
            std::snprintf(at, sizeof at, "at their keys only: ");
        else
            std::snprintf(at, sizeof at, "at one frame in %.0f: ", step);
        text += separator;
        text += at;
        text += ItemNames(items);
        separator = "; ";
    }
    text += BeyondIntFrames();
    Message(2, text.c_str());
}

std::string TLWSReader::BeyondIntFrames() {
    // The frames a save counts in are ints: a range whose frames pass them at this rate is written
    // with the int's end in place of its own, where the file names no end of its own to keep.
    const FileRange range = Ranges(/*warn=*/false);
    if (!range.played)
        return {};
    const double rate = framesPerSecond_;
    const bool past = static_cast<double>(range.kept ? range.keptLast : range.last) * rate > INT32_MAX;
    const bool before = static_cast<double>(range.kept ? range.keptFirst : range.first) * rate < INT32_MIN;
    if (!past && !before)
        return {};
    std::string text = "; the scene's frames pass the range a save can count at this rate: it writes ";
    if (before)
        text += "FirstFrame -2147483648";
    if (before && past)
        text += " and ";
    if (past)
        text += "LastFrame 2147483647";
    return text;
}

int TLWSReader::LoadFound(const std::u16string& path, int layer, ox_NODE** node) {
    SceneLoadScope scope(layer);
    if (g_loadWatch)
        g_loadWatch(path.c_str(), g_loadWatchUser);
    *node = scene_->OpenFile(path.c_str(), 0x29, &kLwoTypeId);
    return *node ? 1 : 0;
}
