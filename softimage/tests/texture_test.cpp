// Making textures and the "Create a New Texture" dialog.
#include "bridge_fixture.h"

#include "CreateTextureDlg.h"
#include "SoftimageBridgeDlg.h"
#include "resource.h"

namespace {

// Each test gets the base fixture's scene attached and a bridge dialog pointed at that scene.
class TextureTest : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        AttachScene();
        // The dialog makes its textures in the fixture's scene, so the settings read back below
        // come from that same scene.
        dialog_.m_pScene = &scene_;
    }
    // Reads a texture's settings through its third element word; a failed read fails the test but
    // still returns the default-built settings.
    sihost::TextureSettings Settings(const SAA_Elem& texture) {
        sihost::TextureSettings s;
        EXPECT_TRUE(sihost::GetTextureSettings(texture.word[2], &s));
        return s;
    }

    CSoftimageBridgeDlg dialog_;
};

}  // namespace

// Each kind sets only its own channel's factor (bump puts 5 in roughness, transparency puts -1),
// and blending is 1 for every kind, including kOther, which sets nothing else.
TEST_F(TextureTest, NewTexturesAreNeutralWithTheirChannelsFactorOn) {
    // Factors: diffuse, roughness, reflection, transparency, ambient, reflection map, specular,
    // animation, blending.
    const struct {
        int kind;
        float factors[9];
    } kCases[] = {
        {CSoftimageBridgeDlg::kColour, {1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {CSoftimageBridgeDlg::kBump, {0, 5, 0, 0, 0, 0, 0, 0, 1}},
        {CSoftimageBridgeDlg::kTransparency, {0, 0, 0, -1, 0, 0, 0, 0, 1}},
        {CSoftimageBridgeDlg::kReflectivity, {0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {CSoftimageBridgeDlg::kOther, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        SAA_Elem texture{};
        // CreateTexture answers 1 on success; with a null template the mapping settings keep their
        // defaults, as the next test checks.
        ASSERT_EQ(1, dialog_.CreateTexture(&texture, nullptr, c.kind));
        const sihost::TextureSettings s = Settings(texture);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(c.factors[i], s.factors[i]) << "factor " << i;
    }
    // A successful create shows no message box.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(TextureTest, ATemplateGivesItsMappingSettingsElseTheDefaultsStay) {
    SAA_Elem templ{}, plain{}, copied{};
    ASSERT_EQ(SAA_SUCCESS, SAA_texture2DCreate(&scene_, &templ));
    ASSERT_EQ(SAA_SUCCESS, SAA_texture2DSetAlternate(&scene_, &templ, 3, 4));
    ASSERT_EQ(SAA_SUCCESS, SAA_texture2DSetInterpolate(&scene_, &templ, 1));
    ASSERT_EQ(SAA_SUCCESS, SAA_texture2DSetMapping(&scene_, &templ, 2));
    ASSERT_EQ(SAA_SUCCESS, SAA_texture2DCreate(&scene_, &plain));
    // The defaults come from a texture made directly by the host, before plain is reused as the
    // output of a create without a template.
    const sihost::TextureSettings defaults = Settings(plain);

    ASSERT_EQ(1, dialog_.CreateTexture(&plain, nullptr, CSoftimageBridgeDlg::kBump));
    // The copy takes alternate 3 and 4, interpolate 1 and mapping 2 from the template, while its
    // roughness factor of 5 still comes from the bump kind.
    ASSERT_EQ(1, dialog_.CreateTexture(&copied, &templ, CSoftimageBridgeDlg::kBump));
    const sihost::TextureSettings p = Settings(plain), c = Settings(copied);
    EXPECT_EQ(defaults.alternate[0], p.alternate[0]);
    EXPECT_EQ(defaults.alternate[1], p.alternate[1]);
    EXPECT_EQ(defaults.interpolate, p.interpolate);
    EXPECT_EQ(defaults.mapping, p.mapping);
    EXPECT_EQ(3, c.alternate[0]);
    EXPECT_EQ(4, c.alternate[1]);
    EXPECT_EQ(1, c.interpolate);
    EXPECT_EQ(2, c.mapping);
    EXPECT_EQ(5.0f, c.factors[1]);
}

TEST_F(TextureTest, AFailingCallIsReported) {
    SAA_Elem templ{};
    ASSERT_EQ(SAA_SUCCESS, SAA_texture2DCreate(&scene_, &templ));
    // One host call of the create is made to fail at a time; whichever step fails, CreateTexture
    // answers 0 and shows exactly one message.
    for (const char* call : {"SAA_texture2DCreate", "SAA_texture2DSetSpecular", "SAA_texture2DGetMapping",
                             "SAA_texture2DSetDiffuse"}) {
        SCOPED_TRACE(call);
        // Clearing the log on each pass means each call's failure is compared against a single
        // message.
        win32test::ClearMessageBoxLog();
        sihost::FailNextCall(call);
        SAA_Elem texture{};
        EXPECT_EQ(0, dialog_.CreateTexture(&texture, &templ, CSoftimageBridgeDlg::kColour));
        EXPECT_EQ(std::vector<std::string>{"Failed to create new texture"}, Messages());
    }
}

// The first two scripts enter a Y size of 0 and then 10000, and each OK is refused with a message
// while the dialog stays open; the third script enters valid values and confirms.
TEST_F(TextureTest, DialogStartsWithColour512XYRefusesBadSizesAndKeepsConfirmedValues) {
    CCreateTextureDlg texture_dialog;
    std::string x, y;
    bool colour = false, roughness = true, xy = false, open_after_zero = false, open_after_big = false;
    win32test::ScriptDialogs({
        [&](HWND d) {
            colour = IsDlgButtonChecked(d, IDC_COLOUR) == BST_CHECKED;
            roughness = IsDlgButtonChecked(d, IDC_ROUGHNESS) == BST_CHECKED;
            xy = IsDlgButtonChecked(d, IDC_MAPPING_XY) == BST_CHECKED;
            x = Text(d, IDC_X_SIZE);
            y = Text(d, IDC_Y_SIZE);
            SetDlgItemTextA(d, IDC_Y_SIZE, "0");
            win32test::Click(GetDlgItem(d, IDOK));
            open_after_zero = IsWindow(d) != FALSE;
        },
        [&](HWND d) {
            SetDlgItemTextA(d, IDC_Y_SIZE, "10000");
            win32test::Click(GetDlgItem(d, IDOK));
            open_after_big = IsWindow(d) != FALSE;
        },
        [&](HWND d) {
            SetDlgItemTextA(d, IDC_X_SIZE, "64");
            SetDlgItemTextA(d, IDC_Y_SIZE, "32");
            // Roughness starts unchecked, so clicking transparency and then colour leaves only
            // transparency set (m_transparency 1, m_colour 0).
            win32test::Click(GetDlgItem(d, IDC_TRANSPARENCY));
            win32test::Click(GetDlgItem(d, IDC_COLOUR));
            // Selecting YZ inside the XY to YZ range clears the XY button that was checked at the
            // start.
            CheckRadioButton(d, IDC_MAPPING_XY, IDC_MAPPING_YZ, IDC_MAPPING_YZ);
            win32test::Click(GetDlgItem(d, IDOK));
        },
    });
    // All three scripts run during this single modal run, which ends with the third script's OK.
    EXPECT_EQ(IDOK, texture_dialog.DoModal());
    EXPECT_TRUE(colour);
    EXPECT_FALSE(roughness);
    EXPECT_TRUE(xy);
    EXPECT_EQ("512", x);
    EXPECT_EQ("512", y);
    EXPECT_TRUE(open_after_zero);
    EXPECT_TRUE(open_after_big);
    EXPECT_EQ((std::vector<std::string>{"Please enter an integer between 1 and 9999.",
                                        "Please enter an integer between 1 and 9999."}),
              Messages());
    EXPECT_EQ(0, texture_dialog.m_colour);
    EXPECT_EQ(1, texture_dialog.m_transparency);
    EXPECT_EQ(64, texture_dialog.m_xSize);
    EXPECT_EQ(32, texture_dialog.m_ySize);
    EXPECT_EQ(CCreateTextureDlg::kMappingYZ, texture_dialog.m_mapping);

    // The next run shows what was confirmed.
    bool transparency = false, yz = false;
    // This run never clicks OK, so DoModal answers IDCANCEL; the controls still show the values
    // confirmed in the first run.
    win32test::ScriptDialogs({[&](HWND d) {
        transparency = IsDlgButtonChecked(d, IDC_TRANSPARENCY) == BST_CHECKED;
        yz = IsDlgButtonChecked(d, IDC_MAPPING_YZ) == BST_CHECKED;
        x = Text(d, IDC_X_SIZE);
    }});
    EXPECT_EQ(IDCANCEL, texture_dialog.DoModal());
    EXPECT_TRUE(transparency);
    EXPECT_TRUE(yz);
    EXPECT_EQ("64", x);
}
