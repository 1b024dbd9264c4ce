/*
 * Tests the ox wrappers that take char16_t text and pass it to Win32: module paths, resources read
 * as streams, image loading by name, by id or from a non-ASCII file path, temporary names and file
 * attributes, the wait cursor, mono bitmap headers, window and menu text, and dialog templates.
 * Each test calls a wrapper and checks what comes back against the plain Win32 call or against
 * fixed values. RowOf and MenuText read results back through ordinary Win32 calls. The tests rely
 * on resources linked into the test program ("lines", "SWATCH" and id 5) and on win32test hooks
 * that set system colours and log dialog calls.
 */
#include "ox_win32.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "ox_stream.h"
#include "test_env.h"

namespace {

TEST(OxWin32, ModulesAndResources) {
    char16_t path[kOxPathChars];
    // A null module means the running program; the length excludes the terminator.
    DWORD len = OxGetModuleFileName(nullptr, path, kOxPathChars);
    ASSERT_GT(len, 0u);
    EXPECT_NE(OxToAnsi(path).find("ox_foundation_tests"), std::string::npos);
    char16_t tiny[4];
    // A buffer of 4 holds 3 characters plus the terminator, so the cut length is 3.
    EXPECT_EQ(OxGetModuleFileName(nullptr, tiny, 4), 3u);
    EXPECT_EQ(OxLoadLibraryEx(u"/nonexistent/library.oxd", nullptr, 0), nullptr);

    // A resource read as a stream, the way language files are.
    ox_MEMORY_STREAM lines(GetModuleHandleW(nullptr), u"lines", u"TEXT");
    ASSERT_EQ(lines.ErrorState(), kOxStreamOk);
    // The resource is 9 bytes long. Each ReadLine returns the characters it stored without the
    // line end and leaves a terminated string.
    EXPECT_EQ(lines.GetSize(), 9);
    char buf[16];
    EXPECT_EQ(lines.ReadLine(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(lines.ReadLine(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "def");
    // A stream over a resource takes no writes, so nothing is written.
    EXPECT_EQ(lines.Write("x", 1), 0u);
    ox_MEMORY_STREAM missing(GetModuleHandleW(nullptr), u"nothing", u"TEXT");
    // A missing resource leaves the stream in its error state, and every read then gives 0 bytes.
    EXPECT_EQ(missing.ErrorState(), kOxStreamError);
    EXPECT_EQ(missing.Read(buf, 4), 0u);
}

// Every pixel of a 2 x 1 bitmap, or nothing when the handle is not one.
std::vector<COLORREF> RowOf(HANDLE image) {
    HBITMAP bitmap = static_cast<HBITMAP>(image);
    BITMAP bm{};
    // The GetObjectW size check turns away handles that are not bitmaps before any drawing, and a
    // height other than 1 gives an empty row, so the comparison fails.
    if (!image || GetObjectW(bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm) || bm.bmHeight != 1)
        return {};
    HDC mem = CreateCompatibleDC(nullptr);
    // GetPixel needs the bitmap selected into a memory DC; the old object goes back in before
    // DeleteDC.
    HGDIOBJ old = SelectObject(mem, bitmap);
    std::vector<COLORREF> row;
    for (int x = 0; x < bm.bmWidth; ++x)
        row.push_back(GetPixel(mem, x, 0));
    SelectObject(mem, old);
    DeleteDC(mem);
    // RowOf deletes the bitmap it is given, so every call passes a freshly loaded handle.
    DeleteObject(bitmap);
    return row;
}

TEST(OxWin32, LoadImageConvertsNamesAndPassesIdsThrough) {
    const std::vector<COLORREF> swatch = {RGB(255, 0, 0), RGB(0, 0, 255)};
    HMODULE self = GetModuleHandleW(nullptr);
    // A name is converted to wide text, while a MAKEINTRESOURCEW id passes through unchanged; both
    // load the same two-pixel swatch.
    EXPECT_EQ(RowOf(OxLoadImage(self, u"SWATCH", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)), swatch);
    EXPECT_EQ(RowOf(OxLoadImage(self, MAKEINTRESOURCEW(5), IMAGE_BITMAP, 0, 0, 0)), swatch);
    EXPECT_EQ(OxLoadImage(self, u"missing", IMAGE_BITMAP, 0, 0, 0), nullptr);
    EXPECT_NE(OxLoadImage(nullptr, MAKEINTRESOURCEW(32512), IMAGE_CURSOR, 0, 0, LR_SHARED), nullptr);

    // A file whose name is not ASCII, written from the module's own resource bytes plus a file header.
    HRSRC found = FindResourceW(self, u"swatch", RT_BITMAP);
    ASSERT_NE(found, nullptr);
    const auto* dib = static_cast<const char*>(LockResource(LoadResource(self, found)));
    const DWORD size = SizeofResource(self, found);
    std::string file = "BM";
    // This builds the 14-byte file header: "BM", then the file size, the reserved zero bytes and
    // the pixel offset (14 + 40, no palette), each written low byte first; a 70-byte DIB gives 84
    // as the size, so the bytes are 84, 0, 0, 0.
    for (uint32_t v : {14 + size, 0u, 14u + 40u})
        for (int shift = 0; shift < 32; shift += 8)
            file += static_cast<char>((v >> shift) & 0xFF);
    file.append(dib, size);
    oxtest::TestFolder folder;
    oxtest::WriteAll(folder.path() / "Größe 模.bmp", file);
    std::u16string path = folder.Wide("Größe 模.bmp");
    EXPECT_EQ(RowOf(OxLoadImage(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE)), swatch);

    // The conversion holds 255 bytes: a longer path is cut, so it names no file, and nothing spills.
    std::string longName(255 - 4, 'n');
    oxtest::WriteAll(folder.path() / (longName + ".bmp"), file);
    std::u16string longPath = folder.Wide(longName + ".bmp");
    ASSERT_GT(OxToAnsi(longPath).size(), 255u);
    EXPECT_EQ(RowOf(LoadImageA(nullptr, OxToAnsi(longPath).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE)), swatch);
    EXPECT_EQ(OxLoadImage(nullptr, longPath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
}

TEST(OxWin32, TemporaryNamesAndAttributes) {
    oxtest::TestFolder folder;
    std::u16string dir = OxToWide(folder.path().string());
    char16_t name[kOxPathChars];
    // With 0 as the unique number, a new name is chosen and the file is created. Only the first
    // three characters of the prefix appear in the name.
    UINT n = OxGetTempFileName(dir.c_str(), u"oxduuuu.$$$", 0, name);
    ASSERT_NE(n, 0u);
    std::string created = OxToAnsi(name);
    EXPECT_EQ(std::filesystem::path(created).filename().string().substr(0, 3), "oxd");
    struct stat st;
    ASSERT_EQ(stat(created.c_str(), &st), 0);
    // The created file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char16_t second[kOxPathChars];
    EXPECT_NE(OxGetTempFileName(dir.c_str(), u"oxd", 0, second), 0u);
    EXPECT_NE(std::u16string(second), std::u16string(name));
    // A non-zero unique number is returned as given, and the name is the prefix, the number in hex
    // and ".tmp".
    EXPECT_EQ(OxGetTempFileName(dir.c_str(), u"oxd", 0x1A2B, second), 0x1A2Bu);
    EXPECT_EQ(OxToAnsi(second), folder.path().string() + "/oxd1A2B.tmp");

    EXPECT_EQ(OxGetFileAttributes(name), kOxFileAttributeNormal);
    EXPECT_EQ(OxGetFileAttributes(dir.c_str()), kOxFileAttributeDirectory);
    EXPECT_EQ(OxGetFileAttributes(folder.Wide("missing").c_str()), kOxInvalidFileAttributes);
    // A name that starts with a dot counts as hidden.
    oxtest::WriteAll(folder.path() / ".hidden", "x");
    EXPECT_TRUE(OxGetFileAttributes(folder.Wide(".hidden").c_str()) & kOxFileAttributeHidden);
    EXPECT_EQ(IsExistingFolder(dir.c_str()), 1);
    EXPECT_EQ(IsExistingFolder(name), 0);

    EXPECT_EQ(IsTextMenuItemType(0), 1);
    EXPECT_EQ(IsTextMenuItemType(4), 0);
    EXPECT_EQ(IsTextMenuItemType(0x800), 0);
    EXPECT_EQ(IsTextMenuItemType(0x100), 1);
}

}  // namespace

#include "ox_lock.h"
#include "win32_ui_testing.h"

namespace {

TEST(OxWin32, WaitCursorRestoresExactlyThePreviousCursor) {
    // Three different starting cursors show that the previous cursor is restored exactly, not
    // replaced by a fixed arrow.
    for (LPCWSTR id : {static_cast<LPCWSTR>(IDC_ARROW), static_cast<LPCWSTR>(IDC_CROSS), static_cast<LPCWSTR>(IDC_IBEAM)}) {
        HCURSOR before = LoadCursorW(nullptr, id);
        SetCursor(before);
        {
            ox_WAITCURSOR wait;
            EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
            {
                // The inner wait cursor ends without taking away the outer one's wait cursor.
                ox_WAITCURSOR nested;
                EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
            }
            EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
        }
        EXPECT_EQ(GetCursor(), before);
    }
    SetCursor(nullptr);
    { ox_WAITCURSOR wait; }
    EXPECT_EQ(GetCursor(), nullptr);  // no cursor before, none after
}

TEST(OxWin32, MonoBitmapInfo) {
    ox_MONOBITMAPINFO info;
    // Filling with 0xCC exposes any field that InitMonoBitmapInfo leaves unset.
    std::memset(&info, 0xCC, sizeof info);
    BITMAPINFO* bi = InitMonoBitmapInfo(&info, 32);
    EXPECT_EQ(static_cast<void*>(bi), static_cast<void*>(&info));
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 32);
    EXPECT_EQ(info.bmiHeader.biHeight, 32);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 1);
    EXPECT_EQ(info.bmiHeader.biCompression, 0u);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 0u);
    EXPECT_EQ(info.bmiHeader.biXPelsPerMeter, 300);
    EXPECT_EQ(info.bmiHeader.biYPelsPerMeter, 300);
    EXPECT_EQ(info.bmiHeader.biClrUsed, 0u);
    EXPECT_EQ(info.bmiHeader.biClrImportant, 0u);
    uint32_t colors[2];
    std::memcpy(colors, info.bmiColors, sizeof colors);
    // Palette entry 0 is black and entry 1 is white.
    EXPECT_EQ(colors[0], 0u);
    EXPECT_EQ(colors[1], 0xFFFFFFu);
}

TEST(OxWin32, WindowTextThroughTheWideEntryPoints) {
    // The entry table must be bound before OxDefWindowProc and OxEntryPoints.SendMessage are used.
    OxBindUnicodeEntryPoints();
    WNDCLASSW cls{};
    cls.lpfnWndProc = OxDefWindowProc;
    cls.lpszClassName = u"OxFoundationTestWindow";
    ASSERT_NE(RegisterClassW(&cls), 0);
    HWND window = OxCreateWindowEx(0, u"OxFoundationTestWindow", u"Größe 模型", WS_OVERLAPPEDWINDOW, 0, 0, 100, 80,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    char16_t text[64];
    // The count is in char16_t units: "Größe 模型" has 8.
    EXPECT_EQ(OxGetWindowText(window, text, 64), 8);
    EXPECT_EQ(std::u16string(text), u"Größe 模型");
    char16_t small[4];
    EXPECT_EQ(OxGetWindowText(window, small, 4), 3);
    EXPECT_EQ(std::u16string(small), u"Grö");
    std::u16string longText(300, u'ß');
    // A 300-character text comes back with its full length through the wide path.
    EXPECT_TRUE(OxSetWindowText(window, longText.c_str()));
    std::vector<char16_t> back(400);
    EXPECT_EQ(OxGetWindowText(window, back.data(), 400), 300);
    OxEntryPoints.SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"via table"));
    EXPECT_EQ(OxGetWindowText(window, text, 64), 9);
    // A null window gives 0 and still leaves an empty string in the buffer.
    EXPECT_EQ(OxGetWindowText(nullptr, text, 64), 0);
    EXPECT_EQ(text[0], 0);
    DestroyWindow(window);

    // The hook changes the hot-light colour for this test alone; resetting keeps later tests on
    // the default colours.
    win32test::SetSysColor(COLOR_HOTLIGHT, 0x00123456);
    EXPECT_EQ(GetHotLightColor(), 0x00123456u);
    win32test::ResetSysColors();

    // The shell entry points are bound through the stand-in's shell32.dll and reach it.
    char16_t path[kOxPathChars] = {u'x', 0};
    // A null ID list fails and clears the output to an empty string.
    EXPECT_EQ(OxSHGetPathFromIDList(nullptr, path), 0);
    EXPECT_EQ(path[0], 0);
    EXPECT_EQ(OxShellExecute(nullptr, u"print", u"/tmp", nullptr, nullptr, 1), reinterpret_cast<HINSTANCE>(31));
}

}  // namespace

namespace {

std::u16string MenuText(HMENU menu, UINT position) {
    char16_t text[32] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = 32;
    // cch gives the room for text, and the EXPECT inside the helper reports a failure against the
    // calling line.
    EXPECT_TRUE(OxGetMenuItemInfo(menu, position, TRUE, &info));
    return text;
}

TEST(OxWin32, MenuTextsKeepTheirCharacters) {
    HMENU menu = CreatePopupMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(OxAppendMenu(menu, MF_STRING, 10, u"Größe…"));
    // Inserting at position 0 puts 模型 first and moves Größe… to 1; the separator is at 2, so
    // inserting at 3 appends.
    EXPECT_TRUE(OxInsertMenu(menu, 0, MF_BYPOSITION | MF_STRING, 11, u"模型"));
    EXPECT_TRUE(OxAppendMenu(menu, MF_SEPARATOR, 0, nullptr));
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STRING | MIIM_ID | MIIM_FTYPE;
    item.fType = MFT_STRING;
    item.wID = 12;
    char16_t label[] = u"Ärger";
    item.dwTypeData = label;
    EXPECT_TRUE(OxInsertMenuItem(menu, 3, TRUE, &item));
    EXPECT_EQ(MenuText(menu, 0), u"模型");
    EXPECT_EQ(MenuText(menu, 1), u"Größe…");
    EXPECT_EQ(MenuText(menu, 3), u"Ärger");
    char16_t renamed[] = u"Łódź";
    // Only the string is set, so the item keeps its id and type.
    item.fMask = MIIM_STRING;
    item.dwTypeData = renamed;
    EXPECT_TRUE(OxSetMenuItemInfo(menu, 3, TRUE, &item));
    EXPECT_EQ(MenuText(menu, 3), u"Łódź");
    DestroyMenu(menu);
}

}  // namespace

TEST(OxWin32, DialogTemplatesReachTheWideEntryUnchanged) {
    win32test::ClearDialogLog();
    HMODULE self = GetModuleHandleW(nullptr);
    // The parent handle is only passed through and logged; it is never used as a window.
    HWND parent = reinterpret_cast<HWND>(0x1234);
    // The program carries no dialog templates, so both fail as a missing template does.
    EXPECT_EQ(-1, OxDialogBoxParam(self, MAKEINTRESOURCEW(130), parent, nullptr, 77));
    // The wrapper fails with the same last error as a missing resource.
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
    EXPECT_EQ(-1, OxDialogBoxParam(self, u"Größe", nullptr, nullptr, 0));
    const auto log = win32test::DialogLog();
    ASSERT_EQ(2u, log.size());
    // Integer ids are logged as "#" and the number; names are logged as UTF-8 bytes.
    EXPECT_EQ("#130", log[0].templateName);
    EXPECT_EQ(parent, log[0].parent);
    EXPECT_EQ(77, log[0].param);
    EXPECT_TRUE(log[0].wide);
    EXPECT_EQ(-1, log[0].result);
    EXPECT_EQ("Gr\xC3\xB6\xC3\x9F" "e", log[1].templateName);
}
