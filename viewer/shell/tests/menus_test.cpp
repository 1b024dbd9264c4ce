// Menu helpers on a context menu of the tests' resources whose command 30 stands in two submenus.
#include "ox_menus.h"

#include <gtest/gtest.h>

#include <string>

#include "ox_text.h"
#include "shell_test_env.h"

namespace {

class Menus : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        ASSERT_NE(Start(), nullptr);  // the language table translates the menu
        popup_ = LoadPopupMenu(900);
        ASSERT_NE(popup_, nullptr);
        views_ = GetSubMenu(popup_, 1);
        modes_ = GetSubMenu(popup_, 2);
        ASSERT_NE(views_, nullptr);
        ASSERT_NE(modes_, nullptr);
    }
    void TearDown() override {
        DestroyMenuTree(popup_);
        PluginFolderTest::TearDown();
    }
    // Reads the check bit by position rather than by command, so each copy of a command that sits
    // in two submenus can be inspected on its own.
    static bool Checked(HMENU menu, int position) {
        return GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_CHECKED;
    }
    HMENU popup_ = nullptr, views_ = nullptr, modes_ = nullptr;
};

TEST_F(Menus, PopupIsTakenOffItsBarAndTranslated) {
    // Three top-level items: the entry for command 10 and the two submenus at positions 1 and 2.
    EXPECT_EQ(GetMenuItemCount(popup_), 3);
    char16_t text[64];
    EXPECT_GT(OxGetMenuString(popup_, 10, text, 64, MF_BYCOMMAND), 0);
    EXPECT_EQ(OxToAnsi(text), "Geometry Transform");
    // A short buffer gets the text cut and terminated.
    EXPECT_EQ(OxGetMenuString(popup_, 10, text, 5, MF_BYCOMMAND), 4);
    // A capacity of 5 leaves room for four characters plus the terminator, and the call returns
    // the four it copied.
    EXPECT_EQ(OxToAnsi(text), "Geom");
    // No popup exists under 901 in the resources, so loading gives null instead of a menu.
    EXPECT_EQ(LoadPopupMenu(901), nullptr);
}

TEST_F(Menus, CheckingReachesEveryCopyOfACommand) {
    // Checking by command on the root must reach both copies of 30, in views_ and in modes_, while
    // the other item in modes_ stays unchecked.
    CheckMenuCommand(popup_, 30, 1);
    EXPECT_TRUE(Checked(views_, 2));
    EXPECT_TRUE(Checked(modes_, 0));
    EXPECT_FALSE(Checked(modes_, 1));
    CheckMenuCommand(popup_, 30, 0);
    EXPECT_FALSE(Checked(views_, 2));
    EXPECT_FALSE(Checked(modes_, 0));

    // With range 20..21 and 21 chosen, the item for 20 is cleared, 21 is set, and 21 takes the
    // radio-check type rather than a plain check mark.
    CheckMenuRadioRange(popup_, 20, 21, 21);
    EXPECT_FALSE(Checked(views_, 0));
    EXPECT_TRUE(Checked(views_, 1));
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    // FALSE for the by-position flag makes 21 a command id here.
    ASSERT_TRUE(GetMenuItemInfoW(views_, 21, FALSE, &info));
    EXPECT_TRUE(info.fType & MFT_RADIOCHECK);

    // A handle that is no menu is left alone.
    CheckMenuCommand(nullptr, 30, 1);
    CheckMenuRadioRange(nullptr, 20, 21, 20);
}

TEST_F(Menus, FindsTheSubmenuHoldingTheCommandDirectly) {
    // Command 30 sits in both submenus, but views_ is the expected answer; 10 is found directly in
    // the root.
    const struct {
        UINT command;
        HMENU expected;
    } cases[] = {{10, popup_}, {21, views_}, {30, views_}, {31, modes_}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(FindMenuOfCommand(popup_, c.command), c.expected);
    }
    // An unknown command and a null root both give null.
    EXPECT_EQ(FindMenuOfCommand(popup_, 99), nullptr);
    EXPECT_EQ(FindMenuOfCommand(nullptr, 10), nullptr);
}

TEST_F(Menus, TreeGoesWithItsSubmenus) {
    // Destroying the root also invalidates both submenu handles. popup_ is then set to null, so
    // TearDown gets null and not a destroyed handle.
    DestroyMenuTree(popup_);
    EXPECT_FALSE(IsMenu(popup_));
    EXPECT_FALSE(IsMenu(views_));
    EXPECT_FALSE(IsMenu(modes_));
    popup_ = nullptr;
}

}  // namespace
