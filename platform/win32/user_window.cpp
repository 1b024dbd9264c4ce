// Windows: creation and destruction, hierarchy, geometry, text and window longs.
#include "ui_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ipc_internal.h"
#include "sysinfo_internal.h"
#include "text_internal.h"

namespace win32 {

namespace {

constexpr int kBorder = 1, kDlgFrame = 3, kFrame = 4, kEdge = 2, kCaption = 19, kSmallCaption = 15,
              kMenuBar = 19, kScrollBar = 16;
constexpr int kDefaultX = 32, kDefaultY = 32, kDefaultWidth = 640, kDefaultHeight = 480;

// Returns the z-ordered list that holds w: its parent's children, or the desktop's children when w
// has no parent or its parent handle no longer resolves. The list returned is the live one, so
// callers that erase from it or insert into it reorder the windows directly.
std::vector<HWND>& SiblingListLocked(Window& w) {
    if (w.parent)
        if (Window* p = FindWindowLocked(w.parent))
            return p->children;
    return DesktopLocked().children;
}

// Walks the tree depth-first: hwnd first, then each child's subtree in list order. A handle that
// no longer resolves is skipped together with everything below it.
void CollectSubtreeLocked(HWND hwnd, std::vector<HWND>& out) {
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return;
    out.push_back(hwnd);
    for (HWND c : w->children)
        CollectSubtreeLocked(c, out);
}

// Climbs parent links only, never owner links, and returns true once ancestor is met. hwnd is not
// its own descendant, and a null or unknown hwnd gives false because the loop never starts.
bool IsDescendantLocked(HWND hwnd, HWND ancestor) {
    Window* w = FindWindowLocked(hwnd);
    while (w && w->parent) {
        if (w->parent == ancestor)
            return true;
        w = FindWindowLocked(w->parent);
    }
    return false;
}

}  // namespace

// Computes per-side frame thickness plus caption and menu height. The frame kinds are exclusive,
// with priority thick, then dialog, then border; the two edge styles add on top. For example,
// WS_BORDER with WS_EX_CLIENTEDGE gives 1 + 2 = 3 on every side. AdjustWindowRectEx uses the same
// function, so window size and client size computed from a style stay in agreement.
RECT NonClientInsets(DWORD style, DWORD ex_style, bool menu) {
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = kFrame;
    else if ((style & WS_DLGFRAME) || (ex_style & WS_EX_DLGMODALFRAME))
        frame = kDlgFrame;
    else if (style & WS_BORDER)
        frame = kBorder;
    if (ex_style & WS_EX_CLIENTEDGE)
        frame += kEdge;
    if (ex_style & WS_EX_STATICEDGE)
        frame += kBorder;
    RECT r{frame, frame, frame, frame};
    // The caption counts only when both bits of WS_CAPTION are set. A thick-framed captioned
    // window gets 4 on every side and 4 + 19 = 23 on top; a tool window gets 15 instead of 19.
    if ((style & WS_CAPTION) == WS_CAPTION)
        r.top += (ex_style & WS_EX_TOOLWINDOW) ? kSmallCaption : kCaption;
    if (menu)
        r.top += kMenuBar;
    return r;
}

// Adds scroll-bar widths to the non-client insets. Only non-child windows count a menu, matching
// CreateWindowInternal, which stores the menu argument as the control id for children. The result
// is cached in w.insets and recomputed only at creation and on SWP_FRAMECHANGED, so a style change
// alone leaves the insets as they were.
static RECT InsetsOfLocked(const Window& w) {
    RECT r = NonClientInsets(w.style, w.ex_style, !(w.style & WS_CHILD) && w.menu);
    if (w.style & WS_VSCROLL)
        r.right += kScrollBar;
    if (w.style & WS_HSCROLL)
        r.bottom += kScrollBar;
    return r;
}

// The client rect, in window coordinates, is the window rect shrunk by the cached insets and
// clamped so it never inverts. A 100x50 window with insets {4,23,4,4} gives {4,23,96,46}; a 6x10
// window gives right clamped to 4 and bottom to 23, which is a zero-size client.
RECT ClientRectInWindowLocked(const Window& w) {
    LONG width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    RECT c{w.insets.left, w.insets.top, width - w.insets.right, height - w.insets.bottom};
    if (c.right < c.left)
        c.right = c.left;
    if (c.bottom < c.top)
        c.bottom = c.top;
    return c;
}

// w.rect is relative to the parent's client area, or to the screen for a top-level window. Adding
// the parent's client origin, which calls back into this function for the parent, climbs to the
// root. If the parent handle no longer resolves, the rect is taken as screen coordinates.
static POINT WindowOriginOnScreenLocked(const Window& w) {
    POINT p{w.rect.left, w.rect.top};
    if (w.parent)
        if (Window* parent = FindWindowLocked(w.parent)) {
            POINT o = ClientOriginOnScreenLocked(*parent);
            p.x += o.x;
            p.y += o.y;
        }
    return p;
}

POINT ClientOriginOnScreenLocked(const Window& w) {
    POINT p = WindowOriginOnScreenLocked(w);
    p.x += w.insets.left;
    p.y += w.insets.top;
    return p;
}

// A window is visible only if it and every ancestor carry WS_VISIBLE. An ancestor handle that
// fails to resolve ends the loop with cur null, which gives false.
bool IsVisibleLocked(const Window& w) {
    const Window* cur = &w;
    while (cur) {
        if (!(cur->style & WS_VISIBLE))
            return false;
        if (!cur->parent)
            return true;
        cur = FindWindowLocked(cur->parent);
    }
    return false;
}

// Keeps the backing surface the size of the client area. A new surface is made only when the size
// differs or none exists yet; a zero-size client still gets a 0x0 surface.
void SyncSurfaceLocked(Window& w) {
    RECT c = ClientRectInWindowLocked(w);
    int cw = c.right - c.left, ch = c.bottom - c.top;
    if (w.surface && w.surface->width == cw && w.surface->height == ch)
        return;
    w.surface = MakeSurface(cw, ch, 0xFFFFFF, w.surface.get());
}

// Clips the region to the client area in client coordinates and merges it into the pending update
// region. Hidden windows and hidden ancestors drop the request. An empty result with erase still
// wakes the owning thread, but it sets erase_pending only when something remains. For example,
// {-10,-10,50,50} on a 40x30 client becomes {0,0,40,30}.
void InvalidateLocked(Window& w, const Region& region, bool erase) {
    if (!IsVisibleLocked(w))
        return;
    RECT c = ClientRectInWindowLocked(w);
    Region r = region;
    r.Intersect(RECT{0, 0, c.right - c.left, c.bottom - c.top});
    if (r.Empty() && !erase)
        return;
    w.update.Union(r);
    if (erase && !r.Empty())
        w.erase_pending = true;
    WakeThreadLocked(w.thread);
}

// Invalidates a window and every visible descendant whole (after it was shown).
static void InvalidateTreeLocked(Window& w) {
    // Descendants below a hidden child are still visited, but InvalidateLocked drops them because
    // IsVisibleLocked fails for them too.
    RECT c = ClientRectInWindowLocked(w);
    InvalidateLocked(w, Region(RECT{0, 0, c.right - c.left, c.bottom - c.top}), true);
    for (HWND h : w.children)
        if (Window* child = FindWindowLocked(h))
            InvalidateTreeLocked(*child);
}

// ---- Creation ------------------------------------------------------------------------------------

struct CreateArgs {
    DWORD ex_style;
    std::u16string class_name;
    std::u16string title;
    // When false, CREATESTRUCT carries a null window name instead of a pointer to an empty string.
    bool has_title;
    DWORD style;
    int x, y, width, height;
    HWND parent;
    HMENU menu;
    HINSTANCE module;
    LPVOID param;
    bool unicode;
};

// Sends WM_SIZE and then WM_MOVE describing the current geometry. The values are copied under the
// lock and the lock is released before sending, so the handlers run without it held. WM_MOVE
// carries the client origin in parent coordinates: a rect left of 32 with a left inset of 4 gives
// x = 36. The maximise bit is tested before the minimise bit.
static void SendSizeAndMove(HWND hwnd) {
    RECT client;
    POINT origin{0, 0};
    DWORD style;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return;
        w->sized_once = true;
        client = ClientRectInWindowLocked(*w);
        origin = POINT{w->rect.left + client.left, w->rect.top + client.top};
        style = w->style;
    }
    WPARAM type = (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : (style & WS_MINIMIZE) ? SIZE_MINIMIZED : SIZE_RESTORED;
    SendMessageInternal(hwnd, WM_SIZE, type, MAKELPARAM(client.right - client.left, client.bottom - client.top),
                        true);
    SendMessageInternal(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y), true);
}

// The maximised size overhangs the screen by the frame width on each side, positioned at minus the
// frame width so the frame lies off-screen. For a 1920x1080 screen and a thick frame of 4, that is
// 1928x1088 at (-4,-4). Only the left inset is read, so the caption and menu play no part.
static MINMAXINFO DefaultMinMaxInfoLocked(const Window& w) {
    int frame = NonClientInsets(w.style, w.ex_style, false).left;
    int sw = SystemMetricLocked(SM_CXSCREEN), sh = SystemMetricLocked(SM_CYSCREEN);
    MINMAXINFO mmi{};
    mmi.ptMaxSize = POINT{sw + 2 * frame, sh + 2 * frame};
    mmi.ptMaxPosition = POINT{-frame, -frame};
    mmi.ptMinTrackSize = POINT{SystemMetricLocked(SM_CXMINTRACK), SystemMetricLocked(SM_CYMINTRACK)};
    mmi.ptMaxTrackSize = POINT{SystemMetricLocked(SM_CXMAXTRACK), SystemMetricLocked(SM_CYMAXTRACK)};
    return mmi;
}

// Only top-level windows with a thick frame or a full caption are clamped; any other window, or an
// unknown handle, leaves cx and cy unchanged. WM_GETMINMAXINFO is sent outside the lock and its
// handler may rewrite mmi. Taking the max of min and max keeps the clamp range valid: min 100 with
// max 50 gives the range [100,100].
void ClampToMinMax(HWND hwnd, int& cx, int& cy) {
    MINMAXINFO mmi;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w || (w->style & WS_CHILD) || !((w->style & WS_THICKFRAME) || (w->style & WS_CAPTION) == WS_CAPTION))
            return;
        mmi = DefaultMinMaxInfoLocked(*w);
    }
    SendMessageInternal(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi), true);
    cx = std::clamp<int>(cx, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
    cy = std::clamp<int>(cy, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
}

static void RemoveWindowLocked(Window& w);

// Creates a window in phases. Under the lock it builds and registers the Window; outside the lock
// it clamps the size, sends WM_NCCREATE and WM_CREATE, sends the initial size and move, notifies
// the parent and shows the window. Any handler may destroy the window, so each later phase
// re-resolves the handle. Returns null for an empty or unknown class, a bad parent, a refused
// creation, or a window gone by the end.
static HWND CreateWindowInternal(CreateArgs& a) {
    HWND hwnd;
    bool unicode_proc;
    {
        UiLock lock(UiMutex());
        if (a.class_name.empty())
            return nullptr;
        auto cls = FindClassLocked(a.class_name, a.module);
        if (!cls)
            return nullptr;
        DWORD me = CurrentThreadIdLocked();
        HWND parent = nullptr, owner = nullptr;
        // A child needs a real, non-desktop parent. A non-child given a parent is owned by the
        // root of that parent's parent chain, so an owner is always top-level: passing a button
        // inside a dialog as the parent of a popup makes the dialog its owner.
        if (a.style & WS_CHILD) {
            Window* p = FindWindowLocked(a.parent);
            if (!p || p == &DesktopLocked())
                return nullptr;
            parent = a.parent;
        } else if (a.parent && a.parent != DesktopLocked().handle) {
            Window* o = FindWindowLocked(a.parent);
            if (!o)
                return nullptr;
            while (o->parent)
                o = FindWindowLocked(o->parent);
            owner = o->handle;
        }
        auto w = std::make_unique<Window>();
        w->handle = reinterpret_cast<HWND>(NewHandleValue(HandleKind::kWindow));
        w->cls = cls;
        w->proc = cls->proc;
        w->unicode = cls->unicode;
        w->style = a.style;
        w->ex_style = a.ex_style;
        // Top-level windows always clip siblings, and non-popup top-levels get both caption bits.
        // This also affects their insets and makes them eligible for ClampToMinMax.
        if (!(a.style & WS_CHILD)) {
            w->style |= WS_CLIPSIBLINGS;
            if (!(a.style & WS_POPUP))
                w->style |= WS_CAPTION;  // overlapped windows always have a caption
        }
        w->parent = parent;
        w->owner = owner;
        w->text = a.title;
        // For children, the HMENU argument is the control id; GetDlgItem and WM_PARENTNOTIFY later
        // read it back.
        if (parent)
            w->id = reinterpret_cast<UINT_PTR>(a.menu);
        else
            w->menu = a.menu;
        w->module = a.module;
        // The extra bytes are zeroed and sized by the class; GetLong and SetLong bounds-check
        // offsets against this size.
        w->extra.assign(static_cast<size_t>(cls->wnd_extra), 0);
        w->thread = me;
        int x = a.x, y = a.y, cx = a.width, cy = a.height;
        // CW_USEDEFAULT in x decides both x and y, and CW_USEDEFAULT in width decides both width
        // and height. Children get 0 and top-level windows the defaults. Negative sizes become
        // zero-width or zero-height rects.
        if (x == CW_USEDEFAULT) {
            x = parent ? 0 : kDefaultX;
            y = parent ? 0 : kDefaultY;
        }
        if (cx == CW_USEDEFAULT) {
            cx = parent ? 0 : kDefaultWidth;
            cy = parent ? 0 : kDefaultHeight;
        }
        w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
        // Visibility is withheld until after WM_CREATE; a WS_VISIBLE request is honoured later
        // through ShowWindow, which then sees the window as hidden and sends WM_SHOWWINDOW.
        w->style &= ~WS_VISIBLE;  // shown after WM_CREATE
        // Insets are computed only now, after the forced style bits, so the caption added above is
        // counted.
        w->insets = InsetsOfLocked(*w);
        SyncSurfaceLocked(*w);
        hwnd = w->handle;
        unicode_proc = w->unicode;
        // The class's window count is decremented again in RemoveWindowLocked.
        ++cls->windows;
        // The raw pointer is taken before the unique_ptr is moved into the map, which leaves w
        // empty.
        Window* raw = w.get();
        Windows().emplace(reinterpret_cast<uintptr_t>(hwnd), std::move(w));
        // The front of a sibling list is the top of the z-order (GetWindow's GW_HWNDFIRST returns
        // front()). New children are therefore appended below their siblings, while new top-level
        // windows go on top.
        if (parent)
            FindWindowLocked(parent)->children.push_back(hwnd);  // new children go to the bottom
        else
            DesktopLocked().children.insert(DesktopLocked().children.begin(), hwnd);
        // A CS_OWNDC window gets its DC once, here; RemoveWindowLocked deletes it.
        if (cls->style & CS_OWNDC)
            raw->own_dc = CreateDcLocked(DcKind::kWindow, hwnd);
    }

    // The lock is dropped around ClampToMinMax because it sends WM_GETMINMAXINFO, and it is taken
    // again to store the clamped size. The surface is resized to match.
    if (!(a.style & WS_CHILD) && (a.style & WS_THICKFRAME)) {
        int cx, cy;
        {
            UiLock lock(UiMutex());
            Window* w = FindWindowLocked(hwnd);
            cx = w->rect.right - w->rect.left;
            cy = w->rect.bottom - w->rect.top;
        }
        ClampToMinMax(hwnd, cx, cy);
        UiLock lock(UiMutex());
        if (Window* w = FindWindowLocked(hwnd)) {
            w->rect.right = w->rect.left + cx;
            w->rect.bottom = w->rect.top + cy;
            SyncSurfaceLocked(*w);
        }
    }

    // The creation record in the procedure's own width.
    std::string class8 = Utf16ToUtf8(a.class_name.c_str()), title8 = Utf16ToUtf8(a.title.c_str());
    // Both creation records are built, but only the one matching the procedure's width is passed.
    // csa points into class8 and title8, which must outlive both messages. Position and size are
    // filled in afterwards from the clamped rect.
    CREATESTRUCTW csw{a.param, a.module, a.menu, a.parent, 0, 0, 0, 0, static_cast<LONG>(a.style),
                      a.has_title ? a.title.c_str() : nullptr, a.class_name.c_str(), a.ex_style};
    CREATESTRUCTA csa{a.param, a.module, a.menu, a.parent, 0, 0, 0, 0, static_cast<LONG>(a.style),
                      a.has_title ? title8.c_str() : nullptr, class8.c_str(), a.ex_style};
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        csw.x = csa.x = w->rect.left;
        csw.y = csa.y = w->rect.top;
        csw.cx = csa.cx = w->rect.right - w->rect.left;
        csw.cy = csa.cy = w->rect.bottom - w->rect.top;
    }
    LPARAM cs = unicode_proc ? reinterpret_cast<LPARAM>(&csw) : reinterpret_cast<LPARAM>(&csa);

    // WM_NCCREATE returning zero aborts creation: WM_NCDESTROY is delivered and the window is
    // removed directly, without WM_DESTROY or parent notification.
    if (!DeliverMessage(hwnd, WM_NCCREATE, 0, cs, unicode_proc)) {
        DeliverMessage(hwnd, WM_NCDESTROY, 0, 0, unicode_proc);
        UiLock lock(UiMutex());
        if (Window* w = FindWindowLocked(hwnd))
            RemoveWindowLocked(*w);
        return nullptr;
    }
    // WM_CREATE returning -1 goes through the full DestroyWindow path, which sends WM_DESTROY and
    // WM_NCDESTROY, before null is returned.
    if (DeliverMessage(hwnd, WM_CREATE, 0, cs, unicode_proc) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The first WM_SIZE and WM_MOVE arrive before parent notification and before the window is
    // shown.
    SendSizeAndMove(hwnd);

    HWND notify_parent = nullptr;
    UINT_PTR id = 0;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        // A WM_CREATE, WM_SIZE or WM_MOVE handler may already have destroyed the window.
        if (!w)
            return nullptr;
        // WS_EX_NOPARENTNOTIFY suppresses the notice. The WPARAM packs WM_CREATE in the low word
        // and the control id in the high word, and the LPARAM is the new handle.
        if (w->parent && !(w->ex_style & WS_EX_NOPARENTNOTIFY)) {
            notify_parent = w->parent;
            id = w->id;
        }
    }
    if (notify_parent)
        SendMessageInternal(notify_parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, id),
                            reinterpret_cast<LPARAM>(hwnd), true);
    // The maximise bit is already in the style, so SW_SHOWMAXIMIZED here changes visibility but
    // not the size state.
    if (a.style & WS_VISIBLE)
        ShowWindow(hwnd, (a.style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
    if (!(a.style & WS_CHILD))
        StartWindowChannel();  // other processes find the top-level windows through it
    // A handler run during showing may have destroyed the window, in which case null is returned.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// ---- Destruction ---------------------------------------------------------------------------------

static void RemoveWindowLocked(Window& w) {
    // Unlinks the window from its sibling list and drops its timers and queued posted messages
    // from the owning thread. Focus, active window and capture are cleared if they name it, its
    // own DC is freed, the class count is decremented and the display backend is told. Erasing
    // from the map comes last; after it, w no longer refers to a live Window. Children are not
    // touched, so callers remove them first.
    HWND hwnd = w.handle;
    auto& siblings = SiblingListLocked(w);
    siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    if (ThreadState* t = FindThreadLocked(w.thread)) {
        RemoveTimersOfWindowLocked(*t, hwnd);
        auto& q = t->posted;
        q.erase(std::remove_if(q.begin(), q.end(), [&](const PostedMessage& p) { return p.msg.hwnd == hwnd; }),
                q.end());
        if (t->focus == hwnd)
            t->focus = nullptr;
        if (t->active == hwnd)
            t->active = nullptr;
        if (t->capture == hwnd)
            t->capture = nullptr;
    }
    if (w.own_dc)
        DeleteDcLocked(w.own_dc);
    if (w.cls)
        --w.cls->windows;
    if (DisplayBackend* b = CurrentDisplayBackend())
        b->WindowDestroyed(hwnd);
    Windows().erase(reinterpret_cast<uintptr_t>(hwnd));
}

// Tears down bottom-up: each child subtree is finished first, then this window gets WM_NCDESTROY
// and is removed. The children list is copied because removing a child edits the live list. The
// message is delivered outside the lock.
static void FinalDestroy(HWND hwnd) {
    std::vector<HWND> children;
    bool unicode;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return;
        children = w->children;
        unicode = w->unicode;
    }
    for (HWND c : children)
        FinalDestroy(c);
    DeliverMessage(hwnd, WM_NCDESTROY, 0, 0, unicode);
    UiLock lock(UiMutex());
    if (Window* w = FindWindowLocked(hwnd))
        RemoveWindowLocked(*w);
}

// Destroys every top-level window of the given thread, excluding the desktop; children go with
// their roots. Handles are gathered first because DestroyWindow edits the map. DestroyWindow
// refuses windows of other threads, so this acts only when called on that thread.
void DestroyThreadWindows(DWORD thread) {
    std::vector<HWND> roots;
    {
        UiLock lock(UiMutex());
        for (auto& [key, w] : Windows())
            if (w->thread == thread && !w->parent && w.get() != &DesktopLocked())
                roots.push_back(w->handle);
    }
    for (HWND h : roots)
        DestroyWindow(h);
}

}  // namespace win32

using namespace win32;

// A null title becomes an empty UTF-16 string with has_title false; a null class name fails at
// once.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE module, LPVOID param) {
    if (!class_name)
        return nullptr;
    CreateArgs a{ex_style, ClassNameArg(class_name), title ? Utf8ToUtf16(title) : u"", title != nullptr,
                 style, x, y, width, height, parent, menu, module, param, false};
    return CreateWindowInternal(a);
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE module, LPVOID param) {
    if (!class_name)
        return nullptr;
    CreateArgs a{ex_style, ClassNameArg(class_name), title ? std::u16string(title) : u"", title != nullptr,
                 style, x, y, width, height, parent, menu, module, param, true};
    return CreateWindowInternal(a);
}

// Runs the destruction sequence in order. It marks the window as destroying and hidden, notifies
// the parent, releases capture and moves focus to the parent when either lies in the subtree, and
// destroys owned windows. Then it sends WM_DESTROY top-down, followed by WM_NCDESTROY and removal
// bottom-up. FALSE is returned for unknown handles, the desktop, another thread's window, or a
// window already being destroyed.
BOOL DestroyWindow(HWND hwnd) {
    HWND parent = nullptr, focus_to = nullptr;
    UINT_PTR id = 0;
    bool notify = false, had_capture = false, had_focus = false;
    std::vector<HWND> owned;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w || w == &DesktopLocked() || w->destroying || w->thread != CurrentThreadIdLocked())
            return FALSE;
        w->destroying = true;
        parent = w->parent;
        id = w->id;
        notify = parent && !(w->ex_style & WS_EX_NOPARENTNOTIFY);
        std::vector<HWND> subtree;
        CollectSubtreeLocked(hwnd, subtree);
        ThreadState& t = CurrentThreadLocked();
        // Capture and focus are checked over the whole subtree, not just hwnd. Focus goes to the
        // parent, which is null for a top-level window.
        had_capture = std::find(subtree.begin(), subtree.end(), t.capture) != subtree.end();
        had_focus = std::find(subtree.begin(), subtree.end(), t.focus) != subtree.end();
        focus_to = parent;
        // Owned windows are found by scanning every window for owner == hwnd; each is destroyed
        // before the owner receives WM_DESTROY.
        for (auto& [key, other] : Windows())
            if (other->owner == hwnd)
                owned.push_back(other->handle);
        w->style &= ~WS_VISIBLE;
    }
    if (notify)
        SendMessageInternal(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, id), reinterpret_cast<LPARAM>(hwnd),
                            true);
    if (had_capture)
        ReleaseCapture();
    if (had_focus)
        SetFocus(focus_to);
    for (HWND o : owned)
        DestroyWindow(o);

    // WM_DESTROY to the window, then to every descendant still there, top-down.
    std::vector<HWND> order{hwnd};
    // order grows while it is walked: after a window's WM_DESTROY, its current children are
    // inserted right after it, which yields pre-order. For A with children B and C, where B has
    // child D, the order becomes A, B, D, C. Windows that handlers destroyed in the meantime are
    // skipped.
    for (size_t i = 0; i < order.size(); ++i) {
        bool unicode;
        {
            UiLock lock(UiMutex());
            Window* w = FindWindowLocked(order[i]);
            if (!w)
                continue;
            // Setting destroying on each descendant makes a nested DestroyWindow on it return
            // FALSE.
            w->destroying = true;
            unicode = w->unicode;
        }
        DeliverMessage(order[i], WM_DESTROY, 0, 0, unicode);
        UiLock lock(UiMutex());
        if (Window* w = FindWindowLocked(order[i]))
            order.insert(order.begin() + static_cast<ptrdiff_t>(i) + 1, w->children.begin(), w->children.end());
    }
    FinalDestroy(hwnd);
    return TRUE;
}

// Foreign handles are answered by a remote query, and local ones by the window map.
BOOL IsWindow(HWND hwnd) {
    if (IsForeignWindow(hwnd)) {
        RemoteWindow w;
        return QueryRemoteWindow(hwnd, w);
    }
    UiLock lock(UiMutex());
    return FindWindowLocked(hwnd) != nullptr;
}

BOOL IsWindowVisible(HWND hwnd) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    return w && IsVisibleLocked(*w);
}

BOOL IsWindowEnabled(HWND hwnd) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    return w && !(w->style & WS_DISABLED);
}

// Only parent links count, so an owned popup is not a child of its owner, and a window is not a
// child of itself.
BOOL IsChild(HWND parent, HWND hwnd) {
    UiLock lock(UiMutex());
    return IsDescendantLocked(hwnd, parent);
}

// Returns the previous disabled state. When nothing changes it returns early without sending
// WM_ENABLE, so enabling an enabled window returns FALSE and sends nothing. Disabling takes focus
// away if the window or any descendant holds it.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool was_disabled, lose_focus = false;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        was_disabled = (w->style & WS_DISABLED) != 0;
        if (was_disabled == !enable)
            return was_disabled;
        if (enable) {
            w->style &= ~WS_DISABLED;
        } else {
            w->style |= WS_DISABLED;
            ThreadState& t = CurrentThreadLocked();
            lose_focus = t.focus == hwnd || IsDescendantLocked(t.focus, hwnd);
        }
    }
    if (lose_focus)
        SetFocus(nullptr);
    SendMessageInternal(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0, true);
    return was_disabled;
}

// A child returns its parent, a popup returns its owner, and any other top-level window returns
// null, even when owned.
HWND GetParent(HWND hwnd) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return nullptr;
    if (w->style & WS_CHILD)
        return w->parent;
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

// GA_PARENT gives the desktop for top-level windows. GA_ROOT climbs parent links, and GA_ROOTOWNER
// then follows owner links for as long as they resolve. The desktop itself and unknown flags yield
// null.
HWND GetAncestor(HWND hwnd, UINT flags) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w || w == &DesktopLocked())
        return nullptr;
    switch (flags) {
    case GA_PARENT:
        return w->parent ? w->parent : DesktopLocked().handle;
    case GA_ROOT:
    case GA_ROOTOWNER:
        while (w->parent)
            w = FindWindowLocked(w->parent);
        if (flags == GA_ROOTOWNER)
            while (w->owner && FindWindowLocked(w->owner))
                w = FindWindowLocked(w->owner);
        return w->handle;
    default:
        return nullptr;
    }
}

// GW_CHILD returns the topmost child. The sibling commands search the list that holds the window;
// NEXT moves toward the bottom of the z-order and PREV toward the top.
HWND GetWindow(HWND hwnd, UINT cmd) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return nullptr;
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_OWNER)
        return w->owner;
    if (w == &DesktopLocked())
        return nullptr;
    const auto& sib = SiblingListLocked(*w);
    auto it = std::find(sib.begin(), sib.end(), hwnd);
    switch (cmd) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return (it == sib.end() || it + 1 == sib.end()) ? nullptr : *(it + 1);
    case GW_HWNDPREV: return (it == sib.begin() || it == sib.end()) ? nullptr : *(it - 1);
    default: return nullptr;
    }
}

HWND GetDesktopWindow() {
    UiLock lock(UiMutex());
    return DesktopLocked().handle;
}

// A null parent means the desktop. The whole descendant tree, excluding parent itself, is
// snapshotted in pre-order under the lock; fn is then called without the lock, skipping handles
// destroyed in the meantime. Returns FALSE when fn is null, the parent is unknown, or the callback
// stops the walk.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM param) {
    if (!fn)
        return FALSE;
    std::vector<HWND> list;
    {
        UiLock lock(UiMutex());
        Window* w = parent ? FindWindowLocked(parent) : &DesktopLocked();
        if (!w)
            return FALSE;
        for (HWND c : w->children)
            CollectSubtreeLocked(c, list);
    }
    for (HWND h : list) {
        if (!IsWindow(h))
            continue;
        if (!fn(h, param))
            return FALSE;
    }
    return TRUE;
}

// Searches direct children only and returns the first match in z-order. The stored id is truncated
// to int before comparing.
HWND GetDlgItem(HWND parent, int id) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(parent);
    if (!w)
        return nullptr;
    for (HWND c : w->children)
        if (Window* child = FindWindowLocked(c); child && static_cast<int>(child->id) == id)
            return c;
    return nullptr;
}

// Top-level windows report 0 even when GWLP_ID has stored a value for them.
int GetDlgCtrlID(HWND hwnd) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    return (w && (w->style & WS_CHILD)) ? static_cast<int>(w->id) : 0;
}

// When the parent or the id is unknown, 0 is returned and nothing is sent.
LRESULT SendDlgItemMessageA(HWND parent, int id, UINT msg, WPARAM wparam, LPARAM lparam) {
    HWND item = GetDlgItem(parent, id);
    return item ? SendMessageInternal(item, msg, wparam, lparam, false) : 0;
}

LRESULT SendDlgItemMessageW(HWND parent, int id, UINT msg, WPARAM wparam, LPARAM lparam) {
    HWND item = GetDlgItem(parent, id);
    return item ? SendMessageInternal(item, msg, wparam, lparam, true) : 0;
}

// For a foreign window, the thread comes from the remote query and the process from the handle; a
// local window reports this process.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
    if (IsForeignWindow(hwnd)) {
        RemoteWindow w;
        if (!QueryRemoteWindow(hwnd, w))
            return 0;
        if (process_id)
            *process_id = ProcessOfHandle(hwnd);
        return w.thread;
    }
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return 0;
    if (process_id)
        *process_id = static_cast<DWORD>(::getpid());
    return w->thread;
}

// ---- Window longs --------------------------------------------------------------------------------

static LONG_PTR GetLong(HWND hwnd, int index, size_t width) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return 0;
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->module);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    case GWLP_ID: return static_cast<LONG_PTR>(w->id);
    // Styles pass through LONG, so a style with the top bit set comes back sign-extended from the
    // pointer-width getters.
    case GWL_STYLE: return static_cast<LONG>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG>(w->ex_style);
    case GWLP_USERDATA: return w->user_data;
    default: break;
    }
    if (index < 0 || static_cast<size_t>(index) + width > w->extra.size())
        return 0;
    if (width == sizeof(LONG)) {
        LONG v;
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
    }
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
}

// A style change goes through WM_STYLECHANGING, whose handler may rewrite ss.styleNew; the value
// stored is whatever it leaves. A window that becomes visible this way is invalidated whole, and
// the old style is returned. Insets are not recomputed here; SetWindowPos with SWP_FRAMECHANGED
// does that.
static LONG_PTR SetLong(HWND hwnd, int index, LONG_PTR value, size_t width, bool unicode) {
    if (index == GWL_STYLE || index == GWL_EXSTYLE) {
        STYLESTRUCT ss;
        {
            UiLock lock(UiMutex());
            Window* w = FindWindowLocked(hwnd);
            if (!w)
                return 0;
            ss.styleOld = index == GWL_STYLE ? w->style : w->ex_style;
            ss.styleNew = static_cast<DWORD>(value);
        }
        SendMessageInternal(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss), true);
        {
            UiLock lock(UiMutex());
            Window* w = FindWindowLocked(hwnd);
            if (!w)
                return 0;
            bool was_visible = IsVisibleLocked(*w);
            (index == GWL_STYLE ? w->style : w->ex_style) = ss.styleNew;
            if (!was_visible && IsVisibleLocked(*w))
                InvalidateTreeLocked(*w);
        }
        SendMessageInternal(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss), true);
        return static_cast<LONG>(ss.styleOld);
    }
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return 0;
    LONG_PTR old;
    switch (index) {
    // A null procedure is refused with 0. Otherwise the window's width is switched to the width of
    // the API used, so later messages are delivered as the new procedure expects.
    case GWLP_WNDPROC:
        if (!value)
            return 0;
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        w->unicode = unicode;
        return old;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->module);
        w->module = reinterpret_cast<HINSTANCE>(value);
        return old;
    // Only non-child windows take a new owner; children return 0 and keep their parent.
    case GWLP_HWNDPARENT:
        if (w->style & WS_CHILD)
            return 0;
        old = reinterpret_cast<LONG_PTR>(w->owner);
        w->owner = reinterpret_cast<HWND>(value);
        return old;
    case GWLP_ID:
        old = static_cast<LONG_PTR>(w->id);
        w->id = static_cast<UINT_PTR>(value);
        return old;
    case GWLP_USERDATA:
        old = w->user_data;
        w->user_data = value;
        return old;
    default:
        break;
    }
    // Writes to the extra bytes follow the same bounds rule as GetLong and return the bytes
    // previously stored at that offset.
    if (index < 0 || static_cast<size_t>(index) + width > w->extra.size())
        return 0;
    if (width == sizeof(LONG)) {
        LONG prev, v = static_cast<LONG>(value);
        std::memcpy(&prev, w->extra.data() + index, sizeof prev);
        std::memcpy(w->extra.data() + index, &v, sizeof v);
        return prev;
    }
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &value, sizeof value);
    return old;
}

// The A and W getters and setters differ only in the width they record for a new window procedure.
LONG GetWindowLongA(HWND hwnd, int index) {
    return static_cast<LONG>(GetLong(hwnd, index, sizeof(LONG)));
}
LONG GetWindowLongW(HWND hwnd, int index) {
    return static_cast<LONG>(GetLong(hwnd, index, sizeof(LONG)));
}
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(SetLong(hwnd, index, value, sizeof(LONG), false));
}
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(SetLong(hwnd, index, value, sizeof(LONG), true));
}
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    return GetLong(hwnd, index, sizeof(LONG_PTR));
}
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    return GetLong(hwnd, index, sizeof(LONG_PTR));
}
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    return SetLong(hwnd, index, value, sizeof(LONG_PTR), false);
}
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    return SetLong(hwnd, index, value, sizeof(LONG_PTR), true);
}

// Calls proc directly with the message unchanged; a null proc yields 0.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

// ---- Text ----------------------------------------------------------------------------------------

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    // The text reaches the window through WM_SETTEXT, so the procedure decides what is stored.
    // FALSE is returned for an unknown window or when the handler returns 0.
    return IsWindow(hwnd) && SendMessageInternal(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), false);
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    return IsWindow(hwnd) && SendMessageInternal(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), true);
}

// A window of the calling thread answers WM_GETTEXT itself; another thread's window is read
// directly, so that a busy thread cannot block the caller.
static bool OwnThread(HWND hwnd, std::u16string* text) {
    // Returns true only for a local window owned by the calling thread. Otherwise it returns false
    // with *text set to the stored or remote text, or left empty for an unknown handle.
    if (IsForeignWindow(hwnd)) {
        RemoteWindow w;
        if (QueryRemoteWindow(hwnd, w))
            *text = w.text;
        return false;
    }
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return false;
    if (w->thread == CurrentThreadIdLocked())
        return true;
    *text = w->text;
    return false;
}

// A null buffer or non-positive size returns 0. Text from another thread's window is converted
// from UTF-16 to UTF-8 before copying.
int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    std::u16string text;
    if (OwnThread(hwnd, &text))
        return static_cast<int>(SendMessageInternal(hwnd, WM_GETTEXT, static_cast<WPARAM>(size),
                                                    reinterpret_cast<LPARAM>(buffer), false));
    return CopyOut(Utf16ToUtf8(text.c_str()), buffer, size);
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    std::u16string text;
    if (OwnThread(hwnd, &text))
        return static_cast<int>(SendMessageInternal(hwnd, WM_GETTEXT, static_cast<WPARAM>(size),
                                                    reinterpret_cast<LPARAM>(buffer), true));
    return CopyOut(text, buffer, size);
}

// Counts UTF-8 bytes for other threads' windows, so the A length can exceed the W length: "é"
// counts 2 here and 1 in GetWindowTextLengthW.
int GetWindowTextLengthA(HWND hwnd) {
    std::u16string text;
    if (OwnThread(hwnd, &text))
        return static_cast<int>(SendMessageInternal(hwnd, WM_GETTEXTLENGTH, 0, 0, false));
    return static_cast<int>(Utf16ToUtf8(text.c_str()).size());
}

int GetWindowTextLengthW(HWND hwnd) {
    std::u16string text;
    if (OwnThread(hwnd, &text))
        return static_cast<int>(SendMessageInternal(hwnd, WM_GETTEXTLENGTH, 0, 0, true));
    return static_cast<int>(text.size());
}

// ---- Geometry ------------------------------------------------------------------------------------

BOOL ShowWindow(HWND hwnd, int cmd) {
    // Foreign windows are forwarded. Returns the previous WS_VISIBLE bit. The size-state bits
    // change under the lock; WM_SHOWWINDOW and SetWindowPos follow only when visibility flips,
    // then WM_SIZE and WM_MOVE if the size state changed, and finally activation.
    if (IsForeignWindow(hwnd))
        return RemoteAction(hwnd, RemoteOp::kShow, cmd, RemotePlacement{});
    // The minimised and maximised states of a top-level window: what the command makes of the
    // two style bits (commands that only show or hide keep them).
    DWORD state = ~0u;
    switch (cmd) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        state = WS_MINIMIZE;
        break;
    case SW_MAXIMIZE:
        state = WS_MAXIMIZE;
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        state = 0;
        break;
    default:
        break;
    }
    bool was, child, state_changed = false;
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w || w == &DesktopLocked())
            return FALSE;
        was = (w->style & WS_VISIBLE) != 0;
        child = (w->style & WS_CHILD) != 0;
        // Children keep their size-state bits, and ~0u means keep. SW_MAXIMIZE on a minimised
        // window replaces WS_MINIMIZE with WS_MAXIMIZE and triggers a fresh WM_SIZE with
        // SIZE_MAXIMIZED.
        if (!child && state != ~0u && (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) != state) {
            w->style = (w->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | state;
            state_changed = true;
        }
    }
    // Every command other than SW_HIDE counts as showing, SW_MINIMIZE included.
    bool show = cmd != SW_HIDE;
    if (show != was) {
        SendMessageInternal(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0, true);
        UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    }
    if (state_changed)
        SendSizeAndMove(hwnd);
    // Only shown top-level windows are activated, and never for the commands that explicitly avoid
    // activation.
    bool activate = show && !child && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE &&
                    cmd != SW_SHOWMINNOACTIVE && cmd != SW_MINIMIZE;
    if (activate)
        SetActiveWindow(hwnd);
    return was;
}

// Keeps z-order and activation. repaint FALSE adds SWP_NOREDRAW, which skips invalidating newly
// exposed client area.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}


// With NOMOVE or NOSIZE, the current values are filled in so the WM_WINDOWPOSCHANGING handler sees
// a complete position it may alter; the values applied are those left after it. Then visibility,
// frame, z-order, surface size and invalidation are updated under the lock, and
// WM_WINDOWPOSCHANGED reports flags telling whether the client area moved or resized.
BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
    if (IsForeignWindow(hwnd))
        return RemoteAction(hwnd, RemoteOp::kSetPos, 0, RemotePlacement{insert_after, x, y, cx, cy, flags});
    WINDOWPOS wp{hwnd, insert_after, x, y, cx, cy, flags};
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w || w == &DesktopLocked())
            return FALSE;
        if (flags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = w->rect.right - w->rect.left;
            wp.cy = w->rect.bottom - w->rect.top;
        }
    }
    if (!(flags & SWP_NOSENDCHANGING))
        SendMessageInternal(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp), true);
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        if (!w)
            return FALSE;
        bool was_visible = IsVisibleLocked(*w);
        RECT old_rect = w->rect, old_client = ClientRectInWindowLocked(*w);
        // The rect is rewritten only when moving or sizing is requested, and negative sizes become
        // zero.
        if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE))
            w->rect = RECT{wp.x, wp.y, wp.x + std::max(wp.cx, 0), wp.y + std::max(wp.cy, 0)};
        if (flags & SWP_SHOWWINDOW)
            w->style |= WS_VISIBLE;
        if (flags & SWP_HIDEWINDOW)
            w->style &= ~WS_VISIBLE;
        if (flags & SWP_FRAMECHANGED)
            w->insets = InsetsOfLocked(*w);
        // HWND_BOTTOM puts the window last. The top and topmost markers all put it first, with no
        // separate topmost band. A sibling handle puts it right after that sibling, or first if
        // not found. With siblings [A,B,C], placing C after A gives [A,B] then [A,C,B].
        if (!(flags & SWP_NOZORDER)) {
            auto& sib = SiblingListLocked(*w);
            sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
            auto pos = sib.begin();
            if (wp.hwndInsertAfter == HWND_BOTTOM)
                pos = sib.end();
            else if (wp.hwndInsertAfter != HWND_TOP && wp.hwndInsertAfter != HWND_TOPMOST &&
                     wp.hwndInsertAfter != HWND_NOTOPMOST) {
                auto it = std::find(sib.begin(), sib.end(), wp.hwndInsertAfter);
                if (it != sib.end())
                    pos = it + 1;
            }
            sib.insert(pos, hwnd);
        }
        // sized compares client dimensions and moved compares the client origin in parent
        // coordinates, so a frame change that shifts the client area counts as a move even when
        // the rect is unchanged.
        RECT client = ClientRectInWindowLocked(*w);
        int ow = old_client.right - old_client.left, oh = old_client.bottom - old_client.top;
        int nw = client.right - client.left, nh = client.bottom - client.top;
        bool sized = ow != nw || oh != nh;
        bool moved = old_rect.left + old_client.left != w->rect.left + client.left ||
                     old_rect.top + old_client.top != w->rect.top + client.top;
        wp.flags = flags | (sized ? 0 : kSwpNoClientSize) | (moved ? 0 : kSwpNoClientMove);
        SyncSurfaceLocked(*w);
        bool visible = IsVisibleLocked(*w);
        // A window that just became visible is invalidated with its subtree. On a resize, only the
        // newly exposed area is invalidated unless the class redraw bit for a changed dimension is
        // set. Going from 100x50 to 120x50 without CS_HREDRAW invalidates the strip from x 100 to
        // 120; with CS_HREDRAW, the whole client.
        if (visible && !was_visible) {
            InvalidateTreeLocked(*w);
        } else if (visible && sized && !(flags & SWP_NOREDRAW)) {
            UINT cs = w->cls ? w->cls->style : 0;
            Region exposed(RECT{0, 0, nw, nh});
            if (!((cs & CS_HREDRAW) && ow != nw) && !((cs & CS_VREDRAW) && oh != nh))
                exposed.Subtract(RECT{0, 0, ow, oh});
            InvalidateLocked(*w, exposed, true);
        }
        // Hiding discards any pending update region.
        if (was_visible && !visible)
            w->update.Clear();
    }
    SendMessageInternal(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp), true);
    return TRUE;
}

// The client rect always starts at 0,0; the desktop reports the screen size.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w || !rect)
        return FALSE;
    if (w == &DesktopLocked()) {
        *rect = RECT{0, 0, SystemMetricLocked(SM_CXSCREEN), SystemMetricLocked(SM_CYSCREEN)};
        return TRUE;
    }
    RECT c = ClientRectInWindowLocked(*w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w || !rect)
        return FALSE;
    if (w == &DesktopLocked()) {
        *rect = RECT{0, 0, SystemMetricLocked(SM_CXSCREEN), SystemMetricLocked(SM_CYSCREEN)};
        return TRUE;
    }
    POINT o = WindowOriginOnScreenLocked(*w);
    *rect = RECT{o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
    return TRUE;
}

// Grows a client rect into a window rect using the same insets as windows, with no scroll bars.
// With a thick frame and caption, {0,0,200,100} becomes {-4,-23,204,104}.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD ex_style) {
    if (!rect)
        return FALSE;
    RECT in = NonClientInsets(style, ex_style, menu != FALSE);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

// The desktop's client origin is 0,0; unknown handles give false.
static bool ClientOrigin(HWND hwnd, POINT& o) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(hwnd);
    if (!w)
        return false;
    o = w == &DesktopLocked() ? POINT{0, 0} : ClientOriginOnScreenLocked(*w);
    return true;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT pt) {
    POINT o;
    if (!pt || !ClientOrigin(hwnd, o))
        return FALSE;
    pt->x -= o.x;
    pt->y -= o.y;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT pt) {
    POINT o;
    if (!pt || !ClientOrigin(hwnd, o))
        return FALSE;
    pt->x += o.x;
    pt->y += o.y;
    return TRUE;
}

// A null from or to means screen coordinates. If from's client origin is (110,60) and to's is
// (10,20), each point shifts by (100,40), and the result packs dx in the low word and dy in the
// high word. An unknown handle returns 0 and leaves the points unchanged.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    POINT a{0, 0}, b{0, 0};
    if ((from && !ClientOrigin(from, a)) || (to && !ClientOrigin(to, b)))
        return 0;
    int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG(dx, dy);
}

// Scans children from the top of the z-order, skipping hidden ones and testing each whole window
// rect in screen coordinates. When the hit is disabled, a deep search returns the parent, while a
// shallow one returns the disabled child. A deep search returns the innermost enabled hit, falling
// back to h; no hit gives null.
static HWND ChildAtLocked(Window& parent, POINT screen, bool deep) {
    for (HWND h : parent.children) {
        Window* c = FindWindowLocked(h);
        if (!c || !(c->style & WS_VISIBLE))
            continue;
        POINT o = WindowOriginOnScreenLocked(*c);
        RECT r{o.x, o.y, o.x + (c->rect.right - c->rect.left), o.y + (c->rect.bottom - c->rect.top)};
        if (!PtInRect(&r, screen))
            continue;
        if (c->style & WS_DISABLED)
            return deep ? parent.handle : h;
        if (!deep)
            return h;
        HWND inner = ChildAtLocked(*c, screen, true);
        return inner ? inner : h;
    }
    return nullptr;
}

HWND WindowFromPoint(POINT pt) {
    UiLock lock(UiMutex());
    return ChildAtLocked(DesktopLocked(), pt, true);
}

// pt is in the parent's client coordinates, and points outside the client area give null. Inside
// it, the first child in z-order whose window rect contains the point is returned, hidden or
// disabled ones included; otherwise the parent itself.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
    UiLock lock(UiMutex());
    Window* w = FindWindowLocked(parent);
    if (!w)
        return nullptr;
    POINT o = ClientOriginOnScreenLocked(*w);
    POINT screen{pt.x + o.x, pt.y + o.y};
    RECT c = ClientRectInWindowLocked(*w);
    if (pt.x < 0 || pt.y < 0 || pt.x >= c.right - c.left || pt.y >= c.bottom - c.top)
        return nullptr;
    for (HWND h : w->children) {
        Window* ch = FindWindowLocked(h);
        if (!ch)
            continue;
        POINT co = WindowOriginOnScreenLocked(*ch);
        RECT r{co.x, co.y, co.x + (ch->rect.right - ch->rect.left), co.y + (ch->rect.bottom - ch->rect.top)};
        if (PtInRect(&r, screen))
            return h;
    }
    return parent;
}
