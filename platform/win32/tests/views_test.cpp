/*
 * Drives the common controls (list view, tree view, tab control and property sheet) through
 * messages and win32test helpers, then checks the WM_NOTIFY traffic a host window records.
 * ViewsTest makes a fresh top-level host for each test. Its procedure, HostProc, copies each
 * notification into a Note and lets the running test answer through Host::answer; g_host links the
 * two and is cleared in TearDown. SheetTest builds two in-memory page templates and a
 * PROPSHEETHEADERW on that host. It scripts the modal sheet with ScriptDialogs steps, which act on
 * the sheet before PropertySheetW returns, while page procedures log into g_page_events, which is
 * reset for each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commctrl.h"
#include "win32_testing.h"
#include "windows.h"

namespace {

// Everything the host window heard through WM_NOTIFY, with the details the tests look at.
struct Note {
    UINT code = 0;
    HWND from = nullptr;
    // item and sub stay -1 unless the note came from a list view notification that carries them.
    int item = -1;
    int sub = -1;
    UINT old_state = 0;
    UINT new_state = 0;
    // Tree notifications fill these from itemOld and itemNew. action holds the TVE_ value for
    // expand notes.
    HTREEITEM old_node = nullptr;
    HTREEITEM new_node = nullptr;
    UINT action = 0;
};

struct Host {
    std::vector<Note> notes;
    // Runs after the note is recorded, and its return value becomes the WM_NOTIFY result. When it
    // is empty, HostProc answers 0.
    std::function<LRESULT(NMHDR*)> answer;  // what to answer, when set
};
// Points at the running test's Host. While it is null, HostProc passes every message to
// DefWindowProcW.
Host* g_host = nullptr;

// NM_CLICK and NM_DBLCLK come from several kinds of control, and only a list view's carry
// NMITEMACTIVATE, so the class is checked before the cast.
bool IsListView(HWND hwnd) {
    char16_t cls[32] = {};
    GetClassNameW(hwnd, cls, 32);
    return std::u16string(cls) == WC_LISTVIEWW;
}

LRESULT HostProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_NOTIFY || !g_host)
        return DefWindowProcW(hwnd, msg, wp, lp);
    auto* h = reinterpret_cast<NMHDR*>(lp);
    Note n;
    n.code = h->code;
    n.from = h->hwndFrom;
    // Reads extra fields only for codes whose payload layout is known. Any other code is still
    // logged with its code and sender.
    switch (h->code) {
    case LVN_ITEMCHANGED:
    case LVN_ITEMCHANGING:
    case LVN_COLUMNCLICK:
    case LVN_DELETEITEM: {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
        n.item = nm->iItem, n.sub = nm->iSubItem, n.old_state = nm->uOldState, n.new_state = nm->uNewState;
        break;
    }
    case NM_CLICK:
    case NM_DBLCLK:
        if (IsListView(h->hwndFrom)) {
            auto* nm = reinterpret_cast<NMITEMACTIVATE*>(lp);
            n.item = nm->iItem, n.sub = nm->iSubItem;
        }
        break;
    case TVN_SELCHANGEDW:
    case TVN_SELCHANGINGW:
    case TVN_ITEMEXPANDEDW:
    case TVN_ITEMEXPANDINGW:
    case TVN_DELETEITEMW: {
        auto* nm = reinterpret_cast<NMTREEVIEWW*>(lp);
        n.old_node = nm->itemOld.hItem, n.new_node = nm->itemNew.hItem, n.action = nm->action;
        break;
    }
    default:
        break;
    }
    g_host->notes.push_back(n);
    return g_host->answer ? g_host->answer(h) : 0;
}

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the host class once per process, since a second RegisterClassW for the same
        // name would fail. The static keeps the first outcome for every later test.
        static const bool registered = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = HostProc;
            wc.lpszClassName = u"ViewsTestHost";
            return RegisterClassW(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
        // Set before any control exists, so every notification the controls send reaches host_.
        g_host = &host_;
        hwnd_ = CreateWindowExW(0, u"ViewsTestHost", u"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 400, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, hwnd_);
    }
    void TearDown() override {
        // Destroying the host also destroys the controls made by Make, as they are its children.
        // g_host is cleared only afterwards, so anything they send while going away still lands in
        // host_.
        DestroyWindow(hwnd_);
        g_host = nullptr;
    }

    // Creates a visible child of the host at the origin. For a child window the id travels in the
    // HMENU argument.
    HWND Make(const char16_t* cls, DWORD style, int id, int w, int h) {
        return CreateWindowExW(0, cls, nullptr, WS_CHILD | WS_VISIBLE | style, 0, 0, w, h, hwnd_,
                               reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
    }
    // Filters the log by code and keeps arrival order.
    std::vector<Note> NotesOf(UINT code) const {
        std::vector<Note> out;
        for (const Note& n : host_.notes)
            if (n.code == code)
                out.push_back(n);
        return out;
    }

    Host host_;
    HWND hwnd_ = nullptr;
};

// Inserts a column with only text and width at index at. The message's result is ignored.
void AddColumn(HWND list, int at, const char16_t* text, int width) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.pszText = const_cast<LPWSTR>(text);
    c.cx = width;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&c));
}

// Returns the index the list gave the new row, or -1 on failure. param becomes the row's lParam,
// which sorting callbacks receive.
int AddRow(HWND list, int at, const char16_t* text, LPARAM param) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = at;
    item.pszText = const_cast<LPWSTR>(text);
    item.lParam = param;
    return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

// Returns at most what fits in 300 char16_t. Because the buffer starts zeroed, an unanswered
// request comes back empty.
std::u16string RowText(HWND list, int i, int sub = 0) {
    char16_t buffer[300] = {};
    LVITEMW item{};
    item.iSubItem = sub;
    item.pszText = buffer;
    item.cchTextMax = 300;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    return buffer;
}

// In these tests each row's param equals its index here, which is how CALLBACK_NoCase finds a
// row's name.
const char16_t* const kNames[] = {u"b.oxd", u"A.oxd", u"c.oxd"};

// LVM_SORTITEMS gives the callback both rows' lParam values. With params 0 to 2 these index
// kNames, so b.oxd, A.oxd and c.oxd compare without regard to case and end up as A, b, c.
int CALLBACK_NoCase(LPARAM a, LPARAM b, LPARAM) {
    return lstrcmpiW(reinterpret_cast<LPCWSTR>(kNames[a]), reinterpret_cast<LPCWSTR>(kNames[b]));
}

// ---- List view ----------------------------------------------------------------------------------

TEST_F(ViewsTest, ReportListChecksSortsAndReportsClicks) {
    // Checkboxes give every row a state image, which is how the check state is read below.
    HWND list = Make(WC_LISTVIEWW, LVS_REPORT | LVS_SHOWSELALWAYS, 155, 300, 200);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    AddColumn(list, 0, u"File", 120);
    AddColumn(list, 1, u"Version", 58);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, AddRow(list, i, kNames[i], i));
        LVITEMW sub{};
        sub.iSubItem = 1;
        sub.pszText = const_cast<LPWSTR>(u"1.0");
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
    }
    // Row 1 is A.oxd. It starts unchecked, so ListView_GetCheckState reports 0.
    EXPECT_EQ(0u, ListView_GetCheckState(list, 1));
    host_.notes.clear();

    ASSERT_TRUE(win32test::ToggleCheck(list, 1));
    auto changed = NotesOf(LVN_ITEMCHANGED);
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ(1, changed[0].item);
    // The state image index sits in bits 12 to 15: 1 means unchecked and 2 means checked. One
    // toggle must therefore report a change from 1 to 2 in a single LVN_ITEMCHANGED.
    EXPECT_EQ(1u, (changed[0].old_state & LVIS_STATEIMAGEMASK) >> 12);
    EXPECT_EQ(2u, (changed[0].new_state & LVIS_STATEIMAGEMASK) >> 12);
    EXPECT_EQ(1u, ListView_GetCheckState(list, 1));

    ASSERT_TRUE(win32test::ClickColumn(list, 0));
    auto clicks = NotesOf(LVN_COLUMNCLICK);
    ASSERT_EQ(1u, clicks.size());
    EXPECT_EQ(0, clicks[0].sub);

    // A.oxd, formerly row 1, moves to row 0, and its check must move with it.
    EXPECT_TRUE(SendMessageW(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(CALLBACK_NoCase)));
    EXPECT_EQ((std::vector<std::u16string>{u"A.oxd", u"b.oxd", u"c.oxd"}),
              (std::vector<std::u16string>{RowText(list, 0), RowText(list, 1), RowText(list, 2)}));
    EXPECT_EQ(1u, ListView_GetCheckState(list, 0));  // the check travelled with its row

    host_.notes.clear();
    // Double-clicks row 2, column 1 (the version cell of c.oxd). The note must carry both values,
    // and the click also selects the row.
    ASSERT_TRUE(win32test::DoubleClickItem(list, 2, 1));
    auto doubles = NotesOf(NM_DBLCLK);
    ASSERT_EQ(1u, doubles.size());
    EXPECT_EQ(2, doubles[0].item);
    EXPECT_EQ(1, doubles[0].sub);
    EXPECT_EQ(2, ListView_GetNextItem(list, -1, LVNI_SELECTED));
    // DescribeWindow's text is expected to name a checked row by its text.
    EXPECT_NE(std::string::npos, win32test::DescribeWindow(list).find("\"A.oxd\" checked"));

    // Indexes out of range are refused and change nothing.
    LVITEMW bad{};
    // Row 7 does not exist in a list of 3.
    bad.mask = LVIF_TEXT;
    bad.iItem = 7;
    bad.pszText = const_cast<LPWSTR>(u"x");
    EXPECT_FALSE(SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&bad)));
    // Valid rows are 0 to 2 and valid columns 0 to 1.
    EXPECT_FALSE(SendMessageW(list, LVM_DELETEITEM, 3, 0));
    EXPECT_FALSE(SendMessageW(list, LVM_DELETECOLUMN, 5, 0));
    EXPECT_EQ(3, ListView_GetItemCount(list));
}

TEST_F(ViewsTest, CustomDrawColoursRowsAndAsksOncePerVisibleRow) {
    HWND list = Make(WC_LISTVIEWW, LVS_REPORT, 1, 300, 200);
    AddColumn(list, 0, u"File", 120);
    AddColumn(list, 1, u"Version", 58);
    for (int i = 0; i < 3; ++i)
        AddRow(list, i, kNames[i], i);
    int item_paints = 0;
    // In custom draw, answering CDRF_NOTIFYITEMDRAW at CDDS_PREPAINT asks for one
    // CDDS_ITEMPREPAINT per row painted. Setting clrTextBk there changes only that row's
    // background.
    host_.answer = [&](NMHDR* h) -> LRESULT {
        if (h->code != NM_CUSTOMDRAW)
            return 0;
        auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(h);
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
            return CDRF_NOTIFYITEMDRAW;
        if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            ++item_paints;
            if (cd->nmcd.dwItemSpec == 1)
                cd->clrTextBk = 0xC8C8FF;
        }
        return CDRF_DODEFAULT;
    };
    // Forces a synchronous repaint, so item_paints is final when checked. All 3 rows fit in the
    // 200-pixel height.
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    EXPECT_EQ(3, item_paints);
    RECT row;
    // LVM_GETITEMRECT reads the wanted portion from left before filling the rectangle.
    row.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row)));
    auto pixels = win32test::WindowSurface(list);
    // Three pixels in from the right edge of row 1, at mid height, lies in the coloured
    // background. Three pixels below row 1, the expected colour is the plain window colour.
    EXPECT_EQ(COLORREF{0xC8C8FF}, pixels.At(row.right - 3, (row.top + row.bottom) / 2));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), pixels.At(row.right - 3, row.bottom + 3));
}

TEST_F(ViewsTest, VirtualListAsksOnlyForTheVisibleRows) {
    // With LVS_OWNERDATA the list stores no rows, only a count. It asks the host for each row
    // through LVN_GETDISPINFOW whenever it paints or is queried.
    HWND list = Make(WC_LISTVIEWW, LVS_REPORT | LVS_OWNERDATA, 2, 300, 200);
    AddColumn(list, 0, u"Row", 100);
    AddColumn(list, 1, u"Value", 100);
    std::set<int> asked;
    host_.answer = [&](NMHDR* h) -> LRESULT {
        if (h->code != LVN_GETDISPINFOW)
            return 0;
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(h);
        // Records every row asked about, whether for painting or for LVM_GETITEMTEXTW.
        asked.insert(info->item.iItem);
        if (info->item.mask & LVIF_TEXT) {
            // Fills the whole buffer and leaves it unterminated.
            for (int k = 0; k < info->item.cchTextMax; ++k)
                info->item.pszText[k] = static_cast<char16_t>(u'0' + info->item.iItem % 10);
        }
        return 0;
    };
    // A million rows are only a count, since none is stored.
    SendMessageW(list, LVM_SETITEMCOUNT, 1000000, 0);
    EXPECT_EQ(1000000, ListView_GetItemCount(list));
    UpdateWindow(list);
    // Counts only rows that fully fit. The first paint may also ask for the partly visible row
    // after them, hence LE and not LT.
    int per_page = static_cast<int>(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(0, *asked.begin());
    EXPECT_LE(*asked.rbegin(), per_page);

    asked.clear();
    // Scrolls to the last row, after which only the final page should be asked for.
    EXPECT_TRUE(SendMessageW(list, LVM_ENSUREVISIBLE, 999999, FALSE));
    UpdateWindow(list);
    ASSERT_FALSE(asked.empty());
    EXPECT_GE(*asked.begin(), 999999 - per_page);
    EXPECT_EQ(999999, *asked.rbegin());
    // Row 123457 fills with '7', its index mod 10. The callback fills the whole buffer with no
    // terminator, yet the test expects 259 characters though RowText offered 300. So the control
    // must ask with a buffer of its own and terminate the text itself.
    EXPECT_EQ(std::u16string(259, u'7'), RowText(list, 123457));
    // With nothing selected, LVNI_ALL searching from -1 returns the first row.
    EXPECT_EQ(0, ListView_GetNextItem(list, -1, LVNI_ALL));

    // The control keeps selection state itself even for owner-data rows, and counts the selected
    // row once.
    ListView_SetItemState(list, 500000, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(500000, ListView_GetNextItem(list, -1, LVNI_SELECTED));
    EXPECT_EQ(1, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
}

// Answers -1, 0 or 1 at random, so the order it implies is inconsistent. The generator is a
// function-local static, seeded from the lParam of the first call only.
int CALLBACK_Random(LPARAM, LPARAM, LPARAM seed) {
    static std::mt19937 random(static_cast<unsigned>(seed));
    return static_cast<int>(random() % 3) - 1;
}

TEST_F(ViewsTest, SortingWithAnInconsistentCallbackKeepsEveryRow) {
    HWND list = Make(WC_LISTVIEWW, LVS_REPORT, 3, 300, 200);
    AddColumn(list, 0, u"n", 100);
    for (int i = 0; i < 257; ++i)
        AddRow(list, i, u"row", i);
    for (int round = 0; round < 5; ++round)
        SendMessageW(list, LVM_SORTITEMS, 7 + round, reinterpret_cast<LPARAM>(CALLBACK_Random));
    std::set<LPARAM> params;
    for (int i = 0; i < ListView_GetItemCount(list); ++i) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        params.insert(item.lParam);
    }
    // 257 distinct params whose smallest is 0 and largest 256 means every original param is still
    // present.
    EXPECT_EQ(257u, params.size());
    EXPECT_EQ(0, *params.begin());
    EXPECT_EQ(256, *params.rbegin());
}

// ---- Tree view ----------------------------------------------------------------------------------

HTREEITEM AddNode(HWND tree, HTREEITEM parent, const char16_t* text) {
    // Appends the node as the last child of parent; TVI_ROOT makes a top-level node. The message
    // returns null on failure.
    TVINSERTSTRUCTW ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<LPWSTR>(text);
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
}

TEST_F(ViewsTest, SingleExpandTreeClosesTheBranchItLeaves) {
    // With TVS_SINGLEEXPAND, selecting a node collapses the expanded branch the old selection lay
    // on and expands the new one.
    HWND tree = Make(WC_TREEVIEWW, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SINGLEEXPAND, 4, 250, 300);
    HTREEITEM root = AddNode(tree, TVI_ROOT, u"Plugin");
    HTREEITEM filters = AddNode(tree, root, u"Import/Export filters");
    AddNode(tree, filters, u"OXD");
    AddNode(tree, filters, u"XSI");
    HTREEITEM extensions = AddNode(tree, root, u"Extensions");
    AddNode(tree, extensions, u"Tools");
    // Plugin, two branches and three leaves make 6 nodes.
    EXPECT_EQ(6, SendMessageW(tree, TVM_GETCOUNT, 0, 0));
    EXPECT_EQ(filters, TreeView_GetChild(tree, root));
    EXPECT_EQ(extensions, TreeView_GetNextSibling(tree, filters));
    EXPECT_EQ(root, TreeView_GetParent(tree, extensions));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(filters));
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(filters));
    host_.notes.clear();

    // Rows shown: Plugin, filters, OXD, XSI, Extensions.
    ASSERT_TRUE(win32test::ChooseItem(tree, 4));
    EXPECT_EQ(extensions, TreeView_GetSelection(tree));
    auto changed = NotesOf(TVN_SELCHANGEDW);
    ASSERT_EQ(1u, changed.size());
    EXPECT_EQ(filters, changed[0].old_node);
    EXPECT_EQ(extensions, changed[0].new_node);
    // The first expand note must be the collapse of filters, with TVE_COLLAPSE as its action.
    auto expanded = NotesOf(TVN_ITEMEXPANDEDW);
    ASSERT_FALSE(expanded.empty());
    EXPECT_EQ(filters, expanded[0].new_node);
    EXPECT_EQ(static_cast<UINT>(TVE_COLLAPSE), expanded[0].action);
    EXPECT_EQ(0, SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(filters), TVIS_EXPANDED));
    EXPECT_NE(0, SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(extensions), TVIS_EXPANDED));

    // A refused selection change leaves the caret where it was.
    host_.answer = [](NMHDR* h) -> LRESULT { return h->code == TVN_SELCHANGINGW ? 1 : 0; };
    // A nonzero answer to TVN_SELCHANGINGW vetoes the change, and TVM_SELECTITEM then reports
    // failure.
    EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(root)));
    EXPECT_EQ(extensions, TreeView_GetSelection(tree));
    host_.answer = nullptr;

    host_.notes.clear();
    // Deleting the root removes its whole subtree, sending one TVN_DELETEITEMW per node, and
    // clears the selection.
    EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(root)));
    EXPECT_EQ(6u, NotesOf(TVN_DELETEITEMW).size());
    EXPECT_EQ(0, SendMessageW(tree, TVM_GETCOUNT, 0, 0));
    EXPECT_EQ(nullptr, TreeView_GetSelection(tree));
    // Handles of deleted items are simply not found.
    EXPECT_FALSE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(filters)));
    TVITEMW item{};
    item.mask = TVIF_PARAM;
    item.hItem = extensions;
    EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

TEST_F(ViewsTest, TreeItemsDeletedFromANotificationAreNotTouchedAgain) {
    HWND tree = Make(WC_TREEVIEWW, TVS_HASBUTTONS, 5, 250, 300);
    HTREEITEM a = AddNode(tree, TVI_ROOT, u"a");
    HTREEITEM b = AddNode(tree, TVI_ROOT, u"b");
    AddNode(tree, a, u"a1");
    // Deleting "a" deletes "a1" first, and the parent deletes "b" when it hears of that.
    host_.answer = [&](NMHDR* h) -> LRESULT {
        // Every delete note for a node other than b asks to delete b again. Once b is gone, those
        // repeated requests must simply fail.
        if (h->code == TVN_DELETEITEMW && reinterpret_cast<NMTREEVIEWW*>(h)->itemOld.hItem != b)
            SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b));
        return 0;
    };
    EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(a)));
    EXPECT_EQ(0, SendMessageW(tree, TVM_GETCOUNT, 0, 0));
    // Three notes, one each for a1, b and a: b, once deleted from inside the handler, is not
    // notified again.
    EXPECT_EQ(3u, NotesOf(TVN_DELETEITEMW).size());
    EXPECT_EQ(nullptr, TreeView_GetRoot(tree));
}

// ---- Tab control --------------------------------------------------------------------------------

TEST_F(ViewsTest, TabsAskBeforeTheUserTurnsThem) {
    HWND tab = Make(WC_TABCONTROLW, 0, 6, 300, 200);
    // Index 99 lies past the end, and each tab is still expected to be added, giving 3.
    for (const char16_t* t : {u"One", u"Two", u"Three"}) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<LPWSTR>(t);
        SendMessageW(tab, TCM_INSERTITEMW, 99, reinterpret_cast<LPARAM>(&item));
    }
    EXPECT_EQ(3, SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
    // TCM_SETCURSEL returns the previous selection and sends no notifications. Only a user choice
    // does.
    EXPECT_EQ(0, SendMessageW(tab, TCM_SETCURSEL, 2, 0));
    EXPECT_EQ(2, SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    EXPECT_TRUE(host_.notes.empty());

    ASSERT_TRUE(win32test::ChooseItem(tab, 1));
    std::vector<UINT> codes;
    for (const Note& n : host_.notes)
        codes.push_back(n.code);
    // A user choice first asks with TCN_SELCHANGING, then reports with TCN_SELCHANGE.
    EXPECT_EQ((std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}), codes);
    EXPECT_EQ(1, SendMessageW(tab, TCM_GETCURSEL, 0, 0));

    host_.notes.clear();
    // A nonzero answer to TCN_SELCHANGING vetoes the change, so no TCN_SELCHANGE follows and tab 1
    // stays current.
    host_.answer = [](NMHDR* h) -> LRESULT { return h->code == TCN_SELCHANGING ? 1 : 0; };
    win32test::ChooseItem(tab, 0);
    ASSERT_EQ(1u, host_.notes.size());
    EXPECT_EQ(TCN_SELCHANGING, host_.notes[0].code);
    EXPECT_EQ(1, SendMessageW(tab, TCM_GETCURSEL, 0, 0));

    // Hot tracking may come later through the style; the display area lies below the tabs.
    SetWindowLongW(tab, GWL_STYLE, GetWindowLongW(tab, GWL_STYLE) | TCS_HOTTRACK);
    RECT area{0, 0, 300, 200}, first;
    // With FALSE, the window rectangle is turned into the display area.
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    SendMessageW(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    EXPECT_GE(area.top, first.bottom);
    // The middle of the first tab hits index 0. flags starts at 0 and the control fills it.
    TCHITTESTINFO hit{{(first.left + first.right) / 2, (first.top + first.bottom) / 2}, 0};
    EXPECT_EQ(0, SendMessageW(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    // Only tabs 0 to 2 exist.
    EXPECT_FALSE(SendMessageW(tab, TCM_DELETEITEM, 3, 0));
}

// ---- Property sheets ----------------------------------------------------------------------------

/// A page template in memory: a standard DLGTEMPLATE with one edit.
std::vector<uint64_t> PageTemplate(const std::u16string& caption) {
    // Built byte by byte in little-endian order. It is returned as uint64_t words so the buffer is
    // at least DWORD-aligned, as DLGTEMPLATE needs.
    std::vector<uint8_t> b;
    auto u16 = [&](WORD v) { b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8)); };
    auto u32 = [&](DWORD v) { u16(static_cast<WORD>(v)), u16(static_cast<WORD>(v >> 16)); };
    auto text = [&](const std::u16string& s) {
        for (char16_t c : s)
            u16(c);
        u16(0);
    };
    // DLGTEMPLATE header: style, extended style, one control, position 0,0 and size 120 by 60
    // dialog units. Two zero words follow for no menu and the default class, then the caption.
    u32(WS_CHILD | DS_CONTROL), u32(0), u16(1), u16(0), u16(0), u16(120), u16(60);
    u16(0), u16(0);
    text(caption);
    // Each DLGITEMTEMPLATE must start on a DWORD boundary.
    while (b.size() % 4)
        b.push_back(0);
    // The single control: style, extended style, at 5,5, sized 60 by 12, with id 50.
    u32(WS_CHILD | WS_VISIBLE | WS_TABSTOP), u32(0), u16(5), u16(5), u16(60), u16(12), u16(50);
    u16(0xFFFF), u16(0x0081);  // an edit
    // An empty title, then a zero word for no creation data.
    text(u"");
    u16(0);
    // Rounds up to whole 8-byte words. Any tail bytes stay zero from the vector's value
    // initialisation.
    std::vector<uint64_t> out((b.size() + 7) / 8);
    std::memcpy(out.data(), b.data(), b.size());
    return out;
}

struct PageEvent {
    std::u16string page;
    UINT code;  // PSN_*, or WM_INITDIALOG
    // The PSHNOTIFY lParam, or the page record's lParam for WM_INITDIALOG.
    LPARAM param;
};
std::vector<PageEvent> g_page_events;
// What the refusing page answers to PSN_APPLY. SheetTest::SetUp resets it along with
// g_refusing_page.
LRESULT g_apply_answer = PSNRET_NOERROR;
std::u16string g_refusing_page;

// Pages are told apart by their window text, which the log uses as the page name.
std::u16string CaptionOf(HWND page) {
    char16_t buffer[64] = {};
    GetWindowTextW(page, buffer, 64);
    return buffer;
}

// Dialog procedure of the built pages. For WM_INITDIALOG the lParam is the page's PROPSHEETPAGEW,
// whose lParam is kept in GWLP_USERDATA for tests to read.
INT_PTR PageProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* record = reinterpret_cast<PROPSHEETPAGEW*>(lp);
        SetWindowLongPtrW(page, GWLP_USERDATA, record->lParam);
        g_page_events.push_back({CaptionOf(page), WM_INITDIALOG, record->lParam});
        return TRUE;
    }
    if (msg != WM_NOTIFY)
        return FALSE;
    auto* n = reinterpret_cast<PSHNOTIFY*>(lp);
    // Every notification is logged, but only PSN_APPLY on the refusing page is answered. A dialog
    // procedure gives its result through DWLP_MSGRESULT and then returns TRUE.
    g_page_events.push_back({CaptionOf(page), n->hdr.code, n->lParam});
    if (n->hdr.code == PSN_APPLY && CaptionOf(page) == g_refusing_page) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, g_apply_answer);
        return TRUE;
    }
    return FALSE;
}

// Codes of one page in arrival order; a page never created contributes none.
std::vector<UINT> CodesFor(const std::u16string& page) {
    std::vector<UINT> out;
    for (const auto& e : g_page_events)
        if (e.page == page)
            out.push_back(e.code);
    return out;
}

// PSCB_PRECREATE passes the sheet's own template before the window exists. Dropping the modal
// frame and adding WS_THICKFRAME makes the sheet resizable, which the first scripted step checks.
int CALLBACK_Sheet(HWND, UINT msg, LPARAM lp) {
    if (msg == PSCB_PRECREATE) {
        auto* t = reinterpret_cast<DLGTEMPLATE*>(lp);
        t->style = (t->style & ~static_cast<DWORD>(DS_MODALFRAME)) | WS_THICKFRAME;
        t->dwExtendedStyle &= ~static_cast<DWORD>(WS_EX_DLGMODALFRAME);
    }
    return 0;
}

class SheetTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        g_page_events.clear();
        g_apply_answer = PSNRET_NOERROR;
        g_refusing_page.clear();
        // The dialog log and page events are per test, so an earlier sheet cannot satisfy a later
        // check.
        win32test::ClearDialogLog();
        templates_[0] = PageTemplate(u"Colors");
        templates_[1] = PageTemplate(u"Files");
        for (int i = 0; i < 2; ++i) {
            PROPSHEETPAGEW& p = pages_[i];
            p.dwSize = sizeof p;
            p.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | (i == 1 ? PSP_HASHELP : 0);
            // PSP_DLGINDIRECT makes pResource point at the in-memory template, so templates_ must
            // stay alive until PropertySheetW returns.
            p.pResource = reinterpret_cast<const DLGTEMPLATE*>(templates_[i].data());
            p.pszTitle = i == 0 ? u"Colors" : u"Files";
            p.pfnDlgProc = PageProc;
            // Gives the params 0x1230 and 0x1231. Only Files sets PSP_HASHELP.
            p.lParam = 0x1230 + i;
        }
        header_.dwSize = sizeof header_;
        header_.dwFlags = PSH_PROPSHEETPAGE;
        header_.hwndParent = hwnd_;
        header_.pszCaption = u"Options";
        header_.nPages = 2;
        // ppsp points at pages_, so a test changes a page by editing pages_ before calling
        // PropertySheetW.
        header_.ppsp = pages_;
    }
    void TearDown() override {
        // Clears the scripted steps so none outlive this test.
        win32test::ScriptDialogs({});
        ViewsTest::TearDown();
    }

    std::vector<uint64_t> templates_[2];
    PROPSHEETPAGEW pages_[2] = {};
    PROPSHEETHEADERW header_{};
};

TEST_F(SheetTest, PagesAreMadeWhenShownAndOkAppliesEach) {
    // No Apply button, and CALLBACK_Sheet runs before the sheet is created.
    header_.dwFlags |= PSH_NOAPPLYNOW | PSH_USECALLBACK;
    header_.pfnCallback = CALLBACK_Sheet;
    HWND seen_tab = nullptr;
    bool owner_disabled = false;
    win32test::ScriptDialogs({
        [&](HWND sheet) {
            // Steps run while the sheet is modal, so the owner is disabled here and must be
            // enabled again afterwards.
            owner_disabled = !IsWindowEnabled(hwnd_);
            DWORD style = static_cast<DWORD>(GetWindowLongW(sheet, GWL_STYLE));
            EXPECT_NE(0u, style & WS_THICKFRAME);
            EXPECT_EQ(0u, style & DS_MODALFRAME);
            seen_tab = PropSheet_GetTabControl(sheet);
            EXPECT_EQ(2, SendMessageW(seen_tab, TCM_GETITEMCOUNT, 0, 0));
            // PSH_NOAPPLYNOW leaves no Apply control at all.
            EXPECT_EQ(nullptr, GetDlgItem(sheet, ID_APPLY_NOW));
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, IDHELP)));  // the first page has no help
            // Files has not been shown yet, so its page window does not exist.
            EXPECT_EQ(nullptr, PropSheet_IndexToHwnd(sheet, 1));
            // Choosing the second tab creates Files, makes it current, enables Help and hides
            // Colors.
            ASSERT_TRUE(win32test::ChooseItem(seen_tab, 1));
            HWND files = PropSheet_IndexToHwnd(sheet, 1);
            ASSERT_NE(nullptr, files);
            EXPECT_EQ(files, PropSheet_GetCurrentPageHwnd(sheet));
            EXPECT_EQ(0x1231, GetWindowLongPtrW(files, GWLP_USERDATA));
            EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, IDHELP)));
            EXPECT_FALSE(IsWindowVisible(PropSheet_IndexToHwnd(sheet, 0)));
            // OK applies every created page and ends the sheet with 1.
            win32test::Click(GetDlgItem(sheet, IDOK));
        },
    });
    EXPECT_EQ(1, PropertySheetW(&header_));
    EXPECT_TRUE(owner_disabled);
    EXPECT_TRUE(IsWindowEnabled(hwnd_));
    EXPECT_NE(nullptr, seen_tab);
    // Colors gets PSN_KILLACTIVE when the tab leaves it, and Files when OK is pressed. Each
    // created page then gets PSN_APPLY.
    EXPECT_EQ((std::vector<UINT>{WM_INITDIALOG, PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY}), CodesFor(u"Colors"));
    EXPECT_EQ((std::vector<UINT>{WM_INITDIALOG, PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY}), CodesFor(u"Files"));
    for (const auto& e : g_page_events) {
        if (e.code == PSN_APPLY) {
            // PSN_APPLY's lParam is TRUE when OK is what ended the sheet.
            EXPECT_EQ(TRUE, e.param);
        }
    }
    // The last log entry describes this sheet: its caption, page titles, which pages were created
    // and the result.
    auto log = win32test::DialogLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("Options", log.back().caption);
    EXPECT_EQ((std::vector<std::string>{"Colors", "Files"}), log.back().pages);
    EXPECT_EQ((std::vector<bool>{true, true}), log.back().pagesCreated);
    EXPECT_EQ(1, log.back().result);
}

TEST_F(SheetTest, AnInvalidPageKeepsTheSheetOpenUntilItIsCancelled) {
    header_.dwFlags |= PSH_NOAPPLYNOW;
    // Colors answers PSN_APPLY with PSNRET_INVALID_NOCHANGEPAGE, which keeps the sheet open on
    // that page.
    g_refusing_page = u"Colors";
    g_apply_answer = PSNRET_INVALID_NOCHANGEPAGE;
    bool still_open = false;
    win32test::ScriptDialogs({
        [&](HWND sheet) { win32test::Click(GetDlgItem(sheet, IDOK)); },
        [&](HWND sheet) { still_open = IsWindowVisible(sheet) != FALSE; },
    });
    // No page was applied, so the result is 0. The expected codes end with PSN_QUERYCANCEL and
    // PSN_RESET, so the sheet is expected to close by cancel once the steps are done.
    EXPECT_EQ(0, PropertySheetW(&header_));
    EXPECT_TRUE(still_open);
    EXPECT_EQ((std::vector<UINT>{WM_INITDIALOG, PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY, PSN_QUERYCANCEL, PSN_RESET}),
              CodesFor(u"Colors"));
    // Files was never shown, so it was never created and hears nothing.
    EXPECT_TRUE(CodesFor(u"Files").empty());
    EXPECT_EQ((std::vector<bool>{true, false}), win32test::DialogLog().back().pagesCreated);
}

TEST_F(SheetTest, ApplyWaitsForAChangeAndCountsAsOk) {
    bool enabled_before = true, enabled_after_change = false, enabled_after_apply = true;
    win32test::ScriptDialogs({
        [&](HWND sheet) {
            HWND apply = GetDlgItem(sheet, ID_APPLY_NOW);
            ASSERT_NE(nullptr, apply);
            enabled_before = IsWindowEnabled(apply);
            // Apply stays disabled until PropSheet_Changed marks a page as changed.
            PropSheet_Changed(sheet, PropSheet_GetCurrentPageHwnd(sheet));
            enabled_after_change = IsWindowEnabled(apply);
            // Apply sends PSN_APPLY with lParam FALSE and disables itself again, and the sheet
            // stays open.
            win32test::Click(apply);
            enabled_after_apply = IsWindowEnabled(apply);
            // Cancel after a successful Apply still makes PropertySheetW return 1.
            win32test::Click(GetDlgItem(sheet, IDCANCEL));
        },
    });
    EXPECT_EQ(1, PropertySheetW(&header_));
    EXPECT_FALSE(enabled_before);
    EXPECT_TRUE(enabled_after_change);
    EXPECT_FALSE(enabled_after_apply);
    EXPECT_EQ((std::vector<UINT>{WM_INITDIALOG, PSN_SETACTIVE, PSN_KILLACTIVE, PSN_APPLY, PSN_QUERYCANCEL, PSN_RESET}),
              CodesFor(u"Colors"));
    for (const auto& e : g_page_events) {
        if (e.code == PSN_APPLY) {
            EXPECT_EQ(FALSE, e.param);
        }
    }
}

TEST_F(SheetTest, PagesFromAnotherLibraryAndMissingTemplates) {
    // A separate library supplies page 2's dialog template as resource 100. The page keeps
    // PageProc and its param.
    HMODULE module = LoadLibraryA(CORVANE_TEST_PAGES);
    ASSERT_NE(nullptr, module);
    // PSP_DEFAULT drops PSP_DLGINDIRECT and PSP_USETITLE. The template is then loaded from
    // hInstance, and the logged title is expected from it, not from pszTitle.
    pages_[1].dwFlags = PSP_DEFAULT;
    pages_[1].hInstance = module;
    pages_[1].pszTemplate = MAKEINTRESOURCEW(100);
    // The sheet starts on the library page, so that page is current in the step.
    header_.nStartPage = 1;
    std::u16string label;
    win32test::ScriptDialogs({
        [&](HWND sheet) {
            HWND page = PropSheet_GetCurrentPageHwnd(sheet);
            char16_t buffer[32] = {};
            // Reads control 10 of the library's template.
            GetDlgItemTextW(page, 10, buffer, 32);
            label = buffer;
        },
    });
    // The steps end without OK, and the result is 0.
    EXPECT_EQ(0, PropertySheetW(&header_));
    EXPECT_EQ(u"From the library", label);
    EXPECT_EQ((std::vector<std::string>{"Colors", "Library page"}), win32test::DialogLog().back().pages);

    // A template the library lacks fails the sheet before anything shows.
    pages_[1].pszTemplate = MAKEINTRESOURCEW(101);
    g_page_events.clear();
    // A missing template fails PropertySheetW with -1 before any page procedure runs, and the
    // owner stays enabled.
    EXPECT_EQ(-1, PropertySheetW(&header_));
    EXPECT_TRUE(g_page_events.empty());
    EXPECT_EQ(-1, win32test::DialogLog().back().result);
    EXPECT_TRUE(IsWindowEnabled(hwnd_));
    FreeLibrary(module);

    // Records of the wrong size are refused.
    header_.dwSize = sizeof header_ - 8;
    // A header shorter than PROPSHEETHEADERW is refused with -1, as is a page record of 40 bytes.
    EXPECT_EQ(-1, PropertySheetW(&header_));
    header_.dwSize = sizeof header_;
    pages_[0].dwSize = 40;
    EXPECT_EQ(-1, PropertySheetW(&header_));
}

}  // namespace
