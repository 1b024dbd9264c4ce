// The Tessara library as Softimage meets it: loaded by the host stand-in, called through its two
// exports, its dialogs coming from its own resources.
#include "saa_host.h"
#include "scratch_dir.h"
#include "win32_testing.h"
#include "windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class TessaraLibrary : public testing::Test {
protected:
    void SetUp() override {
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        win32test::ForgetRegistry();
        win32test::ClearMessageBoxLog();
        win32test::ClearDialogLog();
        win32test::ScriptDialogs({});
        sihost::Reset();
        ASSERT_EQ(1, sihost::LoadBridge(TESSARA_LIBRARY));
        const uint32_t model = sihost::AddModel("cube");
        sihost::AddPoint(model, 0, 0, 0);
        sihost::AddPoint(model, 1, 0, 0);
        sihost::AddPoint(model, 0, 1, 0);
        sihost::AddPolygon(model, {0, 1, 2}, 0);
        sihost::Select({model});
    }
    void TearDown() override {
        sihost::Reset();
        win32test::ScriptDialogs({});
        unsetenv("CORVANE_REGISTRY_FILE");
    }
    static std::vector<std::string> Captions(const char* text) {
        std::vector<std::string> captions;
        for (const auto& m : win32test::MessageBoxLog())
            if (m.text == text)
                captions.push_back(m.caption);
        return captions;
    }

    ScratchDir dir_;
};

}  // namespace

TEST_F(TessaraLibrary, UpdateOpensTheDialogFromTheLibrarysOwnResources) {
    std::string button, text;
    win32test::ScriptDialogs({[&](HWND d) {
        char buffer[200] = {};
        GetDlgItemTextA(d, 1000, buffer, sizeof buffer);
        button = buffer;
        text = win32test::DescribeWindow(d);
    }});
    EXPECT_EQ(0, sihost::CallExport("TSRAUpdate", false));
    ASSERT_EQ(1u, win32test::DialogLog().size());
    const auto dialog = win32test::DialogLog()[0];
    EXPECT_EQ("SoftImage/Tessara Interface", dialog.caption);
    EXPECT_EQ("#130", dialog.templateName);
    EXPECT_EQ("PAINT!", button);
    EXPECT_NE(std::string::npos, text.find("Press 'PAINT!' to send the selected objects to Tessara,\nor press 'Close'"))
        << text;
    EXPECT_TRUE(sihost::HostLog().empty());
}

TEST_F(TessaraLibrary, MessagesCarryTheLibrarysNameAndSetupHooksTheDialogItem) {
    sihost::ScriptInitResult(5);
    EXPECT_EQ(0, sihost::CallExport("TSRAUpdate", false));
    EXPECT_EQ(std::vector<std::string>{"Tessara"}, Captions("SceneInit error: 5\n"));
    EXPECT_TRUE(win32test::DialogLog().empty());

    sihost::ScriptInitResult(3);
    uintptr_t item = 0;
    EXPECT_EQ(0, sihost::CallExport("TSRADialogSetup", true, &item));
    ASSERT_NE(0u, item);
    EXPECT_TRUE(win32test::DialogLog().empty());
    EXPECT_EQ(1, sihost::FireEvent(item, 2));
    EXPECT_TRUE(win32test::DialogLog().empty());
    EXPECT_EQ(1, sihost::FireEvent(item, 3));
    ASSERT_EQ(1u, win32test::DialogLog().size());
    EXPECT_EQ("SoftImage/Tessara Interface", win32test::DialogLog()[0].caption);
}
