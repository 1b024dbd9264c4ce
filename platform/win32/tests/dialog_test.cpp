/*
 * Checks the dialog manager against templates built in memory or loaded from a module: modal and
 * modeless creation, layout in dialog units, the ways a modal loop ends, keyboard navigation,
 * mnemonics, help, item text and numbers, and the default dialog procedure. TemplateBytes
 * serialises a dialog and its items into the byte layout that DialogBoxIndirectParamW and
 * CreateDialogIndirectParamW read. TestButtonProc and TestLabelProc are registered as control
 * classes so templates can name them. RecordingProc writes what the dialog receives into the Seen
 * that g_seen points at, and the fixture points g_seen at its own Seen for each test. Modal tests
 * hand win32test::ScriptDialogs a list of steps, each taking the dialog handle it runs against.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "win32_testing.h"
#include "windows.h"

namespace {

/// Builds dialog templates in memory, in the extended form unless told otherwise.
class TemplateBytes {
public:
    // Builders are chained: Dialog, then optional Font, then Item any number of times, then Bytes.
    explicit TemplateBytes(bool extended = true) : extended_(extended) {}

    // Replaces the whole style, including a DS_SETFONT added by Font, so Dialog must be called
    // before Font or the font block is dropped.
    TemplateBytes& Dialog(DWORD style, short x, short y, short cx, short cy, const std::u16string& title) {
        style_ = style;
        x_ = x, y_ = y, cx_ = cx, cy_ = cy;
        title_ = title;
        return *this;
    }
    // Setting DS_SETFONT is what makes Bytes write the point size and face after the title.
    TemplateBytes& Font(WORD points, const std::u16string& face) {
        style_ |= DS_SETFONT;
        points_ = points;
        face_ = face;
        return *this;
    }
    // Items are written in the order they are added, and the dialog creates its controls in that
    // order, which is the order Tab walks in the navigation tests.
    TemplateBytes& Item(const std::u16string& cls, const std::u16string& text, DWORD id, DWORD style, short x, short y,
                        short cx, short cy) {
        items_.push_back({cls, text, id, style, x, y, cx, cy});
        return *this;
    }

    // Serialises little-endian into a fresh vector; the caller must keep the vector alive while
    // any API reads the template through AsTemplate.
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b;
        // The extended header starts with version 1 and the 0xFFFF signature, then a help id and
        // extended style of 0; the plain header has the style first and a zero extended style.
        if (extended_) {
            U16(b, 1), U16(b, 0xFFFF), U32(b, 0), U32(b, 0), U32(b, style_);
        } else {
            U32(b, style_), U32(b, 0);
        }
        // The item count field is 16 bits, so more than 65535 items would wrap.
        U16(b, static_cast<WORD>(items_.size()));
        // Coordinates are written in dialog units, not pixels; the dialog converts them with its
        // font's base units.
        U16(b, static_cast<WORD>(x_)), U16(b, static_cast<WORD>(y_)), U16(b, static_cast<WORD>(cx_)),
            U16(b, static_cast<WORD>(cy_));
        U16(b, 0);  // no menu
        U16(b, 0);  // the dialog class
        Text(b, title_);
        // Tests on DS_SETFONT in style_ at serialisation time, so a Dialog call after Font removes
        // the font block.
        if (style_ & DS_SETFONT) {
            U16(b, points_);
            // Only the extended form carries weight, italic and charset fields between the point
            // size and the face.
            if (extended_)
                U16(b, 400), b.push_back(0), b.push_back(1);
            Text(b, face_);
        }
        for (const auto& it : items_) {
            // Each item must begin on a 4-byte boundary from the start of the template; padding
            // here keeps that true after strings of any length.
            while (b.size() % 4)
                b.push_back(0);
            // Field order differs by form: extended items put help id and extended style before
            // the style, plain items put the style first.
            if (extended_)
                U32(b, 0), U32(b, 0), U32(b, it.style);
            else
                U32(b, it.style), U32(b, 0);
            U16(b, static_cast<WORD>(it.x)), U16(b, static_cast<WORD>(it.y)), U16(b, static_cast<WORD>(it.cx)),
                U16(b, static_cast<WORD>(it.cy));
            // The control id is 32 bits in the extended form and only 16 in the plain one, so
            // larger ids are truncated there.
            if (extended_)
                U32(b, it.id);
            else
                U16(b, static_cast<WORD>(it.id));
            // Class and text are always written as null-terminated strings, never as ordinals, so
            // a class must be registered under exactly this name.
            Text(b, it.cls);
            Text(b, it.text);
            // A creation-data size of zero ends the item.
            U16(b, 0);
        }
        return b;
    }

private:
    // One control as given to Item, kept until Bytes writes it.
    struct ItemSpec {
        std::u16string cls, text;
        DWORD id, style;
        short x, y, cx, cy;
    };
    // Writes the low byte first, matching the little-endian layout the template reader expects.
    static void U16(std::vector<uint8_t>& b, WORD v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void U32(std::vector<uint8_t>& b, DWORD v) {
        U16(b, static_cast<WORD>(v));
        U16(b, static_cast<WORD>(v >> 16));
    }
    // Writes UTF-16 units followed by a zero unit; an empty string therefore becomes a single zero
    // unit.
    static void Text(std::vector<uint8_t>& b, const std::u16string& s) {
        for (char16_t c : s)
            U16(b, c);
        U16(b, 0);
    }

    bool extended_;
    // Used when Dialog is never called; Dialog overwrites all of these.
    DWORD style_ = WS_POPUP | WS_CAPTION;
    short x_ = 0, y_ = 0, cx_ = 100, cy_ = 50;
    std::u16string title_;
    // Only written when DS_SETFONT is set.
    WORD points_ = 8;
    std::u16string face_;
    std::vector<ItemSpec> items_;
};

// The API takes a DLGTEMPLATE pointer for both forms and tells the extended form apart by its
// leading fields; the pointer dangles once the vector is destroyed.
const DLGTEMPLATE* AsTemplate(const std::vector<uint8_t>& bytes) {
    return reinterpret_cast<const DLGTEMPLATE*>(bytes.data());
}

// A stand-in for a push button until the real controls exist: a click sends BN_CLICKED, BM_ check
// messages keep a state, and it tells the dialog manager it is a button.
LRESULT TestButtonProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Sent rather than posted, so the dialog procedure has handled the command, and possibly
    // called EndDialog, before notify returns; the low word carries the control id and the high
    // word BN_CLICKED.
    auto notify = [&] {
        SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                     reinterpret_cast<LPARAM>(hwnd));
    };
    switch (msg) {
    case WM_LBUTTONUP:
    case BM_CLICK:
        notify();
        return 0;
    case WM_GETDLGCODE:
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BM_SETCHECK:
        // The check state lives in the window's user data, so CheckDlgButton, CheckRadioButton and
        // IsDlgButtonChecked round-trip through it.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wparam));
        return 0;
    case BM_GETCHECK:
        return GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

// Returning DLGC_STATIC marks the control as a label, so its mnemonic moves focus to the next
// control instead of to the label itself.
LRESULT TestLabelProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_GETDLGCODE)
        return DLGC_STATIC;
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// What RecordingProc has seen during one test; commands holds the control id of every WM_COMMAND
// in arrival order.
struct Seen {
    LPARAM init_param = 0;
    HWND init_focus = nullptr;
    std::vector<int> commands;
    int help_control = 0;
    HFONT font = nullptr;
};
// Dereferenced by RecordingProc without a check, so a dialog using that procedure may only receive
// messages between SetUp and TearDown.
Seen* g_seen = nullptr;

// Returning FALSE for other messages leaves them to the default dialog processing that the tests
// check.
INT_PTR RecordingProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    // The wParam is the control the dialog proposes to focus; returning TRUE lets the dialog
    // manager give it the focus.
    case WM_INITDIALOG:
        g_seen->init_param = lparam;
        g_seen->init_focus = reinterpret_cast<HWND>(wparam);
        return TRUE;
    case WM_SETFONT:
        g_seen->font = reinterpret_cast<HFONT>(wparam);
        return TRUE;
    case WM_COMMAND:
        g_seen->commands.push_back(LOWORD(wparam));
        // Control 1000 ends the dialog with 7, IDOK, IDCANCEL and 55 end it with their own id, and
        // any other command is only recorded.
        if (LOWORD(wparam) == 1000)
            EndDialog(dlg, 7);
        else if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == 55)
            EndDialog(dlg, LOWORD(wparam));
        return TRUE;
    case WM_HELP:
        // iCtrlId names the control that had focus when help was asked for.
        g_seen->help_control = reinterpret_cast<HELPINFO*>(lparam)->iCtrlId;
        return TRUE;
    default:
        return FALSE;
    }
}

class DialogTest : public ::testing::Test {
protected:
    // Control classes are registered before any template names them; owner_ is a visible top-level
    // window that modal dialogs disable while they run.
    void SetUp() override {
        g_seen = &seen_;
        WNDCLASSW wc{};
        wc.lpfnWndProc = TestButtonProc;
        wc.lpszClassName = u"TestButton";
        RegisterClassW(&wc);
        wc.lpfnWndProc = TestLabelProc;
        wc.lpszClassName = u"TestLabel";
        RegisterClassW(&wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"DialogOwner";
        RegisterClassW(&wc);
        owner_ = CreateWindowExW(0, u"DialogOwner", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
        // Resetting the dialog log, the step list and key state at the start keeps the counts and
        // results each test checks limited to its own dialogs.
        win32test::ClearDialogLog();
        win32test::ScriptDialogs({});
        win32test::ResetKeyState();
    }
    // The steps are emptied again and g_seen is nulled so nothing outlives the fixture's Seen.
    void TearDown() override {
        DestroyWindow(owner_);
        win32test::ScriptDialogs({});
        g_seen = nullptr;
    }

    Seen seen_;
    HWND owner_ = nullptr;
};

// Flattens a rectangle so whole rectangles compare with a vector literal in one expectation.
std::vector<int> Corners(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

/// Client coordinates of a control inside its dialog.
RECT RectInParent(HWND control) {
    // GetWindowRect yields screen coordinates; mapping from the screen (null source) into the
    // parent's client area treats the RECT as its two corner points.
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

}  // namespace

// With an 8-point font the expectations require both axes to scale by 1.5: the button at 106,48
// sized 50x16 becomes 159,72 to 234,96, and 8,4,288,76 maps to 12,6,432,114.
TEST_F(DialogTest, ModalDialogLaysOutInDialogUnitsAndEndsFromAClick) {
    auto bytes = TemplateBytes()
                     .Dialog(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 186, 95, u"Options")
                     .Font(8, u"MS Sans Serif")
                     .Item(u"TestButton", u"Go", 1000, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 106, 48, 50, 16)
                     .Bytes();
    HWND seen_dialog = nullptr;
    BOOL owner_enabled_inside = TRUE;
    RECT button{}, mapped{8, 4, 288, 76};
    // The step runs while the modal loop is live, so the owner should be disabled and the controls
    // exist; clicking 1000 makes RecordingProc end the dialog with 7.
    win32test::ScriptDialogs({[&](HWND dlg) {
        seen_dialog = dlg;
        owner_enabled_inside = IsWindowEnabled(owner_);
        button = RectInParent(GetDlgItem(dlg, 1000));
        MapDialogRect(dlg, &mapped);
        win32test::Click(GetDlgItem(dlg, 1000));
    }});
    // The final 42 arrives as the lParam of WM_INITDIALOG.
    EXPECT_EQ(7, DialogBoxIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 42));

    EXPECT_EQ(42, seen_.init_param);
    EXPECT_NE(nullptr, seen_.font);
    EXPECT_EQ((std::vector<int>{159, 72, 234, 96}), Corners(button));
    EXPECT_EQ((std::vector<int>{12, 6, 432, 114}), Corners(mapped));
    EXPECT_FALSE(owner_enabled_inside);
    // After the call the owner is enabled again and the dialog window is gone.
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_FALSE(IsWindow(seen_dialog));
    // One log entry per dialog, carrying its caption, whether it was modal and what it returned.
    auto log = win32test::DialogLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("Options", log[0].caption);
    EXPECT_TRUE(log[0].modal);
    EXPECT_EQ(7, log[0].result);
}

TEST_F(DialogTest, ModalLoopEndings) {
    auto bytes = TemplateBytes()
                     .Dialog(WS_POPUP | WS_CAPTION, 0, 0, 100, 60, u"Ends")
                     .Item(u"TestLabel", u"label", 60, WS_VISIBLE | WS_TABSTOP, 5, 45, 40, 10)
                     .Item(u"TestButton", u"OK", IDOK, WS_VISIBLE | WS_TABSTOP, 5, 5, 40, 14)
                     .Item(u"TestButton", u"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 50, 5, 40, 14)
                     .Item(u"TestButton", u"Other", 55, WS_VISIBLE | WS_TABSTOP, 5, 25, 40, 14)
                     .Bytes();
    // Builds a step that presses a key with focus on control id; label 60 cannot handle Enter or
    // Escape itself, so those keys fall to the dialog's default handling.
    auto press = [](int id, UINT vk) { return [id, vk](HWND d) { win32test::PressKey(GetDlgItem(d, id), vk); }; };
    const struct {
        const char* what;
        std::vector<win32test::DialogStep> steps;
        INT_PTR result;
    } kCases[] = {
        {"no step left", {}, IDCANCEL},
        {"WM_CLOSE", {[](HWND d) { SendMessageW(d, WM_CLOSE, 0, 0); }}, IDCANCEL},
        {"Escape", {press(60, VK_ESCAPE)}, IDCANCEL},
        {"Enter without a default id", {press(60, VK_RETURN)}, IDOK},
        {"Enter with a default id",
         {[](HWND d) { SendMessageW(d, DM_SETDEFID, 55, 0); }, press(60, VK_RETURN)}, 55},
        {"Enter on a focused button", {[](HWND d) { SendMessageW(d, DM_SETDEFID, 55, 0); }, press(IDCANCEL, VK_RETURN)},
         IDCANCEL},
    };
    // Each case gets its own step list and a cleared command list, and the owner must be enabled
    // again after every ending.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        win32test::ScriptDialogs(c.steps);
        seen_.commands.clear();
        EXPECT_EQ(c.result, DialogBoxIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 0));
        EXPECT_TRUE(IsWindowEnabled(owner_));
    }
}

TEST_F(DialogTest, EndDialogDuringInitNestingAndQuit) {
    // No items and no font: the smallest template the cases below need.
    auto bytes = TemplateBytes().Dialog(WS_POPUP, 0, 0, 50, 20, u"n").Bytes();
    // Ended from WM_INITDIALOG: no step is taken.
    auto end_at_once = [](HWND d, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        if (msg == WM_INITDIALOG)
            EndDialog(d, 3);
        return FALSE;
    };
    int steps_run = 0;
    // The counter proves the dialog never reached its loop.
    win32test::ScriptDialogs({[&](HWND) { ++steps_run; }});
    EXPECT_EQ(3, DialogBoxIndirectParamW(nullptr, AsTemplate(bytes), owner_, end_at_once, 0));
    EXPECT_EQ(0, steps_run);

    // A dialog opened from a step of another runs the next steps; the outer one goes on after it.
    INT_PTR inner = 0;
    // Steps are consumed in order by whichever dialog is running, so the inner dialog opened by
    // the first step takes the second step and ends with 11, and the outer one then takes the
    // third and ends with 12.
    win32test::ScriptDialogs({
        [&](HWND outer) {
            EXPECT_FALSE(IsWindowEnabled(owner_));
            inner = DialogBoxIndirectParamW(nullptr, AsTemplate(bytes), outer, RecordingProc, 0);
            // The inner dialog disabled the outer one as its owner and enabled it again on ending.
            EXPECT_TRUE(IsWindowEnabled(outer));
        },
        [](HWND d) { EndDialog(d, 11); },
        [](HWND d) { EndDialog(d, 12); },
    });
    EXPECT_EQ(12, DialogBoxIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 0));
    EXPECT_EQ(11, inner);

    // WM_QUIT ends the loop and stays queued for the caller's own loop.
    win32test::ScriptDialogs({[](HWND) { PostQuitMessage(4); }});
    // A quit ends the loop with 0 and is posted again, so the caller's next PeekMessageW finds
    // WM_QUIT with the exit code 4.
    EXPECT_EQ(0, DialogBoxIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
    EXPECT_EQ(4u, msg.wParam);
}

TEST_F(DialogTest, FailuresReturnMinusOneAndGiveTheOwnerBack) {
    SetLastError(0);
    // A null module and an id that no resource has: the call fails with -1, sets the last error,
    // and leaves the owner enabled.
    EXPECT_EQ(-1, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(4321), owner_, RecordingProc, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
    EXPECT_TRUE(IsWindowEnabled(owner_));

    auto bytes = TemplateBytes()
                     .Dialog(WS_POPUP, 0, 0, 50, 20, u"bad")
                     .Item(u"NoSuchClass", u"", 5, WS_VISIBLE, 0, 0, 10, 10)
                     .Bytes();
    // The item's class is not registered, so creating the dialog fails with
    // ERROR_CANNOT_FIND_WND_CLASS.
    EXPECT_EQ(-1, DialogBoxIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS), GetLastError());
    EXPECT_TRUE(IsWindowEnabled(owner_));
    // The modeless form reports the same failure as a null handle rather than -1.
    EXPECT_EQ(nullptr, CreateDialogIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 0));
    auto log = win32test::DialogLog();
    // Failed dialogs are logged too: the resource by its numeric name, the two modal attempts with
    // -1, and the modeless one as not modal.
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ("#4321", log[0].templateName);
    EXPECT_EQ(-1, log[0].result);
    EXPECT_EQ(-1, log[1].result);
    EXPECT_FALSE(log[2].modal);
}

TEST_F(DialogTest, TabAndArrowNavigation) {
    auto bytes = TemplateBytes()
                     .Dialog(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, u"nav")
                     .Item(u"TestButton", u"a", 10, WS_VISIBLE | WS_TABSTOP | WS_GROUP, 0, 0, 20, 10)
                     .Item(u"TestButton", u"b", 11, WS_VISIBLE | WS_TABSTOP, 0, 12, 20, 10)
                     .Item(u"TestButton", u"c", 12, WS_VISIBLE | WS_TABSTOP, 0, 24, 20, 10)
                     .Item(u"TestButton", u"d", 13, WS_VISIBLE | WS_TABSTOP | WS_DISABLED, 0, 36, 20, 10)
                     .Bytes();
    // Modeless creation returns as soon as the dialog exists; no steps are needed because the test
    // drives keys itself.
    HWND dlg = CreateDialogIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 0);
    ASSERT_NE(nullptr, dlg);
    // The first tab stop, 10, is proposed to WM_INITDIALOG and focused.
    EXPECT_EQ(GetDlgItem(dlg, 10), seen_.init_focus);
    EXPECT_EQ(GetDlgItem(dlg, 10), GetFocus());
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        win32test::PressKey(dlg, VK_TAB);
        order.push_back(GetDlgCtrlID(GetFocus()));
    }
    // Tab skips 13 because it is disabled and wraps from 12 back to 10; Shift+Tab walks the same
    // cycle backwards.
    EXPECT_EQ((std::vector<int>{11, 12, 10}), order);
    order.clear();
    for (int i = 0; i < 3; ++i) {
        win32test::PressKey(dlg, VK_TAB, win32test::kShift);
        order.push_back(GetDlgCtrlID(GetFocus()));
    }
    EXPECT_EQ((std::vector<int>{12, 11, 10}), order);
    // Arrows stay inside the group, which wraps (13 is disabled).
    win32test::PressKey(dlg, VK_UP);
    EXPECT_EQ(12, GetDlgCtrlID(GetFocus()));
    win32test::PressKey(dlg, VK_DOWN);
    EXPECT_EQ(10, GetDlgCtrlID(GetFocus()));

    // A message of another window is not the dialog's.
    MSG other{owner_, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_FALSE(IsDialogMessageW(dlg, &other));
    DestroyWindow(dlg);
}

TEST_F(DialogTest, TabWalksIntoChildDialogs) {
    auto outer = TemplateBytes()
                     .Dialog(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, u"outer")
                     .Item(u"TestButton", u"a", 10, WS_VISIBLE | WS_TABSTOP, 0, 0, 20, 10)
                     .Item(u"TestButton", u"b", 11, WS_VISIBLE | WS_TABSTOP, 0, 12, 20, 10)
                     .Bytes();
    // DS_CONTROL makes the page a control of its parent dialog rather than a window of its own.
    auto page = TemplateBytes()
                    .Dialog(DS_CONTROL | WS_CHILD | WS_VISIBLE | WS_CAPTION, 40, 0, 100, 60, u"page")
                    .Item(u"TestButton", u"p", 20, WS_VISIBLE | WS_TABSTOP, 0, 0, 20, 10)
                    .Bytes();
    HWND dlg = CreateDialogIndirectParamW(nullptr, AsTemplate(outer), owner_, RecordingProc, 0);
    HWND child = CreateDialogIndirectParamW(nullptr, AsTemplate(page), dlg, RecordingProc, 0);
    ASSERT_NE(nullptr, child);
    // Creation turns on WS_EX_CONTROLPARENT and drops the caption, so Tab can enter the page.
    EXPECT_TRUE(GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    EXPECT_FALSE(GetWindowLongW(child, GWL_STYLE) & WS_CAPTION);
    SetFocus(GetDlgItem(dlg, 11));
    // From 11, Tab steps into the page's first tab stop, then leaves it and wraps to 10.
    win32test::PressKey(dlg, VK_TAB);
    EXPECT_EQ(GetDlgItem(child, 20), GetFocus());
    win32test::PressKey(dlg, VK_TAB);
    EXPECT_EQ(GetDlgItem(dlg, 10), GetFocus());
    DestroyWindow(dlg);
}

TEST_F(DialogTest, MnemonicsAndHelp) {
    auto bytes = TemplateBytes()
                     .Dialog(WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, u"keys")
                     .Item(u"TestLabel", u"&Name:", 30, WS_VISIBLE, 0, 0, 30, 10)
                     .Item(u"TestButton", u"field", 31, WS_VISIBLE | WS_TABSTOP, 40, 0, 30, 10)
                     .Item(u"TestButton", u"&Apply", 32, WS_VISIBLE | WS_TABSTOP, 0, 20, 30, 10)
                     .Bytes();
    HWND dlg = CreateDialogIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 0);
    SetFocus(GetDlgItem(dlg, 32));
    // Alt+N matches the label "&Name:"; because the label is static, focus goes to the next
    // control, 31, and no command is sent.
    win32test::PressKey(dlg, 'N', win32test::kAlt);
    EXPECT_EQ(GetDlgItem(dlg, 31), GetFocus());
    // Alt+A matches the button itself, which is focused and clicked, so 32 is the only command
    // recorded.
    win32test::PressKey(dlg, 'A', win32test::kAlt);
    EXPECT_EQ(GetDlgItem(dlg, 32), GetFocus());
    EXPECT_EQ((std::vector<int>{32}), seen_.commands);
    // F1 on a control: WM_HELP goes up from the control to the dialog.
    win32test::PressKey(dlg, VK_F1);
    EXPECT_EQ(32, seen_.help_control);
    DestroyWindow(dlg);
}

TEST_F(DialogTest, ItemTextsAndNumbers) {
    auto bytes = TemplateBytes()
                     .Dialog(WS_POPUP, 0, 0, 200, 100, u"items")
                     .Item(u"TestButton", u"", 40, WS_VISIBLE, 0, 0, 30, 10)
                     .Item(u"TestButton", u"", 41, WS_VISIBLE, 0, 12, 30, 10)
                     .Item(u"TestButton", u"", 42, WS_VISIBLE, 0, 24, 30, 10)
                     .Bytes();
    HWND dlg = CreateDialogIndirectParamW(nullptr, AsTemplate(bytes), owner_, RecordingProc, 0);
    ASSERT_NE(nullptr, dlg);
    // The signed form writes -15 as text with a minus sign, and reading it back signed gives the
    // same bits.
    EXPECT_TRUE(SetDlgItemInt(dlg, 40, static_cast<UINT>(-15), TRUE));
    char text[16];
    GetDlgItemTextA(dlg, 40, text, sizeof text);
    EXPECT_STREQ("-15", text);
    BOOL ok = FALSE;
    EXPECT_EQ(static_cast<UINT>(-15), GetDlgItemInt(dlg, 40, &ok, TRUE));
    EXPECT_TRUE(ok);
    const struct {
        const char* text;
        BOOL is_signed;
        UINT value;
        BOOL translated;
    } kNumbers[] = {
        {" 42", FALSE, 42, TRUE},       {"12abc", FALSE, 0, FALSE},     {"4294967296", FALSE, 0, FALSE},
        {"4294967295", FALSE, 4294967295u, TRUE}, {"-15", FALSE, 0, FALSE}, {"", TRUE, 0, FALSE},
        {"2147483648", TRUE, 0, FALSE},
    };
    for (const auto& c : kNumbers) {
        SCOPED_TRACE(c.text);
        SetDlgItemTextA(dlg, 41, c.text);
        // ok starts as the opposite of the expected flag, so the check only passes if
        // GetDlgItemInt writes it.
        ok = !c.translated;
        EXPECT_EQ(c.value, GetDlgItemInt(dlg, 41, &ok, c.is_signed));
        EXPECT_EQ(c.translated, ok);
    }
    // Text survives both widths; short buffers are cut at a code point and terminated.
    EXPECT_TRUE(SetDlgItemTextW(dlg, 42, u"Größe"));
    char utf8[16];
    // The five UTF-16 units of "Größe" become 7 UTF-8 bytes, because ö and ß each take two.
    EXPECT_EQ(7u, GetDlgItemTextA(dlg, 42, utf8, sizeof utf8));
    EXPECT_STREQ("Gr\xC3\xB6\xC3\x9F" "e", utf8);
    EXPECT_TRUE(SetDlgItemTextA(dlg, 42, "Gr\xC3\xB6\xC3\x9F" "e"));
    char16_t wide[3] = {1, 1, 1};
    // A 3-unit buffer holds "Gr" and the terminator, and the count excludes the terminator.
    EXPECT_EQ(2u, GetDlgItemTextW(dlg, 42, wide, 3));
    EXPECT_EQ(std::u16string(u"Gr"), std::u16string(wide));
    char cut[4];
    GetDlgItemTextA(dlg, 42, cut, sizeof cut);
    EXPECT_STREQ("Gr", cut);  // "ö" takes two bytes and does not fit beside the terminator

    // The check state is kept by TestButton through BM_SETCHECK and BM_GETCHECK.
    CheckDlgButton(dlg, 40, BST_CHECKED);
    EXPECT_EQ(static_cast<UINT>(BST_CHECKED), IsDlgButtonChecked(dlg, 40));
    // Checking 41 in the range 40 to 42 also clears 40, which was checked just before.
    CheckRadioButton(dlg, 40, 42, 41);
    EXPECT_EQ((std::vector<UINT>{0, 1, 0}),
              (std::vector<UINT>{IsDlgButtonChecked(dlg, 40), IsDlgButtonChecked(dlg, 41), IsDlgButtonChecked(dlg, 42)}));
    DestroyWindow(dlg);
}

TEST_F(DialogTest, DefaultProcedureServices) {
    // Uses the plain, non-extended template and no owner, so nothing has to be disabled.
    auto bytes = TemplateBytes(/*extended=*/false)
                     .Dialog(WS_POPUP | WS_CAPTION, 0, 0, 100, 50, u"plain")
                     .Item(u"TestButton", u"x", 5, WS_VISIBLE | WS_TABSTOP, 0, 0, 20, 10)
                     .Item(u"TestButton", u"y", 6, WS_VISIBLE | WS_TABSTOP, 0, 12, 20, 10)
                     .Bytes();
    HWND dlg = CreateDialogIndirectParamW(nullptr, AsTemplate(bytes), nullptr, RecordingProc, 0);
    ASSERT_NE(nullptr, dlg);
    char16_t cls[16];
    GetClassNameW(dlg, cls, 16);
    // A dialog created without a class in its template gets the standard dialog class name.
    EXPECT_EQ(std::u16string(u"#32770"), cls);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&RecordingProc), GetWindowLongPtrW(dlg, DWLP_DLGPROC));
    SetWindowLongPtrW(dlg, DWLP_USER, 99);
    EXPECT_EQ(99, GetWindowLongPtrW(dlg, DWLP_USER));

    // With lParam TRUE, wParam is the control to focus; with lParam FALSE and wParam 0, focus goes
    // to the next tab stop, wrapping from 6 to 5.
    SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, 6)), TRUE);
    EXPECT_EQ(GetDlgItem(dlg, 6), GetFocus());
    SendMessageW(dlg, WM_NEXTDLGCTL, 0, FALSE);
    EXPECT_EQ(GetDlgItem(dlg, 5), GetFocus());

    // The window is moved left of and below the screen; DM_REPOSITION pulls its left edge to 0 and
    // its bottom edge up to the screen's height.
    SetWindowPos(dlg, nullptr, -300, 5000, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageW(dlg, DM_REPOSITION, 0, 0);
    RECT r;
    GetWindowRect(dlg, &r);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), r.bottom);

    // EndDialog refuses a window that is not a dialog.
    EXPECT_FALSE(EndDialog(owner_, 1));
    // Without a font of its own a dialog measures in the system font's units.
    RECT units{0, 0, 4, 8};
    MapDialogRect(dlg, &units);
    EXPECT_EQ(MAKELONG(units.right, units.bottom), GetDialogBaseUnits());
    DestroyWindow(dlg);
}

TEST_F(DialogTest, TemplateFromAModuleRunsAndIsLoggedByItsId) {
    // The module carries the same Options dialog as resource 130, so the expected layout matches
    // the in-memory test.
    HMODULE module = LoadLibraryA(CORVANE_TEST_RESOURCES);
    ASSERT_NE(nullptr, module);
    RECT button{};
    win32test::ScriptDialogs({[&](HWND dlg) {
        button = RectInParent(GetDlgItem(dlg, 1000));
        win32test::Click(GetDlgItem(dlg, 1000));
    }});
    EXPECT_EQ(7, DialogBoxParamW(module, MAKEINTRESOURCEW(130), owner_, RecordingProc, 42));
    EXPECT_EQ(42, seen_.init_param);
    EXPECT_EQ((std::vector<int>{159, 72, 234, 96}), Corners(button));
    auto log = win32test::DialogLog();
    ASSERT_EQ(1u, log.size());
    // A numeric resource name is logged as # followed by the number.
    EXPECT_EQ("#130", log[0].templateName);
    EXPECT_EQ("Options", log[0].caption);
    EXPECT_EQ(7, log[0].result);
    EXPECT_TRUE(IsWindowEnabled(owner_));

    // An ANSI dialog by name-less id from the same module: no step left, so it is cancelled.
    EXPECT_EQ(IDCANCEL, DialogBoxParamA(module, MAKEINTRESOURCEA(130), owner_, RecordingProc, 0));
    FreeLibrary(module);
}
