// The engine's window framework: every window the engine makes is bound to an Ox_Window object
// that its class's window procedure creates on WM_CREATE and destroys after WM_DESTROY. The base
// class turns messages into virtual operations, routes plug-in command ids to the plug-ins and
// owns up to two scroll bars and a custom cursor.
#pragma once

#include <cstdint>
#include <string>

#include "ox_object.h"
#include "windows.h"

class Ox_Window;

/// One scroll direction of a window: positions are in units of unitSize pixels.
class TScrollBar {
public:
    enum : uint32_t {
        kResizing = 0x1,       // OnResize is running
        kKeepInRange = 0x4,    // SetRange moves the position back inside the new range
        kShowOnly = 0x8,       // the bar is only shown or hidden, never configured
    };

    /// Binds the bar to its owner's window: position 0, page size from the client extent.
    void Attach(Ox_Window* owner, int minimum, int maximum, int unitSize, bool vertical);
    void Show(bool show);
    [[nodiscard]] int GetPos() const { return position_; }
    /// The position limited to [low limit, maximum - visible units + 1].
    [[nodiscard]] int ClampPos(int position) const;
    /// Moves to the position; with scrollContents the window contents move along.
    void SetPos(int position, bool scrollContents);
    void SetRange(int minimum, int maximum);
    /// WM_HSCROLL or WM_VSCROLL; control is the lParam (messages from scroll-bar controls are ignored).
    void OnScroll(WPARAM codeAndThumb, HWND control);
    /// The client extent along the bar changed.
    void OnResize(int extent);

    [[nodiscard]] int Minimum() const { return minimum_; }
    [[nodiscard]] int Maximum() const { return maximum_; }
    [[nodiscard]] int VisibleUnits() const { return visibleUnits_; }
    [[nodiscard]] int PageSize() const { return pageSize_; }

    uint32_t flags = 0;
    int lineStep = 1;
    bool autoHide = true;
    bool shown = true;

private:
    void ConfigurePage();
    void MoveTo(int position);
    [[nodiscard]] int Extent() const;

    Ox_Window* owner_ = nullptr;
    int minimum_ = 0;
    int maximum_ = 0;
    int lowLimit_ = 0;
    int pageEnd_ = 0;
    int position_ = 0;
    int unitSize_ = 1;
    int pageSize_ = 0;
    int visibleUnits_ = 1;
    int bar_ = SB_HORZ;
};

/// The engine object behind a window. The virtual functions are its operations in table order
/// after the four of ox_OBJECT; the destructor frees both scroll bars and a cursor loaded from a
/// module.
class Ox_Window : public ox_OBJECT {
public:
    /// Binds the object to the window's extra data (pointer-sized).
    explicit Ox_Window(HWND window);
    virtual ~Ox_Window();

    int Destroy() override;

    virtual HWND GetHwnd() { return hwnd_; }
    virtual void DestroyWindow();
    virtual void OnLButtonDblClk(WPARAM, int, int) {}
    virtual void OnLButtonDown(WPARAM, int, int) {}
    virtual void OnLButtonUp(WPARAM, int, int) {}
    virtual void OnRButtonDblClk(WPARAM, int, int) {}
    virtual void OnRButtonDown(WPARAM, int, int) {}
    virtual void OnRButtonUp(WPARAM, int, int) {}
    virtual void OnMButtonDown(WPARAM, int, int) {}
    virtual void OnMButtonUp(WPARAM, int, int) {}
    virtual void OnMouseMove(WPARAM, int, int) {}
    /// SIZE_MINIMIZED and SIZE_MAXHIDE are ignored; else the scroll bars learn the new extent.
    virtual void OnSize(int type, int width, int height);
    virtual void OnScrolled(const int* /*dx*/, const int* /*dy*/) {}
    virtual void OnScrollChanged() {}
    /// The button state the toolbar reads for a command: 2 by default.
    virtual int QueryCommand(int /*id*/) { return 2; }
    virtual int CanClose() { return 1; }
    /// The "3D copy message" with its request record; 0 when nothing was copied.
    virtual LRESULT OnCopyMessage(LPARAM /*request*/) { return 0; }
    virtual LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
    virtual LRESULT DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam);
    virtual void OnCommand(int /*id*/, LPARAM /*control*/, int /*code*/) {}
    /// The whole client area, without erasing.
    virtual void Invalidate();
    /// OnSize with type 0 and the client extent.
    virtual void ResizeToClient();

    /// Loads the cursor (none for a null name) and makes it the window's; the previous one is
    /// destroyed when it came from a module. 0 when module and name are the current ones, else 1.
    int SetCursorResource(HINSTANCE module, const char16_t* name);
    [[nodiscard]] HCURSOR Cursor() const { return cursor_; }

    /// Binds the object to another window of the engine's classes (the object bound there before
    /// is not told; the caller rebinds it).
    void BindTo(HWND window);

    /// The object bound to a window of the engine's classes; null for any other window.
    [[nodiscard]] static Ox_Window* FromHandle(HWND window);

    TScrollBar* vScroll = nullptr;
    TScrollBar* hScroll = nullptr;
    uint8_t flags = 0;

protected:
    HWND hwnd_;

private:
    friend LRESULT OxWindowClassProc(int, HWND, UINT, WPARAM, LPARAM);
    HINSTANCE cursorModule_ = nullptr;
    std::u16string cursorName_;      // the name when given as text
    uintptr_t cursorId_ = 0;         // the id when given as an integer
    HCURSOR cursor_ = nullptr;
};

/// The engine's window classes in registration order.
enum class OxWindowClass { kTop, kView3d, kView2d, kToolbar, kAnimate, kUrlLink, kColorButton, kTrackBar, kCount };
/// The registered class name.
[[nodiscard]] const char16_t* OxWindowClassName(OxWindowClass cls);

/// Makes the object of a class for a window being created (its create record at hand); null
/// leaves the window unbound. The toolbar, colour button and link make their own objects; other
/// classes whose parts are not installed get a plain Ox_Window.
using OxWindowFactory = Ox_Window* (*)(HWND window, const CREATESTRUCTW* create);
/// Installs the factory of a class (null restores the built-in one); returns the previous one
/// (null for a plain Ox_Window).
OxWindowFactory OxSetWindowFactory(OxWindowClass cls, OxWindowFactory factory);

/// Registers the two window messages and the eight classes; stops at the first class that fails.
/// 1 on success, 0 on a failure.
int RegisterWindowClasses();
void UnregisterWindowClasses();
/// The registered "3D Identify Message": its answer is the object behind the window.
[[nodiscard]] UINT OxIdentifyMessage();

/// Shows the node's property sheet: the installed function, else the engine's node sheet.
using OxNodePropertiesFn = void (*)(HWND parent, ox_NODE* node);
OxNodePropertiesFn OxSetNodePropertiesHook(OxNodePropertiesFn fn);
void ShowNodeProperties(HWND parent, ox_NODE* node);

/// For each of rows rows from top, four one-pixel segments splitting width into quarters, in the
/// band's red-to-orange colours.
void OxDrawBands(HDC dc, int x, int top, int width, int rows);
