// The custom controls: "CustEdit", "SpinnerControl" and "CustButton", made by the dialog manager
// from templates, and the interfaces plug-ins reach them through.
#include "max/custcont.h"
#include "max_internal.h"
#include "win32_ui_testing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

using namespace maximpl;

namespace {

// True only for a live window whose class name matches exactly; a null handle fails.
bool IsClass(HWND hwnd, const char* name) {
    char cls[64] = {};
    return hwnd && IsWindow(hwnd) && GetClassNameA(hwnd, cls, sizeof cls) > 0 && std::strcmp(cls, name) == 0;
}

// The fixed buffer cuts text to 1023 characters.
std::string TextOf(HWND hwnd) {
    char text[1024] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

void SetTextOf(HWND hwnd, const std::string& text) {
    SetWindowTextA(hwnd, text.c_str());
}

class Edit;

// The object made for each SpinnerControl window; it holds the integer value and its limits and
// can be linked to one CustEdit.
class Spinner : public ISpinnerControl {
public:
    explicit Spinner(HWND hwnd) : hwnd_(hwnd) {}
    HWND GetHwnd() override { return hwnd_; }
    // Off the main thread each accessor does nothing or returns 0.
    int GetIVal() override { return OnMainThread() ? value_ : 0; }
    void SetValue(int value, int notify) override {
        if (OnMainThread())
            Set(value, notify != 0);
    }
    void SetLimits(int min, int max, int limitCurValue) override {
        if (!OnMainThread())
            return;
        // Reversed bounds are swapped: SetLimits(10, 5, ...) gives min 5 and max 10.
        min_ = std::min(min, max);
        max_ = std::max(min, max);
        // Re-clamps the current value without notifying the page.
        if (limitCurValue)
            Set(value_, false);
    }
    void LinkToEdit(HWND edit, EditSpinnerType) override;

    // A value from code or a user: clamped, shown in the edit, the page told when notify.
    void Set(int value, bool notify);
    // The linked edit, read by TypeAndCommit to confirm the link still runs both ways.
    HWND edit_ = nullptr;

private:
    HWND hwnd_;
    // Before any SetLimits the range is 0 to 100.
    int value_ = 0, min_ = 0, max_ = 100;
};

class Edit : public ICustEdit {
public:
    explicit Edit(HWND hwnd) : hwnd_(hwnd) {}
    HWND GetHwnd() override { return hwnd_; }
    // Copies at most size-1 characters and always terminates: size 4 with text "12345" gives
    // "123".
    void GetText(char* text, int size) override {
        if (!text || size <= 0)
            return;
        if (!OnMainThread()) {
            text[0] = 0;
            return;
        }
        const std::string t = TextOf(hwnd_);
        const size_t n = std::min(t.size(), static_cast<size_t>(size - 1));
        std::memcpy(text, t.data(), n);
        text[n] = 0;
    }
    void SetText(const char* text) override {
        if (OnMainThread())
            SetTextOf(hwnd_, text ? text : "");
    }
    int GetInt(BOOL* valid) override {
        int v = 0;
        const std::string t = OnMainThread() ? TextOf(hwnd_) : std::string();
        // The whole text must be a decimal integer: "42" is valid, while "", "42a", " 42" and
        // out-of-range numbers are not; invalid text returns 0.
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        const bool ok = !t.empty() && ec == std::errc() && end == t.data() + t.size();
        if (valid)
            *valid = ok ? TRUE : FALSE;
        return ok ? v : 0;
    }
    // The spinner linked to this edit, set by Spinner::LinkToEdit.
    HWND spinner_ = nullptr;

private:
    HWND hwnd_;
};

class Button : public ICustButton {
public:
    explicit Button(HWND hwnd) : hwnd_(hwnd) {}
    HWND GetHwnd() override { return hwnd_; }
    void SetText(const char* text) override {
        if (OnMainThread())
            SetTextOf(hwnd_, text ? text : "");
    }

private:
    HWND hwnd_;
};

// Each control's interface object lives with its window.
std::map<HWND, std::unique_ptr<ICustomControl>>& Controls() {
    static std::map<HWND, std::unique_ptr<ICustomControl>> controls;
    return controls;
}

// dynamic_cast gives null when the handle belongs to another kind of control, such as
// ControlOf<Spinner> on an edit.
template <class T>
T* ControlOf(HWND hwnd) {
    auto it = Controls().find(hwnd);
    return it == Controls().end() ? nullptr : dynamic_cast<T*>(it->second.get());
}

// With the default range, Set(150, true) stores 100, shows "100" in the linked edit and sends
// CC_SPINNER_CHANGE with the spinner's control id in the low word and its handle as lParam.
void Spinner::Set(int value, bool notify) {
    value_ = std::clamp(value, min_, max_);
    if (edit_ && IsWindow(edit_))
        SetTextOf(edit_, std::to_string(value_));
    if (notify)
        SendMessageA(GetParent(hwnd_), CC_SPINNER_CHANGE, MAKEWPARAM(GetDlgCtrlID(hwnd_), 0),
                     reinterpret_cast<LPARAM>(hwnd_));
}

void Spinner::LinkToEdit(HWND edit, EditSpinnerType) {
    if (!OnMainThread())
        return;
    // Links only to a registered CustEdit; the link is made both ways and the edit is refreshed
    // with the current value without notifying.
    Edit* e = ControlOf<Edit>(edit);
    if (!e)
        return;
    edit_ = edit;
    e->spinner_ = hwnd_;
    Set(value_, false);
}

template <class T>
LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_NCCREATE:
        // The entry is made at the first message a window gets and dropped at its last, so it
        // lasts as long as the window.
        Controls()[hwnd] = std::make_unique<T>(hwnd);
        break;
    case WM_NCDESTROY:
        Controls().erase(hwnd);
        break;
    // A button turns a left-button release into BN_CLICKED to its parent; every kind returns 0
    // here instead of passing the release to DefWindowProcA.
    case WM_LBUTTONUP:
        if constexpr (std::is_same_v<T, Button>)
            SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// A null dialog gives null.
HWND Item(HWND dialog, int id) {
    return dialog ? GetDlgItem(dialog, id) : nullptr;
}

}  // namespace

namespace maximpl {

// Registers the three classes once per process; CS_GLOBALCLASS lets dialog templates from any
// module use them. One WNDCLASSA is reused, changing only procedure and name.
void RegisterControls() {
    static bool done = false;
    if (done)
        return;
    done = true;
    WNDCLASSA cls{};
    cls.style = CS_GLOBALCLASS;
    cls.lpfnWndProc = ControlProc<Edit>;
    cls.lpszClassName = "CustEdit";
    RegisterClassA(&cls);
    cls.lpfnWndProc = ControlProc<Spinner>;
    cls.lpszClassName = "SpinnerControl";
    RegisterClassA(&cls);
    cls.lpfnWndProc = ControlProc<Button>;
    cls.lpszClassName = "CustButton";
    RegisterClassA(&cls);
}

}  // namespace maximpl

// The handle must be a SpinnerControl window and the call on the main thread, else null.
ISpinnerControl* GetISpinner(HWND spinner) {
    return OnMainThread() && IsClass(spinner, "SpinnerControl") ? ControlOf<Spinner>(spinner) : nullptr;
}

// Nothing to free: the object belongs to the window and goes at WM_NCDESTROY.
void ReleaseISpinner(ISpinnerControl*) {}

ICustEdit* GetICustEdit(HWND edit) {
    return OnMainThread() && IsClass(edit, "CustEdit") ? ControlOf<Edit>(edit) : nullptr;
}

void ReleaseICustEdit(ICustEdit*) {}

ICustButton* GetICustButton(HWND button) {
    return OnMainThread() && IsClass(button, "CustButton") ? ControlOf<Button>(button) : nullptr;
}

void ReleaseICustButton(ICustButton*) {}

// Returns null unless idSpin names a spinner and idEdit a CustEdit.
ISpinnerControl* SetupIntSpinner(HWND dialog, int idSpin, int idEdit, int min, int max, int value) {
    if (!OnMainThread())
        return nullptr;
    Spinner* s = ControlOf<Spinner>(Item(dialog, idSpin));
    HWND edit = Item(dialog, idEdit);
    if (!s || !ControlOf<Edit>(edit))
        return nullptr;
    // Limits are set without clamping, the link then shows the old value, and the final Set clamps
    // the new one silently: limits 0 to 10 with value 20 leave 10 shown.
    s->SetLimits(min, max, FALSE);
    s->LinkToEdit(edit, EDITTYPE_INT);
    s->Set(value, false);
    return s;
}

void SetCheckBox(HWND dialog, int id, BOOL checked) {
    if (OnMainThread())
        CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

BOOL GetCheckBox(HWND dialog, int id) {
    // An indeterminate box reads as FALSE, as does any call off the main thread.
    return OnMainThread() && IsDlgButtonChecked(dialog, id) == BST_CHECKED ? TRUE : FALSE;
}

namespace maxhost {

namespace {

HWND ControlWindow(const std::string& rollup, int id) {
    return Item(RollupWindow(rollup), id);
}

}  // namespace

// Returns 1 once the click is sent, 0 for a missing control or off the main thread.
int Click(const std::string& rollup, int id) {
    HWND control = ControlWindow(rollup, id);
    if (!control || !OnMainThread())
        return 0;
    win32test::Click(control);
    return 1;
}

int TypeAndCommit(const std::string& rollup, int id, const std::string& text) {
    HWND control = ControlWindow(rollup, id);
    if (!control || !OnMainThread())
        return 0;
    // A control that is not a CustEdit only gets its text.
    Edit* e = ControlOf<Edit>(control);
    if (!e) {
        SetTextOf(control, text);
        return 1;
    }
    SetTextOf(control, text);
    Spinner* s = ControlOf<Spinner>(e->spinner_);
    // Commits only when edit and spinner still point at each other. With range 0 to 100, "250"
    // stores 100, shows "100" and notifies the page; "abc" puts the old value back and sends
    // nothing.
    if (s && s->edit_ == control) {
        BOOL valid = FALSE;
        const int v = e->GetInt(&valid);
        if (valid)
            s->Set(v, true);
        else
            s->Set(s->GetIVal(), false);  // the edit shows the value again
    }
    return 1;
}

int Spin(const std::string& rollup, int id, int value) {
    Spinner* s = ControlOf<Spinner>(ControlWindow(rollup, id));
    if (!s || !OnMainThread())
        return 0;
    s->Set(value, true);
    return 1;
}

int Check(const std::string& rollup, int id, bool checked) {
    HWND control = ControlWindow(rollup, id);
    if (!control || !OnMainThread())
        return 0;
    HWND page = GetParent(control);
    // A real click comes first so the page sees the change as from a user; if the state still
    // differs, it is set directly. Returns 1 either way.
    if ((IsDlgButtonChecked(page, id) == BST_CHECKED) != checked)
        win32test::Click(control);
    if ((IsDlgButtonChecked(page, id) == BST_CHECKED) != checked)
        CheckDlgButton(page, id, checked ? BST_CHECKED : BST_UNCHECKED);
    return 1;
}

// Reads without a main-thread check; a missing control gives an empty string.
std::string ControlText(const std::string& rollup, int id) {
    HWND control = ControlWindow(rollup, id);
    return control ? TextOf(control) : std::string();
}

// A missing spinner and a spinner at 0 both give 0.
int SpinnerValue(const std::string& rollup, int id) {
    Spinner* s = ControlOf<Spinner>(ControlWindow(rollup, id));
    return s ? s->GetIVal() : 0;
}

}  // namespace maxhost
