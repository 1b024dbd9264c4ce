// Finding the object files a scene names: beside the scene, in the content folders of the scene
// options, in folders the user picked earlier, and last by asking the user.
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "lwo_module.h"
#include "lws_internal.h"
#include "lws_reader.h"
#include "ox_objects.h"

namespace {

constexpr int kMaxRecentFolders = 10;
constexpr int kChooserPathUnits = 520;
constexpr int kOpenReadQuiet = 0x901;
constexpr char16_t kObjectFilter[] = u"LWO|LightWave Object (*.lwo)|*.lwo|";

// Folders the user picked, newest first. Imports on several threads and the close of a scene
// reach them, so every use holds the lock.
std::mutex g_recentLock;
std::deque<std::u16string> g_recent;

std::atomic<LwsChooserFn> g_chooser{nullptr};
std::atomic<int> g_skipAll{1};
LwsSearchLogFn g_searchLog = nullptr;
void* g_searchLogUser = nullptr;

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// The folder part of a path without its last separator; empty when it has none.
std::u16string FolderOf(const std::u16string& path) {
    const size_t at = path.find_last_of(u"/\\");
    return at == std::u16string::npos || at == 0 ? std::u16string() : path.substr(0, at);
}

void AppendSeparator(std::u16string* path) {
    if (!path->empty() && !IsSeparator(path->back()))
        *path += u'/';
}

bool EndsWithNoCase(const std::u16string& text, std::u16string_view tail) {
    if (text.size() < tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char16_t a = text[text.size() - tail.size() + i], b = tail[i];
        a = a >= u'A' && a <= u'Z' ? static_cast<char16_t>(a - u'A' + u'a') : a;
        if (a != b)
            return false;
    }
    return true;
}

bool Opens(const std::u16string& path) {
    ox_IOSTREAM* stream = LwoApi()->OpenStream(nullptr, path.c_str(), kOpenReadQuiet);
    if (!stream)
        return false;
    stream->Release();
    return true;
}

// The path with every part that does not exist as written matched, without regard to case,
// against the entries of its folder; empty when a part matches nothing.
std::u16string MatchNoCase(const std::u16string& path) {
    std::string native = WideToUtf8(path);
    for (char& c : native)
        if (c == '\\')
            c = '/';
    std::filesystem::path built = !native.empty() && native[0] == '/' ? std::filesystem::path("/") : std::filesystem::path();
    size_t at = 0;
    while (at <= native.size()) {
        size_t end = native.find('/', at);
        if (end == std::string::npos)
            end = native.size();
        const std::string part = native.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        std::error_code error;
        const std::filesystem::path exact = built / part;
        if (part == "." || part == ".." || std::filesystem::exists(exact, error)) {
            built = exact;
            continue;
        }
        const std::filesystem::path folder = built.empty() ? std::filesystem::path(".") : built;
        bool matched = false;
        for (std::filesystem::directory_iterator it(folder, error), done; !error && it != done; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (EqualsNoCase(name, part)) {
                built /= name;
                matched = true;
                break;
            }
        }
        if (!matched)
            return {};
    }
    return Utf8ToWide(built.string());
}

}  // namespace

// ---- Seams: the chooser, its flag, the search log ----------------------------------------------

int ChooseFolder(HWND owner, char16_t* path, int pathUnits, const char16_t* filter) {
    LwsChooserFn chooser = g_chooser.load();
    if (chooser)
        return chooser(owner, path, pathUnits, filter);
    // No chooser yet: every question answers "cancelled".
    if (path && pathUnits > 0)
        path[0] = 0;
    return 0;
}

LwsChooserFn LwsSetChooser(LwsChooserFn chooser) { return g_chooser.exchange(chooser); }
void LwsSetSkipAll(int value) { g_skipAll.store(value); }
int LwsSkipAll() { return g_skipAll.load(); }

void LwsSetSearchLog(LwsSearchLogFn log, void* user) {
    g_searchLog = log;
    g_searchLogUser = user;
}

void LwsForgetRecentFolders() {
    std::lock_guard<std::mutex> lock(g_recentLock);
    g_recent.clear();
}

std::vector<std::u16string> LwsRecentFolders() {
    std::lock_guard<std::mutex> lock(g_recentLock);
    return {g_recent.begin(), g_recent.end()};
}

// ---- The search -----------------------------------------------------------------------------------

int TLWSReader::TryObjectPath(std::u16string* path) {
    if (g_searchLog)
        g_searchLog(path->c_str(), g_searchLogUser);
    std::u16string candidates[2] = {*path};
    int count = 1;
    if (path->size() > 4) {
        if (EndsWithNoCase(*path, u".lwo"))
            candidates[count++] = path->substr(0, path->size() - 4);
        else if (EndsWithNoCase(*path, u".lw"))
            candidates[count++] = path->substr(0, path->size() - 3);
        else
            candidates[count++] = *path + u".lwo";
    }
    for (int i = 0; i < count; ++i)
        if (Opens(candidates[i])) {
            *path = candidates[i];
            return 1;
        }
    // Names from a scene written on a system that ignores letter case.
    for (int i = 0; i < count; ++i) {
        const std::u16string matched = MatchNoCase(candidates[i]);
        if (!matched.empty() && Opens(matched)) {
            *path = matched;
            return 1;
        }
    }
    return 0;
}

int TLWSReader::FindObjectFile(std::string_view written, std::u16string* out) {
    OX_API* api = LwoApi();
    if (!api)
        return 0;
    std::u16string name = Utf8ToWide(written);
    for (char16_t& c : name)
        if (c == u'/')
            c = u'\\';
    const size_t cut = name.find_last_of(u":\\");
    const bool hasFolder = cut != std::u16string::npos;
    const std::u16string bare = hasFolder ? name.substr(cut + 1) : name;
    const bool hasScene = !sceneFile_.empty();
    const std::u16string sceneFolder = FolderOf(sceneFile_);

    // A path from the root names one file: that one first, when it is there.
    if (!written.empty() && written[0] == '/') {
        *out = Utf8ToWide(written);
        if (TryObjectPath(out))
            return 1;
    }

    // Beside the scene.
    if (hasScene && hasFolder) {
        *out = sceneFolder;
        AppendSeparator(out);
        *out += bare;
        if (TryObjectPath(out))
            return 1;
    }
    auto nearScene = [&](const std::u16string& base) {
        // The engine's answer fits its path buffer; a longer one is made here, never cut.
        if (base.size() + name.size() + 2 < 260) {
            char16_t found[260] = {};
            if (api->FindFileNear(base.c_str(), name.c_str(), found) && found[0])
                return std::u16string(found);
        }
        std::u16string joined = FolderOf(base);
        AppendSeparator(&joined);
        return joined + name;
    };
    if (hasScene) {
        *out = nearScene(sceneFile_);
        if (TryObjectPath(out))
            return 1;
    }
    // The content folders.
    for (int i = 0;; ++i) {
        const std::string option = "Folders\\" + std::to_string(i);
        const int bytes = api->GetOptionSize(&kLwsTypeId, option.c_str());
        std::u16string folder(static_cast<size_t>(bytes > 0 ? bytes : 0) + 260, u'\0');
        if (!api->GetOptionString(&kLwsTypeId, option.c_str(), folder.data(), static_cast<int>(folder.size() * 2)))
            break;
        folder.resize(std::char_traits<char16_t>::length(folder.c_str()));
        if (folder.empty())
            break;
        AppendSeparator(&folder);
        *out = nearScene(folder + u"dummy.lwo");
        if (TryObjectPath(out))
            return 1;
        if (hasFolder) {
            *out = folder + bare;
            if (TryObjectPath(out))
                return 1;
        }
    }
    // Folders the user picked earlier.
    if (hasScene) {
        for (const std::u16string& folder : LwsRecentFolders()) {
            *out = folder + u"/" + (hasFolder ? bare : name);
            if (TryObjectPath(out))
                return 1;
        }
    }
    return AskForObject(name, bare, hasFolder, out);
}

int TLWSReader::AskForObject(const std::u16string& name, const std::u16string& bare, bool hasFolder, std::u16string* out) {
    OX_API* api = LwoApi();
    if (!promptFlag_ || !api->GetOptionInt(&kLwsTypeId, "prompt2", 1) || !api->IsMainThread())
        return 0;
    std::u16string start;
    const std::vector<std::u16string> recent = LwsRecentFolders();
    const std::u16string& file = hasFolder ? bare : name;
    if (!recent.empty())
        start = recent.front() + u"/" + file;
    else if (!sceneFile_.empty())
        start = FolderOf(sceneFile_) + u"/" + file;
    else
        start = name;
    // A starting path the chooser cannot take whole starts it empty rather than cut.
    std::u16string buffer(kChooserPathUnits, u'\0');
    if (start.size() < buffer.size())
        std::copy(start.begin(), start.end(), buffer.begin());
    LwsSetSkipAll(1);
    if (!ChooseFolder(api->GetMainWindow(0), buffer.data(), kChooserPathUnits, kObjectFilter)) {
        // "Skip All" cleared the flag: no further question in this import.
        promptFlag_ = LwsSkipAll();
        return 0;
    }
    buffer[buffer.size() - 1] = 0;
    *out = buffer.c_str();
    const std::u16string folder = FolderOf(*out);
    if (!folder.empty()) {
        std::lock_guard<std::mutex> lock(g_recentLock);
        g_recent.push_front(folder);
        while (static_cast<int>(g_recent.size()) > kMaxRecentFolders)
            g_recent.pop_back();
    }
    return 1;
}
