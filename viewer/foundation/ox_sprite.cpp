// Sprites: anchor points, label texts and pictures, the screen quad and picking it.
#include "ox_sprite.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "ox_camera.h"
#include "ox_list.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_picture.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_sprite_internal.h"
#include "ox_text.h"

namespace {

// OxWrapLabelText counts characters since the last break, starting from 0, and breaks before a
// character when the count is already above this, so each line holds 61 characters; a 70-character
// line becomes 61, a break, then 9.
constexpr int kWrapColumn = 60;        // a break follows once a line holds more than this
constexpr int kSpriteFontHeight = 12;
// COLORREF keeps red in the low byte, so this value is pure blue.
constexpr COLORREF kLinkColour = 0xFF0000;
// DT_CALCRECT makes DrawTextW only measure, growing the rectangle's right and bottom edges from 0
// instead of drawing; kDraw is the same set without it.
constexpr UINT kMeasure = DT_CALCRECT | DT_EDITCONTROL | DT_EXPANDTABS;
constexpr UINT kDraw = DT_EDITCONTROL | DT_EXPANDTABS;

// The smallest power of two at least n, within [low, high].
int PowerOfTwo(int n, int low, int high) {
    // Doubles from low until it reaches n or high; n = 100 with low 16 gives 16, 32, 64, 128, and
    // any n at or below low gives low.
    int p = low;
    while (p < n && p < high)
        p *= 2;
    return p;
}

LOGFONTW DefaultFont(const char16_t* face, int height, bool underline) {
    // Zero-initialised, so every field not set below is 0 and the face name stays terminated.
    LOGFONTW f = {};
    f.lfHeight = height;
    f.lfWeight = FW_NORMAL;
    f.lfUnderline = underline ? 1 : 0;
    // The i + 1 bound keeps the last slot of lfFaceName as the terminator, so a long face name is
    // cut short.
    for (size_t i = 0; face[i] && i + 1 < std::size(f.lfFaceName); ++i)
        f.lfFaceName[i] = face[i];
    return f;
}

// The text's size with the font; each side checked before it sizes anything.
SIZE Measure(HDC dc, const std::u16string& text, const LOGFONTW& logFont) {
    // Empty text measures 0 by 0 without creating a font.
    if (text.empty())
        return {0, 0};
    HFONT font = CreateFontIndirectW(&logFont);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r = {0, 0, 0, 0};
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), &r, kMeasure);
    // The old font is selected back before the new one is deleted, so no deleted font stays
    // selected in the DC.
    SelectObject(dc, old);
    DeleteObject(font);
    // Worked in long, then each side is clamped to [0, kOxLabelMax*], so the picture sizes derived
    // from it stay in range.
    const long w = static_cast<long>(r.right) - r.left, h = static_cast<long>(r.bottom) - r.top;
    return {static_cast<LONG>(std::clamp<long>(w, 0, kOxLabelMaxWidth)), static_cast<LONG>(std::clamp<long>(h, 0, kOxLabelMaxHeight))};
}

// Draws with the top-left of box as the text's origin; empty text draws nothing and creates no
// font.
void Draw(HDC dc, const std::u16string& text, const LOGFONTW& logFont, COLORREF colour, RECT box) {
    if (text.empty())
        return;
    HFONT font = CreateFontIndirectW(&logFont);
    HGDIOBJ old = SelectObject(dc, font);
    SetTextColor(dc, colour);
    DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), &box, kDraw);
    SelectObject(dc, old);
    DeleteObject(font);
}

// "%g" as printf writes it, whatever the locale.
std::u16string FormatG(double value) {
    char text[32];
    // Six significant digits in general form, as %g chooses: 0.5 gives "0.5", 1234567 gives
    // "1.23457e+06"; 32 bytes hold any such result.
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
    return OxToWide(std::string(text, r.ptr));
}

// Even-odd test on x and y only: a ray from the point towards +x toggles inside at every edge it
// crosses, so one crossing means inside; the edge test makes yj - yi non-zero before the division.
bool InsideQuad(const float q[4][3], float x, float y) {
    bool inside = false;
    for (int i = 0, j = 3; i < 4; j = i++) {
        const float xi = q[i][0], yi = q[i][1], xj = q[j][0], yj = q[j][1];
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

}  // namespace

// ---- The label renderer -------------------------------------------------------------------------------

std::u16string OxWrapLabelText(const std::u16string& text) {
    std::u16string out;
    int column = 0;
    for (char16_t c : text) {
        // A line end restarts the count before the check, so text that breaks itself is never
        // broken again at that point.
        if (c == u'\n')
            column = 0;
        if (column > kWrapColumn) {
            out += u'\n';
            column = 0;
        }
        out += c;
        // DrawTextW treats a single '&' as a prefix mark, so it is doubled to show literally; the
        // column still counts it once.
        if (c == u'&')
            out += c;
        ++column;
        // Checked after the character, its doubled '&' or a break are appended, so the result may
        // end a couple of units past kOxLabelMaxChars.
        if (out.size() > static_cast<size_t>(kOxLabelMaxChars))
            break;
    }
    return out;
}

int OxRenderLabel(const OxLabelRequest& request, OxLabelPicture* out) {
    if (!out)
        return 0;
    const std::u16string text = OxWrapLabelText(request.text);
    // The link is cut to kOxLabelMaxChars but never wrapped.
    const std::u16string link = request.link.substr(0, kOxLabelMaxChars);
    const LOGFONTW textFont = request.font ? *request.font : DefaultFont(u"Arial", request.height, false);
    LOGFONTW linkFont = request.font ? *request.font : DefaultFont(u"MS Shell Dlg", request.height, true);
    // The link is underlined even when the request brings its own font.
    linkFont.lfUnderline = 1;

    // A memory DC compatible with the screen, needed to select the DIB section into and draw on
    // it.
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return 0;
    const SIZE textSize = Measure(dc, text, textFont);
    int width = textSize.cx, height = textSize.cy;
    // The link sits below the text with a 4-pixel gap, and the label is as wide as the wider of
    // the two.
    if (!link.empty()) {
        const SIZE linkSize = Measure(dc, link, linkFont);
        height += linkSize.cy + 4;
        width = std::max<int>(width, linkSize.cx);
    }
    // The rectangle inflated by 4 and 2: its right and bottom edges size the picture.
    const int right = width + 4, bottom = height + 2;
    // Example: text 100 by 14 without a link gives right 104 and bottom 16, so the picture is 128
    // by 16.
    const int pw = PowerOfTwo(right, 16, kOxLabelMaxWidth), ph = PowerOfTwo(bottom, 8, kOxLabelMaxHeight);

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = pw;
    info.bmiHeader.biHeight = ph;  // bottom-up, as pictures keep their rows
    info.bmiHeader.biPlanes = 1;
    // 24 bits per pixel: 3 bytes each, rows padded to a multiple of 4 bytes.
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // On failure everything made so far is freed and *out stays untouched.
    if (!section || !bits) {
        if (section)
            DeleteObject(section);
        DeleteDC(dc);
        return 0;
    }
    // Selecting the section makes GDI draw straight into bits.
    HGDIOBJ oldBitmap = SelectObject(dc, section);
    const RECT all = {0, 0, pw, ph};
    HBRUSH brush = CreateSolidBrush(request.background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    // Text is drawn without its own background box, over the fill made just above.
    SetBkMode(dc, TRANSPARENT);
    Draw(dc, text, textFont, request.colour, {2, 2, pw, ph});
    // The link's top is 2 + the text height + 4, matching the 4 added to the height; an empty link
    // draws nothing.
    Draw(dc, link, linkFont, kLinkColour, {2, 2 + textSize.cy + 4, pw, ph});

    // DIB rows round up to 4 bytes; with pw a power of two of at least 16, pw * 3 is already
    // aligned, e.g. 128 gives 384.
    const size_t stride = (static_cast<size_t>(pw) * 3 + 3) & ~size_t{3};
    const auto* rows = static_cast<const uint8_t*>(bits);
    // The reported size is the used part, never larger than the picture: 104 by 16 in the example
    // above.
    OxLabelPicture result = {nullptr, false, std::min(right, pw), std::min(bottom, ph)};
    // A reused picture gets its rows in reverse order from the section, row y from section row ph
    // - 1 - y, and only the first pw * 3 bytes of each row.
    if (request.reuse && request.reuse->Width() >= pw && request.reuse->Height() >= ph) {
        for (int y = 0; y < ph; ++y)
            if (uint8_t* row = request.reuse->GetRow(y))
                std::memcpy(row, rows + static_cast<size_t>(ph - 1 - y) * stride, static_cast<size_t>(pw) * 3);
        result.picture = request.reuse;
    } else if (OxCanMakePictures()) {
        // A packed DIB: the header followed directly by the pixels, as 24-bit bitmaps carry no
        // palette.
        const size_t bytes = sizeof(BITMAPINFOHEADER) + stride * static_cast<size_t>(ph);
        if (HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
            auto* block = static_cast<uint8_t*>(GlobalLock(dib));
            std::memcpy(block, &info.bmiHeader, sizeof(BITMAPINFOHEADER));
            std::memcpy(block + sizeof(BITMAPINFOHEADER), rows, stride * static_cast<size_t>(ph));
            GlobalUnlock(dib);
            result.picture = OxPictureFromDib(dib);  // takes the block, also when it fails
            // made is true only for a new picture, which then holds one reference for the caller.
            result.made = result.picture != nullptr;
        }
    }
    // The section is selected out before it is deleted.
    SelectObject(dc, oldBitmap);
    DeleteObject(section);
    DeleteDC(dc);
    if (!result.picture)
        return 0;
    *out = result;
    return 1;
}

// ---- The sprite node ----------------------------------------------------------------------------------

ox_SPRITE::ox_SPRITE(ox_SCENE* scene) : ox_NODE(kOxNodeSprite, scene) {
    // Each anchor starts with its whole weight on its first point, so ComputeAnchor yields that
    // point alone until weights are set.
    for (ox_ANCHOR& a : anchors)
        a.weights[0] = 1;
}

ox_SPRITE* ox_SPRITE::Create(ox_SCENE* scene) {
    // The material is created only when the sprite was allocated; it can still be null, which
    // SetText and RenderLabel check.
    auto* sprite = new (std::nothrow) ox_SPRITE(scene);
    if (sprite)
        sprite->material = MATERIAL3D::Create(nullptr);
    return sprite;
}

int ox_SPRITE::Destroy() {
    if (!CanDestroy())
        return 0;
    // The sprite is detached and removed from the scene's sprite list before its own data is
    // freed.
    if (ox_SCENE* scene = ownerScene_) {
        scene->DetachNode(this);
        if (ox_PTRLIST* list = scene->Sprites())
            if (const int i = list->IndexOf(this); i >= 0)
                list->RemoveAt(i);
    }
    Delete(1);
    return 1;
}

void ox_SPRITE::Delete(int flags) {
    if (material) {
        // The field is cleared before the release, so nothing reached from Release finds it still
        // set.
        MATERIAL3D* own = material;
        material = nullptr;
        own->Release();
    }
    // Only forgotten, not released: the material holds the picture's reference after RenderLabel.
    labelPicture_ = nullptr;
    for (ox_STRING& t : texts)
        t.Free();
    delete font;
    font = nullptr;
    ox_NODE::Delete(flags);
}

// Without a mesh the first point is the anchor; with one, each of three corners is the mesh vertex
// at its index when that index is valid, else the stored point, moved by the mesh's transform and
// blended by the weights (0.5, 0.5, 0 gives the midpoint of the first two). The result is also
// cached in a.result.
ox_VECTOR ox_SPRITE::ComputeAnchor(ox_ANCHOR& a) {
    if (!a.mesh) {
        a.result = a.points[0];
        return a.result;
    }
    ox_VECTOR p[3];
    for (int i = 0; i < 3; ++i) {
        const int index = a.indices[i];
        p[i] = a.mesh->vertices && index >= 0 && index < a.mesh->vertexCount ? a.mesh->vertices[index] : a.points[i];
    }
    ox_VECTOR w[3];
    a.mesh->TransformPoints(p, w, 3);
    a.result = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        a.result.x += a.weights[i] * w[i].x;
        a.result.y += a.weights[i] * w[i].y;
        a.result.z += a.weights[i] * w[i].z;
    }
    return a.result;
}

int ox_SPRITE::SetText(const char16_t* text) {
    if (!material)
        return 0;
    const std::u16string wanted = text ? text : u"";
    // Unchanged text is not drawn again, unless no label picture exists yet; a null text counts as
    // empty.
    if (wanted == texts[0].Wide() && labelPicture_)
        return 1;
    texts[0].SetWide(text);
    RenderLabel();
    return 1;
}

int ox_SPRITE::SetFont(const LOGFONTW* newFont) {
    // A null font goes back to the renderer's defaults; a given font is copied into one LOGFONTW
    // kept across calls.
    if (!newFont) {
        delete font;
        font = nullptr;
    } else {
        if (!font && !(font = new (std::nothrow) LOGFONTW))
            return 0;
        *font = *newFont;
    }
    RenderLabel();
    return 1;
}

int ox_SPRITE::GetFont(LOGFONTW* out) {
    // Answers 0 while the default fonts are in use.
    if (!font || !out)
        return 0;
    *out = *font;
    return 1;
}

int ox_SPRITE::RenderLabel() {
    if (!material || (spriteFlags & kOxSpriteNoPicture))
        return 0;
    // The material's current picture is offered for reuse only when it is the one this sprite
    // made; any other picture is left alone and a new one drawn.
    TPicture* current = material->GetChannelPicture(0);
    const OxLabelRequest request = {texts[0].Wide(), linkText_.Wide(), font, kSpriteFontHeight, background, textColour,
                                    current && current == labelPicture_ ? current : nullptr};
    OxLabelPicture label;
    if (!OxRenderLabel(request, &label))
        return 0;
    // A new picture goes into the material, and the renderer's reference is released, so the
    // material holds the only one.
    if (label.made) {
        material->SetProperty(0x400B, reinterpret_cast<intptr_t>(label.picture));
        label.picture->Release();  // the material holds it now
        labelPicture_ = label.picture;
    }
    labelSize[0] = static_cast<float>(label.width);
    labelSize[1] = static_cast<float>(label.height);
    // The share of the picture the label covers: a 104 by 16 label in a 128 by 16 picture gives
    // 0.8125 and 1; max(1, …) keeps a zero side from dividing.
    texExtent[0] = labelSize[0] / static_cast<float>(std::max(1, labelPicture_->Width()));
    texExtent[1] = labelSize[1] / static_cast<float>(std::max(1, labelPicture_->Height()));
    return 1;
}

int ox_SPRITE::OnChanged(int what) {
    // Cleared first, so Pick finds no quad whenever UpdateQuad leaves early.
    quadValid = 0;
    ox_SCENE* scene = ownerScene_;
    // The point the label hangs from.
    if (kind == kOxSpriteNote) {
        // A note's position is in the parent's frame, or the sprite's own when it has no parent.
        const ox_MATRIX& placement = parent_ ? parent_->Matrix() : matrix_;
        placement.TransformPoint(&anchorPoint_, position);
    } else {
        const ox_VECTOR a = ComputeAnchor(anchors[0]);
        anchorPoint_ = {a.x + offset.x, a.y + offset.y, a.z + offset.z};
        // A distance label hangs at the midpoint of both anchors plus the offset, replacing the
        // single-anchor point set just above.
        if (kind == kOxSpriteDistance) {
            const ox_VECTOR b = ComputeAnchor(anchors[1]);
            anchorPoint_ = {(a.x + b.x) / 2 + offset.x, (a.y + b.y) / 2 + offset.y, (a.z + b.z) / 2 + offset.z};
        }
    }
    labelPoint_ = anchorPoint_;
    // Coordinate and distance labels, with the scene's unit.
    if (kind == kOxSpriteCoordinate || kind == kOxSpriteDistance) {
        // No scene or no unit name leaves the unit empty.
        const char16_t* unitName = scene ? OxSceneUnitName(scene->Float28()) : nullptr;
        const std::u16string unit = unitName ? unitName : u"";
        // Reads the results cached by ComputeAnchor above, which both label kinds have just run.
        const ox_VECTOR& a = anchors[0].result;
        std::u16string label;
        if (kind == kOxSpriteCoordinate) {
            label = u"Coordinate " + FormatG(a.x) + u"," + FormatG(a.y) + u"," + FormatG(a.z) + u" " + unit;
        } else {
            const ox_VECTOR& b = anchors[1].result;
            const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
            // Straight-line length: anchors at (0,0,0) and (3,4,0) give "Distance 5 " followed by
            // the unit.
            label = u"Distance " + FormatG(std::sqrt(dx * dx + dy * dy + dz * dz)) + u" " + unit;
        }
        SetText(label.c_str());
    }
    // The quad is rebuilt only when bit 0x800 of what is clear and the scene exists and is live.
    if ((what & 0x800) || !scene || !(scene->Flags() & kOxSceneLive))
        return 0;
    // Without a picture there is nothing to size the quad by.
    if (!material || !material->GetChannelPicture(0))
        return 0;
    UpdateQuad();
    return 0;
}

void ox_SPRITE::UpdateQuad() {
    // Relies on OnChanged having checked the scene and the material's picture.
    ox_SCENE* scene = ownerScene_;
    scene->EnsureProjection();
    ox_PROJECTOR* projector = scene->Projector();
    const float vw = static_cast<float>(scene->ViewportWidth()), vh = static_cast<float>(scene->ViewportHeight());
    ox_VECTOR screen;
    if (spriteFlags & kOxSpriteViewportPosition) {
        // x and y are fractions of the viewport and z is clamped to [0, 1]: (0.5, 0.5) in 800 by
        // 600 lands at (400, 300).
        screen = {position.x * vw, position.y * vh, std::clamp(position.z, 0.0f, 1.0f)};
    } else {
        // The callout: the label moves away from the anchor along the callout angle, in pixels.
        if (calloutMode == 3 || calloutMode == 4) {
            ox_VECTOR at;
            if (!(spriteFlags & kOxSpriteStayAtAnchor) && scene->WorldToScreenPoint(anchorPoint_, &at)) {
                // Modes 3 and 4 push the label out from the anchor's screen point by the callout
                // length, 10 pixels more in mode 4; angle 0 and length 20 give a point 20 pixels
                // to the right, turned back into world space as labelPoint_.
                const float length = calloutLength + (calloutMode == 4 ? 10.0f : 0.0f);
                const ox_VECTOR end = {at.x + length * std::cos(calloutAngle), at.y + length * std::sin(calloutAngle), at.z};
                projector->ScreenToWorld(end, &labelPoint_);
            }
        }
        ox_VECTOR view;
        scene->WorldToView(&labelPoint_, &view, 1);
        // A point clipped by the near plane gets no quad.
        if (projector->ClipCode(view) & kOxClipNear)
            return;
        if (!scene->WorldToScreenPoint(labelPoint_, &screen))
            return;
    }
    const TPicture* picture = material->GetChannelPicture(0);
    // The label's own pixel size: 128 * 0.8125 gives 104.
    float w = static_cast<float>(picture->Width()) * texExtent[0];
    float h = static_cast<float>(picture->Height()) * texExtent[1];
    const uint32_t sceneFlags = scene->Flags();
    // Each of the two scene flags doubles the size, so both together make it four times as large.
    for (uint32_t doubling : {0x4000000u, 0x8000000u})
        if (sceneFlags & doubling) {
            w *= 2;
            h *= 2;
        }
    // hotSpot places the screen point in the quad: (0, 0) is the top-left corner, (0.5, 0.5) the
    // centre.
    const float left = screen.x - w * hotSpot[0], top = screen.y - h * hotSpot[1];
    // A quad wholly outside the viewport stays invalid.
    if (left >= vw || top >= vh || left + w <= 0 || top + h <= 0)
        return;
    const float corners[4][2] = {{left, top}, {left + w, top}, {left + w, top + h}, {left, top + h}};
    for (int i = 0; i < 4; ++i) {
        quad[i][0] = corners[i][0];
        quad[i][1] = corners[i][1];
        // All corners share one depth, which Pick compares.
        quad[i][2] = screen.z;
    }
    quadValid = 1;
}

int ox_SPRITE::Pick(ox_PICK* pick) {
    if (!pick)
        return 0;
    // Refreshes the anchor and quad first, so a pick uses the current view.
    OnChanged(0);
    // A hit must lie inside the quad and strictly nearer than the depth already in pick; storing
    // that depth makes later sprites need to be nearer still.
    if (!quadValid || !InsideQuad(quad, pick->x, pick->y) || !(pick->depth > quad[0][2]))
        return 0;
    pick->depth = quad[0][2];
    return 1;
}
