// Sprites: annotations shown as screen-facing label pictures (a note, a coordinate or a distance),
// attached to a free point or to points on meshes.
#pragma once

#include <cstdint>

#include "ox_object.h"
#include "windows.h"

class MATERIAL3D;
class ox_MESH;
class TPicture;

/// A point on a mesh (three weighted vertices) or a free point (natural layout).
struct ox_ANCHOR {
    ox_VECTOR result;        // the point, world space, as last computed
    ox_MESH* mesh;           // null: the first point is the anchor
    ox_VECTOR points[3];     // stand in for vertices whose index is not valid
    int32_t indices[3];
    float weights[3];
};

/// Sprite flags.
enum : int32_t {
    kOxSpriteViewportPosition = 0x1,  // the position is given as fractions of the viewport
    kOxSpriteInFront = 0x2,           // drawn in front of everything
    kOxSpriteStayAtAnchor = 0x100,    // the label stays at the anchor instead of the callout end
    kOxSpriteConstantCallout = 0x400, // the callout keeps its length on screen
    kOxSpriteNoPicture = 0x800,       // no label picture is rendered
};

/// Sprite kinds.
enum : int32_t {
    kOxSpriteNote = 0,        // a note at the position
    kOxSpriteAnchorNote = 1,  // a note at anchor A
    kOxSpriteCoordinate = 2,  // the coordinate of anchor A
    kOxSpriteDistance = 3,    // the distance from anchor A to anchor B
};

/// The longest label text, in characters, and the largest label picture.
constexpr int kOxLabelMaxChars = 4093;
constexpr int kOxLabelMaxWidth = 1024;
constexpr int kOxLabelMaxHeight = 256;

class ox_SPRITE final : public ox_NODE {
public:
    static ox_SPRITE* Create(ox_SCENE* scene);
    /// Detached, out of the sprite list and deleted; 0 when the sprite may not be destroyed now.
    int Destroy() override;
    void Delete(int flags) override;
    /// Recomputes the anchor point, the label texts and (in a live scene, without bit 0x800) the
    /// screen quad.
    int OnChanged(int what) override;
    /// 1 and the record's depth lowered when the record's point lies inside the valid quad and
    /// nearer than the record's depth.
    int Pick(ox_PICK* pick) override;

    // After the node's operations.
    /// Stores the note text and renders the label when it differs; 0 without a material.
    virtual int SetText(const char16_t* text);
    /// Stores a copy of the font (null: the default) and renders the label; 1.
    virtual int SetFont(const LOGFONTW* font);
    /// Copies the font: 1, or 0 when the sprite has none.
    virtual int GetFont(LOGFONTW* out);

    // Engine side.
    /// The anchor's point in world space (stored in its result).
    static ox_VECTOR ComputeAnchor(ox_ANCHOR& anchor);
    /// The point the label hangs from (anchor point plus offset, or the position), world space.
    [[nodiscard]] const ox_VECTOR& AnchorPoint() const { return anchorPoint_; }
    /// The label's place in world space (the callout end, or the anchor point).
    [[nodiscard]] const ox_VECTOR& LabelPoint() const { return labelPoint_; }
    /// Renders the label picture again from the texts and the font.
    int RenderLabel();

    int32_t spriteFlags = 0;
    ox_VECTOR position = {0, 0, 0};
    float hotSpot[2] = {0, 0};
    float labelSize[2] = {0, 0};
    float texOrigin[2] = {0, 0};
    float texExtent[2] = {1, 1};
    ox_VECTOR offset = {0, 0, 0};
    MATERIAL3D* material = nullptr;  // the sprite's own; its channel 0 shows the label
    ox_ANCHOR anchors[3] = {};
    int32_t kind = kOxSpriteNote;
    ox_STRING texts[4];
    COLORREF background = 0xD5FFFF;
    COLORREF textColour = 0;
    int32_t calloutMode = 1;
    int32_t alpha = 255;
    float calloutLength = 50.0f;
    float calloutAngle = -0.78539816f;
    float quad[4][3] = {};  // corners x, y (pixels), depth: top-left, top-right, bottom-right, bottom-left
    uint8_t quadValid = 0;
    LOGFONTW* font = nullptr;
    int32_t markerKind = 1;  // end markers: 1 point glyph, 2 arrow, 3 circle, 4 ring

private:
    explicit ox_SPRITE(ox_SCENE* scene);
    ~ox_SPRITE() = default;
    void UpdateQuad();

    ox_VECTOR anchorPoint_ = {0, 0, 0};
    ox_VECTOR labelPoint_ = {0, 0, 0};
    TPicture* labelPicture_ = nullptr;  // the picture the sprite made last (held by the material)
};
