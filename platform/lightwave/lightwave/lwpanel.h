// "LWPanelServices": panels with controls, an event callback per control, a user-draw callback
// and RGB pixel drawing onto the panel.
#pragma once

using LWPanelID = void*;
using LWControlID = void*;

/// Called when a control is used (a button pressed).
using LWCtlEventFunc = void (*)(LWControlID control, void* userData);
/// Called to draw the panel (after it opens); mode is 0. Its result is ignored.
using LWPanDrawFunc = int (*)(LWPanelID panel, void* userData, int mode);

// Control descriptor types.
constexpr int kLWPanButton = 19;  // "ButtonControl": width
constexpr int kLWPanText = 12;    // "TextControl": items, a null-ended list of lines (at most 64)

struct LWPanControlDesc {
    int type;
    int width;
    const char* const* items;
};

// Panel attributes.
constexpr int kLWPanWidth = 1;     // int
constexpr int kLWPanHeight = 2;    // int
constexpr int kLWPanUserData = 3;  // void*
constexpr int kLWPanUserDraw = 7;  // LWPanDrawFunc

// Open flags.
constexpr int kLWPanOpenStay = 0;  // returns at once; the panel stays open
constexpr int kLWPanOpenWait = 1;  // returns when the panel is closed

struct LWPanelFuncs {
    LWPanelID (*create)(const char* title, void* reserved);
    void (*destroy)(LWPanelID panel);
    /// 1, or 0 for a bad id.
    int (*open)(LWPanelID panel, int flags);
    void (*close)(LWPanelID panel);
    void (*set)(LWPanelID panel, int attribute, const void* value);
    void (*get)(LWPanelID panel, int attribute, void* value);
    /// A control of the type "ButtonControl" or "TextControl"; null for another type.
    LWControlID (*addControl)(LWPanelID panel, const char* type, const LWPanControlDesc* desc, const char* label);
    void (*move)(LWControlID control, int x, int y);
    void (*setUserData)(LWControlID control, void* userData);
    void (*setEvent)(LWControlID control, LWCtlEventFunc event, void* userData);
    /// Draws one pixel (components 0-255); a pixel outside the panel is ignored.
    void (*drawRGBPixel)(LWPanelID panel, int r, int g, int b, int x, int y);
};
