/*
 * Shows one picture in a child window at a chosen zoom, either laid out with scroll bars and a
 * margin or placed freely at a floating origin that the mouse drags and zooms. Every drawing and
 * hit test goes through Origin and zoom_: screen = origin + zoom x picture point, and
 * ScreenToPicture inverts it. Layout recomputes the scaled image size, decides which bars are
 * needed and sets their ranges; zoom changes, picture changes and resizes end there or, in free
 * mode, in PlaceImage plus a new origin. Painting fills the margin, draws corner marks and either
 * copies the picture at 1:1 or box-filters it through cached row and column weights, then lets the
 * parent draw over it through NM_CUSTOMDRAW.
 */
#include "ox_view2d.h"

#include "commctrl.h"
#include "ox_lng.h"
#include "ox_pictures.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_timetext.h"
#include "ox_zbuffer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr char kSection[] = "2d";
// The two colour names carry the 8-bit byte 0xD1 in place of the letter C. They are used byte for
// byte, as the options sheet writes them, so both read and write the same values.
constexpr char kBackgroundName[] = "Bk\xD1olor";
constexpr char kMarkName[] = "Mark\xD1olor";
constexpr COLORREF kDefaultColour = 0xFFFFFF;

// Must stay in ascending order: ZoomStep takes the last step below the current zoom scanning from
// the front and the last step above it scanning from the back, so 1.0 zooms out to 2/3 and in to
// 1.5.
constexpr float kZoomSteps[] = {0.05f, 0.07f, 0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.5f, 2.0f / 3.0f, 1.0f, 1.5f,
                                2.0f,  3.0f,  4.0f, 5.0f,  6.0f, 7.0f,  8.0f, 9.0f, 10.0f,        15.0f, 20.0f};
// Lets a zoom that equals a step up to float error count as that step, so zooming in from
// 0.0999999 goes to 0.15 instead of to 0.1, which would look like no change.
constexpr float kStepTolerance = 1e-5f;
constexpr int kWeightOne = 2048;       // box weights are stored as weight x 2048
constexpr int kWeightShift = 22;       // row weight x column weight = 2^22 for a whole pixel
constexpr int kBandRows = 32;          // rows per band when more than kBandThreshold are visible
constexpr int kBandThreshold = 64;
constexpr int kMarkHalf = 10;          // corner marks: 20-pixel lines
constexpr int kArrowStep = 8;
constexpr double kWheelScale = 0.2;
constexpr double kWheelRange = 150.0;
constexpr double kDragZoomPerPixel = 0.005;
constexpr float kSnapToOne = 0.01f;
constexpr int kPanCursor = 4;
constexpr int kZoomCursor = 131;

float ClampZoom(float zoom) { return std::clamp(zoom, VIEW_2D_WND::kMinZoom, VIEW_2D_WND::kMaxZoom); }

// A disjoint pair yields a zero-size rectangle instead of one with negative width or height, so
// Empty and later width arithmetic never see negatives.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Clips to the paint rectangle first, so only the invalidated part is touched; nothing is drawn
// when they do not overlap.
void Fill(HDC dc, RECT r, const RECT& clip, HBRUSH brush) {
    r = Intersect(r, clip);
    if (!Empty(r))
        FillRect(dc, &r, brush);
}

// Blue, green, red of picture pixel x of a row (bottom-up memory row already chosen).
void SourcePixel(const OxDibView& view, const uint8_t* row, int x, int out[3]) {
    switch (view.bitCount) {
    case 1:
    case 4:
    case 8: {
        const int perByte = 8 / view.bitCount;
        // Pixels are packed from the high bits: for 4 bits, x = 3 gives perByte 2, byte row[1] and
        // shift 0, the low nibble.
        const int shift = (perByte - 1 - x % perByte) * view.bitCount;
        const int index = (row[x / perByte] >> shift) & ((1 << view.bitCount) - 1);
        // An index past the palette, or a missing palette, reads as black.
        if (view.palette && index < view.paletteCount) {
            out[0] = view.palette[index].rgbBlue;
            out[1] = view.palette[index].rgbGreen;
            out[2] = view.palette[index].rgbRed;
        } else {
            out[0] = out[1] = out[2] = 0;
        }
        return;
    }
    case 15:
    case 16: {
        // Five bits widened as the system widens them for the 1:1 drawing (31 is 255), so that a
        // picture keeps its colours at every zoom.
        const int v = row[2 * x] | row[2 * x + 1] << 8;
        for (int k = 0; k < 3; ++k) {
            // Channel k = 0, 1, 2 takes bits 0-4, 5-9 and 10-14, giving blue, green, red in that
            // order; a value of 16 becomes 128 | 4 = 132.
            const int five = (v >> (5 * k)) & 0x1F;
            out[k] = five << 3 | five >> 2;
        }
        return;
    }
    // 24- and 32-bit rows: 3 or 4 bytes per pixel, blue first; a fourth byte is skipped.
    default: {
        const int bytes = view.bitCount / 8;
        out[0] = row[bytes * x];
        out[1] = row[bytes * x + 1];
        out[2] = row[bytes * x + 2];
        return;
    }
    }
}

// General form with 6 significant digits, so the ratio 4.2 prints as 4.2 and not 4.200000.
std::u16string GText(double value) {
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return OxToWide(std::string(text, r.ptr).c_str());
}

std::u16string IntText(int64_t value) { return OxToWide(std::to_string(value).c_str()); }

}  // namespace

// Bars exist only without kOxView2dNoScrollBars; otherwise hScroll and vScroll stay null, which
// every bar use checks. Both start hidden in show-only mode. Unset colours read as white, and the
// client size is cached for centring before the first OnSize.
VIEW_2D_WND::VIEW_2D_WND(HWND window, const CREATESTRUCTW* create) : Ox_Window(window) {
    const auto style = static_cast<uint32_t>(create ? create->style : GetWindowLongW(window, GWL_STYLE));
    if (!(style & kOxView2dNoScrollBars)) {
        vScroll = new TScrollBar;
        hScroll = new TScrollBar;
        for (TScrollBar* bar : {vScroll, hScroll}) {
            bar->autoHide = false;
            bar->flags = TScrollBar::kShowOnly;  // configured once the picture needs it
            bar->Attach(this, 0, 0, 1, bar == vScroll);
            bar->Show(false);
        }
    }
    cornerMarks_ = (style & kOxView2dNoCornerMarks) ? 0 : 1;
    background_ = static_cast<COLORREF>(SettingsReadInt(kSection, kBackgroundName, kDefaultColour));
    markColour_ = static_cast<COLORREF>(SettingsReadInt(kSection, kMarkName, kDefaultColour));
    RECT client{};
    GetClientRect(window, &client);
    clientWidth_ = client.right;
    clientHeight_ = client.bottom;
}

// Drops the view's references to the picture and its channel view.
VIEW_2D_WND::~VIEW_2D_WND() {
    if (picture_)
        picture_->Release();
    if (channelView_)
        channelView_->Release();
    ClearScalingCache();
}

// ---- Geometry ---------------------------------------------------------------------------------------

bool VIEW_2D_WND::BarShown(const TScrollBar* bar) const {
    // Answers from the view's own record of what Layout showed, not from the window's scroll
    // state, so a bar left in show-only mode counts as hidden.
    if (!bar)
        return false;
    return bar == hScroll ? hBarShown_ != 0 : vBarShown_ != 0;
}

// Screen position of picture pixel (0, 0). With a bar shown the axis scrolls as margin minus
// position, so position 0 leaves the margin visible; without one the image is centred, e.g. client
// 800 and image 600 give 100.
void VIEW_2D_WND::Origin(float* x, float* y) const {
    if (freeMode_) {
        *x = freeX_;
        *y = freeY_;
        return;
    }
    *x = BarShown(hScroll) ? static_cast<float>(margin_ - hScroll->GetPos())
                           : static_cast<float>((clientWidth_ - imageWidth_) / 2);
    *y = BarShown(vScroll) ? static_cast<float>(margin_ - vScroll->GetPos())
                           : static_cast<float>((clientHeight_ - imageHeight_) / 2);
}

// Converts count (x, y) pairs packed in `in` to `out`; it reads the same origin as
// PictureToScreen, so a round trip is exact up to float rounding.
int VIEW_2D_WND::ScreenToPicture(const float* in, float* out, int count) {
    float ox, oy;
    Origin(&ox, &oy);
    for (int i = 0; i < count; ++i) {
        out[2 * i] = (in[2 * i] - ox) / zoom_;
        out[2 * i + 1] = (in[2 * i + 1] - oy) / zoom_;
    }
    return 1;
}

int VIEW_2D_WND::PictureToScreen(const float* in, float* out, int count) {
    float ox, oy;
    Origin(&ox, &oy);
    for (int i = 0; i < count; ++i) {
        out[2 * i] = ox + zoom_ * in[2 * i];
        out[2 * i + 1] = oy + zoom_ * in[2 * i + 1];
    }
    return 1;
}

// Half-open test against the scaled image rectangle; with no picture nothing is hit, which keeps
// drags and zoom drags from starting.
bool VIEW_2D_WND::InsidePicture(int x, int y) const {
    if (!picture_)
        return false;
    float ox, oy;
    Origin(&ox, &oy);
    return x >= ox && x < ox + imageWidth_ && y >= oy && y < oy + imageHeight_;
}

// Truncates the scaled size, so zoom 0.15 on 333 pixels gives 49; DrawRect, Layout and the weight
// cache all use this size.
void VIEW_2D_WND::PlaceImage() {
    zoom_ = ClampZoom(zoom_);
    if (!picture_) {
        imageWidth_ = imageHeight_ = 0;
        return;
    }
    imageWidth_ = static_cast<int>(zoom_ * static_cast<float>(OxPictureWidth(picture_)));
    imageHeight_ = static_cast<int>(zoom_ * static_cast<float>(OxPictureHeight(picture_)));
}

// The integer division happens before conversion, so an odd difference places the picture half a
// pixel left or up.
void VIEW_2D_WND::CentreFree() {
    freeX_ = static_cast<float>((clientWidth_ - imageWidth_) / 2);
    freeY_ = static_cast<float>((clientHeight_ - imageHeight_) / 2);
}

void VIEW_2D_WND::Redraw() { Invalidate(); }

// The window rectangle includes any shown bars, so the need for a bar does not depend on the
// current bar state.
void VIEW_2D_WND::Layout() {
    PlaceImage();
    bool needH = false, needV = false;
    if (picture_ && !freeMode_ && hScroll && vScroll) {
        RECT window{};
        GetWindowRect(hwnd_, &window);
        const int width = window.right - window.left, height = window.bottom - window.top;
        const int barWidth = GetSystemMetrics(SM_CXVSCROLL), barHeight = GetSystemMetrics(SM_CYHSCROLL);
        // Three tests because each bar takes room from the other: with a 500-pixel window, margin
        // 5 and a 490-wide image no horizontal bar is needed alone, but once the vertical bar is
        // needed the width falls below 500 and the horizontal bar is needed too.
        needH = width < imageWidth_ + 2 * margin_;
        needV = height - (needH ? barHeight : 0) < imageHeight_ + 2 * margin_;
        needH = width - (needV ? barWidth : 0) < imageWidth_ + 2 * margin_;
    }
    // Showing or hiding a bar resizes the client area, which comes back here through OnSize.
    laying_ = true;
    const struct {
        TScrollBar* bar;
        bool need;
        int extent;
        uint8_t* shown;
    } bars[] = {{hScroll, needH, imageWidth_, &hBarShown_}, {vScroll, needV, imageHeight_, &vBarShown_}};
    for (const auto& b : bars) {
        if (!b.bar)
            continue;
        // The window's scroll state shows a bar whenever its range exceeds its page, so a bar that
        // is not needed is left unconfigured and only hidden.
        if (!b.need) {
            b.bar->flags |= TScrollBar::kShowOnly;
            b.bar->SetPos(0, false);
            b.bar->Show(false);
            *b.shown = 0;
            continue;
        }
        b.bar->flags &= ~static_cast<uint32_t>(TScrollBar::kShowOnly);
        // The range is the scaled extent plus a margin on each side, matching Origin's margin
        // minus position.
        b.bar->SetRange(0, b.extent + 2 * margin_);
        b.bar->Show(true);
        *b.shown = 1;
        // Read after Show because showing this bar, or the other one, has shrunk the client; the
        // page follows the new client extent and the old position is brought into the new range.
        RECT client{};
        GetClientRect(hwnd_, &client);
        b.bar->OnResize(b.bar == vScroll ? client.bottom : client.right);
        b.bar->SetPos(b.bar->ClampPos(b.bar->GetPos()), false);
    }
    laying_ = false;
    // Re-read after all bar changes so that Origin centres against the final client size.
    RECT client{};
    GetClientRect(hwnd_, &client);
    clientWidth_ = client.right;
    clientHeight_ = client.bottom;
    Redraw();
}

// ---- Zoom -------------------------------------------------------------------------------------------

int VIEW_2D_WND::SetZoom(float zoom) {
    // Keeps the current bar positions, only brought into range by Layout; in free mode the origin
    // is left where it was.
    zoom_ = ClampZoom(zoom);
    Layout();
    return 1;
}

// Below 0 steps out, above 0 steps in, 0 returns to 1:1. The picture point under the window centre
// is taken before the zoom changes so it can be put back under the centre afterwards.
void VIEW_2D_WND::ZoomStep(int direction) {
    const float centre[2] = {clientWidth_ / 2.0f, clientHeight_ / 2.0f};
    float point[2];
    ScreenToPicture(centre, point, 1);
    float zoom = zoom_;
    if (direction < 0) {
        for (float step : kZoomSteps)
            if (step < zoom_ - kStepTolerance)
                zoom = step;
    } else if (direction > 0) {
        for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
            if (*it > zoom_ + kStepTolerance)
                zoom = *it;
    } else {
        zoom = 1.0f;
    }
    // With no step beyond the current zoom in that direction, the zoom stays as it is.
    zoom_ = zoom;
    if (!freeMode_) {
        Layout();
        // Keep the picture point of the window centre there where the bars allow it.
        const struct {
            TScrollBar* bar;
            bool shown;
            float position;
        } bars[] = {{hScroll, hBarShown_ != 0, margin_ + zoom_ * point[0] - centre[0]},
                    {vScroll, vBarShown_ != 0, margin_ + zoom_ * point[1] - centre[1]}};
        // Position = margin + zoom x point - centre inverts Origin: margin 10, zoom 2, point 300
        // and centre 400 give 210. Actual size leaves the positions as Layout left them.
        for (const auto& b : bars)
            if (b.bar && b.shown && direction != 0)
                b.bar->SetPos(b.bar->ClampPos(static_cast<int>(b.position)), false);
        Redraw();
        return;
    }
    PlaceImage();
    // In free mode actual size recentres the picture; a step keeps the centre point where it was.
    if (direction == 0) {
        CentreFree();
    } else {
        freeX_ = centre[0] - zoom_ * point[0];
        freeY_ = centre[1] - zoom_ * point[1];
    }
    Redraw();
}

// Bit 1 allows shrinking and bit 2 enlarging; 0 means actual size and returns 0. The room is the
// window less the frame its style adds, both margins and 2 pixels: 820 wide, frame 20 and margin
// 10 leave 778, so a 1556-wide picture fits at 0.5 if the height allows.
int VIEW_2D_WND::FitToWindow(int flags) {
    if (!picture_)
        return 0;
    if (flags == 0) {
        ZoomStep(0);
        return 0;
    }
    RECT window{}, frame{0, 0, 0, 0};
    GetWindowRect(hwnd_, &window);
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)));
    const int extra = 2 * margin_ + 2;
    const int width = (window.right - window.left) - (frame.right - frame.left) - extra;
    const int height = (window.bottom - window.top) - (frame.bottom - frame.top) - extra;
    const int pictureWidth = OxPictureWidth(picture_), pictureHeight = OxPictureHeight(picture_);
    if (width <= 0 || height <= 0 || pictureWidth <= 0 || pictureHeight <= 0)
        return 0;
    const float zoom = std::min(static_cast<float>(width) / static_cast<float>(pictureWidth),
                                static_cast<float>(height) / static_cast<float>(pictureHeight));
    // A fit the flags forbid changes nothing and returns 0; a zoom of exactly 1 passes either way.
    if ((zoom < 1.0f && !(flags & 1)) || (zoom > 1.0f && !(flags & 2)))
        return 0;
    zoom_ = ClampZoom(zoom);
    // Remembered so a resize in free mode fits again; panning, the wheel and a new picture clear
    // it.
    fitFlags_ = static_cast<uint8_t>(flags);
    if (freeMode_) {
        PlaceImage();
        CentreFree();
        Redraw();
    } else {
        Layout();
    }
    return 1;
}

// Only stores the margin; it takes effect at the next Layout or zoom change.
int VIEW_2D_WND::SetMargin(int pixels) {
    const int old = margin_;
    margin_ = pixels;
    return old;
}

// ---- Picture ----------------------------------------------------------------------------------------

void VIEW_2D_WND::ClearScalingCache() {
    // Called on every picture change as well, since the weights depend on the source size and
    // cacheZoom_ records only the zoom.
    rowWeights_ = {};
    columnWeights_ = {};
    cacheZoom_ = 1.0f;
}

// Takes its own reference, so the caller keeps and releases its own. The same picture returns 0
// and changes nothing; any other resets the channel selection to all colours. A picture of the
// same size keeps zoom and scroll; any other, null included, goes back to 1:1 through ZoomStep(0).
int VIEW_2D_WND::SetPicture(TPicture* picture) {
    if (picture == picture_)
        return 0;
    fitFlags_ = 0;
    if (channelView_)
        channelView_->Release();
    channelView_ = nullptr;
    channelMask_ = 7;
    const bool sameSize = picture && picture_ && OxPictureWidth(picture) == OxPictureWidth(picture_) &&
                          OxPictureHeight(picture) == OxPictureHeight(picture_);
    if (picture_)
        picture_->Release();
    picture_ = picture;
    if (picture_)
        picture_->AddRef();
    ClearScalingCache();
    if (sameSize)
        Redraw();
    else
        ZoomStep(0);
    return picture_ ? 1 : 0;
}

// Clears the view before loading, so a failed load leaves it empty. In an interactive view the
// "Alternate" option chooses free mode, whose bars are hidden and reset.
int VIEW_2D_WND::LoadPicture(const char16_t* path, const GUID* type) {
    fitFlags_ = 0;
    if (interactive_) {
        freeMode_ = SettingsReadInt(kSection, "Alternate", 0) ? 1 : 0;
        if (freeMode_)
            for (TScrollBar* bar : {hScroll, vScroll})
                if (bar) {
                    bar->flags |= TScrollBar::kShowOnly;
                    bar->Show(false);
                    bar->SetPos(0, false);
                }
        if (freeMode_)
            hBarShown_ = vBarShown_ = 0;
    }
    ClearScalingCache();
    mouseMode_ = 0;
    channelMask_ = 7;
    if (picture_)
        picture_->Release();
    picture_ = nullptr;
    if (channelView_)
        channelView_->Release();
    channelView_ = nullptr;
    for (TScrollBar* bar : {hScroll, vScroll})
        if (bar)
            bar->SetPos(0, false);
    if (!path) {
        imageWidth_ = imageHeight_ = 0;
        Redraw();
        return 0;
    }
    zoom_ = 1.0f;
    const auto start = std::chrono::steady_clock::now();
    TPicture* loaded = nullptr;
    const int result = OxPictureLoadFile(&loaded, path, type, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The loader's reference becomes the view's, so there is no AddRef; the measured load time
    // goes into the properties.
    if (result == 1 && loaded) {
        picture_ = loaded;
        AddProperties(OxPictureFileSize(picture_), seconds);
        ZoomStep(0);
        return result;
    }
    // A failed load that still handed back a picture has it released; the loader's result is
    // returned as it is.
    if (loaded)
        loaded->Release();
    imageWidth_ = imageHeight_ = 0;
    if (!freeMode_)
        Layout();
    Redraw();
    return result;
}

// Memory is the row bytes times the height, plus 4 bytes per palette entry at 8 bits or fewer;
// nothing is added when the picture has no readable view.
void VIEW_2D_WND::AddProperties(int64_t fileSize, double seconds) {
    OxDibView view;
    if (!OxPictureView(picture_, &view))
        return;
    std::u16string colour;
    switch (view.bitCount) {
    case 15: colour = LngText(2048); break;
    case 16: colour = LngText(2049); break;
    case 24: colour = LngText(2050); break;
    case 32: colour = LngText(2051); break;
    default: colour = IntText(OxPictureColourCount(picture_)); break;
    }
    OxPictureInsertProperty(picture_, LngText(403), IntText(view.width).c_str(), 0);
    OxPictureInsertProperty(picture_, LngText(404), IntText(view.height).c_str(), 1);
    OxPictureInsertProperty(picture_, LngText(2093), colour.c_str(), 2);
    char16_t kilobytes[kOxKilobytesChars];
    if (fileSize > 0)
        OxPictureInsertProperty(picture_, LngText(2091), FormatKilobytes(fileSize, kilobytes), 0);
    int64_t memory = int64_t{view.rowBytes} * view.height;
    if (view.bitCount <= 8)
        memory += 4 * int64_t{OxPictureColourCount(picture_)};
    OxPictureInsertProperty(picture_, LngText(2096), FormatKilobytes(memory, kilobytes), -1);
    if (fileSize > 0 && fileSize < memory) {
        // The ratio is cut to one decimal, not rounded: 3,000,000 bytes in memory from a
        // 700,000-byte file gives 42.857, truncated to 42 and shown as 4.2. It appears only when
        // the file is smaller.
        const double ratio = static_cast<int>(static_cast<double>(memory) / static_cast<double>(fileSize) * 10) * 0.1;
        OxPictureInsertProperty(picture_, LngText(2097), GText(ratio).c_str(), -1);
    }
    if (view.bitCount == 32 && !OxPictureIsAlphaUsed(picture_))
        OxPictureInsertProperty(picture_, LngText(2092), u"", -1);
    char16_t time[64];
    FormatTimeTextW(static_cast<float>(seconds), time, 64, 1, 30.0f);
    const std::u16string loaded = std::u16string(time) + LngText(2095);
    OxPictureInsertProperty(picture_, LngText(2094), loaded.c_str(), -1);
}

// Mask bits 1, 2 and 4 select red, green and blue, 8 the alpha alone. Colour commands toggle their
// bit; alpha switches between 8 and all colours, and only for 32-bit pictures. Mask 7 needs no
// channel view; any other builds a new masked picture.
int VIEW_2D_WND::ChannelCommand(int command) {
    if (!picture_)
        return 1;
    int mask = channelMask_;
    switch (command) {
    case kOxCmdChannelRed: mask ^= 1; break;
    case kOxCmdChannelGreen: mask ^= 2; break;
    case kOxCmdChannelBlue: mask ^= 4; break;
    case kOxCmdChannelAlpha:
        if (OxPictureBits(picture_) == 32)
            mask = mask == 8 ? 7 : 8;
        break;
    default: break;
    }
    // An unchanged mask, such as alpha on a picture of another depth, keeps the current channel
    // view and skips the redraw.
    if (mask == channelMask_)
        return 1;
    channelMask_ = mask;
    if (channelView_)
        channelView_->Release();
    channelView_ = mask == 7 ? nullptr : OxPictureMasked(picture_, mask);
    Redraw();
    return 1;
}

// An unnamed picture shows a fixed text in place of its path. Memory is the picture's global block
// size, capped at INT32_MAX for the int format argument.
int VIEW_2D_WND::ShowInfo() {
    OxDibView view;
    if (!picture_ || !OxPictureView(picture_, &view))
        return 0;
    const std::u16string path = OxPicturePath(picture_);
    const char16_t* location = path.empty() ? LngText(1566) : path.c_str();
    const char16_t* depth = view.bitCount == 8                         ? LngText(1569)
                            : view.bitCount == 24 || view.bitCount == 32 ? LngText(1570)
                                                                         : LngText(1565);
    const char16_t* alpha = LngText(picture_->HasAlpha() ? 1568 : 1567);
    int textureWidth = 0, textureHeight = 0;
    OxPictureTextureSize(picture_, &textureWidth, &textureHeight);
    const int memory = static_cast<int>(std::min<SIZE_T>(GlobalSize(picture_->Dib()), INT32_MAX));
    char16_t text[2048];
    LngFormatW(text, 2048, 1571, location, depth, alpha, view.width, view.height, memory, textureWidth, textureHeight);
    std::u16string message = text;
    // The view holds one reference; every further one is a material's.
    if (picture_->RefCount() > 1) {
        char16_t users[128];
        LngFormatW(users, 128, 1572, picture_->RefCount() - 1);
        message += users;
    }
    MessageBoxW(hwnd_, message.c_str(), LngText(1573), MB_ICONINFORMATION | MB_OK);
    return 1;
}

// ---- Drawing ----------------------------------------------------------------------------------------

int VIEW_2D_WND::ControlId() const { return static_cast<int>(GetWindowLongPtrW(hwnd_, GWLP_ID)); }

// Gives the parent the DC, the painted rectangle, the origin and the zoom after the picture is
// drawn, so it can draw over it with the same transform as PictureToScreen.
void VIEW_2D_WND::Notify(HDC dc, const RECT& rect) {
    HWND parent = GetParent(hwnd_);
    if (!parent)
        return;
    ox_VIEW2DDRAW record{};
    record.hdr.hwndFrom = hwnd_;
    record.hdr.idFrom = static_cast<UINT_PTR>(ControlId());
    record.hdr.code = static_cast<UINT>(NM_CUSTOMDRAW);
    record.view = this;
    record.dc = dc;
    record.rect = rect;
    Origin(&record.originX, &record.originY);
    record.zoomX = record.zoomY = zoom_;
    SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(ControlId()), reinterpret_cast<LPARAM>(&record));
}

void VIEW_2D_WND::Paint() {
    // Two or three rectangles (an L-shaped strip after a scroll) are drawn one by one; anything
    // else as the one bounding rectangle.
    std::vector<RECT> rects;
    if (HRGN region = CreateRectRgn(0, 0, 0, 0)) {
        if (GetUpdateRgn(hwnd_, region, FALSE) == COMPLEXREGION) {
            const DWORD bytes = GetRegionData(region, 0, nullptr);
            std::vector<uint8_t> data(bytes);
            if (bytes >= sizeof(RGNDATAHEADER) && GetRegionData(region, bytes, reinterpret_cast<RGNDATA*>(data.data()))) {
                const auto* header = reinterpret_cast<const RGNDATAHEADER*>(data.data());
                const auto* first = reinterpret_cast<const RECT*>(data.data() + header->dwSize);
                // The size check keeps the copy inside the returned buffer; any other count falls
                // back to rcPaint below.
                if ((header->nCount == 2 || header->nCount == 3) &&
                    header->dwSize + header->nCount * sizeof(RECT) <= bytes)
                    rects.assign(first, first + header->nCount);
            }
        }
        DeleteObject(region);
    }
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd_, &paint);
    if (rects.empty())
        rects.push_back(paint.rcPaint);
    for (const RECT& r : rects)
        DrawRect(dc, r);
    // The parent is notified once for the whole paint rectangle, after every part is drawn.
    Notify(dc, paint.rcPaint);
    EndPaint(hwnd_, &paint);
}

// Without a picture, or with one that has no readable view, the client is filled with the shadow
// colour inside rect. Otherwise four strips around the image get the background colour and the
// image rectangle is left for the picture, so no separate erase is needed.
void VIEW_2D_WND::DrawRect(HDC dc, const RECT& rect) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    TPicture* shown = Shown();
    OxDibView view;
    if (!shown || !OxPictureView(shown, &view)) {
        Fill(dc, client, rect, GetSysColorBrush(COLOR_BTNSHADOW));
        return;
    }
    float ox, oy;
    Origin(&ox, &oy);
    // Rounded down so that a fractional free origin puts strips, marks and picture on the same
    // pixel.
    const int x0 = static_cast<int>(std::floor(ox)), y0 = static_cast<int>(std::floor(oy));
    const int x1 = x0 + imageWidth_, y1 = y0 + imageHeight_;
    HBRUSH background = CreateSolidBrush(background_);
    Fill(dc, {client.left, client.top, client.right, y0}, rect, background);
    Fill(dc, {client.left, y1, client.right, client.bottom}, rect, background);
    Fill(dc, {client.left, y0, x0, y1}, rect, background);
    Fill(dc, {x1, y0, client.right, y1}, rect, background);
    DeleteObject(background);
    if (cornerMarks_) {
        HBRUSH mark = CreateSolidBrush(markColour_);
        // Each mark is a horizontal and a vertical line crossing one pixel outside an image
        // corner, reaching kMarkHalf pixels each way.
        const POINT corners[] = {{x0 - 1, y0 - 1}, {x1, y0 - 1}, {x0 - 1, y1}, {x1, y1}};
        for (const POINT& c : corners) {
            Fill(dc, {c.x - kMarkHalf, c.y, c.x + kMarkHalf, c.y + 1}, rect, mark);
            Fill(dc, {c.x, c.y - kMarkHalf, c.x + 1, c.y + kMarkHalf}, rect, mark);
        }
        DeleteObject(mark);
    }
    // At 1:1 the driver's DIB painter is tried first; StretchDIBits at the same size with
    // halftoning is the fallback.
    if (imageWidth_ == view.width && imageHeight_ == view.height) {
        if (TZBufferDriver::DrawDibPaint(dc, x0, y0, view.header, view.bits))
            return;
        SetStretchBltMode(dc, HALFTONE);
        StretchDIBits(dc, x0, y0, view.width, view.height, 0, 0, view.width, view.height, view.bits,
                      reinterpret_cast<const BITMAPINFO*>(view.header), DIB_RGB_COLORS, SRCCOPY);
        return;
    }
    // Scaled drawing covers only the part of the image inside both the paint rectangle and the
    // client.
    DrawScaled(dc, Intersect({x0, y0, x1, y1}, Intersect(rect, client)), x0, y0);
}

// For each target row and column, a contiguous run of (source, weight) pairs: start is a prefix
// sum of how many boxes hit each target, so target t owns list[start[t], start[t+1]). Boxes whose
// target lies outside 0..target-1 are dropped.
void VIEW_2D_WND::BuildScalingCache(int sourceWidth, int sourceHeight) {
    auto build = [](int source, int target, Weights* out) {
        const std::vector<OxBoxWeight> boxes = OxMakeBoxWeights(source, target);
        out->start.assign(static_cast<size_t>(std::max(target, 0)) + 1, 0);
        for (const OxBoxWeight& w : boxes)
            if (w.target >= 0 && w.target < target)
                ++out->start[static_cast<size_t>(w.target) + 1];
        for (size_t t = 1; t < out->start.size(); ++t)
            out->start[t] += out->start[t - 1];
        out->list.assign(static_cast<size_t>(out->start.back()), {});
        // Each target's next free slot, starting at the start of its run.
        std::vector<int> next(out->start.begin(), out->start.end() - 1);
        for (const OxBoxWeight& w : boxes)
            if (w.target >= 0 && w.target < target)
                out->list[static_cast<size_t>(next[static_cast<size_t>(w.target)]++)] = {
                    w.source, static_cast<int>(w.weight * kWeightOne)};
    };
    build(sourceHeight, imageHeight_, &rowWeights_);
    build(sourceWidth, imageWidth_, &columnWeights_);
    // Recorded so that a zoom change on its own triggers a rebuild.
    cacheZoom_ = zoom_;
}

// Each output pixel sums source pixels times row weight times column weight, both scaled by 2048,
// so one source pixel covering it fully contributes 2^22 x value and the shift gives the value
// back; results over 255 are clamped.
void VIEW_2D_WND::DrawScaled(HDC dc, const RECT& visible, int originX, int originY) {
    OxDibView view;
    if (Empty(visible) || !OxPictureView(Shown(), &view))
        return;
    if (cacheZoom_ != zoom_ || rowWeights_.Targets() != imageHeight_ || columnWeights_.Targets() != imageWidth_)
        BuildScalingCache(view.width, view.height);
    const int width = visible.right - visible.left, height = visible.bottom - visible.top;
    // Small areas go out in one blit, taller ones in 32-row bands through a single 32-row section,
    // which keeps the buffer small.
    const int band = height > kBandThreshold ? kBandRows : height;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -band;  // top-down: rows go out in the order they are made
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section || !bits) {
        if (section)
            DeleteObject(section);
        return;
    }
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, section);
    const auto stride = static_cast<size_t>(OxDibRowBytes(static_cast<uint64_t>(width), 24));
    std::vector<int64_t> sums(3 * static_cast<size_t>(width));
    int bandStart = 0, bandRow = 0;
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        // visible lies inside the image rectangle, so target and column stay within the tables'
        // ranges, 0..imageHeight_-1 and 0..imageWidth_-1.
        const int target = visible.top - originY + y;
        for (int i = rowWeights_.start[static_cast<size_t>(target)]; i < rowWeights_.start[static_cast<size_t>(target) + 1];
             ++i) {
            const Weight& r = rowWeights_.list[static_cast<size_t>(i)];
            // The picture is stored bottom-up, so source row r is memory row height-1-r.
            const uint8_t* row = view.bits + static_cast<size_t>(view.height - 1 - r.source) * view.rowBytes;
            for (int x = 0; x < width; ++x) {
                const int column = visible.left - originX + x;
                const auto first = static_cast<size_t>(columnWeights_.start[static_cast<size_t>(column)]);
                const auto last = static_cast<size_t>(columnWeights_.start[static_cast<size_t>(column) + 1]);
                for (size_t j = first; j < last; ++j) {
                    const Weight& c = columnWeights_.list[j];
                    int pixel[3];
                    SourcePixel(view, row, c.source, pixel);
                    const int64_t w = int64_t{r.weight} * c.weight;
                    for (int k = 0; k < 3; ++k)
                        sums[3 * static_cast<size_t>(x) + k] += w * pixel[k];
                }
            }
        }
        uint8_t* out = static_cast<uint8_t*>(bits) + static_cast<size_t>(bandRow) * stride;
        for (size_t i = 0; i < sums.size(); ++i)
            out[i] = static_cast<uint8_t>(std::min<int64_t>(sums[i] >> kWeightShift, 255));
        ++bandRow;
        // A full band or the last row goes to the screen: 100 rows are blitted as 32, 32, 32 and
        // 4.
        if (bandRow == band || y == height - 1) {
            BitBlt(dc, visible.left, visible.top + bandStart, width, bandRow, memory, 0, 0, SRCCOPY);
            bandStart += bandRow;
            bandRow = 0;
        }
    }
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(section);
}

// ---- Mouse, keys and commands -------------------------------------------------------------------------

void VIEW_2D_WND::SetPanCursor() { SetCursorResource(OxEngineModule(), MAKEINTRESOURCEW(kPanCursor)); }
void VIEW_2D_WND::SetArrowCursor() { SetCursorResource(nullptr, MAKEINTRESOURCEW(32512)); }

void VIEW_2D_WND::OnLButtonDblClk(WPARAM, int, int) {
    HWND parent = GetParent(hwnd_);
    if (!parent)
        return;
    NMHDR header{hwnd_, static_cast<UINT_PTR>(ControlId()), static_cast<UINT>(NM_DBLCLK)};
    SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(ControlId()), reinterpret_cast<LPARAM>(&header));
}

// A drag starts only when the picture can move, with a bar shown or in free mode, and only on the
// picture itself; mouseMode_ 1 is panning, and the capture keeps moves coming outside the window.
void VIEW_2D_WND::OnLButtonDown(WPARAM, int x, int y) {
    if (!(BarShown(hScroll) || BarShown(vScroll) || freeMode_) || !InsidePicture(x, y))
        return;
    moved_ = 0;
    pressX_ = static_cast<float>(x);
    pressY_ = static_cast<float>(y);
    const float point[2] = {pressX_, pressY_};
    float picture[2];
    ScreenToPicture(point, picture, 1);
    pressPictureX_ = picture[0];
    pressPictureY_ = picture[1];
    lastX_ = x;
    lastY_ = y;
    SetCapture(hwnd_);
    mouseMode_ = 1;
}

// The middle button pans only in free mode and sets the pan cursor at once.
void VIEW_2D_WND::OnMButtonDown(WPARAM keys, int x, int y) {
    if (!freeMode_ || !InsidePicture(x, y))
        return;
    OnLButtonDown(keys, x, y);
    SetPanCursor();
}

// mouseMode_ 2 is a right press off the picture, 3 on it; 3 records the picture point under the
// press, which a free-mode drag keeps fixed while zooming. rightUnmoved_ tells a click from a drag
// at release.
void VIEW_2D_WND::OnRButtonDown(WPARAM, int x, int y) {
    pressX_ = static_cast<float>(x);
    pressY_ = static_cast<float>(y);
    lastX_ = x;
    lastY_ = y;
    rightUnmoved_ = 1;
    mouseMode_ = 2;
    if (InsidePicture(x, y)) {
        const float point[2] = {pressX_, pressY_};
        float picture[2];
        ScreenToPicture(point, picture, 1);
        pressPictureX_ = picture[0];
        pressPictureY_ = picture[1];
        SetCursorResource(OxEngineModule(), MAKEINTRESOURCEW(kZoomCursor));
        mouseMode_ = 3;
    }
    SetCapture(hwnd_);
}

// With no button held this only picks the cursor.
void VIEW_2D_WND::OnMouseMove(WPARAM, int x, int y) {
    if (mouseMode_ == 0) {
        if (InsidePicture(x, y) && (BarShown(hScroll) || BarShown(vScroll) || freeMode_))
            SetPanCursor();
        else
            SetArrowCursor();
        return;
    }
    const int dx = x - lastX_, dy = y - lastY_;
    // Free panning moves the origin by the mouse step and ends any fit.
    if (mouseMode_ == 1 && freeMode_) {
        fitFlags_ = 0;
        if (dx || dy) {
            freeX_ += static_cast<float>(dx);
            freeY_ += static_cast<float>(dy);
            Redraw();
        }
    } else if (mouseMode_ == 1) {
        // Bar panning scrolls opposite to the mouse step, so the picture follows the pointer.
        if (BarShown(hScroll))
            ScrollBy(hScroll, -dx);
        if (BarShown(vScroll))
            ScrollBy(vScroll, -dy);
    } else if (mouseMode_ == 3 && freeMode_) {
        rightUnmoved_ = 0;
        // Each move scales by 1 + 0.005 per pixel, down shrinking and up growing: dy 10 at zoom 2
        // gives f 1.05 and zoom 1.905. Within 0.01 of 1 it snaps to 1, and the origin is set so
        // the pressed picture point stays under the press position.
        const float f = static_cast<float>(std::abs(dy) * kDragZoomPerPixel + 1);
        float zoom = dy > 0 ? zoom_ / f : dy < 0 ? zoom_ * f : zoom_;
        if (std::fabs(zoom - 1.0f) < kSnapToOne)
            zoom = 1.0f;
        zoom = ClampZoom(zoom);
        if (zoom != zoom_) {
            zoom_ = zoom;
            PlaceImage();
            freeX_ = pressX_ - zoom_ * pressPictureX_;
            freeY_ = pressY_ - zoom_ * pressPictureY_;
        }
        Redraw();
    }
    moved_ = 1;
    lastX_ = x;
    lastY_ = y;
}

void VIEW_2D_WND::OnLButtonUp(WPARAM, int, int) {
    mouseMode_ = 0;
    ReleaseCapture();
}

// Only ends a drag this window captured; the final OnMouseMove, now in mode 0, picks the cursor
// for where the button was released.
void VIEW_2D_WND::OnMButtonUp(WPARAM keys, int x, int y) {
    if (GetCapture() != hwnd_)
        return;
    Redraw();
    mouseMode_ = 0;
    ReleaseCapture();
    OnMouseMove(keys, x, y);
}

// The menu opens for a right click off the picture, or for one on it that did not zoom in an
// interactive view; a zoom drag ends without a menu.
void VIEW_2D_WND::OnRButtonUp(WPARAM, int x, int y) {
    if (mouseMode_ == 0)
        return;
    ReleaseCapture();
    if (mouseMode_ == 2 || (mouseMode_ == 3 && rightUnmoved_ && interactive_))
        ContextMenu(x, y);
    mouseMode_ = 0;
    SetArrowCursor();
}

// The chosen item comes back as WM_COMMAND to this window, so it goes through OnCommand like any
// other command.
void VIEW_2D_WND::ContextMenu(int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    const struct {
        int command, text;
    } kItems[] = {{kOxCmdZoomIn, 1980}, {kOxCmdZoomOut, 1981}, {kOxCmdZoomActual, 1982}, {kOxCmdZoomFit, 1983}};
    for (const auto& item : kItems)
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(item.command), LngText(item.text));
    if (interactive_) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(kOxCmdOptions), LngText(1258));
    }
    POINT at{x, y};
    ClientToScreen(hwnd_, &at);
    const int chosen = TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, 0, hwnd_, nullptr);
    DestroyMenu(menu);
    if (chosen)
        SendMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

// Brings the new position into range first and moves only when it changes, so dragging against an
// end does nothing.
void VIEW_2D_WND::ScrollBy(TScrollBar* bar, int delta) {
    const int position = bar->ClampPos(bar->GetPos() + delta);
    if (position != bar->GetPos())
        bar->SetPos(position, true);
}

// A non-interactive view ignores commands. Zoom to fit passes 3, allowing both shrinking and
// enlarging.
void VIEW_2D_WND::OnCommand(int id, LPARAM, int) {
    if (!interactive_)
        return;
    switch (id) {
    case kOxCmdZoomIn: ZoomStep(1); break;
    case kOxCmdZoomOut: ZoomStep(-1); break;
    case kOxCmdZoomActual: ZoomStep(0); break;
    case kOxCmdZoomFit: FitToWindow(3); break;
    case kOxCmdOptions:
        // The options belong to the window that holds the view.
        if (HWND parent = GetParent(hwnd_))
            SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        break;
    default: break;
    }
}

// The client size is stored first so Origin and Layout see it even when the rest returns early;
// returning while laying_ is set keeps Layout, whose bar changes resize the client, from
// re-entering itself.
void VIEW_2D_WND::OnSize(int type, int width, int height) {
    const int oldWidth = clientWidth_, oldHeight = clientHeight_;
    clientWidth_ = width;
    clientHeight_ = height;
    Ox_Window::OnSize(type, width, height);
    if (type == SIZE_MINIMIZED || type == SIZE_MAXHIDE || laying_)
        return;
    if (!freeMode_) {
        Layout();
        return;
    }
    if (fitFlags_) {
        FitToWindow(fitFlags_);
        return;
    }
    // Free mode keeps the picture where it was relative to the centre: widening from 800 to 900
    // moves it 50 to the right.
    freeX_ += static_cast<float>(width - oldWidth) / 2.0f;
    freeY_ += static_cast<float>(height - oldHeight) / 2.0f;
    Redraw();
}

LRESULT VIEW_2D_WND::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_PAINT:
        Paint();
        return 0;
    case WM_PRINT: {
        HDC dc = reinterpret_cast<HDC>(wparam);
        RECT client{};
        GetClientRect(hwnd_, &client);
        DrawRect(dc, client);
        Notify(dc, client);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;  // every pixel is painted
    case WM_MOUSEWHEEL: {
        // One notch up (delta 120) gives b = -24 and factor 1 + 24/150 = 1.16, zooming in; -120
        // gives 1/1.16, about 0.862. The centre's picture point is kept under the centre as in
        // ZoomStep.
        const double b = -kWheelScale * GET_WHEEL_DELTA_WPARAM(wparam);
        const double factor = b >= 0 ? 1.0 / (std::fabs(b) / kWheelRange + 1) : std::fabs(b) / kWheelRange + 1;
        const float centre[2] = {clientWidth_ / 2.0f, clientHeight_ / 2.0f};
        float point[2];
        ScreenToPicture(centre, point, 1);
        zoom_ = ClampZoom(static_cast<float>(zoom_ * factor));
        fitFlags_ = 0;
        if (freeMode_) {
            PlaceImage();
            freeX_ = centre[0] - zoom_ * point[0];
            freeY_ = centre[1] - zoom_ * point[1];
        } else {
            Layout();
            if (BarShown(hScroll))
                hScroll->SetPos(hScroll->ClampPos(static_cast<int>(margin_ + zoom_ * point[0] - centre[0])), false);
            if (BarShown(vScroll))
                vScroll->SetPos(vScroll->ClampPos(static_cast<int>(margin_ + zoom_ * point[1] - centre[1])), false);
        }
        Redraw();
        return 0;
    }
    case WM_KEYDOWN: {
        // Keys scroll only along an axis with a shown bar; the handled keys are consumed even when
        // there is none.
        TScrollBar* vertical = BarShown(vScroll) ? vScroll : nullptr;
        TScrollBar* horizontal = BarShown(hScroll) ? hScroll : nullptr;
        switch (wparam) {
        // Page keys move by the bar's page, arrow keys by 8 pixels.
        case VK_PRIOR:
            if (vertical)
                ScrollBy(vertical, -vertical->PageSize());
            return 0;
        case VK_NEXT:
            if (vertical)
                ScrollBy(vertical, vertical->PageSize());
            return 0;
        case VK_LEFT:
        case VK_RIGHT:
            if (horizontal)
                ScrollBy(horizontal, wparam == VK_LEFT ? -kArrowStep : kArrowStep);
            return 0;
        case VK_UP:
        case VK_DOWN:
            if (vertical)
                ScrollBy(vertical, wparam == VK_UP ? -kArrowStep : kArrowStep);
            return 0;
        default: break;
        }
        break;
    }
    default: break;
    }
    return Ox_Window::WindowProc(msg, wparam, lparam);
}

// Each window created for the 2-D view class gets a new VIEW_2D_WND from this factory.
void OxInstallView2d() {
    OxSetWindowFactory(OxWindowClass::kView2d,
                       [](HWND window, const CREATESTRUCTW* create) -> Ox_Window* { return new VIEW_2D_WND(window, create); });
}
