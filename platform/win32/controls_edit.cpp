// The "Edit" class: single- and multi-line text fields. Lines of a multi-line edit end in CR LF.
// Positions count UTF-16 units of the text.
#include "controls_internal.h"

#include <algorithm>
#include <cstring>

#include "text_internal.h"

namespace win32 {

namespace {

// Upper bound and default for the length limit; EM_LIMITTEXT maps 0, negative or larger values
// back to it.
constexpr int kMaxLimit = 0x7FFFFFFE;
// Padding in pixels. Width checks subtract it on both sides, so a 100-pixel client leaves 96
// pixels for text. Paint starts the first line at kMargin / 2, which is 1.
constexpr int kMargin = 2;

// Per-window state reached through StateForMessage. The text itself lives in the default window
// text, so anchor and caret can point past its end after a change and are clamped before use.
struct EditState {
    HFONT font = nullptr;
    int anchor = 0;  // the selection runs from anchor to caret
    int caret = 0;
    int limit = kMaxLimit;
    // Set by ReplaceSelection, cleared by WM_SETTEXT, and read or written through EM_GETMODIFY and
    // EM_SETMODIFY.
    bool modified = false;
    // Set and cleared by WM_SETFOCUS and WM_KILLFOCUS; Paint shows the selection only while
    // focused unless ES_NOHIDESEL is set.
    bool focused = false;
    int scroll_x = 0;  // pixels of a single-line edit scrolled off to the left
};

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

// Asks for the length first and allocates one extra unit for the terminator WM_GETTEXT writes. It
// then trims to the count actually copied, so a negative result gives an empty string.
std::u16string TextOf(HWND hwnd) {
    LRESULT n = DefWindowProcW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::u16string text(static_cast<size_t>(std::max<LRESULT>(n, 0)) + 1, u'\0');
    LRESULT got = DefWindowProcW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
    return text;
}

void StoreText(HWND hwnd, const std::u16string& text) {
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The caret may lie before the anchor, for example after Shift+Left. With anchor 5 and caret 2,
// the selection is 2..5.
int SelStart(const EditState& s) { return std::min(s.anchor, s.caret); }
int SelEnd(const EditState& s) { return std::max(s.anchor, s.caret); }

void ClampSelection(EditState& s, int length) {
    s.anchor = std::clamp(s.anchor, 0, length);
    s.caret = std::clamp(s.caret, 0, length);
}

/// A single-line edit without ES_AUTOHSCROLL takes no more text than it can show.
bool FitsWithoutScrolling(HWND hwnd, const EditState& s, const std::u16string& text) {
    // Only a plain single-line edit is bounded by width; auto-scroll and multi-line edits always
    // pass.
    DWORD style = StyleOf(hwnd);
    if (style & (ES_AUTOHSCROLL | ES_MULTILINE))
        return true;
    RECT r;
    GetClientRect(hwnd, &r);
    return FontTextWidth(hwnd, s.font, text) <= r.right - r.left - 2 * kMargin;
}

/// Keeps the caret of a single-line edit in view.
void ScrollToCaret(HWND hwnd, EditState& s, const std::u16string& text) {
    if (StyleOf(hwnd) & ES_MULTILINE)
        return;
    RECT r;
    GetClientRect(hwnd, &r);
    // At least 1, so a zero-width client still gives a usable range.
    int visible = std::max(1, static_cast<int>(r.right - r.left) - 2 * kMargin);
    int x = FontTextWidth(hwnd, s.font, text.substr(0, static_cast<size_t>(s.caret)));
    // With 96 visible pixels, a caret at x 120 and scroll_x 0, scroll_x becomes 24. Moving the
    // caret back to x 10, which is less than 24, then sets scroll_x to 10.
    if (x - s.scroll_x > visible)
        s.scroll_x = x - visible;
    if (x < s.scroll_x)
        s.scroll_x = x;
}

/// Replaces the selection with text as typing or EM_REPLACESEL does: the limit cuts what is
/// inserted (EN_MAXTEXT when anything was cut); EN_UPDATE then EN_CHANGE follow a change.
/// Returns false when nothing could be inserted.
bool ReplaceSelection(HWND hwnd, const std::shared_ptr<EditState>& s, std::u16string insert, bool typed) {
    std::u16string text = TextOf(hwnd);
    ClampSelection(*s, static_cast<int>(text.size()));
    int start = SelStart(*s), end = SelEnd(*s);
    DWORD style = StyleOf(hwnd);
    // A single-line edit keeps only what comes before the first CR or LF, so "ab\r\ncd" inserts
    // "ab".
    if (!(style & ES_MULTILINE)) {
        size_t stop = insert.find_first_of(u"\r\n");
        if (stop != std::u16string::npos)
            insert.resize(stop);
    }
    if (style & ES_UPPERCASE)
        for (auto& c : insert)
            c = static_cast<char16_t>(UpperCase(c));
    if (style & ES_LOWERCASE)
        for (auto& c : insert)
            c = static_cast<char16_t>(LowerCase(c));
    // Room is the limit minus the text that stays once the selection is removed. With limit 10, 8
    // units of text and 2 selected, room is 4 and "abcdef" is cut to "abcd". If the remaining text
    // is already over the limit, room is 0.
    size_t room = static_cast<size_t>(std::max(0, s->limit - (static_cast<int>(text.size()) - (end - start))));
    bool cut = insert.size() > room;
    if (cut)
        insert.resize(room);
    std::u16string next = text.substr(0, static_cast<size_t>(start)) + insert + text.substr(static_cast<size_t>(end));
    // Only typed or pasted input is checked against the width, and a change that does not fit is
    // refused whole. EM_REPLACESEL, cut, clear and Delete skip this check.
    if (typed && !FitsWithoutScrolling(hwnd, *s, next)) {
        NotifyCommand(hwnd, EN_MAXTEXT);
        return false;
    }
    if (cut)
        NotifyCommand(hwnd, EN_MAXTEXT);
    // Nothing inserted into an empty selection changes nothing and sends no EN_UPDATE or
    // EN_CHANGE. The result is false only when the limit removed everything.
    if (insert.empty() && start == end)
        return !cut;
    StoreText(hwnd, next);
    // The caret lands after the inserted text and the selection collapses there.
    s->anchor = s->caret = start + static_cast<int>(insert.size());
    s->modified = true;
    ScrollToCaret(hwnd, *s, next);
    InvalidateRect(hwnd, nullptr, TRUE);
    NotifyCommand(hwnd, EN_UPDATE);
    NotifyCommand(hwnd, EN_CHANGE);
    return true;
}

bool CopySelection(HWND hwnd, const EditState& s) {
    // A password edit never copies, which also stops Ctrl+X and WM_CUT from deleting its text.
    if (StyleOf(hwnd) & ES_PASSWORD)
        return false;
    std::u16string text = TextOf(hwnd);
    // Both ends are clamped to the text length, because the state may be stale after the text
    // changed.
    int start = std::min(SelStart(s), static_cast<int>(text.size()));
    int end = std::min(SelEnd(s), static_cast<int>(text.size()));
    if (start >= end)
        return false;
    // A clipboard another window holds open stays as it is: nothing is copied, nothing waits.
    if (!OpenClipboard(hwnd))
        return false;
    std::u16string part = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    std::string narrow = Utf16ToUtf8(part);
    EmptyClipboard();
    // The wide copy includes its terminator. If an allocation fails, that format is skipped, but
    // true is still returned once the clipboard was opened; callers then delete the selection.
    if (HGLOBAL wide = GlobalAlloc(GMEM_MOVEABLE, (part.size() + 1) * sizeof(char16_t))) {
        std::memcpy(GlobalLock(wide), part.c_str(), (part.size() + 1) * sizeof(char16_t));
        GlobalUnlock(wide);
        SetClipboardData(CF_UNICODETEXT, wide);
    }
    // CF_TEXT holds the selection converted to UTF-8 bytes, with a trailing NUL.
    if (HGLOBAL ansi = GlobalAlloc(GMEM_MOVEABLE, narrow.size() + 1)) {
        std::memcpy(GlobalLock(ansi), narrow.c_str(), narrow.size() + 1);
        GlobalUnlock(ansi);
        SetClipboardData(CF_TEXT, ansi);
    }
    CloseClipboard();
    return true;
}

void Paste(HWND hwnd, const std::shared_ptr<EditState>& s) {
    if (StyleOf(hwnd) & ES_READONLY)
        return;
    if (!OpenClipboard(hwnd))
        return;
    std::u16string text;
    bool found = false;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        const auto* p = static_cast<const char16_t*>(GlobalLock(h));
        size_t units = GlobalSize(h) / sizeof(char16_t);
        if (p) {
            // Reading stops at the first NUL or at the block size, whichever comes first, so a
            // block without a terminator is still bounded.
            text.assign(p, std::find(p, p + units, u'\0'));
            found = true;
        }
        GlobalUnlock(h);
    }
    if (!found) {
        // CF_TEXT is read only when no CF_UNICODETEXT data could be locked, and its bytes are
        // decoded as UTF-8.
        if (HANDLE h = GetClipboardData(CF_TEXT)) {
            const auto* p = static_cast<const char*>(GlobalLock(h));
            size_t bytes = GlobalSize(h);
            if (p)
                text = Utf8ToUtf16(std::string(p, std::find(p, p + bytes, '\0')));
            GlobalUnlock(h);
        }
    }
    // The clipboard is closed before inserting. The text goes in as typed input, so the limit,
    // newline stripping and width rules of typing apply.
    CloseClipboard();
    ReplaceSelection(hwnd, s, text, true);
}

void SetSelection(HWND hwnd, EditState& s, int start, int end) {
    int length = static_cast<int>(TextOf(hwnd).size());
    // -1 collapses the selection onto the caret. Any other out-of-range value means the end of the
    // text.
    if (start == -1) {
        s.anchor = s.caret;  // no selection, the caret stays
    } else {
        if (start < 0 || start > length)
            start = length;
        if (end < 0 || end > length)
            end = length;
        // The caret goes to end, so EM_SETSEL(5, 2) leaves the caret at 2. With length 5,
        // EM_SETSEL(0, -1) selects everything with the caret at 5.
        s.anchor = start;
        s.caret = end;
    }
    ClampSelection(s, length);
    InvalidateRect(hwnd, nullptr, TRUE);
}

/// Start offsets of the lines of a text (CR LF, CR or LF end a line).
std::vector<int> LineStarts(const std::u16string& text) {
    // There is always at least one entry. For "ab\r\ncd" the result is {0, 4}, and for "ab\r\n" it
    // is also {0, 4}, ending on an empty last line.
    std::vector<int> starts{0};
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair advances i to the LF, so the pair starts only one new line.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (text[i] == u'\r' || text[i] == u'\n')
            starts.push_back(static_cast<int>(i + 1));
    }
    return starts;
}

// Counts the units from start up to the next CR, LF or the end of the text; start must lie within
// the text or at its end.
int LineLength(const std::u16string& text, int start) {
    int end = start;
    while (end < static_cast<int>(text.size()) && text[static_cast<size_t>(end)] != u'\r' &&
           text[static_cast<size_t>(end)] != u'\n')
        ++end;
    return end - start;
}

int LineOfChar(const std::vector<int>& starts, int pos) {
    // upper_bound finds the first start beyond pos, and the line is the one before it. With starts
    // {0, 4}, pos 3 gives 0 and pos 4 gives 1.
    auto it = std::upper_bound(starts.begin(), starts.end(), pos);
    return static_cast<int>(it - starts.begin()) - 1;
}

void TypeChar(HWND hwnd, const std::shared_ptr<EditState>& s, char16_t ch) {
    DWORD style = StyleOf(hwnd);
    // Control shortcuts are handled before the read-only check, so select-all and copy still work
    // in a read-only edit.
    switch (ch) {
    case 0x01:  // Ctrl+A
        SetSelection(hwnd, *s, 0, -1);
        return;
    case 0x03:  // Ctrl+C
        CopySelection(hwnd, *s);
        return;
    case 0x16:  // Ctrl+V
        Paste(hwnd, s);
        return;
    case 0x18:  // Ctrl+X
        // The selection is deleted only after a successful copy.
        if (!(style & ES_READONLY) && CopySelection(hwnd, *s))
            ReplaceSelection(hwnd, s, u"", false);
        return;
    default:
        break;
    }
    if (style & ES_READONLY)
        return;
    if (ch == u'\b') {
        // With no selection, Backspace first extends the anchor back one unit, or two right after
        // CR LF. With "ab\r\ncd" and the caret at 4, the anchor becomes 2 and the line break goes
        // as a whole.
        if (SelStart(*s) == SelEnd(*s)) {
            if (s->caret == 0)
                return;
            std::u16string text = TextOf(hwnd);
            int back = 1;
            if (s->caret >= 2 && text[static_cast<size_t>(s->caret - 1)] == u'\n' &&
                text[static_cast<size_t>(s->caret - 2)] == u'\r')
                back = 2;
            s->anchor = s->caret - back;
        }
        ReplaceSelection(hwnd, s, u"", true);
        return;
    }
    // Enter inserts CR LF only in a multi-line edit; a single-line edit ignores it.
    if (ch == u'\r') {
        if (style & ES_MULTILINE)
            ReplaceSelection(hwnd, s, u"\r\n", true);
        return;
    }
    if (ch < 0x20)
        return;
    // ES_NUMBER accepts only ASCII digits.
    if ((style & ES_NUMBER) && (ch < u'0' || ch > u'9'))
        return;
    ReplaceSelection(hwnd, s, std::u16string(1, ch), true);
}

void KeyDown(HWND hwnd, const std::shared_ptr<EditState>& s, UINT vk) {
    std::u16string text = TextOf(hwnd);
    int length = static_cast<int>(text.size());
    // GetKeyState is negative while the key is down.
    bool shift = GetKeyState(VK_SHIFT) < 0;
    int caret = s->caret;
    switch (vk) {
    case VK_LEFT: caret = std::max(0, caret - 1); break;
    case VK_RIGHT: caret = std::min(length, caret + 1); break;
    // Home and End go to the start and end of the whole text, not of the current line.
    case VK_HOME: caret = 0; break;
    case VK_END: caret = length; break;
    case VK_DELETE:
        if (StyleOf(hwnd) & ES_READONLY)
            return;
        if (SelStart(*s) == SelEnd(*s)) {
            if (s->caret >= length)
                return;
            // Delete with no selection selects the one unit after the caret and removes it; at the
            // end of the text it does nothing.
            s->anchor = s->caret + 1;
        }
        ReplaceSelection(hwnd, s, u"", false);
        return;
    default:
        return;
    }
    s->caret = caret;
    // Without Shift the anchor follows the caret and the selection collapses; with Shift the
    // anchor stays and the selection grows.
    if (!shift)
        s->anchor = caret;
    ScrollToCaret(hwnd, *s, text);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void Paint(HWND hwnd, const std::shared_ptr<EditState>& s) {
    ControlPaint paint(hwnd, s->font);
    HDC dc = paint.dc();
    if (!dc)
        return;
    DWORD style = StyleOf(hwnd);
    // Read-only and disabled edits take the static colours.
    bool face = (style & ES_READONLY) || !IsWindowEnabled(hwnd);
    HBRUSH bg = ControlColors(hwnd, dc, face ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, !face);
    FillRect(dc, &paint.client(), bg);
    if (!IsWindowEnabled(hwnd))
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    std::u16string text = TextOf(hwnd);
    // Each unit becomes one '*', so widths and positions match the masked text.
    if (style & ES_PASSWORD)
        text.assign(text.size(), u'*');
    int height = LineHeight(dc);
    int sel_start = SelStart(*s), sel_end = SelEnd(*s);
    bool show_sel = sel_start != sel_end && (s->focused || (style & ES_NOHIDESEL));
    // A single-line edit is drawn as one run covering the whole text, line breaks included.
    std::vector<int> starts = (style & ES_MULTILINE) ? LineStarts(text) : std::vector<int>{0};
    SetBkMode(dc, TRANSPARENT);
    COLORREF ink = GetTextColor(dc);
    for (size_t line = 0; line < starts.size(); ++line) {
        int start = starts[line];
        int length = (style & ES_MULTILINE) ? LineLength(text, start) : static_cast<int>(text.size());
        int y = kMargin / 2 + static_cast<int>(line) * height;
        // Drawing stops at the first line that starts below the client area.
        if (y > paint.client().bottom)
            break;
        std::u16string run = text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
        SIZE full{0, 0};
        GetTextExtentPoint32W(dc, run.c_str(), length, &full);
        // Only left-aligned text is shifted by scroll_x; centred and right-aligned text ignore it.
        int x = kMargin - s->scroll_x;
        DWORD align = style & (ES_CENTER | ES_RIGHT);
        if (align == ES_CENTER)
            x = (paint.client().right - full.cx) / 2;
        else if (align == ES_RIGHT)
            x = paint.client().right - kMargin - full.cx;
        TextOutW(dc, x, y, run.c_str(), length);
        // The selection is clipped to this line. For a line starting at 4 with length 2 and a
        // selection of 3..5, a is 0 and b is 1.
        int a = std::clamp(sel_start - start, 0, length), b = std::clamp(sel_end - start, 0, length);
        if (show_sel && a < b) {
            SIZE before{0, 0}, part{0, 0};
            GetTextExtentPoint32W(dc, run.c_str(), a, &before);
            GetTextExtentPoint32W(dc, run.c_str() + a, b - a, &part);
            RECT hl{x + before.cx, y, x + before.cx + part.cx, y + height};
            // The selected part is drawn over the normal text on a highlight fill, then the ink
            // colour is restored for the next line.
            FillSolid(dc, hl, GetSysColor(COLOR_HIGHLIGHT));
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            TextOutW(dc, hl.left, y, run.c_str() + a, b - a);
            SetTextColor(dc, ink);
        }
    }
}

LRESULT DialogCode(HWND hwnd) {
    LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    // A multi-line edit asks for all keys, so Enter and Tab reach it instead of the dialog.
    if (StyleOf(hwnd) & ES_MULTILINE)
        code |= DLGC_WANTALLKEYS;
    return code;
}

std::string Describe(HWND hwnd, const EditState& s) {
    (void)hwnd;
    return "selection " + std::to_string(SelStart(s)) + "-" + std::to_string(SelEnd(s));
}

}  // namespace

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // Without state, the message gets only default handling.
    auto s = StateForMessage<EditState>(hwnd, msg);
    if (!s)
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    LRESULT result = 0;
    // Messages shared by all controls are answered first and do not reach the switch.
    if (HandleControlBasics(hwnd, msg, wparam, lparam, s->font, &result))
        return result;
    bool ansi = MessageIsAnsi();
    switch (msg) {
    case WM_GETDLGCODE:
        return DialogCode(hwnd);
    case WM_SETTEXT:
        result = DefWindowProcW(hwnd, msg, wparam, lparam);
        // New text resets the selection, scroll and modified flag. Only a single-line edit sends
        // EN_UPDATE and EN_CHANGE here.
        s->anchor = s->caret = 0;
        s->scroll_x = 0;
        s->modified = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (!(StyleOf(hwnd) & ES_MULTILINE)) {
            NotifyCommand(hwnd, EN_UPDATE);
            NotifyCommand(hwnd, EN_CHANGE);
        }
        return result;
    case WM_CHAR:
        TypeChar(hwnd, s, static_cast<char16_t>(wparam));
        return 0;
    case WM_KEYDOWN:
        KeyDown(hwnd, s, static_cast<UINT>(wparam));
        return 0;
    case WM_LBUTTONDOWN:
        // A click only takes focus; it does not move the caret.
        SetFocus(hwnd);
        return 0;
    case WM_SETFOCUS:
        s->focused = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyCommand(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyCommand(hwnd, EN_KILLFOCUS);
        return 0;
    case EM_GETSEL: {
        int length = static_cast<int>(TextOf(hwnd).size());
        ClampSelection(*s, length);
        // Full positions are written through the pointers, but the return value packs each end
        // into 16 bits, capped at 0xFFFF. A start of 70000 returns 0xFFFF in the low word.
        DWORD start = static_cast<DWORD>(SelStart(*s)), end = static_cast<DWORD>(SelEnd(*s));
        if (wparam)
            *reinterpret_cast<DWORD*>(wparam) = start;
        if (lparam)
            *reinterpret_cast<DWORD*>(lparam) = end;
        return MAKELONG(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_SETSEL:
        // Casting to int turns a WPARAM of -1 into -1, which SetSelection treats as the collapse
        // case.
        SetSelection(hwnd, *s, static_cast<int>(wparam), static_cast<int>(lparam));
        return 0;
    case EM_REPLACESEL:
        ReplaceSelection(hwnd, s, TextArgument(lparam, ansi), false);
        return 0;
    case EM_LIMITTEXT: {
        int limit = static_cast<int>(wparam);
        // Text already longer than the new limit is kept; only later insertions are cut.
        s->limit = (limit <= 0 || limit > kMaxLimit) ? kMaxLimit : limit;
        return 0;
    }
    case EM_GETLIMITTEXT:
        return s->limit;
    case EM_SETREADONLY: {
        DWORD style = StyleOf(hwnd);
        // Every handler reads the style again each time, so the change takes effect on the next
        // key or clipboard message.
        SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(wparam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case EM_GETMODIFY:
        return s->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
        s->modified = wparam != 0;
        return 0;
    case EM_CANUNDO:
        // There is no undo: EM_CANUNDO is always false, and EM_EMPTYUNDOBUFFER and EM_SCROLLCARET
        // do nothing.
        return FALSE;
    case EM_EMPTYUNDOBUFFER:
    case EM_SCROLLCARET:
        return 0;
    case EM_GETLINECOUNT:
        return (StyleOf(hwnd) & ES_MULTILINE) ? static_cast<LRESULT>(LineStarts(TextOf(hwnd)).size()) : 1;
    case EM_LINEINDEX: {
        std::u16string text = TextOf(hwnd);
        std::vector<int> starts = LineStarts(text);
        int line = static_cast<int>(wparam);
        // -1 asks for the start of the caret's line; a line out of range gives -1.
        if (line == -1)
            line = LineOfChar(starts, s->caret);
        return line >= 0 && line < static_cast<int>(starts.size()) ? starts[static_cast<size_t>(line)] : -1;
    }
    case EM_LINEFROMCHAR: {
        std::vector<int> starts = LineStarts(TextOf(hwnd));
        int pos = static_cast<int>(wparam);
        // A negative position means the start of the selection.
        return LineOfChar(starts, pos < 0 ? SelStart(*s) : pos);
    }
    case EM_LINELENGTH: {
        std::u16string text = TextOf(hwnd);
        std::vector<int> starts = LineStarts(text);
        int pos = static_cast<int>(wparam);
        // wparam is a character position; the result is the length of its line without the line
        // break, or 0 when the position is out of range.
        if (pos < 0 || pos > static_cast<int>(text.size()))
            return 0;
        return LineLength(text, starts[static_cast<size_t>(LineOfChar(starts, pos))]);
    }
    case EM_GETLINE: {
        // The buffer's first word gives its size in units; the line is not terminated.
        std::u16string text = TextOf(hwnd);
        std::vector<int> starts = LineStarts(text);
        int line = static_cast<int>(wparam);
        if (!lparam || line < 0 || line >= static_cast<int>(starts.size()))
            return 0;
        int start = starts[static_cast<size_t>(line)];
        std::u16string run = text.substr(static_cast<size_t>(start), static_cast<size_t>(LineLength(text, start)));
        WORD size;
        // The size is read before the buffer is overwritten with the line.
        std::memcpy(&size, reinterpret_cast<void*>(lparam), sizeof size);
        if (ansi) {
            // ANSI callers receive UTF-8 bytes, counted against the size in bytes; the result is
            // the number of bytes or units copied.
            std::string narrow = Utf16ToUtf8(run);
            size_t n = std::min<size_t>(narrow.size(), size);
            std::memcpy(reinterpret_cast<void*>(lparam), narrow.data(), n);
            return static_cast<LRESULT>(n);
        }
        size_t n = std::min<size_t>(run.size(), size);
        std::memcpy(reinterpret_cast<void*>(lparam), run.data(), n * sizeof(char16_t));
        return static_cast<LRESULT>(n);
    }
    case WM_COPY:
        CopySelection(hwnd, *s);
        return 0;
    case WM_CUT:
        // WM_CUT works like Ctrl+X: it copies first and deletes only if the copy succeeded.
        if (!(StyleOf(hwnd) & ES_READONLY) && CopySelection(hwnd, *s))
            ReplaceSelection(hwnd, s, u"", false);
        return 0;
    case WM_PASTE:
        Paste(hwnd, s);
        return 0;
    case WM_CLEAR:
        // WM_CLEAR deletes the selection without touching the clipboard.
        if (!(StyleOf(hwnd) & ES_READONLY))
            ReplaceSelection(hwnd, s, u"", false);
        return 0;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    default:
        if (AnswerDescribe(msg, wparam, lparam, [&] { return Describe(hwnd, *s); }))
            return 1;
        break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace win32
