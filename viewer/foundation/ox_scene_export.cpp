// Texture export: the user's texture options read into the plug-in's record, and the pictures
// linked, copied (renamed, converted, rescaled) or written to temporary files for embedding.
#include "ox_scene.h"

#include <algorithm>
#include <climits>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_filetype.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_stream.h"
#include "ox_texexport.h"
#include "ox_text.h"
#include "ox_win32.h"

namespace {

// Upper bound of NextPowerOfTwo. ReadTextureExportOptions clamps its power to 10, so its largest
// maxSize, 1 << 10, is this same 1024.
constexpr int kLargestPowerOfTwo = 1024;
constexpr int kTextChars = 260;
constexpr int kTypeTextChars = 64;
constexpr int kLinksChars = 32768;
// Bounds the naming loop of ExportTextures. A pattern without "%d" gives the same name on every
// attempt, so while that name is taken the loop ends here and keeps the last name tried.
constexpr int kMaxNameAttempts = 100000;
// Read as a percentage: the default 66 becomes a quality of 0.66 in ReadTextureExportOptions.
constexpr int kDefaultJpegQuality = 66;

// Byte-wise comparison. IsNull compares against a value-initialized GUID, which ExportTextures and
// ReadTextureExportOptions treat as "no type given" in r->type.
bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool IsNull(const GUID& id) { return SameGuid(id, GUID{}); }

// Copies the picture's type identifier out of its raw pointer, so it can be compared and stored by
// value.
GUID TypeOf(const TPicture& p) {
    GUID id;
    std::memcpy(&id, p.TypeId(), sizeof id);
    return id;
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Scans back to the last '/' or '\\' and returns what follows. "a/b\\c.png" gives "c.png", a path
// ending in a separator gives "", and a path with no separator is returned whole.
std::u16string NameOf(const std::u16string& path) {
    size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1]))
        --i;
    return path.substr(i);
}

// Cuts at the last dot only: "wall.old.png" gives "wall.old", and a name without a dot stays
// whole.
std::u16string StemOf(const std::u16string& name) {
    size_t dot = name.find_last_of(u'.');
    return dot == std::u16string::npos ? name : name.substr(0, dot);
}

// The file's real path, or "" when it does not exist.
std::string RealPath(const std::u16string& path) {
    if (path.empty())
        return {};
    // realpath resolves links and ".." and fails for a missing file. That failure is how a planned
    // name is tested for existence, and the canonical string is what gets compared with the
    // sources.
    char resolved[PATH_MAX];
    return ::realpath(OxNativePath(path.c_str()).c_str(), resolved) ? std::string(resolved) : std::string();
}

struct TypeInfo {
    bool known = false;
    uint32_t flags = 0;
    std::u16string firstExtension;
};

// Asks the host for the type's flags and comma-separated extension list in fixed buffers. An
// absent api or an unknown type leaves known false and the other fields empty.
TypeInfo InfoOf(OX_API* api, const GUID& id) {
    TypeInfo info;
    char16_t extensions[kTextChars] = {}, name[kTextChars] = {};
    ox_FILETYPE record{};
    record.size = sizeof record;
    record.extensions = extensions;
    record.formatName = name;
    record.extensionsCapacity = kTextChars;
    record.formatNameCapacity = kTextChars;
    if (!api || !api->GetTypeInfo(&id, &record))
        return info;
    info.known = true;
    info.flags = record.flags;
    std::u16string list = extensions;
    // Only the first extension is kept: "jpg,jpeg" gives "jpg". With no comma, find returns npos
    // and substr takes the whole list.
    info.firstExtension = list.substr(0, list.find(u','));
    return info;
}

bool IsWritablePicture(const TypeInfo& t) {
    // The low byte of flags holds the kind. The type must be a picture kind and also carry the
    // write bit to serve as a copy target.
    return t.known && (t.flags & 0xFF) == kOxTypePicture && (t.flags & kOxTypeWrites);
}

// The pattern with its first "%d" replaced by the number; any other text stays as it is.
std::u16string NameFromPattern(const std::u16string& pattern, int number) {
    size_t at = pattern.find(u"%d");
    if (at == std::u16string::npos)
        return pattern;
    // "pic%d.bmp" with 3 gives "pic3.bmp". Only the first "%d" is replaced; its two characters
    // after "at" are skipped.
    return pattern.substr(0, at) + OxToWide(std::to_string(number)) + pattern.substr(at + 2);
}

// With short names a base keeps 8 characters for the first name, 7 up to 9, 6 up to 99, else 5.
std::u16string ShortBase(const std::u16string& base, int attempt) {
    // The base shrinks as the attempt number grows, so base plus number stays within 8 characters:
    // "brickwall" at attempt 12 becomes "brickw", then "brickw12".
    size_t keep = attempt == 0 ? 8 : attempt <= 9 ? 7 : attempt <= 99 ? 6 : 5;
    return base.substr(0, keep);
}

// Doubles from 1 until the side is reached or 1024: 300 gives 512, 2000 is capped at 1024, and 0
// or a negative side gives 1.
int NextPowerOfTwo(int side) {
    int p = 1;
    while (p < side && p < kLargestPowerOfTwo)
        p *= 2;
    return p;
}

// Copies the text into the caller's allocator, as UTF-16 when wide is set and as ANSI otherwise,
// so entries outlive this function's strings.
void* Dup(ox_ALLOCATOR* allocator, const std::u16string& text, bool wide) {
    if (wide)
        return allocator->DupStringW(text.c_str());
    std::string ansi = OxToAnsi(text);
    return allocator->DupString(ansi.c_str());
}

// Reverse of Dup: reads an entry's stored text with the same wide setting, and null reads as
// empty.
std::u16string TextOf(const void* text, bool wide) {
    if (!text)
        return {};
    return wide ? std::u16string(static_cast<const char16_t*>(text)) : OxToWide(static_cast<const char*>(text));
}

// What one picture's entry will hold before its texts go into the plug-in's allocator.
struct Planned {
    // The entry is held by the caller's allocator. The plan only points at it until the texts are
    // copied in after the write phase.
    ox_TEXEXPORTENTRY* entry;
    std::u16string path;
    bool asItIs = false;  // the planned file is the picture's own: used, never written
};

}  // namespace

// Works in two passes: each picture first gets an entry and a destination name, then, unless only
// planning, each planned file is written. Paths and names are copied into the entries last, so
// they are filled even after a failed write. Returns 0 for a missing list or allocator, 1 on
// success and -1 after a write failure.
int ox_SCENE::ExportTextures(ox_TEXEXPORT* r) {
    if (!r || !r->pictures || !r->allocator)
        return 0;
    OX_API* api = OxSceneApi();
    const int flags = r->flags;
    const bool wide = flags & kOxTexWideEntries;
    std::u16string folder = r->destination ? r->destination : u"";
    // A destination that names a file keeps only its folder: "/out/scene.obj" gives "/out/".
    if (flags & kOxTexDestinationIsFile)
        folder = folder.substr(0, folder.size() - NameOf(folder).size());
    // A separator is added so names can be appended directly. An empty destination stays empty,
    // and names are then relative paths.
    if (!folder.empty() && !IsSeparator(folder.back()))
        folder += u'/';
    const GUID copyType = IsNull(r->type) ? kOxBmpType : r->type;  // as the options would have it
    TypeInfo target = InfoOf(api, copyType);
    // An alternate extension from the options wins over the target type's own. With neither, "bmp"
    // is used.
    std::u16string extension = r->alternateExtension && *r->alternateExtension ? r->alternateExtension
                                                                                : target.firstExtension;
    if (extension.empty())
        extension = u"bmp";
    std::u16string pattern = r->pattern && *r->pattern ? r->pattern : u"pic%d.bmp";

    // Every source file of the list: a copy is never planned onto one of them.
    const int count = r->pictures->GetCount();
    // Real paths are compared, so a source reached through another spelling of its path still
    // matches a planned name.
    std::vector<std::string> sources;
    for (int i = 0; i < count; ++i)
        if (auto* p = static_cast<TPicture*>(r->pictures->Get(i)))
            if (std::string real = RealPath(p->FilePath().Wide()); !real.empty())
                sources.push_back(real);

    r->first = nullptr;
    ox_TEXEXPORTENTRY** tail = &r->first;
    std::vector<Planned> chained;
    int running = 0;
    for (int i = 0; i < count; ++i) {
        auto* p = static_cast<TPicture*>(r->pictures->Get(i));
        if (!p)
            continue;
        // Entries start zeroed, so existed and temporary begin clear and next ends the chain.
        auto* e = static_cast<ox_TEXEXPORTENTRY*>(r->allocator->AllocZeroed(sizeof(ox_TEXEXPORTENTRY)));
        if (!e)
            continue;
        e->picture = p;
        // The picture is given its entry before the entry's destination is decided.
        p->SetExportEntry(e);
        const std::u16string source = p->FilePath().Wide();
        const GUID own = TypeOf(*p);
        bool linkable = false;
        // The loop stops at once when linkTypes is null, even if linkTypeCount is positive.
        for (int k = 0; k < r->linkTypeCount && r->linkTypes; ++k)
            linkable = linkable || SameGuid(r->linkTypes[k], own);
        // A linkable picture with a source file is referred to where it is. Its entry takes the
        // source path and the picture's own type, and nothing is written for it.
        if (!source.empty() && !(flags & kOxTexAlwaysCopy) && linkable) {
            e->path = Dup(r->allocator, source, wide);
            e->name = Dup(r->allocator, NameOf(source), wide);
            e->existed = 1;
            e->type = own;
            continue;
        }
        Planned plan{e, {}};
        if (flags & kOxTexTemporary) {
            // Made exclusively, mode 0600, in the private temporary folder.
            std::u16string temp = OxToWide(OxPrivateTempFolder());
            char16_t made[kOxPathChars] = {};
            // With no private temporary folder, or when no file can be made, the entry gets no
            // path and is not added to the chain.
            if (temp.empty() || !OxGetTempFileName(temp.c_str(), u"oxd", 0, made))
                continue;
            plan.path = made;
            e->temporary = 1;
        } else {
            // Compared with each candidate so that a planned name equal to the picture's own
            // source is recognized.
            const std::string ownReal = RealPath(source);
            for (int attempt = 0;; ++attempt) {
                std::u16string name;
                if ((flags & kOxTexSourceNames) && !source.empty()) {
                    std::u16string base = StemOf(NameOf(source));
                    if (flags & kOxTexShortNames)
                        base = ShortBase(base, attempt);
                    // Names follow the source: "wall.png" exported as bmp tries "wall.bmp", then
                    // "wall1.bmp", "wall2.bmp". With short names ShortBase trims the base first.
                    name = base + (attempt == 0 ? u"" : OxToWide(std::to_string(attempt))) + u"." + extension;
                } else {
                    // running is shared by all pictures, so pattern numbers never repeat within
                    // one export; a later picture starts where the previous one stopped.
                    name = NameFromPattern(pattern, running++);
                }
                plan.path = folder + name;
                std::string real = RealPath(plan.path);
                if (!real.empty() && real == ownReal) {
                    plan.asItIs = true;  // its own file: taken as it is, never rewritten
                    e->existed = 1;
                    break;
                }
                bool exists = !real.empty();
                bool someSource = exists && std::find(sources.begin(), sources.end(), real) != sources.end();
                // A name an earlier picture of this export will be written to is taken, on the disk
                // or not yet (two sources of one file name would otherwise share one copy).
                bool planned = std::any_of(chained.begin(), chained.end(), [&](const Planned& earlier) {
                    return WStrCompareNoCase(earlier.path.c_str(), plan.path.c_str()) == 0;
                });
                // existed records whether the chosen name was already on disk. The write phase
                // reads it to keep existing files under kOxTexKeepExisting.
                e->existed = exists ? 1 : 0;
                if (attempt >= kMaxNameAttempts)
                    break;
                if (someSource || planned)
                    continue;  // another picture's source or copy is never written over
                // An unused name is taken. An existing one is taken when it is to be kept or
                // overwritten; only in free-name mode does the search move on to the next name.
                if (!exists || (flags & kOxTexKeepExisting) || !(flags & kOxTexFreeName))
                    break;
            }
        }
        // The target type is planned here. The write phase replaces it with the picture's own type
        // for files that are kept as they are.
        e->type = copyType;
        *tail = e;
        tail = &e->next;
        chained.push_back(std::move(plan));
    }

    // Each picture is a save of its own: one that cannot be written stops the export, and those
    // written before it stay; the message names them, and the caller fails its own save.
    std::string failure;
    std::vector<std::u16string> written;
    if (!(flags & kOxTexPlanOnly)) {
        for (Planned& plan : chained) {
            ox_TEXEXPORTENTRY* e = plan.entry;
            TPicture* p = e->picture;
            const GUID own = TypeOf(*p);
            // Files taken as they are, and existing files kept by option, are not written; a
            // temporary entry is always written. Their type is the picture's own, or, when the
            // picture has none, the one the host reads from the file.
            if (plan.asItIs || (e->existed && (flags & kOxTexKeepExisting) && !e->temporary)) {
                e->type = own;
                if (IsNull(own) && api)
                    api->GetTypeOfFile(&e->type, plan.path.c_str());
                continue;
            }
            int w = p->Width(), h = p->Height();
            // Rounding up comes before the size cap: 300 x 200 with maxSize 256 becomes 512 x 256,
            // then 256 x 256.
            if (flags & kOxTexPowerOfTwo) {
                w = NextPowerOfTwo(w);
                h = NextPowerOfTwo(h);
            }
            if (r->maxSize > 0) {
                w = std::min(w, r->maxSize);
                h = std::min(h, r->maxSize);
            }
            const std::u16string source = p->FilePath().Wide();
            // A reason left from an earlier save of this thread would be told as this picture's.
            OxSetSaveError({});
            int saved = 0;
            // At unchanged size with JPEG on both sides, the source bytes are copied and no second
            // lossy encoding happens. Every other case encodes again with r->quality.
            if (w == p->Width() && h == p->Height()) {
                if (SameGuid(copyType, kOxJpegType) && SameGuid(own, kOxJpegType) && !source.empty())
                    saved = OxCopyFile(source.c_str(), plan.path.c_str());  // written beside and renamed
                else
                    saved = p->SaveFileW(plan.path.c_str(), &copyType, r->quality);
            } else if (TPicture* scaled = p->Resample(w, h, 0)) {
                // The resampled picture is released once saved. When Resample fails, saved stays 0
                // and the export stops.
                saved = scaled->SaveFileW(plan.path.c_str(), &copyType, r->quality);
                scaled->Release();
            }
            if (!saved) {
                const std::string& why = OxLastSaveError();
                // The writer's own reason is preferred; without one, the message names the planned
                // path.
                failure = why.empty() ? OxToAnsi(plan.path) + ": the picture could not be written" : why;
                break;
            }
            // Collected for the fatal message, which lists what stays on disk after a failure.
            written.push_back(plan.path);
            // The writer renames a new file over the one made for us: keep it the user's alone.
            if (e->temporary)
                ::chmod(OxNativePath(plan.path.c_str()).c_str(), 0600);
            e->type = copyType;
        }
    }
    for (Planned& plan : chained) {
        // Runs for every chained entry, after a failure and in plan-only mode too, so the caller
        // sees each planned path.
        plan.entry->path = Dup(r->allocator, plan.path, wide);
        plan.entry->name = Dup(r->allocator, NameOf(plan.path), wide);
    }
    if (failure.empty())
        return 1;
    // Reads, for example, "texture export: <reason>; the file that refers to it is not saved;
    // written before it, and kept: /out/pic0.bmp".
    std::string text = "texture export: " + failure + "; the file that refers to it is not saved";
    if (!written.empty()) {
        text += "; written before it, and kept:";
        for (const std::u16string& path : written)
            text += " " + OxToAnsi(path);
    }
    OxLogMessageA(kOxMessageFatal, text.c_str());
    return -1;
}

// Fills r from the option store under key and from the stream's file name, runs ExportTextures
// and, on success, prefixes the entry names. callerFlags bits 0x2, 0x4 and 0x8 skip rescaling,
// links and the copy folder, and 0x10 skips the prefix. Returns 0 when export is disabled or
// inputs are missing, otherwise ExportTextures' result.
int ox_SCENE::ReadTextureExportOptions(ox_TEXEXPORT* r, ox_IOSTREAM* stream, const GUID* key, int callerFlags) {
    OX_API* api = OxSceneApi();
    if (!r || !api || !r->allocator)
        return 0;
    auto integer = [&](const char* name, int def) { return api->GetOptionInt(key, name, def); };
    auto text = [&](const char* name) {
        char16_t buffer[kTextChars] = {};
        api->GetOptionString(key, name, buffer, sizeof buffer);
        // Forces termination in case the option filled the whole buffer.
        buffer[kTextChars - 1] = 0;
        return std::u16string(buffer);
    };
    // Strings stored in r must live in the caller's allocator, since local strings end with this
    // function.
    auto keep = [&](const std::u16string& s) { return static_cast<const char16_t*>(r->allocator->DupStringW(s.c_str())); };
    // Texture export defaults to enabled. When it is switched off, nothing more is read or
    // exported and 0 is returned.
    if (!integer("txt\\enable", 1))
        return 0;
    r->quality = static_cast<float>(SettingsReadInt("2D", "JPG_quality", kDefaultJpegQuality)) * 0.01f;
    // Mode 1 keeps existing files, mode 2 searches for a free name, and any other nonzero value
    // only allows the alternate extension. With 0, existing files under planned names are
    // overwritten.
    if (int convert = integer("txt\\convertExtension", 0)) {
        if (convert == 1)
            r->flags |= kOxTexKeepExisting;
        if (convert == 2)
            r->flags |= kOxTexFreeName;
        if (std::u16string alternate = text("txt\\alternateExtension"); !alternate.empty())
            r->alternateExtension = keep(alternate);
    }
    // Source names are always requested, so the pattern built below is used only for pictures
    // without a source file.
    r->flags |= kOxTexSourceNames;
    if (integer("txt\\in3d", 0))
        r->flags |= kOxTexTemporary;
    // A destination already set by the caller is kept. Otherwise the stream's file name is used,
    // as a file whose folder receives the copies.
    if (!r->destination && stream) {
        char16_t name[kOxPathChars] = {};
        if (stream->GetFileName(name, kOxPathChars) > 0 && name[0]) {
            r->destination = keep(name);
            r->flags |= kOxTexDestinationIsFile;
        }
    }

    // A type chosen by the caller stands. Otherwise the option text is parsed and used only if it
    // names a known picture type that can be written; else bmp.
    if (IsNull(r->type)) {
        r->type = kOxBmpType;
        char typeText[kTypeTextChars] = {};
        api->GetOptionStringA(key, "txt\\type", typeText, kTypeTextChars);
        typeText[kTypeTextChars - 1] = 0;
        GUID named{};
        if (typeText[0] && api->StringToGUID(&named, typeText) && !IsNull(named) &&
            IsWritablePicture(InfoOf(api, named)))
            r->type = named;
    }
    TypeInfo type = InfoOf(api, r->type);
    std::u16string suffix = u"%d.bmp";
    if (type.known && !type.firstExtension.empty()) {
        suffix = u"%d." + (r->alternateExtension && *r->alternateExtension ? std::u16string(r->alternateExtension)
                                                                           : type.firstExtension);
    }
    // Without a destination the copies are named "pic0.bmp", "pic1.bmp", and so on.
    std::u16string pattern = u"pic" + suffix;
    if (r->destination) {
        std::u16string name = NameOf(r->destination);
        if (!name.empty())
            pattern = StemOf(name) + suffix;  // an export to scene.obj names copies scene0.bmp, ...
    }
    r->pattern = keep(pattern);

    if (!(callerFlags & 0x4) && integer("txt\\StoreLinks", 0)) {
        std::vector<GUID> links;
        if (integer("txt\\StoreAllLinks", 0)) {
            ox_FILETYPE t{};
            // The comma expression resets the record and its size before each query, and
            // enumeration ends at the first index the host rejects. Only picture types that can be
            // read are listed.
            for (int i = 0; (t = ox_FILETYPE{}, t.size = sizeof t, api->GetTypeByIndex(i, &t)); ++i)
                if ((t.flags & 0xFF) == kOxTypePicture && (t.flags & kOxTypeReads))
                    links.push_back(t.type);
        } else {
            std::vector<char> list(kLinksChars, '\0');
            api->GetOptionStringA(key, "txt\\links", list.data(), kLinksChars);
            list.back() = 0;
            // Each '{' starts a candidate of exactly 38 characters, the length of a braced GUID
            // text. Shorter tails, text that does not parse and a null id are skipped.
            for (const char* at = std::strchr(list.data(), '{'); at; at = std::strchr(at + 1, '{')) {
                std::string one(at, strnlen(at, 38));
                GUID id{};
                if (one.size() == 38 && api->StringToGUID(&id, one.c_str()) && !IsNull(id))
                    links.push_back(id);
            }
        }
        size_t bytes = links.size() * sizeof(GUID);
        // The allocator takes an int size, so lists are stored only up to 65535 bytes, which is
        // 4095 GUIDs. A larger or empty list leaves linkTypes unset.
        auto* stored = bytes > 0 && bytes <= 65535 ? static_cast<GUID*>(r->allocator->Alloc(static_cast<int>(bytes))) : nullptr;
        if (stored) {
            std::memcpy(stored, links.data(), bytes);
            r->linkTypes = stored;
            r->linkTypeCount = static_cast<int32_t>(links.size());
        }
    }
    if (!(callerFlags & 0x2) && integer("txt\\Rescale", 0)) {
        r->flags |= kOxTexPowerOfTwo;
        // The power is clamped to 0..10 with a default of 8, giving maxSize 256 by default and at
        // most 1024, NextPowerOfTwo's limit.
        int power = std::clamp(integer("txt\\maxsize", 8), 0, 10);
        r->maxSize = 1 << power;
    }
    if (!(callerFlags & 0x8) && integer("txt\\docopy", 0)) {
        // A configured copy folder replaces the destination and is used whole as a folder. The
        // pattern keeps the stem taken from the scene file above.
        if (std::u16string folder = text("txt\\folder"); !folder.empty()) {
            r->destination = keep(folder);
            r->flags &= ~kOxTexDestinationIsFile;
        }
    }

    int result = ExportTextures(r);
    if (result != 1 || (callerFlags & 0x10))
        return result;
    if (integer("txt\\useprefix", 0)) {
        if (std::u16string prefix = text("txt\\prefix"); !prefix.empty()) {
            const bool wide = r->flags & kOxTexWideEntries;
            // Only the name gets the prefix; the path still names the file as written. Prefix
            // "tex_" turns "pic0.bmp" into "tex_pic0.bmp".
            for (ox_TEXEXPORTENTRY* e = r->first; e; e = e->next)
                e->name = Dup(r->allocator, prefix + TextOf(e->name, wide), wide);
        }
    }
    return result;
}
