/*
 * Loads, checks and stores what a plug-in folder holds: the plug-in files, a binary cache of what
 * the plug-ins registered, and a text configuration of which plug-ins and file types are on and in
 * what order. OxPluginFolder::Open walks the folder's path once and keeps a descriptor, and every
 * later access to the cache, the configuration or a plug-in library goes through openat on that
 * descriptor and passes CheckTrustedFile first. ScanPlugins reads the cache whole into
 * CacheContents through the bounds-checking CacheReader, hands it to the plug-in, file-type, icon
 * and extension lists with Adopt, and then matches it against the folder's files by name and time.
 * WritePluginCache writes the same lists back in the record layout ReadRecords expects and
 * replaces the file through savefile. The configuration is parsed line by line into a ConfigState,
 * and OxWritePluginConfig writes back only what differs from the defaults.
 */
#include "ox_plugin_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ox_api_object.h"
#include "ox_filetypes.h"
#include "ox_message.h"
#include "ox_plugins.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "savefile.h"

namespace {

constexpr char kCacheHeader[] = "Vistara plugins cache file";
// A longer header is not rejected: Text reads the whole stored string and keeps only this many
// characters.
constexpr size_t kHeaderKeep = 63;         // bytes of the header string the reader keeps
constexpr size_t kTypeOwnerKeep = 127;     // characters of a file type's owner name
constexpr size_t kOwnerKeep = 259;         // characters of an icon group's or extension's owner name
// Checked both ways: a read count outside 0..4096 fails the whole cache, and a longer command list
// puts the write stream in error so no cache is written.
constexpr int16_t kMaxCachedCommands = 4096;
constexpr size_t kMaskChars = 128;
// 1 << 20 is 1,048,576 bytes; a larger configuration is ignored whole by OxReadPluginConfig.
constexpr int64_t kMaxConfigBytes = 1 << 20;

// Every record opens with one of these as a little-endian 16-bit tag; kEnd closes the list and any
// other value fails ReadRecords.
enum RecordTag : int16_t { kEnd = 0, kPluginRecord = 1, kTypeRecord = 2, kIconRecord = 3, kExtensionRecord = 4 };
// Parts inside a plug-in record, closed by kPartEnd; a tag other than these three is skipped as if
// it had no payload.
enum PartTag : int16_t { kPartEnd = 0, kPartCommands = 1, kPartIdentifier = 4 };

// ---- who may have put a file there ----------------------------------------------------------------

bool TrustedOwner(uid_t uid) { return uid == geteuid() || uid == 0; }

using savefile::OtherWriters;
using savefile::StateText;

constexpr char kFolderRule[] =
    "; it must belong to you or root and be writable by no one else (its group only when that is your "
    "own private group, and nobody through an access list). No plug-ins are loaded from it";
constexpr char kFileRule[] =
    "; it must belong to you or root and be writable by no one else (its group only when that is your own "
    "private group, and nobody through an access list)";

// Checks a plug-in file, the cache or the configuration on its descriptor: a regular file of this
// user or root that nobody else may write. 1, or 0 with why naming shown and errno EACCES when the
// file is refused for its owner or mode (else the cause).
int CheckTrustedFile(int fd, const std::string& shown, std::u16string* why) {
    // Builds the message first and sets errno last, so the caller sees this error and not one left
    // by the string work; returns 0 so each check can return the call.
    const auto fail = [&](const std::string& reason, int error = EACCES) {
        if (why)
            *why = OxToWide(("Plugin file " + shown + " skipped: " + reason).c_str());
        errno = error;
        return 0;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail(std::strerror(errno), errno);
    // Catches FIFOs, devices and sockets, which the O_NONBLOCK open let through without waiting,
    // and refuses them with EINVAL rather than EACCES.
    if (!S_ISREG(st.st_mode))
        return fail("it is not a file", EINVAL);
    if (!TrustedOwner(st.st_uid))
        return fail(StateText(st) + kFileRule);
    // OtherWriters gives an empty string when nobody else may write the file; any text it gives is
    // shown after the file's state.
    const std::string writers = OtherWriters(fd, st);
    if (!writers.empty())
        return fail(StateText(st) + ": " + writers + kFileRule);
    return 1;
}

// Opens name in the folder without following a link and checks it there. The descriptor, or -1:
// with errno ENOENT when there is no such file (why untouched), else with why set (errno EACCES:
// refused for its owner or mode).
int OpenTrustedFile(int folder, const std::string& name, const std::string& shown, std::u16string* why) {
    // O_NOFOLLOW makes a link at this name fail with ELOOP instead of being opened; O_NONBLOCK
    // keeps the open from waiting on a FIFO so CheckTrustedFile can refuse it.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Kept before the message is built, since the string and conversion work may change errno.
        const int error = errno;
        // ENOENT is left without a message: callers read it as "no such file" and decide for
        // themselves whether to say anything.
        if (error != ENOENT && why)
            *why = OxToWide(("Plugin file " + shown + " skipped: " +
                             (error == ELOOP ? std::string("it is a link; plug-in files are used only from the "
                                                           "folder itself")
                                             : std::string(std::strerror(error))))
                                .c_str());
        errno = error;
        return -1;
    }
    if (!CheckTrustedFile(fd, shown, why)) {
        const int error = errno;
        // close may change errno, so the cause from CheckTrustedFile is put back for the caller.
        close(fd);
        errno = error;
        return -1;
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The fcntl above drops O_NONBLOCK, which only the open needed, so reads through this
    // descriptor wait for data as usual.
    return fd;
}

// The folder path for messages and for the plug-ins' paths, without a trailing '/' (but "/").
std::string Trimmed(std::string path) {
    // For example "/a/b//" becomes "/a/b", while "///" stops at "/" because the loop keeps at
    // least one character.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// ---- reading, every length checked against the bytes left -------------------------------------

class CacheReader {
public:
    // The size is taken once; every later read is measured against it minus the stream's current
    // position.
    explicit CacheReader(ox_STREAM& in) : in_(in), size_(in.GetSize()) {}

    [[nodiscard]] bool Ok() const { return ok_; }
    // Sticky: once ok_ is false every Bytes call fails without touching the stream, so a chain of
    // reads joined by || stops at the first bad field; returns false so it can be returned
    // directly.
    bool Fail() { return ok_ = false; }

    bool Bytes(void* out, size_t n) {
        // A length larger than what remains fails before any read, so a damaged count can never
        // read past the file's end; a short read fails as well.
        if (!ok_ || static_cast<uint64_t>(n) > Left() || in_.Read(out, n) != n)
            return Fail();
        return true;
    }
    bool I16(int16_t& v) {
        uint8_t b[2];
        if (!Bytes(b, 2))
            return false;
        // Little-endian: the bytes 0x34 0x12 give 0x1234.
        v = static_cast<int16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool I32(int32_t& v) {
        uint8_t b[4];
        if (!Bytes(b, 4))
            return false;
        v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
        return true;
    }
    bool Guid(GUID& g) {
        int32_t d1;
        int16_t d2, d3;
        // Data1 as 32 bits and Data2 and Data3 as 16 bits, all little-endian, then the eight bytes
        // of Data4 as they stand, the same order WriteGuid writes.
        if (!I32(d1) || !I16(d2) || !I16(d3) || !Bytes(g.Data4, 8))
            return false;
        g.Data1 = static_cast<uint32_t>(d1);
        g.Data2 = static_cast<uint16_t>(d2);
        g.Data3 = static_cast<uint16_t>(d3);
        return true;
    }
    // A stream string of either width, kept to `keep` characters; present is false for count 0.
    bool Text(std::u16string* out, size_t keep, bool* present = nullptr) {
        int16_t count;
        if (!I16(count))
            return false;
        if (count == INT16_MIN)  // never written: no text is that long
            return Fail();
        // A positive count is that many 8-bit bytes converted by OxToWide; a negative count is
        // that many 16-bit little-endian units, so -3 reads 6 bytes; 0 reads nothing and gives
        // empty text.
        size_t units = static_cast<size_t>(count < 0 ? -count : count);
        std::u16string text;
        if (count > 0) {
            std::string bytes(units, '\0');
            if (!Bytes(bytes.data(), units))
                return false;
            text = OxToWide(bytes);
        } else if (count < 0) {
            std::string raw(units * 2, '\0');
            if (!Bytes(raw.data(), raw.size()))
                return false;
            text.resize(units);
            for (size_t i = 0; i < units; ++i)
                text[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8);
        }
        // Cut only after the whole string was read, so the stream still moves past it and the next
        // field stays in place.
        if (text.size() > keep)
            text.resize(keep);
        if (present)
            *present = count != 0;
        *out = std::move(text);
        return true;
    }
    bool Ansi(std::string* out, size_t keep, bool* present = nullptr) {
        std::u16string wide;
        if (!Text(&wide, keep, present))
            return false;
        *out = OxToAnsi(wide);
        return true;
    }

private:
    uint64_t Left() {
        int64_t at = in_.Tell();
        // A position before the start or past the recorded size counts as nothing left, so every
        // later read fails.
        return at < 0 || at > size_ ? 0 : static_cast<uint64_t>(size_ - at);
    }

    ox_STREAM& in_;
    int64_t size_;
    bool ok_ = true;
};

struct CachedPlugin {
    std::unique_ptr<ox_PLUGIN> plugin;
};
struct CachedType {
    ox_FILETYPE fields{};
    std::u16string extensions, formatName, owner;
    // Empty when the stored script had count 0; WriteType writes no script both for a type without
    // one and for an empty one.
    std::optional<std::string> script;
};
struct CachedIconGroup {
    std::unique_ptr<ox_ICONGROUP> group;
    // Both set or both empty once ReadIconRecord accepts the record.
    std::optional<OxIconImage> small, large;
};
struct CachedExtension {
    OxExtensionRecord record;
    std::u16string owner;
};
// Everything a cache holds, read whole before any of it is used.
struct CacheContents {
    std::vector<CachedPlugin> plugins;
    std::vector<CachedType> types;
    std::vector<CachedIconGroup> groups;
    std::vector<CachedExtension> extensions;
};

bool ReadPluginRecord(CacheReader& r, CacheContents& c) {
    auto p = std::make_unique<ox_PLUGIN>();
    int32_t flags, state, low, high;
    // Read in the order WritePlugin writes: file name, start flags, the low and then high half of
    // the file time, description, version text and state.
    if (!r.Text(&p->fileName, kOxPathChars) || !r.I32(flags) || !r.I32(low) || !r.I32(high) ||
        !r.Text(&p->description, kOxPluginTextChars) || !r.Text(&p->versionText, kOxPluginTextChars) || !r.I32(state))
        return false;
    p->startFlags = static_cast<uint32_t>(flags);
    // Each half is cast to uint32 first so a negative low word spreads no sign bits: low 0x10 and
    // high 0x2 give 0x0000000200000010.
    p->fileTime = static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | static_cast<uint32_t>(low);
    // Whatever state was saved, a cached plug-in starts as kNotTried; ScanPlugins sets kUsable
    // only when its file's time still matches.
    p->state = ox_PLUGIN::kNotTried;
    for (;;) {
        int16_t part;
        if (!r.I16(part))
            return false;
        if (part == kPartEnd)
            break;
        if (part == kPartCommands) {
            int16_t count;
            if (!r.I16(count))
                return false;
            // A negative count or one above 4096 fails the whole cache instead of sizing the
            // vector from it.
            if (count < 0 || count > kMaxCachedCommands)
                return r.Fail();
            p->commands.resize(static_cast<size_t>(count));
            for (int32_t& command : p->commands)
                if (!r.I32(command))
                    return false;
        } else if (part == kPartIdentifier) {
            if (!r.Bytes(p->id, sizeof p->id))
                return false;
        }
        // Other part tags carry no data.
    }
    // Added only after kPartEnd, so a record cut midway leaves nothing behind in c.
    c.plugins.push_back({std::move(p)});
    return true;
}

bool ReadTypeRecord(CacheReader& r, CacheContents& c) {
    CachedType t;
    int32_t flags;
    bool hasScript = false;
    std::string script;
    uint8_t order[2];
    // Field order matches WriteType: flags, extensions, format name, script as 8-bit text, the
    // icon group, type and second type GUIDs, owner name, then two order bytes.
    if (!r.I32(flags) || !r.Text(&t.extensions, INT16_MAX) || !r.Text(&t.formatName, INT16_MAX) ||
        !r.Ansi(&script, INT16_MAX, &hasScript) || !r.Guid(t.fields.iconGroup) || !r.Guid(t.fields.type) ||
        !r.Guid(t.fields.secondType) || !r.Text(&t.owner, kTypeOwnerKeep) || !r.Bytes(order, 2))
        return false;
    t.fields.flags = static_cast<uint32_t>(flags);
    // The first stored order byte is the secondary order and the second the primary, as WriteType
    // writes them.
    t.fields.secondaryOrder = order[0];
    t.fields.primaryOrder = order[1];
    if (hasScript)
        t.script = std::move(script);
    c.types.push_back(std::move(t));
    return true;
}

// Size 0 means no image and succeeds with image left empty; any other size must equal allowed (16
// or 32). Decoding reads straight from in, so a decode failure is marked on r to stop the outer
// read.
bool ReadIconImage(CacheReader& r, int allowed, std::optional<OxIconImage>* image, ox_STREAM& in) {
    int16_t size;
    if (!r.I16(size))
        return false;
    if (size == 0)
        return true;
    if (size != allowed)
        return r.Fail();
    OxIconImage decoded;
    if (!OxDecodeIconImage(&in, size, &decoded))
        return r.Fail();
    *image = std::move(decoded);
    return true;
}

bool ReadIconRecord(CacheReader& r, ox_STREAM& in, CacheContents& c) {
    CachedIconGroup g;
    g.group = std::make_unique<ox_ICONGROUP>();
    int16_t kind;
    if (!r.Guid(g.group->group) || !r.I16(kind))
        return false;
    // Kind 0 carries a numeric id and kind 1 a name; any other kind fails. WriteIconGroup writes
    // kind 0 with the id whenever the group has no name.
    if (kind == 0) {
        int16_t id;
        if (!r.I16(id))
            return false;
        g.group->id = static_cast<uint16_t>(id);
    } else if (kind == 1) {
        if (!r.Text(&g.group->name, INT16_MAX))
            return false;
    } else {
        return r.Fail();
    }
    if (!r.Text(&g.group->pluginFile, kOwnerKeep) || !ReadIconImage(r, 16, &g.small, in) ||
        !ReadIconImage(r, 32, &g.large, in))
        return false;
    if (g.small.has_value() != g.large.has_value())  // the two lists keep the same indices
        return r.Fail();
    c.groups.push_back(std::move(g));
    return true;
}

bool ReadExtensionRecord(CacheReader& r, CacheContents& c) {
    CachedExtension e;
    int32_t kind, value;
    // Kind and cached value as 32-bit numbers, then the name as 8-bit text, the description and
    // the owner's file name.
    if (!r.I32(kind) || !r.I32(value) || !r.Ansi(&e.record.name, INT16_MAX) ||
        !r.Text(&e.record.description, INT16_MAX) || !r.Text(&e.owner, kOwnerKeep))
        return false;
    e.record.kind = static_cast<uint32_t>(kind);
    e.record.cachedValue = static_cast<uint32_t>(value);
    c.extensions.push_back(std::move(e));
    return true;
}

// Reads the records after the version; false when anything is cut, out of range or unknown.
bool ReadRecords(ox_STREAM& in, CacheContents& c) {
    // One reader for the whole list, so a failure in any record stops the loop through its sticky
    // state.
    CacheReader r(in);
    for (;;) {
        int16_t tag;
        if (!r.I16(tag))
            return false;
        switch (tag) {
        case kEnd: return true;
        case kPluginRecord:
            if (!ReadPluginRecord(r, c))
                return false;
            break;
        case kTypeRecord:
            if (!ReadTypeRecord(r, c))
                return false;
            break;
        case kIconRecord:
            if (!ReadIconRecord(r, in, c))
                return false;
            break;
        case kExtensionRecord:
            if (!ReadExtensionRecord(r, c))
                return false;
            break;
        // An unknown tag fails the read: its length is unknown, so nothing after it can be found.
        default: return false;
        }
    }
}

// Hands what the cache held to the plug-in list, the file-type list, the image lists and the
// extension list; returns the plug-in records it made.
std::vector<ox_PLUGIN*> Adopt(CacheContents& c) {
    // Each pointer is taken before its unique_ptr is moved into the plug-in list; the object
    // itself does not move, so the pointer still names it.
    std::vector<ox_PLUGIN*> made;
    for (auto& p : c.plugins) {
        made.push_back(p.plugin.get());
        OxAppendPlugin(std::move(p.plugin));
    }
    // Looks only among this cache's own plug-ins, comparing file names without regard to case.
    auto ownerNamed = [&](const std::u16string& name) -> ox_PLUGIN* {
        for (ox_PLUGIN* p : made)
            if (WStrCompareNoCase(p->fileName.c_str(), name.c_str()) == 0)
                return p;
        return nullptr;
    };
    for (auto& t : c.types)
        if (ox_PLUGIN* owner = ownerNamed(t.owner))  // a type no plug-in of the cache owns could never load
            OxAddCachedFileType(t.fields, t.extensions, t.formatName, t.script ? &*t.script : nullptr, owner);
    for (auto& g : c.groups) {
        // The index stays 0, meaning no image, unless both images exist and appending the small
        // one returned a positive index; the large one is appended right after so both lists keep
        // the same index.
        g.group->imageIndex = 0;
        if (g.small && g.large) {
            int at = OxAppendListImage(*g.small);
            OxAppendListImage(*g.large);
            g.group->imageIndex = at > 0 ? at : 0;
        }
        OxAddIconGroup(std::move(g.group));
    }
    for (auto& e : c.extensions) {
        // The owner is looked up by file name among all plug-ins now in the list and is null when
        // none matches.
        e.record.owner = OxPluginOfFile(e.owner.c_str());
        OxAddExtensionRecord(e.record);
    }
    return made;
}

struct FolderFile {
    std::u16string name;
    std::u16string path;
    uint64_t time = 0;
    uint32_t size = 0;
};

std::vector<FolderFile> PluginFiles(const OxPluginFolder& folder) {
    char16_t mask[kMaskChars + 1] = {};
    // The mask comes from the Plugins "ext" setting, or "*.oxd" when it is unread or empty; the
    // last element is then forced to 0 so a full buffer still ends.
    if (!SettingsReadStringW("Plugins", "ext", mask, sizeof mask) || !mask[0])
        OxCopyBounded(mask, kMaskChars + 1, u"*.oxd");
    mask[kMaskChars] = 0;
    std::string pattern = OxToAnsi(mask);
    std::vector<FolderFile> files;
    // The listing comes from a new "." descriptor opened under the folder's own descriptor, so it
    // lists the folder that Open checked; once fdopendir succeeds, closedir closes that
    // descriptor.
    const int scan = openat(folder.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            close(scan);
        return files;
    }
    while (const struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Some file systems report DT_UNKNOWN, so it passes; links pass too and are then refused
        // by OpenTrustedFile's O_NOFOLLOW with a logged reason.
        if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;  // folders and devices are no plug-ins
        // Hidden names and names not matching the mask are skipped; the match ignores case.
        if (name.empty() || name[0] == '.' || fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
            continue;
        FolderFile f;
        f.name = OxToWide(name.c_str());
        f.path = folder.PathOf(f.name);
        std::u16string why;
        // Every candidate is opened and checked; a refused one logs its reason and is skipped, and
        // one gone since the listing (ENOENT, why left empty) is skipped without a message.
        const int fd = OpenTrustedFile(folder.Descriptor(), name, OxToAnsi(f.path), &why);
        if (fd < 0) {
            if (!why.empty())
                OxLogMessageW(kOxMessageWarning, why.c_str());
            continue;  // never loaded: it may run anybody's code as this user
        }
        struct stat st {};
        (void)fstat(fd, &st);
        close(fd);
        // Time and size come from fstat on the checked descriptor, not from the path, and the time
        // is packed high << 32 | low exactly as ReadPluginRecord packs it, so ScanPlugins compares
        // the two directly.
        const FILETIME time = OxFileTimeOf(st);
        f.time = static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
        f.size = static_cast<uint32_t>(st.st_size);
        files.push_back(std::move(f));
    }
    closedir(dir);
    // Directory order is the file system's whim; name order keeps the plug-in order the same.
    std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) { return a.name < b.name; });
    return files;
}

// ---- writing -------------------------------------------------------------------------------------

void WriteGuid(ox_STREAM& out, const GUID& g) {
    // The mirror of CacheReader::Guid: Data1, Data2, Data3, then Data4's eight bytes.
    out.WriteInt32(static_cast<int32_t>(g.Data1));
    out.WriteInt16(static_cast<int16_t>(g.Data2));
    out.WriteInt16(static_cast<int16_t>(g.Data3));
    out.Write(g.Data4, 8);
}

// Empty text is passed as null.
void WriteText(ox_STREAM& out, const std::u16string& text) { out.WriteStringW(text.empty() ? nullptr : text.c_str()); }

void WritePlugin(ox_STREAM& out, const ox_PLUGIN& p) {
    out.WriteInt16(kPluginRecord);
    WriteText(out, p.fileName);
    out.WriteInt32(static_cast<int32_t>(p.startFlags));
    // Low half first, then high, matching ReadPluginRecord.
    out.WriteInt32(static_cast<int32_t>(p.fileTime & 0xFFFFFFFFu));
    out.WriteInt32(static_cast<int32_t>(p.fileTime >> 32));
    WriteText(out, p.description);
    WriteText(out, p.versionText);
    out.WriteInt32(p.state);
    if (!p.commands.empty()) {
        if (p.commands.size() > static_cast<size_t>(kMaxCachedCommands)) {
            out.SetErrorState(kOxStreamError);  // not cacheable: the old cache stays, and stays invalid
            return;
        }
        out.WriteInt16(kPartCommands);
        out.WriteInt16(static_cast<int16_t>(p.commands.size()));
        for (int32_t command : p.commands)
            out.WriteInt32(command);
    }
    static const uint8_t zero[16] = {};
    // The identifier part is written only when the id is not all zero; otherwise the reader leaves
    // the id as it was constructed.
    if (std::memcmp(p.id, zero, sizeof zero) != 0) {
        out.WriteInt16(kPartIdentifier);
        out.Write(p.id, sizeof p.id);
    }
    out.WriteInt16(kPartEnd);
}

void WriteType(ox_STREAM& out, const ox_FILETYPE_RECORD& t) {
    out.WriteInt16(kTypeRecord);
    out.WriteInt32(static_cast<int32_t>(t.record.flags));
    WriteText(out, t.extensions);
    WriteText(out, t.formatName);
    // The script is written only when the type has one and it is not empty; otherwise null, which
    // the reader takes as no script.
    out.WriteString(t.hasScript && !t.script.empty() ? t.script.c_str() : nullptr);
    WriteGuid(out, t.record.iconGroup);
    WriteGuid(out, t.record.type);
    WriteGuid(out, t.record.secondType);
    // WritePluginCache passes only types whose owner has a file name, so Adopt can find the owner
    // again by that name.
    WriteText(out, t.owner->fileName);
    const uint8_t order[2] = {t.record.secondaryOrder, t.record.primaryOrder};
    out.Write(order, 2);
}

void WriteIconImage(ox_STREAM& out, int size, int index) {
    OxIconImage image;
    // An index of 0 or below, or an image that cannot be read, writes size 0, which ReadIconImage
    // takes as no image.
    if (index <= 0 || !OxReadListImage(size, index, &image)) {
        out.WriteInt16(0);
        return;
    }
    out.WriteInt16(static_cast<int16_t>(size));
    std::vector<uint8_t> bytes;
    OxEncodeIconImage(image, &bytes);
    out.Write(bytes.data(), bytes.size());
}

void WriteIconGroup(ox_STREAM& out, const ox_ICONGROUP& g) {
    out.WriteInt16(kIconRecord);
    WriteGuid(out, g.group);
    if (g.name.empty()) {
        out.WriteInt16(0);
        out.WriteInt16(static_cast<int16_t>(g.id));
    } else {
        out.WriteInt16(1);
        WriteText(out, g.name);
    }
    // Without a stored plug-in file, the owner's name comes from the plug-in of the group's
    // module, or stays empty when there is none.
    std::u16string owner = g.pluginFile;
    if (owner.empty())
        if (ox_PLUGIN* p = OxPluginOfModule(g.module))
            owner = p->fileName;
    WriteText(out, owner);
    // Both images or neither: a group without an image writes two zero sizes.
    OxIconImage probe;
    // Both images are probed before either is written, so a record never carries just one, which
    // ReadIconRecord would reject.
    bool both = g.imageIndex > 0 && OxReadListImage(16, g.imageIndex, &probe) && OxReadListImage(32, g.imageIndex, &probe);
    WriteIconImage(out, 16, both ? g.imageIndex : 0);
    WriteIconImage(out, 32, both ? g.imageIndex : 0);
}

void WriteExtension(ox_STREAM& out, const OxExtensionRecord& e) {
    out.WriteInt16(kExtensionRecord);
    out.WriteInt32(static_cast<int32_t>(e.kind));
    out.WriteInt32(static_cast<int32_t>(e.cachedValue));
    out.WriteString(e.name.empty() ? nullptr : e.name.c_str());
    WriteText(out, e.description);
    WriteText(out, e.owner ? e.owner->fileName : std::u16string());
}

// Writes the bytes to a new file of that name in the folder (savefile.h: beside the old one, renamed
// over it, the folder synced, what a killed save left removed). A link in its place is refused. The
// file is read back only while nobody else may write it, so it is never written so that they may,
// whatever mode the file it replaces had.
bool ReplaceFile(int folder, const std::string& name, const unsigned char* data, size_t size) {
    // A link at the name is not followed, and the group and other write bits are cleared from the
    // new file's mode; only a SaveBytes result of 1 counts as success, and its error text is
    // dropped.
    savefile::Options options;
    options.folder = folder;
    options.followLinks = false;
    options.withoutBits = S_IWGRP | S_IWOTH;
    std::string error;
    return savefile::SaveBytes(name, data, size, &error, options) == 1;
}

// ---- configuration --------------------------------------------------------------------------------

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // '\r' is stripped only at the end, so lines ending in CR LF parse like lines ending in LF.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Equal length and ASCII letters compared without case, byte by byte; used for section names and
// keys.
bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

enum class Section { kNone, kPlugins, kFormats };

// Carried from line to line: the current section, the plug-in or type the last brace line chose,
// every type listed in [formats] in file order (duplicates kept), and whether any order key
// appeared.
struct ConfigState {
    Section section = Section::kNone;
    ox_PLUGIN* plugin = nullptr;
    ox_FILETYPE_RECORD* type = nullptr;
    std::vector<ox_FILETYPE_RECORD*> listed;
    bool order = false;
};

void ConfigLine(std::string_view line, ConfigState& s) {
    // Everything from ';' on is dropped, including the format-name lines OxWritePluginConfig
    // writes as ';' lines.
    if (size_t semi = line.find(';'); semi != std::string_view::npos)
        line = line.substr(0, semi);
    line = Trim(line);
    if (line.empty())
        return;
    if (line[0] == '[') {
        // A section line clears the chosen plug-in and type; an unknown section name keeps the
        // previous section, but with nothing chosen its enable lines change nothing.
        s.plugin = nullptr;
        s.type = nullptr;
        if (SameWord(line, "[plugins]"))
            s.section = Section::kPlugins;
        else if (SameWord(line, "[formats]"))
            s.section = Section::kFormats;
        return;
    }
    if (line[0] == '{') {
        size_t close = line.find('}');
        if (s.section == Section::kPlugins) {
            // The name between the braces is used: for "{ab.oxd}" close is 7 and substr(1, 6) is
            // "ab.oxd". A line without '}' chooses nothing.
            s.plugin = close == std::string_view::npos
                           ? nullptr
                           : OxPluginOfFile(OxToWide(line.substr(1, close - 1)).c_str());
        } else if (s.section == Section::kFormats) {
            GUID id{};
            // Here the braces stay in the text given to OxStringToGuid; an unknown id or a pseudo
            // type chooses nothing and is not listed.
            s.type = close != std::string_view::npos &&
                             OxStringToGuid(std::string(line.substr(0, close + 1)).c_str(), &id)
                         ? OxFindFileType(id, 0)
                         : nullptr;
            if (s.type && OxIsPseudoFileType(*s.type))
                s.type = nullptr;  // the engine's own types are not the user's to switch or order
            if (s.type)
                s.listed.push_back(s.type);
        }
        return;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    std::string_view key = Trim(line.substr(0, equals));
    std::string_view text = Trim(line.substr(equals + 1));
    int value = 0;
    auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    bool number = parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
    // Only the key matters for order: its value, numeric or not, is ignored, and one such line
    // anywhere in [formats] reorders the whole list.
    if (s.section == Section::kFormats && SameWord(key, "order")) {
        s.order = true;
        return;
    }
    // enable needs its whole value to parse as an integer, so "1x" or an empty value is ignored;
    // only the lowest bit counts, so enable=2 disables and enable=3 enables.
    if (!number || !SameWord(key, "enable"))
        return;
    if (s.section == Section::kPlugins && s.plugin)
        s.plugin->flags = (s.plugin->flags & ~uint32_t{ox_PLUGIN::kEnabled}) | ((value & 1) ? uint32_t{ox_PLUGIN::kEnabled} : 0u);
    else if (s.section == Section::kFormats && s.type)
        s.type->enabled = (s.type->enabled & ~1u) | static_cast<uint32_t>(value & 1);
}

// The user's order: each type not listed goes before the first listed type that comes after it in
// the standard order, else to the end.
void ApplyOrder(std::vector<ox_FILETYPE_RECORD*> listed) {
    // Duplicates are dropped keeping the first, then each standard-order type missing from the
    // list is inserted, so OxReorderFileTypes gets every standard type once.
    std::vector<ox_FILETYPE_RECORD*> seen;
    for (ox_FILETYPE_RECORD* t : listed)
        if (std::find(seen.begin(), seen.end(), t) == seen.end())
            seen.push_back(t);
    listed = std::move(seen);
    for (ox_FILETYPE_RECORD* t : OxStandardFileTypeOrder()) {
        if (std::find(listed.begin(), listed.end(), t) != listed.end())
            continue;
        auto after = std::find_if(listed.begin(), listed.end(),
                                  [&](ox_FILETYPE_RECORD* l) { return OxFileTypeBefore(*t, *l); });
        listed.insert(after, t);
    }
    OxReorderFileTypes(listed);
}

// Callers ignore the result; a failed write shows in the stream's error state, which
// OxSavePluginConfig checks.
bool WriteConfigLine(ox_STREAM& out, const std::string& line) { return out.WriteLine(line.c_str()) != 0; }

}  // namespace

// ---- icon image data -------------------------------------------------------------------------------

void OxEncodeIconImage(const OxIconImage& image, std::vector<uint8_t>* out) {
    // Colours hold 3 bytes per pixel for size × size pixels; the mask follows the colour packets
    // raw.
    size_t count = static_cast<size_t>(image.size) * image.size;
    const uint8_t* c = image.colours.data();
    auto same = [&](size_t a, size_t b) { return std::memcmp(c + 3 * a, c + 3 * b, 3) == 0; };
    std::vector<size_t> literal;  // start of pending single colours
    // Literal packets: a byte n - 1, then n colours, at most 128 per packet, so 130 pending single
    // colours write 127 with 128 colours, then 1 with 2.
    auto flushLiteral = [&] {
        for (size_t at = 0; at < literal.size(); at += 128) {
            size_t n = std::min<size_t>(128, literal.size() - at);
            out->push_back(static_cast<uint8_t>(n - 1));
            for (size_t k = 0; k < n; ++k)
                out->insert(out->end(), c + 3 * literal[at + k], c + 3 * literal[at + k] + 3);
        }
        literal.clear();
    };
    for (size_t i = 0; i < count && image.colours.size() >= 3 * count;) {
        size_t run = 1;
        // Counts how many pixels from i on share pixel i's colour.
        while (i + run < count && same(i, i + run))
            ++run;
        if (run == 1) {
            literal.push_back(i++);
            continue;
        }
        flushLiteral();
        size_t left = run;
        while (left >= 2) {
            size_t n = std::min<size_t>(128, left);
            // Run packets: a byte 127 + n (129..255), then one colour for n copies. A run of 130
            // writes 255 (128 copies), then 129 (2 copies).
            out->push_back(static_cast<uint8_t>(127 + n));
            out->insert(out->end(), c + 3 * i, c + 3 * i + 3);
            left -= n;
        }
        if (left == 1)  // a lone rest opens a literal packet
            literal.push_back(i + run - 1);
        i += run;
    }
    flushLiteral();
    // The decoder reads size × size / 8 mask bytes: 32 for 16×16, 128 for 32×32.
    out->insert(out->end(), image.mask.begin(), image.mask.end());
}

bool OxDecodeIconImage(ox_STREAM* in, int size, OxIconImage* image) {
    if (!in || !image || (size != 16 && size != 32))
        return false;
    // The reader shares the caller's stream, so every packet is checked against the bytes left in
    // the file.
    CacheReader r(*in);
    size_t count = static_cast<size_t>(size) * size;
    std::vector<uint8_t> colours;
    colours.reserve(count * 3);
    while (colours.size() < count * 3) {
        uint8_t k;
        if (!r.Bytes(&k, 1))
            return false;
        // Pixels still missing; a packet longer than this fails, so a damaged image never grows
        // past size × size.
        size_t left = count - colours.size() / 3;
        if (k >= 128) {
            // Bytes 128..255 mean 1..128 copies of the one colour that follows.
            size_t n = static_cast<size_t>(k) - 127;
            uint8_t colour[3];
            if (n > left || !r.Bytes(colour, 3))
                return false;
            for (size_t j = 0; j < n; ++j)
                colours.insert(colours.end(), colour, colour + 3);
        } else {
            // Bytes 0..127 mean 1..128 literal colours, read straight into the buffer's new tail.
            size_t n = static_cast<size_t>(k) + 1;
            if (n > left)
                return false;
            size_t at = colours.size();
            colours.resize(at + 3 * n);
            if (!r.Bytes(colours.data() + at, 3 * n))
                return false;
        }
    }
    std::vector<uint8_t> mask(count / 8);
    if (!r.Bytes(mask.data(), mask.size()))
        return false;
    image->size = size;
    image->colours = std::move(colours);
    image->mask = std::move(mask);
    return true;
}

// ---- the cache -------------------------------------------------------------------------------------

// ---- the plug-in folder ---------------------------------------------------------------------------

OxPluginFolder::~OxPluginFolder() { Close(); }

// Can be called again: the descriptor is closed only while it is open, and afterwards it is -1 and
// the path is empty.
void OxPluginFolder::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    path_.clear();
}

std::u16string OxPluginFolder::PathOf(const std::u16string& name) const {
    // A "/" is added unless the path already ends with one: "/opt/p" with "x.oxd" gives
    // "/opt/p/x.oxd", and "/" gives "/x.oxd".
    return path_ + (!path_.empty() && path_.back() == u'/' ? u"" : u"/") + name;
}

int OxPluginFolder::Open(const char16_t* folder, std::u16string* why) {
    Close();
    // A null or empty folder means the current folder.
    std::string given = OxNativePath(folder && *folder ? folder : u".");
    // Resolved once, from the root: every folder above it is checked too.
    if (given[0] != '/') {
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here)) {
            if (why)
                *why = OxToWide(("Plugin folder " + given + " refused: the current folder is unknown").c_str());
            return 0;
        }
        given = std::string(here) + "/" + given;
    }
    const std::string shown = Trimmed(given);
    const auto refuse = [&](const std::string& at, const std::string& text) {
        if (why)
            *why = OxToWide(("Plugin folder " + at + " refused: " + text).c_str());
        return 0;
    };
    std::string refusal;  // what a rule of the walk refused, in full
    savefile::WalkRules rules;
    // Whoever owns a link decides where it leads.
    rules.link = [&](const struct stat&, const struct stat& link, const std::string& at, std::string*) {
        if (TrustedOwner(link.st_uid))
            return 1;
        // The full text is kept so Open can report it instead of WalkPath's shorter reason.
        refusal = "Plugin folder " + at + " refused: it is a link of " + savefile::OwnerText(link.st_uid) + kFolderRule;
        return 0;
    };
    // Whoever may rename a folder above it may put another folder in its place.
    rules.folder = [&](int fd, const struct stat& st, const std::string& at, std::string*) {
        // A sticky folder skips the writer test but must still belong to this user or root: a
        // root-owned sticky folder that everyone may write passes.
        const std::string writers = (st.st_mode & S_ISVTX) ? std::string() : OtherWriters(fd, st);
        if (TrustedOwner(st.st_uid) && writers.empty())
            return 1;
        refusal = "Plugin folder " + shown + " refused: the folder " + at + " above it (" + StateText(st) +
                  (writers.empty() ? "" : ": " + writers) + ") must belong to you or root and be writable by no one else unless sticky. No plug-ins are "
                  "loaded from it";
        return 0;
    };
    savefile::WalkedPath walked;
    std::string reason;
    // followLast lets a final link be followed, subject to the link rule; walked yields the last
    // folder's descriptor and the name still to open in it.
    if (!savefile::WalkPath(AT_FDCWD, given, /*followLast=*/true, rules, &walked, &reason)) {
        // A rule refusal carries its own full message; any other failure shows WalkPath's reason
        // with errno.
        if (!refusal.empty()) {
            if (why)
                *why = OxToWide(refusal.c_str());
            return 0;
        }
        return refuse(shown, reason + ": " + std::strerror(errno));
    }
    // An empty name opens "." of the walked folder; O_DIRECTORY makes a file fail with ENOTDIR,
    // reported as not a folder.
    const int fd = openat(walked.folder, walked.name.empty() ? "." : walked.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return refuse(shown, errno == ENOTDIR ? "it is not a folder" : std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return refuse(shown, std::strerror(error));
    }
    const std::string writers = OtherWriters(fd, st);
    // The folder itself gets the same owner-and-writer test as a file, with no sticky exception.
    if (!TrustedOwner(st.st_uid) || !writers.empty()) {
        close(fd);
        return refuse(shown, StateText(st) + (writers.empty() ? "" : ": " + writers) + kFolderRule);
    }
    // The descriptor is kept only now; every earlier return closed it.
    fd_ = fd;
    const std::string& above = walked.folderPath;
    // For example above "/opt" and name "p" give "/opt/p", above "/" gives "/p", and an empty name
    // leaves above as it is.
    path_ = OxToWide((walked.name.empty() ? above : above == "/" ? "/" + walked.name : above + "/" + walked.name).c_str());
    return 1;
}

HMODULE OxLoadPluginLibrary(const OxPluginFolder& folder, const std::u16string& fileName, std::u16string* why) {
    const int fd = OpenTrustedFile(folder.Descriptor(), OxToAnsi(fileName), OxToAnsi(folder.PathOf(fileName)), why);
    if (fd < 0) {
        // A missing file leaves why untouched in OpenTrustedFile, so the message is built here
        // from errno.
        if (why && why->empty())
            *why = OxToWide(("Plugin file " + OxToAnsi(folder.PathOf(fileName)) + " skipped: " + std::strerror(errno)).c_str());
        return nullptr;
    }
    // The library checked is the library loaded: the loader opens it through the descriptor.
    const std::u16string self = OxToWide(("/proc/self/fd/" + std::to_string(fd)).c_str());
    // The descriptor is closed once the load call returns; the module, or null when loading
    // failed, is returned.
    HMODULE module = LoadLibraryExW(self.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    close(fd);
    return module;
}

int ScanPlugins(const OxPluginFolder& folder) {
    int valid = 0;
    std::vector<ox_PLUGIN*> cached;
    std::u16string why;
    const std::string cacheName = OxToAnsi(kOxPluginCacheName);
    // The cache passes the same owner-and-mode check as a plug-in file.
    const int cacheFd = OpenTrustedFile(folder.Descriptor(), cacheName, OxToAnsi(folder.PathOf(kOxPluginCacheName)), &why);
    if (cacheFd < 0 && errno == EACCES)  // read as if missing: it is written anew
        OxLogMessageW(kOxMessageWarning, (why + u". It is written anew without write permission for group and others")
                                             .c_str());
    else if (cacheFd < 0 && errno != ENOENT)
        OxLogMessageW(kOxMessageWarning, why.c_str());
    if (cacheFd >= 0) {
        ox_FILE_STREAM in(cacheFd, folder.PathOf(kOxPluginCacheName).c_str(), kOxOpenRead | kOxOpenQuiet);
        if (in.IsOpen()) {
            // valid starts at 1 only when the cache opened; a bad header or version read, damaged
            // records, a new or changed file, or a vanished plug-in sets it back to 0.
            valid = 1;
            CacheReader r(in);
            std::u16string header;
            int32_t version = 0;
            CacheContents contents;
            // The header is read only to move past it; a version other than kOxPluginCacheVersion
            // skips the records and leaves cached empty.
            if (!r.Text(&header, kHeaderKeep) || !r.I32(version))
                valid = 0;
            else if (version == kOxPluginCacheVersion && !ReadRecords(in, contents))
                valid = 0;  // a cut or damaged cache is not used at all
            else if (version == kOxPluginCacheVersion)
                cached = Adopt(contents);
        }
    }
    // Each folder file is compared with every cached plug-in by name, without regard to case.
    for (const FolderFile& f : PluginFiles(folder)) {
        bool matched = false;
        for (ox_PLUGIN* p : cached) {
            if (WStrCompareNoCase(p->fileName.c_str(), f.name.c_str()) != 0)
                continue;
            p->flags |= ox_PLUGIN::kFound;
            // On a time mismatch the cached record is marked found but gets no path, so the loop
            // below deletes it, and the file gets a fresh record below, which invalidates the
            // cache.
            if (p->fileTime == f.time) {
                p->path = f.path;
                p->fileSize = f.size;
                p->state = ox_PLUGIN::kUsable;
                matched = true;
            }
        }
        if (matched)
            continue;
        // New or changed files get a bare record with path, name, time and size, and leave the
        // state as constructed.
        auto p = std::make_unique<ox_PLUGIN>();
        p->path = f.path;
        p->fileName = f.name;
        p->flags |= ox_PLUGIN::kFound;
        p->fileTime = f.time;
        p->fileSize = f.size;
        OxAppendPlugin(std::move(p));
        valid = 0;
    }
    // Cached plug-ins whose file is gone or changed still have no path; they are deleted along
    // with their file types.
    for (ox_PLUGIN* p : cached)
        if (p->path.empty()) {
            OxRemoveFileTypesOf(p);
            OxDeletePlugin(p);
            valid = 0;
        }
    // Plug-ins register their extensions again when they load.
    if (!valid)
        OxFreeExtensions();
    // Run after Adopt added the icon groups, so every type can find its group's image index.
    for (const auto& t : OxFileTypes())
        OxResolveImageIndex(*t);
    return valid;
}

int WritePluginCache(const OxPluginFolder& folder) {
    // Built in memory first, so the old cache is replaced only when every record was written
    // without a stream error.
    ox_MEMORY_STREAM out;
    out.WriteString(kCacheHeader);
    out.WriteInt32(kOxPluginCacheVersion);
    // Only plug-ins found in the folder and having a name are written.
    for (ox_PLUGIN* p : OxPlugins())
        if ((p->flags & ox_PLUGIN::kFound) && !p->fileName.empty())
            WritePlugin(out, *p);
    for (const auto& t : OxFileTypes())
        if (t->owner && !t->owner->fileName.empty())
            WriteType(out, *t);
    for (const auto& g : OxIconGroups())
        WriteIconGroup(out, *g);
    for (const OxExtensionRecord& e : OxExtensionRecords())
        WriteExtension(out, e);
    out.WriteInt16(kEnd);
    // A stream error, such as a plug-in with too many commands, or a folder without a descriptor
    // writes nothing and returns 0.
    if (out.ErrorState() != kOxStreamOk || folder.Descriptor() < 0)
        return 0;
    return ReplaceFile(folder.Descriptor(), OxToAnsi(kOxPluginCacheName), out.Data(), static_cast<size_t>(out.GetSize()))
               ? 1
               : 0;
}

// ---- the configuration -----------------------------------------------------------------------------

int OxReadPluginConfig(ox_STREAM* in) {
    if (!in)
        return 0;
    int64_t size = in->GetSize();
    // A negative (unknown) size or one above 1 MiB returns 0 without applying anything.
    if (size < 0 || size > kMaxConfigBytes)
        return 0;
    // Read whole, so that no line is ever split however long it is.
    std::string text(static_cast<size_t>(size), '\0');
    if (size > 0 && in->Read(text.data(), text.size()) != text.size())
        return 0;
    ConfigState state;
    // Lines split at '\n'; a last line without one still parses, and at passing the end stops the
    // loop.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        ConfigLine(std::string_view(text).substr(at, end - at), state);
        at = end + 1;
    }
    // Order is applied only after the whole file, so listed holds every listed type in file order.
    if (state.order)
        ApplyOrder(state.listed);
    return 1;
}

int OxWritePluginConfig(ox_STREAM* out) {
    if (!out)
        return 0;
    bool wrote = false;
    // The [plugins] header is always written; plug-ins flagged kChecked or without a file name are
    // left out.
    WriteConfigLine(*out, "[plugins]");
    for (ox_PLUGIN* p : OxPlugins()) {
        if ((p->flags & ox_PLUGIN::kChecked) || p->fileName.empty())
            continue;
        WriteConfigLine(*out, "{" + OxToAnsi(p->fileName) + "}");
        WriteConfigLine(*out, "enable=" + std::to_string(p->flags & ox_PLUGIN::kEnabled ? 1 : 0));
        wrote = true;
    }
    std::vector<ox_FILETYPE_RECORD*> standard = OxStandardFileTypeOrder();
    const auto& types = OxFileTypes();
    bool changed = false;
    // A type whose standard position is not its index counts as moved (-1) and sets changed: a
    // list [B, A] with standard positions 1 and 0 marks both.
    std::vector<int> position(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        position[i] = types[i]->standardPosition;
        if (position[i] != static_cast<int>(i)) {
            position[i] = -1;
            changed = true;
        }
    }
    WriteConfigLine(*out, "[formats]");
    for (size_t i = 0; i < types.size(); ++i) {
        const ox_FILETYPE_RECORD& t = *types[i];
        bool disabled = !(t.enabled & 1);
        // While nothing moved, only disabled types are written; once anything moved, every
        // non-pseudo type is written so reading it back lists them all.
        if (OxIsPseudoFileType(t) || (!disabled && !changed))
            continue;
        char id[kOxGuidTextChars + 1];
        // The format name goes out as a ';' line, which ConfigLine drops as a comment when
        // reading.
        WriteConfigLine(*out, ";" + OxToAnsi(t.formatName));
        WriteConfigLine(*out, OxGuidToString(t.record.type, id));
        WriteConfigLine(*out, disabled ? "enable=0" : "enable=1");
        // order=1 goes only on moved types, but reading any order key reorders the whole list.
        if (changed && position[i] == -1)
            WriteConfigLine(*out, "order=1");
        wrote = true;
    }
    // 0 when only section headers were written; the saver then removes the file.
    return wrote ? 1 : 0;
}

int OxSavePluginConfig(const char16_t* path) {
    if (!path)
        return 0;
    ox_MEMORY_STREAM out;
    // keep is 0 when nothing is worth saving; a stream error still stops everything first.
    int keep = OxWritePluginConfig(&out);
    if (out.ErrorState() != kOxStreamOk)
        return 0;
    std::string native = OxNativePath(path);
    const size_t slash = native.find_last_of('/');
    // "/a/b/c.cfg" splits into folder "/a/b/" and name "c.cfg"; without a slash the folder is "."
    // and the name is the whole text.
    const std::string folderText = slash == std::string::npos ? "." : native.substr(0, slash + 1);
    const std::string name = native.substr(slash == std::string::npos ? 0 : slash + 1);
    // The engine's own folder is written through the descriptor it checked at start-up; any other
    // is checked now and written through the descriptor that check opened.
    OxPluginFolder own;
    const OxPluginFolder* folder = OxLoadedPluginFolder(OxToWide(folderText.c_str()).c_str());
    if (!folder) {
        std::u16string why;
        if (!own.Open(OxToWide(folderText.c_str()).c_str(), &why)) {
            OxLogMessageW(kOxMessageWarning, why.c_str());
            return 0;
        }
        folder = &own;
    }
    if (!keep)
        return ::unlinkat(folder->Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT ? 1 : 0;
    return ReplaceFile(folder->Descriptor(), name, out.Data(), static_cast<size_t>(out.GetSize())) ? 1 : 0;
}

int OxReadPluginConfigIn(const OxPluginFolder& folder) {
    std::u16string why;
    const int fd = OpenTrustedFile(folder.Descriptor(), OxToAnsi(kOxPluginConfigName),
                                   OxToAnsi(folder.PathOf(kOxPluginConfigName)), &why);
    // A missing configuration returns 0 without a message; any other refusal logs why.
    if (fd < 0) {
        if (errno != ENOENT)
            OxLogMessageW(kOxMessageWarning, why.c_str());
        return 0;
    }
    ox_FILE_STREAM config(fd, folder.PathOf(kOxPluginConfigName).c_str(), kOxOpenRead | kOxOpenQuiet);
    // 1 only when the stream opened and OxReadPluginConfig accepted the file.
    return config.IsOpen() && OxReadPluginConfig(&config);
}
