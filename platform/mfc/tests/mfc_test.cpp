#include "mfc/afxdlgs.h"
#include "mfc/afxfile.h"
#include "mfc/afxstr.h"
#include "mfc/afxwin.h"

#include "scratch_dir.h"
#include "win32_testing.h"
#include "windlg.h"

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Casts dlsym's result to the requested function-pointer type, which is null where the probe has
// no export of that name; the probe's exports are extern "C", so their plain names are what dlsym
// finds.
template <class Fn>
Fn ProbeExport(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

TEST(CWinApp, NamelessApplicationCaptionsItsBoxesWithTheModuleName) {
    // RTLD_NOW resolves every symbol of the probe at load, so an unresolved dependency fails here
    // with dlerror's text rather than at a later call.
    void* probe = dlopen(MFC_PROBE, RTLD_NOW);
    ASSERT_NE(nullptr, probe) << dlerror();
    // The probe's application object is given no name, so the name it reports, "mfcprobe", comes
    // from its module.
    EXPECT_STREQ("mfcprobe", ProbeExport<const char* (*)()>(probe, "ProbeAppName")());
    EXPECT_NE(nullptr, ProbeExport<HINSTANCE (*)()>(probe, "ProbeResourceHandle")());

    win32test::ClearMessageBoxLog();
    // Only one answer is scripted, and it goes to the first box; the second, an MB_OK box, still
    // returns IDOK.
    win32test::ScriptMessageBoxAnswers({IDNO});
    auto message = ProbeExport<int (*)(const char*, unsigned int)>(probe, "ProbeMessage");
    EXPECT_EQ(IDNO, message("yes or no", MB_YESNO));
    EXPECT_EQ(IDOK, message("hi", MB_OK));
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(2u, boxes.size());
    // boxes[1] is the MB_OK box: its caption is the module-derived name, and MB_TYPEMASK keeps
    // only the button-set bits of the style.
    EXPECT_EQ("mfcprobe", boxes[1].caption);
    EXPECT_EQ("hi", boxes[1].text);
    EXPECT_EQ(static_cast<UINT>(MB_OK), boxes[1].style & MB_TYPEMASK);
    dlclose(probe);
}

// A result far longer than the usual short string is kept whole: 3000 x's plus "-7" gives length
// 3002.
TEST(CString, FormatGrowsAndEditsFollowTheClassLibrary) {
    CString s;
    const std::string long_text(3000, 'x');
    s.Format("%s-%d", long_text.c_str(), 7);
    EXPECT_EQ(3002, s.GetLength());
    EXPECT_EQ(long_text + "-7", s.Str());

    // Each case holds an already computed CString, so the loop only compares; the out-of-range
    // cases show Left clamping to the length, a negative count giving empty, and Mid starting past
    // the end giving empty.
    const struct {
        const char* what;
        CString got;
        const char* expected;
    } kCases[] = {
        {"Left 3", CString("abcdef").Left(3), "abc"},
        {"Left past the end", CString("ab").Left(9), "ab"},
        {"Left negative", CString("ab").Left(-1), ""},
        {"Right 2", CString("abcdef").Right(2), "ef"},
        {"Mid from 2", CString("abcdef").Mid(2), "cdef"},
        {"Mid 1, 3", CString("abcdef").Mid(1, 3), "bcd"},
        {"Mid past the end", CString("abc").Mid(5, 2), ""},
        {"concatenation", CString("a") + "b" + CString("c"), "abc"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(std::string(c.expected), c.got.Str()) << c.what;

    CString path("C:\\maps\\wood.PIC");
    EXPECT_EQ(7, path.ReverseFind('\\'));
    EXPECT_EQ(-1, path.ReverseFind('/'));
    EXPECT_EQ(3, path.Find("maps"));
    EXPECT_EQ(-1, path.Find("maps", 4));
    path.MakeLower();
    EXPECT_EQ("c:\\maps\\wood.pic", path.Str());
    CString padded(" \t text \r\n");
    // TrimLeft drops only the leading space and tab; TrimRight then drops the trailing space, CR
    // and LF.
    padded.TrimLeft();
    EXPECT_EQ("text \r\n", padded.Str());
    padded.TrimRight();
    EXPECT_EQ("text", padded.Str());
    EXPECT_TRUE(padded == "text");
    padded.Empty();
    EXPECT_TRUE(padded.IsEmpty());

    CString b("ab");
    char* buffer = b.GetBuffer(10);
    std::strcpy(buffer, "0123456789");  // n characters and the terminator fit
    b.ReleaseBuffer();
    EXPECT_EQ("0123456789", b.Str());
    // ReleaseBuffer measures up to the first NUL, so writing 0 at index 2 of the 4-character
    // buffer leaves "01".
    buffer = b.GetBuffer(4);
    buffer[2] = 0;
    b.ReleaseBuffer();
    EXPECT_EQ("01", b.Str());
}

TEST(CArray, SizeAddAndRemoveAll) {
    CArray<int, int> a;
    // Growing fills with zeroed ints, so a[2] is 0; Add returns the new element's index, 3, after
    // the three existing ones.
    a.SetSize(3);
    EXPECT_EQ(3, a.GetSize());
    EXPECT_EQ(0, a[2]);
    EXPECT_EQ(3, a.Add(7));
    EXPECT_EQ(7, a.GetData()[3]);
    a.ElementAt(0) = 5;
    EXPECT_EQ(5, a[0]);
    // After the refused SetSize(-1) the size is still 4; SetSize(10, 8) then sets the size to 10.
    a.SetSize(-1);
    EXPECT_EQ(4, a.GetSize()) << "a negative size is refused";
    a.SetSize(10, 8);
    EXPECT_EQ(10, a.GetSize());
    // RemoveAll frees the storage too, so GetData returns null.
    a.RemoveAll();
    EXPECT_EQ(0, a.GetSize());
    EXPECT_EQ(nullptr, a.GetData());
}

TEST(CFile, WritesReadsAndThrowsByPointer) {
    ScratchDir dir;
    const std::string path = dir.File("ten.bin");
    {
        // The inner scope closes out, so the ten bytes are written before the file is reopened for
        // reading.
        CFile out(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
        out.Write("0123456789", 10);
    }
    CFile in;
    ASSERT_TRUE(in.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary));
    EXPECT_EQ(10u, in.GetLength());
    char back[11] = {};
    EXPECT_EQ(10u, in.Read(back, 10));
    EXPECT_STREQ("0123456789", back);
    // Seek returns the new position, 4, so the next two bytes read are '4' and '5'.
    EXPECT_EQ(4, in.Seek(4, CFile::begin));
    EXPECT_EQ(2u, in.Read(back, 2));
    EXPECT_EQ('4', back[0]);
    in.Close();

    const std::string missing = dir.File("missing.bin");
    win32test::ClearMessageBoxLog();
    // The constructor reports a failed open by throwing a heap-allocated CFileException pointer;
    // the catcher shows it with ReportError, a box naming the file, and must free it with Delete.
    try {
        CFile file(missing.c_str(), CFile::modeRead);
        ADD_FAILURE() << "no exception";
    } catch (CFileException* e) {
        EXPECT_EQ(CFileException::fileNotFound, e->m_cause);
        EXPECT_EQ(missing, e->m_strFileName.Str());
        e->ReportError();
        e->Delete();  // the leak check sees it freed
    }
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].text.find("missing.bin"));

    // A Windows path: '\' separators and a drive letter.
    std::string windows = "C:" + dir.Path() + "\\ten.bin";
    // The path is built as "C:" plus the scratch directory, a backslash and ten.bin, and Open must
    // still find the file, so the drive letter and backslash separator map onto the host path.
    CFile again;
    EXPECT_TRUE(again.Open(windows.c_str(), CFile::modeRead));

    // /dev/full opens for writing but fails every write for lack of space, which Write must turn
    // into a thrown CFileException with cause diskFull.
    CFile full("/dev/full", CFile::modeWrite);
    bool thrown = false;
    try {
        full.Write("x", 1);
    } catch (CFileException* e) {
        thrown = true;
        EXPECT_EQ(CFileException::diskFull, e->m_cause);
        e->Delete();
    }
    EXPECT_TRUE(thrown);
}

// While the outer wait cursor is alive, the inner one's end leaves the wait cursor showing; only
// the outer one's end brings back the arrow set before.
TEST(CWaitCursor, NestedCursorsRestoreInTurn) {
    HCURSOR arrow = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    HCURSOR wait = LoadCursorA(nullptr, MAKEINTRESOURCEA(32514));
    SetCursor(arrow);
    {
        CWaitCursor outer;
        EXPECT_EQ(wait, GetCursor());
        {
            CWaitCursor inner;
            EXPECT_EQ(wait, GetCursor());
        }
        EXPECT_EQ(wait, GetCursor());
    }
    EXPECT_EQ(arrow, GetCursor());
}

namespace {

// A dialog step that waits for the next message while cond() is false, then lets the loop go on.
win32test::DialogStep WaitUntil(std::function<bool()> cond, std::vector<win32test::DialogStep> then) {
    // While cond is false, the step blocks in WaitMessage and then schedules a fresh copy of
    // itself as the only step, so the check repeats after each message; once cond holds, the given
    // steps are scheduled instead.
    return [cond, then](HWND) {
        if (!cond()) {
            WaitMessage();
            std::vector<win32test::DialogStep> again{WaitUntil(cond, then)};
            win32test::ScriptDialogs(again);
            return;
        }
        win32test::ScriptDialogs(then);
    };
}

// Copies the probe's joined string at once, because the probe rebuilds the same static buffer on
// its next call.
std::string Events(void* probe) {
    return reinterpret_cast<const char* (*)()>(dlsym(probe, "ProbeEvents"))();
}

}  // namespace

TEST(CDialog, MessageMapTimerClickAndCancel) {
    void* probe = dlopen(MFC_PROBE, RTLD_NOW);
    ASSERT_NE(nullptr, probe);
    auto run = reinterpret_cast<INT_PTR (*)()>(dlsym(probe, "ProbeDialog130"));
    win32test::ClearMessageBoxLog();
    // Waits until the timer event is recorded, then clicks control 1000, whose handler throws, and
    // then control 2, IDCANCEL, which ends the dialog with IDCANCEL.
    win32test::ScriptDialogs({WaitUntil([&] { return Events(probe).find("timer 1") != std::string::npos; },
                                        {[](HWND d) { win32test::Click(GetDlgItem(d, 1000)); },
                                         [](HWND d) { win32test::Click(GetDlgItem(d, 2)); }})});
    EXPECT_EQ(IDCANCEL, run());
    // The wparam posted in OnInitDialog, 0x100000002, prints as 4294967298, which shows all 64
    // bits arrived; lparam is 2.
    EXPECT_EQ("reply 4294967298 2|timer 1|click 1000|destroy", Events(probe))
        << "the registered message arrives with both values whole, the destroy handler before the end";
    // The click handler threw a CFileException*: reported in a box, the dialog went on.
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].text.find("gone.pic"));
    // No template 999 exists, so DoModal returns -1.
    EXPECT_EQ(-1, reinterpret_cast<INT_PTR (*)()>(dlsym(probe, "ProbeMissingTemplate"))());
    dlclose(probe);
}

TEST(CDialog, DataExchangeValidatesAndKeepsTheDialogOpen) {
    void* probe = dlopen(MFC_PROBE, RTLD_NOW);
    ASSERT_NE(nullptr, probe);
    auto run = reinterpret_cast<INT_PTR (*)(int*, int*, int*)>(dlsym(probe, "ProbeDialog133"));
    win32test::ClearMessageBoxLog();
    std::string seen;
    // Step one sees the initial values in the controls and then enters 0, which the range check
    // rejects, keeping the dialog open with focus on the edit. Step two enters 640 and clicks 1010
    // so that the radio at index 2 of the group is checked.
    win32test::ScriptDialogs({
        [&](HWND d) {
            char text[16] = {};
            GetDlgItemTextA(d, 1005, text, sizeof text);
            seen = text;
            EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(d, 1001));
            EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(d, 1008));
            SetDlgItemTextA(d, 1005, "0");
            win32test::Click(GetDlgItem(d, IDOK));
        },
        [&](HWND d) {
            EXPECT_TRUE(IsWindow(d)) << "a failed validation keeps the dialog";
            EXPECT_EQ(GetDlgItem(d, 1005), GetFocus());
            SetDlgItemTextA(d, 1005, "640");
            CheckDlgButton(d, 1008, BST_UNCHECKED);
            win32test::Click(GetDlgItem(d, 1010));
            win32test::Click(GetDlgItem(d, IDOK));
        },
    });
    int tile = 0, width = 0, method = 0;
    // tile stays 1, width becomes 640 and method 2; the only box is the range message from the
    // first OK.
    EXPECT_EQ(IDOK, run(&tile, &width, &method));
    EXPECT_EQ("512", seen);
    EXPECT_EQ(1, tile);
    EXPECT_EQ(640, width);
    EXPECT_EQ(2, method);
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos, boxes[0].text.find("between 1 and 9999"));
    dlclose(probe);
}

TEST(CFileDialog, SaveAnswersWithExtensionCancelsAndRefusesALongAnswer) {
    ScratchDir dir;
    // The default extension "pic" is appended to the chosen name "a". The filter's '|'-separated
    // pairs reach the dialog as description and pattern pairs, and the trailing "||" ends the
    // list.
    CFileDialog save(FALSE, "pic", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     "Picture Files (*.pic)|*.pic|All Files (*.*)|*.*||");
    win32test::ClearFileDialogLog();
    win32test::ScriptDialogs({[&](HWND dlg) { win32test::ChooseFilePath(dlg, dir.File("a")); }});
    ASSERT_EQ(IDOK, save.DoModal());
    EXPECT_EQ(CString(dir.File("a.pic")), save.GetPathName());
    EXPECT_EQ(CString("pic"), save.GetFileExt());
    EXPECT_EQ(CString("a.pic"), save.GetFileName());
    auto log = win32test::FileDialogLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_TRUE(log[0].save);
    EXPECT_EQ("pic", log[0].default_extension);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Picture Files (*.pic)", "*.pic"},
                                                                {"All Files (*.*)", "*.*"}}),
              log[0].filters);

    // With no step scripted the dialog is cancelled, and a cancel leaves CommDlgExtendedError at
    // 0.
    win32test::ScriptDialogs({});
    EXPECT_EQ(IDCANCEL, save.DoModal());
    EXPECT_EQ(0u, CommDlgExtendedError());

    // The bridge's own 300-byte buffer: a longer answer is refused, never cut.
    char buffer[300] = "C:\\Tessara\\Tessara.exe";
    // The answer is 1 + 320 + 4 = 325 bytes and does not fit the 300-byte buffer, so DoModal
    // returns IDCANCEL with FNERR_BUFFERTOOSMALL, and the buffer does not start with the answer.
    CFileDialog open(TRUE, "exe", nullptr, OFN_LONGNAMES | OFN_PATHMUSTEXIST, "Programs (*.exe)|*.exe||");
    open.m_ofn.lpstrFile = buffer;
    open.m_ofn.nMaxFile = sizeof buffer;
    open.m_ofn.lpstrTitle = "Location of Tessara";
    const std::string longer = "/" + std::string(320, 'x') + ".exe";
    win32test::ScriptDialogs({[&](HWND dlg) { win32test::ChooseFilePath(dlg, longer); }});
    EXPECT_EQ(IDCANCEL, open.DoModal());
    EXPECT_EQ(static_cast<DWORD>(FNERR_BUFFERTOOSMALL), CommDlgExtendedError());
    EXPECT_NE(0, std::strncmp(buffer, "/xxx", 4));
    // Clears the script so no step is left over for a later test.
    win32test::ScriptDialogs({});
}
