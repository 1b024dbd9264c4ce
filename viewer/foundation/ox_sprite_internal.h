// The label renderer behind sprites: text wrapping, measuring and drawing into a 24-bit picture.
#pragma once

#include <string>

#include "ox_sprite.h"
#include "windows.h"

/// The text as the label shows it: a break after every 61st character of a line ('\n' of the text
/// counts), '&' doubled; output stops once it holds more than kOxLabelMaxChars characters.
std::u16string OxWrapLabelText(const std::u16string& text);

/// What the label renderer draws.
struct OxLabelRequest {
    std::u16string text;
    std::u16string link;           // drawn underlined in blue below the text; may be empty
    const LOGFONTW* font;          // null: "Arial" at height
    int height;
    COLORREF background, colour;
    TPicture* reuse;               // drawn into when at least as large as needed; may be null
};

/// What it made.
struct OxLabelPicture {
    TPicture* picture;  // the reused one, or a new one with one reference for the caller
    bool made;          // a new picture
    int width, height;  // the label's part of the picture, in pixels
};

/// Renders the label: 1 with *out filled, 0 when no picture could be made (nothing changed).
int OxRenderLabel(const OxLabelRequest& request, OxLabelPicture* out);
