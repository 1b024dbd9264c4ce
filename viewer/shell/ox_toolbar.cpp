/*
 * Implements a toolbar window whose buttons are owned records, placed either in one horizontal row
 * or stacked one per row, and painted from a 32-bit BGRA strip resource or from GDI bitmaps with a
 * generated embossed copy. Layout must run after buttons, styles or image sizes change, because
 * every button rectangle it computes drives hit testing, painting and tooltips. Mouse handling
 * keeps a hot index, cleared by a hover timer, and a pressed index held with mouse capture.
 * Releasing over the pressed button sends its command to the callback, the owner or the parent
 * window, in that order. Drop-down buttons open popup menus; in menu-bar style a thread
 * message-filter hook lets arrows and the mouse hop between neighbouring menu buttons.
 */
#include "ox_toolbar.h"

#include "ox_controls.h"
#include "ox_menus.h"
#include "ox_paint_internal.h"
#include "ox_propsheet.h"
#include "ox_shell.h"
#include "ox_win32.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kArrowZone = 14;     // the part of a drop-down button that opens its menu
constexpr int kSeparatorWidth = 2;
constexpr int kLabelGap = 5;       // between an image and its label
constexpr int kTopOffset = 1;      // above and below the buttons
// Timer id polled every kHoverMs in WM_TIMER to clear the hot button once the cursor leaves the
// window rectangle.
constexpr UINT_PTR kHoverTimer = 10;
constexpr UINT kHoverMs = 100;
constexpr COLORREF kOrange = 0x40CFFF;
// The constructor keeps only the low 16 bits of the window style as the bar's own style flags.
constexpr uint32_t kStyleMask = 0xFFFF;
// Read rejects either side above this, which caps a strip at 16384 * 16384 * 4 bytes, or 1 GiB.
constexpr int kMaxStripSide = 16384;

// The toolbar whose menu-bar loop is running (one menu loop at a time on the main thread).
Ox_Toolbar* g_tracking = nullptr;
// MenuFilter is static and has no object, so it reaches the toolbar through g_tracking and chains
// on with this handle.
HHOOK g_menuHook = nullptr;

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// The last byte is cast first so shifting it by 24 happens in unsigned arithmetic rather than in a
// signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The rectangle a single line of text takes in the font on the window's device context.
RECT LineExtent(HWND hwnd, HFONT font, const std::u16string& text) {
    // DT_CALCRECT only measures the text; the previous font is put back before the DC is released.
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return r;
}

}  // namespace

// A BITMAP32 strip decoded to top-down rows of blue, green, red, alpha.
struct Ox_Toolbar::Strip {
    // cellWidth and cellHeight stay zero after Read and are set by SetImages32 once the strip is
    // accepted.
    int width = 0, height = 0, cellWidth = 0, cellHeight = 0;
    std::vector<uint8_t> bgra;

    // The resource is a BMP file image: file header, BITMAPINFOHEADER, 32-bit rows, no palette.
    bool Read(const uint8_t* data, size_t size) {
        // 54 bytes is the 14-byte file header plus the smallest 40-byte info header, and the first
        // two bytes must be the BM signature.
        if (size < 54 || data[0] != 'B' || data[1] != 'M')
            return false;
        // Byte 10 of the file header gives where the pixel rows start, counted from the start of
        // the data.
        uint32_t offset = Le32(data + 10);
        const uint8_t* info = data + 14;
        if (Le32(info) < 40)
            return false;
        auto w = static_cast<int32_t>(Le32(info + 4));
        auto h = static_cast<int32_t>(Le32(info + 8));
        // Only 32 bits per pixel with compression zero is accepted, so every row is exactly width
        // * 4 bytes with no padding.
        if (Le16(info + 14) != 32 || Le32(info + 16) != 0 /*BI_RGB*/)
            return false;
        // A positive height means rows are stored bottom-up; a negative one means top-down.
        bool bottomUp = h > 0;
        // Row count is taken in 64 bits so negating the most negative 32-bit height cannot
        // overflow.
        int64_t rows = h < 0 ? -static_cast<int64_t>(h) : h;
        if (w <= 0 || rows <= 0 || w > kMaxStripSide || rows > kMaxStripSide)
            return false;
        // For a 160 x 16 strip this is 160 * 16 * 4 = 10240 bytes.
        uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(rows) * 4;
        // offset is checked against size first, so size - offset cannot wrap before it is compared
        // with the pixel byte count.
        if (offset < 54 || offset > size || size - offset < bytes)
            return false;
        width = w;
        height = static_cast<int>(rows);
        bgra.resize(bytes);
        size_t stride = static_cast<size_t>(w) * 4;
        for (int y = 0; y < height; ++y) {
            // For a bottom-up strip 16 rows high, output row 0 copies source row 15, which leaves
            // bgra top-down in both cases.
            int from = bottomUp ? height - 1 - y : y;
            std::memcpy(&bgra[static_cast<size_t>(y) * stride], data + offset + static_cast<size_t>(from) * stride, stride);
        }
        return true;
    }
    // Counts whole cells across the strip: width 160 with cellWidth 16 gives 10, and no cell width
    // gives 0.
    [[nodiscard]] int Cells() const { return cellWidth > 0 ? width / cellWidth : 0; }
};

Ox_Window* OxMakeToolbar(HWND window, const CREATESTRUCTW* create) {
    // A null creation record gives the bar style 0.
    return new Ox_Toolbar(window, create ? static_cast<uint32_t>(create->style) : 0);
}

// The checked colour equals the face colour until SetImages32 blends it with the highlight colour.
Ox_Toolbar::Ox_Toolbar(HWND window, uint32_t style) : Ox_Window(window), style_(style & kStyleMask) {
    faceColour_ = GetSysColor(COLOR_BTNFACE);
    checkedColour_ = faceColour_;
    Layout();
}

// Teardown order: stop the timer and capture, remove a menu hook still installed, drop the global
// menu-loop pointer if it is this bar, then free the tooltip window and bitmaps.
Ox_Toolbar::~Ox_Toolbar() {
    if (hwnd_)
        Detach();
    if (hook_)
        UnhookWindowsHookEx(hook_);
    if (g_tracking == this)
        g_tracking = nullptr;
    if (tooltip_)
        ::DestroyWindow(tooltip_);
    FreeBitmaps();
}

// The window goes: its timer stops and the capture is let go.
void Ox_Toolbar::Detach() {
    if (timer_)
        KillTimer(hwnd_, kHoverTimer);
    timer_ = false;
    if (GetCapture() == hwnd_)
        ReleaseCapture();
}

Ox_Toolbar* Ox_Toolbar::FromHandle(HWND window) {
    return dynamic_cast<Ox_Toolbar*>(Ox_Window::FromHandle(window));
}

// ---- Buttons -------------------------------------------------------------------------------------

int Ox_Toolbar::AddButton(int image, int command, uint32_t style, const char16_t* label, const char16_t* tooltip) {
    // Returns the new button's index; nothing is laid out here, so the button gets a rectangle
    // only at the next Relayout, SetImages32 or resize.
    auto b = std::make_unique<OxToolButton>();
    b->image = image;
    b->command = command;
    b->style = style;
    b->label = label ? label : u"";
    b->tooltip = tooltip ? tooltip : u"";
    buttons_.push_back(std::move(b));
    return static_cast<int>(buttons_.size()) - 1;
}

// A separator has command 0, so IsEnabled treats it as enabled and FindButton never returns it.
int Ox_Toolbar::AddSeparator() { return AddButton(0, 0, kOxButtonSeparator, nullptr, nullptr); }

// Returns the first non-separator button with this command, or null when none matches.
OxToolButton* Ox_Toolbar::FindButton(int command) {
    for (auto& b : buttons_)
        if (b->command == command && !(b->style & kOxButtonSeparator))
            return b.get();
    return nullptr;
}

// Returns 1 when the command exists, even if the checked bit was already as asked, and repaints
// only when the bit actually changes.
int Ox_Toolbar::SetChecked(int command, bool on) {
    OxToolButton* b = FindButton(command);
    if (!b)
        return 0;
    uint32_t state = on ? b->state | kOxButtonChecked : b->state & ~kOxButtonChecked;
    if (state != b->state) {
        b->state = state;
        if (hwnd_)
            InvalidateRect(hwnd_, &b->rect, FALSE);
    }
    return 1;
}

void Ox_Toolbar::RemoveAll() {
    // The hot and pressed indexes are reset because they index buttons_ and would point past the
    // now-empty list.
    buttons_.clear();
    hotIndex_ = pressed_ = -1;
}

// Command and state are kept; the new label or image takes effect in layout only after Relayout.
int Ox_Toolbar::SetButton(int image, int command, uint32_t style, const char16_t* label, const char16_t* tooltip) {
    OxToolButton* b = FindButton(command);
    if (!b)
        return 0;
    b->image = image;
    b->style = style;
    b->label = label ? label : u"";
    b->tooltip = tooltip ? tooltip : u"";
    return 1;
}

void Ox_Toolbar::Relayout() { Layout(); }

// Negative sizes clamp to zero; the bar is not laid out again here.
void Ox_Toolbar::SetImageSize(int width, int height) {
    imageWidth_ = std::max(width, 0);
    imageHeight_ = std::max(height, 0);
}

// Rectangles are half-open, and the first visible non-separator button containing the point wins;
// -1 means no button.
int Ox_Toolbar::HitTest(int x, int y) const {
    for (size_t i = 0; i < buttons_.size(); ++i) {
        const OxToolButton& b = *buttons_[i];
        if (b.style & (kOxButtonHidden | kOxButtonSeparator))
            continue;
        if (x >= b.rect.left && x < b.rect.right && y >= b.rect.top && y < b.rect.bottom)
            return static_cast<int>(i);
    }
    return -1;
}

// Command 0 is always enabled; otherwise the callback decides, or else the owner's QueryCommand,
// where a nonzero answer means disabled.
int Ox_Toolbar::IsEnabled(const OxToolButton& b) const {
    if (b.command == 0)
        return 1;
    if (callback_)
        return callback_->IsToolbarCommandEnabled(b.command) ? 1 : 0;
    if (owner_)
        return owner_->QueryCommand(b.command) ? 0 : 1;
    return 1;
}

// The command goes to exactly one receiver: the callback, else the owner's OnCommand, else a
// WM_COMMAND to the parent.
void Ox_Toolbar::SendCommand(int command) {
    if (callback_) {
        callback_->OnToolbarCommand(command);
        return;
    }
    if (owner_) {
        owner_->OnCommand(command, reinterpret_cast<LPARAM>(hwnd_), 0);
        return;
    }
    if (HWND parent = GetParent(hwnd_))
        SendMessageW(parent, WM_COMMAND, static_cast<WPARAM>(command), 0);
}

// ---- Images --------------------------------------------------------------------------------------

int Ox_Toolbar::SetImages32(HMODULE module, const char16_t* name, int cellWidth, int cellHeight) {
    // The old strip is dropped first, so a failed load leaves DrawImage using the GDI bitmaps
    // instead.
    strip_.reset();
    HRSRC found = FindResourceW(module, name, u"BITMAP32");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* data = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    auto strip = std::make_unique<Strip>();
    // A non-positive cellHeight means the strip's full height, and a larger one is clipped to it
    // for the stored cell height.
    if (data && cellWidth > 0 && strip->Read(data, SizeofResource(module, found))) {
        strip->cellWidth = cellWidth;
        strip->cellHeight = cellHeight > 0 ? std::min(cellHeight, strip->height) : strip->height;
        strip_ = std::move(strip);
        SetImageSize(cellWidth, cellHeight > 0 ? cellHeight : strip_->height);
    }
    // Colours are refreshed even when loading fails; with face 240 and highlight 255 in a channel
    // the checked colour gets (240 + 255) / 2 = 247.
    faceColour_ = GetSysColor(COLOR_BTNFACE);
    COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT);
    checkedColour_ = RGB((GetRValue(faceColour_) + GetRValue(light)) / 2, (GetGValue(faceColour_) + GetGValue(light)) / 2,
                         (GetBValue(faceColour_) + GetBValue(light)) / 2);
    Layout();
    return strip_ ? 1 : 0;
}

int Ox_Toolbar::SetBitmaps(const char16_t* normal, const char16_t* hot) {
    // With the 32-bit image style the normal name loads a strip using the current image size as
    // the cell size, and hot is ignored.
    if (style_ & kOxBarImages32)
        return SetImages32(OxResourceModule(), normal, imageWidth_, imageHeight_);
    normalName_ = normal ? normal : u"";
    hotName_ = hot ? hot : u"";
    LoadBitmaps();
    return normal_ ? 1 : 0;
}

void Ox_Toolbar::FreeBitmaps() {
    // Each handle is nulled after deletion, so a second call deletes nothing twice.
    for (HBITMAP* b : {&normal_, &hot_, &embossed_}) {
        if (*b)
            DeleteObject(*b);
        *b = nullptr;
    }
}

void Ox_Toolbar::LoadBitmaps() {
    FreeBitmaps();
    // A white bar keeps the bitmap colours as stored; otherwise the load maps the standard 3D
    // greys to system colours and treats the top-left pixel colour as transparent.
    UINT flags = (style_ & kOxBarWhite) ? LR_DEFAULTCOLOR : LR_LOADMAP3DCOLORS | LR_LOADTRANSPARENT;
    if (!normalName_.empty())
        normal_ = static_cast<HBITMAP>(LoadImageW(OxResourceModule(), normalName_.c_str(), IMAGE_BITMAP, 0, 0, flags));
    if (!hotName_.empty())
        hot_ = static_cast<HBITMAP>(LoadImageW(OxResourceModule(), hotName_.c_str(), IMAGE_BITMAP, 0, 0, flags));
    if (!normal_)
        return;
    // The embossed image: every pixel that is not the transparent colour (the top-left one) drawn
    // as a highlight one pixel down and right with the shadow over it.
    BITMAP info{};
    GetObjectW(normal_, sizeof info, &info);
    // The embossed bitmap is rebuilt on every load, pixel by pixel, so its cost grows with the
    // bitmap area.
    HDC screen = GetDC(nullptr);
    HDC from = CreateCompatibleDC(screen);
    HDC to = CreateCompatibleDC(screen);
    embossed_ = CreateCompatibleBitmap(screen, info.bmWidth, info.bmHeight);
    HGDIOBJ oldFrom = SelectObject(from, normal_);
    HGDIOBJ oldTo = SelectObject(to, embossed_);
    RECT all{0, 0, info.bmWidth, info.bmHeight};
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    FillRect(to, &all, face);
    DeleteObject(face);
    COLORREF transparent = GetPixel(from, 0, 0);
    COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);
    // Pass 0 puts the highlight one pixel down and right and pass 1 the shadow in place, so an
    // opaque pixel at (3, 4) gives highlight at (4, 5) and shadow at (3, 4), with shadow winning
    // where they overlap.
    for (int pass = 0; pass < 2; ++pass)
        for (int y = 0; y < info.bmHeight; ++y)
            for (int x = 0; x < info.bmWidth; ++x)
                if (GetPixel(from, x, y) != transparent)
                    SetPixel(to, x + 1 - pass, y + 1 - pass, pass ? shadow : light);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    ReleaseDC(nullptr, screen);
}

// ---- Layout --------------------------------------------------------------------------------------

HFONT Ox_Toolbar::FontOf(const OxToolButton& b) const {
    // A button's own font comes first, then the shared menu font for labelled buttons or the small
    // status font otherwise, and the stock GUI font if no shared font exists.
    if (b.font)
        return b.font;
    HFONT shared = OxEngineFont((b.style & kOxButtonLabel) ? OxFont::kMenu : OxFont::kSmallStatus);
    return shared ? shared : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Zero unless the button has the label style and text; each call measures through a fresh window
// DC.
int Ox_Toolbar::LabelWidth(const OxToolButton& b) const {
    if (!(b.style & kOxButtonLabel) || b.label.empty())
        return 0;
    return Width(LineExtent(hwnd_, FontOf(b), b.label));
}

int Ox_Toolbar::LabelHeight(const OxToolButton& b) const {
    if (!(b.style & kOxButtonLabel) || b.label.empty())
        return 0;
    return Height(LineExtent(hwnd_, FontOf(b), b.label));
}

void Ox_Toolbar::Layout() {
    // The 2-pixel inset matches Paint, which fills inside 2 pixels and draws the frame edge over
    // them.
    int inset = (style_ & kOxBarFrame) ? 2 : 0;
    RECT client{};
    if (hwnd_)
        GetClientRect(hwnd_, &client);
    int windowWidth = Width(client);
    int rowHeight = imageHeight_ + marginTop + marginBottom;
    // Column and list styles stack buttons vertically; every other style lays them out in one row.
    if (style_ & (kOxBarColumn | kOxBarList)) {
        // Stacked: one button per row.
        int y = kTopOffset + inset;
        barWidth_ = 0;
        for (auto& p : buttons_) {
            OxToolButton& b = *p;
            if (b.style & kOxButtonHidden) {
                b.rect = RECT{};
                continue;
            }
            // A separator row is kSeparatorWidth + spacing tall, and all rows are as wide as an
            // image plus margins and spacing.
            int height = (b.style & kOxButtonSeparator) ? kSeparatorWidth + spacing_ : rowHeight;
            int width = imageWidth_ + marginLeft + marginRight + spacing_;
            if (style_ & kOxBarList) {
                // In list style rows grow to fit the label and widths stretch to the client width
                // minus insets, for example at least 196 in a 200-wide framed window.
                height = (b.style & kOxButtonSeparator) ? height : std::max(rowHeight, LabelHeight(b) + marginTop + marginBottom);
                width = std::max(windowWidth - 2 * inset, width + LabelWidth(b));
            }
            b.rect = RECT{inset, y, inset + width, y + height};
            y += height;
            // barWidth_ ends as the widest right edge of any stacked button.
            barWidth_ = std::max(barWidth_, static_cast<int>(b.rect.right));
        }
        barHeight_ = y + kTopOffset + inset;
    } else {
        barHeight_ = imageHeight_ + 2 * kTopOffset + marginTop + marginBottom + 2 * inset;
        int x = 0;
        int labelBelow = 0;
        for (auto& p : buttons_) {
            OxToolButton& b = *p;
            if (b.style & kOxButtonHidden) {
                b.rect = RECT{};
                continue;
            }
            int top = kTopOffset + inset;
            int bottom = top + imageHeight_ + marginTop + marginBottom;
            // Tab stops round x up to the next multiple: x 37 with tabStop_ 32 gives (37 + 31) /
            // 32 * 32 = 64.
            if (b.style & kOxButtonTabStop)
                x = (x + tabStop_ - 1) / tabStop_ * tabStop_;
            int width = 0;
            if (b.style & kOxButtonSeparator) {
                width = kSeparatorWidth;
            } else {
                int label = LabelWidth(b);
                // With labels below, the width is the larger of image and label, and the bar grows
                // by the tallest label in the row.
                if (style_ & kOxBarLabelsBelow) {
                    width = std::max(b.image ? imageWidth_ : 0, label);
                    int below = LabelHeight(b);
                    bottom += below;
                    labelBelow = std::max(labelBelow, below);
                } else {
                    // Beside the image the label adds a gap only when both exist: image 16 and
                    // label 40 give 16 + 40 + 5 = 61.
                    width = (b.image ? imageWidth_ : 0) + label + (b.image && label ? kLabelGap : 0);
                }
                if (b.style & kOxButtonDropDown)
                    width += kArrowZone;
            }
            // Spacing is added to each button's right side and the next button starts at that
            // edge, so hidden buttons take no room.
            b.rect = RECT{x, top, x + width + spacing_, bottom};
            x = b.rect.right;
        }
        barHeight_ += labelBelow;
        barWidth_ = 0;
        for (auto& p : buttons_) {
            if (p->style & kOxButtonHidden)
                continue;
            // A second pass shifts every visible button right by marginLeft, and barWidth_ ends as
            // the last visible right edge.
            OffsetRect(&p->rect, marginLeft, 0);
            barWidth_ = p->rect.right;
        }
        // Buttons from the first right-aligned one on sit at the right edge.
        bool right = false;
        // Free room right of the last button, for example 400 - 2 - 250 = 148 in an unframed
        // window 400 wide; when it is not positive nothing moves.
        int shift = windowWidth - marginRight - barWidth_ - ((style_ & kOxBarFrame) ? 2 : 0);
        for (auto& p : buttons_) {
            if (p->style & kOxButtonHidden)
                continue;
            // Once a right-aligned button is seen, it and every later visible button take the
            // shift.
            right = right || (p->style & kOxButtonRight);
            if (right && shift > 0)
                OffsetRect(&p->rect, shift, 0);
        }
    }
    // Tool rectangles are copied from button rectangles, so tooltips are rebuilt whenever layout
    // changes.
    if (style_ & kOxBarTooltips)
        RebuildTooltips();
}

void Ox_Toolbar::RebuildTooltips() {
    if (!hwnd_)
        return;
    if (tooltip_)
        ::DestroyWindow(tooltip_);
    // Any previous tooltip window is destroyed and a new one created, so tools never pile up
    // across layouts.
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, OxResourceModule(), nullptr);
    if (!tooltip_)
        return;
    for (auto& p : buttons_) {
        const OxToolButton& b = *p;
        if ((b.style & (kOxButtonSeparator | kOxButtonHidden)) || b.tooltip.empty())
            continue;
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // TTF_SUBCLASS lets the tooltip watch the toolbar's mouse messages itself; each tool's id
        // is the button's image number.
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = hwnd_;
        tool.uId = static_cast<UINT_PTR>(b.image);
        tool.rect = b.rect;
        tool.lpszText = const_cast<char16_t*>(b.tooltip.c_str());
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

// Layout depends on the client width for list rows and right-aligned buttons, so every resize
// relayouts and repaints.
void Ox_Toolbar::OnSize(int type, int width, int height) {
    Ox_Window::OnSize(type, width, height);
    Layout();
    Invalidate();
}

// ---- Painting ------------------------------------------------------------------------------------

COLORREF Ox_Toolbar::Background() const {
    if (style_ & kOxBarWhite)
        return RGB(255, 255, 255);
    return GetSysColor((style_ & kOxBarWorkspace) ? COLOR_APPWORKSPACE : COLOR_BTNFACE);
}

void Ox_Toolbar::Paint(HDC dc) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    // The background is filled inside the 2-pixel frame, and the frame edge is drawn last over the
    // whole client area.
    if (style_ & kOxBarFrame)
        InflateRect(&client, -2, -2);
    HBRUSH back = CreateSolidBrush(Background());
    FillRect(dc, &client, back);
    DeleteObject(back);
    for (auto& p : buttons_)
        if (!(p->style & kOxButtonHidden))
            PaintButton(dc, *p);
    if (style_ & kOxBarFrame) {
        RECT r{};
        GetClientRect(hwnd_, &r);
        DrawButtonEdge(dc, 0, 0, Width(r), Height(r), kOxEdgeBarFrame);
    }
}

void Ox_Toolbar::DrawImage(HDC dc, const OxToolButton& b, int x, int y, bool enabled) {
    // A pressed button also counts as hot.
    bool hot = b.state & (kOxButtonHot | kOxButtonPressed);
    bool checked = b.state & kOxButtonChecked;
    if (strip_) {
        // Image numbers start at 1, with 0 meaning no image; a number outside the strip draws
        // nothing.
        int cell = b.image - 1;
        if (cell < 0 || cell >= strip_->Cells())
            return;
        // Cell background precedence is orange for a checked orange button, then the checked
        // colour when checked and not hot, else the face colour.
        COLORREF background = faceColour_;
        if (checked && (b.style & kOxButtonOrange))
            background = kOrange;
        else if (checked && !hot)
            background = checkedColour_;
        // A disabled button draws grey, and so does one with no state bits unless it has the
        // coloured style, so idle buttons colour in only when hot, pressed or checked.
        bool grey = !enabled || (b.state == 0 && !(b.style & kOxButtonColoured));
        for (int row = 0; row < strip_->cellHeight; ++row)
            for (int col = 0; col < strip_->cellWidth; ++col) {
                // Byte offset of the pixel: for cell 2, cellWidth 16, row 3, column 5 in a
                // 160-wide strip, (3 * 160 + 37) * 4 = 2068.
                size_t at = (static_cast<size_t>(row) * static_cast<size_t>(strip_->width) +
                             static_cast<size_t>(cell * strip_->cellWidth + col)) * 4;
                uint8_t out[3];
                OxBlendBitmap32Pixel(&strip_->bgra[at], background, grey, out);
                // out holds blue, green, red, so it is reversed into RGB.
                SetPixel(dc, x + col, y + row, RGB(out[2], out[1], out[0]));
            }
        return;
    }
    HBITMAP source = normal_;
    // GDI images pick the embossed bitmap when disabled or checked and not hot, the hot bitmap
    // when hot or its menu is open, else the normal one.
    if (!enabled || (checked && !hot))
        source = embossed_;
    else if (hot_ && (hot || (b.state & kOxButtonMenuOpen)))
        source = hot_;
    if (!source)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, source);
    // Images sit side by side in the bitmap, so image n starts at x = (n - 1) * imageWidth_.
    BitBlt(dc, x, y, imageWidth_, imageHeight_, memory, (b.image - 1) * imageWidth_, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void Ox_Toolbar::PaintButton(HDC dc, const OxToolButton& b) {
    const RECT& r = b.rect;
    if (b.style & kOxButtonSeparator) {
        // A separator is only an etched vertical line centred in its rectangle.
        DrawEtchedLine(dc, r.left + (Width(r) - kSeparatorWidth) / 2, r.top + 1, 0, Height(r) - 1);
        return;
    }
    bool enabled = IsEnabled(b);
    bool pressed = b.state & kOxButtonPressed;
    bool hot = b.state & (kOxButtonHot | kOxButtonPressed);
    bool checked = b.state & kOxButtonChecked;
    bool dropDown = b.style & kOxButtonDropDown;
    RECT face = r;
    // For an orange drop-down the checked fill stops before the arrow zone.
    if (dropDown && (b.style & kOxButtonOrange))
        face.right -= kArrowZone;  // the arrow part keeps the face colour
    // The checked fill is drawn only when not hot; in GDI mode text and background colours are set
    // around the pattern fill and restored after.
    if (checked && !hot) {
        if (strip_) {
            HBRUSH brush = CreateSolidBrush((b.style & kOxButtonOrange) ? kOrange : checkedColour_);
            FillRect(dc, &face, brush);
            DeleteObject(brush);
        } else if (HBRUSH pattern = OxPatternBrush()) {
            COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
            COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            FillRect(dc, &face, pattern);
            SetTextColor(dc, oldText);
            SetBkColor(dc, oldBack);
        }
    }
    // A pressed button's image and beside-label move one pixel down and right.
    int shift = pressed ? 1 : 0;
    int imageX = r.left + spacing_ / 2 + shift, imageY = r.top + marginTop + shift;
    if (b.image)
        DrawImage(dc, b, imageX, imageY, enabled);
    if ((b.style & kOxButtonLabel) && !b.label.empty()) {
        HGDIOBJ oldFont = SelectObject(dc, FontOf(b));
        // Label colour is grey text when disabled, the hot-light colour when hot or its menu is
        // open, else caption text on white or workspace bars and window text otherwise.
        COLORREF colour = GetSysColor((style_ & (kOxBarWhite | kOxBarWorkspace)) ? COLOR_CAPTIONTEXT : COLOR_WINDOWTEXT);
        if (!enabled)
            colour = GetSysColor(COLOR_GRAYTEXT);
        else if (hot || (b.state & kOxButtonMenuOpen))
            colour = GetHotLightColor();
        COLORREF oldColour = SetTextColor(dc, colour);
        int oldMode = SetBkMode(dc, TRANSPARENT);
        RECT text = r;
        // Labels below start at the image's bottom; labels beside start after the image and end
        // before the arrow zone.
        if (style_ & kOxBarLabelsBelow) {
            text.top = r.top + marginTop + imageHeight_;
            DrawTextW(dc, b.label.c_str(), -1, &text, DT_SINGLELINE | DT_CENTER | DT_TOP);
        } else {
            if (b.image)
                text.left = r.left + spacing_ / 2 + imageWidth_;
            if (dropDown)
                text.right -= kArrowZone;
            OffsetRect(&text, shift, shift);
            DrawTextW(dc, b.label.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        }
        SetBkMode(dc, oldMode);
        SetTextColor(dc, oldColour);
        SelectObject(dc, oldFont);
    }
    int black = (style_ & kOxBarBlackEdges) ? kOxEdgeBlack : 0;
    // An edge is drawn when hot, checked, pressed or menu-open, or always for the edge style, and
    // it is sunken when pressed or checked.
    if ((b.state & (kOxButtonHot | kOxButtonChecked | kOxButtonPressed | kOxButtonMenuOpen)) || (b.style & kOxButtonEdge)) {
        bool sunken = pressed || checked;
        DrawButtonEdge(dc, r.left, r.top, Width(r), Height(r), kOxEdgeThin | (sunken ? kOxEdgeSunken : 0) | black);
        if (dropDown)
            DrawEtchedLine(dc, r.right - 16, r.top + 2, 0, Height(r) - 4);
    }
    if (dropDown) {
        if (b.state & kOxButtonMenuOpen)
            DrawButtonEdge(dc, r.right - 16, r.top, 16, Height(r), kOxEdgeThin | kOxEdgeSunken | black);
        // A small down-arrow of rows 5, 3 and 1 pixels wide.
        int centre = r.right - 10, y = r.top + Height(r) / 2 - 1;
        HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
        for (int row = 0; row < 3; ++row) {
            RECT line{centre - 2 + row, y + row, centre + 3 - row, y + row + 1};
            FillRect(dc, &line, brush);
        }
        DeleteObject(brush);
    }
}

void Ox_Toolbar::RepaintButton(int index) {
    // Out-of-range indexes and a bar without a window repaint nothing.
    if (index < 0 || static_cast<size_t>(index) >= buttons_.size() || !hwnd_)
        return;
    InvalidateRect(hwnd_, &buttons_[static_cast<size_t>(index)]->rect, FALSE);
}

// ---- Mouse ---------------------------------------------------------------------------------------

void Ox_Toolbar::SetHot(int index) {
    // The old hot button loses its flag and repaints before the new one gains it; the hover timer
    // starts once and stays on until WM_TIMER finds the cursor outside.
    if (index == hotIndex_)
        return;
    if (hotIndex_ >= 0 && static_cast<size_t>(hotIndex_) < buttons_.size()) {
        buttons_[static_cast<size_t>(hotIndex_)]->state &= ~kOxButtonHot;
        RepaintButton(hotIndex_);
    }
    hotIndex_ = index;
    if (index >= 0) {
        buttons_[static_cast<size_t>(index)]->state |= kOxButtonHot;
        RepaintButton(index);
        if (!timer_)
            timer_ = SetTimer(hwnd_, kHoverTimer, kHoverMs, nullptr) != 0;
    }
}

void Ox_Toolbar::OnMouseMove(WPARAM keys, int x, int y) {
    int index = HitTest(x, y);
    // While a left press is held hot tracking is frozen; only the pressed button's look follows
    // the cursor.
    if (pressed_ >= 0 && (keys & MK_LBUTTON)) {
        // The pressed look follows whether the cursor is over the pressed button.
        OxToolButton& b = *buttons_[static_cast<size_t>(pressed_)];
        uint32_t state = index == pressed_ ? b.state | kOxButtonPressed : b.state & ~kOxButtonPressed;
        if (state != b.state) {
            b.state = state;
            RepaintButton(pressed_);
        }
        return;
    }
    // Disabled buttons never become hot.
    if (index >= 0 && !IsEnabled(*buttons_[static_cast<size_t>(index)]))
        index = -1;
    SetHot(index);
}

POINT Ox_Toolbar::BottomLeftOnScreen(const OxToolButton& b) const {
    // Menus open at the button's bottom-left corner in screen coordinates.
    POINT pt{b.rect.left, b.rect.bottom};
    ClientToScreen(hwnd_, &pt);
    return pt;
}

// The callback handles the drop-down entirely if set; else a nonzero menu field is loaded as a
// popup and destroyed afterwards, or the owner supplies a menu and is told when it closes.
void Ox_Toolbar::OpenDropDown(int index) {
    OxToolButton& b = *buttons_[static_cast<size_t>(index)];
    POINT at = BottomLeftOnScreen(b);
    if (callback_) {
        callback_->OnToolbarDropDown(b.command, at.x, at.y);
        return;
    }
    HMENU menu = nullptr;
    bool fromResource = b.menu != 0;
    if (fromResource)
        menu = LoadPopupMenu(static_cast<int>(b.menu));
    else if (owner_)
        menu = reinterpret_cast<HMENU>(owner_->WindowProc(kOxToolbarMenuRequest, static_cast<WPARAM>(b.command),
                                                          static_cast<LPARAM>(b.menu)));
    if (!menu)
        return;
    // The command is copied because the modal menu loop may remove or replace the button that b
    // refers to.
    const int command = b.command;
    b.state |= kOxButtonMenuOpen;
    RepaintButton(index);
    TrackPopupMenuModal(hwnd_, at.x, at.y, menu);
    // The buttons may have changed while the menu was open: look the button up again.
    if (OxToolButton* still = FindButton(command)) {
        still->state &= ~kOxButtonMenuOpen;
        InvalidateRect(hwnd_, &still->rect, FALSE);
    }
    if (fromResource)
        DestroyMenuTree(menu);
    else if (owner_)
        owner_->WindowProc(kOxToolbarMenuDone, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(menu));
}

void Ox_Toolbar::OnLButtonDown(WPARAM, int x, int y) {
    int index = HitTest(x, y);
    if (index < 0)
        return;
    OxToolButton& b = *buttons_[static_cast<size_t>(index)];
    if (!IsEnabled(b))
        return;
    // In menu-bar style any press on an enabled button goes into menu tracking instead of a press.
    if (style_ & kOxBarMenuBar) {
        TrackMenuBar(index);
        return;
    }
    // The arrow is the last kArrowZone pixels; without a callback or the menu style, a press there
    // acts as an ordinary button press.
    bool onArrow = (b.style & kOxButtonDropDown) && x >= b.rect.right - kArrowZone;
    if (onArrow && (callback_ || (b.style & kOxButtonMenu))) {
        OpenDropDown(index);
        return;
    }
    // Capture keeps mouse messages coming here, so the release is seen even outside the bar.
    pressed_ = index;
    b.state |= kOxButtonPressed;
    SetCapture(hwnd_);
    RepaintButton(index);
}

void Ox_Toolbar::OnLButtonUp(WPARAM, int x, int y) {
    if (pressed_ < 0)
        return;
    int index = pressed_;
    pressed_ = -1;
    if (GetCapture() == hwnd_)
        ReleaseCapture();
    OxToolButton& b = *buttons_[static_cast<size_t>(index)];
    b.state &= ~kOxButtonPressed;
    RepaintButton(index);
    // The command runs only when released over the same button it was pressed on.
    if (HitTest(x, y) == index)
        SendCommand(b.command);
}

void Ox_Toolbar::OnRButtonDown(WPARAM, int, int) {
    // A right press drops a pending left press without running its command.
    if (pressed_ < 0)
        return;
    buttons_[static_cast<size_t>(pressed_)]->state &= ~kOxButtonPressed;
    RepaintButton(pressed_);
    pressed_ = -1;
    if (GetCapture() == hwnd_)
        ReleaseCapture();
}

// ---- Menu bar ------------------------------------------------------------------------------------

void Ox_Toolbar::TrackMenuBar(int index) {
    // Each pass runs one modal TrackPopupMenu with the button's menu field used as a menu handle;
    // when FilterMenuMessage picks another button it cancels the menu and the loop reopens on
    // next_, ending once next_ stays -1 or a button has no menu.
    int current = index;
    while (current >= 0 && static_cast<size_t>(current) < buttons_.size()) {
        OxToolButton* b = buttons_[static_cast<size_t>(current)].get();
        auto menu = reinterpret_cast<HMENU>(b->menu);
        if (!menu)
            return;
        tracking_ = current;
        next_ = -1;
        selectedPopup_ = false;
        b->state |= kOxButtonMenuOpen;
        RepaintButton(current);
        g_tracking = this;
        // The hook is thread-local and lives only for one menu; g_tracking lets the static filter
        // find this bar.
        hook_ = SetWindowsHookExW(WH_MSGFILTER, &Ox_Toolbar::MenuFilter, nullptr, GetCurrentThreadId());
        g_menuHook = hook_;
        POINT at = BottomLeftOnScreen(*b);
        TrackPopupMenu(menu, TPM_LEFTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
        if (hook_)
            UnhookWindowsHookEx(hook_);
        hook_ = nullptr;
        g_tracking = nullptr;
        // The buttons may have changed while the menu was open.
        if (static_cast<size_t>(current) < buttons_.size() && buttons_[static_cast<size_t>(current)].get() == b) {
            b->state &= ~kOxButtonMenuOpen;
            RepaintButton(current);
        }
        tracking_ = -1;
        current = next_;
    }
}

LRESULT Ox_Toolbar::MenuFilter(int code, WPARAM wparam, LPARAM lparam) {
    // FilterMenuMessage returns false on every path, so it only rewrites messages in place and the
    // hook always chains on.
    if (code == MSGF_MENU && g_tracking && g_tracking->FilterMenuMessage(reinterpret_cast<MSG*>(lparam)))
        return 0;
    return CallNextHookEx(g_menuHook, code, wparam, lparam);
}

// Watches the menu loop: arrows and the mouse over another menu button switch menus. A switch
// turns the message into WM_CANCELMODE so the loop closes the current menu.
bool Ox_Toolbar::FilterMenuMessage(MSG* msg) {
    if (!msg)
        return false;
    // Searches with wrap-around for the next visible menu button; from 0 with step -1 among 5
    // buttons, the first index tried is ((0 - 1) % 5 + 5) % 5 = 4.
    auto menuButtons = [&](int from, int step) {
        int count = static_cast<int>(buttons_.size());
        for (int i = 1; i <= count; ++i) {
            int at = ((from + step * i) % count + count) % count;
            const OxToolButton& b = *buttons_[static_cast<size_t>(at)];
            if (b.menu && !(b.style & (kOxButtonSeparator | kOxButtonHidden)))
                return at;
        }
        return -1;
    };
    int target = -1;
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_LEFT)
        target = menuButtons(tracking_, -1);
    else if (msg->message == WM_KEYDOWN && msg->wParam == VK_RIGHT && !selectedPopup_)
        target = menuButtons(tracking_, 1);
    else if ((msg->message == WM_MOUSEMOVE || msg->message == WM_LBUTTONDOWN) && msg->hwnd) {
        // Mouse coordinates are signed 16-bit values in the message window's client area, mapped
        // into toolbar coordinates for hit testing.
        POINT pt{static_cast<int16_t>(LOWORD(msg->lParam)), static_cast<int16_t>(HIWORD(msg->lParam))};
        MapWindowPoints(msg->hwnd, hwnd_, &pt, 1);
        int over = HitTest(pt.x, pt.y);
        if (over >= 0 && buttons_[static_cast<size_t>(over)]->menu)
            target = over;
    }
    if (target < 0 || target == tracking_)
        return false;
    next_ = target;
    // WM_CANCELMODE closes the current menu, so TrackPopupMenu returns and TrackMenuBar opens
    // next_.
    msg->message = WM_CANCELMODE;
    return false;
}

// ---- Messages ------------------------------------------------------------------------------------

void Ox_Toolbar::OnCommand(int id, LPARAM control, int code) {
    if (owner_)
        owner_->OnCommand(id, control, code);
}

LRESULT Ox_Toolbar::OnCopyMessage(LPARAM request) {
    auto* r = reinterpret_cast<ox_COPYREQUEST*>(request);
    // Requests are refused during a press or with no buffer room; the answer is the hovered
    // button's tooltip text.
    if (!r || !r->buffer || r->size <= 0 || pressed_ >= 0)
        return 0;
    int index = HitTest(r->x, r->y);
    if (index < 0)
        return 0;
    const OxToolButton& b = *buttons_[static_cast<size_t>(index)];
    if (b.command == 0 || b.tooltip.empty())
        return 0;
    // Text is truncated to size - 1 and terminated: size 8 with a 12-character tooltip copies 7
    // characters and a zero.
    size_t n = std::min(b.tooltip.size(), static_cast<size_t>(r->size) - 1);
    std::copy_n(b.tooltip.data(), n, r->buffer);
    r->buffer[n] = 0;
    return 1;
}

LRESULT Ox_Toolbar::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    LRESULT painted = 0;
    // Paint messages are answered by OxAnswerPaint, which calls Paint with the DC.
    if (OxAnswerPaint(hwnd_, msg, wparam, [this](HDC dc) { Paint(dc); }, painted))
        return painted;
    switch (msg) {
    case WM_DESTROY:
        Detach();
        break;
    case WM_TIMER:
        // The window rectangle and cursor are both in screen coordinates; once the cursor is
        // outside, hot is cleared and the timer stops until SetHot starts it again.
        if (wparam == kHoverTimer) {
            POINT pt{};
            GetCursorPos(&pt);
            RECT r{};
            GetWindowRect(hwnd_, &r);
            if (!PtInRect(&r, pt)) {
                SetHot(-1);
                KillTimer(hwnd_, kHoverTimer);
                timer_ = false;
            }
            return 0;
        }
        break;
    case WM_SYSCOLORCHANGE:
        // GDI bitmaps are reloaded so their colour mapping and embossed copy follow the new system
        // colours.
        faceColour_ = GetSysColor(COLOR_BTNFACE);
        if (!strip_ && !normalName_.empty())
            LoadBitmaps();
        Invalidate();
        return 0;
    case WM_CAPTURECHANGED:
        // Capture taken by another window cancels the press without sending its command.
        if (pressed_ >= 0 && reinterpret_cast<HWND>(lparam) != hwnd_) {
            buttons_[static_cast<size_t>(pressed_)]->state &= ~kOxButtonPressed;
            RepaintButton(pressed_);
            pressed_ = -1;
        }
        return 0;
    case WM_MENUSELECT:
        // A high word of 0xFFFF here means the menu is closing, so it never counts as a submenu
        // item.
        selectedPopup_ = (HIWORD(wparam) & MF_POPUP) != 0 && HIWORD(wparam) != 0xFFFF;
        return 0;
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        // Ids from 5000 to 6000 go straight to the owner's OnCommand; others go to the owner's
        // window procedure, else the callback, else the parent.
        if (id >= 5000 && id <= 6000) {
            if (owner_)
                owner_->OnCommand(id, lparam, HIWORD(wparam));
            return 0;
        }
        if (owner_)
            return owner_->WindowProc(msg, wparam, lparam);
        if (callback_) {
            callback_->OnToolbarCommand(id);
            return 0;
        }
        if (HWND parent = GetParent(hwnd_))
            return SendMessageW(parent, msg, wparam, lparam);
        return 0;
    }
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        // Owner-draw measuring and drawing are answered by the owner when there is one, else by
        // the base window.
        if (owner_)
            return owner_->WindowProc(msg, wparam, lparam);
        break;
    default:
        break;
    }
    return Ox_Window::WindowProc(msg, wparam, lparam);
}
