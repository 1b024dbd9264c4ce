// Property sheets: a modal dialog with a tab control over child-dialog pages and the OK, Cancel,
// Apply and Help buttons. Pages are made when first shown and hear of page changes, applying and
// cancelling through WM_NOTIFY (PSN_*); their answers come back through DWLP_MSGRESULT.
#include "controls_internal.h"

#include <algorithm>
#include <cstring>

#include "dialog_internal.h"
#include "text_internal.h"

namespace win32 {

namespace {

constexpr UINT kMaxPages = 100;
constexpr DWORD kMaxPageRecord = 4096;
constexpr size_t kUnboundedTemplate = 1u << 24;  // a template in memory is read as far as its counts say
constexpr UINT kPageCallbackRelease = 1, kPageCallbackCreate = 2;

struct Page {
    // The buffer uses 64-bit words so that the record sits on an aligned address for Record().
    // Callbacks get a pointer into it, so it must not be reallocated once pages are in use.
    std::vector<uint64_t> storage;  // the caller's record, copied with all its dwSize bytes
    DialogTemplate tmpl;
    HINSTANCE module = nullptr;
    std::u16string title;
    HICON icon = nullptr;
    bool own_icon = false;
    HWND hwnd = nullptr;
    // This is set on the first creation attempt, even when that attempt fails. With hwnd still
    // null, it means the page could not be made and will not be tried again.
    bool created = false;
    // Set by PSM_CHANGED and cleared by PSM_UNCHANGED or a successful Apply. While any page has it
    // set, the Apply button stays enabled.
    bool changed = false;
    bool help = false;

    PROPSHEETPAGEW* Record() { return reinterpret_cast<PROPSHEETPAGEW*>(storage.data()); }
};

struct Sheet {
    bool wide = true;
    DWORD flags = 0;
    HWND owner = nullptr;
    HINSTANCE module = nullptr;
    std::u16string caption;
    std::vector<Page> pages;
    int start = 0;
    PFNPROPSHEETCALLBACK callback = nullptr;
    HWND hwnd = nullptr;
    HWND tab = nullptr;
    HIMAGELIST icons = nullptr;
    // This is -1 until the first page is shown. After that it indexes pages.
    int current = -1;
    // A successful Apply sets this. It makes a later Cancel end the dialog with 1 instead of 0.
    bool applied = false;
    RECT area{};  // where pages go, in the sheet's client coordinates
};

std::map<HWND, Sheet*>& Sheets() {
    // The map is allocated once and never freed, so it stays usable even during static
    // destruction. It maps a sheet window to the Sheet that Run owns on its stack.
    static auto* sheets = new std::map<HWND, Sheet*>;
    return *sheets;
}

/// The sheet of a window, looked up again after every callback (the window may be gone).
Sheet* SheetOf(HWND hwnd) {
    UiLock lock(UiMutex());
    auto it = Sheets().find(hwnd);
    return it == Sheets().end() ? nullptr : it->second;
}

std::u16string TextOrResource(const void* text, bool wide, HINSTANCE module) {
    if (!text)
        return {};
    // LoadStringW with a zero buffer length hands back a read-only pointer to the string and its
    // length. Resource strings are not null-terminated, so the copy uses the returned count.
    if (IsIntResource(text)) {
        const char16_t* resource = nullptr;
        int n = LoadStringW(module, static_cast<UINT>(reinterpret_cast<uintptr_t>(text)), reinterpret_cast<LPWSTR>(&resource), 0);
        return n > 0 && resource ? std::u16string(resource, static_cast<size_t>(n)) : std::u16string();
    }
    // Narrow text is read as UTF-8.
    return wide ? std::u16string(static_cast<const char16_t*>(text)) : Utf8ToUtf16(static_cast<const char*>(text));
}

/// Reads a page record: its template (which must exist), title and icon.
bool LoadPage(const uint8_t* record, bool wide, Page& page) {
    // A and W records share the layout; a record shorter than ours (without the header texts)
    // reads as zeros past its end.
    DWORD size;
    std::memcpy(&size, record, sizeof size);
    // The copy is rounded up to whole 8-byte words and is never shorter than our own record. A
    // 52-byte record, for example, fills the first 52 bytes, and every field after that reads as
    // zero.
    page.storage.assign((std::max<size_t>(size, sizeof(PROPSHEETPAGEW)) + 7) / 8, 0);
    std::memcpy(page.storage.data(), record, size);
    PROPSHEETPAGEW head = *page.Record();
    page.module = head.hInstance;
    const void* data = nullptr;
    size_t bytes = kUnboundedTemplate;
    // An in-memory template keeps the unbounded size. A named template is looked up in the page's
    // module and is limited to the size of the resource.
    if (head.dwFlags & PSP_DLGINDIRECT) {
        data = head.pResource;
    } else {
        std::u16string name_storage;
        LPCWSTR name = reinterpret_cast<LPCWSTR>(head.pszTemplate);
        // In the narrow path, a named template is converted from UTF-8. Integer resource IDs pass
        // through unchanged.
        if (!wide && !IsIntResource(head.pszTemplate)) {
            name_storage = Utf8ToUtf16(reinterpret_cast<const char*>(head.pszTemplate));
            name = name_storage.c_str();
        }
        // A null template name counts as a missing template, so the page is rejected.
        HRSRC found = head.pszTemplate ? FindResourceW(head.hInstance, name, MAKEINTRESOURCEW(5)) : nullptr;
        if (!found)
            return false;
        data = LockResource(LoadResource(head.hInstance, found));
        bytes = SizeofResource(head.hInstance, found);
    }
    if (!data || !ParseDialogTemplate(data, bytes, page.tmpl))
        return false;
    // Without PSP_USETITLE, the tab shows the caption from the page's own template.
    page.title = (head.dwFlags & PSP_USETITLE) ? TextOrResource(head.pszTitle, wide, head.hInstance) : page.tmpl.title;
    page.help = head.dwFlags & PSP_HASHELP;
    // A PSP_USEHICON icon belongs to the caller and is never destroyed here. A PSP_USEICONID icon
    // is loaded at 16x16 and marked as owned, so Run destroys it afterwards.
    if (head.dwFlags & PSP_USEHICON) {
        page.icon = head.hIcon;
    } else if ((head.dwFlags & PSP_USEICONID) && head.pszIcon) {
        std::u16string icon_name;
        LPCWSTR name = reinterpret_cast<LPCWSTR>(head.pszIcon);
        if (!wide && !IsIntResource(head.pszIcon)) {
            icon_name = Utf8ToUtf16(reinterpret_cast<const char*>(head.pszIcon));
            name = icon_name.c_str();
        }
        page.icon = static_cast<HICON>(LoadImageW(head.hInstance, name, IMAGE_ICON, 16, 16, 0));
        page.own_icon = page.icon != nullptr;
    }
    return true;
}

// ---- The sheet's own template -------------------------------------------------------------------

class TemplateWriter {
public:
    void Header(DWORD style, DWORD ex_style, WORD items, short cx, short cy, const std::u16string& title) {
        // All values are written little-endian. The dialog's x and y are both 0, and the item
        // count includes the tab control.
        U32(style), U32(ex_style), U16(items), U16(0), U16(0), U16(static_cast<WORD>(cx)), U16(static_cast<WORD>(cy));
        U16(0);  // no menu
        U16(0);  // the dialog class
        Text(title);
        U16(8);  // point size of DS_SETFONT
        Text(u"MS Shell Dlg");
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, const std::u16string& cls, WORD ordinal,
              const std::u16string& text) {
        // Each item in a dialog template must start on a 4-byte boundary, so the buffer is padded
        // with zeros first.
        while (bytes_.size() % 4)
            bytes_.push_back(0);
        U32(style), U32(0), U16(static_cast<WORD>(x)), U16(static_cast<WORD>(y)), U16(static_cast<WORD>(cx)),
            U16(static_cast<WORD>(cy)), U16(id);
        // A nonzero ordinal is written as 0xFFFF followed by the class atom. Otherwise the class
        // name is written as text.
        if (ordinal)
            U16(0xFFFF), U16(ordinal);
        else
            Text(cls);
        Text(text);
        U16(0);  // no creation data
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    void U16(WORD v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(DWORD v) { U16(static_cast<WORD>(v)), U16(static_cast<WORD>(v >> 16)); }
    void Text(const std::u16string& s) {
        for (char16_t c : s)
            U16(c);
        U16(0);
    }
    std::vector<uint8_t> bytes_;
};

/// The sheet as a standard dialog template: sized for the largest page (in dialog units).
std::vector<uint8_t> SheetTemplate(const Sheet& sheet, bool apply, bool help) {
    short page_cx = 0, page_cy = 0;
    for (const Page& p : sheet.pages) {
        page_cx = std::max(page_cx, p.tmpl.cx);
        page_cy = std::max(page_cy, p.tmpl.cy);
    }
    constexpr short kMargin = 7, kButtonCx = 50, kButtonCy = 14, kGap = 4;
    // Example: pages of at most 200x150 give a 208x170 tab. With an Apply button and no Help
    // button there are 3 buttons. The width is max(222, 3*54+7=169)=222, button_y is 7+170+7=184,
    // and the height is 184+14+7=205.
    short tab_cx = static_cast<short>(page_cx + 8), tab_cy = static_cast<short>(page_cy + 20);
    int buttons = 2 + (apply ? 1 : 0) + (help ? 1 : 0);
    short cx = static_cast<short>(std::max<int>(tab_cx + 2 * kMargin, buttons * (kButtonCx + kGap) + kMargin));
    short button_y = static_cast<short>(kMargin + tab_cy + kMargin);
    short cy = static_cast<short>(button_y + kButtonCy + kMargin);
    TemplateWriter w;
    w.Header(DS_MODALFRAME | DS_3DLOOK | DS_SETFONT | DS_CONTEXTHELP | WS_POPUP | WS_CAPTION | WS_SYSMENU,
             WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, static_cast<WORD>(buttons + 1), cx, cy, sheet.caption);
    w.Item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_GROUP, kMargin, kMargin, tab_cx, tab_cy, ID_PROPSHEET_TAB, WC_TABCONTROLW, 0,
           u"");
    struct Button {
        WORD id;
        const char16_t* text;
        DWORD style;
    };
    std::vector<Button> list{{IDOK, u"OK", BS_DEFPUSHBUTTON}, {IDCANCEL, u"Cancel", BS_PUSHBUTTON}};
    if (apply)
        list.push_back({ID_APPLY_NOW, u"&Apply", BS_PUSHBUTTON | WS_DISABLED});
    if (help)
        list.push_back({IDHELP, u"Help", BS_PUSHBUTTON});
    // The buttons are right-aligned. In the example, x starts at 222-7-162+4=57, so the buttons
    // sit at 57, 111 and 165. The last one ends at 215, which is the width less the margin.
    short x = static_cast<short>(cx - kMargin - static_cast<short>(list.size()) * (kButtonCx + kGap) + kGap);
    for (const Button& b : list) {
        w.Item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style, x, button_y, kButtonCx, kButtonCy, b.id, u"", 0x0080, b.text);
        x = static_cast<short>(x + kButtonCx + kGap);
    }
    return w.Take();
}

// ---- Pages --------------------------------------------------------------------------------------

/// WM_NOTIFY(PSN_*) to a page; the page's answer (its DWLP_MSGRESULT).
LRESULT Tell(HWND sheet, HWND page, UINT code, LPARAM param) {
    // A page that was never made, or has already been destroyed, answers 0. Callers read 0 as no
    // objection: the page may be left, it applied, it does not refuse cancel.
    if (!IsWindow(page))
        return 0;
    PSHNOTIFY n{};
    n.hdr.hwndFrom = sheet;
    // The notification carries the sheet as sender, with id 0. lParam holds the code's argument,
    // such as the OK flag for PSN_APPLY.
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = param;
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

bool CreatePage(HWND hwnd, int i) {
    Sheet* sheet = SheetOf(hwnd);
    if (!sheet || i < 0 || i >= static_cast<int>(sheet->pages.size()))
        return false;
    Page& page = sheet->pages[static_cast<size_t>(i)];
    // A repeated call reports the outcome of the first attempt without trying again.
    if (page.created)
        return page.hwnd != nullptr;
    PROPSHEETPAGEW* record = page.Record();
    // A zero answer from the page's create callback refuses the page. In that case created stays
    // false, so a later turn to the page asks the callback again.
    if ((record->dwFlags & PSP_USECALLBACK) && record->pfnCallback &&
        !record->pfnCallback(nullptr, kPageCallbackCreate, record))
        return false;
    DialogTemplate t = page.tmpl;
    // The page's popup frame and visibility bits are stripped, and WS_CHILD with DS_CONTROL is
    // added. The page is then made hidden inside the sheet, and ShowPage shows it only after
    // PSN_SETACTIVE.
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE | WS_DISABLED)) |
              WS_CHILD | DS_CONTROL;
    // The flag is set before the window is made. Creation runs the page's own code, which can turn
    // back to this page again.
    page.created = true;
    HWND made = CreateDialogFromParsed(t, page.module, hwnd, record->pfnDlgProc, reinterpret_cast<LPARAM>(record),
                                       sheet->wide);
    sheet = SheetOf(hwnd);  // WM_INITDIALOG ran the page's code
    if (!sheet)
        return false;
    // The page is looked up again by index, because the Sheet pointer from before creation may no
    // longer hold.
    sheet->pages[static_cast<size_t>(i)].hwnd = made;
    if (made)
        SetWindowPos(made, HWND_TOP, sheet->area.left, sheet->area.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    return made != nullptr;
}

void UpdateHelp(HWND hwnd) {
    Sheet* sheet = SheetOf(hwnd);
    HWND help = GetDlgItem(hwnd, IDHELP);
    if (!sheet || !help)
        return;
    // Help is enabled only while the current page was given PSP_HASHELP.
    bool on = sheet->current >= 0 && sheet->pages[static_cast<size_t>(sheet->current)].help;
    EnableWindow(help, on ? TRUE : FALSE);
}

/// Turns to page i: made if needed, told PSN_SETACTIVE, shown; the old page is hidden.
bool ShowPage(HWND hwnd, int i) {
    Sheet* sheet = SheetOf(hwnd);
    if (!sheet || i < 0 || i >= static_cast<int>(sheet->pages.size()))
        return false;
    // Turning to the page already shown sends no second PSN_SETACTIVE.
    if (sheet->current == i)
        return true;
    if (!CreatePage(hwnd, i))
        return false;
    sheet = SheetOf(hwnd);
    if (!sheet)
        return false;
    HWND old = sheet->current >= 0 ? sheet->pages[static_cast<size_t>(sheet->current)].hwnd : nullptr;
    HWND page = sheet->pages[static_cast<size_t>(i)].hwnd;
    // current changes before PSN_SETACTIVE goes out, so during that notification CurrentPage
    // already returns the new page. TCM_SETCURSEL moves the tab without raising TCN_SELCHANGE, so
    // the tab does not turn the page a second time.
    sheet->current = i;
    SendMessageW(sheet->tab, TCM_SETCURSEL, static_cast<WPARAM>(i), 0);
    Tell(hwnd, page, PSN_SETACTIVE, 0);
    if (!SheetOf(hwnd))
        return false;
    // The new page is shown before the old one is hidden. This way the display area is never left
    // empty.
    if (IsWindow(page))
        ShowWindow(page, SW_SHOW);
    if (old && old != page && IsWindow(old))
        ShowWindow(old, SW_HIDE);
    UpdateHelp(hwnd);
    return true;
}

HWND CurrentPage(HWND hwnd) {
    Sheet* sheet = SheetOf(hwnd);
    return sheet && sheet->current >= 0 ? sheet->pages[static_cast<size_t>(sheet->current)].hwnd : nullptr;
}

/// PSN_KILLACTIVE to the current page; false when it keeps the focus (nonzero answer).
bool LeavePage(HWND hwnd) {
    return Tell(hwnd, CurrentPage(hwnd), PSN_KILLACTIVE, 0) == 0;
}

/// OK (ok) or Apply: the current page may refuse to be left, then every page made so far, in
/// order, applies; PSNRET_INVALID turns to the page that refused, PSNRET_INVALID_NOCHANGEPAGE
/// stays. True when every page applied.
bool Apply(HWND hwnd, bool ok) {
    // If the current page refuses to be left, nothing is applied at all.
    if (!LeavePage(hwnd))
        return false;
    Sheet* sheet = SheetOf(hwnd);
    // After each notification the sheet is looked up again, because a page's handler may have
    // destroyed the sheet window. When that happens the loop stops.
    for (size_t i = 0; sheet && i < sheet->pages.size(); ++i, sheet = SheetOf(hwnd)) {
        if (!sheet->pages[i].hwnd)
            continue;
        LRESULT answer = Tell(hwnd, sheet->pages[i].hwnd, PSN_APPLY, ok ? TRUE : FALSE);
        if (answer == PSNRET_INVALID) {
            // The refusing page becomes current, while the pages before it have already applied.
            ShowPage(hwnd, static_cast<int>(i));
            return false;
        }
        if (answer == PSNRET_INVALID_NOCHANGEPAGE)
            return false;
    }
    sheet = SheetOf(hwnd);
    if (!sheet)
        return false;
    // This point is reached only when every made page answered with something other than the two
    // refusals. The changed marks are then cleared and Apply is disabled again.
    sheet->applied = true;
    for (Page& p : sheet->pages)
        p.changed = false;
    if (HWND apply = GetDlgItem(hwnd, ID_APPLY_NOW))
        EnableWindow(apply, FALSE);
    return true;
}

/// Cancel, Escape or closing: the current page may keep the sheet open (PSN_QUERYCANCEL) unless
/// the sheet must end; every page made is reset (PSN_RESET). The result is 1 when an Apply took
/// effect before.
void Cancel(HWND hwnd, bool must_end) {
    // A nonzero PSN_QUERYCANCEL answer keeps the sheet open, unless must_end is set. In that case
    // the answer is ignored.
    if (Tell(hwnd, CurrentPage(hwnd), PSN_QUERYCANCEL, 0) && !must_end)
        return;
    Sheet* sheet = SheetOf(hwnd);
    for (size_t i = 0; sheet && i < sheet->pages.size(); ++i, sheet = SheetOf(hwnd))
        if (sheet->pages[i].hwnd)
            Tell(hwnd, sheet->pages[i].hwnd, PSN_RESET, FALSE);
    sheet = SheetOf(hwnd);
    // The dialog result is 1 if some earlier Apply succeeded, even though the pages were reset
    // now.
    EndDialog(hwnd, sheet && sheet->applied ? 1 : 0);
}

void PressButton(HWND hwnd, WPARAM button) {
    switch (button) {
    case PSBTN_OK:
        // OK closes with 1 only when every made page applied. Otherwise the sheet stays open on
        // whichever page Apply left current.
        if (Apply(hwnd, true))
            EndDialog(hwnd, 1);
        break;
    case PSBTN_CANCEL:
        Cancel(hwnd, false);
        break;
    case PSBTN_APPLYNOW:
        // Pressing Apply while it is disabled, for example with no page changed, does nothing.
        if (HWND apply = GetDlgItem(hwnd, ID_APPLY_NOW); apply && IsWindowEnabled(apply))
            Apply(hwnd, false);
        break;
    case PSBTN_HELP:
        Tell(hwnd, CurrentPage(hwnd), PSN_HELP, 0);
        break;
    default:
        break;
    }
}

void Initialise(HWND hwnd, Sheet* sheet) {
    {
        UiLock lock(UiMutex());
        // The sheet is registered before anything else. That way SheetOf works inside the
        // callbacks and page code that run during initialisation.
        Sheets()[hwnd] = sheet;
    }
    sheet->hwnd = hwnd;
    sheet->tab = GetDlgItem(hwnd, ID_PROPSHEET_TAB);
    bool any_icon = std::any_of(sheet->pages.begin(), sheet->pages.end(), [](const Page& p) { return p.icon; });
    if (any_icon) {
        // The image list is made only when some page has an icon. It starts with room for one icon
        // per page and grows by one.
        sheet->icons = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, static_cast<int>(sheet->pages.size()), 1);
        SendMessageW(sheet->tab, TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(sheet->icons));
    }
    for (size_t i = 0; i < sheet->pages.size(); ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = sheet->pages[i].title.data();
        if (sheet->pages[i].icon && sheet->icons) {
            item.mask |= TCIF_IMAGE;
            // Index -1 appends the icon, and the call returns the image index for the tab.
            item.iImage = ImageList_ReplaceIcon(sheet->icons, -1, sheet->pages[i].icon);
        }
        SendMessageW(sheet->tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
    RECT area;
    GetWindowRect(sheet->tab, &area);
    // The tab's screen rectangle is mapped into client coordinates of the sheet. TCM_ADJUSTRECT
    // with FALSE then shrinks it to the display area under the tabs.
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&area), 2);
    SendMessageW(sheet->tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    sheet->area = area;
    if (sheet->callback)
        sheet->callback(hwnd, PSCB_INITIALIZED, 0);
    sheet = SheetOf(hwnd);
    if (!sheet)
        return;
    int start = sheet->start;
    // If the start page cannot be shown, page 0 is tried instead. If both fail, no page is
    // current.
    if (!ShowPage(hwnd, start))
        ShowPage(hwnd, 0);
}

LRESULT Answer(HWND hwnd, LRESULT value) {
    // A dialog procedure returns message results through DWLP_MSGRESULT. The TRUE return marks the
    // message as handled.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, value);
    return TRUE;
}

INT_PTR SheetProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_INITDIALOG) {
        Initialise(hwnd, reinterpret_cast<Sheet*>(lparam));
        return TRUE;
    }
    Sheet* sheet = SheetOf(hwnd);
    if (!sheet)
        return FALSE;
    if (msg == ScriptEndedMessage()) {
        // Here the pages cannot keep the sheet open: it ends regardless of their PSN_QUERYCANCEL
        // answer.
        Cancel(hwnd, true);
        return Answer(hwnd, 1);
    }
    switch (msg) {
    case WM_NOTIFY: {
        const auto* h = reinterpret_cast<const NMHDR*>(lparam);
        if (!h || h->hwndFrom != sheet->tab)
            return FALSE;
        if (h->code == TCN_SELCHANGING)
            return Answer(hwnd, LeavePage(hwnd) ? FALSE : TRUE);
        if (h->code == TCN_SELCHANGE)
            ShowPage(hwnd, static_cast<int>(SendMessageW(sheet->tab, TCM_GETCURSEL, 0, 0)));
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: PressButton(hwnd, PSBTN_OK); return TRUE;
        case IDCANCEL: PressButton(hwnd, PSBTN_CANCEL); return TRUE;
        case ID_APPLY_NOW: PressButton(hwnd, PSBTN_APPLYNOW); return TRUE;
        case IDHELP: PressButton(hwnd, PSBTN_HELP); return TRUE;
        default: return FALSE;
        }
    // The page windows are destroyed explicitly while their handles are still recorded. Afterwards
    // the map entry goes, so later messages find no sheet.
    case WM_DESTROY: {
        // The pages go first, while the sheet still knows them.
        for (Page& p : sheet->pages)
            if (p.hwnd && IsWindow(p.hwnd))
                DestroyWindow(p.hwnd);
        UiLock lock(UiMutex());
        Sheets().erase(hwnd);
        return FALSE;
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
        // wparam names the page. The mark of a page that was never made cannot be changed, since a
        // null handle is never sent. Example: pages 0 and 1 marked changed, then page 0 unchanged,
        // leaves Apply enabled because page 1 is still changed.
        for (Page& p : sheet->pages)
            if (p.hwnd == reinterpret_cast<HWND>(wparam))
                p.changed = msg == PSM_CHANGED;
        bool any = std::any_of(sheet->pages.begin(), sheet->pages.end(), [](const Page& p) { return p.changed; });
        if (HWND apply = GetDlgItem(hwnd, ID_APPLY_NOW))
            EnableWindow(apply, any ? TRUE : FALSE);
        return Answer(hwnd, 0);
    }
    case PSM_GETTABCONTROL:
        return Answer(hwnd, reinterpret_cast<LRESULT>(sheet->tab));
    case PSM_GETCURRENTPAGEHWND:
        return Answer(hwnd, reinterpret_cast<LRESULT>(CurrentPage(hwnd)));
    case PSM_INDEXTOHWND:
        // Out-of-range indices answer 0. A page that exists in the list but was never made answers
        // null as well.
        return Answer(hwnd, wparam < sheet->pages.size() ? reinterpret_cast<LRESULT>(sheet->pages[wparam].hwnd) : 0);
    case PSM_HWNDTOINDEX:
        // The null check keeps a zero wparam from matching pages that were never made. An unknown
        // handle answers -1.
        for (size_t i = 0; i < sheet->pages.size(); ++i)
            if (sheet->pages[i].hwnd && sheet->pages[i].hwnd == reinterpret_cast<HWND>(wparam))
                return Answer(hwnd, static_cast<LRESULT>(i));
        return Answer(hwnd, -1);
    case PSM_SETCURSEL: {
        int i = static_cast<int>(wparam);
        if (i < 0 || i >= static_cast<int>(sheet->pages.size()))
            return Answer(hwnd, FALSE);
        // PSN_KILLACTIVE is asked only when the current page would actually change.
        if (i != sheet->current && !LeavePage(hwnd))
            return Answer(hwnd, FALSE);
        return Answer(hwnd, ShowPage(hwnd, i) ? TRUE : FALSE);
    }
    case PSM_PRESSBUTTON:
        PressButton(hwnd, wparam);
        return Answer(hwnd, 0);
    case PSM_APPLY:
        return Answer(hwnd, Apply(hwnd, false) ? TRUE : FALSE);
    case PSM_CANCELTOCLOSE:
        SetDlgItemTextW(hwnd, IDOK, u"Close");
        if (HWND cancel = GetDlgItem(hwnd, IDCANCEL))
            EnableWindow(cancel, FALSE);
        return Answer(hwnd, 0);
    case PSM_QUERYSIBLINGS:
        // Each page made so far is asked in order. The first nonzero answer stops the loop and
        // becomes the result. The sheet is looked up again on every step because the pages' code
        // runs in between.
        for (size_t i = 0; (sheet = SheetOf(hwnd)) && i < sheet->pages.size(); ++i)
            if (HWND page = sheet->pages[i].hwnd)
                if (LRESULT r = SendMessageW(page, PSM_QUERYSIBLINGS, wparam, lparam))
                    return Answer(hwnd, r);
        return Answer(hwnd, 0);
    case PSM_SETTITLEA:
    case PSM_SETTITLEW: {
        std::u16string title = TextOrResource(reinterpret_cast<const void*>(lparam), msg == PSM_SETTITLEW, sheet->module);
        // PSH_PROPTITLE in wparam adds the same prefix that Run adds for the header flag.
        if (wparam & PSH_PROPTITLE)
            title = u"Properties for " + title;
        SetWindowTextW(hwnd, title.c_str());
        return Answer(hwnd, 0);
    }
    case PSM_ISDIALOGMESSAGE:
        // A null message pointer answers FALSE without calling IsDialogMessageW.
        return Answer(hwnd, lparam && IsDialogMessageW(hwnd, reinterpret_cast<MSG*>(lparam)));
    default:
        return FALSE;
    }
}

template <typename Header>
INT_PTR Run(const Header* header, bool wide) {
    Sheet sheet;
    sheet.wide = wide;
    DialogLogRecord log{header ? header->hInstance : nullptr, {}, {}, header ? header->hwndParent : nullptr, 0, wide, true, -1};
    // fail logs whatever pages were loaded before the failure, marks none of them as made, and
    // returns -1 with ERROR_INVALID_PARAMETER.
    auto fail = [&] {
        LogDialog(log);
        std::vector<std::string> titles;
        for (const Page& p : sheet.pages)
            titles.push_back(Utf16ToUtf8(p.title));
        NoteSheetInDialogLog(titles, std::vector<bool>(titles.size(), false));
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<INT_PTR>(-1);
    };
    // The header's dwSize must match the structure exactly. Only the page-array form
    // (PSH_PROPSHEETPAGE) is accepted, with 1 to kMaxPages pages.
    if (!header || header->dwSize != sizeof(Header) || !(header->dwFlags & PSH_PROPSHEETPAGE) || !header->ppsp ||
        header->nPages == 0 || header->nPages > kMaxPages)
        return fail();
    sheet.flags = header->dwFlags;
    sheet.owner = header->hwndParent;
    sheet.module = header->hInstance;
    sheet.caption = TextOrResource(header->pszCaption, wide, header->hInstance);
    if (sheet.flags & PSH_PROPTITLE)
        sheet.caption = u"Properties for " + sheet.caption;
    log.caption = Utf16ToUtf8(sheet.caption);
    sheet.callback = (sheet.flags & PSH_USECALLBACK) ? header->pfnCallback : nullptr;
    // Page records follow one another, each as long as its own dwSize says.
    const auto* at = reinterpret_cast<const uint8_t*>(header->ppsp);
    for (UINT i = 0; i < header->nPages; ++i) {
        DWORD size;
        std::memcpy(&size, at, sizeof size);
        // Each size is checked before the record is read. Records shorter than the first layout,
        // or longer than kMaxPageRecord, reject the whole sheet.
        if (size < PROPSHEETPAGE_V1_SIZE || size > kMaxPageRecord)
            return fail();
        Page page;
        if (!LoadPage(at, wide, page))
            return fail();
        sheet.pages.push_back(std::move(page));
        // Advancing by the record's own size is what lets records of different lengths follow one
        // another.
        at += size;
    }
    sheet.start = 0;
    if (sheet.flags & PSH_USEPSTARTPAGE) {
        std::u16string wanted = TextOrResource(header->pStartPage, wide, header->hInstance);
        // Pages are matched by title with no early exit, so the last page with the wanted title
        // wins. If no title matches, the start stays at 0.
        for (size_t i = 0; i < sheet.pages.size(); ++i)
            if (sheet.pages[i].title == wanted)
                sheet.start = static_cast<int>(i);
    } else if (header->nStartPage < sheet.pages.size()) {
        sheet.start = static_cast<int>(header->nStartPage);
    }
    // A Help button is added if either the sheet or any single page asks for help.
    bool help = (sheet.flags & PSH_HASHELP) ||
                std::any_of(sheet.pages.begin(), sheet.pages.end(), [](const Page& p) { return p.help; });
    // The callback gets a copy of the template of its own to change before the window is made.
    std::vector<uint8_t> bytes = SheetTemplate(sheet, !(sheet.flags & PSH_NOAPPLYNOW), help);
    // The copy sits in 64-bit words, which meets the DWORD alignment that a dialog template needs.
    std::vector<uint64_t> copy((bytes.size() + 7) / 8, 0);
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    if (sheet.callback)
        sheet.callback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(copy.data()));
    INT_PTR result = DialogBoxIndirectParamW(sheet.module, reinterpret_cast<const DLGTEMPLATE*>(copy.data()), sheet.owner,
                                             SheetProc, reinterpret_cast<LPARAM>(&sheet));
    {
        UiLock lock(UiMutex());
        // Sheet lives on this stack frame, so every map entry still pointing at it is dropped.
        // Otherwise a later lookup could reach it after Run returns.
        for (auto it = Sheets().begin(); it != Sheets().end();)
            it = it->second == &sheet ? Sheets().erase(it) : std::next(it);
    }
    std::vector<std::string> titles;
    std::vector<bool> created;
    for (Page& p : sheet.pages) {
        titles.push_back(Utf16ToUtf8(p.title));
        created.push_back(p.created && p.hwnd);
        PROPSHEETPAGEW* record = p.Record();
        // The release callback goes only to pages whose creation was attempted past the create
        // callback. Pages never shown get no release callback.
        if (p.created && (record->dwFlags & PSP_USECALLBACK) && record->pfnCallback)
            record->pfnCallback(nullptr, kPageCallbackRelease, record);
        if (p.own_icon)
            DestroyIcon(p.icon);
    }
    if (sheet.icons)
        ImageList_Destroy(sheet.icons);
    NoteSheetInDialogLog(std::move(titles), std::move(created));
    // Any result other than -1 or 1 is reported as 0.
    return result == -1 ? -1 : (result == 1 ? 1 : 0);
}

}  // namespace

}  // namespace win32

using namespace win32;

INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header) {
    // The narrow form shares Run, with its texts read as UTF-8.
    return Run(header, false);
}

INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header) {
    return Run(header, true);
}
