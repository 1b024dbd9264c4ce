/*
 * Tests the 3D view's context menu and its commands through a host frame whose window procedure
 * adds an objects submenu to the menu before it is shown. ViewMenu rebuilds the fixture's view as
 * a child of a static control inside that frame, and sets realMenu so the base menu code actually
 * runs. Modal interaction is scripted through win32test: menu cancels, message box answers and
 * file dialog callbacks are queued before each command, and the matching logs are read back
 * afterwards. The broadcast and markup hooks record what the view sends out, and settings are
 * checked through the Settings* readers and writers.
 */
#include "view3d_fixture.h"

#include <gtest/gtest.h>

#include "ox_filetype.h"
#include "ox_pictures.h"
#include "ox_scenelink.h"
#include "ox_sprite.h"

namespace {

using namespace viewtest;

// The application's frame: it receives the context menu before it is shown and adds an objects
// submenu whose placeholder the view replaces by the meshes.
std::vector<HMENU> g_hostMenus;

// Each call creates a new Objects submenu, so every menu the view opens gains its own Objects
// entry and its own recorded handle.
LRESULT HostProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == 32869) {
        auto menu = reinterpret_cast<HMENU>(wparam);
        g_hostMenus.push_back(menu);
        HMENU objects = CreatePopupMenu();
        AppendMenuW(objects, MF_STRING, 34000, u"placeholder");
        AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(objects), u"Objects");
        return 0;
    }
    return DefWindowProcW(window, msg, wparam, lparam);
}

// requests and texts share indices. texts keeps its own copy of each request's text for checks
// made after the hook has returned.
struct Markups {
    std::vector<OxMarkupRequest> requests;
    std::vector<std::u16string> texts;
};
Markups g_markups;

// Installed through OxSetMarkupHook. It returns a null node for every request.
ox_NODE* RecordMarkup(ox_SCENE*, const OxMarkupRequest& request) {
    g_markups.requests.push_back(request);
    g_markups.texts.emplace_back(request.text);
    return nullptr;
}

// Searches depth-first in menu order and matches leaf items only, so a popup carrying the same id
// is skipped. The first match wins.
const win32test::MenuItemSnapshot* FindItem(const std::vector<win32test::MenuItemSnapshot>& items, UINT id) {
    for (const auto& item : items) {
        if (item.id == id && item.submenu.empty())
            return &item;
        if (const auto* found = FindItem(item.submenu, id))
            return found;
    }
    return nullptr;
}

// Returns the item whose direct submenu holds a leaf with this id. Each item's own children are
// checked before its nested submenus, and earlier items are searched before later ones.
const win32test::MenuItemSnapshot* FindSubmenuHolding(const std::vector<win32test::MenuItemSnapshot>& items, UINT id) {
    for (const auto& item : items) {
        for (const auto& inner : item.submenu)
            if (inner.id == id && inner.submenu.empty())
                return &item;
        if (const auto* found = FindSubmenuHolding(item.submenu, id))
            return found;
    }
    return nullptr;
}

class ViewMenu : public View3d {
protected:
    void SetUp() override {
        // The base SetUp runs first so the engine and the ProbeView factory exist before the
        // replacement view window is created.
        View3d::SetUp();
        g_hostMenus.clear();
        g_markups = {};
        WNDCLASSW cls{};
        cls.lpfnWndProc = HostProc;
        cls.lpszClassName = u"ViewMenuHost";
        // RegisterClassW's result is ignored. TearDown unregisters the class, so each test
        // registers it again.
        RegisterClassW(&cls);
        frame_ = CreateWindowExW(0, u"ViewMenuHost", u"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 150, nullptr, nullptr,
                                 nullptr, nullptr);
        top_ = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 150, frame_, nullptr, nullptr,
                               nullptr);
        ::DestroyWindow(window_);
        // The view is re-created as a child of top_, so the frame becomes an ancestor of the view
        // rather than the view being a top-level popup.
        window_ = CreateWindowExW(0, OxWindowClassName(OxWindowClass::kView3d), u"", WS_CHILD | WS_VISIBLE, 0, 0, kWidth,
                                  kHeight, top_, nullptr, nullptr, nullptr);
        view_ = static_cast<ProbeView*>(Ox_View3d::FromWindow(window_));
        ASSERT_NE(view_, nullptr);
        view_->ResizeToClient();
        view_->realMenu = true;
        // The logs are cleared after the window is created, so they hold only what the test itself
        // drives.
        win32test::ClearMenuLog();
        win32test::ClearMessageBoxLog();
    }
    void TearDown() override {
        // The markup hook is cleared before the engine shuts down. The frame is destroyed and its
        // class unregistered only after the base TearDown has destroyed the view window.
        OxSetMarkupHook(nullptr);
        View3d::TearDown();
        view_ = nullptr;
        ::DestroyWindow(frame_);
        UnregisterClassW(u"ViewMenuHost", nullptr);
    }
    win32test::TrackedMenu OpenMenu() {
        // The scripted cancel ends menu tracking at once. A default TrackedMenu is returned when
        // nothing was logged, rather than reading back() of an empty log.
        win32test::ScriptMenu({{win32test::MenuAction::kCancel, 0}});
        view_->ShowContextMenu(10, 10);
        const auto log = win32test::MenuLog();
        EXPECT_EQ(log.size(), 1u);
        return log.empty() ? win32test::TrackedMenu{} : log.back();
    }
    ox_SCENE* SceneWithMeshes(int count) {
        // Mesh 0 is the tetrahedron, followed by count-1 empty meshes. Odd indices are named "part
        // i" and even ones stay unnamed. For 150 meshes: mesh 1 is "part 1", mesh 2 has no name,
        // and so on up to mesh 149.
        ox_SCENE* scene = MakeScene();
        for (int i = 1; i < count; ++i) {
            ox_MESH* mesh = scene->CreateMesh();
            if (i % 2)
                mesh->SetName(("part " + std::to_string(i)).c_str());
        }
        scene->Commit(0);
        return scene;
    }
    std::string Setting(const char* section, const char* name) {
        // The buffer is zeroed, so a value that reads nothing comes back as an empty string.
        char text[300] = {};
        SettingsReadString(section, name, text, sizeof text);
        return text;
    }

    HWND frame_ = nullptr;
    HWND top_ = nullptr;
};

// ---- The menu ------------------------------------------------------------------------------------------

TEST_F(ViewMenu, MenuListsMeshesStoredViewsAndTheViewMark) {
    // 150 meshes but the test expects 101 entries, ids 34000 through 34100, so the objects submenu
    // does not list every mesh.
    ox_SCENE* scene = SceneWithMeshes(150);
    view_->SetScene(scene);
    // kOxNodeHidden is ORed into the existing flags so the other flags are kept.
    static_cast<ox_NODE*>(scene->Meshes()->Get(1))->SetFlags(
        static_cast<ox_NODE*>(scene->Meshes()->Get(1))->Flags() | kOxNodeHidden);
    const win32test::TrackedMenu menu = OpenMenu();
    ASSERT_EQ(g_hostMenus.size(), 1u);
    EXPECT_EQ(g_hostMenus[0], menu.menu) << "the host got the menu that was shown";
    EXPECT_EQ(menu.owner, view_->GetHwnd());

    const auto* objects = FindSubmenuHolding(menu.items, 34000);
    ASSERT_NE(objects, nullptr);
    ASSERT_EQ(objects->submenu.size(), 101u);
    // The unnamed mesh 0 is listed as "noname (1)".
    EXPECT_EQ(objects->submenu[0].text, "noname (1)");
    EXPECT_EQ(objects->submenu[1].text, "part 1");
    EXPECT_EQ(objects->submenu[100].id, 34100u);
    EXPECT_TRUE(objects->submenu[0].state & MF_CHECKED);
    EXPECT_FALSE(objects->submenu[1].state & MF_CHECKED) << "a hidden mesh is unchecked";

    const struct {
        UINT id;
        const char* text;
    } kUserViews[] = {{1242, "User defined 1\tAlt+F1"}, {1245, "User defined 4"}, {1251, "User defined 10\tAlt+F10"}};
    for (const auto& c : kUserViews) {
        const auto* item = FindItem(menu.items, c.id);
        ASSERT_NE(item, nullptr) << c.id;
        EXPECT_EQ(item->text, c.text);
    }
    // One camera: no camera items; the view command carries the mark.
    EXPECT_EQ(FindItem(menu.items, 1290), nullptr);
    // FindItem's result is dereferenced without a null check, so a missing item here ends the test
    // with a crash rather than a failure.
    EXPECT_TRUE(FindItem(menu.items, 1165)->state & MF_CHECKED);
    EXPECT_TRUE(FindItem(menu.items, 1210)->state & MF_CHECKED) << "screen coordinates by default";
    EXPECT_TRUE(FindItem(menu.items, 1158)->state & MF_CHECKED);
    // Nothing selected: the scene's items at the end.
    EXPECT_NE(FindItem(menu.items, 1533), nullptr);
    EXPECT_EQ(FindItem(menu.items, 1133), nullptr);
    EXPECT_TRUE(IsWindowEnabled(view_->GetHwnd())) << "enabled again after the menu";
}

TEST_F(ViewMenu, CamerasTakeTheMarkAndTheDriverHearsOfTheMenu) {
    ox_SCENE* scene = MakeScene();
    // A second camera is made active before the scene is handed to the view. The driver switch
    // happens before the menu opens, so that driver's log is the one read below.
    ox_CAMERA* own = scene->NewCamera(1);
    own->SetName("Shot");
    own->MakeActive();
    view_->SetScene(scene);
    ASSERT_EQ(scene->Cameras()->Count(), 2);
    view_->SwitchDriver(1620, 0);
    scene->SelectNode(static_cast<ox_NODE*>(scene->Meshes()->Get(0)), 1, 0);
    const win32test::TrackedMenu menu = OpenMenu();

    // Camera items use ids 1290 plus the camera's index in Cameras(). If own is at index 1, its
    // item is 1291.
    const int position = scene->Cameras()->IndexOf(own);
    const auto* camera = FindItem(menu.items, static_cast<UINT>(1290 + position));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->text, "Shot");
    EXPECT_TRUE(camera->state & MF_CHECKED);
    EXPECT_EQ(FindItem(menu.items, static_cast<UINT>(1290 + scene->Cameras()->IndexOf(scene->DefaultCamera()))),
              nullptr)
        << "the view's own camera is not listed";
    EXPECT_FALSE(FindItem(menu.items, 1165)->state & MF_CHECKED);
    // A selected mesh: its items at the end.
    EXPECT_NE(FindItem(menu.items, 1177), nullptr);
    EXPECT_NE(FindItem(menu.items, 1133), nullptr);

    std::ifstream log(dir_.File("plugins/drv.log"));
    std::vector<int> received;
    // The driver log is read as whitespace-separated integers. Reading stops at the first token
    // that is not an integer.
    for (int c; log >> c;)
        received.push_back(c);
    EXPECT_NE(std::find(received.begin(), received.end(), 103500 + kOxNotifyContextMenu), received.end());
}

// ---- Commands ------------------------------------------------------------------------------------------

TEST_F(ViewMenu, WithoutASceneEveryCommandAnswersNothing) {
    // Every id must execute to 0 and query to 200 while no scene is set, without showing any
    // message box.
    for (int id : {1159, 1165, 1231, 1256, 1665, 1133, 1228, 12501, 250}) {
        EXPECT_EQ(view_->ExecuteCommand(id), 0) << id;
        EXPECT_EQ(view_->QueryCommand(id), 200) << id;
    }
    EXPECT_TRUE(win32test::MessageBoxLog().empty());
}

TEST_F(ViewMenu, CommandStates) {
    ox_SCENE* scene = ShowScene();
    const struct {
        int id, state;
    } kStates[] = {{1160, 0}, {1231, 0}, {1290, 0}, {10051, 0}, {12600, 0}, {1133, 200}, {1176, 200}, {1999, 200}};
    for (const auto& c : kStates)
        EXPECT_EQ(view_->QueryCommand(c.id), c.state) << c.id;
    scene->SelectNode(static_cast<ox_NODE*>(scene->Meshes()->Get(0)), 1, 0);
    EXPECT_EQ(view_->QueryCommand(1133), 0);
    EXPECT_EQ(view_->QueryCommand(1176), 0);
}

TEST_F(ViewMenu, StoredCamerasFollowTheAnswer) {
    ShowScene();
    // Scripted answers are used one per box, in order, so the three executions below get No,
    // Cancel and Yes.
    win32test::ScriptMessageBoxAnswers({IDNO, IDCANCEL, IDYES});
    EXPECT_EQ(view_->ExecuteCommand(1231), IDNO);
    EXPECT_EQ(view_->ExecuteCommand(1231), IDCANCEL);
    // A value size of 0 means the value is absent from the settings.
    EXPECT_EQ(SettingsValueSize("cameras\\def_F1", "UpX"), 0u) << "No and Cancel store nothing";
    EXPECT_EQ(view_->ExecuteCommand(1231), IDYES);
    EXPECT_NE(SettingsValueSize("cameras\\def_F1", "UpX"), 0u);
    const auto boxes = win32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Do you want to store current camera location to quick access list?");
    EXPECT_EQ(boxes[0].caption, "Question");

    // The stored view comes back with 1242.
    const ox_VECTOR target = Target();
    // Moving the target first makes the restore check meaningful. The restore is compared with a
    // looser 1e-3 tolerance.
    Key(VK_LEFT);
    ASSERT_FALSE(Near(Target(), target));
    EXPECT_EQ(view_->ExecuteCommand(1242), 1);
    EXPECT_TRUE(Near(Target(), target, 1e-3f));
}

TEST_F(ViewMenu, DefaultCamerasOfFileTypes) {
    ox_SCENE* scene = ShowScene();
    ox_FILETYPE type{};
    // type is a local, and scene->File().type is reset at the end so the scene is not left
    // pointing at it.
    type.type = GUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    scene->File().type = &type;
    EXPECT_EQ(view_->ExecuteCommand(1255), 1);
    ASSERT_EQ(scene->LoadTypeDefaultCamera(nullptr), 1) << "stored where the scene looks for it";
    // Another type's default camera and an option that is not a camera.
    SettingsWriteFloat("Plugins\\{00000000-0000-0000-0000-000000000001}\\defcamera", "UpX", 1.0);
    SettingsWriteInt("Plugins\\{00000000-0000-0000-0000-000000000001}", "option", 5);

    win32test::ScriptMessageBoxAnswers({IDNO, IDYES});
    EXPECT_EQ(view_->ExecuteCommand(1256), IDNO);
    EXPECT_EQ(scene->LoadTypeDefaultCamera(nullptr), 1) << "No deletes nothing";
    EXPECT_EQ(view_->ExecuteCommand(1256), IDYES);
    EXPECT_EQ(scene->LoadTypeDefaultCamera(nullptr), 0);
    EXPECT_EQ(SettingsValueSize("Plugins\\{00000000-0000-0000-0000-000000000001}\\defcamera", "UpX"), 0u);
    EXPECT_EQ(SettingsReadInt("Plugins\\{00000000-0000-0000-0000-000000000001}", "option", 0), 5);

    EXPECT_EQ(view_->ExecuteCommand(1255), 1);
    // 1257 removes the camera just stored by 1255 with no scripted answer, so it is expected to
    // ask nothing.
    EXPECT_EQ(view_->ExecuteCommand(1257), 1);
    EXPECT_EQ(scene->LoadTypeDefaultCamera(nullptr), 0);
    scene->File().type = nullptr;
}

TEST_F(ViewMenu, BackgroundClearKeepsThePathForTheNextOpen) {
    ShowScene();
    SettingsWriteString("Render", "BkImage", "/pictures/sky.bmp");
    EXPECT_EQ(view_->ExecuteCommand(1229), 1);
    // Clearing prefixes the stored path with '*'. A second clear must not add another '*'.
    EXPECT_EQ(Setting("Render", "BkImage"), "*/pictures/sky.bmp");
    EXPECT_EQ(view_->ExecuteCommand(1229), 1);
    EXPECT_EQ(Setting("Render", "BkImage"), "*/pictures/sky.bmp") << "one mark, however often cleared";

    win32test::ClearFileDialogLog();
    win32test::ScriptDialogs({});
    EXPECT_EQ(view_->ExecuteCommand(1228), 1);
    const auto dialogs = win32test::FileDialogLog();
    ASSERT_EQ(dialogs.size(), 1u);
    // The dialog may receive the path either split into folder and file, or whole in the file
    // field; either is accepted as long as the '*' is gone.
    EXPECT_EQ(dialogs[0].initial_folder + (dialogs[0].initial_folder.empty() ? "" : "/") + dialogs[0].initial_file ==
                      "/pictures/sky.bmp" ||
                  dialogs[0].initial_file == "/pictures/sky.bmp",
              true)
        << dialogs[0].initial_folder << " | " << dialogs[0].initial_file;
    EXPECT_EQ(Setting("Render", "BkImage"), "*/pictures/sky.bmp") << "a cancelled dialog stores nothing";
}

// The background picture the view shows is the one the scene tells plug-ins about (information 14
// and 15), set or cleared through the view's commands; a driver switch frees the old driver's
// picture, and the scene must not answer with it afterwards.
class ViewBackground : public ViewMenu {
protected:
    // The stand-in format plug-in beside the driver, reading BMP pictures.
    void SetUp() override {
        // The format plug-in files must be in the folder before ViewMenu::SetUp initialises the
        // engine from it. create_directories does nothing when the folder already exists.
        std::filesystem::create_directories(dir_.File("plugins"));
        std::filesystem::copy_file(TESTFMT_PLUGIN, dir_.File("plugins/t.oxd"));
        std::ofstream(dir_.File("plugins/t.txt")) << "type PIC 802 bmp BMP reader\n";
        ViewMenu::SetUp();
    }
};

TEST_F(ViewBackground, TheScenesBackgroundIsTheOneTheDriverShows) {
    ox_SCENE* scene = ShowScene();
    const std::string sky = dir_.File("sky.bmp");
    {
        // An 8 by 4 picture written as BMP. Only its width is checked once the view has loaded it.
        TPicture* picture = OxNewPictureSized(8, 4, false);
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->SaveFileW(OxToWide(sky).c_str(), &kOxBmpType, -1), 1);
        picture->Release();
    }
    auto choose = [&] {
        // The dialog callback fills in sky's path, so 1228 loads that file instead of being
        // cancelled.
        win32test::ScriptDialogs({[&](HWND d) { win32test::ChooseFilePath(d, sky); }});
        EXPECT_EQ(view_->ExecuteCommand(1228), 1);
    };
    auto shownPath = [&] {
        char16_t text[300] = {};
        // Information 15 is read into a zeroed buffer of 300 characters, so an unset path reads as
        // an empty string.
        scene->GetInfo(15, text);
        return OxToAnsi(text);
    };
    choose();
    auto* shown = reinterpret_cast<TPicture*>(scene->GetInfo(14, nullptr));
    ASSERT_NE(shown, nullptr) << "set through the view, known to the scene";
    EXPECT_EQ(OxPictureWidth(shown), 8);
    EXPECT_EQ(shownPath(), sky);

    EXPECT_EQ(view_->ExecuteCommand(1229), 1);
    EXPECT_EQ(scene->GetInfo(14, nullptr), 0);
    EXPECT_NE(shownPath(), sky);

    choose();
    ASSERT_NE(scene->GetInfo(14, nullptr), 0);
    // The picture is chosen again first, so the switch itself is what must clear information 14
    // and the path.
    view_->SwitchDriver(1620, 0);
    EXPECT_EQ(scene->GetInfo(14, nullptr), 0) << "the old driver took its picture with it";
    EXPECT_NE(shownPath(), sky);
}

TEST_F(ViewMenu, NotesAndMeasurementsBecomeMarkupSprites) {
    ox_SCENE* scene = ShowScene();
    OxSetMarkupHook(RecordMarkup);
    // The centre pixel must hit mesh 0; RightPick keeps that node and its world point for the
    // following commands.
    Mouse(WM_RBUTTONDOWN, kWidth / 2, kHeight / 2);
    ASSERT_EQ(view_->RightPick().node, scene->Meshes()->Get(0));
    const ox_VECTOR hit = view_->RightPick().world;
    view_->ExecuteCommand(1663);
    view_->ExecuteCommand(1664);
    ASSERT_EQ(g_markups.requests.size(), 2u);
    ox_VECTOR min{}, max{};
    scene->GetSceneBounds(0, &min, &max);
    // For the tetrahedron the diagonal is sqrt(12), about 3.46, so each offset is expected to be
    // about 0.69 long.
    const float diagonal = std::sqrt((max.x - min.x) * (max.x - min.x) + (max.y - min.y) * (max.y - min.y) +
                                     (max.z - min.z) * (max.z - min.z));
    for (int i = 0; i < 2; ++i) {
        const OxMarkupRequest& r = g_markups.requests[static_cast<size_t>(i)];
        // 1663 is expected to give kind 1 and 1664 kind 2.
        EXPECT_EQ(r.kind, i + 1);
        EXPECT_EQ(g_markups.texts[static_cast<size_t>(i)], u"Click here to edit text");
        EXPECT_TRUE(Near(r.points[0], hit));
        EXPECT_NEAR(std::sqrt(r.offset.x * r.offset.x + r.offset.y * r.offset.y + r.offset.z * r.offset.z),
                    0.2f * diagonal, 1e-3f);
        EXPECT_FLOAT_EQ(r.width, 0.25f);
        EXPECT_FLOAT_EQ(r.height, 0.5f);
    }

    // The measurement: the right-button point, then the next left-button hit.
    view_->ExecuteCommand(1665);
    // 1665 leaves a pick callback installed, waiting for the next left-button hit.
    ASSERT_NE(view_->PickCallback(), nullptr);
    Mouse(WM_RBUTTONUP, kWidth / 2, kHeight / 2);  // ends the right-button press (a menu seam call)
    // The click is 4 by 2 pixels away from the right-button point, so the second point must differ
    // from hit.
    Mouse(WM_LBUTTONDOWN, kWidth / 2 + 4, kHeight / 2 + 2);
    Mouse(WM_LBUTTONUP, kWidth / 2 + 4, kHeight / 2 + 2);
    ASSERT_EQ(g_markups.requests.size(), 3u);
    const OxMarkupRequest& measure = g_markups.requests[2];
    EXPECT_EQ(measure.kind, 3);
    EXPECT_EQ(g_markups.texts[2], u"Dimension");
    EXPECT_TRUE(Near(measure.points[0], hit));
    EXPECT_FALSE(Near(measure.points[1], hit));
    EXPECT_EQ(view_->PickCallback(), nullptr) << "one measurement per command";

    // Without a hook the view makes the sprite itself.
    OxSetMarkupHook(nullptr);
    // With the hook cleared, the view builds the sprite itself, and the scene's sprite list must
    // then hold exactly that one sprite.
    view_->ExecuteCommand(1663);
    ASSERT_NE(scene->Sprites(), nullptr);
    ASSERT_EQ(scene->Sprites()->Count(), 1);
    auto* sprite = static_cast<ox_SPRITE*>(scene->Sprites()->Get(0));
    char name[32] = {};
    sprite->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Markup");
    EXPECT_EQ(sprite->kind, kOxSpriteAnchorNote);
    EXPECT_EQ(sprite->texts[0].Wide(), u"Click here to edit text");
    ASSERT_NE(sprite->material, nullptr);
    EXPECT_TRUE(sprite->material->materialFlags & kOxMatTwoSided);
    EXPECT_TRUE(Near(sprite->anchors[0].points[0], hit));
    EXPECT_FLOAT_EQ(sprite->labelSize[0], 0.25f);
}

TEST_F(ViewMenu, ViewAndVisibilityCommands) {
    ox_SCENE* scene = ShowScene();
    auto* mesh = static_cast<ox_NODE*>(scene->Meshes()->Get(0));
    EXPECT_EQ(view_->ExecuteCommand(1160), 1);
    EXPECT_EQ(view_->ViewCommand(), 1160);
    view_->ExecuteCommand(1209);
    // The two reads use opposite defaults, so a missing value fails both checks instead of passing
    // one.
    EXPECT_EQ(SettingsReadInt("Render", "CRDSystem", 1), 0);
    view_->ExecuteCommand(1210);
    EXPECT_EQ(SettingsReadInt("Render", "CRDSystem", 0), 1);

    scene->SelectNode(mesh, 1, 0);
    view_->ExecuteCommand(1177);
    EXPECT_TRUE(mesh->Flags() & kOxNodeHidden);
    view_->ExecuteCommand(1176);
    EXPECT_FALSE(mesh->Flags() & kOxNodeHidden) << "hide all, then show the selected node";
    const float fov = Active()->fov;
    view_->ExecuteCommand(251);
    // The field of view is expected to grow by exactly 10 percent.
    EXPECT_NEAR(Active()->fov, fov * 1.1f, 1e-5f);
}

// "Select top-level nodes" adds every root that is neither selected nor kept from scene-wide
// commands, as selecting each in turn and keeping the others would: the same command 8 for each, the
// same selection in node-list order, the root being selected as the selected node during its
// command 8, and the last root added as the selected node; but one command 260 for them all rather
// than one per root.
struct SelectionRecord {
    std::vector<intptr_t> notices;      // the node of each command 8, in order
    std::vector<intptr_t> selectedAt;   // the scene's selected node during each command 8
    int changes = 0;                    // commands 260
};
SelectionRecord g_selection;

// Installed as the broadcast hook. For command 8, a points to an ox_NODENOTICE, whose node and the
// scene's selected node at that moment are both recorded. Adding the bool counts commands 260.
int RecordSelection(int command, intptr_t a, intptr_t) {
    if (command == 8) {
        const auto* notice = reinterpret_cast<const ox_NODENOTICE*>(a);
        g_selection.notices.push_back(notice->node);
        g_selection.selectedAt.push_back(
            reinterpret_cast<intptr_t>(reinterpret_cast<ox_SCENE*>(notice->scene)->GetSelectedNode()));
    }
    g_selection.changes += command == 260;
    return 0;
}

TEST_F(ViewMenu, SelectTopLevelNodesAddsEveryFreeRootInOnePass) {
    // roots is mesh 0 followed by six dummies, each with two children. roots[2] is pre-selected
    // and roots[5] is kept out, leaving 5 free roots. The selection should then hold 7 nodes, and
    // the last added, roots.back(), becomes the selected node.
    ox_SCENE* scene = ShowScene();
    std::vector<ox_NODE*> roots = {static_cast<ox_NODE*>(scene->Meshes()->Get(0))};
    ox_NODE* selectedChild = nullptr;
    ox_NODE* keptOut = nullptr;
    for (int i = 0; i < 6; ++i) {
        ox_NODE* root = scene->CreateDummy();
        for (int k = 0; k < 2; ++k) {
            ox_NODE* child = scene->CreateDummy();
            child->SetParent(root);
            selectedChild = selectedChild ? selectedChild : child;
        }
        if (i == 4)
            keptOut = root;
        roots.push_back(root);
    }
    keptOut->SetFlags(keptOut->Flags() | kOxNodeNoSceneCommands);
    scene->Commit(0);
    // Each run starts from the same selection: everything cleared, then roots[2] and the first
    // child added.
    const auto startOver = [&] {
        scene->SelectNode(nullptr, 0, 0);
        scene->SelectNode(roots[2], 1, 1);
        scene->SelectNode(selectedChild, 1, 1);
        g_selection = {};
    };
    // The previous hook is kept so it can be restored after each recorded run.
    const OxBroadcastFn previous = OxSetBroadcastHook(RecordSelection);

    // One root at a time.
    startOver();
    int chosen = 0;
    // The reference run applies the same filter as the command, selecting roots one at a time in
    // node-list order.
    for (ox_NODE* root : roots)
        if (!(root->Flags() & (kOxNodeSelected | kOxNodeNoSceneCommands))) {
            scene->SelectNode(root, 1, 1);
            ++chosen;
        }
    const SelectionRecord oneByOne = g_selection;
    // The selection is copied as raw pointers so its order can be compared with the command's
    // result.
    const std::vector<void*> selection(scene->Selection()->Items(), scene->Selection()->Items() + scene->Selection()->Count());
    ox_NODE* selected = scene->GetSelectedNode();

    startOver();
    EXPECT_EQ(view_->ExecuteCommand(1643), 1);
    OxSetBroadcastHook(previous);
    EXPECT_EQ(g_selection.notices, oneByOne.notices);
    EXPECT_EQ(g_selection.notices.size(), size_t(chosen));
    EXPECT_EQ(oneByOne.selectedAt, oneByOne.notices);
    EXPECT_EQ(g_selection.selectedAt, g_selection.notices) << "each root is the selected node during its notice";
    EXPECT_EQ(std::vector<void*>(scene->Selection()->Items(), scene->Selection()->Items() + scene->Selection()->Count()),
              selection);
    EXPECT_EQ(scene->Selection()->Count(), chosen + 2);
    EXPECT_EQ(scene->GetSelectedNode(), selected);
    EXPECT_EQ(selected, roots.back());
    EXPECT_EQ(oneByOne.changes, chosen);
    EXPECT_EQ(g_selection.changes, 1) << "one command 260 for the whole set";
    EXPECT_FALSE(keptOut->Flags() & kOxNodeSelected);

    // Nothing left to add: no command at all, the selected node stays.
    g_selection = {};
    // Every free root is now selected, so the second run must broadcast nothing.
    OxSetBroadcastHook(RecordSelection);
    EXPECT_EQ(view_->ExecuteCommand(1643), 1);
    OxSetBroadcastHook(previous);
    EXPECT_TRUE(g_selection.notices.empty());
    EXPECT_EQ(g_selection.changes, 0);
    EXPECT_EQ(scene->GetSelectedNode(), selected);
}

// Without an owner the view shows and hides trees itself: hide all reaches every child, and a
// loop of parent links a plug-in set walks each of its nodes once instead of for ever.
TEST_F(ViewMenu, ShowAndHideWalkEveryChildOnceWithoutAnOwner) {
    ox_SCENE* scene = ShowScene();
    auto* root = static_cast<ox_NODE*>(scene->Meshes()->Get(0));
    ox_NODE* child = scene->CreateDummy();
    child->SetParent(root);
    // a and b are made each other's parent, forming a loop; the hide and show commands below must
    // still finish and reach both nodes.
    ox_NODE* a = scene->CreateDummy();
    ox_NODE* b = scene->CreateDummy();
    a->SetParent(b);
    b->SetParent(a);
    EXPECT_EQ(view_->ExecuteCommand(1137), 1);
    EXPECT_TRUE(root->Flags() & kOxNodeHidden);
    EXPECT_TRUE(child->Flags() & kOxNodeHidden);
    scene->SelectNode(a, 1, 0);
    EXPECT_EQ(view_->ExecuteCommand(1176), 1);
    EXPECT_FALSE(a->Flags() & kOxNodeHidden);
    EXPECT_FALSE(b->Flags() & kOxNodeHidden);
    EXPECT_EQ(view_->ExecuteCommand(1136), 1);
    EXPECT_FALSE(child->Flags() & kOxNodeHidden);
}

}  // namespace
