// Helpers every control class uses, and the registration of the classes.
#include "controls_internal.h"

#include <algorithm>
#include <set>

#include "text_internal.h"

namespace win32 {

// Registers every control class while the library loads, and supplies the helpers the control
// procedures share. These cover converting text between UTF-16 and UTF-8 (ANSI) arguments, sending
// WM_COMMAND and WM_NOTIFY to the parent, and GDI helpers for filling, edges, lines, images and
// measuring. A procedure calls HandleCommonControlBasics or HandleControlBasics before its own
// switch, and a false return means the message is still its own. Whether a control's notifications
// are ANSI is kept in one set of HWNDs guarded by UiMutex, and WM_NCDESTROY removes the window
// from that set.
ATOM RegisterSystemClass(const std::u16string& name, ATOM atom, WNDPROC proc, int wnd_extra, HBRUSH background);

void RegisterControlClass(const char16_t* name, ATOM atom, WNDPROC proc) {
    // Passes no extra window bytes and no background brush, since the controls paint their own
    // background.
    RegisterSystemClass(name, atom, proc, 0, nullptr);
}

void RegisterAllControlClasses() {
    // Each class is registered with its own fixed atom.
    RegisterControlClass(u"Button", 0x8100, ButtonProc);
    RegisterControlClass(u"Edit", 0x8101, EditProc);
    RegisterControlClass(u"Static", 0x8102, StaticProc);
    RegisterControlClass(u"ListBox", 0x8103, ListBoxProc);
    RegisterControlClass(u"ScrollBar", 0x8104, ScrollBarProc);
    RegisterControlClass(u"ComboBox", 0x8105, ComboBoxProc);
    RegisterControlClass(TOOLTIPS_CLASSW, 0x8110, TooltipProc);
    RegisterControlClass(UPDOWN_CLASSW, 0x8111, UpDownProc);
    RegisterControlClass(PROGRESS_CLASSW, 0x8112, ProgressProc);
    RegisterControlClass(WC_COMBOBOXEXW, 0x8113, ComboBoxExProc);
    RegisterControlClass(WC_LISTVIEWW, 0x8114, ListViewProc);
    RegisterControlClass(WC_TREEVIEWW, 0x8115, TreeViewProc);
    RegisterControlClass(WC_TABCONTROLW, 0x8116, TabControlProc);
}

namespace {
// The classes exist as soon as the library is loaded, as the system's own do.
const bool kRegistered = (RegisterAllControlClasses(), true);
}  // namespace

// ---- Texts --------------------------------------------------------------------------------------

std::u16string TextArgument(LPARAM text, bool ansi) {
    // A null argument gives an empty string rather than a failure.
    if (!text)
        return {};
    // ANSI texts are read as UTF-8.
    if (ansi)
        return Utf8ToUtf16(reinterpret_cast<const char*>(text));
    return reinterpret_cast<const char16_t*>(text);
}

int TextUnits(const std::u16string& text, bool ansi) {
    // Counts in the caller's units. A single "é" counts 1 as UTF-16 but 2 as UTF-8 bytes.
    return static_cast<int>(ansi ? Utf16ToUtf8(text).size() : text.size());
}

int CopyTextOut(const std::u16string& text, void* buffer, size_t size, bool ansi) {
    // size counts units of the target width. A null buffer or a size of zero writes nothing and
    // returns 0.
    if (!buffer || size < 1)
        return 0;
    if (ansi)
        return static_cast<int>(CopyTruncated(Utf16ToUtf8(text), static_cast<char*>(buffer), size));
    return static_cast<int>(CopyTruncated(text, static_cast<char16_t*>(buffer), size));
}

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    // An empty prefix matches any text. A prefix longer than the text never matches.
    if (prefix.size() > text.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (UpperCase(text[i]) != UpperCase(prefix[i]))
            return false;
    return true;
}

std::u16string WindowTextOf(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    // One extra unit makes room for the terminator that GetWindowTextW writes.
    std::u16string text(static_cast<size_t>(std::max(n, 0)) + 1, u'\0');
    // The string is cut to the count actually copied. A negative result leaves it empty.
    text.resize(static_cast<size_t>(std::max(GetWindowTextW(hwnd, text.data(), n + 1), 0)));
    return text;
}

// ---- Notifications ------------------------------------------------------------------------------

void NotifyCommand(HWND control, int code) {
    HWND parent = GetParent(control);
    // A control without a parent sends nothing.
    if (!parent)
        return;
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

LRESULT NotifyParent(HWND control, NMHDR* header, UINT code) {
    HWND parent = GetParent(control);
    // The header is filled even without a parent, and that case returns 0.
    header->hwndFrom = control;
    header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
    header->code = code;
    if (!parent)
        return 0;
    return SendMessageW(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// ---- Painting -----------------------------------------------------------------------------------

ControlPaint::ControlPaint(HWND hwnd, HFONT font) : hwnd_(hwnd) {
    dc_ = BeginPaint(hwnd, &ps_);
    GetClientRect(hwnd, &client_);
    // The font is selected only when BeginPaint returned a DC. The destructor undoes this in
    // reverse order.
    if (dc_ && font)
        old_font_ = SelectObject(dc_, font);
}

ControlPaint::~ControlPaint() {
    if (dc_ && old_font_)
        SelectObject(dc_, old_font_);
    if (dc_)
        EndPaint(hwnd_, &ps_);
}

HBRUSH ControlColors(HWND control, HDC dc, UINT ctlcolor_msg, bool window_face) {
    // Defaults are set before asking the parent, so the parent gets a DC already holding them and
    // may change them.
    SetTextColor(dc, GetSysColor(window_face ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(window_face ? COLOR_WINDOW : COLOR_BTNFACE));
    HWND parent = GetParent(control);
    LRESULT answer = parent ? SendMessageW(parent, ctlcolor_msg, reinterpret_cast<WPARAM>(dc),
                                           reinterpret_cast<LPARAM>(control))
                            : 0;
    // Only a real brush handle counts as an answer. Any other value falls back to the system
    // colors.
    if (answer && GetObjectType(reinterpret_cast<HGDIOBJ>(answer)) == OBJ_BRUSH)
        return reinterpret_cast<HBRUSH>(answer);
    // The defaults are set again, since the parent may have changed the DC without returning a
    // brush.
    SetTextColor(dc, GetSysColor(window_face ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(dc, GetSysColor(window_face ? COLOR_WINDOW : COLOR_BTNFACE));
    return GetSysColorBrush(window_face ? COLOR_WINDOW : COLOR_BTNFACE);
}

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
    if (RectEmpty(r))
        return;
    // A brush is created and deleted on each call, so nothing stays selected or leaked.
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void FrameSolid(HDC dc, const RECT& r, COLORREF color) {
    if (RectEmpty(r))
        return;
    // Four one-pixel strips just inside r form the frame.
    FillSolid(dc, RECT{r.left, r.top, r.right, r.top + 1}, color);
    FillSolid(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, color);
    FillSolid(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, color);
    FillSolid(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, color);
}

void DrawEdge3D(HDC dc, const RECT& r, bool sunken) {
    // Sunken swaps light and dark, putting the shadow on the outer top and left.
    COLORREF outer_lt = GetSysColor(sunken ? COLOR_BTNSHADOW : COLOR_3DLIGHT);
    COLORREF outer_rb = GetSysColor(sunken ? COLOR_BTNHIGHLIGHT : COLOR_3DDKSHADOW);
    COLORREF inner_lt = GetSysColor(sunken ? COLOR_3DDKSHADOW : COLOR_BTNHIGHLIGHT);
    COLORREF inner_rb = GetSysColor(sunken ? COLOR_3DLIGHT : COLOR_BTNSHADOW);
    auto edge = [&](RECT e, COLORREF lt, COLORREF rb) {
        // Bottom and right run the full length first. Top and left stop one pixel short, so the
        // corners keep the bottom/right color.
        FillSolid(dc, RECT{e.left, e.bottom - 1, e.right, e.bottom}, rb);
        FillSolid(dc, RECT{e.right - 1, e.top, e.right, e.bottom}, rb);
        FillSolid(dc, RECT{e.left, e.top, e.right - 1, e.top + 1}, lt);
        FillSolid(dc, RECT{e.left, e.top, e.left + 1, e.bottom - 1}, lt);
    };
    edge(r, outer_lt, outer_rb);
    // The inner ring sits one pixel inside the outer ring.
    edge(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, inner_lt, inner_rb);
}

void DrawLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF color) {
    HPEN pen = CreatePen(PS_SOLID, 1, color);
    HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
    SelectObject(dc, old);
    DeleteObject(pen);
}

int LineHeight(HDC dc) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // Never less than 1, even when GetTextMetricsW fails and tm stays zeroed.
    return std::max<int>(1, tm.tmHeight);
}

namespace {
/// A DC of the window with the font selected, for measuring.
class MeasureDc {
public:
    // With no font, nothing is selected and the DC's current font is used for measuring.
    MeasureDc(HWND hwnd, HFONT font) : hwnd_(hwnd), dc_(GetDC(hwnd)) { old_ = font ? SelectObject(dc_, font) : nullptr; }
    ~MeasureDc() {
        if (old_)
            SelectObject(dc_, old_);
        ReleaseDC(hwnd_, dc_);
    }
    // Copying is deleted so the DC is released only once.
    MeasureDc(const MeasureDc&) = delete;
    MeasureDc& operator=(const MeasureDc&) = delete;
    HDC dc() const { return dc_; }

private:
    HWND hwnd_;
    HDC dc_;
    HGDIOBJ old_ = nullptr;
};
}  // namespace

int FontLineHeight(HWND hwnd, HFONT font) {
    MeasureDc m(hwnd, font);
    return LineHeight(m.dc());
}

int FontTextWidth(HWND hwnd, HFONT font, const std::u16string& text) {
    MeasureDc m(hwnd, font);
    SIZE size{0, 0};
    GetTextExtentPoint32W(m.dc(), text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

SIZE ImageSizeOf(HANDLE image, UINT type) {
    BITMAP bm{};
    if (!image)
        return SIZE{0, 0};
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        ICONINFO info{};
        // GetIconInfo hands back new bitmaps, which are deleted below after measuring.
        if (!GetIconInfo(static_cast<HICON>(image), &info))
            return SIZE{0, 0};
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
        int h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;  // a monochrome icon's mask holds both halves
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
        if (info.hbmMask)
            DeleteObject(info.hbmMask);
        return SIZE{bm.bmWidth, h};
    }
    if (!GetObjectW(static_cast<HGDIOBJ>(image), sizeof bm, &bm))
        return SIZE{0, 0};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

void DrawImageAt(HDC dc, HANDLE image, UINT type, int x, int y) {
    if (!image)
        return;
    if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        // Zero width and height draw the icon at its own size.
        DrawIconEx(dc, x, y, static_cast<HICON>(image), 0, 0, 0, nullptr, DI_NORMAL);
        return;
    }
    SIZE size = ImageSizeOf(image, type);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, static_cast<HGDIOBJ>(image));
    // Bitmaps are blitted at their full size through a memory DC, which gets its old object back
    // before deletion.
    BitBlt(dc, x, y, size.cx, size.cy, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

// ---- Common message handling --------------------------------------------------------------------

bool HandleControlBasics(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, HFONT& font, LRESULT* out) {
    switch (msg) {
    case WM_SETFONT:
        font = reinterpret_cast<HFONT>(wparam);
        // Repaints only when the low word of lparam asks for a redraw.
        if (LOWORD(lparam))
            InvalidateRect(hwnd, nullptr, TRUE);
        *out = 0;
        return true;
    case WM_GETFONT:
        *out = reinterpret_cast<LRESULT>(font);
        return true;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        *out = 0;
        return true;
    case WM_ERASEBKGND:
        *out = 1;  // the controls paint every pixel themselves
        return true;
    default:
        // false tells the caller the message is still its to handle.
        return false;
    }
}

namespace {
// Common controls whose notifications carry ANSI texts (CCM_SETUNICODEFORMAT FALSE).
std::set<HWND>& AnsiNotifiers() {
    // Allocated and never destroyed, so the set is still usable during static destruction.
    static auto* set = new std::set<HWND>;
    return *set;
}
}  // namespace

bool NotifiesUnicode(HWND hwnd) {
    UiLock lock(UiMutex());
    // Unicode is the default. Only windows in the set notify in ANSI.
    return AnsiNotifiers().count(hwnd) == 0;
}

bool HandleCommonControlBasics(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, HFONT& font, LRESULT* out) {
    switch (msg) {
    case CCM_SETUNICODEFORMAT: {
        UiLock lock(UiMutex());
        bool was = AnsiNotifiers().count(hwnd) == 0;
        if (wparam)
            AnsiNotifiers().erase(hwnd);
        else
            AnsiNotifiers().insert(hwnd);
        *out = was ? TRUE : FALSE;
        return true;
    }
    case CCM_GETUNICODEFORMAT:
        *out = NotifiesUnicode(hwnd) ? TRUE : FALSE;
        return true;
    case WM_NCDESTROY: {
        UiLock lock(UiMutex());
        // Dropping the handle means a later window that reuses the same HWND value starts out as
        // Unicode.
        AnsiNotifiers().erase(hwnd);
        return false;  // the control still cleans up
    }
    default:
        return HandleControlBasics(hwnd, msg, wparam, lparam, font, out);
    }
}

// ---- Test hooks ---------------------------------------------------------------------------------

UINT ControlTestMessage() {
    // Registered once, on first use; the static's initialization runs only once even across
    // threads.
    static const UINT message = RegisterWindowMessageW(u"Win32StandIn.ControlTest");
    return message;
}

bool AnswerDescribe(UINT msg, WPARAM wparam, LPARAM lparam, const std::function<std::string()>& describe) {
    if (msg != ControlTestMessage() || static_cast<TestAction>(wparam) != TestAction::kDescribe)
        return false;
    *reinterpret_cast<TestRequest*>(lparam)->text += describe();
    return true;
}

}  // namespace win32

using namespace win32;

// There is nothing to do here, because the classes are registered when the library loads.
void InitCommonControls() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    // Only the structure's size is checked. The requested classes are not looked at.
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}
