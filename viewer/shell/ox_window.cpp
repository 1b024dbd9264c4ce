/*
 * Gives each window of the engine's classes an Ox_Window object and routes its messages to it.
 * RegisterWindowClasses registers every class with its own ClassProc<N>, which passes the class
 * index to OxWindowClassProc. On WM_CREATE that index picks a factory whose object is kept in the
 * window's first extra-data slot. Later messages go to the bound object's WindowProc, which
 * spreads them over virtual handlers and TScrollBar. On WM_DESTROY the slot is cleared and the
 * object destroyed. Factories and the node-properties routine can be replaced at run time, and
 * passing null brings back the built-in one.
 */
#include "ox_window.h"

#include "ox_colorbutton.h"
#include "ox_nodesheet.h"
#include "ox_playbar.h"
#include "ox_plugins.h"
#include "ox_shell.h"
#include "ox_sheet.h"
#include "ox_toolbar.h"
#include "ox_win32.h"

#include <algorithm>
#include <array>

// Declared ahead because each ClassProc instance below calls it before its definition.
LRESULT OxWindowClassProc(int cls, HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

namespace {

// One registered class: its name and the style bits given to RegisterClassExW.
struct ClassEntry {
    const char16_t* name;
    UINT style;
};
// Registration order.
constexpr ClassEntry kClasses[] = {
    {u"Ox_Top", 0x4003},         {u"Ox_View3d", 0x002B},   {u"VIEW_2D_WND", 0x4003},
    {u"Ox_Toolbar", 0x4003},     {u"VIEW_ANIMATE_WND", 0}, {u"Ox_URLLink", 0x4000},
    {u"Ox_ColorButton", 0x4003}, {u"KB_TrackBar3d", 0x4003},
};
// The static_assert keeps kClasses in step with OxWindowClass, so an enum value can index both
// kClasses and the factory tables.
constexpr int kClassCount = static_cast<int>(OxWindowClass::kCount);
static_assert(sizeof kClasses / sizeof kClasses[0] == kClassCount);

// The object lives in the first pointer-sized slot of the window's extra data.
constexpr int kObjectSlot = 0;

// The default factory. The Ox_Window constructor stores the new object in the window's slot.
Ox_Window* PlainWindow(HWND window, const CREATESTRUCTW*) { return new Ox_Window(window); }

// The objects of the classes whose parts live in this folder; the others start plain.
std::array<OxWindowFactory, kClassCount> BuiltInFactories() {
    // Every class starts with PlainWindow, and the classes with their own objects are then
    // overridden.
    std::array<OxWindowFactory, kClassCount> f{};
    f.fill(PlainWindow);
    f[static_cast<size_t>(OxWindowClass::kToolbar)] = OxMakeToolbar;
    f[static_cast<size_t>(OxWindowClass::kUrlLink)] = OxMakeUrlLink;
    f[static_cast<size_t>(OxWindowClass::kColorButton)] = OxMakeColorButton;
    f[static_cast<size_t>(OxWindowClass::kAnimate)] = OxMakePlayBar;
    f[static_cast<size_t>(OxWindowClass::kTrackBar)] = OxMakeTrackBar;
    return f;
}
// Made on first use: the rendering layer installs its objects from the engine library's load hook,
// which may run before this file's globals are initialised.
const std::array<OxWindowFactory, kClassCount>& BuiltIn() {
    // An unchanging copy, kept so that a null factory given to OxSetWindowFactory can restore the
    // built-in entry.
    static const std::array<OxWindowFactory, kClassCount> builtIn = BuiltInFactories();
    return builtIn;
}
std::array<OxWindowFactory, kClassCount>& Factories() {
    // The live table used at WM_CREATE. It starts as a copy of the built-ins.
    static std::array<OxWindowFactory, kClassCount> factories = BuiltIn();
    return factories;
}
// Stays 0 until RegisterWindowClasses runs. The msg != 0 test in WindowProc keeps WM_NULL from
// matching it before then.
UINT g_identifyMessage = 0;
OxNodePropertiesFn g_nodeProperties = nullptr;

constexpr char16_t kIdentifyMessageName[] = u"3D Identify Message";

// The cast through int16_t keeps negative coordinates. A low word of 0xFFF6 gives -10, not 65526.
int SignedLow(LPARAM l) { return static_cast<int16_t>(LOWORD(l)); }
int SignedHigh(LPARAM l) { return static_cast<int16_t>(HIWORD(l)); }

// One distinct procedure per class, so the procedure address itself carries the class index.
template <int N>
LRESULT ClassProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    return OxWindowClassProc(N, window, msg, wparam, lparam);
}
template <size_t... I>
constexpr std::array<WNDPROC, kClassCount> MakeProcs(std::index_sequence<I...>) {
    return {ClassProc<static_cast<int>(I)>...};
}
// Used both to register the classes and, in FromHandle, to recognise windows of these classes.
constexpr std::array<WNDPROC, kClassCount> kProcs = MakeProcs(std::make_index_sequence<kClassCount>());

// The class procedure knows its window is one of ours, also when the window was subclassed.
Ox_Window* BoundObject(HWND window) {
    return reinterpret_cast<Ox_Window*>(OxEntryPoints.GetWindowLong(window, kObjectSlot));
}

}  // namespace

// Shared procedure of all classes. cls is the index that ClassProc<N> was built with.
LRESULT OxWindowClassProc(int cls, HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_CREATE) {
        auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        // A factory may return null. In that case the creation goes to the default procedure and
        // the window stays unbound.
        Ox_Window* object = Factories()[static_cast<size_t>(cls)](window, create);
        if (!object)
            return OxDefWindowProc(window, msg, wparam, lparam);
        // WM_CREATE reaches the new object only through DefaultProc, never through its WindowProc.
        return object->DefaultProc(msg, wparam, lparam);
    }
    // Windows whose factory returned null, or whose object is already gone, fall back to the
    // default procedure.
    Ox_Window* object = BoundObject(window);
    if (!object)
        return OxDefWindowProc(window, msg, wparam, lparam);
    LRESULT result = object->WindowProc(msg, wparam, lparam);
    // Handled after the object's own WindowProc has seen WM_DESTROY.
    if (msg == WM_DESTROY) {
        // The object may have gone with a nested message; destroy what is still bound, once.
        if (Ox_Window* still = BoundObject(window)) {
            // The slot is cleared before Destroy, so messages that come later get the default
            // procedure. hwnd_ is nulled so the destructor does not touch the slot again.
            OxEntryPoints.SetWindowLong(window, kObjectSlot, 0);
            still->hwnd_ = nullptr;
            still->Destroy();
        }
    }
    return result;
}

// ---- Ox_Window ----------------------------------------------------------------------------------

Ox_Window::Ox_Window(HWND window) : hwnd_(window) {
    if (window)
        OxEntryPoints.SetWindowLong(window, kObjectSlot, reinterpret_cast<LONG_PTR>(this));
}

// Both scroll bars are owned by the window object.
Ox_Window::~Ox_Window() {
    delete vScroll;
    delete hScroll;
    // Only a cursor loaded from a module is destroyed. One loaded with a null module is a shared
    // system cursor.
    if (cursor_ && cursorModule_)
        DestroyCursor(cursor_);
    // An object freed before its window must not stay bound to it.
    if (hwnd_ && BoundObject(hwnd_) == this)
        OxEntryPoints.SetWindowLong(hwnd_, kObjectSlot, 0);
}

// Stores this object in the new window's slot. Any slot of a window bound earlier is left as it
// was.
void Ox_Window::BindTo(HWND window) {
    hwnd_ = window;
    if (window)
        OxEntryPoints.SetWindowLong(window, kObjectSlot, reinterpret_cast<LONG_PTR>(this));
}

// Deletes the object, so the caller must not use it afterwards. It always returns 1.
int Ox_Window::Destroy() {
    delete this;
    return 1;
}

// Returns null for null and for windows whose class procedure is not one of kProcs.
Ox_Window* Ox_Window::FromHandle(HWND window) {
    if (!window)
        return nullptr;
    // The class's procedure, not the window's: a tooltip or a dialog may have subclassed it.
    auto proc = reinterpret_cast<WNDPROC>(GetClassLongPtrW(window, GCLP_WNDPROC));
    if (std::find(kProcs.begin(), kProcs.end(), proc) == kProcs.end())
        return nullptr;
    return BoundObject(window);
}

void Ox_Window::DestroyWindow() {
    if (hwnd_)
        ::DestroyWindow(hwnd_);
}

// Minimized sizes are skipped so the scroll pages are not recomputed for a zero-sized client area.
void Ox_Window::OnSize(int type, int width, int height) {
    if (type == SIZE_MINIMIZED || type == SIZE_MAXHIDE)
        return;
    if (vScroll)
        vScroll->OnResize(height);
    if (hScroll)
        hScroll->OnResize(width);
}

LRESULT Ox_Window::DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    return OxDefWindowProc(hwnd_, msg, wparam, lparam);
}

void Ox_Window::Invalidate() {
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, FALSE);
}

void Ox_Window::ResizeToClient() {
    RECT r{};
    GetClientRect(hwnd_, &r);
    OnSize(0, r.right - r.left, r.bottom - r.top);
}

// Returns 0 without reloading when the same module and the same id or name is already set, and 1
// otherwise. The old cursor is destroyed only after SetCursor has switched to the new one.
int Ox_Window::SetCursorResource(HINSTANCE module, const char16_t* name) {
    bool byId = IS_INTRESOURCE(name);
    auto id = reinterpret_cast<uintptr_t>(name);
    if (module == cursorModule_ && (byId ? cursorName_.empty() && id == cursorId_ : name == nullptr ? false
                                                                                                   : cursorName_ == name))
        return 0;
    HCURSOR previous = cursor_;
    HINSTANCE previousModule = cursorModule_;
    cursor_ = name ? LoadCursorW(module, name) : nullptr;
    cursorModule_ = module;
    cursorId_ = byId ? id : 0;
    cursorName_ = byId ? std::u16string() : std::u16string(name);
    SetCursor(cursor_);
    if (previous && previousModule)
        DestroyCursor(previous);
    return 1;
}

// Handles the copy and identify messages, commands, scroll messages and mouse messages. Everything
// else goes to DefaultProc.
LRESULT Ox_Window::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    // These two hand out the object's address and read lParam as a record of this address space,
    // so they are answered only for callers of this process. A window of another process can send
    // any registered number; its send arrives from another thread, and so does nothing the engine
    // sends itself: a message that comes through another thread gets 0.
    if (msg != 0 && (msg == OxCopyMessage() || msg == g_identifyMessage)) {
        // InSendMessage is true for a message sent from another thread, including one sent from
        // another process.
        if (InSendMessage())
            return 0;
        if (msg == g_identifyMessage)
            return reinterpret_cast<LRESULT>(this);
        return OnCopyMessage(lparam);
    }
    switch (msg) {
    case WM_SIZE:
        OnSize(static_cast<int>(wparam), LOWORD(lparam), HIWORD(lparam));
        return 0;
    case WM_CLOSE:
        if (!CanClose())
            return 0;
        return DefaultProc(msg, wparam, lparam);
    case WM_QUERYENDSESSION:
        return CanClose();
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(wparam) == hwnd_ && LOWORD(lparam) == HTCLIENT && cursor_) {
            SetCursor(cursor_);
            return 0;
        }
        return DefaultProc(msg, wparam, lparam);
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        // Ids 14000..16383 go to SendCommandFirst, while 100..13999 and 31200..31999 go to
        // OnCommand. Any other id reaches the default procedure.
        if (id >= 14000 && id <= 16383) {
            SendCommandFirst(7, hwnd_, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
            return 0;
        }
        if ((id >= 100 && id <= 13999) || (id >= 31200 && id <= 31999)) {
            OnCommand(id, lparam, HIWORD(wparam));
            return 0;
        }
        return DefaultProc(msg, wparam, lparam);
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        // Only the window's own scroll bars are served here. The lParam of a scroll-bar control
        // makes OnScroll ignore the message.
        TScrollBar* bar = msg == WM_HSCROLL ? hScroll : vScroll;
        if (!bar)
            return DefaultProc(msg, wparam, lparam);
        bar->OnScroll(wparam, reinterpret_cast<HWND>(lparam));
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // The button-down messages take the focus, then fall through to the mouse switch below.
        SetFocus(hwnd_);
        break;
    default:
        break;
    }
    // Computed for every message, but read only by the mouse cases.
    int x = SignedLow(lparam), y = SignedHigh(lparam);
    switch (msg) {
    case WM_LBUTTONDBLCLK: OnLButtonDblClk(wparam, x, y); return 0;
    case WM_LBUTTONDOWN: OnLButtonDown(wparam, x, y); return 0;
    case WM_LBUTTONUP: OnLButtonUp(wparam, x, y); return 0;
    case WM_RBUTTONDBLCLK: OnRButtonDblClk(wparam, x, y); return 0;
    case WM_RBUTTONDOWN: OnRButtonDown(wparam, x, y); return 0;
    case WM_RBUTTONUP: OnRButtonUp(wparam, x, y); return 0;
    case WM_MBUTTONDOWN: OnMButtonDown(wparam, x, y); return 0;
    case WM_MBUTTONUP: OnMButtonUp(wparam, x, y); return 0;
    case WM_MOUSEMOVE: OnMouseMove(wparam, x, y); return 0;
    default: return DefaultProc(msg, wparam, lparam);
    }
}

// ---- TScrollBar ---------------------------------------------------------------------------------

int TScrollBar::Extent() const {
    // Client height for a vertical bar and client width for a horizontal one. It is 0 without an
    // owner or when GetClientRect fails.
    RECT r{};
    if (!owner_ || !GetClientRect(owner_->GetHwnd(), &r))
        return 0;
    return bar_ == SB_VERT ? r.bottom - r.top : r.right - r.left;
}

void TScrollBar::Attach(Ox_Window* owner, int minimum, int maximum, int unitSize, bool vertical) {
    owner_ = owner;
    minimum_ = minimum;
    maximum_ = maximum;
    lowLimit_ = minimum;
    unitSize_ = unitSize > 0 ? unitSize : 1;
    bar_ = vertical ? SB_VERT : SB_HORZ;
    position_ = 0;
    int extent = Extent();
    pageSize_ = extent > 0 ? (maximum - minimum) / extent : 0;
    pageEnd_ = maximum - pageSize_;
    ConfigurePage();
}

// For example, extent 199 with unitSize_ 20 gives 10 units, so visibleUnits_ is 9, never below 1.
// The range sent to Windows is widened by visibleUnits_, with a page of that size.
void TScrollBar::ConfigurePage() {
    if (flags & kShowOnly)
        return;
    int units = (Extent() + 1) / unitSize_;
    visibleUnits_ = units >= 2 ? units - 1 : 1;
    if (!owner_)
        return;
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = minimum_;
    info.nMax = maximum_ + visibleUnits_;
    info.nPage = static_cast<UINT>(visibleUnits_);
    info.nPos = position_;
    SetScrollInfo(owner_->GetHwnd(), bar_, &info, TRUE);
}

void TScrollBar::Show(bool show) {
    shown = show;
    if (owner_)
        ShowScrollBar(owner_->GetHwnd(), bar_, show ? TRUE : FALSE);
}

// For example, maximum_ 100 with visibleUnits_ 9 gives a top limit of 92, and the bottom limit is
// lowLimit_.
int TScrollBar::ClampPos(int position) const {
    int high = maximum_ - visibleUnits_ + 1;
    position = std::min(position, high);
    return std::max(position, lowLimit_);
}

// step is in pixels. Moving from 10 to 12 with unitSize_ 20 gives -40, so the contents move 40
// pixels up or left. The owner is then told of the same shift.
void TScrollBar::MoveTo(int position) {
    if (position == position_)
        return;
    int step = (position_ - position) * unitSize_;
    position_ = position;
    if (!owner_)
        return;
    HWND window = owner_->GetHwnd();
    if (bar_ == SB_VERT) {
        ScrollWindow(window, 0, step, nullptr, nullptr);
        owner_->OnScrolled(nullptr, &step);
    } else {
        ScrollWindow(window, step, 0, nullptr, nullptr);
        owner_->OnScrolled(&step, nullptr);
    }
    SetScrollPos(window, bar_, position_, TRUE);
    UpdateWindow(window);
}

// Without scrollContents, only the stored position and the bar's thumb change, and the window
// contents stay put.
void TScrollBar::SetPos(int position, bool scrollContents) {
    if (scrollContents) {
        MoveTo(position);
        return;
    }
    position_ = position;
    if (owner_)
        SetScrollPos(owner_->GetHwnd(), bar_, position_, TRUE);
}

// The bar is ranged when the contents exceed a page or autoHide is off. With kKeepInRange, a
// position past the new end is moved back.
void TScrollBar::SetRange(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    lowLimit_ = minimum;
    pageEnd_ = maximum - pageSize_;
    bool ranged = maximum - pageSize_ >= minimum || !autoHide;
    if (ranged && owner_)
        SetScrollRange(owner_->GetHwnd(), bar_, minimum, maximum + visibleUnits_, TRUE);
    if ((flags & kKeepInRange) && maximum < pageSize_ + position_)
        MoveTo(std::max(maximum - pageSize_ - minimum, minimum));
    if (autoHide && shown && owner_)
        ShowScrollBar(owner_->GetHwnd(), bar_, ranged ? TRUE : FALSE);
}

// A non-null control means the message came from a scroll-bar control, not from this window's bar.
void TScrollBar::OnScroll(WPARAM codeAndThumb, HWND control) {
    if (control)
        return;
    int code = LOWORD(codeAndThumb);
    int high = maximum_ - visibleUnits_ + 1;
    int position = position_;
    switch (code) {
    case SB_LINEUP: position = std::max(position_ - lineStep, lowLimit_); break;
    case SB_LINEDOWN: position = std::min(position_ + lineStep, high); break;
    case SB_PAGEUP: position = std::max(position_ - pageSize_, lowLimit_); break;
    case SB_PAGEDOWN: position = std::min(position_ + pageSize_, high); break;
    case SB_THUMBPOSITION:
    // The thumb position in the high word is read as a signed 16-bit value.
    case SB_THUMBTRACK: position = static_cast<int16_t>(HIWORD(codeAndThumb)); break;
    case SB_TOP: position = minimum_; break;
    case SB_BOTTOM: position = maximum_; break;
    default: break;
    }
    MoveTo(position);
    // During a thumb drag only the contents move. OnScrollChanged waits for the drag to end.
    if (code != SB_THUMBTRACK && owner_)
        owner_->OnScrollChanged();
}

// The kResizing flag stops re-entry, since showing or ranging the bar can change the client area
// and bring another WM_SIZE.
void TScrollBar::OnResize(int extent) {
    if (flags & kResizing)
        return;
    flags |= kResizing;
    pageSize_ = extent / unitSize_;
    if (!(flags & kShowOnly)) {
        ConfigurePage();
        SetRange(minimum_, maximum_);
        if (owner_)
            owner_->OnScrollChanged();
    }
    flags &= ~static_cast<uint32_t>(kResizing);
}

// ---- Classes and messages -----------------------------------------------------------------------

const char16_t* OxWindowClassName(OxWindowClass cls) { return kClasses[static_cast<size_t>(cls)].name; }

// Returns the previous factory, or null when the previous one was the plain default.
OxWindowFactory OxSetWindowFactory(OxWindowClass cls, OxWindowFactory factory) {
    OxWindowFactory& slot = Factories()[static_cast<size_t>(cls)];
    OxWindowFactory old = slot;
    slot = factory ? factory : BuiltIn()[static_cast<size_t>(cls)];
    return old == PlainWindow ? nullptr : old;
}

UINT OxIdentifyMessage() { return g_identifyMessage; }

// The identify message is registered first, and OxCopyMessage is called so that its number exists
// before any window is made. The function returns 0 at the first class that fails to register.
int RegisterWindowClasses() {
    g_identifyMessage = RegisterWindowMessageW(kIdentifyMessageName);
    if (!g_identifyMessage)
        MessageBoxW(nullptr, u"RegisterWindowMessage", u"test", MB_OK);
    (void)OxCopyMessage();
    for (int i = 0; i < kClassCount; ++i) {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.style = kClasses[i].style;
        cls.lpfnWndProc = kProcs[static_cast<size_t>(i)];
        // Room for exactly the object pointer read through kObjectSlot.
        cls.cbWndExtra = sizeof(Ox_Window*);
        cls.hInstance = OxEngineModule();
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.lpszClassName = kClasses[i].name;
        if (!RegisterClassExW(&cls))
            return 0;
    }
    return 1;
}

void UnregisterWindowClasses() {
    for (const ClassEntry& c : kClasses)
        UnregisterClassW(c.name, OxEngineModule());
}

OxNodePropertiesFn OxSetNodePropertiesHook(OxNodePropertiesFn fn) {
    OxNodePropertiesFn old = g_nodeProperties;
    g_nodeProperties = fn;
    return old;
}

// An installed hook replaces the built-in property sheet completely.
void ShowNodeProperties(HWND parent, ox_NODE* node) {
    if (g_nodeProperties)
        g_nodeProperties(parent, node);
    else
        BuildNodePropertySheet(parent, node);
}

// Draws rows horizontal lines, each split into four coloured quarters. The last quarter takes the
// remainder. For width 10, quarter is 2 and the segments are 0-2, 2-4, 4-6 and 6-10.
void OxDrawBands(HDC dc, int x, int top, int width, int rows) {
    static constexpr COLORREF kBand[4] = {RGB(219, 49, 49), RGB(227, 71, 42), RGB(236, 94, 35), RGB(245, 117, 28)};
    int quarter = width / 4;
    for (int row = 0; row < rows; ++row)
        for (int q = 0; q < 4; ++q) {
            int x0 = x + q * quarter;
            int x1 = q == 3 ? x + width : x0 + quarter;
            HPEN pen = CreatePen(PS_SOLID, 1, kBand[q]);
            HGDIOBJ old = SelectObject(dc, pen);
            MoveToEx(dc, x0, top + row, nullptr);
            LineTo(dc, x1, top + row);
            // The old pen is selected back before the new one is deleted, so the DC never holds a
            // deleted pen.
            SelectObject(dc, old);
            DeleteObject(pen);
        }
}
