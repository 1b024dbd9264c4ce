/*
 * Shows the engine's property sheets and, on request, makes them resizable. TOxPropSheet collects
 * page records, and Show hands copies of them to PropertySheetW. When the sheet is resizable, Show
 * parks its layout name and toolbar flag in globals. SheetCallback widens the dialog template and
 * attaches a TSheetFrame, which subclasses the sheet window. TSheetFrame moves the buttons, grip
 * and copy toolbar as the window is sized, and saves or restores the window's place under the
 * layout name. The layout text is written and read by OxFormatSheetLayout and OxParseSheetLayout.
 */
#include "ox_sheet.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "ox_convpages.h"
#include "ox_filetypes.h"
#include "ox_lng.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_toolbar.h"

namespace {

constexpr DWORD kPageFlags = PSP_USETITLE | PSP_HASHELP;
constexpr int kOptionNameChars = 64;
constexpr DWORD kLayoutBytes = 128;
constexpr int kGripSize = 16;
constexpr int kToolbarLeft = 4, kToolbarFromBottom = 26;
constexpr int kTextImport = 2310, kTextExport = 2311;
constexpr int kCopyImage = 16, kCopyCommand = 1508;
constexpr int kCopyImageWidth = 16, kCopyImageHeight = 15;

struct EnginePageInfo {
    int text;
    int dialog;
};
// Gives the language text id and dialog resource id of an engine page; a value outside the enum
// gives {0, 0}.
EnginePageInfo InfoOf(OxEnginePage page) {
    switch (page) {
    case OxEnginePage::kTextureMaps: return {2312, 67};
    case OxEnginePage::kAnimation: return {2314, 63};
    case OxEnginePage::kTransform: return {1710, 41};
    case OxEnginePage::kMaterials: return {2313, 102};
    }
    return {0, 0};
}

// ---- The resizable sheet's frame ----------------------------------------------------------------

// Handed from Show to the sheet callback: one resizable sheet is made at a time, on the main thread.
std::string g_pendingLayout;
// Only the low byte is read. Show clears this and g_pendingLayout after PropertySheetW returns, so
// a later sheet never inherits stale values.
int g_pendingToolbar = 0;

// The standard sheet buttons; buttons_ holds their first rectangles at the same indexes.
constexpr int kButtonIds[] = {IDOK, IDCANCEL, IDHELP, ID_APPLY_NOW};
constexpr int kButtons = static_cast<int>(sizeof kButtonIds / sizeof kButtonIds[0]);

RECT DesktopRect() {
    RECT r{};
    GetClientRect(GetDesktopWindow(), &r);
    return r;
}

RECT ChildRect(HWND parent, HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class TSheetFrame {
public:
    // The frame is stored in the user data before the window procedure is swapped, so WindowProc
    // finds it from the first message it gets. The frame deletes itself on WM_DESTROY.
    static void Attach(HWND sheet) {
        auto* frame = new TSheetFrame(sheet);
        SetWindowLongPtrW(sheet, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
        frame->previous_ = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TSheetFrame::WindowProc)));
    }

private:
    // Copies the pending layout name now, because Show clears the global once the sheet closes.
    explicit TSheetFrame(HWND sheet) : sheet_(sheet), layoutName_(g_pendingLayout) {
        tab_ = PropSheet_GetTabControl(sheet);
        grip_ = CreateWindowExW(0, u"SCROLLBAR", u"", WS_CHILD | WS_VISIBLE | SBS_SIZEGRIP, 0, 0, kGripSize, kGripSize,
                                sheet, nullptr, OxResourceModule(), nullptr);
        icon_ = static_cast<HICON>(LoadImageW(OxResourceModule(), MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
        if (icon_)
            SendMessageW(sheet, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
        if (tab_)
            SetWindowLongPtrW(tab_, GWL_STYLE, GetWindowLongPtrW(tab_, GWL_STYLE) | TCS_HOTTRACK);
        // Same low-byte test as in Show, so only the low byte of SetToolbar's value turns the
        // toolbar on.
        if (g_pendingToolbar & 0xFF)
            MakeToolbar();
    }

    // The copy toolbar: one button whose command goes to the sheet, which leaves it alone; the
    // pages hand out their reports through the copy message.
    void MakeToolbar() {
        HWND window = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kToolbar), u"",
                                      WS_CHILD | WS_VISIBLE | kOxBarImages32 | kOxBarTooltips, 0, 0, 400, 40, sheet_,
                                      reinterpret_cast<HMENU>(static_cast<intptr_t>(kOxSheetToolbarId)),
                                      OxResourceModule(), nullptr);
        Ox_Toolbar* toolbar = Ox_Toolbar::FromHandle(window);
        if (!toolbar)
            return;
        toolbar->SetImages32(OxResourceModule(), u"dir", kCopyImageWidth, kCopyImageHeight);
        toolbar->AddButton(kCopyImage, kCopyCommand, 0, nullptr, u"Copy Information to clipboard");
        // The window is created at 400x40 and then shrunk to the size the bar reports after
        // Layout.
        toolbar->Layout();
        RECT client{};
        GetClientRect(sheet_, &client);
        SetWindowPos(window, nullptr, kToolbarLeft, client.bottom - kToolbarFromBottom, toolbar->BarWidth(),
                     toolbar->BarHeight(), SWP_NOZORDER);
    }

    static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
        auto* frame = reinterpret_cast<TSheetFrame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // Reached only after Detach has cleared the user data.
        if (!frame)
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        return frame->Handle(msg, wparam, lparam);
    }

    LRESULT Previous(UINT msg, WPARAM wparam, LPARAM lparam) {
        return CallWindowProcW(previous_, sheet_, msg, wparam, lparam);
    }

    LRESULT Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
        switch (msg) {
        // Only a show (wparam nonzero) measures, so a hide never re-records geometry.
        case WM_SHOWWINDOW:
            if (wparam)
                OnShown();
            break;
        case WM_SIZE:
            // Before OnShown has captured the first rectangles, the deltas would be measured
            // against empty rects.
            if (initialised_)
                OnSize(LOWORD(lparam), HIWORD(lparam));
            break;
        case WM_GETMINMAXINFO:
            if (initialised_) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                // The sheet cannot be dragged smaller than the size it first appeared at.
                info->ptMinTrackSize = {initialWidth_, initialHeight_};
            }
            break;
        case WM_NOTIFY: {
            const auto* h = reinterpret_cast<const NMHDR*>(lparam);
            if (h && h->code == TCN_SELCHANGE) {
                // The previous procedure switches the page first, so UpdateToolbar asks the newly
                // selected page.
                LRESULT r = Previous(msg, wparam, lparam);
                UpdateToolbar();
                return r;
            }
            break;
        }
        case WM_DESTROY: {
            // Saved while the window still has its final position.
            SaveLayout();
            LRESULT r = Previous(msg, wparam, lparam);
            // Detach puts back the old procedure and clears the user data, so no later message
            // reaches the freed frame. Only the local r is used after delete this.
            Detach();
            delete this;
            return r;
        }
        default:
            break;
        }
        return Previous(msg, wparam, lparam);
    }

    void OnShown() {
        if (!initialised_) {
            GetClientRect(sheet_, &client_);
            RECT w{};
            GetWindowRect(sheet_, &w);
            initialWidth_ = w.right - w.left;
            initialHeight_ = w.bottom - w.top;
            if (tab_)
                tabRect_ = ChildRect(sheet_, tab_);
            for (int i = 0; i < kButtons; ++i)
                if (HWND b = GetDlgItem(sheet_, kButtonIds[i]))
                    buttons_[i] = ChildRect(sheet_, b);
            if (HWND page = PropSheet_GetCurrentPageHwnd(sheet_))
                pageRect_ = ChildRect(sheet_, page);
            initialised_ = true;
            PlaceCorner(client_.right, client_.bottom);
            UpdateToolbar();
        }
        // Runs once, after the first measurement. A restored size therefore never becomes the
        // minimum track size.
        if (!layoutRestored_) {
            layoutRestored_ = true;
            RestoreLayout();
        }
    }

    void PlaceCorner(int width, int height) {
        if (grip_)
            SetWindowPos(grip_, nullptr, width - kGripSize, height - kGripSize, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        if (HWND toolbar = GetDlgItem(sheet_, kOxSheetToolbarId))
            SetWindowPos(toolbar, nullptr, kToolbarLeft, height - kToolbarFromBottom, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }

    void OnSize(int width, int height) {
        // Deltas are taken from the first client size. For example, 400x300 grown to 500x340 gives
        // dx 100 and dy 40, which moves a button whose left was 300 to 400.
        int dx = width - (client_.right - client_.left), dy = height - (client_.bottom - client_.top);
        for (int i = 0; i < kButtons; ++i) {
            HWND b = GetDlgItem(sheet_, kButtonIds[i]);
            if (!b)
                continue;
            SetWindowPos(b, nullptr, buttons_[i].left + dx, buttons_[i].top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            InvalidateRect(b, nullptr, TRUE);
        }
        PlaceCorner(width, height);
        if (tab_) {
            // The tab control and every page keep their origin and grow by the same deltas.
            SetWindowPos(tab_, nullptr, 0, 0, tabRect_.right - tabRect_.left + dx, tabRect_.bottom - tabRect_.top + dy,
                         SWP_NOMOVE | SWP_NOZORDER);
            auto tabs = static_cast<int>(SendMessageW(tab_, TCM_GETITEMCOUNT, 0, 0));
            for (int i = 0; i < tabs; ++i)
                if (HWND page = PropSheet_IndexToHwnd(sheet_, i))
                    SetWindowPos(page, nullptr, 0, 0, pageRect_.right - pageRect_.left + dx,
                                 pageRect_.bottom - pageRect_.top + dy, SWP_NOMOVE | SWP_NOZORDER);
        }
    }

    // Asks the current page whether it can report its content; the toolbar shows only then.
    void UpdateToolbar() {
        // The page fills in the third field when it can report. Without a current page that field
        // stays 0, and the toolbar is hidden.
        ox_COPYREPORT question{nullptr, nullptr, 0};
        if (HWND page = PropSheet_GetCurrentPageHwnd(sheet_))
            SendMessageW(page, OxCopyMessage(), 0, reinterpret_cast<LPARAM>(&question));
        if (HWND toolbar = GetDlgItem(sheet_, kOxSheetToolbarId))
            ShowWindow(toolbar, question.handled ? SW_SHOW : SW_HIDE);
    }

    void RestoreLayout() {
        if (layoutName_.empty())
            return;
        char text[kLayoutBytes] = {};
        double fx = 0, fy = 0;
        int width = 0, height = 0;
        if (!SettingsReadString(kOxLayoutSection, layoutName_.c_str(), text, sizeof text) ||
            !OxParseSheetLayout(text, &fx, &fy, &width, &height))
            return;
        RECT now{};
        GetWindowRect(sheet_, &now);
        // A stored size never shrinks the sheet below its current size.
        width = std::max<int>(width, now.right - now.left);
        height = std::max<int>(height, now.bottom - now.top);
        RECT desk = DesktopRect();
        // The stored fractions are scaled to the present desktop, rounded to nearest: 0.25 of 1921
        // gives 480.25 + 0.5, which truncates to 480.
        auto x = static_cast<int>((desk.right - desk.left) * fx + 0.5);
        auto y = static_cast<int>((desk.bottom - desk.top) * fy + 0.5);
        SetWindowPos(sheet_, nullptr, x, y, width, height, SWP_NOZORDER);
        // Lets the dialog manager pull the window back onto the screen if the stored place lies
        // off it.
        SendMessageW(sheet_, DM_REPOSITION, 0, 0);
    }

    void SaveLayout() {
        if (layoutName_.empty())
            return;
        RECT w{}, desk = DesktopRect();
        GetWindowRect(sheet_, &w);
        int dw = desk.right - desk.left, dh = desk.bottom - desk.top;
        // Avoids dividing by a zero desktop size; nothing is written then.
        if (dw <= 0 || dh <= 0)
            return;
        std::string text = OxFormatSheetLayout(static_cast<double>(w.left) / dw, static_cast<double>(w.top) / dh,
                                               w.right - w.left, w.bottom - w.top);
        SettingsWriteString(kOxLayoutSection, layoutName_.c_str(), text.c_str());
    }

    void Detach() {
        SetWindowLongPtrW(sheet_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        SetWindowLongPtrW(sheet_, GWLP_USERDATA, 0);
        if (icon_)
            DestroyIcon(icon_);
    }

    // The sheet's own procedure, which receives every message Handle does not consume.
    WNDPROC previous_ = nullptr;
    HWND sheet_;
    HWND tab_ = nullptr;
    // These rectangles are taken once, at the first show, in sheet client coordinates. OnSize
    // always adds its deltas to these originals, so rounding never builds up.
    RECT client_{};
    int initialWidth_ = 0, initialHeight_ = 0;
    RECT buttons_[kButtons] = {};
    RECT tabRect_{};
    RECT pageRect_{};
    HWND grip_ = nullptr;
    HICON icon_ = nullptr;
    std::string layoutName_;
    bool initialised_ = false;
    bool layoutRestored_ = false;
};

// Makes the sheet's own template resizable before the window exists, and frames the window.
int SheetCallback(HWND sheet, UINT msg, LPARAM lparam) {
    // On PSCB_PRECREATE, lparam points to the sheet's dialog template. It is read with memcpy
    // because its fields need not be aligned.
    if (msg == PSCB_PRECREATE && lparam) {
        auto* bytes = reinterpret_cast<uint8_t*>(lparam);
        uint16_t signature;
        std::memcpy(&signature, bytes + 2, sizeof signature);
        // The extended template keeps its extended style before its style, the plain one after.
        size_t styleAt = signature == 0xFFFF ? 12 : 0, exStyleAt = signature == 0xFFFF ? 8 : 4;
        DWORD style, exStyle;
        std::memcpy(&style, bytes + styleAt, sizeof style);
        std::memcpy(&exStyle, bytes + exStyleAt, sizeof exStyle);
        exStyle &= ~static_cast<DWORD>(WS_EX_DLGMODALFRAME);
        // The modal frame is swapped for a sizing border, which is what lets the user drag the
        // sheet's edges.
        style = (style & ~static_cast<DWORD>(DS_MODALFRAME)) | WS_THICKFRAME;
        std::memcpy(bytes + styleAt, &style, sizeof style);
        std::memcpy(bytes + exStyleAt, &exStyle, sizeof exStyle);
    } else if (msg == PSCB_INITIALIZED && sheet) {
        // The window exists by now, so the frame can measure and subclass it.
        TSheetFrame::Attach(sheet);
    }
    return 0;
}

}  // namespace

DLGPROC OxEnginePageProc(OxEnginePage page) {
    switch (page) {
    case OxEnginePage::kTextureMaps: return OxTexturePageProc;
    case OxEnginePage::kAnimation: return OxAnimationPageProc;
    case OxEnginePage::kTransform: return OxTransformPageProc;
    case OxEnginePage::kMaterials: return OxMaterialsPageProc;
    }
    return nullptr;
}

UINT OxCopyMessage() {
    // Registered once on first call; the same name yields the same id in every module of the
    // process.
    static const UINT message = RegisterWindowMessageW(kOxCopyMessageName);
    return message;
}

// ---- The sheet object ---------------------------------------------------------------------------

TOxPropSheet::TOxPropSheet(HWND owner, ox_FILETYPE_RECORD* type, bool import, bool onStack)
    : owner_(owner), type_(type), import_(import ? 1 : 0), onStack_(onStack) {
    // A null type leaves the default key.
    if (type)
        optionKey_ = type->record.type;
}

TOxPropSheet::~TOxPropSheet() = default;

int TOxPropSheet::Destroy() {
    pages_.clear();
    // Sheets on the stack are left to their owner's scope; heap sheets from OxNewPropertySheet
    // free themselves here. Nothing touches members after the delete.
    if (!onStack_)
        delete this;
    return 1;
}

int TOxPropSheet::Run() {
    std::u16string title;
    if (type_)
        title = type_->formatName + u" - " + LngText(import_ ? kTextImport : kTextExport);
    // Starts on the first page.
    int result = Show(0, title.c_str());
    OX_API* api = OxApiObject();
    // Any shown result, OK (1) or cancel (2), stores the format name under the "_" option when
    // that option is still empty.
    if (result && type_ && api) {
        char16_t done[kOptionNameChars] = {};
        api->GetOptionString(&optionKey_, "_", done, sizeof done);
        if (!done[0])
            api->SetOptionString(&optionKey_, "_", type_->formatName.c_str());
    }
    return result;
}

int TOxPropSheet::AddEnginePage(OxEnginePage page) {
    EnginePageInfo info = InfoOf(page);
    PROPSHEETPAGEW record{};
    record.dwSize = sizeof record;
    record.dwFlags = kPageFlags;
    record.hInstance = OxResourceModule();
    record.pszTemplate = MAKEINTRESOURCEW(info.dialog);
    record.pszTitle = LngText(info.text);
    record.pfnDlgProc = OxEnginePageProc(page);
    // Pages get this in the lParam of their PROPSHEETPAGE at WM_INITDIALOG. It is cast to the base
    // so that page code converting from ox_PROPSHEET* sees the right address.
    record.lParam = reinterpret_cast<LPARAM>(static_cast<ox_PROPSHEET*>(this));
    return AddPage(&record);
}

int TOxPropSheet::AddTexturePage(int flags) {
    // Stored before the page is added, so the page can read it through TextureFlags.
    textureFlags_ = flags;
    return AddEnginePage(OxEnginePage::kTextureMaps);
}
int TOxPropSheet::AddAnimationPage(int) { return AddEnginePage(OxEnginePage::kAnimation); }
int TOxPropSheet::AddTransformPage(int value) {
    transformValue_ = value;
    return AddEnginePage(OxEnginePage::kTransform);
}
int TOxPropSheet::Reserved(int) { return 0; }
int TOxPropSheet::AddMaterialPage(int) { return AddEnginePage(OxEnginePage::kMaterials); }

int TOxPropSheet::AddPage(const PROPSHEETPAGEW* page) {
    // A record of another size would be copied short or read past its end.
    if (!page || page->dwSize != sizeof(PROPSHEETPAGEW))
        return 0;
    // Copies the record, which holds pointers. The strings and template it points to must
    // therefore outlive Show.
    pages_.push_back(*page);
    return 1;
}

int TOxPropSheet::Show(int startPage, const char16_t* caption) {
    if (pages_.empty())
        return 0;
    // PropertySheetW gets its own array, so pages_ is not touched while the sheet runs.
    std::vector<PROPSHEETPAGEW> records = pages_;
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPSHEETPAGE | (apply_ ? 0 : PSH_NOAPPLYNOW) | (resizable_ ? PSH_USECALLBACK : 0);
    header.hwndParent = owner_;
    header.hInstance = OxResourceModule();
    header.pszCaption = caption;
    header.nPages = static_cast<UINT>(records.size());
    header.nStartPage = static_cast<UINT>(startPage);
    header.ppsp = records.data();
    header.pfnCallback = resizable_ ? SheetCallback : nullptr;
    if (resizable_) {
        // PropertySheetW gives the callback no value of ours, so the frame reads these globals
        // instead.
        g_pendingLayout = layoutName_;
        g_pendingToolbar = toolbar_ & 0xFF;
    }
    INT_PTR r = PropertySheetW(&header);
    g_pendingLayout.clear();
    g_pendingToolbar = 0;
    // A sheet that could not be made showed nothing: answered as a sheet without pages, not as OK.
    if (r < 0)
        return 0;
    // PropertySheetW gives 0 on cancel, which is answered 2; any positive result is answered 1.
    return r == 0 ? 2 : 1;
}

int TOxPropSheet::SetApplyButton(uint8_t on) {
    apply_ = on;
    return on;
}
int TOxPropSheet::GetPageCount() { return static_cast<int>(pages_.size()); }
int TOxPropSheet::SetResizable(uint8_t on) {
    resizable_ = on;
    return on;
}
int TOxPropSheet::SetLayoutName(const char* name) {
    // A null name stores "", and an empty name turns off saving and restoring the layout.
    OxCopyBounded(layoutName_, sizeof layoutName_, name ? name : "");
    return 0;
}
int TOxPropSheet::SetToolbar(int on) {
    toolbar_ = on;
    return 1;
}

// Heap sheet (onStack false), so its Destroy deletes it.
ox_PROPSHEET* OxNewPropertySheet(HWND owner) { return new TOxPropSheet(owner, nullptr, false); }

int OxRunImportOptions(HWND owner, ox_FILETYPE_RECORD* type, intptr_t a1, intptr_t a2) {
    TOxPropSheet sheet(owner, type, true, /*onStack=*/true);
    // The handler gets the sheet as an ox_PROPSHEET* and runs it itself. Only its answer of 2
    // counts as cancelled.
    int r = OxCallFileTypeHandler(type, a1, a2, reinterpret_cast<intptr_t>(static_cast<ox_PROPSHEET*>(&sheet)), 9);
    sheet.ClearPages();
    return r == 2 ? 0 : 1;
}

int OxRunExportOptions(HWND owner, ox_FILETYPE_RECORD* type) {
    TOxPropSheet sheet(owner, type, false, /*onStack=*/true);
    int r = OxCallFileTypeHandler(type, 0, 0, reinterpret_cast<intptr_t>(static_cast<ox_PROPSHEET*>(&sheet)), 5);
    // A handler answer of 0 means the engine decides. If the handler added pages, or the type is
    // not a 3D scene, nothing is shown and 1 is returned.
    if (r == 0) {
        if (sheet.GetPageCount() > 0 || !type || type->Kind() != kOxType3D)
            return 1;
        sheet.AddTransformPage(0);
        sheet.AddMaterialPage(0);
        // Run answers 0, 1 or 2, so only a cancel (2) gives 0 below.
        r = sheet.Run();
    }
    sheet.ClearPages();
    return r == 2 ? 0 : 1;
}

std::string OxFormatSheetLayout(double fx, double fy, int width, int height) {
    // General format with six digits is what "%g" writes, in any locale. Each number has a buffer
    // of its own, so nothing is written past one whatever to_chars answers.
    const auto number = [](auto value, auto... format) {
        char text[32];
        const auto r = std::to_chars(text, text + sizeof text, value, format...);
        // A failed conversion gives an empty field instead of garbage; for example, 0.25, 0.1,
        // 640, 480 gives "0.25,0.1,640,480".
        return std::string(text, r.ec == std::errc() ? r.ptr : text);
    };
    return number(fx, std::chars_format::general, 6) + ',' + number(fy, std::chars_format::general, 6) + ',' +
           number(width) + ',' + number(height);
}

int OxParseSheetLayout(const char* text, double* fx, double* fy, int* width, int* height) {
    if (!text)
        return 0;
    const char* at = text;
    // Text after the fourth number is ignored.
    const char* end = text + std::strlen(text);
    auto blanks = [&] {
        // Blanks are skipped only before a number. A blank before a comma fails, so "0.25
        // ,0.1,640,480" answers 0.
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n'))
            ++at;
    };
    auto comma = [&] {
        if (at >= end || *at != ',')
            return false;
        ++at;
        return true;
    };
    auto real = [&](double* out) {
        blanks();
        auto r = std::from_chars(at, end, *out);
        at = r.ptr;
        return r.ec == std::errc();
    };
    auto integer = [&](int* out) {
        blanks();
        // from_chars rejects a leading '+', so one is skipped here for the sizes only; the
        // fractions take no '+'.
        if (at < end && *at == '+')
            ++at;
        auto r = std::from_chars(at, end, *out);
        at = r.ptr;
        return r.ec == std::errc();
    };
    double x = 0, y = 0;
    int w = 0, h = 0;
    // Parses into locals, so the outputs change only when all four fields parse; for example, "
    // 0.25,0.1, +640,480" fills all four and answers 1.
    if (!real(&x) || !comma() || !real(&y) || !comma() || !integer(&w) || !comma() || !integer(&h))
        return 0;
    *fx = x, *fy = y, *width = w, *height = h;
    return 1;
}
