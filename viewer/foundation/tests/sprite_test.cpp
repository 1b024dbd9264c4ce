// Sprites: label text wrapping, label pictures through the GDI, distance and coordinate labels,
// the screen quad and picking it.
#include "ox_sprite.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "command_output.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_sprite_internal.h"
#include "scene_doubles.h"
#include "test_env.h"

namespace {

using oxtest::DibPicture;

// Installed as the picture-from-DIB hook in SetUp, so every label picture a sprite draws comes
// back as a DibPicture whose pixels the tests can read.
TPicture* PictureOverDib(HGLOBAL dib) { return new DibPicture(dib); }
// Unit-name hook: only a scale of exactly 1.0f gets a name, "Meters"; any other scale gets null.
const char16_t* Metres(float metresPerUnit) { return metresPerUnit == 1.0f ? u"Meters" : nullptr; }

// Splits text at '\n' into per-line character counts. The vector starts with one zero, so empty
// text gives {0} and a trailing break adds a final 0; u"ab\nxyz" gives {2, 3}.
std::vector<size_t> LineLengths(const std::u16string& text) {
    std::vector<size_t> lengths(1, 0);
    for (char16_t c : text) {
        if (c == u'\n')
            lengths.push_back(0);
        else
            ++lengths.back();
    }
    return lengths;
}

TEST(LabelText, WrapsAt61CharactersAndDoublesAmpersands) {
    const struct {
        const char* what;
        std::u16string text;
        std::vector<size_t> lines;
    } kCases[] = {
        {"130 characters", std::u16string(130, u'x'), {61, 61, 8}},
        {"a line after a break of the text", u"ab\n" + std::u16string(70, u'x'), {2, 60, 10}},
        {"exactly 61", std::u16string(61, u'x'), {61}},
        // The counter counts characters of the text: the doubled ones make the line longer.
        {"ampersands", std::u16string(30, u'&') + std::u16string(40, u'x'), {91, 9}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LineLengths(OxWrapLabelText(c.text)), c.lines);
    }
    // A single '&' is doubled as well.
    EXPECT_EQ(OxWrapLabelText(u"R&D"), u"R&&D");
}

// Once the written count passes kOxLabelMaxChars the wrapper stops, so 5000 plain characters come
// out as exactly one character past the limit.
TEST(LabelText, StopsOncePastTheLimitWithoutOverrunning) {
    const std::u16string plain = OxWrapLabelText(std::u16string(5000, u'x'));
    EXPECT_EQ(plain.size(), static_cast<size_t>(kOxLabelMaxChars) + 1);
    // A doubled '&' written at the limit adds its pair: never more than two past it.
    std::u16string text(4000, u'x');
    text += std::u16string(1000, u'&');
    const std::u16string ampersands = OxWrapLabelText(text);
    EXPECT_GT(ampersands.size(), static_cast<size_t>(kOxLabelMaxChars));
    EXPECT_LE(ampersands.size(), static_cast<size_t>(kOxLabelMaxChars) + 2);
}

// Each test gets a fresh scene with an active camera at (0, 0, 10) looking at the origin and a 400
// by 300 viewport, so the origin projects to the viewport centre (200, 150), the point the quad
// tests measure from. The previous picture and unit hooks are kept and put back in TearDown.
class Sprite : public oxtest::SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        previousPictures_ = OxSetPictureFromDibHook(PictureOverDib);
        previousUnits_ = OxSetUnitNameHook(Metres);
        scene_ = ox_SCENE::Create();
        ASSERT_NE(scene_, nullptr);
        ox_CAMERA* camera = scene_->CreateCamera();
        const ox_VECTOR eye = {0, 0, 10}, target = {0, 0, 0}, up = {0, 1, 10};
        camera->SetEye(&eye, 1);
        camera->SetTargetPoint(&target, 1);
        camera->SetUp(&up, 1);
        camera->MakeActive();
        scene_->SetViewportSize(400, 300, 1);
        // Without the live flag OnChanged builds no quad, as the end of the quad test shows.
        scene_->AddFlags(kOxSceneLive);
    }
    void TearDown() override {
        scene_->Release();
        OxSetPictureFromDibHook(previousPictures_);
        OxSetUnitNameHook(previousUnits_);
    }
    // Channel 0 of the sprite's material holds the label picture; the cast holds only because
    // SetUp installed PictureOverDib.
    DibPicture* LabelOf(ox_SPRITE* sprite) {
        return static_cast<DibPicture*>(sprite->material->GetChannelPicture(0));
    }
    // Places a new scene sprite at a point and gives it text; SetText must answer 1.
    ox_SPRITE* Note(const char16_t* text, const ox_VECTOR& at) {
        ox_SPRITE* sprite = scene_->CreateSprite();
        sprite->position = at;
        EXPECT_EQ(sprite->SetText(text), 1);
        return sprite;
    }
    ox_SCENE* scene_ = nullptr;
    OxPictureFromDibFn previousPictures_ = nullptr;
    OxUnitNameFn previousUnits_ = nullptr;
};

// The built-in face is 6 pixels wide per character: 50 of them are 300 pixels.
TEST_F(Sprite, LabelIsDrawnIntoAPowerOfTwoPictureSavedAsBmp) {
    ox_SPRITE* sprite = Note(std::u16string(50, u'W').c_str(), {0, 0, 0});
    DibPicture* picture = LabelOf(sprite);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 512);
    EXPECT_EQ(picture->Height(), 16);
    EXPECT_EQ(picture->BitCount(), 24);
    // 300 pixels of text and 4 more make the 304-pixel label; the picture is rounded up to the
    // next power of two, 512, and texExtent is the used fraction, 304 / 512 = 0.59375.
    EXPECT_EQ(sprite->labelSize[0], 304.0f);
    EXPECT_FLOAT_EQ(sprite->texExtent[0], 304.0f / 512);

    const std::string path = folder_.path() / "label.bmp";
    picture->SaveBmp(path);
    // ImageMagick's identify must see 512 by 16 pixels at 8 bits per channel in sRGB, which is how
    // the 24-bit DIB is saved.
    EXPECT_EQ(CommandOutput("identify -format '%w %h %z %[channels]' '" + path + "'"), "512 16 8 srgb");

    // Background 0xD5FFFF (blue 0xD5, green and red 0xFF) around the text, the text colour (black) in it.
    const uint8_t* corner = picture->Pixel(511, 15);
    EXPECT_EQ(corner[0], 0xD5);
    EXPECT_EQ(corner[1], 0xFF);
    EXPECT_EQ(corner[2], 0xFF);
    // Counts pure black pixels inside the 304-pixel label width; more than 4 per character on
    // average (200 for 50) shows the text was drawn.
    int ink = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 304; ++x) {
            const uint8_t* p = picture->Pixel(x, y);
            ink += p[0] == 0 && p[1] == 0 && p[2] == 0;
        }
    EXPECT_GT(ink, 50 * 4);
}

// Even empty text gets a 16 by 8 picture. 5000 characters are capped at 512 by 256, and 600 breaks
// make a 16-pixel-wide picture capped at 256 high.
TEST_F(Sprite, LabelPicturesStayWithinTheirLimits) {
    const struct {
        const char* what;
        std::u16string text;
        int width, height;
    } kCases[] = {
        {"empty text", u"", 16, 8},
        {"one character", u"x", 16, 16},
        {"five thousand characters", std::u16string(5000, u'x'), 512, 256},
        {"a very long line of breaks", std::u16string(600, u'\n'), 16, 256},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ox_SPRITE* sprite = scene_->CreateSprite();
        ASSERT_EQ(sprite->SetText(c.text.c_str()), 1);
        DibPicture* picture = LabelOf(sprite);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->Width(), c.width);
        EXPECT_EQ(picture->Height(), c.height);
        // Whatever the caps cut off, the label size never exceeds its picture.
        EXPECT_LE(sprite->labelSize[0], static_cast<float>(picture->Width()));
        EXPECT_LE(sprite->labelSize[1], static_cast<float>(picture->Height()));
    }
}

TEST_F(Sprite, ALargerPictureIsReusedAndFontsChangeTheSize) {
    ox_SPRITE* sprite = Note(std::u16string(50, u'W').c_str(), {0, 0, 0});
    TPicture* first = LabelOf(sprite);
    // The short text fits in the 512 by 16 picture already made, so that same picture object is
    // kept.
    ASSERT_EQ(sprite->SetText(u"short"), 1);
    EXPECT_EQ(LabelOf(sprite), first);
    EXPECT_FLOAT_EQ(sprite->texExtent[0], 34.0f / 512);  // 5 characters of 6 pixels and 4 more
    LOGFONTW big = {};
    big.lfHeight = 24;  // twice the cell
    ASSERT_EQ(sprite->SetFont(&big), 1);
    LOGFONTW back = {};
    ASSERT_EQ(sprite->GetFont(&back), 1);
    EXPECT_EQ(back.lfHeight, 24);
    // A 24-pixel cell gives a 26-pixel label, which no longer fits the 16-pixel picture, so a new
    // picture is made.
    EXPECT_EQ(sprite->labelSize[1], 26.0f);
    EXPECT_NE(LabelOf(sprite), first) << "the 16-pixel picture is too low now";
    // Lines of 61 characters at four times the cell pass the widest picture.
    big.lfHeight = 48;
    sprite->SetFont(&big);
    sprite->SetText(std::u16string(200, u'x').c_str());
    // At 48 pixels the 61-character lines are wider than kOxLabelMaxWidth, so both the picture and
    // the label width are clamped to it.
    EXPECT_EQ(LabelOf(sprite)->Width(), kOxLabelMaxWidth);
    EXPECT_EQ(sprite->labelSize[0], static_cast<float>(kOxLabelMaxWidth));
    // SetFont(nullptr) answers 1 and drops the chosen font; GetFont then reports 0 because no font
    // is set.
    EXPECT_EQ(sprite->SetFont(nullptr), 1);
    EXPECT_EQ(sprite->GetFont(&back), 0);
}

// The labels are built under a locale whose decimal mark is a comma. The expected "2.5" next to
// comma-separated components shows the numbers are formatted without regard to LC_NUMERIC.
TEST_F(Sprite, DistanceAndCoordinateLabelsWithTheSceneUnit) {
    if (!oxtest::UseCommaLocale(folder_.path()))
        GTEST_SKIP() << "localedef could not make a test locale";
    float metres = 1.0f;
    // The scale goes in by address as an intptr_t; 1.0f makes the Metres hook name the unit
    // "Meters".
    scene_->SetInfo(28, reinterpret_cast<intptr_t>(&metres));
    ox_SPRITE* distance = scene_->CreateSprite();
    distance->kind = kOxSpriteDistance;
    // The expected 5 is the length of (3, 4, 0), measured from anchor 0 as created.
    distance->anchors[1].points[0] = {3, 4, 0};
    distance->OnChanged(0);
    ox_SPRITE* coordinate = scene_->CreateSprite();
    coordinate->kind = kOxSpriteCoordinate;
    coordinate->anchors[0].points[0] = {1, 2.5f, -3};
    coordinate->OnChanged(0);
    // The C locale is put back as soon as the labels exist, so the checks and later tests run
    // under it.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(distance->texts[0].Wide(), u"Distance 5 Meters");
    EXPECT_EQ(coordinate->texts[0].Wide(), u"Coordinate 1,2.5,-3 Meters");
}

TEST_F(Sprite, AnchorsOnMeshesFollowTheirVertices) {
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetVertexCount(2, 0);
    mesh->vertices[0] = {0, 0, 0};
    mesh->vertices[1] = {2, 0, 0};
    ox_MATRIX up;
    up.SetIdentity();
    up.SetTranslation({0, 1, 0});
    mesh->SetMatrix(&up);
    ox_ANCHOR a = {};
    a.mesh = mesh;
    a.indices[0] = 0;
    a.indices[1] = 1;
    a.indices[2] = 99;  // not a vertex: its stored point stands in
    a.points[2] = {0, 0, 4};
    a.weights[0] = 0.25f;
    a.weights[1] = 0.25f;
    a.weights[2] = 0.5f;
    // The matrix moves vertices 0 and 1 to (0, 1, 0) and (2, 1, 0), and the stored point for the
    // out-of-range index to (0, 1, 4). Weighted 0.25, 0.25 and 0.5, this gives x = 0.25 * 2 = 0.5,
    // y = 1 and z = 0.5 * 4 = 2.
    const ox_VECTOR p = ox_SPRITE::ComputeAnchor(a);
    EXPECT_FLOAT_EQ(p.x, 0.5f);
    EXPECT_FLOAT_EQ(p.y, 1.0f);
    EXPECT_FLOAT_EQ(p.z, 2.0f);
}

TEST_F(Sprite, QuadsInsideTheViewAreShownAndPicked) {
    ox_SPRITE* inside = Note(u"here", {0, 0, 0});
    inside->OnChanged(0);
    ASSERT_EQ(inside->quadValid, 1);
    // Hot spot (0, 0): the label's top-left corner sits on the point, the centre of the view.
    EXPECT_FLOAT_EQ(inside->quad[0][0], 200);
    EXPECT_FLOAT_EQ(inside->quad[0][1], 150);
    // "here" is 4 characters of 6 pixels plus 4, so the opposite corner is 28 pixels to the right.
    EXPECT_FLOAT_EQ(inside->quad[2][0], 200 + 28);
    ox_PICK pick = {};
    pick.x = 205;
    pick.y = 155;
    // The depth starts huge, so any hit on the sprite is nearer than it.
    pick.depth = 1e38f;
    pick.options = 0x10;
    EXPECT_EQ(scene_->Pick(&pick), inside);
    ox_PICK beside = pick;
    beside.x = 195;
    // 195 is left of the label's left edge at 200, so nothing is picked.
    EXPECT_EQ(scene_->Pick(&beside), nullptr);

    // Far off to the side, and behind the camera: no quad, no pick.
    for (const ox_VECTOR& at : {ox_VECTOR{500, 0, 0}, ox_VECTOR{0, 0, 20}}) {
        ox_SPRITE* away = Note(u"gone", at);
        away->OnChanged(0);
        EXPECT_EQ(away->quadValid, 0);
        ox_PICK missed = {};
        missed.depth = 1e38f;
        EXPECT_EQ(away->Pick(&missed), 0);
        away->Destroy();
    }
    // Outside a live scene nothing needs the view.
    scene_->ClearFlags(kOxSceneLive);
    inside->OnChanged(0);
    EXPECT_EQ(inside->quadValid, 0);
}

// The lighting update gives every node its change and the labels theirs after the meshes: a label on
// a mesh deep in a nest that has just moved sits where its own change puts it, and the view bounds
// it brings up to date hold the moved mesh.
TEST_F(Sprite, LightingUpdatePlacesLabelsAsTheirOwnChangeDoes) {
    std::vector<ox_MESH*> nest;
    std::vector<ox_SPRITE*> labels;
    for (int i = 0; i < 4; ++i) {
        ox_MESH* mesh = scene_->CreateMesh();
        ASSERT_EQ(mesh->SetVertexCount(3, 0), 1);
        const float x = static_cast<float>(i);
        mesh->vertices[0] = {x, 0, 0};
        mesh->vertices[1] = {x + 1, 0, 0};
        mesh->vertices[2] = {x, 1, 0};
        ASSERT_EQ(mesh->SetFaceCount(1, 3, 0), 1);
        for (int k = 0; k < 3; ++k)
            mesh->faces[0][k] = k;
        if (!nest.empty())
            mesh->SetParent(nest.back());
        nest.push_back(mesh);
        // Between the meshes in the node list: notes under a mesh, coordinates on one's vertex.
        if (i % 2 == 0) {
            ox_SPRITE* note = Note(u"note", {0.25f, 0.5f, 0});
            note->SetParent(mesh);
            labels.push_back(note);
        } else {
            ox_SPRITE* coordinate = scene_->CreateSprite();
            coordinate->kind = kOxSpriteCoordinate;
            coordinate->anchors[0].mesh = mesh;
            coordinate->anchors[0].indices[0] = 1;
            coordinate->anchors[0].weights[0] = 1;
            labels.push_back(coordinate);
        }
    }
    ox_MATRIX move;
    move.SetIdentity();
    move.SetTranslation({0.5f, 0.25f, 0});
    nest[2]->Transform(&move);
    // Marks the view bounds stale so that UpdateLightingStates recomputes them.
    scene_->AddFlags(kOxSceneViewBoundsStale);
    scene_->UpdateLightingStates();

    struct Placed {
        int valid;
        float quad[4][3];
        ox_VECTOR anchor;
    };
    std::vector<Placed> updated;
    for (ox_SPRITE* label : labels) {
        // Takes a snapshot of what the lighting update left in each label, before anything else
        // touches it.
        Placed p = {label->quadValid, {}, label->AnchorPoint()};
        std::memcpy(p.quad, label->quad, sizeof p.quad);
        updated.push_back(p);
    }
    const ox_BOX viewBox = scene_->ViewBox();
    // 4.5 is mesh 3's far x after the move; 1.25 is the top vertex y of 1 plus the 0.25 shift.
    EXPECT_FLOAT_EQ(viewBox.max[0], 4.5f) << "the moved nest is in the view bounds";
    EXPECT_FLOAT_EQ(viewBox.max[1], 1.25f);
    const ox_BOX drawn = scene_->DrawnBox(0);

    scene_->AddFlags(kOxSceneViewBoundsStale);
    // Recomputing the bounds through EnsureProjection must give exactly the drawn box the lighting
    // pass left.
    scene_->EnsureProjection();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(scene_->DrawnBox(0).min[k], drawn.min[k]);
        EXPECT_EQ(scene_->DrawnBox(0).max[k], drawn.max[k]);
    }
    for (size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE("label " + std::to_string(i));
        // Each label's own OnChanged must reproduce the quad bit for bit (memcmp) and the anchor
        // exactly.
        labels[i]->OnChanged(0);
        ASSERT_EQ(updated[i].valid, 1);
        EXPECT_EQ(labels[i]->quadValid, 1);
        EXPECT_EQ(std::memcmp(updated[i].quad, labels[i]->quad, sizeof updated[i].quad), 0);
        EXPECT_EQ(updated[i].anchor.x, labels[i]->AnchorPoint().x);
        EXPECT_EQ(updated[i].anchor.y, labels[i]->AnchorPoint().y);
    }
    EXPECT_FLOAT_EQ(labels[3]->AnchorPoint().x, 4.5f) << "the last label rides on the moved nest";
    EXPECT_FLOAT_EQ(labels[2]->AnchorPoint().x, 0.75f);
}

TEST_F(Sprite, CalloutsMoveTheLabelAwayFromTheAnchor) {
    ox_SPRITE* sprite = Note(u"callout", {0, 0, 0});
    sprite->calloutAngle = 0;  // to the right on screen
    const struct {
        int mode;
        int32_t flags;
        float left;
    } kCases[] = {{1, 0, 200}, {3, 0, 250}, {4, 0, 260}, {3, kOxSpriteStayAtAnchor, 200}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.mode);
        sprite->calloutMode = c.mode;
        sprite->spriteFlags = c.flags;
        sprite->OnChanged(0);
        ASSERT_EQ(sprite->quadValid, 1);
        EXPECT_NEAR(sprite->quad[0][0], c.left, 0.5);
        EXPECT_NEAR(sprite->quad[0][1], 150, 0.5);
    }
}

TEST_F(Sprite, ViewportPositionsAndSceneDoubling) {
    ox_SPRITE* sprite = Note(u"corner", {0.5f, 0.25f, 3});
    sprite->spriteFlags |= kOxSpriteViewportPosition;
    sprite->hotSpot[0] = 0.5f;
    // With a viewport position, x 0.5 lands at the centre, 200, and y 0.25 at 0.25 * 300 = 75. Hot
    // spot 0.5 shifts the label left by half its 40-pixel width ("corner" is 6 characters of 6
    // pixels plus 4), to 180.
    sprite->OnChanged(0);
    ASSERT_EQ(sprite->quadValid, 1);
    const float width = 6 * 6 + 4;
    EXPECT_FLOAT_EQ(sprite->quad[0][0], 200 - width / 2);
    EXPECT_FLOAT_EQ(sprite->quad[0][1], 75);
    EXPECT_FLOAT_EQ(sprite->quad[0][2], 1) << "depth clamped to [0, 1]";
    // With these two scene flags set, the label's on-screen width becomes 4 * 40 = 160.
    scene_->AddFlags(0x4000000u | 0x8000000u);
    sprite->OnChanged(0);
    EXPECT_FLOAT_EQ(sprite->quad[1][0] - sprite->quad[0][0], 4 * width);
}

}  // namespace
