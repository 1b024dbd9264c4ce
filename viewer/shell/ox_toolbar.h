// The engine's flat toolbar: buttons with images from bitmaps or a BITMAP32 strip, labels,
// drop-down arrows, an optional menu-bar mode and tooltips. Commands go to a callback object, else
// to the owner window object, else to the parent window as WM_COMMAND.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ox_window.h"
#include "windows.h"

/// Toolbar style bits (the low 16 bits of the window style).
enum : uint32_t {
    kOxBarColumn = 0x02,        // one column, each button as wide as its image plus margins
    kOxBarFrame = 0x08,         // 2-pixel sunken frame, contents inset by 2
    kOxBarLabelsBelow = 0x10,   // labels centred under the images
    kOxBarWhite = 0x20,         // white background; bitmaps keep their own colours
    kOxBarList = 0x40,          // one button per row across the whole width
    kOxBarWorkspace = 0x100,    // COLOR_APPWORKSPACE background
    kOxBarBlackEdges = 0x200,   // hot and pressed edges in black
    kOxBarImages32 = 0x400,     // images from a BITMAP32 strip
    kOxBarMenuBar = 0x1000,     // buttons open their menus; arrows and mouse move between them
    kOxBarTooltips = 0x2000,    // a tooltip for every button with a tooltip text
};

/// Button style bits.
enum : uint32_t {
    kOxButtonDropDown = 0x04,      // a 14-pixel arrow at the right edge
    kOxButtonSeparator = 0x08,
    kOxButtonLabel = 0x10,         // show the label
    kOxButtonRight = 0x40,         // this and every later button sit at the right edge
    kOxButtonMenu = 0x80,          // the arrow opens a menu (resource id, or asked from the owner)
    kOxButtonTabStop = 0x100,      // starts at the next multiple of the tab stop
    kOxButtonEdge = 0x400,         // the edge is drawn also when idle
    kOxButtonColoured = 0x800,     // BITMAP32: the image keeps its colours when idle
    kOxButtonOrange = 0x2000,      // BITMAP32: a checked button is filled orange
    kOxButtonHidden = 0x10000000,  // no space, no drawing, no hit
};

/// Button state bits.
enum : uint32_t {
    kOxButtonHot = 1,
    kOxButtonChecked = 2,
    kOxButtonPressed = 4,
    kOxButtonMenuOpen = 8,
};

/// Messages the toolbar sends to its owner's window procedure for a menu button whose menu id is
/// 0: kOxToolbarMenuRequest (wParam the command, lParam the button's menu field) answers the popup
/// menu to show (null: none); kOxToolbarMenuDone (wParam the command, lParam the menu) hands it back
/// once it closed.
constexpr UINT kOxToolbarMenuRequest = 1026;
constexpr UINT kOxToolbarMenuDone = 1028;

/// A toolbar button. The toolbar owns it; its address stays the same while it exists, so an owner
/// may keep it to change its label or image.
struct OxToolButton {
    int32_t image = 0;       // counted from 1; 0: no image
    uint32_t style = 0;
    int32_t reserved = 0;
    uintptr_t menu = 0;      // a menu resource id, or in menu-bar mode the popup menu handle
    int32_t command = 0;
    uint32_t state = 0;
    std::u16string tooltip;
    std::u16string label;
    uint8_t reserved2 = 0;
    HFONT font = nullptr;    // null: the engine's shared fonts
    RECT rect{};             // client coordinates
};

/// Takes a toolbar's commands in place of an owner window object.
class Ox_ToolbarCallback {
public:
    virtual ~Ox_ToolbarCallback() = default;
    virtual void OnToolbarCommand(int command) = 0;
    /// Nonzero when the command's button is enabled.
    virtual int IsToolbarCommandEnabled(int command) = 0;
    /// The arrow of a drop-down button was pressed; (x, y) is the button's bottom-left on screen.
    virtual void OnToolbarDropDown(int command, int x, int y) = 0;
};

class Ox_Toolbar : public Ox_Window {
public:
    /// The style is the creation style; its low 16 bits are the toolbar's.
    Ox_Toolbar(HWND window, uint32_t style);
    ~Ox_Toolbar() override;

    void OnLButtonDown(WPARAM keys, int x, int y) override;
    void OnLButtonUp(WPARAM keys, int x, int y) override;
    void OnRButtonDown(WPARAM keys, int x, int y) override;
    void OnMouseMove(WPARAM keys, int x, int y) override;
    void OnSize(int type, int width, int height) override;
    /// The tooltip of the button under the request's point (ox_COPYREQUEST); 1 when one was copied.
    LRESULT OnCopyMessage(LPARAM request) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    /// Commands of the toolbar's own menus go to the owner's command handler.
    void OnCommand(int id, LPARAM control, int code) override;

    /// Loads the BITMAP32 strip (cells cellWidth wide) and lays out; 1 when it loaded.
    virtual int SetImages32(HMODULE module, const char16_t* name, int cellWidth, int cellHeight);
    /// Appends a button (texts copied, either may be null); its index.
    virtual int AddButton(int image, int command, uint32_t style, const char16_t* label, const char16_t* tooltip);
    virtual int AddSeparator();
    /// Sets or clears the checked state of the command's button; 0 when there is none.
    virtual int SetChecked(int command, bool on);
    virtual void RemoveAll();
    /// Replaces image, style and texts of the command's button; 0 when there is none.
    virtual int SetButton(int image, int command, uint32_t style, const char16_t* label, const char16_t* tooltip);
    virtual void Relayout();

    /// In BITMAP32 mode loads the strip of the first name (cells as wide as the image size); else
    /// loads both bitmaps from the engine module and keeps the names for a system colour change.
    /// 1 when the images loaded.
    int SetBitmaps(const char16_t* normal, const char16_t* hot);
    [[nodiscard]] OxToolButton* FindButton(int command);
    /// The index of the first visible, non-separator button holding the point; -1 for none.
    [[nodiscard]] int HitTest(int x, int y) const;
    void Layout();

    /// The object that gets commands and answers queries (the callback object wins when set).
    void SetOwner(Ox_Window* owner) { owner_ = owner; }
    void SetCallback(Ox_ToolbarCallback* callback) { callback_ = callback; }
    /// The size of an image cell (18 x 18 until set).
    void SetImageSize(int width, int height);
    /// Nonzero when the button's command may run now (command 0 always may).
    [[nodiscard]] int IsEnabled(const OxToolButton& button) const;

    [[nodiscard]] int BarWidth() const { return barWidth_; }
    [[nodiscard]] int BarHeight() const { return barHeight_; }
    [[nodiscard]] size_t ButtonCount() const { return buttons_.size(); }
    [[nodiscard]] OxToolButton* Button(size_t index) { return index < buttons_.size() ? buttons_[index].get() : nullptr; }
    [[nodiscard]] HWND Tooltip() const { return tooltip_; }
    [[nodiscard]] uint32_t Style() const { return style_; }

    /// The toolbar behind a window of the class; null for any other window.
    [[nodiscard]] static Ox_Toolbar* FromHandle(HWND window);

    int marginTop = 3, marginBottom = 3, marginLeft = 3, marginRight = 1;

private:
    struct Strip;

    void Detach();
    void SendCommand(int command);
    void Paint(HDC dc);
    void PaintButton(HDC dc, const OxToolButton& b);
    void DrawImage(HDC dc, const OxToolButton& b, int x, int y, bool enabled);
    void RepaintButton(int index);
    void SetHot(int index);
    void OpenDropDown(int index);
    void TrackMenuBar(int index);
    void RebuildTooltips();
    void LoadBitmaps();
    void FreeBitmaps();
    [[nodiscard]] HFONT FontOf(const OxToolButton& b) const;
    [[nodiscard]] int LabelWidth(const OxToolButton& b) const;
    [[nodiscard]] int LabelHeight(const OxToolButton& b) const;
    [[nodiscard]] COLORREF Background() const;
    [[nodiscard]] POINT BottomLeftOnScreen(const OxToolButton& b) const;
    static LRESULT MenuFilter(int code, WPARAM wparam, LPARAM lparam);
    bool FilterMenuMessage(MSG* msg);

    uint32_t style_;
    int spacing_ = 7;
    int tabStop_ = 32;
    int imageWidth_ = 18, imageHeight_ = 18;
    std::vector<std::unique_ptr<OxToolButton>> buttons_;
    Ox_Window* owner_ = nullptr;
    Ox_ToolbarCallback* callback_ = nullptr;
    std::u16string normalName_, hotName_;
    HBITMAP normal_ = nullptr, hot_ = nullptr, embossed_ = nullptr;
    std::unique_ptr<Strip> strip_;
    COLORREF faceColour_ = 0, checkedColour_ = 0;
    int barWidth_ = 0, barHeight_ = 0;
    int hotIndex_ = -1, pressed_ = -1;
    bool timer_ = false;
    HWND tooltip_ = nullptr;
    // Menu-bar tracking.
    int tracking_ = -1, next_ = -1;
    bool selectedPopup_ = false;
    HHOOK hook_ = nullptr;
};

/// The engine's toolbar object for a window being created (the class factory).
Ox_Window* OxMakeToolbar(HWND window, const CREATESTRUCTW* create);
