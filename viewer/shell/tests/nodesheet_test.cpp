// The node and scene property sheets in the stand-in's sheet: which pages a node gets and the
// title, the plug-in's page, the transformation page's relative matrix, the reports behind the copy
// message, the information page's statistics, the virtual geometry list with its copy, and the
// scene's units.
#include "ox_nodesheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commctrl.h"
#include "ox_camera.h"
#include "ox_colorbutton.h"
#include "ox_light.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_nodesheet_internal.h"
#include "ox_plugin_objects.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_sheet.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "ox_window.h"
#include "shell_test_env.h"
#include "win32_ui_testing.h"

namespace {

using Faces = std::vector<std::vector<int>>;

// The buffer is zeroed first, so a failed or empty read gives "". The UTF-16 text is converted to
// narrow text that keeps the emoji bytes checked later.
std::string Text(HWND dialog, int id) {
    char16_t text[4096] = {};
    OxGetDlgItemText(dialog, id, text, 4096);
    return OxToAnsi(text);
}

std::string Cell(HWND list, int row, int column) { return OxToAnsi(oxsheet::CellText(list, row, column)); }

// ASSERT failures inside this void helper only return from Fill, so the mesh can be left partly
// filled while the calling test goes on.
void Fill(ox_MESH* mesh, const std::vector<ox_VECTOR>& points, const Faces& faces) {
    ASSERT_EQ(mesh->SetVertexCount(static_cast<int>(points.size()), 0), 1);
    for (size_t i = 0; i < points.size(); ++i)
        mesh->vertices[i] = points[i];
    ASSERT_EQ(mesh->SetFaceCount(static_cast<int>(faces.size()), 0, 0), 1);
    for (size_t f = 0; f < faces.size(); ++f) {
        ASSERT_EQ(mesh->SetFaceSize(static_cast<int>(f), static_cast<int>(faces[f].size())), 1);
        // The list is fetched after SetFaceSize, so it is written at the size just set. It is a
        // pointer to the face's array pointer, hence (*list)[k].
        int32_t** list = mesh->GetFaceList(static_cast<int>(f), kOxArrFaces);
        ASSERT_NE(list, nullptr);
        for (size_t k = 0; k < faces[f].size(); ++k)
            (*list)[k] = faces[f][k];
    }
}

// What a copy request to a page wrote: the text report (UTF-16 turned to UTF-8) and the HTML one.
struct Copied {
    std::string text, html;
    // Copied from request.handled after the message; it stays 0 when the page does not answer.
    int handled = 0;
};
// Raw bytes of a memory stream, with no conversion; the HTML report is kept as it is.
std::string Bytes(ox_MEMORY_STREAM& s) { return std::string(reinterpret_cast<const char*>(s.Data()), s.GetSize()); }
// Both memory streams are wrapped as owned streams. With withStreams false the request carries
// null stream pointers and only handled is meaningful.
Copied AskForReport(HWND page, bool withStreams = true) {
    auto* textStream = new ox_MEMORY_STREAM;
    auto* htmlStream = new ox_MEMORY_STREAM;
    ox_IOSTREAM* text = OxWrapStream(textStream, /*owned=*/true);
    ox_IOSTREAM* html = OxWrapStream(htmlStream, /*owned=*/true);
    // The third field starts at 0 and is set by the page that handles the copy.
    ox_COPYREPORT request{withStreams ? text : nullptr, withStreams ? html : nullptr, 0};
    SendMessageW(page, OxCopyMessage(), 0, reinterpret_cast<LPARAM>(&request));
    Copied out;
    out.handled = request.handled;
    std::string wide = Bytes(*textStream);
    // The text stream holds UTF-16 code units, so the byte count is halved before conversion.
    out.text = OxToAnsi(std::u16string(reinterpret_cast<const char16_t*>(wide.data()), wide.size() / 2));
    out.html = Bytes(*htmlStream);
    // The raw streams must be read before these releases, because the wrappers were created as
    // their owners.
    text->Release();
    html->Release();
    return out;
}

// Returns "" when the clipboard cannot be opened or holds no CF_UNICODETEXT data. The global
// handle is locked only for as long as the conversion takes.
std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr))
        return text;
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        text = OxToAnsi(static_cast<const char16_t*>(GlobalLock(h)));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return text;
}

// The plug-in "t" is added with a "sheetpage" line, which is where the "Plug-in page" tab in every
// sheet below comes from. Each test gets a new scene and an empty dialog log, so log indexes start
// at 0.
class NodeSheet : public shelltest::PluginFolderTest {
protected:
    void SetUp() override {
        PluginFolderTest::SetUp();
        AddPlugin(TESTFMT_PLUGIN, "t", "sheetpage Plug-in page\n");
        ASSERT_NE(Start(), nullptr);
        scene_ = ox_SCENE::Create();
        win32test::ClearDialogLog();
    }
    void TearDown() override {
        // Clears any scripted dialogs left over, so they cannot drive later tests, and releases
        // the scene before the base teardown.
        win32test::ScriptDialogs({});
        scene_->Release();
        PluginFolderTest::TearDown();
    }
    // A mesh from -1 to 3 in x: two triangles, a quadrangle and the given extra faces.
    ox_MESH* Mesh(const char* name, const Faces& extra = {}) {
        ox_MESH* mesh = scene_->CreateMesh();
        mesh->SetName(name);
        Faces faces = {{0, 1, 2}, {0, 2, 3}, {0, 1, 2, 3}};
        faces.insert(faces.end(), extra.begin(), extra.end());
        std::vector<ox_VECTOR> points = {{-1, 0, 0}, {3, 0, 0}, {3, 2, 0}, {-1, 2, 1}};
        // Extra faces may use indexes past the four base points. Points at the origin are appended
        // until every index exists; a face of 0..299 grows the list to 300 points.
        for (const auto& f : extra)
            for (int v : f)
                while (static_cast<int>(points.size()) <= v)
                    points.push_back({0, 0, 0});
        Fill(mesh, points, faces);
        return mesh;
    }
    // Runs the node's sheet; the step sees the sheet window; then Cancel.
    int RunSheet(ox_NODE* node, const std::function<void(HWND)>& step) {
        // The step is captured by reference. This holds because BuildNodePropertySheet runs the
        // whole sheet before RunSheet returns. The tests below expect 2 after Cancel and 1 after
        // OK.
        win32test::ScriptDialogs({[&](HWND sheet) { step(sheet); }});
        return BuildNodePropertySheet(nullptr, node);
    }
    static HWND Page(HWND sheet, int index) {
        // A property sheet page gets its window when it is selected, so the page is selected
        // before its handle is asked for.
        PropSheet_SetCurSel(sheet, nullptr, index);
        return PropSheet_GetCurrentPageHwnd(sheet);
    }
    // Returns the calls the test plug-in recorded in t.calls under the plug-in folder, or "" when
    // the file is absent.
    std::string Calls() {
        std::ifstream in(plugins_ + "/t.calls");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ox_SCENE* scene_ = nullptr;
};

TEST_F(NodeSheet, PagesAndTitlePerKind) {
    ox_MESH* mesh = Mesh("box");
    ox_LIGHT* light = scene_->CreateLight();
    light->SetName("lamp");
    ox_CAMERA* camera = scene_->CreateCamera();
    camera->SetName("eye");
    ox_DUMMY* dummy = scene_->CreateDummy();
    // Units 1 to 199 are 'a' and the emoji fills units 200 and 201. The caption expected below
    // keeps both halves of the pair and drops "tail".
    std::u16string longName(199, u'a');
    longName += u"\U0001F600tail";  // the 200th character is a surrogate pair
    dummy->SetNameW(longName.c_str());
    for (ox_NODE* node : std::vector<ox_NODE*>{mesh, light, camera, dummy})
        EXPECT_EQ(RunSheet(node, [](HWND) {}), 2);  // cancelled
    auto log = win32test::DialogLog();
    ASSERT_EQ(log.size(), 4u);
    // The caption is "Properties of <kind> [ <name> ]". A light shows an empty kind, hence the two
    // spaces.
    EXPECT_EQ(log[0].caption, "Properties of Object 3d [ box ]");
    EXPECT_EQ(log[0].pages, (std::vector<std::string>{"Transformation", "Materials", "Geometry", "Attributes",
                                                      "Information", "Plug-in page"}));
    EXPECT_EQ(log[1].caption, "Properties of  [ lamp ]");
    EXPECT_EQ(log[1].pages, (std::vector<std::string>{"Transformation", "Information", "Plug-in page"}));
    EXPECT_EQ(log[2].caption, "Properties of Camera [ eye ]");
    EXPECT_EQ(log[3].caption, "Properties of Dummy [ " + std::string(199, 'a') + "\xF0\x9F\x98\x80 ]");
    // The plug-in log has a "sheet 64 <name>" line for each node sheet it added a page to.
    EXPECT_NE(Calls().find("sheet 64 box\n"), std::string::npos);
    EXPECT_NE(Calls().find("sheet 64 lamp\n"), std::string::npos);
    // A double click in the view reaches the same sheet.
    win32test::ClearDialogLog();
    ShowNodeProperties(nullptr, mesh);
    ASSERT_EQ(win32test::DialogLog().size(), 1u);
    EXPECT_EQ(win32test::DialogLog()[0].caption, "Properties of Object 3d [ box ]");
}

TEST_F(NodeSheet, TransformationShowsRelativeValuesAndDimensions) {
    ox_DUMMY* parent = scene_->CreateDummy();
    ox_MATRIX turn;
    // The parent is turned 90 degrees about Z and moved to x = 10.
    turn.SetRotationZ(M_PI / 2);
    turn.SetTranslation({10, 0, 0});
    parent->SetMatrix(&turn);
    ox_MESH* child = Mesh("child");
    child->SetParent(parent);
    ox_MATRIX local, world;
    local.SetIdentity();
    local.SetTranslation({1, 2, 3});
    // Rotating (1, 2) by 90 degrees gives (-2, 1), and the parent's shift adds 10, so the world
    // position is (8, 1, 3), as the first checks expect.
    ox_MATRIX::Multiply(&world, local, turn);  // the child sits at (1, 2, 3) in its parent's frame
    child->SetMatrix(&world);
    RunSheet(child, [&](HWND sheet) {
        HWND page = Page(sheet, 0);
        EXPECT_EQ(Text(page, 106), "child");
        EXPECT_EQ(Text(page, 231), "8");   // world x: 10 - 2
        EXPECT_EQ(Text(page, 232), "1");
        // The absolute view includes the parent's 90 degrees. After relative mode (102) is
        // checked, the page shows the local (1, 2, 3) and 0 degrees.
        EXPECT_EQ(Text(page, 230), "90\xC2\xB0");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 102)));
        CheckDlgButton(page, 102, BST_CHECKED);
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(102, BN_CLICKED), 0);
        EXPECT_EQ(Text(page, 231), "1");
        EXPECT_EQ(Text(page, 232), "2");
        EXPECT_EQ(Text(page, 233), "3");
        EXPECT_EQ(Text(page, 230), "0\xC2\xB0");
        HWND matrix = GetDlgItem(page, 109);
        // The translation sits in row 3: column 1 holds x and column 3 holds z.
        EXPECT_EQ(Cell(matrix, 3, 1), "1");  // the translation is the last row
        EXPECT_EQ(Cell(matrix, 3, 3), "3");
        HWND dims = GetDlgItem(page, 110);
        // Three rows X, Y and Z. For X the mesh spans -1 to 3, giving min -1, max 3 and size 4.
        ASSERT_EQ(SendMessageW(dims, LVM_GETITEMCOUNT, 0, 0), 3);
        EXPECT_EQ(Cell(dims, 0, 0), "X");
        EXPECT_EQ(Cell(dims, 0, 1), "-1");
        EXPECT_EQ(Cell(dims, 0, 2), "3");
        EXPECT_EQ(Cell(dims, 0, 3), "4");
        EXPECT_EQ(Cell(dims, 0, 4), "1");
        // A new name, and a colour the button reports as picked, are stored when the sheet applies.
        OxSetDlgItemText(page, 106, u"renamed");
        HWND button = GetDlgItem(page, 2043);
        EXPECT_TRUE(IsWindowVisible(button));
        float picked[3] = {0.0f, 1.0f, 0.5f};
        // The colour is set on button 2043, then the page is told, with the button handle and id,
        // that it changed. Nothing is stored until Apply is pressed.
        SendMessageW(button, kOxColorSet, 0, reinterpret_cast<LPARAM>(picked));
        SendMessageW(page, kOxColorChanged, reinterpret_cast<WPARAM>(button), 2043);
        PropSheet_PressButton(sheet, PSBTN_APPLYNOW);
    });
    // Apply wrote both the name and property 103; only y and z of the picked colour are compared.
    EXPECT_EQ(OxToAnsi(child->Name().Wide()), "renamed");
    ox_VECTOR colour{};
    child->GetProperty(103, &colour);
    EXPECT_EQ(colour.y, 1.0f);
    EXPECT_EQ(colour.z, 0.5f);
    // A node without parent cannot show relative values.
    RunSheet(parent, [](HWND sheet) { EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Page(sheet, 0), 102))); });
}

TEST_F(NodeSheet, ReportsMatchTheGoldenFileAndHtmlIsEscaped) {
    // The name is full of HTML special characters, so the HTML report has to escape every one of
    // them.
    ox_MESH* mesh = Mesh("<b>&\"x\"");
    MATERIAL3D* red = scene_->CreateMaterial();
    red->SetName("red");
    ox_VECTOR wire{1.0f, 0.5f, 0.0f};
    // Property 103 is passed a pointer to the vector, cast to an integer.
    mesh->SetProperty(103, reinterpret_cast<intptr_t>(&wire));
    ASSERT_EQ(mesh->CreateFaceMaterials(), 1);
    // faceMaterials stores material pointers as integers; all three base faces use "red".
    for (int f = 0; f < 3; ++f)
        mesh->faceMaterials[f] = reinterpret_cast<uintptr_t>(red);
    std::string text, html;
    Copied question;
    RunSheet(mesh, [&](HWND sheet) {
        // Even with null streams, the page is expected to report the request as handled.
        question = AskForReport(Page(sheet, 0), /*withStreams=*/false);
        // The text reports of pages 0 to 3 are joined with "----\r\n" and compared byte for byte
        // with the golden file. The file is opened in binary mode so its CRLFs are kept.
        for (int page : {0, 1, 2, 3}) {
            Copied c = AskForReport(Page(sheet, page));
            EXPECT_EQ(c.handled, 1) << page;
            text += c.text + "----\r\n";
            html += c.html;
        }
    });
    EXPECT_EQ(question.handled, 1);
    std::ifstream golden(std::string(CORVANE_TEST_DATA) + "/nodesheet_report.txt", std::ios::binary);
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(text, expected.str());
    // On a mismatch the actual report is written to the test folder, where it can be compared with
    // the golden file.
    if (text != expected.str())
        shelltest::WriteFile(dir_.File("nodesheet_report.txt"), text);

    // The name must appear escaped. The wire colour (1, 0.5, 0) is written as #ff8000: 0.5 times
    // 255 is 127.5, which rounds to 0x80.
    EXPECT_NE(html.find("<p>Name :&lt;b&gt;&amp;&quot;x&quot;</p>"), std::string::npos);
    EXPECT_NE(html.find("background-color: #ff8000\""), std::string::npos);
    const std::string path = dir_.File("report.html");
    shelltest::WriteFile(path, html);
    // Python's HTML parser checks the file. The decoded text must hold the literal name, no <b>
    // start tag may appear, and there must be exactly three table tags. Any nonzero exit,
    // including a missing python3, fails the test.
    const std::string check =
        "python3 -c \"import html.parser,sys\n"
        "class P(html.parser.HTMLParser):\n"
        "    tags=[]; data=''\n"
        "    def handle_starttag(s,t,a): P.tags.append(t)\n"
        "    def handle_data(s,d): P.data+=d\n"
        "p=P(convert_charrefs=True); p.feed(open(sys.argv[1]).read()); p.close()\n"
        "sys.exit(0 if 'Name :<b>&\\\"x\\\"' in P.data and 'b' not in P.tags and P.tags.count('table')==3 else 1)\" " +
        path;
    EXPECT_EQ(std::system(check.c_str()), 0) << html;
}

TEST_F(NodeSheet, InformationStatistics) {
    ox_DUMMY* parent = scene_->CreateDummy();
    parent->SetName("group");
    // One 300-sided face with indexes 0..299 makes Mesh pad the points to 300, so the statistics
    // show "Vertices: 300" and one face of 255 or more sides.
    std::vector<int> big(300);
    for (int i = 0; i < 300; ++i)
        big[static_cast<size_t>(i)] = i;
    ox_MESH* mesh = Mesh("stats", {big});
    mesh->SetParent(parent);
    // Receiving shadows is cleared and locking is set, which gives the "Do not Receive Shadows"
    // and "Locked" lines.
    mesh->SetFlags((mesh->Flags() & ~kOxNodeReceivesShadows) | kOxNodeLocked);
    std::vector<std::string> lines;
    for (const std::u16string& l : oxsheet::InformationLines(mesh))
        lines.push_back(OxToAnsi(l));
    const std::vector<std::string> expected = {
        "Cast Shadows", "Do not Receive Shadows", "Locked", "Skin not present", "Vertices: 300",
        "Triangles\t2", "Quadrangles\t1", "255 sided and more polygons\t1",
        "Texture coordinates: not present", "Parent object :group"};
    EXPECT_EQ(lines, expected);
    // The page shows them one a line; without materials the materials page says so.
    RunSheet(mesh, [&](HWND sheet) {
        // The page joins the lines with CRLF, so its first 14 characters are the 12 of "Cast
        // Shadows" plus "\r\n".
        EXPECT_EQ(Text(Page(sheet, 4), 129).substr(0, 14), "Cast Shadows\r\n");
        // No face materials were created, so the materials list is empty and the page says so.
        EXPECT_EQ(Text(Page(sheet, 1), 198), "This object does not use any materials");
        EXPECT_EQ(SendMessageW(GetDlgItem(Page(sheet, 1), 216), LVM_GETITEMCOUNT, 0, 0), 0);
    });
}

TEST_F(NodeSheet, GeometryColumnsAndCells) {
    ox_MESH* mesh = Mesh("cells");
    ASSERT_EQ(mesh->CreateFaceFlags(), 1);
    mesh->faceFlags[1] = 0x1 | kOxFaceHole;
    // Returns the position of an array in mesh->arrays, or -1 if absent. The geometry helpers take
    // that position, not the array id.
    auto indexOf = [&](int id) {
        for (int i = 0; i < mesh->arrayCount; ++i)
            if (mesh->arrays[i].id == id)
                return i;
        return -1;
    };
    auto titles = [&](int id) {
        std::vector<std::string> t;
        for (const auto& c : oxsheet::GeometryColumns(mesh, indexOf(id)))
            t.push_back(OxToAnsi(c.title));
        return t;
    };
    EXPECT_EQ(titles(kOxArrVertices), (std::vector<std::string>{"#", "X", "Y", "Z"}));
    EXPECT_EQ(titles(kOxArrFaceFlags),
              (std::vector<std::string>{"#", "Flags", "A-B", "B-C", "C-A", "two sided", "hole", "Patch"}));
    EXPECT_EQ(titles(kOxArrFaces), (std::vector<std::string>{"#", "Size", "Indexes"}));
    const int flags = indexOf(kOxArrFaceFlags);
    // Face 1's flags are printed as eight zero-padded hex digits. The per-column cells then
    // differ: "---", an empty cell, and "hole".
    EXPECT_EQ(OxToAnsi(oxsheet::GeometryCell(mesh, flags, 1, 1)), "00000201");
    EXPECT_EQ(OxToAnsi(oxsheet::GeometryCell(mesh, flags, 1, 2)), "---");
    EXPECT_EQ(OxToAnsi(oxsheet::GeometryCell(mesh, flags, 1, 3)), "");
    EXPECT_EQ(OxToAnsi(oxsheet::GeometryCell(mesh, flags, 1, 6)), "hole");
    const int faces = indexOf(kOxArrFaces);
    // Face 2 is the quadrangle: size 4 and indexes joined by commas with no spaces.
    EXPECT_EQ(OxToAnsi(oxsheet::GeometryCell(mesh, faces, 2, 1)), "4");
    EXPECT_EQ(OxToAnsi(oxsheet::GeometryCell(mesh, faces, 2, 2)), "0,1,2,3");
    // Row 3 is the point (-1, 2, 1), so its Z column reads "1".
    EXPECT_EQ(OxToAnsi(oxsheet::GeometryCell(mesh, indexOf(kOxArrVertices), 3, 3)), "1");
    EXPECT_EQ(OxToAnsi(oxsheet::GeometryCell(mesh, indexOf(kOxArrVertices), 99, 1)), "");  // past the end
}

// Counts the rows the virtual list asks its page for.
WNDPROC g_pageProc = nullptr;
// Filled by CountingProc while the page is subclassed; the test resets both before each count.
int g_asked = 0, g_highestRow = -1;
// The virtual list asks its parent page for cell text with LVN_GETDISPINFOW. Every message is
// still passed to the page's own procedure, so the cells keep being filled.
LRESULT CountingProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NOTIFY) {
        const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(lparam);
        if (info->hdr.code == static_cast<UINT>(LVN_GETDISPINFOW)) {
            ++g_asked;
            g_highestRow = std::max(g_highestRow, info->item.iItem);
        }
    }
    return CallWindowProcW(g_pageProc, page, msg, wparam, lparam);
}

TEST_F(NodeSheet, GeometryListAsksForVisibleRowsAndCopiesSelection) {
    ox_MESH* mesh = scene_->CreateMesh();
    mesh->SetName("many");
    // x equals the row number, which makes the copied rows easy to check.
    ASSERT_EQ(mesh->SetVertexCount(100000, 0), 1);
    for (int i = 0; i < 100000; ++i)
        mesh->vertices[i] = {static_cast<float>(i), 0.5f, -2.0f};
    std::string copied;
    RunSheet(mesh, [&](HWND sheet) {
        HWND page = Page(sheet, 2);
        HWND list = GetDlgItem(page, 532);
        // The item count equals the vertex count without any items being inserted, so the list is
        // virtual.
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 100000);
        g_asked = 0;
        g_highestRow = -1;
        // The page is subclassed only around one forced repaint. UpdateWindow paints at once, so
        // every request is counted before the old procedure is put back.
        g_pageProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(page, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc)));
        InvalidateRect(list, nullptr, TRUE);
        UpdateWindow(list);
        SetWindowLongPtrW(page, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_pageProc));
        EXPECT_GT(g_asked, 0);
        // A highest row below 200 shows that only visible rows were asked for, not all 100000.
        EXPECT_LT(g_highestRow, 200);
        // Rows 4, 5 and 7 are selected, with a gap, to show that WM_COPY copies only selected
        // rows. Each row is written as the row number, x, y and z, tab-separated, with CRLF.
        for (int row : {4, 5, 7}) {
            LVITEMW item{};
            item.stateMask = LVIS_SELECTED;
            item.state = LVIS_SELECTED;
            SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        }
        SendMessageW(page, WM_COPY, 0, 0);
        copied = ClipboardText();
    });
    EXPECT_EQ(copied, "4\t4\t0.5\t-2\r\n5\t5\t0.5\t-2\r\n7\t7\t0.5\t-2\r\n");
}

TEST_F(NodeSheet, AttributesApplyAndRefuseABadAngle) {
    ox_MESH* mesh = Mesh("attrs");
    bool stayed = false;
    // The first step presses OK with an angle of 200. The check refuses it and the sheet stays
    // open, so the second step runs, types 45 and presses OK again.
    win32test::ScriptDialogs({[&](HWND sheet) {
                                  HWND page = Page(sheet, 3);
                                  // The percentage field 212 starts at "100". Field 435 is
                                  // disabled until box 437 is checked.
                                  EXPECT_EQ(Text(page, 212), "100");
                                  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 435)));
                                  CheckDlgButton(page, 437, BST_CHECKED);
                                  SendMessageW(page, WM_COMMAND, MAKEWPARAM(437, BN_CLICKED), 0);
                                  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 435)));
                                  OxSetDlgItemText(page, 435, u"200");
                                  // Clearing box 430 leaves property 101 absent after OK, which
                                  // the GetProperty check of 0 confirms.
                                  CheckDlgButton(page, 430, BST_UNCHECKED);
                                  OxSetDlgItemText(page, 212, u"150");
                                  PropSheet_PressButton(sheet, PSBTN_OK);
                              },
                              [&](HWND sheet) {
                                  stayed = true;
                                  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                                  OxSetDlgItemText(page, 435, u"45");
                                  PropSheet_PressButton(sheet, PSBTN_OK);
                              }});
    EXPECT_EQ(BuildNodePropertySheet(nullptr, mesh), 1);
    EXPECT_TRUE(stayed);
    ASSERT_FALSE(win32test::MessageBoxLog().empty());
    EXPECT_EQ(win32test::MessageBoxLog()[0].text, "Value from 0 to 180 must be entered.");
    float angle = 0;
    // The angle is stored in radians: 45 degrees becomes pi / 4.
    EXPECT_EQ(mesh->GetProperty(300, &angle), 1);
    EXPECT_NEAR(angle, M_PI / 4, 1e-6);
    EXPECT_EQ(mesh->GetProperty(101, nullptr), 0);
    EXPECT_FLOAT_EQ(mesh->opacity, 1.0f);  // 150 is clamped to 100 %
}

TEST_F(NodeSheet, SceneUnits) {
    float half = 0.5f;
    // Info 28 is passed as a pointer to the float.
    scene_->SetInfo(28, reinterpret_cast<intptr_t>(&half));
    win32test::ScriptDialogs({[&](HWND sheet) {
        HWND page = PropSheet_GetCurrentPageHwnd(sheet);
        HWND combo = GetDlgItem(page, 2048);
        // The combo has 18 units. A value of 0.5 matches none of them, so entry 0 is selected and
        // field 608 stays editable with "0.5". Choosing entry 2 fills in "1" and locks the field.
        EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 18);
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 0);
        EXPECT_EQ(Text(page, 608), "0.5");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(page, 608)));
        float ambient[3] = {0.25f, 0.5f, 0.75f};
        SendMessageW(GetDlgItem(page, 208), kOxColorSet, 0, reinterpret_cast<LPARAM>(ambient));
        EXPECT_TRUE(win32test::ChooseItem(combo, 2));  // "Meters"
        EXPECT_EQ(Text(page, 608), "1");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 608)));
        PropSheet_PressButton(sheet, PSBTN_OK);
    }});
    // OK stores info 28 as 1.0 and info 7 as the ambient colour sent to button 208.
    EXPECT_EQ(ShowSceneProperties(nullptr, scene_), 1);
    float metres = 0;
    scene_->GetInfo(28, &metres);
    EXPECT_EQ(metres, 1.0f);
    float ambient[3] = {};
    scene_->GetInfo(7, ambient);
    EXPECT_EQ(ambient[2], 0.75f);
    auto log = win32test::DialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].caption, "Scene properties");
    EXPECT_EQ(log[0].pages, (std::vector<std::string>{"Environment", "Plug-in page"}));
    EXPECT_NE(Calls().find("sheet 63\n"), std::string::npos);

    // Lengths map to unit names, and 2.0 has no name, so the result is null. OxSceneUnitName gives
    // the same mapping.
    EXPECT_EQ(OxToAnsi(OxUnitName(0.3048f)), "Feets");
    EXPECT_EQ(OxToAnsi(OxUnitName(1852.0f)), "Nautical Miles");
    EXPECT_EQ(OxUnitName(2.0f), nullptr);
    EXPECT_EQ(OxToAnsi(OxSceneUnitName(0.3048f)), "Feets");  // what the scene model's sprites read
}

TEST_F(NodeSheet, NoteAndSpritePages) {
    ox_SPRITE* note = scene_->CreateSprite();
    note->SetName("memo");
    // The note is made without a picture and with text in texts[0], which the Note page edits.
    note->kind = kOxSpriteAnchorNote;
    note->spriteFlags |= kOxSpriteNoPicture;
    note->texts[0].SetWide(u"old text");
    ox_SPRITE* label = scene_->CreateSprite();
    label->SetName("dist");
    label->kind = kOxSpriteDistance;
    label->spriteFlags |= kOxSpriteNoPicture;
    win32test::ScriptDialogs({[&](HWND sheet) {
        HWND page = PropSheet_GetCurrentPageHwnd(sheet);  // a note opens on its "Note" page
        EXPECT_EQ(Text(page, 198), "old text");
        // The note text can be edited, not just shown.
        EXPECT_FALSE(GetWindowLongPtrW(GetDlgItem(page, 198), GWL_STYLE) & ES_READONLY);
        OxSetDlgItemText(page, 198, u"new text");
        // This colour button gets a COLORREF in wParam, while buttons 2043 and 208 above get a
        // pointer to three floats in lParam.
        SendDlgItemMessageW(page, 2073, kOxColorSet, RGB(255, 0, 0), 0);
        PropSheet_PressButton(sheet, PSBTN_OK);
    }});
    EXPECT_EQ(BuildNodePropertySheet(nullptr, note), 1);
    EXPECT_EQ(OxToAnsi(note->texts[0].Wide()), "new text");
    EXPECT_EQ(note->textColour, RGB(255, 0, 0));

    // A label that is no note gets the "Sprite" page; the size is stored, the position only for a
    // sprite placed on the screen.
    win32test::ScriptDialogs({[&](HWND sheet) {
        HWND page = Page(sheet, 1);
        OxSetDlgItemText(page, 231, u"0.5");
        OxSetDlgItemText(page, 234, u"64");
        OxSetDlgItemText(page, 235, u"32");
        PropSheet_PressButton(sheet, PSBTN_OK);
    }});
    EXPECT_EQ(BuildNodePropertySheet(nullptr, label), 1);
    EXPECT_EQ(label->labelSize[0], 64.0f);
    EXPECT_EQ(label->labelSize[1], 32.0f);
    EXPECT_EQ(label->position.x, 0.0f);
    auto log = win32test::DialogLog();
    // Two sheets ran. Each swaps its second page by kind ("Note" or "Sprite") and keeps the other
    // three pages.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].caption, "Properties of Sprite [ memo ]");
    EXPECT_EQ(log[0].pages, (std::vector<std::string>{"Transformation", "Note", "Information", "Plug-in page"}));
    EXPECT_EQ(log[1].pages, (std::vector<std::string>{"Transformation", "Sprite", "Information", "Plug-in page"}));
}

}  // namespace
