// The plug-in cache and the configuration file, with copies of the stand-in format plug-in in a
// per-test folder: what a start writes, what the next start believes, and caches that lie.
#include "ox_plugin_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "ox_api_object.h"
#include "ox_filetypes.h"
#include "ox_icons.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_plugins.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "savefile.h"
#include "shell_test_env.h"
#include "skipped_cases.h"
#include "testfmt_types.h"

namespace {

namespace fs = std::filesystem;

// The types plug-ins brought (registered or remembered by the cache); the engine's FOLDER
// pseudo-type is registered with the interface object and must be there exactly once.
size_t PluginTypes() {
    // The increment applies to whichever counter the conditional picks. Pseudo types are counted
    // apart, so a second FOLDER entry fails the expectation instead of inflating the result.
    size_t n = 0, pseudo = 0;
    for (const auto& t : OxFileTypes())
        ++(OxIsPseudoFileType(*t) ? pseudo : n);
    EXPECT_EQ(pseudo, 1u);
    return n;
}

// Looks up the plug-in loaded from a file name. Tests expect null once that file has been removed
// and the engine restarted.
ox_PLUGIN* PluginNamed(const char16_t* name) { return OxPluginOfFile(name); }

// The file's last write time as the cache keeps it: 100 ns steps since 1601, from the nanoseconds.
uint64_t FileTimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Seconds times 10^7 plus nanoseconds / 100, plus 116444736000000000, the number of 100 ns
    // steps from 1601 to 1970. For example, an mtime of 1 s and 500 ns gives 10000005 plus that
    // offset.
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000u + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100 +
           116444736000000000ull;
}

void SetFileTime(const std::string& path, time_t seconds) {
    // Access and modification times are both set to whole seconds, which gives the file a write
    // time different from the one the cache recorded.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Little-endian bytes of a hand-made cache.
struct Bytes {
    std::string b;
    // Each writer emits the low 2, 4 or 8 bytes of v, least significant byte first. Negative
    // values wrap, so i16(-1) writes FF FF.
    Bytes& i16(int v) { return put(static_cast<uint16_t>(v), 2); }
    Bytes& i32(int64_t v) { return put(static_cast<uint64_t>(v), 4); }
    Bytes& u64(uint64_t v) { return put(v, 8); }
    Bytes& ansi(const std::string& s) {
        // An ANSI string is a positive 16-bit length followed by 8-bit characters. wide writes the
        // negated length and a zero byte after each character, which is the sign test the Python
        // reader uses to tell the two apart.
        i16(static_cast<int>(s.size()));
        b += s;
        return *this;
    }
    Bytes& wide(const std::string& s) {
        i16(-static_cast<int>(s.size()));
        for (char c : s)
            b += c, b += '\0';
        return *this;
    }
    Bytes& guid(const GUID& g) {
        // Data1, Data2 and Data3 are written little-endian, then Data4's 8 bytes as they are
        // stored.
        i32(g.Data1).i16(g.Data2).i16(g.Data3);
        b.append(reinterpret_cast<const char*>(g.Data4), 8);
        return *this;
    }
    Bytes& raw(const std::string& s) {
        b += s;
        return *this;
    }
    Bytes& put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b += static_cast<char>(v >> (8 * i));
        return *this;
    }
};

// The packets of an image of one colour (blue, green, red), then a mask of opaque pixels.
std::string OneColourImage(int size, const std::string& bgr) {
    std::string out;
    // Each packet appends a 0xFF count byte and one colour, and there is one packet per 128
    // pixels. A 16-pixel image (256 pixels) gets two packets and a 32-pixel image gets eight. The
    // mask then has one bit per pixel: size*size/8 zero bytes.
    for (int left = size * size; left > 0; left -= 128)
        out += static_cast<char>(0xFF) + bgr;
    return out + std::string(static_cast<size_t>(size * size / 8), '\0');
}

class PluginCache : public shelltest::PluginFolderTest {
protected:
    // The cache file sits in the per-test plug-in folder.
    std::string CachePath() const { return plugins_ + "/$cache$.$p$"; }
    void Restart() {
        // Shuts down every start still running, since starts can nest. A new start then reads the
        // cache and the configuration again.
        while (OxEngine().Started())
            DoneVistara3D();
        ASSERT_NE(Start(), nullptr);
    }
    static std::vector<std::string> Warnings() {
        // Warning texts from the message log, converted to ANSI, in log order. There are none when
        // the log is absent or empty.
        std::vector<std::string> warnings;
        if (const ox_PTRLIST* log = OxMessageLog())
            for (int i = 0; i < log->Count(); ++i)
                if (auto* m = static_cast<const ox_MESSAGE*>(log->Get(i)); m->kind == kOxMessageWarning)
                    warnings.push_back(OxToAnsi(m->text));
        return warnings;
    }
};

// A reader of the cache written with Python's struct module alone: header, version, record tags and
// the bytes left after tag 0.
constexpr char kPythonReader[] = R"(import struct, sys
d = open(sys.argv[1], 'rb').read()
o = 0
def take(fmt):
    global o
    v, = struct.unpack_from(fmt, d, o)
    o += struct.calcsize(fmt)
    return v
def text():
    global o
    n = take('<h')
    if n > 0:
        s = d[o:o + n].decode('latin-1'); o += n; return s
    if n < 0:
        s = d[o:o - 2 * n].decode('utf-16-le'); o += -2 * n; return s
    return ''
def skip(n):
    global o
    o += n
def image(s):
    global o
    c = 0
    while c < s * s:
        k = d[o]; o += 1
        if k >= 128:
            c += k - 127; o += 3
        else:
            c += k + 1; o += 3 * (k + 1)
    o += s * s // 8
out = [text(), str(take('<i'))]
while True:
    t = take('<h'); out.append(str(t))
    if t == 0:
        break
    if t == 1:
        text(); take('<i'); skip(8); text(); text(); take('<i')
        while True:
            p = take('<h')
            if p == 0: break
            if p == 1: skip(4 * take('<h'))
            elif p == 4: skip(16)
    elif t == 2:
        take('<i'); text(); text(); text(); skip(48); text(); skip(2)
    elif t == 3:
        skip(16)
        if take('<h') == 0: take('<h')
        else: text()
        text()
        for want in (16, 32):
            s = take('<h')
            if s: image(s)
    elif t == 4:
        take('<i'); take('<i'); text(); text(); text()
    else:
        break
print('|'.join(out) + '|' + str(len(d) - o))
)";

std::string RunPythonReader(const std::string& script, const std::string& cache) {
    // Paths are wrapped in single quotes for the shell. The result is the reader's output: the
    // header, the version and each record tag joined by '|', then the count of bytes left after
    // tag 0.
    return CommandOutput("python3 '" + script + "' '" + cache + "'");
}

TEST_F(PluginCache, LifeCycleKeepsLazyPluginsUnloadedUntilNeeded) {
    AddPlugin(TESTFMT_PLUGIN, "a", "type AA 801 aa A format\n");
    // b brings a start line, a command list, an icon group, a type shown with that group and an
    // extension. a and c bring one type each.
    AddPlugin(TESTFMT_PLUGIN, "b",
              "start 5\ncommands 7\nicon GB 201\ntype BB 801 bb B format\ntypeicon BB GB\n"
              "extension btools 12 B tools\n");
    AddPlugin(TESTFMT_PLUGIN, "c", "type CC 802 cc C format\n");
    // No cache exists yet, so every plug-in loads and the start writes the cache.
    ASSERT_NE(Start(), nullptr);
    ASSERT_TRUE(fs::exists(CachePath()));
    EXPECT_NE(PluginNamed(u"b.oxd")->module, nullptr);  // no cache yet: everything loads
    // b's type received an icon image index past the engine's own icons. The cached start must
    // restore that same index.
    int groupIndex = OxFindFileType(testfmt::IdOf("BB"), 0)->imageIndex;
    EXPECT_GT(groupIndex, kOxEngineIconLast - kOxEngineIconFirst);

    std::string script = dir_.File("reader.py");
    shelltest::WriteFile(script, kPythonReader);
    // The reader runs only where python3 exists. Elsewhere the byte-level check is passed over
    // without failing.
    if (std::system("python3 -c pass 2>/dev/null") == 0) {
        // Three plug-ins, three types, one icon group, one extension, the end, nothing after.
        EXPECT_EQ(RunPythonReader(script, CachePath()), "Vistara plugins cache file|8|1|1|1|2|2|2|3|4|0|0");
    }

    // Unchanged files: the cache holds, b stays unloaded yet its type, icon and extension are known.
    DoneVistara3D();
    // Counts the commands b received so far, to show that the restart sends it none while it stays
    // unloaded.
    size_t bCommands = Received("b").size();
    Restart();
    ox_PLUGIN* b = PluginNamed(u"b.oxd");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->module, nullptr);
    EXPECT_EQ(b->state, ox_PLUGIN::kUsable);
    EXPECT_NE(PluginNamed(u"a.oxd")->module, nullptr);
    EXPECT_EQ(Received("b").size(), bCommands);
    ox_FILETYPE_RECORD* bb = OxFindFileType(testfmt::IdOf("BB"), 0);
    ASSERT_NE(bb, nullptr);
    EXPECT_EQ(bb->owner, b);
    EXPECT_EQ(OxToAnsi(bb->formatName), "B format");
    EXPECT_EQ(bb->imageIndex, groupIndex);
    OxIconImage image;
    // The cached icon image is rebuilt in the 16-pixel list. Its colour bytes 0 and 2 must match
    // what b registered.
    ASSERT_TRUE(OxReadListImage(16, bb->imageIndex, &image));
    EXPECT_EQ(image.colours[0], 255);  // blue, as registered
    EXPECT_EQ(image.colours[2], 0);
    int kind = 0;
    EXPECT_NE(OxFindExtension("btools", &kind), nullptr);
    EXPECT_EQ(kind, 12);
    // b's type comes from the cache, yet the count is still 3, with no duplicate entry.
    EXPECT_EQ(PluginTypes(), 3u);
    // A command of its list loads it; the types it registers again stay one entry each.
    b->Send(7, nullptr, nullptr);
    EXPECT_NE(b->module, nullptr);
    EXPECT_EQ(Received("b").back(), 7);
    EXPECT_EQ(PluginTypes(), 3u);
    EXPECT_NE(OxFindFileType(testfmt::IdOf("BB"), 0)->record.handler, nullptr);

    // A new write time: a's old record and types go, every plug-in loads, the cache is written again.
    SetFileTime(plugins_ + "/a.oxd", 1000000000);
    Restart();
    EXPECT_NE(PluginNamed(u"b.oxd")->module, nullptr);
    EXPECT_EQ(PluginTypes(), 3u);
    // The record keeps the new write time in the cache's 100 ns form, computed the same way as
    // FileTimeOf.
    EXPECT_EQ(PluginNamed(u"a.oxd")->fileTime, FileTimeOf(plugins_ + "/a.oxd"));
    // One more start shows that the cache written after the change is trusted again.
    Restart();
    EXPECT_EQ(PluginNamed(u"b.oxd")->module, nullptr);  // the rewritten cache holds again

    // A plug-in file removed: its record and types are gone.
    fs::remove(plugins_ + "/c.oxd");
    Restart();
    EXPECT_EQ(PluginNamed(u"c.oxd"), nullptr);
    EXPECT_EQ(OxFindFileType(testfmt::IdOf("CC"), 0), nullptr);
    // Only the types of a and b remain.
    EXPECT_EQ(PluginTypes(), 2u);
}

TEST_F(PluginCache, RemovedPluginTakesItsExtensionsAlong) {
    // Both plug-ins bring one extension each. The second start reads the cache written by the
    // first, so the removal happens against cached records.
    AddPlugin(TESTFMT_PLUGIN, "a", "start 5\nextension gone 12 Gone\n");
    AddPlugin(TESTFMT_PLUGIN, "b", "start 5\nextension kept 12 Kept\n");
    ASSERT_NE(Start(), nullptr);
    Restart();
    fs::remove(plugins_ + "/a.oxd");
    Restart();
    // Asking for the removed plug-in's extension must not reach its deleted record.
    EXPECT_EQ(OxCreateNamedObject("gone"), nullptr);
    EXPECT_EQ(OxFindExtension("gone", nullptr), nullptr);
}

TEST_F(PluginCache, DamagedCachesMakeEveryPluginLoad) {
    AddPlugin(TESTFMT_PLUGIN, "lazy", "start 5\ncommands 7\ntype LZ 801 lz Lazy format\n");
    AddPlugin(TESTFMT_PLUGIN, "eager", "type EG 801 eg Eager format\n");
    // Real write times go into the hand-made records, so the records match the files on disk and
    // only their bytes decide validity.
    const uint64_t lazyTime = FileTimeOf(plugins_ + "/lazy.oxd");
    const uint64_t eagerTime = FileTimeOf(plugins_ + "/eager.oxd");
    // Tag 1 holds the file name, flags, write time, two empty strings and a zero, then the parts
    // (a command list is part 1 with a count), closed by part tag 0.
    auto plugin = [](const std::string& name, int flags, uint64_t time, const std::string& parts) {
        return Bytes().i16(1).wide(name).i32(flags).u64(time).wide("").wide("").i32(0).raw(parts).i16(0).b;
    };
    // The header text followed by version 8, as the reader expects them.
    const std::string head = Bytes().ansi("Vistara plugins cache file").i32(8).b;
    // Part 1 with a count of 1 and the single command 7.
    const std::string commands = Bytes().i16(1).i16(1).i32(7).b;
    const std::string plugins = plugin("lazy.oxd", 5, lazyTime, commands) + plugin("eager.oxd", 1, eagerTime, "");
    // Tag 2 holds type number 0x801, extension "lz", format name, an empty third string, and three
    // GUIDs making 48 bytes (group GL, then LZ twice). The owning file and two zero bytes follow.
    const std::string type = Bytes()
                                 .i16(2)
                                 .i32(0x801)
                                 .wide("lz")
                                 .wide("Lazy format")
                                 .i16(0)
                                 .guid(testfmt::IdOf("GL"))
                                 .guid(testfmt::IdOf("LZ"))
                                 .guid(testfmt::IdOf("LZ"))
                                 .wide("lazy.oxd")
                                 .raw(std::string(2, '\0'))
                                 .b;
    // Tag 3 holds group GUID GL, then a 0 selector, which makes the reader take the number 201
    // instead of a string, then the owning file.
    const std::string iconHead = Bytes().i16(3).guid(testfmt::IdOf("GL")).i16(0).i16(201).wide("lazy.oxd").b;
    auto icon = [&](const std::string& small) {
        // Each image is preceded by its size, 16 then 32. The reader skips an image whose size is
        // 0.
        return iconHead + Bytes().i16(16).raw(small).i16(32).raw(OneColourImage(32, "\x01\x02\x03")).b;
    };
    const std::string goodSmall = OneColourImage(16, "\x01\x02\x03");
    // Tag 4 holds kind 12, a zero, the extension name, its description and the owning file.
    const std::string extension = Bytes().i16(4).i32(12).i32(0).ansi("lz_tools").wide("Tools").wide("lazy.oxd").b;
    const std::string end = Bytes().i16(0).b;
    // Repeats of 128 and 127 colours, then a literal packet of two: 257 colours for 256 pixels.
    const std::string overrun = Bytes().raw("\xFF\x01\x02\x03\xFE\x01\x02\x03\x01").raw(std::string(6, '\x05')).b +
                                std::string(32, '\0');
    // 30000 command entries, each 4 bytes, behind one part-1 count. The cache holding them must be
    // refused.
    const std::string longCommands = [] {
        Bytes b;
        b.i16(1).i16(30000);
        for (int i = 0; i < 30000; ++i)
            b.i32(7);
        return b.b;
    }();

    // Each cache is written in full and read at a start. Valid says whether the start should
    // believe it. Every other variant (cut records, bad string lengths, too many commands, a
    // 17-pixel icon, pixel overruns, an unknown tag, a missing end tag) must be refused as a
    // whole.
    const struct {
        const char* what;
        std::string bytes;
        bool valid;
    } kCaches[] = {
        {"whole", head + plugins + type + icon(goodSmall) + extension + end, true},
        {"cut inside a file-type record", head + plugins + type.substr(0, 20), false},
        {"cut inside an icon packet", head + plugins + type + icon(goodSmall).substr(0, iconHead.size() + 4), false},
        {"string length -32768", head + Bytes().i16(1).i16(-32768).b + std::string(64, 'x'), false},
        {"string length past the end", head + Bytes().i16(1).i16(-1000).raw("ab").b, false},
        {"command count 30000", head + plugin("lazy.oxd", 5, lazyTime, longCommands) + end, false},
        {"icon size 17", head + plugins + iconHead + Bytes().i16(17).b + goodSmall + end, false},
        {"literal packet past the pixels", head + plugins + icon(overrun) + end, false},
        {"unknown record tag", head + plugins + Bytes().i16(9).b + end, false},
        {"no end tag", head + plugins + type, false},
    };
    for (const auto& c : kCaches) {
        SCOPED_TRACE(c.what);
        // Only the cache changes between cases, and the plug-in files stay as they are, so the
        // content of the cache alone decides.
        shelltest::WriteFile(CachePath(), c.bytes);
        Restart();
        ox_PLUGIN* lazy = PluginNamed(u"lazy.oxd");
        ASSERT_NE(lazy, nullptr);
        // lazy stays unloaded exactly when the cache was believed.
        EXPECT_EQ(lazy->module == nullptr, c.valid);
        EXPECT_EQ(OxPlugins().size(), 2u);
        ASSERT_NE(OxFindFileType(testfmt::IdOf("LZ"), 0), nullptr);
        // Whether the types came from the cache or from loaded plug-ins, each is registered once.
        EXPECT_EQ(PluginTypes(), 2u);
        if (c.valid) {
            EXPECT_NE(OxFindExtension("lz_tools", nullptr), nullptr);
            // The cached type shows the last icon group's image.
            EXPECT_EQ(OxFindFileType(testfmt::IdOf("LZ"), 0)->imageIndex, OxIconGroups().back()->imageIndex);
        }
        // An invalid cache is written again, and then holds.
        if (!c.valid) {
            Restart();
            // The start that refused the cache wrote a good one, so lazy stays unloaded now.
            EXPECT_EQ(PluginNamed(u"lazy.oxd")->module, nullptr);
        }
    }
}

// ---- icon image data

OxIconImage Filled(int size, std::initializer_list<std::pair<int, uint32_t>> runs) {
    // Builds a size * size image from runs of (count, colour). Each colour is stored low byte
    // first, so 0x112233 becomes 33 22 11. The mask stays all zero.
    OxIconImage image;
    image.size = size;
    for (auto [count, rgb] : runs)
        for (int i = 0; i < count; ++i)
            image.colours.insert(image.colours.end(), {static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8),
                                                       static_cast<uint8_t>(rgb >> 16)});
    // One bit per pixel: 32 bytes for 16, 128 bytes for 32.
    image.mask.assign(static_cast<size_t>(size * size / 8), 0);
    return image;
}

TEST(IconImageData, PacketsFollowTheRuns) {
    std::vector<uint8_t> bytes;
    // 256 pixels of one colour make two full repeat packets, then 32 zero mask bytes.
    OxEncodeIconImage(Filled(16, {{256, 0x112233}}), &bytes);
    std::vector<uint8_t> want = {0xFF, 0x33, 0x22, 0x11, 0xFF, 0x33, 0x22, 0x11};
    want.resize(want.size() + 32, 0);
    EXPECT_EQ(bytes, want);

    // 129 equal colours: a repeat of 128, then the lone rest opens a literal packet that the next
    // single colours join.
    bytes.clear();
    OxEncodeIconImage(Filled(16, {{129, 0x0000FF}, {1, 0x00FF00}, {1, 0xFF0000}, {125, 0x0000FF}}), &bytes);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 14),
              (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0x02, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}));
    // A repeat's count byte is 127 plus its length, which the reader's k - 127 undoes: 125 pixels
    // give 252.
    EXPECT_EQ(bytes[14], 127 + 125);
}

TEST(IconImageData, RoundTripsAndRefusesOverruns) {
    OxIconImage mixed = Filled(32, {{3, 0x010203}, {1, 0x040506}, {200, 0x070809}, {820, 0x0A0B0C}});
    // A patterned mask, so the round trip checks real mask bytes and not only zeros.
    for (size_t i = 0; i < mixed.mask.size(); ++i)
        mixed.mask[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> bytes;
    OxEncodeIconImage(mixed, &bytes);
    bytes.push_back(0x5A);  // the next record's first byte
    ox_MEMORY_STREAM in(bytes.data(), bytes.size());
    OxIconImage back;
    ASSERT_TRUE(OxDecodeIconImage(&in, 32, &back));
    EXPECT_EQ(back.colours, mixed.colours);
    EXPECT_EQ(back.mask, mixed.mask);
    // Decoding stops right after the mask and leaves the following byte unread.
    EXPECT_EQ(in.Tell(), static_cast<int64_t>(bytes.size() - 1));

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } kBad[] = {
        {"repeat past the pixels", {0xFF, 1, 2, 3, 0xFF, 1, 2, 3, 0x81, 1, 2, 3}},
        {"cut inside a packet", {0xFF, 1, 2}},
        {"mask missing", {0xFF, 1, 2, 3, 0xFF, 1, 2, 3}},
    };
    // Each bad input must fail and leave the output image as it was, with size still 0.
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.what);
        ox_MEMORY_STREAM bad(c.bytes.data(), c.bytes.size());
        OxIconImage untouched;
        EXPECT_FALSE(OxDecodeIconImage(&bad, 16, &untouched));
        EXPECT_EQ(untouched.size, 0);
    }
}

TEST_F(PluginCache, GroupWithoutImageKeepsTheNextRecord) {
    AddPlugin(TESTFMT_PLUGIN, "t", "start 5\nextension after 12 After\n");
    ASSERT_NE(Start(), nullptr);
    // An icon group with an id and an owning file but no image data.
    auto bare = std::make_unique<ox_ICONGROUP>();
    bare->id = 203;
    bare->pluginFile = u"t.oxd";
    OxAddIconGroup(std::move(bare));
    OxPluginFolder folder;
    ASSERT_EQ(folder.Open(OxToWide(plugins_).c_str(), nullptr), 1);
    // Writes the cache straight from an opened plug-in folder, so the group added above is written
    // with the rest.
    ASSERT_EQ(WritePluginCache(folder), 1);
    Restart();
    EXPECT_EQ(PluginNamed(u"t.oxd")->module, nullptr);  // the cache read whole
    ASSERT_EQ(OxIconGroups().size(), 1u);
    EXPECT_EQ(OxIconGroups()[0]->id, 203);
    // With no image, the group keeps image index 0, and the extension written after it is still
    // read.
    EXPECT_EQ(OxIconGroups()[0]->imageIndex, 0);
    EXPECT_NE(OxFindExtension("after", nullptr), nullptr);
}

// A cache save killed half-way leaves its temporary beside the cache; the next save removes it.
TEST_F(PluginCache, TheNextSaveRemovesWhatAKilledSaveLeft) {
    AddPlugin(TESTFMT_PLUGIN, "t", "start 5\n");
    ASSERT_NE(Start(), nullptr);
    // The child begins a save and writes four bytes, then leaves through _exit. That skips
    // destructors and atexit handlers, so the save is never finished or cleaned up.
    const pid_t child = fork();
    if (child == 0) {
        savefile::PendingSave save;  // the save of a process that dies before it is done
        _exit(save.Begin(CachePath()) && save.WriteAll("half", 4) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have exited with 0, meaning Begin and WriteAll both succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto leftovers = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(plugins_))
            n += savefile::IsTemporaryName(entry.path().filename().string(), "$cache$.$p$", nullptr);
        return n;
    };
    ASSERT_EQ(leftovers(), 1);
    OxPluginFolder folder;
    ASSERT_EQ(folder.Open(OxToWide(plugins_).c_str(), nullptr), 1);
    // One ordinary cache write must remove the leftover and still leave the cache as a regular
    // file.
    ASSERT_EQ(WritePluginCache(folder), 1);
    EXPECT_EQ(leftovers(), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(CachePath()));
}

// The cache and the configuration are used only when nobody else may write them: not others, not
// a group other than the user's own private group. Refused, they are passed over with a warning
// that says what was found.
TEST_F(PluginCache, TheCacheAndTheConfigurationAreReadOnlyWhenNobodyElseMayWriteThem) {
    if (geteuid() != 0)
        GTEST_SKIP() << "files of another group (gid 65534) need root to make";
    const struct passwd* user = getpwuid(0);
    const struct group* group = getgrgid(0);
    // Root's group counts as private when gid 0 carries the user's name and lists no other
    // members. Only then is a file that group may write expected to be accepted.
    const bool privateGroup = user && group && user->pw_gid == 0 && std::string(group->gr_name) == user->pw_name &&
                              (!group->gr_mem || !group->gr_mem[0]);
    AddPlugin(TESTFMT_PLUGIN, "b", "start 5\n");
    const std::string config = plugins_ + "/$plugin$.cfg";
    const struct {
        const char* what;
        bool cache;  // else the configuration
        gid_t group;
        mode_t mode;
        const char* says;  // null: it is read
    } kCases[] = {
        {"cache a group not yours may write", true, 65534, 0664, "its group may write it"},
        {"cache anyone may write", true, 0, 0666, "anyone may write it"},
        {"cache your own private group may write", true, 0, 0664, nullptr},
        {"configuration a group not yours may write", false, 65534, 0664, "its group may write it"},
        {"configuration anyone may write", false, 0, 0666, "anyone may write it"},
        {"configuration your own private group may write", false, 0, 0664, nullptr},
    };
    SkippedCases skipped;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // The accepted cases need that private group. Elsewhere they are recorded and reported as
        // skipped at the end.
        if (!c.says && !privateGroup) {
            skipped.Add(c.what, "root's group is not private here");
            continue;
        }
        // A valid cache, written afresh.
        fs::remove(CachePath());
        fs::remove(config);
        Restart();
        DoneVistara3D();
        OxClearMessageLog();
        const std::string target = c.cache ? CachePath() : config;
        // This configuration switches b off, so whether it was read shows in b's flags.
        if (!c.cache)
            shelltest::WriteFile(config, "[plugins]\n{b.oxd}\nenable=0\n");
        // Owner root, the group of the case, then the mode of the case.
        ASSERT_EQ(0, chown(target.c_str(), 0, c.group));
        ASSERT_EQ(0, chmod(target.c_str(), c.mode));
        Restart();
        ox_PLUGIN* b = PluginNamed(u"b.oxd");
        ASSERT_NE(b, nullptr);
        if (c.cache)
            EXPECT_EQ(b->module == nullptr, c.says == nullptr) << "the cache keeps b unloaded when read";
        else
            EXPECT_EQ((b->flags & ox_PLUGIN::kEnabled) == 0, c.says == nullptr) << "the configuration switches b off";
        const std::vector<std::string> warnings = Warnings();
        if (!c.says) {
            EXPECT_EQ(warnings, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
        // The single warning names the file, the reason and the group found: "nogroup" for 65534,
        // or just "(gid 0)".
        EXPECT_NE(warnings[0].find(target + " skipped: "), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.says), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.group ? "group nogroup (gid 65534)" : "(gid 0)"), std::string::npos) << warnings[0];
    }
    SKIP_IF_CASES_LEFT_OUT(skipped);
}

// A cache others may write is refused at a start and written anew so that they may not: the next
// start reads it again, and the warning said how the refusal ends. The configuration, too, is
// written without their write bits.
TEST_F(PluginCache, AFileOthersMayWriteIsWrittenAnewWithoutTheirWriteBits) {
    AddPlugin(TESTFMT_PLUGIN, "b", "start 5\n");
    ASSERT_NE(Start(), nullptr);
    DoneVistara3D();
    // Cache writable by anyone: the next start must refuse it, load b, warn once, and write the
    // cache anew at 0644.
    ASSERT_EQ(0, chmod(CachePath().c_str(), 0666));
    OxClearMessageLog();
    Restart();
    EXPECT_NE(PluginNamed(u"b.oxd")->module, nullptr) << "the refused cache is not read";
    const std::vector<std::string> warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find(CachePath() + " skipped: "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("anyone may write it"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("written anew without write permission for group and others"), std::string::npos)
        << warnings[0];
    EXPECT_EQ(fs::status(CachePath()).permissions(), fs::perms(0644));
    DoneVistara3D();
    OxClearMessageLog();
    // The rewritten cache is read without any warning.
    Restart();
    EXPECT_EQ(PluginNamed(u"b.oxd")->module, nullptr) << "the cache written anew is read";
    EXPECT_EQ(Warnings(), std::vector<std::string>{});

    const std::string config = plugins_ + "/$plugin$.cfg";
    shelltest::WriteFile(config, "[plugins]\n");
    ASSERT_EQ(0, chmod(config.c_str(), 0666));
    // Saving over a configuration that anyone may write leaves it at 0644, and the saved text
    // still lists b.
    ASSERT_EQ(OxSavePluginConfig(OxToWide(config).c_str()), 1);
    EXPECT_EQ(fs::status(config).permissions(), fs::perms(0644));
    std::ifstream written(config, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("{b.oxd}"), std::string::npos) << text;
}

// ---- configuration

class PluginConfig : public PluginCache {
protected:
    void SetUp() override {
        PluginCache::SetUp();
        // Registered out of the standard order (by format name): C, A, B.
        AddPlugin(TESTFMT_PLUGIN, "t",
                  "type CC 801 cc C format\ntype AA 801 aa A format\ntype BB 801 bb B format\n");
    }
    static std::string Id(const char* tag) {
        // The type's GUID in text form, as the [formats] section of the configuration names types.
        char text[kOxGuidTextChars + 1];
        return OxGuidToString(testfmt::IdOf(tag), text);
    }
    static std::string Order() {
        // First letter of each non-pseudo format name, in list order, e.g. "ABC".
        std::string names;
        for (const auto& t : OxFileTypes())
            if (!OxIsPseudoFileType(*t))
                names += OxToAnsi(t->formatName).substr(0, 1);
        return names;
    }
    static void Apply(const std::string& text) {
        // Feeds text to the configuration reader of the running engine and fails the test unless
        // it returns 1.
        ox_MEMORY_STREAM in(text.data(), text.size());
        ASSERT_EQ(OxReadPluginConfig(&in), 1);
    }
};

TEST_F(PluginConfig, SwitchesPluginsAndTypesOff) {
    // Section names, file names and keys match regardless of letter case and surrounding spaces. A
    // line starting with ';' is a comment.
    shelltest::WriteFile(plugins_ + "/$plugin$.cfg",
                         "; the user's choices\n[plugins]\n{T.OXD}\n  ENABLE =  0\n");
    ASSERT_NE(Start(), nullptr);
    EXPECT_FALSE(PluginNamed(u"t.oxd")->flags & ox_PLUGIN::kEnabled);
    // With t off, every type it brought is off, and only the pseudo type stays enabled.
    for (const auto& t : OxFileTypes())
        EXPECT_EQ(t->IsEnabled(), OxIsPseudoFileType(*t)) << OxToAnsi(t->formatName);

    // The cases run in turn on the same engine, so each starts from the state the previous one
    // left. A case that selects nothing keeps the earlier values.
    const struct {
        const char* what;
        std::string text;
        bool pluginEnabled;
        bool bEnabled;
    } kCases[] = {
        {"enable again", "[plugins]\n{t.oxd}\nenable=1\n", true, true},
        {"comment line", "[plugins]\n{t.oxd}\n;enable=0\n", true, true},
        {"missing brace selects nothing", "[plugins]\n{t.oxd\nenable=0\n", true, true},
        {"another section clears the selection", "[plugins]\n{t.oxd}\n[other]\nenable=0\n", true, true},
        {"a type switched off", "[formats]\n" + Id("BB") + "\nenable=0\n", true, false},
        {"an identifier of no type", "[formats]\n" + Id("ZZ") + "\nenable=1\n", true, false},
        {"a long comment is one line", "[plugins]\n{t.oxd}\n;" + std::string(300, 'x') + "enable=0\n", true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Apply(c.text);
        EXPECT_EQ((PluginNamed(u"t.oxd")->flags & ox_PLUGIN::kEnabled) != 0, c.pluginEnabled);
        EXPECT_EQ(OxFindFileType(testfmt::IdOf("BB"), 0)->IsEnabled(), c.bEnabled);
    }
}

TEST_F(PluginConfig, UserOrderOfTypes) {
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(Order(), "ABC");
    // Listed types take their listed order, and an unlisted type goes right before the first
    // listed type that follows it in the standard order. Listing C then A puts B before C, giving
    // BCA. Repeats and unknown identifiers change nothing.
    const struct {
        const char* what;
        std::string listed;
        const char* order;
    } kCases[] = {
        {"all three reversed", Id("CC") + "\n" + Id("BB") + "\n" + Id("AA") + "\n", "CBA"},
        {"one listed: the others keep the standard order around it", Id("BB") + "\n", "ABC"},
        {"the unlisted type goes before the first listed one after it", Id("CC") + "\n" + Id("AA") + "\n", "BCA"},
        {"a type listed twice", Id("CC") + "\n" + Id("AA") + "\n" + Id("CC") + "\n", "BCA"},
        {"an unknown identifier", Id("ZZ") + "\n" + Id("CC") + "\n" + Id("AA") + "\n", "BCA"},
        {"no order key", "", "ABC"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case first restores the standard order, by format name.
        OxSortFileTypes();
        // Without an order=1 line, the listed C and A are not reordered, so the result stays ABC.
        std::string order = c.listed.empty() ? Id("CC") + "\n" + Id("AA") + "\n" : c.listed + "order=1\n";
        Apply("[formats]\n" + order);
        EXPECT_EQ(Order(), c.order);
    }
}

TEST_F(PluginConfig, WrittenConfigurationReadsBack) {
    ASSERT_NE(Start(), nullptr);
    ox_MEMORY_STREAM out;
    EXPECT_EQ(OxWritePluginConfig(&out), 1);  // the plug-in line
    std::string text(reinterpret_cast<const char*>(out.Data()), static_cast<size_t>(out.GetSize()));
    // Lines end in CRLF. With no type changed, the [formats] section stays empty.
    EXPECT_EQ(text, "[plugins]\r\n{t.oxd}\r\nenable=1\r\n[formats]\r\n");

    // B switched off and the order C, A listed give BCA.
    Apply("[formats]\n" + Id("BB") + "\nenable=0\n" + Id("CC") + "\n" + Id("AA") + "\norder=1\n");
    ASSERT_EQ(Order(), "BCA");
    ox_MEMORY_STREAM again;
    ASSERT_EQ(OxWritePluginConfig(&again), 1);
    std::string written(reinterpret_cast<const char*>(again.Data()), static_cast<size_t>(again.GetSize()));
    // A changed type is written as a ';' line with its format name, its identifier, then the
    // enable and order keys.
    EXPECT_NE(written.find(";B format\r\n" + Id("BB") + "\r\nenable=0\r\norder=1\r\n"), std::string::npos) << written;
    // The written text is used as the configuration file, and the next start must bring back the
    // order and B's switch.
    shelltest::WriteFile(plugins_ + "/$plugin$.cfg", written);
    Restart();
    EXPECT_EQ(Order(), "BCA");
    EXPECT_FALSE(OxFindFileType(testfmt::IdOf("BB"), 0)->IsEnabled());
    EXPECT_TRUE(OxFindFileType(testfmt::IdOf("CC"), 0)->IsEnabled());
}

}  // namespace
