// The dialog manager: dialogs made from templates, the modal loop, the default dialog procedure,
// keyboard navigation and the item helpers.
#include "windows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dialog_internal.h"
#include "text_internal.h"
#include "ui_internal.h"

namespace win32 {

ATOM RegisterSystemClass(const std::u16string& name, ATOM atom, WNDPROC proc, int wnd_extra, HBRUSH background);

namespace {

// What the dialog manager keeps for each dialog window (under UiMutex).
struct DialogState {
    // Template font created by CreateFromTemplate, or null when the template names none;
    // WM_GETFONT hands it out, and WM_NCDESTROY deletes it only when own_font is set.
    HFONT font = nullptr;
    bool own_font = false;
    // The defaults hold only until CreateFromTemplate stores the measured units of the template
    // font, or of the system font when there is none; MapDialogRect converts with these.
    int base_x = 6, base_y = 12;  // base units in pixels
    // Set by DM_SETDEFID; while it is 0, DM_GETDEFID scans the controls for one reporting
    // DLGC_DEFPUSHBUTTON.
    WORD def_id = 0;              // 0: none set
    bool modal = false;
    // Set by EndDialog. RunModal's loop stops on it, DM_GETDEFID then reports no default, and
    // WM_NCDESTROY then leaves the owner alone.
    bool ended = false;
    INT_PTR result = 0;
    // Set only when RunModal itself disabled the owner. EndDialog re-enables it and clears the
    // field, so WM_NCDESTROY re-enables it only when the dialog is destroyed without EndDialog.
    HWND owner = nullptr;         // a modal dialog's disabled owner
    // Recorded by FocusControl and restored by WM_SETFOCUS when the dialog regains the focus.
    HWND saved_focus = nullptr;
};

// The map is allocated once and never deleted, so it is not destroyed during static destruction.
// Callers in this file hold UiMutex around every access.
std::map<HWND, DialogState>& DialogsLocked() {
    static auto* dialogs = new std::map<HWND, DialogState>;
    return *dialogs;
}

// The pointer aims into the map and stays valid only while the lock is held and the entry is not
// erased, which WM_NCDESTROY does.
DialogState* FindDialogLocked(HWND hwnd) {
    auto& all = DialogsLocked();
    auto it = all.find(hwnd);
    return it == all.end() ? nullptr : &it->second;
}

// Takes the lock only for the lookup, so the answer can already be stale when the caller acts on
// it.
bool IsDialog(HWND hwnd) {
    UiLock lock(UiMutex());
    return FindDialogLocked(hwnd) != nullptr;
}

// Rounds half away from zero, with the product in 64 bits so large coordinates cannot overflow;
// callers pass positive denominators. Example: (5, 6, 4) gives 30 + 2 = 32 / 4 = 8 for 7.5, and
// (-5, 6, 4) gives -8.
int MulDivRound(int value, int numerator, int denominator) {
    long long n = static_cast<long long>(value) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(n >= 0 ? (n + half) / denominator : -((-n + half) / denominator));
}

/// Base units of a font: its average character width and its height.
void BaseUnitsOfFontLocked(HFONT font, int& x, int& y) {
    // A null handle, which CreateFromTemplate passes for a template without a font, or a handle
    // that is not a font falls back to the stock system font.
    GdiObject* o = FindGdiLocked(font);
    if (!o || o->type != OBJ_FONT)
        o = FindGdiLocked(StockObjectLocked(SYSTEM_FONT));
    FontMetrics m = MetricsOf(o->font);
    x = m.advance;
    y = m.height;
}

// Dialog units are quarters of base_x horizontally and eighths of base_y vertically. Both corners
// are rounded, not the size, so items that touch in the template still touch. With base units 6
// and 12, x = 10 and cx = 50 give left 15 and right 90.
RECT ToPixels(int base_x, int base_y, int x, int y, int cx, int cy) {
    return RECT{MulDivRound(x, base_x, 4), MulDivRound(y, base_y, 8), MulDivRound(x + cx, base_x, 4),
                MulDivRound(y + cy, base_y, 8)};
}

// Reads the procedure that CreateFromTemplate copied into the window's extra bytes.
DLGPROC DialogProcOf(HWND hwnd) {
    return reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
}

DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}

/// A control that navigation may reach: its own styles say visible and enabled (the dialog itself
/// may still be hidden, as during WM_INITDIALOG).
bool IsEnabledAndVisible(HWND hwnd) {
    // True only when WS_VISIBLE is set and WS_DISABLED is clear.
    return (StyleOf(hwnd) & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE;
}

// Children in z-order, which is the tab order. Taking a snapshot lets callers send messages that
// reorder or destroy children while they walk the list.
std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        out.push_back(c);
    return out;
}

/// The controls of a dialog in tab order, walking into children that are control parents (child
/// dialogs) instead of listing them.
void CollectControls(HWND parent, std::vector<HWND>& out) {
    // A control parent that is hidden or disabled contributes none of its controls, and a control
    // parent is never listed itself.
    for (HWND c : ChildrenOf(parent)) {
        if (GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
            if (IsEnabledAndVisible(c))
                CollectControls(c, out);
            continue;
        }
        out.push_back(c);
    }
}

/// Sends WM_COMMAND for a control id as a click on it would: nothing when the control exists but
/// is disabled.
void SendCommand(HWND dialog, int id) {
    // An id with no control still sends WM_COMMAND, with a null lParam, so IDOK and IDCANCEL reach
    // the dialog procedure even without such buttons.
    HWND control = GetDlgItem(dialog, id);
    if (control && !IsWindowEnabled(control))
        return;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

// A null control answers 0; a null msg sends wParam 0 and a null lParam, the plain query.
LRESULT DlgCode(HWND control, const MSG* msg) {
    return control ? SendMessageW(control, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg)) : 0;
}

// SetFocus runs before the lock is taken, because the focus messages it sends can reach the
// WM_SETFOCUS handler here, which takes UiMutex itself. A window that is not a dialog gets the
// focus without any record.
void FocusControl(HWND dialog, HWND control) {
    if (!control)
        return;
    SetFocus(control);
    UiLock lock(UiMutex());
    if (DialogState* d = FindDialogLocked(dialog))
        d->saved_focus = control;
}

/// The id Enter chooses: a focused push button's own, else the default id, else IDOK.
int EnterId(HWND dialog, HWND focus) {
    // Either push-button code counts, so a focused button that is not the default still takes
    // Enter. DM_GETDEFID answers 0 when there is no default, and that falls back to IDOK.
    if (focus && (DlgCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)))
        return GetDlgCtrlID(focus);
    LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    return HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
}

/// The mnemonic of a text: the character after a single '&', folded; 0 when none.
char32_t MnemonicOf(const std::u16string& text) {
    // "&&" is an escaped ampersand and is skipped, and a trailing '&' yields nothing. Example:
    // "&&Save &as" skips the pair at the start and returns 'A'.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&') {
            ++i;
            continue;
        }
        return UpperCase(text[i + 1]);
    }
    return 0;
}

// The buffer has one extra slot for the terminator. It is then cut to the count actually copied,
// since the reported length may differ from what is copied; negative counts become an empty
// string.
std::u16string TextOf(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    std::u16string text(static_cast<size_t>(std::max(n, 0)) + 1, u'\0');
    int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

/// Alt+letter: a control whose text carries the mnemonic. A label moves the focus to the next tab
/// stop after it; a button is focused and clicked.
bool HandleMnemonic(HWND dialog, char16_t ch) {
    // The first matching control in tab order wins. A label consumes the key even when no tab stop
    // follows it. Only controls answering DLGC_BUTTON are clicked; any other match is only
    // focused.
    char32_t wanted = UpperCase(ch);
    std::vector<HWND> controls;
    CollectControls(dialog, controls);
    for (size_t i = 0; i < controls.size(); ++i) {
        HWND c = controls[i];
        if (!IsEnabledAndVisible(c) || MnemonicOf(TextOf(c)) != wanted)
            continue;
        LRESULT code = DlgCode(c, nullptr);
        if (code & DLGC_STATIC) {
            for (size_t j = i + 1; j < controls.size(); ++j)
                if (IsEnabledAndVisible(controls[j]) && (StyleOf(controls[j]) & WS_TABSTOP)) {
                    FocusControl(dialog, controls[j]);
                    return true;
                }
            return true;
        }
        FocusControl(dialog, c);
        if (code & DLGC_BUTTON)
            SendMessageW(c, BM_CLICK, 0, 0);
        return true;
    }
    return false;
}

void SendHelp(HWND dialog, HWND focus) {
    // With no focus the dialog itself is the help target, and its own control id goes into the
    // record; the mouse position is the current cursor.
    HWND target = focus ? focus : dialog;
    HELPINFO info{};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = GetDlgCtrlID(target);
    info.hItemHandle = target;
    GetCursorPos(&info.MousePos);
    SendMessageW(target, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
}

// Returns TRUE for every message aimed inside the dialog, either handled as navigation or
// dispatched here, so the caller must not dispatch it again. FALSE comes only for bad arguments or
// a message aimed outside the dialog.
template <typename Char>
BOOL IsDialogMessageAny(HWND dialog, LPMSG msg, bool unicode) {
    if (!dialog || !msg || !IsWindow(dialog))
        return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return FALSE;
    // Dispatches with the width of the entry point that was called.
    auto dispatch = [&] {
        TranslateMessage(msg);
        if (unicode)
            DispatchMessageW(msg);
        else
            DispatchMessageA(msg);
    };
    HWND focus = GetFocus();
    // Focus outside the dialog counts as none, so Tab then starts from the first tab stop and
    // Shift+Tab from the last.
    if (focus && focus != dialog && !IsChild(dialog, focus))
        focus = nullptr;
    switch (msg->message) {
    case WM_KEYDOWN: {
        // The code is asked of the window the key went to, with the message itself, so a control
        // can claim individual keys.
        LRESULT code = DlgCode(msg->hwnd, msg);
        if (code & (DLGC_WANTMESSAGE | DLGC_WANTALLKEYS))
            break;
        UINT vk = static_cast<UINT>(msg->wParam);
        if (vk == VK_TAB && !(code & DLGC_WANTTAB)) {
            // GetKeyState is negative while Shift is down, and Shift+Tab walks backwards.
            bool back = GetKeyState(VK_SHIFT) < 0;
            FocusControl(dialog, GetNextDlgTabItem(dialog, focus, back));
            return TRUE;
        }
        if ((vk == VK_LEFT || vk == VK_UP || vk == VK_RIGHT || vk == VK_DOWN) && !(code & DLGC_WANTARROWS)) {
            // Left and Up walk backwards through the group. Only radio buttons are clicked on
            // arrival, so arrows select radios as they move; the key is consumed even when the
            // focus does not move.
            HWND next = GetNextDlgGroupItem(dialog, focus, vk == VK_LEFT || vk == VK_UP);
            if (next && next != focus) {
                FocusControl(dialog, next);
                if (DlgCode(next, nullptr) & DLGC_RADIOBUTTON)
                    SendMessageW(next, BM_CLICK, 0, 0);
            }
            return TRUE;
        }
        if (vk == VK_RETURN) {
            SendCommand(dialog, EnterId(dialog, focus));
            return TRUE;
        }
        if (vk == VK_ESCAPE) {
            SendCommand(dialog, IDCANCEL);
            return TRUE;
        }
        if (vk == VK_F1) {
            SendHelp(dialog, focus);
            return TRUE;
        }
        break;
    }
    case WM_SYSCHAR:
        // An Alt+letter with no matching mnemonic is dispatched, so the system still sees it.
        if (HandleMnemonic(dialog, static_cast<char16_t>(msg->wParam)))
            return TRUE;
        break;
    default:
        break;
    }
    dispatch();
    return TRUE;
}

// ---- Creation ------------------------------------------------------------------------------------

/// The dialog class: registered on first use, for every module.
void EnsureDialogClass() {
    // The static initializer registers the class once, even with several threads. The class
    // procedure is DefDlgProcW; CreateFromTemplate switches ANSI dialogs to DefDlgProcA per
    // window.
    static bool done = [] {
        RegisterSystemClass(u"#32770", 0x8002, DefDlgProcW, DLGWINDOWEXTRA,
                            reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1)));
        return true;
    }();
    (void)done;
}

// A class given by atom is passed as an integer cast to a pointer. A named class is copied into
// storage, which must outlive the use of the returned pointer, and an absent class means the
// dialog class.
const char16_t* ClassArg(const NameOrId& n, std::u16string& storage) {
    if (!n.present)
        return u"#32770";
    if (n.is_id)
        return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(n.id));
    storage = n.text;
    return storage.c_str();
}

HFONT MakeTemplateFont(const DialogTemplate& t) {
    LOGFONTW lf{};
    // Points become pixels at 96 per inch, and the negative height asks for character height.
    // Example: 8 points gives (768 + 36) / 72 = 11, so lfHeight is -11.
    lf.lfHeight = -MulDivRound(t.point_size, 96, 72);
    lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
    lf.lfItalic = t.italic ? 1 : 0;
    lf.lfCharSet = t.charset;
    CopyTruncated(t.face, lf.lfFaceName, LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

/// Where a top-level dialog goes: its template position from the owner's client origin (from the
/// screen with DS_ABSALIGN), or centred on the owner (or the screen) with DS_CENTER.
POINT TopLevelOrigin(const DialogTemplate& t, HWND owner, int base_x, int base_y, int width, int height) {
    // Centring uses the owner's full window rectangle, or else the whole screen, and the full
    // frame size. Example: a 1024-wide screen and a 300-wide frame give left 362.
    if (t.style & DS_CENTER) {
        RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (owner)
            GetWindowRect(owner, &area);
        return POINT{area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2};
    }
    POINT origin{MulDivRound(t.x, base_x, 4), MulDivRound(t.y, base_y, 8)};
    // Without an owner, or with DS_ABSALIGN, the template position is taken as screen coordinates.
    if (owner && !(t.style & DS_ABSALIGN))
        ClientToScreen(owner, &origin);
    return origin;
}

// Options one creation carries. unicode picks the ANSI or wide default procedure, and modal is
// copied into DialogState.
struct CreateRequest {
    HINSTANCE module = nullptr;
    HWND parent = nullptr;
    DLGPROC proc = nullptr;
    LPARAM param = 0;
    bool unicode = true;
    bool modal = false;
};

// Sets the last error and returns null, so failure paths return in one line.
HWND Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// Makes the window hidden, records its DialogState, sets the font, creates each item, sends
// WM_INITDIALOG and finally shows the window if asked. Any step that sends messages may destroy
// the dialog, hence the repeated IsWindow checks.
HWND CreateFromTemplate(const DialogTemplate& t, const CreateRequest& r) {
    EnsureDialogClass();
    HFONT font = t.has_font ? MakeTemplateFont(t) : nullptr;
    int base_x, base_y;
    {
        UiLock lock(UiMutex());
        BaseUnitsOfFontLocked(font, base_x, base_y);
    }
    // WS_VISIBLE is removed so the dialog stays hidden while its controls are made and
    // WM_INITDIALOG runs; it is shown at the end only if the template asked and the dialog has not
    // ended.
    DWORD style = t.style & ~WS_VISIBLE;
    DWORD ex_style = t.ex_style;
    if (t.style & DS_MODALFRAME)
        ex_style |= WS_EX_DLGMODALFRAME;
    // A DS_CONTROL dialog loses its caption and system menu and becomes a control parent, so
    // CollectControls walks into it from the dialog holding it.
    if (t.style & DS_CONTROL) {
        style &= ~(WS_CAPTION | WS_SYSMENU);
        ex_style |= WS_EX_CONTROLPARENT;
    }
    HMENU menu = nullptr;
    // Only top-level dialogs get the menu, loaded from the request's module.
    if (t.menu.present && !(style & WS_CHILD))
        menu = LoadMenuW(r.module, t.menu.is_id ? MAKEINTRESOURCEW(t.menu.id) : t.menu.text.c_str());
    RECT client = ToPixels(base_x, base_y, 0, 0, t.cx, t.cy);
    RECT frame = client;
    // The template size is the client area; AdjustWindowRectEx grows it by the frame, caption and
    // menu bar for the window size.
    AdjustWindowRectEx(&frame, style, menu != nullptr, ex_style);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    POINT at;
    HWND owner = nullptr;
    if (style & WS_CHILD) {
        // A child dialog is placed in its parent's client coordinates, converted with its own base
        // units.
        at = POINT{MulDivRound(t.x, base_x, 4), MulDivRound(t.y, base_y, 8)};
    } else {
        owner = r.parent ? GetAncestor(r.parent, GA_ROOT) : nullptr;
        at = TopLevelOrigin(t, owner, base_x, base_y, width, height);
    }
    std::u16string class_storage;
    HWND hwnd = CreateWindowExW(ex_style, ClassArg(t.class_name, class_storage), t.title.c_str(), style, at.x, at.y,
                                width, height, r.parent, menu, r.module, nullptr);
    // Frees the menu and font made above. The error reported is the class one, whatever made
    // creation fail.
    if (!hwnd) {
        if (menu)
            DestroyMenu(menu);
        if (font)
            DeleteObject(font);
        return Fail(ERROR_CANNOT_FIND_WND_CLASS);
    }
    {
        UiLock lock(UiMutex());
        Window* w = FindWindowLocked(hwnd);
        // Only a window still using DefDlgProcW is switched to the ANSI procedure, so a custom
        // class keeps its own procedure.
        if (!r.unicode && w->proc == DefDlgProcW) {
            w->proc = DefDlgProcA;
            w->unicode = false;
        }
        // The dialog procedure is stored only when the extra bytes reach DWLP_USER, that is, when
        // the class reserved the dialog slots.
        if (w->extra.size() >= DWLP_USER) {
            auto proc = reinterpret_cast<LONG_PTR>(r.proc);
            std::memcpy(w->extra.data() + DWLP_DLGPROC, &proc, sizeof proc);
        }
        // The state entry is made before any message reaches the dialog, so the default procedure
        // finds it from the first WM_SETFONT on.
        DialogState& d = DialogsLocked()[hwnd];
        d.font = font;
        d.own_font = font != nullptr;
        d.base_x = base_x;
        d.base_y = base_y;
        d.modal = r.modal;
    }
    if (font)
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    for (const DialogItem& item : t.items) {
        if (!IsWindow(hwnd))
            return Fail(ERROR_INVALID_WINDOW_HANDLE);
        RECT rc = ToPixels(base_x, base_y, item.x, item.y, item.cx, item.cy);
        // The template form of an ordinal title, a 0xFFFF marker followed by the id, ends with a
        // terminator.
        char16_t ordinal[3] = {0xFFFF, item.title.id, 0};
        const char16_t* title = item.title.is_id ? ordinal : item.title.text.c_str();
        // Creation data goes to the control as its lpParam, or null when the item carries none.
        auto* data = item.creation_data.empty() ? nullptr : const_cast<uint8_t*>(item.creation_data.data());
        HWND control = CreateWindowExW(item.ex_style | WS_EX_NOPARENTNOTIFY, item.class_name.c_str(), title,
                                       item.style | WS_CHILD, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                                       hwnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id)), r.module, data);
        if (!control) {
            // With DS_NOFAILCREATE a control that fails is left out. Without it the whole dialog
            // is destroyed, which also runs WM_NCDESTROY and frees the font.
            if (t.style & DS_NOFAILCREATE)
                continue;
            DestroyWindow(hwnd);
            return Fail(ERROR_CANNOT_FIND_WND_CLASS);
        }
        if (font)
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    if (!IsWindow(hwnd))
        return Fail(ERROR_INVALID_WINDOW_HANDLE);

    HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    // The first tab stop goes in wParam; a nonzero answer asks the dialog manager to focus it.
    LRESULT focus = SendMessageW(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), r.param);
    if (!IsWindow(hwnd))
        return Fail(ERROR_INVALID_WINDOW_HANDLE);
    // An embedded DS_CONTROL dialog takes the focus only when its template makes it visible.
    if (focus && first && IsWindow(first) && (!(t.style & DS_CONTROL) || (t.style & WS_VISIBLE)))
        FocusControl(hwnd, first);
    // EndDialog called during WM_INITDIALOG keeps the dialog hidden. The handle is still returned,
    // so RunModal's loop sees ended at once.
    bool ended;
    {
        UiLock lock(UiMutex());
        DialogState* d = FindDialogLocked(hwnd);
        ended = d && d->ended;
    }
    if ((t.style & WS_VISIBLE) && !ended)
        ShowWindow(hwnd, SW_SHOWNORMAL);
    return hwnd;
}

/// The template a module carries under a name, and how the log names it.
bool FindTemplate(HINSTANCE module, LPCWSTR name, const void*& data, size_t& size) {
    HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(5));
    if (!found)
        return false;
    // A resource that loads but cannot be locked counts as not found.
    data = LockResource(LoadResource(module, found));
    size = SizeofResource(module, found);
    return data != nullptr;
}

std::string LogName(const void* name, bool wide) {
    if (!name)
        return {};
    // An integer name is logged as "#" and its number, e.g. "#101".
    if (IsIntResource(name))
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return wide ? Utf16ToUtf8(static_cast<const char16_t*>(name)) : std::string(static_cast<const char*>(name));
}

std::u16string WideName(LPCSTR name) {
    // ANSI names are converted as UTF-8, not through a code page.
    return Utf8ToUtf16(name);
}

/// A template in memory has no size: it is read as far as its own counts say.
constexpr size_t kUnboundedTemplate = 1u << 24;

/// Makes a dialog from a resource (name) or from memory (tmpl); fills the log record's caption.
HWND Create(const void* tmpl, size_t size, const CreateRequest& r, DialogLogRecord& log) {
    DialogTemplate t;
    if (!ParseDialogTemplate(tmpl, size, t))
        return Fail(ERROR_INVALID_DATA);
    log.caption = Utf16ToUtf8(t.title.c_str());
    // A modal dialog is always shown after WM_INITDIALOG, whether or not its template asked.
    if (r.modal)
        t.style |= WS_VISIBLE;
    return CreateFromTemplate(t, r);
}

INT_PTR RunModal(const void* tmpl, size_t size, CreateRequest r, DialogLogRecord log) {
    r.modal = true;
    log.modal = true;
    // Only the owner's root window is disabled, and only when it was enabled, so an owner that was
    // already disabled stays disabled afterwards. restore_owner runs at most once because it
    // clears its flag.
    HWND owner = r.parent ? GetAncestor(r.parent, GA_ROOT) : nullptr;
    bool disabled_owner = owner && IsWindowEnabled(owner);
    if (disabled_owner)
        EnableWindow(owner, FALSE);
    auto restore_owner = [&] {
        if (disabled_owner && IsWindow(owner))
            EnableWindow(owner, TRUE);
        disabled_owner = false;
    };
    HWND hwnd = tmpl ? Create(tmpl, size, r, log) : nullptr;
    if (!hwnd) {
        // The error is saved because EnableWindow and LogDialog run before returning and may
        // overwrite it.
        DWORD error = GetLastError();
        restore_owner();
        log.result = -1;
        LogDialog(log);
        SetLastError(error);
        return -1;
    }
    {
        UiLock lock(UiMutex());
        // The owner is recorded only when this call disabled it, so EndDialog and WM_NCDESTROY
        // re-enable only what was disabled here.
        if (DialogState* d = FindDialogLocked(hwnd))
            d->owner = disabled_owner ? owner : nullptr;
    }
    INT_PTR result = 0;
    for (;;) {
        {
            UiLock lock(UiMutex());
            DialogState* d = FindDialogLocked(hwnd);
            // A missing entry means WM_NCDESTROY already erased it; the result then stays 0.
            if (!d)
                break;  // destroyed under us
            if (d->ended) {
                result = d->result;
                break;
            }
        }
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is posted again so the caller's own loop also sees it; the dialog is then
            // destroyed and 0 returned.
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            // Navigation goes to the outermost dialog around the target, which may be another
            // dialog than this one, such as a modeless one.
            HWND nav = NavigationDialogOf(msg.hwnd);
            if (!nav || !IsDialogMessageW(nav, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        // With no step left the dialog is cancelled, by its own means when it has some.
        if (!RunNextDialogStep(hwnd) && !SendMessageW(hwnd, ScriptEndedMessage(), 0, 0))
            EndDialog(hwnd, IDCANCEL);
    }
    restore_owner();
    // As the system does, the owner (enabled again) takes back the activation the dialog had, so
    // what acts on the active window next reaches the owner, not nothing.
    const bool was_active = GetActiveWindow() == hwnd;
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    if (was_active && owner && IsWindow(owner) && IsWindowEnabled(owner))
        SetActiveWindow(owner);
    log.result = result;
    LogDialog(log);
    return result;
}

/// The template a module carries under a name of either width.
template <typename Char>
bool LookUpTemplate(HINSTANCE module, const Char* name, const void*& data, size_t& size) {
    // An ANSI name is converted to a temporary wide string, which lives until FindTemplate returns
    // because it ends the same full expression. Integer names are passed through unchanged.
    if (!name)
        return false;
    if constexpr (sizeof(Char) == 2)
        return FindTemplate(module, name, data, size);
    else
        return FindTemplate(module, IsIntResource(name) ? reinterpret_cast<LPCWSTR>(name) : WideName(name).c_str(), data,
                            size);
}

/// The last error for a template that was not found: a missing table or type reads as a missing name.
void SetTemplateNotFound(bool had_name) {
    // A null name reports ERROR_INVALID_PARAMETER. Otherwise the lookup's own error is kept, but a
    // missing resource type or data is reported as a missing name.
    DWORD error = had_name ? GetLastError() : static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    if (error == ERROR_RESOURCE_TYPE_NOT_FOUND || error == ERROR_RESOURCE_DATA_NOT_FOUND)
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
    SetLastError(error);
}

template <typename Char>
INT_PTR ModalByName(HINSTANCE module, const Char* name, HWND parent, DLGPROC proc, LPARAM param) {
    constexpr bool wide = sizeof(Char) == 2;
    // The record starts with result -1, so a failed lookup logs the same result a failed creation
    // returns.
    DialogLogRecord log{module, LogName(name, wide), {}, parent, param, wide, true, -1};
    const void* data = nullptr;
    size_t size = 0;
    if (!LookUpTemplate(module, name, data, size)) {
        SetTemplateNotFound(name != nullptr);
        DWORD error = GetLastError();
        LogDialog(log);
        SetLastError(error);
        return -1;
    }
    return RunModal(data, size, CreateRequest{module, parent, proc, param, wide, true}, std::move(log));
}

template <typename Char>
HWND ModelessByName(HINSTANCE module, const Char* name, HWND parent, DLGPROC proc, LPARAM param) {
    constexpr bool wide = sizeof(Char) == 2;
    DialogLogRecord log{module, LogName(name, wide), {}, parent, param, wide, false, -1};
    const void* data = nullptr;
    size_t size = 0;
    HWND hwnd = nullptr;
    // A success logs result 0 and returns the handle. The last error, whatever it is, survives
    // LogDialog in both cases.
    if (LookUpTemplate(module, name, data, size))
        hwnd = Create(data, size, CreateRequest{module, parent, proc, param, wide, false}, log);
    else
        SetTemplateNotFound(name != nullptr);
    DWORD error = GetLastError();
    log.result = hwnd ? 0 : -1;
    LogDialog(log);
    SetLastError(error);
    return hwnd;
}

HWND ModelessIndirect(HINSTANCE module, const DLGTEMPLATE* tmpl, HWND parent, DLGPROC proc, LPARAM param, bool wide) {
    DialogLogRecord log{module, {}, {}, parent, param, wide, false, 0};
    // A null template fails with ERROR_INVALID_PARAMETER before anything is parsed.
    HWND hwnd = tmpl ? Create(tmpl, kUnboundedTemplate, CreateRequest{module, parent, proc, param, wide, false}, log)
                     : Fail(ERROR_INVALID_PARAMETER);
    log.result = hwnd ? 0 : -1;
    LogDialog(log);
    return hwnd;
}

INT_PTR ModalIndirect(HINSTANCE module, const DLGTEMPLATE* tmpl, HWND parent, DLGPROC proc, LPARAM param, bool wide) {
    DialogLogRecord log{module, {}, {}, parent, param, wide, true, -1};
    return RunModal(tmpl, kUnboundedTemplate, CreateRequest{module, parent, proc, param, wide, true}, std::move(log));
}

// ---- Default procedure ---------------------------------------------------------------------------

bool ReturnsResultDirectly(UINT msg) {
    // For these messages the procedure's return value is the answer itself; for all others the
    // answer is read from DWLP_MSGRESULT. The range covers every WM_CTLCOLOR message.
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_COMPAREITEM ||
           msg == WM_VKEYTOITEM || msg == WM_CHARTOITEM || msg == WM_QUERYDRAGICON || msg == WM_INITDIALOG;
}

/// Moves a top-level dialog back inside the screen.
void Reposition(HWND dialog) {
    // Child dialogs are left alone. The right and bottom clamps come first and the zero clamps
    // last, so a dialog larger than the screen keeps its left and top edges on screen. Example:
    // width 300 at x = 900 on a 1024 screen moves to 724.
    if (StyleOf(dialog) & WS_CHILD)
        return;
    RECT r;
    GetWindowRect(dialog, &r);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    int w = r.right - r.left, h = r.bottom - r.top;
    int x = std::max(0, std::min<int>(r.left, sw - w));
    int y = std::max(0, std::min<int>(r.top, sh - h));
    if (x != r.left || y != r.top)
        SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT DefaultDialogHandling(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam, bool unicode) {
    switch (msg) {
    // Close becomes a posted IDCANCEL click, which a disabled Cancel button blocks. Returning 0
    // here keeps DefWindowProc from destroying the window.
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel))
            return 0;
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case DM_GETDEFID: {
        WORD id;
        {
            UiLock lock(UiMutex());
            DialogState* d = FindDialogLocked(dialog);
            // An ended dialog reports no default.
            if (!d || d->ended)
                return 0;
            id = d->def_id;
        }
        if (id)
            return MAKELONG(id, DC_HASDEFID);
        std::vector<HWND> controls;
        CollectControls(dialog, controls);
        for (HWND c : controls)
            if (DlgCode(c, nullptr) & DLGC_DEFPUSHBUTTON)
                return MAKELONG(GetDlgCtrlID(c), DC_HASDEFID);
        return 0;
    }
    case DM_SETDEFID: {
        UiLock lock(UiMutex());
        // Only the id is stored and no button's style changes; 0 makes DM_GETDEFID scan the
        // controls again.
        if (DialogState* d = FindDialogLocked(dialog))
            d->def_id = static_cast<WORD>(wparam);
        return TRUE;
    }
    case DM_REPOSITION:
        Reposition(dialog);
        return 0;
    case WM_NEXTDLGCTL: {
        HWND next;
        // A nonzero low word of lParam means wParam is the control itself; otherwise a nonzero
        // wParam means the previous tab stop.
        if (LOWORD(lparam))
            next = reinterpret_cast<HWND>(wparam);
        else
            next = GetNextDlgTabItem(dialog, GetFocus(), wparam != 0);
        FocusControl(dialog, next);
        return 0;
    }
    case WM_SETFOCUS: {
        HWND saved;
        {
            UiLock lock(UiMutex());
            DialogState* d = FindDialogLocked(dialog);
            saved = d ? d->saved_focus : nullptr;
        }
        // The saved control is reused only if it still exists, is still a child, and is enabled
        // and visible; otherwise the first tab stop takes the focus.
        if (!saved || !IsWindow(saved) || !IsChild(dialog, saved) || !IsEnabledAndVisible(saved))
            saved = GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (saved)
            FocusControl(dialog, saved);
        return 0;
    }
    case WM_GETFONT: {
        UiLock lock(UiMutex());
        DialogState* d = FindDialogLocked(dialog);
        return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    }
    // The entry is erased under the lock, while the font is deleted and the owner re-enabled after
    // the lock is released. The break still passes the message to DefWindowProc.
    case WM_NCDESTROY: {
        HFONT font = nullptr;
        HWND owner = nullptr;
        {
            UiLock lock(UiMutex());
            auto& all = DialogsLocked();
            auto it = all.find(dialog);
            if (it != all.end()) {
                if (it->second.own_font)
                    font = it->second.font;
                if (!it->second.ended)
                    owner = it->second.owner;
                all.erase(it);
            }
        }
        if (font)
            DeleteObject(font);
        if (owner && IsWindow(owner))
            EnableWindow(owner, TRUE);
        break;
    }
    default:
        break;
    }
    return unicode ? DefWindowProcW(dialog, msg, wparam, lparam) : DefWindowProcA(dialog, msg, wparam, lparam);
}

LRESULT DefDlgProcAny(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam, bool unicode) {
    // Clearing the slot makes a procedure that returns TRUE without setting it answer 0.
    if (msg != WM_NCDESTROY)
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    DLGPROC proc = DialogProcOf(dialog);
    INT_PTR handled = proc ? proc(dialog, msg, wparam, lparam) : 0;
    // The answer is 0 when the procedure handled the message but the window is gone, or when the
    // window vanished while the message was not WM_NCDESTROY; only then is default handling
    // skipped.
    if (handled && IsWindow(dialog)) {
        if (ReturnsResultDirectly(msg))
            return handled;
        return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
    }
    if (handled || (!IsWindow(dialog) && msg != WM_NCDESTROY))
        return 0;
    return DefaultDialogHandling(dialog, msg, wparam, lparam, unicode);
}

// A group runs from the nearest WS_GROUP control at or before the control up to the next WS_GROUP
// control, which is not included. Example: A (group), B, C, D (group) gives A, B, C for C. A
// control not found gives an empty list.
std::vector<HWND> GroupOf(HWND dialog, HWND control) {
    std::vector<HWND> controls;
    CollectControls(dialog, controls);
    auto at = std::find(controls.begin(), controls.end(), control);
    if (at == controls.end())
        return {};
    auto start = at;
    while (start != controls.begin() && !(StyleOf(*start) & WS_GROUP))
        --start;
    auto end = at + 1;
    while (end != controls.end() && !(StyleOf(*end) & WS_GROUP))
        ++end;
    return std::vector<HWND>(start, end);
}

/// The next usable entry after (or before) `from` in a list, wrapping; null when none is usable.
template <typename Usable>
HWND Step(const std::vector<HWND>& list, HWND from, bool previous, Usable usable) {
    if (list.empty())
        return nullptr;
    size_t n = list.size();
    auto it = std::find(list.begin(), list.end(), from);
    // When from is not in the list, the start is chosen so the first candidate is the first entry
    // going forward or the last going back. At k = n the start itself is tried, so a lone usable
    // entry returns itself. Example: n = 4, start 1, back tries 0, 3, 2, 1.
    size_t start = it == list.end() ? (previous ? 0 : n - 1) : static_cast<size_t>(it - list.begin());
    for (size_t k = 1; k <= n; ++k) {
        size_t i = previous ? (start + n - k % n) % n : (start + k) % n;
        if (usable(list[i]))
            return list[i];
    }
    return nullptr;
}

template <typename Char>
UINT GetItemText(HWND dialog, int id, Char* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    // The buffer is emptied first, so a missing item leaves an empty string; a size of 0 or less
    // writes nothing.
    buffer[0] = 0;
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return 0;
    if constexpr (sizeof(Char) == 2)
        return static_cast<UINT>(GetWindowTextW(item, buffer, size));
    else
        return static_cast<UINT>(GetWindowTextA(item, buffer, size));
}

}  // namespace

// Makes a modeless dialog from a template already parsed. It writes no log record and does not
// force visibility.
HWND CreateDialogFromParsed(const DialogTemplate& t, HINSTANCE module, HWND parent, DLGPROC proc, LPARAM param,
                            bool unicode) {
    return CreateFromTemplate(t, CreateRequest{module, parent, proc, param, unicode, false});
}

UINT ScriptEndedMessage() {
    // The message is registered on the first call, and each later call returns the same id.
    static const UINT message = RegisterWindowMessageW(u"Win32StandIn.ScriptEnded");
    return message;
}

HWND NavigationDialogOf(HWND hwnd) {
    HWND found = nullptr;
    // Walks up through child windows and stops after the first top-level one, keeping the
    // outermost dialog met; a null window gives null.
    for (HWND w = hwnd; w; w = (StyleOf(w) & WS_CHILD) ? GetParent(w) : nullptr)
        if (IsDialog(w))
            found = w;
    return found;
}

}  // namespace win32

using namespace win32;

INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    return ModalByName(module, name, parent, proc, param);
}

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    return ModalByName(module, name, parent, proc, param);
}

// The ANSI and wide forms parse the template the same way and differ only in the default procedure
// and the dispatch width.
INT_PTR DialogBoxIndirectParamA(HINSTANCE module, LPCDLGTEMPLATEA tmpl, HWND parent, DLGPROC proc, LPARAM param) {
    return ModalIndirect(module, tmpl, parent, proc, param, false);
}

INT_PTR DialogBoxIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param) {
    return ModalIndirect(module, tmpl, parent, proc, param, true);
}

HWND CreateDialogParamA(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    return ModelessByName(module, name, parent, proc, param);
}

HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    return ModelessByName(module, name, parent, proc, param);
}

HWND CreateDialogIndirectParamA(HINSTANCE module, LPCDLGTEMPLATEA tmpl, HWND parent, DLGPROC proc, LPARAM param) {
    return ModelessIndirect(module, tmpl, parent, proc, param, false);
}

HWND CreateDialogIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM param) {
    return ModelessIndirect(module, tmpl, parent, proc, param, true);
}

// Only marks the dialog as ended; RunModal destroys it once its loop sees the flag. A modeless
// dialog is neither hidden nor destroyed here. A second call replaces the result, and a window
// that is not a dialog gives FALSE.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    HWND owner = nullptr;
    bool modal;
    {
        UiLock lock(UiMutex());
        DialogState* d = FindDialogLocked(dialog);
        if (!d)
            return FALSE;
        d->ended = true;
        d->result = result;
        modal = d->modal;
        owner = d->owner;
        // Clearing the owner keeps WM_NCDESTROY from enabling it a second time.
        d->owner = nullptr;
    }
    // The owner comes back before the dialog goes, so that activation returns to it.
    if (owner && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (modal)
        ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    return DefDlgProcAny(dialog, msg, wparam, lparam, false);
}

LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    return DefDlgProcAny(dialog, msg, wparam, lparam, true);
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    return IsDialogMessageAny<char>(dialog, msg, false);
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    return IsDialogMessageAny<char16_t>(dialog, msg, true);
}

// Both corners are converted with the dialog's own base units. A window that is not a dialog gives
// FALSE and leaves the rectangle unchanged.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    if (!rect)
        return FALSE;
    int bx, by;
    {
        UiLock lock(UiMutex());
        DialogState* d = FindDialogLocked(dialog);
        if (!d)
            return FALSE;
        bx = d->base_x;
        by = d->base_y;
    }
    *rect = ToPixels(bx, by, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    return TRUE;
}

// Always the system font's units, whatever dialogs exist: width in the low word, height in the
// high word.
LONG GetDialogBaseUnits() {
    int x, y;
    UiLock lock(UiMutex());
    BaseUnitsOfFontLocked(nullptr, x, y);
    return MAKELONG(x, y);
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog))
        return nullptr;
    std::vector<HWND> controls;
    CollectControls(dialog, controls);
    // Only enabled, visible tab stops count, including those inside child dialogs, and the search
    // wraps around.
    return Step(controls, control, previous != FALSE,
                [](HWND c) { return IsEnabledAndVisible(c) && (StyleOf(c) & WS_TABSTOP); });
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog))
        return nullptr;
    std::vector<HWND> group = GroupOf(dialog, control);
    // A control outside the dialog gives the first tab stop. Inside a group with no other usable
    // member, the control itself comes back.
    if (group.empty())
        return GetNextDlgTabItem(dialog, nullptr, FALSE);
    HWND next = Step(group, control, previous != FALSE, IsEnabledAndVisible);
    return next ? next : control;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    return GetItemText(dialog, id, buffer, size);
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
    return GetItemText(dialog, id, buffer, size);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
    if (translated)
        *translated = FALSE;
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return 0;
    std::string text = Utf16ToUtf8(TextOf(item).c_str());
    // Spaces and tabs are trimmed at both ends, and an empty or blank text fails. A leading '+' is
    // skipped, and the whole rest must be a number, so "12a" fails.
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    long long value = 0;
    auto [stop, ec] = std::from_chars(*first == '+' ? first + 1 : first, last, value);
    if (ec != std::errc() || stop != last)
        return 0;
    // Unsigned input rejects negatives. Signed input returns the bit pattern: "-5" yields
    // 4294967291 with translated set.
    bool fits = is_signed ? (value >= INT32_MIN && value <= INT32_MAX) : (value >= 0 && value <= UINT32_MAX);
    if (!fits)
        return 0;
    if (translated)
        *translated = TRUE;
    return static_cast<UINT>(value);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
    // Signed output reinterprets the value, so 4294967295 is written as "-1". The text goes
    // through the ANSI setter.
    std::string text = is_signed ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, text.c_str());
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return FALSE;
    // The check value is passed through unchanged, and the result is TRUE once the item exists,
    // whatever the button answers.
    SendMessageW(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (!IsWindow(dialog))
        return FALSE;
    // Only direct children are searched, not controls inside child dialogs. Every id from first to
    // last inclusive is unchecked except check; a check id outside that range unchecks them all.
    for (HWND c : ChildrenOf(dialog)) {
        int id = GetDlgCtrlID(c);
        if (id >= first && id <= last)
            SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}
