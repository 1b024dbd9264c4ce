// The picture view: a child window that shows one picture at a zoom between 0.01 and 20, centred or
// scrolled inside a margin (or moved freely), with its own box-filtered scaling, corner marks,
// single channels or the alpha channel, pan and zoom by mouse, wheel and keys, a context menu and
// an information box. After every redraw the parent gets an ox_VIEW2DDRAW notification.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "ox_render.h"
#include "ox_window.h"

class TPicture;

/// Window style bits of the view.
enum : uint32_t { kOxView2dNoScrollBars = 0x1, kOxView2dNoCornerMarks = 0x2 };
/// Commands the view answers.
enum : int {
    kOxCmdZoomIn = 250,
    kOxCmdZoomOut = 251,
    kOxCmdZoomFit = 1289,
    kOxCmdZoomActual = 1291,
    kOxCmdOptions = 1130,
    kOxCmdChannelRed = 1220,
    kOxCmdChannelGreen = 1221,
    kOxCmdChannelBlue = 1222,
    kOxCmdChannelAlpha = 1223,
};

class VIEW_2D_WND : public Ox_Window {
public:
    static constexpr float kMinZoom = 0.01f;
    static constexpr float kMaxZoom = 20.0f;

    VIEW_2D_WND(HWND window, const CREATESTRUCTW* create);
    ~VIEW_2D_WND() override;

    void OnLButtonDblClk(WPARAM keys, int x, int y) override;
    void OnLButtonDown(WPARAM keys, int x, int y) override;
    void OnLButtonUp(WPARAM keys, int x, int y) override;
    void OnRButtonDown(WPARAM keys, int x, int y) override;
    void OnRButtonUp(WPARAM keys, int x, int y) override;
    void OnMButtonDown(WPARAM keys, int x, int y) override;
    void OnMButtonUp(WPARAM keys, int x, int y) override;
    void OnMouseMove(WPARAM keys, int x, int y) override;
    void OnSize(int type, int width, int height) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    /// Only when interactive: zoom steps and the best fit; 1130 goes to the parent.
    void OnCommand(int id, LPARAM control, int code) override;

    /// Shows the picture (one reference taken; null shows none). 0 for the picture already shown;
    /// else 1 when a picture is shown. A picture of the old size only redraws; another is shown at
    /// zoom 1.
    virtual int SetPicture(TPicture* picture);
    virtual TPicture* GetPicture() { return picture_; }
    /// Stores the zoom and lays out (clamped to [kMinZoom, kMaxZoom]); 1.
    virtual int SetZoom(float zoom);
    virtual float GetZoom() { return zoom_; }
    /// Flags 1 may shrink, 2 may enlarge: zooms so that the picture fits the window. 1 when fitted;
    /// 0 without a picture, for flags 0 (zoom 1) or when the fit would need a step the flags forbid.
    virtual int FitToWindow(int flags);
    /// Returns the old margin.
    virtual int SetMargin(int pixels);
    /// 1220-1222 toggle red, green, blue; 1223 switches a 32-bit picture between its alpha and all
    /// channels. 1.
    virtual int ChannelCommand(int command);
    virtual int GetChannelMask() { return channelMask_; }
    /// The information box about the picture; 1 (0 without a picture).
    virtual int ShowInfo();
    /// count (x, y) pairs between window and picture pixels; 1.
    virtual int ScreenToPicture(const float* in, float* out, int count);
    virtual int PictureToScreen(const float* in, float* out, int count);

    /// Loads the file (type: its file type, null to detect) and shows it at zoom 1. The load's
    /// answer: 1 loaded, 0 the file does not open or no type takes it, 2 every type failed; a null
    /// path only empties the view (0).
    int LoadPicture(const char16_t* path, const GUID* type);
    /// One zoom step down (-1), up (+1) or to 1 (0), keeping the picture point at the window centre.
    void ZoomStep(int direction);

    /// The top window sets it when it shows the view: it enables "Alternate" (free mode), the
    /// commands and the options item of the context menu.
    void SetInteractive(bool on) { interactive_ = on ? 1 : 0; }
    [[nodiscard]] bool FreeMode() const { return freeMode_ != 0; }
    [[nodiscard]] int FitFlags() const { return fitFlags_; }
    [[nodiscard]] int ImageWidth() const { return imageWidth_; }
    [[nodiscard]] int ImageHeight() const { return imageHeight_; }
    /// Window position of the picture's top-left pixel.
    void Origin(float* x, float* y) const;

private:
    void Layout();
    void CentreFree();
    void Redraw();
    void ClearScalingCache();
    void PlaceImage();
    [[nodiscard]] bool BarShown(const TScrollBar* bar) const;
    [[nodiscard]] bool InsidePicture(int x, int y) const;
    [[nodiscard]] int ControlId() const;
    void Notify(HDC dc, const RECT& rect);
    void Paint();
    void DrawRect(HDC dc, const RECT& rect);
    void DrawScaled(HDC dc, const RECT& visible, int originX, int originY);
    void BuildScalingCache(int sourceWidth, int sourceHeight);
    void AddProperties(int64_t fileSize, double seconds);
    void SetPanCursor();
    void SetArrowCursor();
    void ContextMenu(int x, int y);
    void ScrollBy(TScrollBar* bar, int delta);
    [[nodiscard]] TPicture* Shown() const { return channelView_ ? channelView_ : picture_; }

    // One target pixel's box weights: source index and weight x 2048.
    struct Weight {
        int source;
        int weight;
    };

    int lastX_ = 0, lastY_ = 0;
    float pressX_ = 0, pressY_ = 0;
    float pressPictureX_ = 0, pressPictureY_ = 0;
    int mouseMode_ = 0;  // 0 none, 1 pan, 2 right button outside the picture, 3 zoom drag
    // The weights of target pixel t are [start[t], start[t + 1]) of the list.
    struct Weights {
        std::vector<Weight> list;
        std::vector<int> start;
        [[nodiscard]] int Targets() const { return start.empty() ? 0 : static_cast<int>(start.size()) - 1; }
    };
    Weights rowWeights_;
    Weights columnWeights_;
    float cacheZoom_ = 1.0f;
    TPicture* picture_ = nullptr;
    TPicture* channelView_ = nullptr;
    int clientWidth_ = 0, clientHeight_ = 0;
    float freeX_ = 0, freeY_ = 0;
    uint8_t freeMode_ = 0;
    uint8_t rightUnmoved_ = 0;
    uint8_t moved_ = 0;
    uint8_t fitFlags_ = 0;
    int cornerMarks_ = 1;
    int imageWidth_ = 0, imageHeight_ = 0;
    uint8_t hBarShown_ = 0, vBarShown_ = 0;
    uint8_t interactive_ = 0;
    float zoom_ = 1.0f;
    int margin_ = 5;
    int channelMask_ = 7;
    COLORREF background_ = 0xFFFFFF;
    COLORREF markColour_ = 0xFFFFFF;
    bool laying_ = false;
};

/// Installs the picture view as the object of its window class.
void OxInstallView2d();
