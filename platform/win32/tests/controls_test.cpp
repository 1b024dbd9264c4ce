/*
 * Drives the standard Win32 and common controls through gtest cases and checks what they report
 * and draw. Each ControlsTest case creates a visible host window whose procedure, HostProc, logs
 * the WM_COMMAND, WM_NOTIFY and scroll messages from its child controls into the Host that g_host
 * points at. HostProc also answers measure, draw, min-max and notify requests from settings the
 * test puts in that Host. Tests create controls with Make, drive them by messages or win32test
 * input helpers, then check the logged codes with HeardOf and Codes and the pixels with
 * CountColour and InkBox. The image-list cases need no fixture and use MakeDib and ReadBits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commctrl.h"
#include "win32_testing.h"
#include "windows.h"

// Lets EXPECT_EQ compare RECTs; being in the global namespace beside RECT, argument-dependent
// lookup finds it from inside gtest.
bool operator==(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != FALSE;
}

namespace {

// What the host window heard from its controls.
struct Heard {
    // The message that produced the entry: WM_COMMAND, WM_NOTIFY, WM_VSCROLL or WM_HSCROLL.
    UINT msg = 0;
    // Control id; scroll messages carry none, so HostProc stores 0 for them.
    int id = 0;
    // Notification code, or the scroll request code (SB_LINEUP, SB_THUMBTRACK and so on) for
    // scroll messages.
    UINT code = 0;
    HWND from = nullptr;
    LPARAM extra = 0;  // notification details (UDN_DELTAPOS: the delta)
};

// Everything HostProc records and every answer it gives, so a test can both read what happened and
// steer the replies.
struct Host {
    std::vector<Heard> heard;
    int measure_height = 0;  // answer to WM_MEASUREITEM (0: leave it)
    // Counts WM_MEASUREITEM calls, whether or not measure_height changed the answer.
    int measures = 0;
    std::vector<std::pair<UINT, ULONG_PTR>> drawn;  // WM_DRAWITEM: item and its data
    // Minimum track size handed back in WM_GETMINMAXINFO; it is applied only when x is nonzero, so
    // the default {0, 0} leaves the system minimum.
    POINT min_track{0, 0};
    // Counts WM_SIZE messages so a test can tell that a resize reached the host.
    int sizes = 0;
    // Returned from every WM_NOTIFY; the up-down test sets it to 1 to refuse a step.
    LRESULT notify_answer = 0;
    // Runs after the notification is logged and before notify_answer is returned, so it can fill
    // in request structures such as TTN_GETDISPINFOW.
    std::function<void(NMHDR*)> on_notify;
};
// A window procedure has no context pointer, so the fixture publishes its Host here; while it is
// null HostProc behaves like DefWindowProcW.
Host* g_host = nullptr;

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Host* h = g_host;
    if (!h)
        return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_COMMAND:
        // LOWORD of wParam is the control id, HIWORD the notification code, and lParam the sending
        // control.
        h->heard.push_back({msg, LOWORD(wp), HIWORD(wp), reinterpret_cast<HWND>(lp), 0});
        return 0;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        // Only UDN_DELTAPOS gets details: the header is the first member of NMUPDOWN, so the same
        // pointer is read as one to take the step delta.
        LPARAM extra = hdr->code == UDN_DELTAPOS ? reinterpret_cast<NMUPDOWN*>(lp)->iDelta : 0;
        h->heard.push_back({msg, static_cast<int>(hdr->idFrom), hdr->code, hdr->hwndFrom, extra});
        if (h->on_notify)
            h->on_notify(hdr);
        return h->notify_answer;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
        // HIWORD of wParam holds the position for SB_THUMBPOSITION and SB_THUMBTRACK; the short
        // cast keeps it signed, so a 999 sent by the up-down control lands in extra as 999.
        h->heard.push_back({msg, 0, LOWORD(wp), reinterpret_cast<HWND>(lp), static_cast<short>(HIWORD(wp))});
        return 0;
    case WM_MEASUREITEM: {
        ++h->measures;
        auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        if (h->measure_height)
            m->itemHeight = static_cast<UINT>(h->measure_height);
        return TRUE;
    }
    case WM_DRAWITEM: {
        auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        // Only the item index and its data are kept, which is enough to check which items were
        // drawn and in what order.
        h->drawn.emplace_back(d->itemID, d->itemData);
        return TRUE;
    }
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        if (h->min_track.x)
            info->ptMinTrackSize = h->min_track;
        return 0;
    }
    case WM_SIZE:
        ++h->sizes;
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The function-local static registers the host class once per process; every later test
        // reuses it, and a failed registration fails each test.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = HostProc;
            wc.lpszClassName = u"ControlsTestHost";
            // System colour index plus one is the form a class brush takes for a system colour.
            wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        // Must be set before CreateWindowExW, because creation already sends WM_GETMINMAXINFO and
        // WM_SIZE to HostProc.
        g_host = &host_;
        hwnd_ = CreateWindowExW(0, u"ControlsTestHost", u"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 400, 300,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, hwnd_);
    }
    void TearDown() override {
        // Destroying the host also destroys every child made with Make; g_host is cleared
        // afterwards so messages sent during destruction are still handled.
        DestroyWindow(hwnd_);
        g_host = nullptr;
    }

    // Creates a visible child of the host; the id travels in the HMENU slot and comes back as the
    // control id in WM_COMMAND and WM_NOTIFY.
    HWND Make(const char16_t* cls, const char16_t* text, DWORD style, int id, int x, int y, int w, int h) {
        HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(nullptr, c);
        return c;
    }

    // Returns the logged entries of one message kind in arrival order.
    std::vector<::Heard> HeardOf(UINT msg) const {
        std::vector<::Heard> out;
        for (const auto& h : host_.heard)
            if (h.msg == msg)
                out.push_back(h);
        return out;
    }
    // Like HeardOf but keeps only the codes, which lets a test compare a whole notification
    // sequence with one vector.
    std::vector<UINT> Codes(UINT msg) const {
        std::vector<UINT> out;
        for (const auto& h : host_.heard)
            if (h.msg == msg)
                out.push_back(h.code);
        return out;
    }

    /// Handles messages, timers included, until the condition holds (or ten seconds passed).
    static bool PumpUntil(const std::function<bool()>& done) {
        // The condition is tested before each round of dispatching, so one that already holds
        // returns at once without pumping.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Yields between rounds so a timer, such as a tooltip delay, can come due without
            // spinning the thread.
            std::this_thread::yield();
        }
        return true;
    }

    Host host_;
    HWND hwnd_ = nullptr;
};

// Reads up to 511 characters; the zeroed buffer makes the result empty when the window has no
// text.
std::u16string TextOf(HWND hwnd) {
    char16_t buffer[512] = {};
    GetWindowTextW(hwnd, buffer, 512);
    return buffer;
}

/// Pixels of one colour inside a rectangle of a picture.
int CountColour(const win32test::Pixels& p, RECT r, COLORREF c) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += p.At(x, y) == c;
    return n;
}

/// The bounding box of the pixels of one colour.
RECT InkBox(const win32test::Pixels& p, COLORREF c) {
    // Starts inverted, so a colour that never appears yields right < left; callers check right >
    // left before trusting the box.
    RECT box{p.width, p.height, -1, -1};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.At(x, y) == c) {
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                // Right and bottom are one past the last matching pixel, so right - left is the
                // ink width in pixels.
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
    return box;
}

// ---- Buttons ------------------------------------------------------------------------------------

TEST_F(ControlsTest, AutoRadiosClearTheirGroupAndCheckBoxesFollowTheirState) {
    HWND radios[4];
    for (int i = 0; i < 4; ++i)
        radios[i] = Make(u"Button", u"Radio", BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0), 440 + i, 10,
                         10 + 20 * i, 100, 16);
    // WS_GROUP on the check box ends the radio group, so checking it can never clear a radio.
    HWND check = Make(u"Button", u"&Check", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 449, 10, 100, 100, 16);
    SendMessageW(radios[0], BM_SETCHECK, BST_CHECKED, 0);

    // An auto radio button checks itself on a click and clears the other members of its group.
    win32test::Click(radios[2]);
    EXPECT_EQ(static_cast<LRESULT>(BST_CHECKED), SendMessageW(radios[2], BM_GETCHECK, 0, 0));
    EXPECT_EQ(static_cast<LRESULT>(BST_UNCHECKED), SendMessageW(radios[0], BM_GETCHECK, 0, 0));
    auto commands = HeardOf(WM_COMMAND);
    // Exactly one BN_CLICKED, from the clicked radio with id 442; clearing radios[0] sends
    // nothing.
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(442, commands[0].id);
    EXPECT_EQ(static_cast<UINT>(BN_CLICKED), commands[0].code);
    EXPECT_EQ(radios[2], commands[0].from);
    // The tab stop moves to the radio that is now checked.
    EXPECT_NE(0, GetWindowLongW(radios[2], GWL_STYLE) & WS_TABSTOP);

    // The mark shows only while checked; the check box is outside the radio group.
    RECT box{2, 3, 11, 12};  // inside the 13-pixel box, vertically centred in 16 pixels
    for (UINT state : {BST_CHECKED, BST_UNCHECKED, BST_CHECKED}) {
        CheckDlgButton(hwnd_, 449, state);
        EXPECT_EQ(state, IsDlgButtonChecked(hwnd_, 449));
        UpdateWindow(check);
        // The surface is captured after UpdateWindow so it shows the state just set.
        auto pixels = win32test::WindowSurface(check);
        EXPECT_EQ(state == BST_CHECKED, CountColour(pixels, box, GetSysColor(COLOR_WINDOWTEXT)) > 0) << state;
    }
    EXPECT_EQ(static_cast<LRESULT>(BST_CHECKED), SendMessageW(radios[2], BM_GETCHECK, 0, 0));
    EXPECT_NE(std::string::npos, win32test::DescribeWindow(check).find("checked"));
}

TEST_F(ControlsTest, ButtonsClickOnSpaceAndThreeStateBoxesCycle) {
    HWND push = Make(u"Button", u"Go", BS_DEFPUSHBUTTON, 1, 0, 0, 60, 20);
    HWND three = Make(u"Button", u"Three", BS_AUTO3STATE, 2, 0, 30, 60, 20);
    // A default push button reports both codes, which is how a dialog finds its default button.
    EXPECT_EQ(DLGC_BUTTON | DLGC_DEFPUSHBUTTON, SendMessageW(push, WM_GETDLGCODE, 0, 0));
    win32test::PressKey(push, VK_SPACE);
    EXPECT_EQ((std::vector<UINT>{BN_CLICKED}), Codes(WM_COMMAND));
    std::vector<LRESULT> states;
    for (int i = 0; i < 3; ++i) {
        SendMessageW(three, BM_CLICK, 0, 0);
        states.push_back(SendMessageW(three, BM_GETCHECK, 0, 0));
    }
    // BS_AUTO3STATE steps unchecked, checked, indeterminate and back to unchecked on each click.
    EXPECT_EQ((std::vector<LRESULT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}), states);
    // A push button has no check state; BM_SETSTATE shows it pushed.
    SendMessageW(push, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(0, SendMessageW(push, BM_GETCHECK, 0, 0));
    SendMessageW(push, BM_SETSTATE, TRUE, 0);
    EXPECT_EQ(BST_PUSHED, SendMessageW(push, BM_GETSTATE, 0, 0) & BST_PUSHED);
}

TEST_F(ControlsTest, OwnerDrawnButtonsAndStaticsAskTheirParentToDraw) {
    HWND button = Make(u"Button", u"", BS_OWNERDRAW, 5, 0, 0, 40, 20);
    HWND label = Make(u"Static", u"", SS_OWNERDRAW, 6, 0, 30, 40, 20);
    UpdateWindow(button);
    UpdateWindow(label);
    // One WM_DRAWITEM each from the owner-drawn button and the owner-drawn static.
    EXPECT_EQ(2u, host_.drawn.size());
}

// ---- Statics ------------------------------------------------------------------------------------

TEST_F(ControlsTest, StaticImagesComeFromTheTemplateOrTheSystemAndSwapBack) {
    // An icon id the module lacks names a system icon.
    const char16_t title[] = {0xFFFF, 32515, 0};
    // A title that starts with 0xFFFF carries a resource ordinal instead of text.
    HWND icon = CreateWindowExW(0, u"Static", title, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, 1, 1, hwnd_, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(nullptr, icon);
    auto first = reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
    EXPECT_NE(nullptr, first);
    HICON other = LoadIconW(nullptr, IDI_APPLICATION);
    // STM_SETICON returns the icon it replaces.
    EXPECT_EQ(reinterpret_cast<LRESULT>(first), SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(other), 0));
    // STM_SETIMAGE with a null image also returns the current one, here the icon just set.
    EXPECT_EQ(reinterpret_cast<LRESULT>(other), SendMessageW(icon, STM_SETIMAGE, IMAGE_ICON, 0));
    RECT r;
    GetClientRect(icon, &r);
    // The static was created 1 by 1 pixels, yet SS_ICON sizes it to the system icon width.
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), r.right);

    // SS_NOTIFY labels report clicks; others keep quiet.
    HWND quiet = Make(u"Static", u"a", SS_LEFT, 7, 50, 0, 40, 20);
    HWND loud = Make(u"Static", u"b", SS_LEFT | SS_NOTIFY, 8, 50, 30, 40, 20);
    win32test::Click(quiet);
    win32test::Click(loud);
    auto commands = HeardOf(WM_COMMAND);
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(8, commands[0].id);
    EXPECT_EQ(static_cast<UINT>(STN_CLICKED), commands[0].code);
}

// ---- Combo boxes --------------------------------------------------------------------------------

TEST_F(ControlsTest, DropListFindsSelectsAndNotifiesOnlyForTheUser) {
    HWND combo = Make(u"ComboBox", u"", CBS_DROPDOWNLIST | WS_VSCROLL, 300, 10, 10, 120, 100);
    for (const char16_t* s : {u"Default", u"Bounding Box", u"Points"})
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(3, SendMessageW(combo, CB_GETCOUNT, 0, 0));

    const struct {
        UINT msg;
        WPARAM start;
        const char16_t* text;
        LRESULT found;
    } kFinds[] = {
        {CB_FINDSTRING, static_cast<WPARAM>(-1), u"b", 1},
        {CB_FINDSTRING, 1, u"b", 1},  // after the start, wrapping round to it
        {CB_FINDSTRING, 0, u"P", 2},
        {CB_FINDSTRING, 99, u"def", 0},  // a start out of range searches everything
        {CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"points", 2},
        {CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"poi", CB_ERR},
        {CB_FINDSTRING, static_cast<WPARAM>(-1), u"x", CB_ERR},
    };
    // The text pointer is printed on failure to tell which row of kFinds failed.
    for (const auto& f : kFinds)
        EXPECT_EQ(f.found, SendMessageW(combo, f.msg, f.start, reinterpret_cast<LPARAM>(f.text)))
            << static_cast<const void*>(f.text);

    EXPECT_EQ(2, SendMessageW(combo, CB_SETCURSEL, 2, 0));
    // Setting the selection by message sends no notification at all.
    EXPECT_TRUE(host_.heard.empty());
    ASSERT_TRUE(win32test::ChooseItem(combo, 1));
    auto codes = Codes(WM_COMMAND);
    EXPECT_EQ(1, std::count(codes.begin(), codes.end(), static_cast<UINT>(CBN_SELCHANGE)));
    // A user's choice sends exactly one CBN_SELCHANGE, between CBN_DROPDOWN and CBN_SELENDOK, with
    // CBN_CLOSEUP last.
    EXPECT_EQ((std::vector<UINT>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}), codes);
    EXPECT_EQ(1, SendMessageW(combo, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(u"Bounding Box", TextOf(combo));

    char16_t wide[32];
    // The length excludes the terminator: "Bounding Box" is 12 characters.
    EXPECT_EQ(12, SendMessageW(combo, CB_GETLBTEXTLEN, 1, 0));
    EXPECT_EQ(12, SendMessageW(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(wide)));
    EXPECT_EQ(std::u16string(u"Bounding Box"), wide);
    char narrow[32];
    EXPECT_EQ(12, SendMessageA(combo, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(narrow)));
    EXPECT_STREQ("Bounding Box", narrow);
    // Without CBS_SORT the new string is appended at index 3.
    EXPECT_EQ(3, SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Été")));
    // CB_FINDSTRINGEXACT matches the whole string but ignores case, so lower-case "été" finds
    // "Été".
    EXPECT_EQ(3, SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"été")));
}

TEST_F(ControlsTest, ListIndexesOutOfRangeChangeNothing) {
    HWND combo = Make(u"ComboBox", u"", CBS_DROPDOWNLIST, 1, 0, 0, 100, 80);
    HWND list = Make(u"ListBox", u"", LBS_NOTIFY, 2, 0, 40, 100, 80);
    for (HWND c : {combo, list}) {
        // The combo and the list get the same single item, selected, so each case below runs
        // against a one-item control.
        SendMessageW(c, c == combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"only"));
        SendMessageW(c, c == combo ? CB_SETCURSEL : LB_SETCURSEL, 0, 0);
    }
    // The 'x' sentinel shows whether a failing text request wrote into the buffer.
    char16_t buffer[8] = {u'x'};
    const struct {
        HWND control;
        UINT msg;
        WPARAM index;
        LRESULT error;
    } kCases[] = {
        {combo, CB_SETCURSEL, 5, CB_ERR},      {combo, CB_GETLBTEXT, 1, CB_ERR},   {combo, CB_GETLBTEXTLEN, 1, CB_ERR},
        {combo, CB_DELETESTRING, static_cast<WPARAM>(-2), CB_ERR}, {combo, CB_SETITEMDATA, 3, CB_ERR},
        {combo, CB_INSERTSTRING, 9, CB_ERR},   {list, LB_SETCURSEL, 1, LB_ERR},    {list, LB_GETTEXT, 1, LB_ERR},
        {list, LB_DELETESTRING, 1, LB_ERR},    {list, LB_GETITEMRECT, 2, LB_ERR},  {list, LB_SETTOPINDEX, 4, LB_ERR},
        {list, LB_INSERTSTRING, 3, LB_ERR},
    };
    for (const auto& c : kCases) {
        // Insert requests need a string to insert; every other request gets the sentinel buffer as
        // a destination.
        LPARAM lp = c.msg == CB_INSERTSTRING || c.msg == LB_INSERTSTRING ? reinterpret_cast<LPARAM>(u"new")
                                                                         : reinterpret_cast<LPARAM>(buffer);
        // The message number is printed in hex to tell which case failed.
        EXPECT_EQ(c.error, SendMessageW(c.control, c.msg, c.index, lp)) << std::hex << c.msg;
    }
    // No failing request wrote to the buffer, and the later checks show the selection and count
    // are unchanged too.
    EXPECT_EQ(u'x', buffer[0]);
    EXPECT_EQ(0, SendMessageW(combo, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(0, SendMessageW(list, LB_GETCURSEL, 0, 0));
    EXPECT_EQ(1, SendMessageW(combo, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(1, SendMessageW(list, LB_GETCOUNT, 0, 0));
}

// ---- Edits --------------------------------------------------------------------------------------

TEST_F(ControlsTest, EditsFilterTypingCopyTheSelectionAndNotifyInOrder) {
    HWND number = Make(u"Edit", u"", ES_NUMBER | ES_AUTOHSCROLL, 10, 0, 0, 100, 20);
    // ES_NUMBER drops the 'a', so only "12" arrives.
    win32test::TypeText(number, "12a");
    EXPECT_EQ(u"12", TextOf(number));
    // The edit reports gaining focus once, then each accepted character gives EN_UPDATE followed
    // by EN_CHANGE; the dropped 'a' gives neither.
    EXPECT_EQ((std::vector<UINT>{EN_SETFOCUS, EN_UPDATE, EN_CHANGE, EN_UPDATE, EN_CHANGE}), Codes(WM_COMMAND));

    HWND frozen = Make(u"Edit", u"fixed", ES_READONLY, 11, 0, 30, 100, 20);
    win32test::TypeText(frozen, "xyz");
    // A read-only edit ignores both typing and paste.
    SendMessageW(frozen, WM_PASTE, 0, 0);
    EXPECT_EQ(u"fixed", TextOf(frozen));

    HWND hello = Make(u"Edit", u"Hello world", ES_AUTOHSCROLL, 12, 0, 60, 100, 20);
    SendMessageW(hello, EM_SETSEL, 0, 5);
    // The sentinel 9s prove EM_GETSEL wrote both ends.
    DWORD start = 9, end = 9;
    SendMessageW(hello, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(0u, start);
    EXPECT_EQ(5u, end);
    SendMessageW(hello, WM_COPY, 0, 0);
    // The test opens the clipboard with no owner to read what WM_COPY placed there.
    ASSERT_TRUE(OpenClipboard(nullptr));
    auto* wide = static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(std::u16string(u"Hello"), wide);
    // Only CF_UNICODETEXT was copied from a wide edit, yet CF_TEXT is also readable, converted by
    // the clipboard.
    auto* narrow = static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT)));
    ASSERT_NE(nullptr, narrow);
    EXPECT_STREQ("Hello", narrow);

    // While the clipboard is held open, copying leaves it alone and does not wait.
    SendMessageW(hello, EM_SETSEL, 6, 11);
    SendMessageW(hello, WM_COPY, 0, 0);
    CloseClipboard();
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Still "Hello": the second copy, sent while the test held the clipboard, changed nothing.
    EXPECT_EQ(std::u16string(u"Hello"), static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT))));
    CloseClipboard();

    // Paste replaces the selection; the limit cuts what does not fit.
    SendMessageW(hello, EM_LIMITTEXT, 13, 0);
    // The clipboard is closed again, so the paste replaces the selection "world" (6 to 11) with
    // "Hello", giving 11 characters.
    SendMessageW(hello, WM_PASTE, 0, 0);
    EXPECT_EQ(u"Hello Hello", TextOf(hello));
    SendMessageW(hello, EM_SETSEL, 11, 11);
    // With a 13-character limit and 11 used, only two of the three '!' fit.
    SendMessageA(hello, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("!!!"));
    EXPECT_EQ(u"Hello Hello!!", TextOf(hello));
}

TEST_F(ControlsTest, MultiLineEditsKeepCrLfLines) {
    HWND edit = Make(u"Edit", u"", ES_MULTILINE | ES_WANTRETURN, 1, 0, 0, 200, 100);
    win32test::TypeText(edit, "ab\rcd");
    // ES_WANTRETURN turns the typed carriage return into a line break, stored as "\r\n".
    EXPECT_EQ(u"ab\r\ncd", TextOf(edit));
    EXPECT_EQ(2, SendMessageW(edit, EM_GETLINECOUNT, 0, 0));
    EXPECT_EQ(4, SendMessageW(edit, EM_LINEINDEX, 1, 0));
    // EM_LINELENGTH takes a character index and returns the length of the line holding it: "cd" is
    // 2.
    EXPECT_EQ(2, SendMessageW(edit, EM_LINELENGTH, 4, 0));
    win32test::TypeText(edit, "\b\b\b");
    // Two backspaces remove 'd' and 'c'; the third removes the whole "\r\n" pair at once.
    EXPECT_EQ(u"ab", TextOf(edit));
}

// ---- List boxes ---------------------------------------------------------------------------------

TEST_F(ControlsTest, OwnerDrawnListMeasuresOnceAndDrawsTheVisibleItems) {
    host_.measure_height = 30;
    // Without LBS_HASSTRINGS the lParam of LB_ADDSTRING is stored as item data, not read as a
    // string.
    HWND list = Make(u"ListBox", nullptr, LBS_OWNERDRAWFIXED | LBS_NOTIFY | WS_VSCROLL, 20, 0, 0, 120, 150);
    for (int i = 0; i < 26; ++i)
        SendMessageW(list, LB_ADDSTRING, 0, 1000 + i);
    // A fixed-height owner-drawn list asks its parent for the item height once, not once per item.
    EXPECT_EQ(1, host_.measures);
    UpdateWindow(list);
    std::vector<std::pair<UINT, ULONG_PTR>> expected;
    // 150 pixels of client at 30 pixels per item shows items 0 to 4, so only those five are drawn,
    // each with its data 1000 + i.
    for (UINT i = 0; i < 5; ++i)
        expected.emplace_back(i, 1000 + i);
    EXPECT_EQ(expected, host_.drawn);

    RECT client, item;
    GetClientRect(list, &client);
    EXPECT_LT(client.right, 120);  // the scroll bar came with the overflow
    ASSERT_EQ(1, SendMessageW(list, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&item)));
    // Item 2 starts at 2 × 30 = 60 and is one 30-pixel item tall, as wide as the client that the
    // scroll bar narrowed.
    EXPECT_EQ((RECT{0, 60, client.right, 90}), item);
    ULONG_PTR data = 0;
    // For an owner-drawn list without strings LB_GETTEXT copies the item data and returns its
    // size.
    EXPECT_EQ(static_cast<LRESULT>(sizeof data), SendMessageW(list, LB_GETTEXT, 7, reinterpret_cast<LPARAM>(&data)));
    EXPECT_EQ(1007u, data);

    ASSERT_TRUE(win32test::DoubleClickItem(list, 3));
    // A double click focuses the list, selects item 3 and then reports LBN_DBLCLK.
    EXPECT_EQ((std::vector<UINT>{LBN_SETFOCUS, LBN_SELCHANGE, LBN_DBLCLK}), Codes(WM_COMMAND));
    EXPECT_EQ(3, SendMessageW(list, LB_GETCURSEL, 0, 0));
    EXPECT_EQ(1, std::count_if(host_.heard.begin(), host_.heard.end(),
                               [&](const ::Heard& h) { return h.code == LBN_DBLCLK && h.from == list && h.id == 20; }));
}

TEST_F(ControlsTest, SortedListsPlaceItemsAndGiveTheirWholeText) {
    // LBS_SORT orders without regard to case, which puts "Apple" before "fig".
    HWND list = Make(u"ListBox", u"", LBS_SORT, 1, 0, 0, 100, 100);
    for (const char16_t* s : {u"pear", u"Apple", u"fig"})
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    std::vector<std::u16string> order;
    for (int i = 0; i < 3; ++i) {
        char16_t buffer[16];
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        order.emplace_back(buffer);
    }
    EXPECT_EQ((std::vector<std::u16string>{u"Apple", u"fig", u"pear"}), order);
    EXPECT_NE(std::string::npos, win32test::DescribeWindow(list).find("[\"Apple\", \"fig\", \"pear\"]"));
}

// ---- Scroll bars --------------------------------------------------------------------------------

TEST_F(ControlsTest, SizeGripResizesItsWindowWithinTheMinimum) {
    RECT before;
    GetWindowRect(hwnd_, &before);
    RECT client;
    GetClientRect(hwnd_, &client);
    // The grip sits in the host's bottom-right corner, 16 pixels square.
    HWND grip = Make(u"ScrollBar", nullptr, SBS_SIZEGRIP, 30, client.right - 16, client.bottom - 16, 16, 16);
    // Resets the count because creating the grip may itself have resized the host.
    host_.sizes = 0;
    ASSERT_TRUE(win32test::DragBy(grip, 20, 10));
    RECT after;
    GetWindowRect(hwnd_, &after);
    // Dragging the grip resizes the whole host by the drag: 20 wider and 10 taller.
    EXPECT_EQ(before.right - before.left + 20, after.right - after.left);
    EXPECT_EQ(before.bottom - before.top + 10, after.bottom - after.top);
    EXPECT_GT(host_.sizes, 0);

    int min_width = after.right - after.left - 30;
    // Sets the minimum 30 pixels below the current width; HostProc answers WM_GETMINMAXINFO with
    // it from now on.
    host_.min_track = POINT{min_width, 50};
    win32test::DragBy(grip, -50, 0);
    GetWindowRect(hwnd_, &after);
    // The 50-pixel shrink stops at the minimum, 30 pixels in.
    EXPECT_EQ(min_width, after.right - after.left);
}

TEST_F(ControlsTest, ScrollBarControlsKeepTheirRangeAndTellTheParent) {
    HWND bar = Make(u"ScrollBar", nullptr, SBS_VERT, 31, 0, 0, 16, 200);
    // Range 0 to 100 with a 10-unit page and position 95.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 95, 0};
    // 95 is clamped to 100 - 10 + 1 = 91, the last position at which a full page still fits.
    EXPECT_EQ(91, SetScrollInfo(bar, SB_CTL, &si, TRUE));  // at most max - page + 1
    EXPECT_EQ(91, GetScrollPos(bar, SB_CTL));
    // SBM_SETPOS returns the previous position, 91, and 5 is accepted as within the range.
    EXPECT_EQ(91, SendMessageW(bar, SBM_SETPOS, 5, FALSE));
    EXPECT_EQ(5, SendMessageW(bar, SBM_GETPOS, 0, 0));
    SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 4));  // the top arrow
    SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(8, 4));
    auto scrolls = HeardOf(WM_VSCROLL);
    ASSERT_FALSE(scrolls.empty());
    EXPECT_EQ(static_cast<UINT>(SB_LINEUP), scrolls[0].code);
    EXPECT_EQ(bar, scrolls[0].from);
    // Clears the arrow click's messages so the drag's sequence is checked alone.
    host_.heard.clear();
    ASSERT_TRUE(win32test::DragBy(bar, 0, 40));
    auto codes = Codes(WM_VSCROLL);
    ASSERT_GE(codes.size(), 2u);
    // A thumb drag starts with SB_THUMBTRACK and ends with SB_ENDSCROLL, whatever comes between.
    EXPECT_EQ(static_cast<UINT>(SB_THUMBTRACK), codes.front());
    EXPECT_EQ(static_cast<UINT>(SB_ENDSCROLL), codes.back());
}

// ---- Image lists --------------------------------------------------------------------------------

HBITMAP MakeDib(int w, int h, int bpp, const std::function<uint32_t(int, int)>& pixel) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bpp);
    void* bits = nullptr;
    // A null DC is enough for DIB_RGB_COLORS; the bitmap is then selected into a memory DC only
    // for painting.
    HBITMAP bm = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bm);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            SetPixel(dc, x, y, pixel(x, y));
    SelectObject(dc, old);
    DeleteDC(dc);
    return bm;
}

/// Reads the pixels of a bitmap as GetDIBits gives them (32 bits, top-down).
std::vector<uint32_t> ReadBits(HBITMAP bm, int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, bm, 0, static_cast<UINT>(h), out.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // Only the 24 colour bits are kept, so the unused top byte cannot affect comparisons; values
    // read as 0xRRGGBB.
    for (auto& p : out)
        p &= 0xFFFFFF;
    return out;
}

TEST(ImageList, StripsMasksDrawingAndReadingBack) {
    // 16 × 16 images with a mask, starting room for one and growing by one.
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1);
    ASSERT_NE(nullptr, list);
    const COLORREF kColours[3] = {RGB(200, 0, 0), RGB(0, 200, 0), RGB(10, 20, 230)};
    // Image i takes columns 16i to 16i + 15 of the strip; a pixel is RGB(1, 2, 3) where x + y
    // divides by 5 and the image's colour elsewhere.
    HBITMAP strip = MakeDib(48, 16, 24, [&](int x, int y) { return (x + y) % 5 ? kColours[x / 16] : RGB(1, 2, 3); });
    // Image 2's mask: its left half transparent.
    HBITMAP mask = MakeDib(48, 16, 24, [](int x, int) { return x >= 32 && x < 40 ? RGB(255, 255, 255) : RGB(0, 0, 0); });
    // One 48-pixel-wide strip adds three images, the first at index 0.
    EXPECT_EQ(0, ImageList_Add(list, strip, mask));
    EXPECT_EQ(3, ImageList_GetImageCount(list));

    // Fields are fIcon, the two hotspot coordinates, then mask and colour bitmaps; the monochrome
    // mask comes from CreateBitmap.
    ICONINFO ii{TRUE, 0, 0, CreateBitmap(16, 16, 1, 1, nullptr), MakeDib(16, 16, 32, [](int, int) { return RGB(9, 9, 9); })};
    HICON icon = CreateIconIndirect(&ii);
    // Replacing image 1 returns its index and leaves the count at 3.
    EXPECT_EQ(1, ImageList_ReplaceIcon(list, 1, icon));
    EXPECT_EQ(3, ImageList_GetImageCount(list));

    HBITMAP target = MakeDib(16, 16, 32, [](int, int) { return RGB(255, 255, 255); });
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    ASSERT_TRUE(ImageList_Draw(list, 2, dc, 0, 0, ILD_NORMAL));
    for (int i : {3, -2})
        EXPECT_FALSE(ImageList_Draw(list, i, dc, 0, 0, ILD_NORMAL)) << i;
    IMAGEINFO info{};
    EXPECT_FALSE(ImageList_GetImageInfo(list, 3, &info));
    EXPECT_FALSE(ImageList_Replace(list, -2, strip, mask));
    SelectObject(dc, old);
    DeleteDC(dc);

    auto drawn = ReadBits(target, 16, 16);
    ASSERT_TRUE(ImageList_GetImageInfo(list, 2, &info));
    EXPECT_EQ((RECT{32, 0, 48, 16}), info.rcImage);
    // The image list keeps all images in one bitmap, so the rows are read rcImage.right wide and
    // image 2 starts at column 32.
    auto image = ReadBits(info.hbmImage, info.rcImage.right, 16);
    auto masks = ReadBits(info.hbmMask, info.rcImage.right, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            bool transparent = x < 8;
            // Image 2's colour RGB(10, 20, 230) reads back in ReadBits order as 0x0A14E6; x + 32
            // restores the strip column used when the pattern was made.
            uint32_t want = transparent ? 0xFFFFFF : ((x + 32 + y) % 5 ? 0x0A14E6 : 0x010203);
            // Transparent pixels keep the white of the target.
            ASSERT_EQ(want, drawn[static_cast<size_t>(y * 16 + x)]) << x << "," << y;
            size_t at = static_cast<size_t>(y * info.rcImage.right + 32 + x);
            // In the stored mask white marks transparent pixels and black opaque ones.
            EXPECT_EQ(transparent ? 0xFFFFFFu : 0u, masks[at]);
            if (!transparent) {
                EXPECT_EQ(want, image[at]);
            }
        }

    EXPECT_TRUE(ImageList_Remove(list, 0));
    EXPECT_EQ(2, ImageList_GetImageCount(list));
    EXPECT_TRUE(ImageList_Destroy(list));
    // A second destroy of the same list fails.
    EXPECT_FALSE(ImageList_Destroy(list));
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(strip), static_cast<HGDIOBJ>(mask), static_cast<HGDIOBJ>(target),
                      static_cast<HGDIOBJ>(ii.hbmMask), static_cast<HGDIOBJ>(ii.hbmColor)})
        DeleteObject(o);
    DestroyIcon(icon);
}

TEST(ImageList, AddMaskedMakesTheKeyColourTransparent) {
    HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 0, 4);
    // The 8-pixel strip holds two 4 × 4 images; odd columns are magenta, the key colour passed
    // below.
    HBITMAP bm = MakeDib(8, 4, 24, [](int x, int) { return x % 2 ? RGB(255, 0, 255) : RGB(0, 0, 255); });
    EXPECT_EQ(0, ImageList_AddMasked(list, bm, RGB(255, 0, 255)));
    HBITMAP target = MakeDib(4, 4, 32, [](int, int) { return RGB(0, 255, 0); });
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    // Image 1 covers strip columns 4 to 7, so column 0 is blue and column 1 is key colour; the key
    // pixel lets the green target show through.
    ImageList_Draw(list, 1, dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 0, 0));
    EXPECT_EQ(RGB(0, 255, 0), GetPixel(dc, 1, 0));
    // ILD_MASK draws the mask itself: black where opaque, white where the key colour was.
    ImageList_Draw(list, 1, dc, 0, 0, ILD_MASK);
    EXPECT_EQ(RGB(0, 0, 0), GetPixel(dc, 0, 0));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 1, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
    DeleteObject(target);
    ImageList_Destroy(list);
}

// ---- Tooltips -----------------------------------------------------------------------------------

HWND MakeTip(HWND owner, DWORD style, const char16_t* text, RECT rect, UINT_PTR id = 1) {
    // The tooltip is a topmost popup owned by the host; its own position and size are left to the
    // control.
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, 0, 0, 0, 0, owner, nullptr,
                               nullptr, nullptr);
    // A maximum width switches the tip to wrapping its text.
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 200);
    // An initial delay of 1 ms lets the tip appear soon after hovering, through a timer, which is
    // why tests pump with PumpUntil.
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 1);
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // TTF_SUBCLASS makes the tooltip watch the owner's mouse messages, so hovering the host is
    // enough to trigger it.
    ti.uFlags = TTF_SUBCLASS;
    ti.hwnd = owner;
    ti.uId = id;
    // The tool area, in the owner's client coordinates.
    ti.rect = rect;
    ti.lpszText = const_cast<LPWSTR>(text);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    return tip;
}

TEST_F(ControlsTest, TooltipShowsWrappedTextAfterTheDelayOnlyOverItsTool) {
    const char16_t* text = u"RGB(255,0,0)\r\nHex=FF0000h";
    HWND tip = MakeTip(hwnd_, TTS_NOPREFIX | TTS_ALWAYSTIP, text, RECT{10, 10, 40, 30});
    EXPECT_EQ(1, SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0));

    win32test::HoverAt(hwnd_, 100, 100);
    // A point outside the tool rectangle never shows the tip.
    EXPECT_FALSE(IsWindowVisible(tip));
    win32test::HoverAt(hwnd_, 20, 20);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(tip) != FALSE; }));
    EXPECT_EQ(std::u16string(text), TextOf(tip));
    UpdateWindow(tip);
    auto pixels = win32test::WindowSurface(tip);
    RECT ink = InkBox(pixels, GetSysColor(COLOR_INFOTEXT));
    // Wrapping keeps the text within the 200-pixel width set in MakeTip.
    EXPECT_LE(ink.right - ink.left, 200);
    TEXTMETRICW tm{};
    HDC dc = GetDC(tip);
    GetTextMetricsW(dc, &tm);
    ReleaseDC(tip, dc);
    // Ink taller than one text line shows the "\r\n" broke the text into two lines.
    EXPECT_GT(ink.bottom - ink.top, tm.tmHeight);  // two lines
    EXPECT_NE(std::string::npos, win32test::DescribeWindow(tip).find("lines 2"));
    auto codes = Codes(WM_NOTIFY);
    // Showing sends TTN_SHOW to the owner exactly once.
    EXPECT_EQ(1, std::count(codes.begin(), codes.end(), TTN_SHOW));

    win32test::HoverAt(hwnd_, 100, 100);
    EXPECT_FALSE(IsWindowVisible(tip));
    codes = Codes(WM_NOTIFY);
    // Leaving the tool hides the tip and sends one TTN_POP.
    EXPECT_EQ(1, std::count(codes.begin(), codes.end(), TTN_POP));
    DestroyWindow(tip);
}

TEST_F(ControlsTest, TooltipPrefixesAndCallbackTexts) {
    // "&Copy" keeps its ampersand only with TTS_NOPREFIX: that tip is wider.
    int widths[2];
    for (int k = 0; k < 2; ++k) {
        HWND tip = MakeTip(hwnd_, k == 0 ? TTS_NOPREFIX : 0, u"&Copy", RECT{0, 0, 50, 50});
        win32test::HoverAt(hwnd_, 5, 5);
        ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(tip) != FALSE; }));
        UpdateWindow(tip);
        RECT ink = InkBox(win32test::WindowSurface(tip), GetSysColor(COLOR_INFOTEXT));
        widths[k] = ink.right - ink.left;
        DestroyWindow(tip);
        // Moving away before the next round keeps the second tip from starting while the pointer
        // is already inside.
        win32test::HoverAt(hwnd_, 200, 200);
    }
    EXPECT_GT(widths[0], widths[1]);

    // A callback that fills the whole buffer without a terminator gets 79 characters shown.
    host_.on_notify = [](NMHDR* h) {
        if (h->code == TTN_GETDISPINFOW) {
            auto* info = reinterpret_cast<NMTTDISPINFOW*>(h);
            for (auto& c : info->szText)
                c = u'x';
        }
    };
    // LPSTR_TEXTCALLBACKW makes the tip ask the owner for its text with TTN_GETDISPINFOW, answered
    // by on_notify above.
    HWND tip = MakeTip(hwnd_, 0, LPSTR_TEXTCALLBACKW, RECT{0, 0, 50, 50}, 7);
    win32test::HoverAt(hwnd_, 6, 6);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(tip) != FALSE; }));
    EXPECT_EQ(std::u16string(79, u'x'), TextOf(tip));
    DestroyWindow(tip);
}

// ---- Up-down and progress -----------------------------------------------------------------------

TEST_F(ControlsTest, UpDownStepsItsBuddyWithinTheRange) {
    HWND edit = Make(u"Edit", u"", ES_NUMBER, 40, 10, 10, 80, 20);
    // UDS_SETBUDDYINT makes the control write its position into the buddy as text and read it back
    // from there.
    HWND spin = Make(UPDOWN_CLASSW, nullptr, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 41, 0, 0, 16, 16);
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    RECT e, s;
    GetWindowRect(edit, &e);
    GetWindowRect(spin, &s);
    // UDS_ALIGNRIGHT narrows the edit and places the arrows at its right edge, with the same
    // height.
    EXPECT_EQ(e.right, s.left);  // beside the buddy, which gave up the room
    EXPECT_EQ(e.bottom - e.top, s.bottom - s.top);

    SendMessageW(spin, UDM_SETRANGE32, 0, 1000);
    SendMessageW(spin, UDM_SETPOS32, 0, 1000);
    // The buddy shows thousands separators, so 1000 appears as "1,000".
    EXPECT_EQ(u"1,000", TextOf(edit));
    host_.heard.clear();
    auto click = [&](bool up) {
        // GetWindowRect gave screen coordinates, so only the height of s is used: y = 2 hits the
        // up arrow, two pixels above the bottom the down arrow.
        LPARAM at = MAKELPARAM(8, up ? 2 : s.bottom - s.top - 2);
        SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(spin, WM_LBUTTONUP, 0, at);
    };
    click(true);
    auto notes = HeardOf(WM_NOTIFY);
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(UDN_DELTAPOS, notes[0].code);
    // At the top of the range a click still sends UDN_DELTAPOS with a delta of +1, but the
    // position stays at 1000.
    EXPECT_EQ(1, notes[0].extra);
    EXPECT_EQ(1000, SendMessageW(spin, UDM_GETPOS32, 0, 0));
    host_.heard.clear();
    click(false);
    EXPECT_EQ(u"999", TextOf(edit));
    auto scrolls = HeardOf(WM_VSCROLL);
    ASSERT_FALSE(scrolls.empty());
    EXPECT_EQ(static_cast<UINT>(SB_THUMBPOSITION), scrolls[0].code);
    // After the step down, the parent also gets WM_VSCROLL with SB_THUMBPOSITION and the new
    // position, 999.
    EXPECT_EQ(999, scrolls[0].extra);
    EXPECT_EQ(spin, scrolls[0].from);

    // The parent may refuse a step; the buddy's own text is read back.
    host_.notify_answer = 1;
    click(false);
    EXPECT_EQ(u"999", TextOf(edit));
    host_.notify_answer = 0;
    SetWindowTextW(edit, u"250");
    // UDM_GETPOS parses the buddy's current text: 250 in the low word, and a zero high word
    // meaning success.
    EXPECT_EQ(MAKELONG(250, 0), SendMessageW(spin, UDM_GETPOS, 0, 0));
    // UDS_ARROWKEYS lets the up arrow key in the buddy step it, from 250 to 251.
    win32test::PressKey(edit, VK_UP);
    EXPECT_EQ(u"251", TextOf(edit));
    SetWindowTextW(edit, u"abc");
    // Text that is not a number makes UDM_GETPOS report an error in the high word.
    EXPECT_NE(0, HIWORD(SendMessageW(spin, UDM_GETPOS, 0, 0)));
}

TEST_F(ControlsTest, ProgressFillsItsShareOfTheInside) {
    HWND bar = Make(PROGRESS_CLASSW, nullptr, 0, 50, 10, 10, 102, 12);
    // PBM_SETPOS returns the previous position, 0 here.
    EXPECT_EQ(0, SendMessageW(bar, PBM_SETPOS, 40, 0));
    EXPECT_EQ(40, SendMessageW(bar, PBM_GETPOS, 0, 0));
    UpdateWindow(bar);
    auto pixels = win32test::WindowSurface(bar);
    COLORREF fill = GetSysColor(COLOR_HIGHLIGHT);
    // Row 6 is mid-height; the inside is 100 pixels from x = 1, and 40 out of a range of 0 to 100
    // fills 40 of them.
    EXPECT_EQ(40, CountColour(pixels, RECT{0, 6, 102, 7}, fill));
    EXPECT_EQ(fill, pixels.At(1, 6));

    // 500 is clamped to the top of the range, 100.
    EXPECT_EQ(40, SendMessageW(bar, PBM_SETPOS, 500, 0));
    EXPECT_EQ(100, SendMessageW(bar, PBM_GETPOS, 0, 0));
    // PBM_SETSTEP returns the previous step, 10.
    EXPECT_EQ(10, SendMessageW(bar, PBM_SETSTEP, 30, 0));
    EXPECT_EQ(100, SendMessageW(bar, PBM_STEPIT, 0, 0));
    // PBM_STEPIT returns the old position 100; stepping past the top wraps, so 100 + 30 leaves 30.
    EXPECT_EQ(30, SendMessageW(bar, PBM_GETPOS, 0, 0));

    // An empty range draws an empty bar.
    SendMessageW(bar, PBM_SETRANGE32, 5, 5);
    // Changing the range alone does not repaint here, so the test invalidates the bar first.
    InvalidateRect(bar, nullptr, TRUE);
    UpdateWindow(bar);
    EXPECT_EQ(0, CountColour(win32test::WindowSurface(bar), RECT{0, 0, 102, 12}, fill));
}

// ---- Extended combo boxes -----------------------------------------------------------------------

TEST_F(ControlsTest, ExtendedComboShowsImagesAndNotifiesUnderItsId) {
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR24, 3, 1);
    const COLORREF kColours[3] = {RGB(250, 0, 0), RGB(0, 250, 0), RGB(0, 0, 250)};
    // Three solid 16-pixel images: red, green and blue.
    HBITMAP strip = MakeDib(48, 16, 24, [&](int x, int) { return kColours[x / 16]; });
    ImageList_Add(images, strip, nullptr);
    HWND ex = Make(WC_COMBOBOXEXW, nullptr, CBS_DROPDOWNLIST, 60, 10, 10, 200, 150);
    SendMessageW(ex, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
    const char16_t* names[] = {u"Bitmap", u"Targa"};
    for (int i = 0; i < 2; ++i) {
        COMBOBOXEXITEMW item{};
        item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
        item.iItem = -1;
        item.pszText = const_cast<LPWSTR>(names[i]);
        // Item i uses image 2i, so "Bitmap" shows red and "Targa" blue.
        item.iImage = item.iSelectedImage = i * 2;
        // Item data 70 and 77, read back below.
        item.lParam = 70 + 7 * i;
        // An iItem of -1 appends, so the returned indexes are 0 and 1.
        EXPECT_EQ(i, SendMessageW(ex, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    char text[32] = {};
    COMBOBOXEXITEMA got{};
    got.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_LPARAM;
    got.iItem = 1;
    got.pszText = text;
    // Given in characters, which for this char buffer equals its size in bytes.
    got.cchTextMax = sizeof text;
    ASSERT_TRUE(SendMessageA(ex, CBEM_GETITEMA, 0, reinterpret_cast<LPARAM>(&got)));
    EXPECT_STREQ("Targa", text);
    EXPECT_EQ(2, got.iImage);
    EXPECT_EQ(77, got.lParam);
    // Plain combo box messages pass through to the extended combo.
    EXPECT_EQ(2, SendMessageW(ex, CB_GETCOUNT, 0, 0));

    ASSERT_TRUE(win32test::ChooseItem(ex, 1));
    auto selections = HeardOf(WM_COMMAND);
    auto it = std::find_if(selections.begin(), selections.end(), [](const ::Heard& h) { return h.code == CBN_SELCHANGE; });
    ASSERT_NE(selections.end(), it);
    // The selection change is reported under the extended combo's id and window, not its inner
    // combo's.
    EXPECT_EQ(60, it->id);
    EXPECT_EQ(ex, it->from);
    EXPECT_EQ(1, SendMessageW(ex, CB_GETCURSEL, 0, 0));

    // The inner combo is repainted because it draws the selected item's field.
    auto combo = reinterpret_cast<HWND>(SendMessageW(ex, CBEM_GETCOMBOCONTROL, 0, 0));
    SetFocus(hwnd_);  // the field shows the choice without the focus highlight
    UpdateWindow(combo);
    auto pixels = win32test::Screenshot(ex);
    RECT image = InkBox(pixels, RGB(0, 0, 250));
    RECT letters = InkBox(pixels, GetSysColor(COLOR_WINDOWTEXT));
    ASSERT_GT(image.right, image.left);
    ASSERT_GT(letters.right, letters.left);
    // The selected item is "Targa", so its blue image shows at full 16-pixel width, left of the
    // text.
    EXPECT_EQ(16, image.right - image.left);
    EXPECT_LT(image.right, letters.left);
    ImageList_Destroy(images);
    DeleteObject(strip);
}

}  // namespace
