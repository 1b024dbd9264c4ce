// The tooltip class: a pop-up that shows a tool's text once the mouse rested on it for the initial
// delay (a window timer), and hides it when the mouse leaves, a button goes down or the automatic
// pop delay runs out. Tools are rectangles of a window or whole windows (TTF_IDISHWND); mouse
// messages reach the tooltip through TTM_RELAYEVENT or, with TTF_SUBCLASS, by subclassing.
#include "controls_internal.h"

#include <algorithm>
#include <cstring>

#include "text_internal.h"

namespace win32 {

namespace {

// Timer ids told apart in WM_TIMER: the show timer ends the initial or reshow wait, the pop timer
// the autopop time.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
// Pixels between the tip's border and its text on each side.
constexpr int kMargin = 4;
constexpr size_t kDispInfoUnits = 80;  // the szText buffer of NMTTDISPINFO

// A tool is known by its (hwnd, id) pair; with TTF_IDISHWND the id holds the tool's own window,
// otherwise rect is an area in hwnd's client coordinates. Text comes from string_id when set, else
// from text, or from the owner when callback is set.
struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    std::u16string text;
    bool callback = false;
    UINT string_id = 0;  // text from a string resource of hinst
    LPARAM param = 0;
};

// max_width -1 keeps each tip on one line; 0 or more wraps at that width. Delays are in
// milliseconds, and lines is measured at each show for the test summary.
struct TooltipState {
    HFONT font = nullptr;
    std::vector<Tool> tools;
    bool active = true;
    int max_width = -1;
    int initial = 500, autopop = 5000, reshow = 100;
    // The tool under the mouse (pending until the initial delay passed), and the one shown.
    bool has_pending = false;
    HWND pending_hwnd = nullptr;
    UINT_PTR pending_id = 0;
    bool shown = false;
    HWND shown_hwnd = nullptr;
    UINT_PTR shown_id = 0;
    int lines = 0;
};

// Index of the tool with this pair, or -1; TTM_ADDTOOL replaces a tool with the same pair, so
// there is at most one.
int FindTool(const TooltipState& s, HWND hwnd, UINT_PTR id) {
    for (size_t i = 0; i < s.tools.size(); ++i)
        if (s.tools[i].hwnd == hwnd && s.tools[i].id == id)
            return static_cast<int>(i);
    return -1;
}

// ---- Subclassed tool windows --------------------------------------------------------------------

struct Subclass {
    // For one subclassed window: the procedure it had before and each tooltip its mouse messages
    // go to, listed once.
    WNDPROC old = nullptr;
    std::vector<HWND> tooltips;
};

std::map<HWND, Subclass>& Subclasses() {
    // Allocated once and never freed, so the map outlives other static objects; each access shown
    // here holds UiMutex.
    static auto* map = new std::map<HWND, Subclass>;
    return *map;
}

bool IsMouseMessage(UINT msg) {
    return msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST;
}

// Copies the entry under the lock and sends after releasing it, so the tooltips' handlers never
// run while it is held. On WM_NCDESTROY the entry is dropped and the old procedure put back before
// the message is forwarded.
LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    WNDPROC old = nullptr;
    std::vector<HWND> tooltips;
    {
        UiLock lock(UiMutex());
        auto it = Subclasses().find(hwnd);
        if (it == Subclasses().end())
            return DefWindowProcW(hwnd, msg, wparam, lparam);
        old = it->second.old;
        tooltips = it->second.tooltips;
        if (msg == WM_NCDESTROY)
            Subclasses().erase(it);
    }
    if (IsMouseMessage(msg)) {
        // lParam keeps the window's client coordinates, which Relay hit-tests against.
        MSG relay{hwnd, msg, wparam, lparam, GetMessageTime(), {}};
        for (HWND tip : tooltips)
            if (IsWindow(tip))
                SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relay));
    }
    if (msg == WM_NCDESTROY)
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    return CallWindowProcW(old, hwnd, msg, wparam, lparam);
}

// A window already subclassed only gains this tooltip, once; otherwise its current procedure is
// saved before SubclassProc replaces it, so SubclassProc has somewhere to forward.
void SubclassFor(HWND target, HWND tooltip) {
    if (!IsWindow(target))
        return;
    {
        UiLock lock(UiMutex());
        auto it = Subclasses().find(target);
        if (it != Subclasses().end()) {
            auto& tips = it->second.tooltips;
            if (std::find(tips.begin(), tips.end(), tooltip) == tips.end())
                tips.push_back(tooltip);
            return;
        }
    }
    auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(target, GWLP_WNDPROC));
    UiLock lock(UiMutex());
    Subclasses()[target] = Subclass{old, {tooltip}};
    lock.unlock();
    SetWindowLongPtrW(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc));
}

/// Stops relaying a window's mouse messages to a tooltip; the window gets its own procedure back
/// once no tooltip listens and nobody subclassed it after us.
void UnsubclassFor(HWND target, HWND tooltip) {
    WNDPROC restore = nullptr;
    {
        UiLock lock(UiMutex());
        auto it = Subclasses().find(target);
        if (it == Subclasses().end())
            return;
        auto& tips = it->second.tooltips;
        // Removes every entry for this tooltip; other tooltips still listening keep the subclass
        // in place.
        tips.erase(std::remove(tips.begin(), tips.end(), tooltip), tips.end());
        if (!tips.empty())
            return;
        restore = it->second.old;
    }
    if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(target, GWLP_WNDPROC)) != SubclassProc)
        return;  // someone subclassed it after us: keep relaying (to nobody) through our procedure
    SetWindowLongPtrW(target, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(restore));
    UiLock lock(UiMutex());
    Subclasses().erase(target);
}

// The window whose mouse messages feed the tool: the whole-window tool itself, else the window
// owning the rectangle.
HWND SubclassTarget(const Tool& t) {
    return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
}

// ---- Tools --------------------------------------------------------------------------------------

/// Reads a TOOLINFO of either width; false when the record is too small.
bool ReadToolInfo(LPARAM lparam, bool ansi, Tool& out, bool with_text) {
    if (!lparam)
        return false;
    const auto* w = reinterpret_cast<const TTTOOLINFOW*>(lparam);  // same layout for both widths
    // Records shorter than TTTOOLINFOW_V1_SIZE are refused; lParam is read only from records at
    // least TTTOOLINFOW_V2_SIZE long and is 0 otherwise.
    if (w->cbSize < TTTOOLINFOW_V1_SIZE)
        return false;
    out.flags = w->uFlags;
    out.hwnd = w->hwnd;
    out.id = w->uId;
    out.rect = w->rect;
    out.hinst = w->hinst;
    out.param = w->cbSize >= TTTOOLINFOW_V2_SIZE ? w->lParam : 0;
    // Deleting a tool or moving its rectangle needs only the pair and rect, so the text fields are
    // skipped.
    if (!with_text)
        return true;
    auto text = reinterpret_cast<uintptr_t>(w->lpszText);
    // lpszText -1 marks a callback tool, an integer resource value a string id to load from hinst,
    // anything else a string copied now; the other sources are cleared first so the new one
    // replaces them.
    out.callback = text == static_cast<uintptr_t>(-1);
    out.string_id = 0;
    out.text.clear();
    if (out.callback)
        return true;
    if (text && IsIntResource(w->lpszText)) {
        out.string_id = static_cast<UINT>(text);
        return true;
    }
    out.text = TextArgument(static_cast<LPARAM>(text), ansi);
    return true;
}

/// Whether the tool's window wants ANSI notifications.
bool WantsAnsi(HWND hwnd) {
    // False for a null window; otherwise the window's answer to NF_QUERY decides.
    return hwnd && SendMessageW(hwnd, WM_NOTIFYFORMAT, 0, NF_QUERY) == NFR_ANSI;
}

/// The text to show: stored, from a string resource, or asked for with TTN_GETDISPINFO.
std::u16string ToolText(HWND tooltip, const std::shared_ptr<TooltipState>& s, HWND hwnd, UINT_PTR id) {
    int at = FindTool(*s, hwnd, id);
    if (at < 0)
        return {};
    // A copy, since the notification below runs code that may add or remove tools and move the
    // vector.
    Tool tool = s->tools[static_cast<size_t>(at)];
    if (tool.string_id) {
        const char16_t* resource = nullptr;
        // With a buffer length of 0, LoadStringW hands back a read-only pointer into the resource
        // that is not terminated, so n gives the length.
        int n = LoadStringW(tool.hinst, tool.string_id, reinterpret_cast<LPWSTR>(&resource), 0);
        return n > 0 && resource ? std::u16string(resource, static_cast<size_t>(n)) : std::u16string();
    }
    if (!tool.callback)
        return tool.text;
    std::u16string text;
    UINT flags = 0;
    HINSTANCE hinst = nullptr;
    const void* answer = nullptr;
    // Narrow when NotifiesUnicode is false for the tooltip or the tool's window answers NFR_ANSI.
    bool ansi = !NotifiesUnicode(tooltip) || WantsAnsi(hwnd);
    // The answer goes into our own buffer of kDispInfoUnits units, terminated after the call.
    if (ansi) {
        NMTTDISPINFOA info{};
        info.lpszText = info.szText;
        info.uFlags = tool.flags;
        info.lParam = tool.param;
        info.hdr.hwndFrom = tooltip;
        info.hdr.idFrom = id;
        info.hdr.code = TTN_GETDISPINFOA;
        SendMessageW(hwnd, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&info));
        info.szText[kDispInfoUnits - 1] = '\0';
        flags = info.uFlags;
        hinst = info.hinst;
        answer = info.lpszText;
        // The owner may write into szText, point lpszText at its own string, or return a resource
        // id; the callback marker is never taken as text.
        if (info.lpszText == info.szText)
            text = Utf8ToUtf16(info.szText);
        else if (info.lpszText && !IsIntResource(info.lpszText) && info.lpszText != LPSTR_TEXTCALLBACKA)
            text = Utf8ToUtf16(info.lpszText);
    } else {
        NMTTDISPINFOW info{};
        info.lpszText = info.szText;
        info.uFlags = tool.flags;
        info.lParam = tool.param;
        info.hdr.hwndFrom = tooltip;
        info.hdr.idFrom = id;
        info.hdr.code = TTN_GETDISPINFOW;
        SendMessageW(hwnd, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&info));
        info.szText[kDispInfoUnits - 1] = u'\0';
        flags = info.uFlags;
        hinst = info.hinst;
        answer = info.lpszText;
        if (info.lpszText == info.szText)
            text = info.szText;
        else if (info.lpszText && !IsIntResource(info.lpszText) && info.lpszText != LPSTR_TEXTCALLBACKW)
            text = info.lpszText;
    }
    // A resource id with an hinst replaces any text read above; an id without hinst leaves the
    // text empty.
    if (answer && IsIntResource(answer) && hinst) {
        const char16_t* resource = nullptr;
        int n = LoadStringW(hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(answer)), reinterpret_cast<LPWSTR>(&resource), 0);
        if (n > 0 && resource)
            text.assign(resource, static_cast<size_t>(n));
    }
    // TTF_DI_SETITEM keeps the answer: the text is stored and the tool stops being a callback, so
    // later shows do not ask again.
    if (flags & TTF_DI_SETITEM) {
        // The tool may be gone after the callback: look it up again.
        int again = FindTool(*s, hwnd, id);
        if (again >= 0) {
            s->tools[static_cast<size_t>(again)].text = text;
            s->tools[static_cast<size_t>(again)].callback = false;
        }
    }
    return text;
}

UINT TextFormat(HWND tooltip, const TooltipState& s) {
    UINT format = DT_LEFT | DT_TOP | DT_EXPANDTABS;
    // TTS_NOPREFIX draws ampersands as they are; otherwise prefix characters are hidden.
    format |= (GetWindowLongW(tooltip, GWL_STYLE) & TTS_NOPREFIX) ? DT_NOPREFIX : DT_HIDEPREFIX;
    format |= s.max_width >= 0 ? DT_WORDBREAK : DT_SINGLELINE;
    return format;
}

/// The text's size as the tip lays it out, and its number of lines.
SIZE MeasureText(HWND tooltip, const TooltipState& s, const std::u16string& text, int* lines) {
    HDC dc = GetDC(tooltip);
    HGDIOBJ old = s.font ? SelectObject(dc, s.font) : nullptr;
    // Without a maximum width the text is measured on one line up to 0x7FFF pixels wide.
    RECT r{0, 0, s.max_width >= 0 ? s.max_width : 0x7FFF, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, TextFormat(tooltip, s) | DT_CALCRECT);
    *lines = std::max(1, static_cast<int>((r.bottom - r.top) / LineHeight(dc)));
    if (old)
        SelectObject(dc, old);
    ReleaseDC(tooltip, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

NMHDR ToolHeader(HWND tooltip, UINT_PTR id, UINT code) {
    NMHDR h{};
    h.hwndFrom = tooltip;
    h.idFrom = id;
    h.code = code;
    return h;
}

// Kills both timers and forgets the pending tool even when nothing is shown; TTN_POP goes, after
// hiding, to the shown tool's window and only if it still exists.
void Pop(HWND tooltip, const std::shared_ptr<TooltipState>& s) {
    KillTimer(tooltip, kShowTimer);
    KillTimer(tooltip, kPopTimer);
    s->has_pending = false;
    if (!s->shown)
        return;
    s->shown = false;
    ShowWindow(tooltip, SW_HIDE);
    NMHDR h = ToolHeader(tooltip, s->shown_id, TTN_POP);
    if (IsWindow(s->shown_hwnd))
        SendMessageW(s->shown_hwnd, WM_NOTIFY, s->shown_id, reinterpret_cast<LPARAM>(&h));
}

void Show(HWND tooltip, const std::shared_ptr<TooltipState>& s) {
    KillTimer(tooltip, kShowTimer);
    // Runs when the show timer fires or the shown tool's text is updated; an inactive tooltip or
    // no pending tool does nothing.
    if (!s->has_pending || !s->active)
        return;
    HWND hwnd = s->pending_hwnd;
    UINT_PTR id = s->pending_id;
    s->has_pending = false;
    std::u16string text = ToolText(tooltip, s, hwnd, id);
    int at = FindTool(*s, hwnd, id);
    // The text callback can remove the tool, so it is looked up again; empty text shows nothing,
    // and the pending tool stays cleared.
    if (at < 0 || text.empty() || !IsWindow(tooltip))
        return;
    Tool tool = s->tools[static_cast<size_t>(at)];
    // Stored as window text, which Paint reads back through WindowTextOf.
    DefWindowProcW(tooltip, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SIZE size = MeasureText(tooltip, *s, text, &s->lines);
    // Below the mouse (or below a whole-window tool's middle when the mouse is elsewhere).
    POINT at_point;
    GetCursorPos(&at_point);
    RECT area = tool.rect;
    HWND owner = tool.hwnd;
    if (tool.flags & TTF_IDISHWND) {
        owner = reinterpret_cast<HWND>(tool.id);
        GetClientRect(owner, &area);
    }
    POINT corner{area.left, area.bottom};
    ClientToScreen(owner, &corner);
    if (!PtInRect(&area, [&] {
            POINT p = at_point;
            ScreenToClient(owner, &p);
            return p;
        }()))
        at_point = corner;
    // Text size plus kMargin on every side, grown by the frame of the tooltip's styles: 100x13
    // text needs 108x21 before borders. The window goes 20 pixels below the chosen point.
    RECT frame{0, 0, size.cx + 2 * kMargin, size.cy + 2 * kMargin};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(tooltip, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(tooltip, GWL_EXSTYLE)));
    // Marked shown before TTN_SHOW, so a TTM_POP sent while the owner handles it hides the tip.
    s->shown = true;
    s->shown_hwnd = hwnd;
    s->shown_id = id;
    SetWindowPos(tooltip, HWND_TOPMOST, at_point.x, at_point.y + 20, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOACTIVATE);
    NMHDR h = ToolHeader(tooltip, id, TTN_SHOW);
    LRESULT placed = SendMessageW(hwnd, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&h));
    (void)placed;
    // The owner may have destroyed the tooltip while handling the notification.
    if (!IsWindow(tooltip))
        return;
    ShowWindow(tooltip, SW_SHOWNOACTIVATE);
    InvalidateRect(tooltip, nullptr, TRUE);
    // An autopop of 0 or less keeps the tip up until something else pops it.
    if (s->autopop > 0)
        SetTimer(tooltip, kPopTimer, static_cast<UINT>(s->autopop), nullptr);
}

/// The tool under a point of a window's client area, if any.
bool ToolAt(const TooltipState& s, HWND hwnd, POINT pt, HWND& tool_hwnd, UINT_PTR& tool_id) {
    // Tools are tried in the order added and the first match wins; a whole-window tool matches any
    // point of its window, a rectangle tool needs its window and a point inside.
    for (const Tool& t : s.tools) {
        if (t.flags & TTF_IDISHWND) {
            if (reinterpret_cast<HWND>(t.id) == hwnd) {
                tool_hwnd = t.hwnd;
                tool_id = t.id;
                return true;
            }
            continue;
        }
        if (t.hwnd == hwnd && PtInRect(&t.rect, pt)) {
            tool_hwnd = t.hwnd;
            tool_id = t.id;
            return true;
        }
    }
    return false;
}

void Relay(HWND tooltip, const std::shared_ptr<TooltipState>& s, const MSG& m) {
    if (!s->active)
        return;
    switch (m.message) {
    // Any button going down or up hides the tip and cancels a pending one.
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        Pop(tooltip, s);
        return;
    case WM_MOUSEMOVE:
        break;
    default:
        return;
    }
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    POINT pt{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
    if (!ToolAt(*s, m.hwnd, pt, hwnd, id)) {
        Pop(tooltip, s);
        return;
    }
    // Moving within the shown or pending tool changes nothing, so the delay does not restart on
    // every move.
    if (s->shown && s->shown_hwnd == hwnd && s->shown_id == id)
        return;
    if (s->has_pending && s->pending_hwnd == hwnd && s->pending_id == id)
        return;
    bool was_shown = s->shown;
    Pop(tooltip, s);
    s->has_pending = true;
    s->pending_hwnd = hwnd;
    s->pending_id = id;
    // A tip that was showing makes the next one wait the reshow delay instead of the initial one,
    // 100 rather than 500 ms by default; at least 1 ms is used.
    SetTimer(tooltip, kShowTimer, static_cast<UINT>(std::max(1, was_shown ? s->reshow : s->initial)), nullptr);
}

void Paint(HWND tooltip, const std::shared_ptr<TooltipState>& s) {
    ControlPaint paint(tooltip, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    // Info-colored background with a window-frame border, then the stored text inside the margins
    // in the format it was measured with.
    FillSolid(dc, paint.client(), GetSysColor(COLOR_INFOBK));
    FrameSolid(dc, paint.client(), GetSysColor(COLOR_WINDOWFRAME));
    std::u16string text = WindowTextOf(tooltip);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    SetBkMode(dc, TRANSPARENT);
    RECT r{kMargin, kMargin, paint.client().right - kMargin, paint.client().bottom - kMargin};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, TextFormat(tooltip, *s));
}

void SetDelay(TooltipState& s, WPARAM which, int ms) {
    // A negative time restores the default; TTDT_AUTOMATIC derives all three from one value, so
    // 400 gives initial 400, autopop 4000 and reshow 80. Unknown kinds are ignored.
    bool reset = ms < 0;
    switch (which) {
    case TTDT_AUTOMATIC:
        s.initial = reset ? 500 : ms;
        s.autopop = reset ? 5000 : ms * 10;
        s.reshow = reset ? 100 : ms / 5;
        break;
    case TTDT_INITIAL: s.initial = reset ? 500 : ms; break;
    case TTDT_AUTOPOP: s.autopop = reset ? 5000 : ms; break;
    case TTDT_RESHOW: s.reshow = reset ? 100 : ms; break;
    default: break;
    }
}

}  // namespace

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto s = StateForMessage<TooltipState>(hwnd, msg);
    // Done before the state check, so it applies at creation whatever StateForMessage returns.
    if (msg == WM_NCCREATE) {
        // A tooltip is a pop-up whatever style it was made with.
        LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(style) & ~(WS_CHILD | WS_CAPTION)) | WS_POPUP));
    }
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    if (HandleCommonControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    // Only the four A tool messages carry narrow TOOLINFO text.
    bool ansi = msg == TTM_ADDTOOLA || msg == TTM_DELTOOLA || msg == TTM_NEWTOOLRECTA || msg == TTM_UPDATETIPTEXTA;
    switch (msg) {
    case WM_NCDESTROY: {
        // Undoes each subclass this tooltip set up, then goes on to the default procedure.
        for (const Tool& t : s->tools)
            if (t.flags & TTF_SUBCLASS)
                UnsubclassFor(SubclassTarget(t), hwnd);
        break;
    }
    case WM_NCHITTEST:
        // Mouse hits pass through to the window beneath the tip.
        return HTTRANSPARENT;
    case TTM_ADDTOOLA:
    case TTM_ADDTOOLW: {
        Tool t;
        if (!ReadToolInfo(lparam, ansi, t, true))
            return FALSE;
        // Adding an existing pair replaces that tool; subclassing happens only when the new flags
        // ask for it.
        int at = FindTool(*s, t.hwnd, t.id);
        if (at >= 0)
            s->tools[static_cast<size_t>(at)] = t;
        else
            s->tools.push_back(t);
        if (t.flags & TTF_SUBCLASS)
            SubclassFor(SubclassTarget(t), hwnd);
        return TRUE;
    }
    case TTM_DELTOOLA:
    case TTM_DELTOOLW: {
        Tool t;
        if (!ReadToolInfo(lparam, ansi, t, false))
            return 0;
        int at = FindTool(*s, t.hwnd, t.id);
        if (at < 0)
            return 0;
        // A copy, since its flags are needed after the erase; deleting the shown or pending tool
        // pops the tip. The answer is 0 in every case.
        Tool gone = s->tools[static_cast<size_t>(at)];
        s->tools.erase(s->tools.begin() + at);
        if ((s->shown && s->shown_hwnd == t.hwnd && s->shown_id == t.id) ||
            (s->has_pending && s->pending_hwnd == t.hwnd && s->pending_id == t.id))
            Pop(hwnd, s);
        if (gone.flags & TTF_SUBCLASS)
            UnsubclassFor(SubclassTarget(gone), hwnd);
        return 0;
    }
    case TTM_NEWTOOLRECTA:
    case TTM_NEWTOOLRECTW: {
        Tool t;
        if (!ReadToolInfo(lparam, ansi, t, false))
            return 0;
        int at = FindTool(*s, t.hwnd, t.id);
        if (at >= 0)
            s->tools[static_cast<size_t>(at)].rect = t.rect;
        return 0;
    }
    case TTM_UPDATETIPTEXTA:
    case TTM_UPDATETIPTEXTW: {
        Tool t;
        if (!ReadToolInfo(lparam, ansi, t, true))
            return 0;
        int at = FindTool(*s, t.hwnd, t.id);
        if (at < 0)
            return 0;
        Tool& tool = s->tools[static_cast<size_t>(at)];
        tool.text = t.text;
        tool.callback = t.callback;
        tool.string_id = t.string_id;
        // A null hinst keeps the one given when the tool was added.
        if (t.hinst)
            tool.hinst = t.hinst;
        // A tip showing this tool is rebuilt at once with the new text, without waiting for a
        // delay again.
        if (s->shown && s->shown_hwnd == t.hwnd && s->shown_id == t.id) {
            s->has_pending = true;
            s->pending_hwnd = t.hwnd;
            s->pending_id = t.id;
            s->shown = false;
            Show(hwnd, s);
        }
        return 0;
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(s->tools.size());
    case TTM_SETMAXTIPWIDTH: {
        int old = s->max_width;
        s->max_width = static_cast<int>(lparam);
        return old;
    }
    case TTM_GETMAXTIPWIDTH:
        return s->max_width;
    case TTM_SETDELAYTIME:
        // The low word is read as signed, so 0xFFFF means -1 and resets to the default.
        SetDelay(*s, wparam, static_cast<int>(static_cast<short>(LOWORD(lparam))));
        return 0;
    case TTM_GETDELAYTIME:
        switch (wparam) {
        case TTDT_INITIAL: return s->initial;
        case TTDT_AUTOPOP: return s->autopop;
        case TTDT_RESHOW: return s->reshow;
        // TTDT_AUTOMATIC has no value of its own and answers 0.
        default: return 0;
        }
    case TTM_ACTIVATE:
        s->active = wparam != 0;
        // Deactivating hides the current tip; while inactive, Relay and Show ignore everything.
        if (!s->active)
            Pop(hwnd, s);
        return 0;
    case TTM_POP:
        Pop(hwnd, s);
        return 0;
    case TTM_RELAYEVENT:
        if (lparam)
            Relay(hwnd, s, *reinterpret_cast<const MSG*>(lparam));
        return 0;
    case WM_TIMER:
        if (wparam == kShowTimer)
            Show(hwnd, s);
        else if (wparam == kPopTimer)
            Pop(hwnd, s);
        return 0;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    default:
        // Test summary: tools N, plus the shown id and its line count while a tip is up.
        if (AnswerDescribe(msg, wparam, lparam, [&] {
                std::string text = "tools " + std::to_string(s->tools.size());
                if (s->shown)
                    text += " showing " + std::to_string(s->shown_id) + " lines " + std::to_string(s->lines);
                return text;
            }))
            return 1;
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
