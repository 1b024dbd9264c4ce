// What the control classes share: per-window state tables, texts in the width of the message,
// notifications to the parent, painting helpers and the private message the test hooks use.
//
// A control's state lives in a table keyed by its handle and is handed out as a shared pointer:
// a control keeps it across every call into other code (notifications, owner drawing, callbacks),
// so that a window destroyed meanwhile leaves a valid but orphaned state instead of a dangling one.
// Messages for a window are handled on its own thread, so only the tables need the lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "commctrl.h"
#include "text_internal.h"
#include "ui_internal.h"

namespace win32 {

template <typename State>
class ControlStates {
public:
    std::shared_ptr<State> Find(HWND hwnd) {
        UiLock lock(UiMutex());
        auto it = states_.find(hwnd);
        return it == states_.end() ? nullptr : it->second;
    }
    std::shared_ptr<State> Make(HWND hwnd) {
        auto state = std::make_shared<State>();
        UiLock lock(UiMutex());
        states_[hwnd] = state;
        return state;
    }
    void Drop(HWND hwnd) {
        std::shared_ptr<State> keep;  // released after the lock
        UiLock lock(UiMutex());
        auto it = states_.find(hwnd);
        if (it == states_.end())
            return;
        keep = std::move(it->second);
        states_.erase(it);
    }

private:
    std::map<HWND, std::shared_ptr<State>> states_;
};

/// A table that lives as long as the process (controls may be destroyed from static destructors).
template <typename State>
ControlStates<State>& StatesOf() {
    static auto* states = new ControlStates<State>;
    return *states;
}

/// The state of a control for a message: made on WM_NCCREATE, dropped from the table on
/// WM_NCDESTROY (the pointer returned still holds it for that last message); null for messages
/// before WM_NCCREATE.
template <typename State>
std::shared_ptr<State> StateForMessage(HWND hwnd, UINT msg) {
    if (msg == WM_NCCREATE)
        return StatesOf<State>().Make(hwnd);
    auto state = StatesOf<State>().Find(hwnd);
    if (msg == WM_NCDESTROY)
        StatesOf<State>().Drop(hwnd);
    return state;
}

// ---- Classes ------------------------------------------------------------------------------------

/// Registers a system control class under a fixed atom, global to every module.
void RegisterControlClass(const char16_t* name, ATOM atom, WNDPROC proc);
/// Registers every standard and common control class (done once, when the library loads).
void RegisterAllControlClasses();

// The window procedures of the classes.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT ScrollBarProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT UpDownProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT ProgressProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT ComboBoxExProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT TreeViewProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
LRESULT TabControlProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// ---- Texts --------------------------------------------------------------------------------------

/// A text argument of a message in its width (UTF-8 for ANSI); empty for null.
std::u16string TextArgument(LPARAM text, bool ansi);
/// Length of a text in the units of a width.
int TextUnits(const std::u16string& text, bool ansi);
/// Copies a text into a caller's buffer of `size` units of a width, always terminated; returns
/// the units copied without the terminator (0 for a null buffer or a size below 1).
int CopyTextOut(const std::u16string& text, void* buffer, size_t size, bool ansi);
/// Prefix match without regard to case (an empty prefix matches everything).
bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix);
/// A window's text.
std::u16string WindowTextOf(HWND hwnd);

// ---- Notifications ------------------------------------------------------------------------------

/// WM_COMMAND(id, code, control) to the control's parent.
void NotifyCommand(HWND control, int code);
/// WM_NOTIFY to the parent with the header filled (the control, its id and the code); its answer.
LRESULT NotifyParent(HWND control, NMHDR* header, UINT code);

/// Sends a "get display info" notification (LVN_, TVN_, CBEN_GETDISPINFO) whose record holds an
/// item with pszText and cchTextMax, after `prepare` filled the rest of the item. The answer goes
/// into our own buffer of kDisplayTextUnits units, terminated after the call; a parent may instead
/// point pszText at a text of its own. Returns the text.
constexpr int kDisplayTextUnits = 260;
template <typename Info>
std::u16string AskDisplayText(HWND control, Info& info, UINT code) {
    using Char = std::remove_const_t<std::remove_pointer_t<decltype(info.item.pszText)>>;
    Char buffer[kDisplayTextUnits] = {};
    info.item.pszText = buffer;
    info.item.cchTextMax = kDisplayTextUnits;
    NotifyParent(control, &info.hdr, code);
    buffer[kDisplayTextUnits - 1] = 0;
    const Char* text = info.item.pszText;
    if (!text || reinterpret_cast<intptr_t>(text) == -1)
        return {};
    if constexpr (sizeof(Char) == 1)
        return Utf8ToUtf16(text);
    else
        return std::u16string(text);
}

// ---- Painting -----------------------------------------------------------------------------------

/// BeginPaint with the control's font selected; EndPaint on destruction.
class ControlPaint {
public:
    ControlPaint(HWND hwnd, HFONT font);
    ~ControlPaint();
    ControlPaint(const ControlPaint&) = delete;
    ControlPaint& operator=(const ControlPaint&) = delete;
    HDC dc() const { return dc_; }
    const RECT& client() const { return client_; }

private:
    HWND hwnd_;
    PAINTSTRUCT ps_{};
    HDC dc_ = nullptr;
    HGDIOBJ old_font_ = nullptr;
    RECT client_{};
};

/// Asks the parent for the colours through a WM_CTLCOLOR* message; when it answers no brush, the
/// defaults: window text on the face colour (`window_face`: on the window colour). The DC gets
/// the colours; returns the background brush.
HBRUSH ControlColors(HWND control, HDC dc, UINT ctlcolor_msg, bool window_face);
void FillSolid(HDC dc, const RECT& r, COLORREF color);
void FrameSolid(HDC dc, const RECT& r, COLORREF color);
/// A two-pixel raised or sunken edge in the 3D colours.
void DrawEdge3D(HDC dc, const RECT& r, bool sunken);
void DrawLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF color);
/// The height of a line of text in the DC's font.
int LineHeight(HDC dc);
/// The height of a line, and the width of a text, in a font (null: the system font) on a window.
int FontLineHeight(HWND hwnd, HFONT font);
int FontTextWidth(HWND hwnd, HFONT font, const std::u16string& text);
/// The size of an icon's or a bitmap's picture (IMAGE_ICON, IMAGE_BITMAP); 0 x 0 for none.
SIZE ImageSizeOf(HANDLE image, UINT type);
/// Draws an icon (with its mask) or copies a bitmap with its top-left corner at (x, y).
void DrawImageAt(HDC dc, HANDLE image, UINT type, int x, int y);

// ---- Common message handling --------------------------------------------------------------------

/// Font, enabling and the text-width answers every control shares. Returns true when the message
/// was handled (result in *out).
bool HandleControlBasics(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, HFONT& font, LRESULT* out);
/// HandleControlBasics, and CCM_SETUNICODEFORMAT / CCM_GETUNICODEFORMAT for the common controls.
bool HandleCommonControlBasics(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, HFONT& font, LRESULT* out);
/// Whether a common control sends its notifications with texts in UTF-16 (the default) or ANSI.
bool NotifiesUnicode(HWND hwnd);

// ---- Test hooks ---------------------------------------------------------------------------------

/// What a test hook asks a control to do as a user would; the control answers nonzero when it did.
enum class TestAction : WPARAM {
    kChooseItem,       // a: index, b: subitem
    kDoubleClickItem,  // a: index, b: subitem
    kDragBy,           // a: dx, b: dy
    kDescribe,         // text: appended description of state, selection and items
    kClickColumn,      // a: column
    kToggleCheck,      // a: item
};
struct TestRequest {
    int a = 0;
    int b = 0;
    std::string* text = nullptr;
};
/// The registered message that carries TestAction (wparam) and a TestRequest* (lparam).
UINT ControlTestMessage();
/// Whether a message asks a control to describe itself; if so the description is appended.
bool AnswerDescribe(UINT msg, WPARAM wparam, LPARAM lparam, const std::function<std::string()>& describe);

}  // namespace win32
