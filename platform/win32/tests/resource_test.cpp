/*
 * Tests the win32 layer's resource support against a test resource library. It compares the
 * library's raw resource bytes with a .res file built by mingw windres, and checks enumeration
 * order, menus, icons and cursors. It also checks that cut dialog templates, menu templates and
 * icon files are refused, and that data-file loads run no library code. ReadRes splits the .res
 * file into entries, and ResourceBytes fetches each matching resource from the module. The
 * ResourceTest fixture loads the library before each of its tests and frees it afterwards. Tests
 * outside the fixture load the library themselves, and DataFileLoad needs it not to be loaded yet.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dialog_internal.h"
#include "icon_internal.h"
#include "test_folder.h"
#include "ui_internal.h"
#include "win32_testing.h"
#include "windows.h"

namespace {

// An unopened file gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Copies the resource into a string so tests can compare bytes. A resource FindResourceW does not
// find gives an empty string, which fails against any non-empty expected data.
std::string ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found)
        return {};
    return std::string(static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
}

/// One resource of a .res file: type and name as "#<id>" or text, and the data.
struct ResEntry {
    std::string type, name, data;
};

/// Reads a .res file: records of data size, header size, type, name (each an ordinal 0xFFFF, id
/// or a terminated UTF-16 text), padding, five more fields, then the data, padded to 4 bytes.
std::vector<ResEntry> ReadRes(const std::string& d) {
    // Reads little-endian values, so bytes 0x34 0x12 give 0x1234; u32 joins two u16 halves, low
    // half first.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    // Reads one type or name at at and moves at past it. 0xFFFF followed by an id gives "#<id>"
    // and takes 4 bytes; otherwise it reads UTF-16 units through the zero terminator and converts
    // them to UTF-8.
    auto field = [&](size_t& at) {
        if (u16(at) == 0xFFFF) {
            at += 4;
            return "#" + std::to_string(u16(at - 2));
        }
        std::u16string text;
        for (; u16(at); at += 2)
            text += static_cast<char16_t>(u16(at));
        at += 2;
        return win32::Utf16ToUtf8(text.c_str());
    };
    std::vector<ResEntry> out;
    size_t at = 0;
    // Each record begins with its data size and header size; a tail shorter than those 8 bytes
    // ends the walk.
    while (at + 8 <= d.size()) {
        size_t data_size = u32(at), header_size = u32(at + 4);
        size_t p = at + 8;
        ResEntry e;
        e.type = field(p);
        e.name = field(p);
        // A record whose data would run past the end stops parsing instead of yielding short data.
        if (at + header_size + data_size > d.size())
            break;
        e.data = d.substr(at + header_size, data_size);
        // Records with no data, such as the empty record a .res file opens with, are dropped.
        if (data_size)
            out.push_back(e);
        // The next record starts on a 4-byte boundary: at 0, header 32 and data 6 give 38, then
        // (38 + 3) & ~3 = 40.
        at = (at + header_size + data_size + 3) & ~size_t{3};
    }
    return out;
}

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CORVANE_TEST_RESOURCES is the library's path; each fixture test starts with its own
        // fresh reference.
        module_ = LoadLibraryA(CORVANE_TEST_RESOURCES);
        ASSERT_NE(nullptr, module_);
    }
    void TearDown() override { FreeLibrary(module_); }

    HMODULE module_ = nullptr;
};

// Gives an integer id in the pointer form that resource calls take for names and types.
LPCWSTR Id(unsigned id) {
    return MAKEINTRESOURCEW(id);
}


}  // namespace

// Every resource of the six listed types must match windres byte for byte; without windres the
// test is skipped.
TEST_F(ResourceTest, CompiledBytesEqualTheOtherCompilers) {
    const char* windres = "/usr/bin/x86_64-w64-mingw32-windres";
    if (::access(windres, X_OK) != 0)
        GTEST_SKIP() << "no " << windres;
    std::string folder = win32tests::MakeTestFolder();
    std::string res = folder + "/resources.res";
    // Paths are single-quoted for the shell; -O res asks for a .res file, with cpp as the
    // preprocessor.
    std::string command = std::string(windres) + " --preprocessor=cpp -O res '" + CORVANE_RESOURCES_RC + "' '" + res + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    int compared = 0;
    for (const ResEntry& e : ReadRes(ReadFile(res))) {
        // The standard numeric types: 1 cursor, 3 icon, 4 menu, 5 dialog, 12 cursor group, 14 icon
        // group. Entries of any other type are skipped.
        static const std::map<std::string, int> kTypes = {{"#3", 3}, {"#4", 4}, {"#5", 5}, {"#14", 14}, {"#1", 1}, {"#12", 12}};
        auto type = kTypes.find(e.type);
        if (type == kTypes.end())
            continue;
        SCOPED_TRACE(e.type + " " + e.name);
        std::u16string wide = win32::Utf8ToUtf16(e.name);
        // A "#<id>" name goes back to an integer id; a text name points into wide, which must live
        // until the lookup below.
        LPCWSTR name = e.name[0] == '#' ? Id(static_cast<unsigned>(std::stoul(e.name.substr(1)))) : wide.c_str();
        EXPECT_EQ(e.data, ResourceBytes(module_, name, Id(static_cast<unsigned>(type->second))));
        ++compared;
    }
    // 3 + 2 + (4 groups + 8 icons) + 2 = 19, so a resource missing from the .res also fails here.
    EXPECT_EQ(19, compared);  // 3 dialogs, 2 menus, 4 groups of 2 icons, a cursor and its group
}

TEST_F(ResourceTest, EnumerationFollowsTheSystemOrder) {
    std::vector<std::string> names;
    // The vector arrives through param; integer names are recorded as "#<id>".
    auto collect = [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) -> BOOL {
        auto* out = reinterpret_cast<std::vector<std::string>*>(param);
        out->push_back(IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name))
                                            : win32::Utf16ToUtf8(name));
        return TRUE;
    };
    EXPECT_TRUE(EnumResourceNamesW(module_, RT_GROUP_ICON, collect, reinterpret_cast<LONG_PTR>(&names)));
    // Text names come before numbered ones, numbers rise, and "lwo" before "W3D" shows names are
    // ordered without regard to case.
    EXPECT_EQ((std::vector<std::string>{"lwo", "W3D", "#1", "#2"}), names);

    std::vector<uintptr_t> types;
    EnumResourceTypesA(
        module_,
        [](HMODULE, LPSTR type, LONG_PTR param) -> BOOL {
            reinterpret_cast<std::vector<uintptr_t>*>(param)->push_back(reinterpret_cast<uintptr_t>(type));
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&types));
    // Types are reported as integers, in rising order.
    EXPECT_EQ((std::vector<uintptr_t>{1, 3, 4, 5, 12, 14}), types);

    // A callback answering FALSE stops the walk.
    names.clear();
    // 14 is the icon group type; returning FALSE after the first name must still leave
    // EnumResourceNamesA reporting success.
    auto first_only = [](HMODULE, LPCSTR, LPSTR name, LONG_PTR param) -> BOOL {
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(name);
        return FALSE;
    };
    EXPECT_TRUE(EnumResourceNamesA(module_, MAKEINTRESOURCEA(14), first_only, reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ((std::vector<std::string>{"lwo"}), names);
}

TEST_F(ResourceTest, MenuLoadsWithIdsTextsAndStates) {
    // Menu 200 holds a "&File" popup with Open (100), a separator and a grayed Exit (101).
    HMENU menu = LoadMenuW(module_, Id(200));
    ASSERT_NE(nullptr, menu);
    HMENU file = GetSubMenu(menu, 0);
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(3, GetMenuItemCount(file));
    char16_t text[64];
    // Position 0 of the top menu gives the popup's own caption.
    GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
    EXPECT_EQ(std::u16string(u"&File"), text);
    GetMenuStringW(file, 100, text, 64, MF_BYCOMMAND);
    EXPECT_EQ(std::u16string(u"&Open\tCtrl+O"), text);
    EXPECT_TRUE(GetMenuState(file, 1, MF_BYPOSITION) & MF_SEPARATOR);
    GetMenuStringW(file, 101, text, 64, MF_BYCOMMAND);
    EXPECT_EQ(std::u16string(u"E&xit"), text);
    EXPECT_TRUE(GetMenuState(file, 101, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_FALSE(GetMenuState(file, 100, MF_BYCOMMAND) & MF_GRAYED);
    DestroyMenu(menu);

    // Menu 201's first popup must hold three items, the third with id 302.
    HMENU ex = LoadMenuW(module_, Id(201));
    ASSERT_NE(nullptr, ex);
    HMENU edit = GetSubMenu(ex, 0);
    ASSERT_NE(nullptr, edit);
    EXPECT_EQ(3, GetMenuItemCount(edit));
    EXPECT_EQ(302u, GetMenuItemID(edit, 2));
    DestroyMenu(ex);
}

namespace {

/// A white memory surface of the given size with an icon drawn on it.
win32test::Pixels DrawOnWhite(HICON icon, int size, UINT flags = DI_NORMAL) {
    // The bitmap is screen-compatible so GetPixel returns the colours as drawn; pixels are stored
    // row by row.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, size, size};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, flags);
    win32test::Pixels p;
    p.width = p.height = size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            p.rgb.push_back(win32::RgbFromColorref(GetPixel(dc, x, y)));
    // The old bitmap is selected back before the new one is deleted, since GDI will not delete a
    // bitmap still selected into a DC.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return p;
}

// If GetObjectW fails, the zeroed struct gives a width of 0.
int BitmapWidth(HBITMAP bitmap) {
    BITMAP b{};
    GetObjectW(bitmap, sizeof b, &b);
    return b.bmWidth;
}

}  // namespace

TEST_F(ResourceTest, IconsLoadAtTheBestSizeAndDrawThroughTheirMask) {
    // Each case gives a requested size, the image size expected back, and a colour sampled at
    // (inside_at, inside_at). Requests of 20 and 48 both get the 32 image, which is blue where the
    // 16 image is red.
    const struct {
        int wanted, size;
        COLORREF inside;
        int inside_at;
    } kSizes[] = {{16, 16, RGB(255, 0, 0), 6}, {32, 32, RGB(0, 0, 255), 12}, {20, 32, RGB(0, 0, 255), 12}, {48, 32, RGB(0, 0, 255), 12}};
    for (const auto& c : kSizes) {
        SCOPED_TRACE(c.wanted);
        // LoadImageW takes the text name "W3D" at the requested width and height, with no flags.
        HICON icon = static_cast<HICON>(LoadImageW(module_, u"W3D", IMAGE_ICON, c.wanted, c.wanted, 0));
        ASSERT_NE(nullptr, icon);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        EXPECT_TRUE(info.fIcon);
        EXPECT_EQ(c.size, BitmapWidth(info.hbmColor));
        // The hot spot of an icon is its centre: 32 / 2 = 16.
        EXPECT_EQ(static_cast<DWORD>(c.size / 2), info.xHotspot);
        // GetIconInfo hands back bitmaps the caller must delete.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        win32test::Pixels p = DrawOnWhite(icon, c.size);
        EXPECT_EQ(c.inside, p.At(c.inside_at, c.inside_at));
        EXPECT_EQ(RGB(255, 255, 255), p.At(1, 1));  // transparent there: the mask keeps the white
        EXPECT_TRUE(DestroyIcon(icon));
    }
    // LoadIcon takes the system's icon size; the system icons come with a null module.
    HICON standard = LoadIconW(module_, Id(1));
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(standard, &info));
    EXPECT_EQ(32, BitmapWidth(info.hbmColor));
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // A second LoadIconW of the same id must return the same handle.
    EXPECT_EQ(standard, LoadIconW(module_, Id(1)));
    // IDI_WARNING is the integer 32515 in pointer form.
    EXPECT_EQ(reinterpret_cast<LPCWSTR>(32515), static_cast<LPCWSTR>(IDI_WARNING));
    EXPECT_NE(nullptr, LoadIconW(nullptr, IDI_WARNING));
    // An id with no icon gives null.
    EXPECT_EQ(nullptr, LoadIconW(module_, Id(99)));
}

TEST_F(ResourceTest, CursorsKeepTheirHotSpot) {
    // The module's cursor 7 and hotspot_5_7.cur must both report hot spot (5, 7) and fIcon FALSE.
    HCURSOR from_module = static_cast<HCURSOR>(LoadImageW(module_, Id(7), IMAGE_CURSOR, 0, 0, 0));
    std::string path = std::string(CORVANE_RESOURCES_DIR) + "/hotspot_5_7.cur";
    HCURSOR from_file = static_cast<HCURSOR>(LoadImageA(nullptr, path.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
    for (HCURSOR cursor : {from_module, from_file}) {
        ASSERT_NE(nullptr, cursor);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(cursor, &info));
        EXPECT_FALSE(info.fIcon);
        EXPECT_EQ(5u, info.xHotspot);
        EXPECT_EQ(7u, info.yHotspot);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    // SetCursor returns the cursor it replaces, and the original is put back afterwards.
    HCURSOR before = GetCursor();
    EXPECT_EQ(before, SetCursor(from_file));
    EXPECT_EQ(from_file, GetCursor());
    EXPECT_EQ(from_file, SetCursor(before));
    EXPECT_EQ(before, GetCursor());
    EXPECT_TRUE(DestroyCursor(from_file));
    // A second destroy of the same handle must fail.
    EXPECT_FALSE(DestroyCursor(from_file));
}

TEST(Icons, MadeFromBitmapsReadBackAndHangOnWindows) {
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateCompatibleBitmap(screen, 8, 8);
    HBITMAP mask = CreateBitmap(8, 8, 1, 1, nullptr);
    ReleaseDC(nullptr, screen);
    // With fIcon TRUE the hot spot given is replaced by the centre, 8 / 2 = 4.
    ICONINFO in{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&in);
    ASSERT_NE(nullptr, icon);
    ICONINFO out{};
    ASSERT_TRUE(GetIconInfo(icon, &out));
    EXPECT_EQ(4u, out.xHotspot);
    EXPECT_EQ(8, BitmapWidth(out.hbmMask));
    // GetIconInfo returns new bitmaps, so the originals can be deleted while the icon lives.
    EXPECT_NE(color, out.hbmColor);  // copies for the caller
    DeleteObject(out.hbmColor);
    DeleteObject(out.hbmMask);
    DeleteObject(color);
    DeleteObject(mask);

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"IconHolder";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, u"IconHolder", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // WM_SETICON returns the previous icon, 0 on a new window. ICON_SMALL then gives 0, while
    // ICON_SMALL2 falls back to the big icon.
    EXPECT_EQ(0, SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
    EXPECT_EQ(0, SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon), SendMessageW(hwnd, WM_GETICON, ICON_SMALL2, 0));
    DestroyWindow(hwnd);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
}

// Type 5 is dialog. For each template, the whole resource parses, every shorter prefix is refused,
// and an item count too large for the bytes is refused.
TEST(ResourceFiles, CutTemplatesAndIconFilesAreRefused) {
    HMODULE module = LoadLibraryA(CORVANE_TEST_RESOURCES);
    ASSERT_NE(nullptr, module);
    for (unsigned id : {130u, 131u, 132u}) {
        std::string whole = ResourceBytes(module, Id(id), Id(5));
        win32::DialogTemplate t;
        ASSERT_TRUE(win32::ParseDialogTemplate(whole.data(), whole.size(), t));
        for (size_t n = 0; n < whole.size(); ++n) {
            // Each cut copy sits in a buffer of exactly its size, so ASan sees any read past it.
            std::vector<char> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
            EXPECT_FALSE(win32::ParseDialogTemplate(cut.data(), cut.size(), t)) << id << " cut at " << n;
        }
        // A count of items past what the bytes hold.
        std::string more = whole;
        // Offset 8 is the item count of a DLGTEMPLATE and 16 that of a DLGTEMPLATEEX, so 131 is in
        // the plain form.
        more[id == 131 ? 8 : 16] = 60;
        EXPECT_FALSE(win32::ParseDialogTemplate(more.data(), more.size(), t));
    }
    for (unsigned id : {200u, 201u}) {
        std::string whole = ResourceBytes(module, Id(id), Id(4));
        // Cut lengths run from 0 up to the size minus 2.
        for (size_t n = 0; n + 1 < whole.size(); ++n) {
            std::vector<char> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
            HMENU menu = win32::MenuFromTemplate(cut.data(), cut.size());
            EXPECT_EQ(nullptr, menu) << id << " cut at " << n;
            if (menu)
                DestroyMenu(menu);
        }
    }
    FreeLibrary(module);

    std::string ico = ReadFile(std::string(CORVANE_RESOURCES_DIR) + "/two_sizes.ico");
    std::vector<win32::IconFileImage> images;
    std::string why;
    // false asks for icons; the same file read as a cursor must be refused.
    ASSERT_TRUE(win32::SplitIconFile(ico, false, images, why));
    EXPECT_EQ(2u, images.size());
    EXPECT_FALSE(win32::SplitIconFile(ico, true, images, why));  // an icon is no cursor
    // Cuts are made at every length up to 64, then every 97 bytes (161, 258, ...), so the header
    // and directory are cut byte by byte.
    for (size_t n = 0; n < ico.size(); n += (n < 64 ? 1 : 97))
        EXPECT_FALSE(win32::SplitIconFile(ico.substr(0, n), false, images, why)) << "cut at " << n;
    std::string many = ico;
    // Byte 4 is the low byte of the directory's entry count.
    many[4] = 40;  // 40 entries in a directory of 2
    EXPECT_FALSE(win32::SplitIconFile(many, false, images, why));

    // A cut .ico file given to LoadImage fails cleanly.
    std::string folder = win32tests::MakeTestFolder();
    std::string cut_path = folder + "/cut.ico";
    // The temporary stream writes the first 1200 bytes and closes at the end of the statement.
    std::ofstream(cut_path, std::ios::binary) << ico.substr(0, 1200);
    EXPECT_EQ(nullptr, LoadImageA(nullptr, cut_path.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE));
}

TEST(DataFileLoad, GivesResourcesWithoutRunningCode) {
    // The library's code marks the process when it runs; other tests of this process may have
    // loaded and unloaded it before, so the mark is cleared first.
    ASSERT_EQ(nullptr, GetModuleHandleA(CORVANE_TEST_RESOURCES));
    ::unsetenv("WIN32_TEST_RESOURCES_LOADED");
    // The library's code must not run: the mark stays unset and its exports are not resolved.
    HMODULE data = LoadLibraryExA(CORVANE_TEST_RESOURCES, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(nullptr, std::getenv("WIN32_TEST_RESOURCES_LOADED"));
    EXPECT_EQ(nullptr, GetProcAddress(data, "MarkLoaded"));
    char path[4096];
    EXPECT_GT(GetModuleFileNameA(data, path, sizeof path), 0u);
    // The module reports the path it was loaded from, just as given.
    EXPECT_STREQ(CORVANE_TEST_RESOURCES, path);
    HMENU menu = LoadMenuW(data, Id(200));
    EXPECT_NE(nullptr, menu);
    DestroyMenu(menu);
    std::vector<std::string> names;
    EnumResourceNamesA(
        data, MAKEINTRESOURCEA(14),
        [](HMODULE, LPCSTR, LPSTR name, LONG_PTR param) -> BOOL {
            // Only the kind of name is recorded here: "#" for an integer name, otherwise the text.
            reinterpret_cast<std::vector<std::string>*>(param)->push_back(IS_INTRESOURCE(name) ? "#" : name);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ((std::vector<std::string>{"lwo", "W3D", "#", "#"}), names);
    std::string from_file = ResourceBytes(data, Id(130), Id(5));
    EXPECT_TRUE(FreeLibrary(data));

    // Loaded as a library, the same bytes; and a data-file load then gives the loaded library.
    HMODULE loaded = LoadLibraryA(CORVANE_TEST_RESOURCES);
    ASSERT_NE(nullptr, loaded);
    EXPECT_STREQ("1", std::getenv("WIN32_TEST_RESOURCES_LOADED"));
    EXPECT_EQ(ResourceBytes(loaded, Id(130), Id(5)), from_file);
    // A data-file load of the already loaded library returns that same module and adds a
    // reference, so it is freed twice.
    EXPECT_EQ(loaded, LoadLibraryExA(CORVANE_TEST_RESOURCES, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    FreeLibrary(loaded);
    FreeLibrary(loaded);
}
