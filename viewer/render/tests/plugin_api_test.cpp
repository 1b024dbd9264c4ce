// The plug-in interface as a separately built format plug-in sees it: apicheck.oxd calls the
// operations format plug-ins use, from its start command and its format callback, and reports
// every answer; the answers are held against what the interface promises.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ox_api.h"
#include "ox_engine.h"
#include "ox_filetypes.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_pictures.h"
#include "ox_plugins.h"
#include "ox_propsheet.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_sheet.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "picture_hooks.h"
#include "scratch_dir.h"
#include "table135_api.h"
#include "win32_testing.h"
#include "win32_ui_testing.h"

namespace {

namespace fs = std::filesystem;

// The type apicheck registers ("CHK").
constexpr GUID kCheckType = {0x004B4843, 0x7E57, 0xC4EC, {0xA9, 0x1C, 0x4E, 0xC4, 0x00, 0x00, 0x00, 0x01}};

class PluginApi : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables point into this test's scratch directory and are set before
        // ForgetRegistry and the settings key are touched. The runtime directory gets mode 0700,
        // the owner-only access the XDG base directory rules ask of it.
        setenv("CORVANE_REGISTRY_FILE", dir_.File("registry").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.File("runtime").c_str(), 1);
        fs::create_directories(dir_.File("runtime"));
        ::chmod(dir_.File("runtime").c_str(), 0700);
        // Registry state and the message-box log from an earlier test are dropped before the
        // engine is started again.
        win32test::ForgetRegistry();
        win32test::ClearMessageBoxLog();
        OxSetSettingsKey(HKEY_CURRENT_USER, "Software\\Corvane Ltd\\PluginApiTest");
        OxSetMainThread();
        fs::create_directories(dir_.File("plugins"));
        // A fresh copy of apicheck goes into an empty plugins folder for each test. The report and
        // calls files that Report and Calls read from that folder therefore hold only this test's
        // answers.
        fs::copy_file(APICHECK_PLUGIN, dir_.File("plugins/apicheck.oxd"));
    }
    void TearDown() override {
        // DoneVistara3D is called until the engine says it has stopped, not just once. A test that
        // already stopped it, as ATypeHearsOnceWhenItsSceneGoes does, leaves nothing here, and any
        // further starts are undone as well.
        while (OxEngine().Started())
            DoneVistara3D();
        OxClearMessageLog();
        win32test::ForgetRegistry();
        unsetenv("XDG_RUNTIME_DIR");
    }
    // The wide folder string lives in `folder` until InitVistara3D returns, because init only
    // holds its pointer. The tests treat a null result as a failed start.
    OX_API* Start() {
        // init.size carries the struct's own size; the folder is the only other field set, and the
        // rest stays zeroed by the braces.
        std::u16string folder = OxToWide(dir_.File("plugins"));
        ox_INITW init{};
        init.size = sizeof init;
        init.pluginFolder = folder.c_str();
        return reinterpret_cast<OX_API*>(InitVistara3D(&init));
    }
    // Writes the text in binary mode, so a "\n" stays one byte on any platform, and returns the
    // full path for the load calls.
    std::string File(const std::string& name, const std::string& text) {
        std::ofstream(dir_.File(name), std::ios::binary) << text;
        return dir_.File(name);
    }
    // The answers apicheck reported, by name.
    std::map<std::string, std::string> Report() {
        std::map<std::string, std::string> answers;
        std::ifstream in(dir_.File("plugins/apicheck.report"));
        for (std::string line; std::getline(in, line);) {
            // Each line splits at its first " = ": "GetVersion = 136" gives key "GetVersion" and
            // value "136" (from eq + 3). A line without the separator is skipped, a repeated name
            // keeps its last value, and an empty value such as that of "GetFileName of memory
            // text" is kept as "".
            size_t eq = line.find(" = ");
            if (eq != std::string::npos)
                answers[line.substr(0, eq)] = line.substr(eq + 3);
        }
        return answers;
    }
    // The codes the format callback was called with, in order.
    std::vector<int> Calls() {
        // Reads whitespace-separated integers until extraction fails. A missing file gives an
        // empty vector, which is what the notice test compares against before any code is written.
        std::vector<int> codes;
        std::ifstream in(dir_.File("plugins/apicheck.calls"));
        for (int code; in >> code;)
            codes.push_back(code);
        return codes;
    }
    static std::vector<std::string> LoggedTexts() {
        std::vector<std::string> texts;
        // The log pointer is checked on every pass, so a null log gives an empty list rather than
        // a crash.
        for (int i = 0; OxMessageLog() && i < OxMessageLog()->Count(); ++i)
            texts.push_back(OxToAnsi(static_cast<const ox_MESSAGE*>(OxMessageLog()->Get(i))->text));
        return texts;
    }
    // Both members live exactly as long as the test: the scratch directory holding every file
    // above, and the picture hooks in force while the engine runs.
    ScratchDir dir_;
    ScopedPictureHooks pictureHooks_;
};

// One load through the type runs the scene checks, a save through it the export checks, and the
// import options the sheet checks; every answer is then held against the table.
TEST_F(PluginApi, EveryOperationAnswersAsPromised) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    // The log is read right after start, before any load, so these three texts can only come from
    // apicheck's start command.
    std::vector<std::string> log = LoggedTexts();
    for (const char* text : {"apicheck information", "apicheck warning", "apicheck formatted"})
        EXPECT_NE(std::find(log.begin(), log.end(), text), log.end()) << text;

    // Loading a file with the type's extension runs apicheck's format callback on the scene. The
    // checks it makes there fill most of the report.
    ox_SCENE* scene = api->LoadSceneA(File("in.chk", "check\n").c_str(), 0);
    ASSERT_NE(scene, nullptr);
    fs::create_directories(dir_.File("out"));
    // Saving with kCheckType sends the export through apicheck; 1 means the save succeeded. The
    // directory must exist first, or the written file would have nowhere to go.
    EXPECT_EQ(scene->SaveFile(OxToWide(dir_.File("out/a.chk")).c_str(), &kCheckType, 0), 1);
    ox_FILETYPE_RECORD* type = OxFindFileType(kCheckType, 0);
    ASSERT_NE(type, nullptr);
    // The scripted dialog presses OK on the sheet as soon as it opens. That is why "import Run"
    // must report 1, meaning the sheet was accepted.
    win32test::ScriptDialogs({[](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_OK); }});
    EXPECT_EQ(OxRunImportOptions(nullptr, type, 0, 0), 1);
    // Links whose kind is a text keep it whole.
    std::vector<std::string> kinds;
    // The linked-file list is walked through next until null, collecting each link's kind text in
    // order.
    for (const ox_LINKEDFILE* link = scene->LinkedFiles(); link; link = link->next)
        kinds.push_back(OxToAnsi(link->typeText));
    EXPECT_EQ(kinds, (std::vector<std::string>{"Object", "UView"}));
    EXPECT_EQ(OxToAnsi(scene->FormatName()), "Checked format");
    // The scene is released before the report is read. Every check above has run by then.
    scene->Release();

    const std::map<std::string, std::string> answers = Report();
    const struct {
        const char* name;
        const char* answer;
    } kAnswers[] = {
        // The start command: the plug-in, its type and icons, messages, threads, dialogs.
        {"RegisterTYPE", "set"},
        {"GetVersion", "136"},
        {"GetPlugin(own module) during command 1", "set"},
        {"GetPlugin(no plug-in's module)", "null"},
        {"GetPluginString(1)", "translated by the table"},
        {"RegisterICON(null GUID)", "-1"},
        {"RegisterICON", "index"},
        {"GetTypeByExtension(CHK)", "check type"},
        {"GetTypeByExtension(unknown)", "null type"},
        {"AddMessageA", "set"},
        {"AddMessage", "set"},
        {"AddSubMessageF", "set"},
        {"MessageF", "set"},
        {"IsMainThread", "1"},
        {"IsMainThread off the main thread", "0"},
        {"SaveTargetWritten(no stream)", "0"},
        {"GetMainWindow(0)", "null"},
        {"ShowHelp", "0"},
        {"ShowImportOptions", "0"},
        {"BrowseForFolder", "0"},
        {"BrowseForFolder buffer", "/untouched"},
        {"CreateExtension(KFSAVE)", "null"},
        {"CreateExtension(TCB)", "null"},
        {"CreateExtension(NURBS)", "null"},
        {"dialog", "set"},
        {"GetDlgItemText", "23"},
        {"TranslateDialog replaced #1", "translated by the table"},
        {"SetDlgItemText", "1"},
        {"GetDlgItemText after SetDlgItemText", "set text"},
        {"ComboAddString", "0"},
        {"ComboSetCurSel", "1"},
        {"ComboGetCurSel", "1"},
        // Matrices and vectors (row vectors, the translation in the fourth row).
        {"MatrixTranslate", "2.000 4.000 6.000"},
        {"MatrixScale", "2.000 2.000 1.000"},
        {"MatrixToEuler(MatrixRotateXYZ(0.3, -0.5, 1.1), 0)", "0.300 -0.500 1.100"},
        {"MatrixToEuler(code 8) is finite", "1"},
        {"MatrixRotationZ(pi/2) moves x", "0.000 1.000 0.000"},
        {"MatrixRotationX(pi/2) moves y", "0.000 0.000 1.000"},
        {"MatrixRotationY(pi/2) moves x", "0.000 0.000 -1.000"},
        {"MatrixFromAxisAngle equals MatrixRotationZ", "1"},
        {"MatrixToQuaternion", "1"},
        {"MatrixFromQuaternion(MatrixToQuaternion) equals", "1"},
        {"MatrixEquals exact of a near copy", "0"},
        {"MatrixFromPoints: local z toward the axis point", "3.000 1.000 1.000"},
        {"MatrixFromPoints: local y toward the plane point", "1.000 2.000 1.000"},
        {"MatrixPostMultiply(m, MatrixInvert(m)) is identity", "1"},
        {"MatrixTransposeCopy", "1.000 3.000 0.000"},
        {"TransformVectors leaves out the translation", "2.000 0.000 0.000"},
        {"MatrixDecompose", "1"},
        {"MatrixDecompose translation", "1.000 2.000 3.000"},
        {"MatrixDecompose rotation", "0.300 -0.500 1.100"},
        {"MatrixDecompose scale", "2.000 2.000 2.000"},
        {"MatrixDecompose without shear and quaternion", "1"},
        {"GetPlaneNormal", "1"},
        {"GetPlaneNormal normal", "0.000 0.000 1.000"},
        {"GetPlaneNormal(collinear)", "0"},
        {"GetPlaneNormal(collinear) normal", "1.000 1.000 1.000"},
        {"BoxAddPoint", "0.000 0.000 0.000 1.000 2.000 3.000"},
        {"Vec3Clamp", "0.000 0.500 1.000"},
        {"Vec3Length", "5.000"},
        {"Vec3Normalize(0, 0, 0)", "0.000 0.000 1.000"},
        {"Vec3Normalize(0, 0, -5)", "0.000 0.000 -1.000"},
        // Working memory, lists and the two dictionaries.
        {"CreateAllocator(0xFFFF)", "set"},
        {"CreateAllocator(0xFFFF)->Alloc(256) zero bytes", "256"},  // bit 0 of the mode zero-fills
        {"AllocZeroed(16)", "zeroed"},
        {"DupString", "copied"},
        {"CreateList", "set"},
        {"ox_LIST::Add", "0"},
        {"ox_LIST::InsertAt", "1"},
        {"ox_LIST::GetCount", "3"},
        {"ox_LIST::Get(1)", "Beta"},
        {"ox_LIST::IndexOf(gamma)", "2"},
        {"ox_LIST::IndexOf(absent)", "-1"},
        {"ox_LIST::IsValidIndex(3)", "0"},
        {"ox_LIST::FindByName(BETA)", "set"},
        {"ox_LIST::FindByName(\"\")", "null"},  // an empty name finds nothing
        {"ox_LIST::RemoveAt(0)", "1"},
        {"ox_LIST::GetCount after RemoveAt", "2"},
        {"CreatePointSet", "set"},
        {"ox_POINTSET::Add(1, 2, 3) again", "0"},
        {"ox_POINTSET walk", "2: 1.000 2.000 3.000, 4.000 5.000 6.000"},  // (1, 2, 3) twice is one entry
        {"CreateARRAY2D", "set"},
        {"ox_ARRAY2D::Add again", "0"},
        {"ox_ARRAY2D::GetCount", "2"},
        {"ox_ARRAY2D first entry", "0.250 0.750"},
        // Streams: a file written and read back, a short read, a memory copy.
        {"OpenStreamA(create, 0xA01)", "set"},
        {"WriteInt16", "1"},
        {"WriteInt32", "1"},
        {"WriteLineA", "1"},
        {"Write", "2"},
        {"GetSize after writing", "14"},
        {"GetFileName of a file", "1"},
        {"GetFileName names the file", "1"},
        {"OpenStream(read, 0x901)", "set"},
        {"ReadInt16", "-2"},
        {"ReadInt32", "16909060"},
        {"Tell", "6"},
        {"ReadLine", "4"},
        {"ReadLine text", "line"},
        {"Read", "2"},
        {"GetError at the end", "0"},
        {"ReadInt32 past the end", "0"},  // no partial value
        {"GetError after a short read", "-1"},  // -1 for a read cut by the end
        {"Seek(0, 0)", "0"},
        {"GetError after a seek from the start", "0"},
        {"OpenStream(memory, 0x303)", "set"},
        {"CopyTo(memory, 0, -1)", "14"},
        {"memory GetSize", "14"},
        {"GetFileName of memory", "0"},
        {"GetFileName of memory text", ""},
        {"OpenStreamA(missing, 0x901)", "null"},
        // Options under the type's key, and paths.
        {"SetOptionInt", "1"},
        {"GetOptionInt", "7"},
        {"GetOptionInt missing", "-1"},
        {"SetOptionFloat", "1"},
        {"GetOptionFloat", "0.100"},
        {"SetOptionString", "1"},
        // The size is in bytes: the twelve units do not fit, and nothing is written.
        {"GetOptionString(8-unit buffer, size 16, 12 units)", "0"},
        {"GetOptionString", "1"},
        {"GetOptionString text", "twelve units"},
        {"SetOptionStringA", "1"},
        {"GetOptionStringA", "1"},
        {"GetOptionStringA text", "narrow"},
        {"GetOptionStringA missing", "0"},
        {"DeleteOptionKey", "1"},
        {"GetOptionInt after DeleteOptionKey", "-1"},
        {"GetDirectory", "1"},
        {"GetDirectory text", "C:\\scenes"},
        {"GetDirectory(no folder)", "0"},
        {"GetDirectory(no folder) text", ""},
        {"AppendBackslash twice", "textures\\"},
        {"FindFileNear", "1"},
        {"FindFileNear text", "/scenes/maps/b.pic"},
        // The import: meshes and their arrays.
        {"CreateMesh", "set"},
        {"SetVertexCount", "1"},
        {"SetFaceCount", "1"},
        {"SetFaceSize(0, 3)", "1"},
        {"SetFaceSize(1, 3)", "1"},
        {"SetFaceSize(0, 17000)", "0"},
        {"SetFaceSize(0, 0)", "0"},
        {"SetFaceSize(face 5 of 2, 3)", "0"},
        {"faceCount", "2"},
        {"SetTexVertexCount", "1"},
        {"SetNormalCount", "1"},
        {"SetColorCount", "1"},
        {"SetTexVertexCountChannel(1, 4)", "1"},
        {"CreateFaceMaterials", "1"},
        {"CreateFaceFlags", "1"},
        {"CreateVertexAlpha", "1"},
        {"CreateNormalFaces", "1"},
        {"CreateColorFaces", "1"},
        {"ColorFacesFromFaces", "1"},
        {"CreateTexFaces", "1"},
        {"CreateTexFacesChannel(1)", "1"},
        {"GetFaceList(1, 900)", "set"},
        {"GetFaceList(1, 77)", "null"},
        {"FindArray(100)", "set"},
        {"GetArrayCount(100)", "2"},
        {"FindArray(6) element count", "4"},
        {"AddArray(1100, 2 x 8 bytes)", "set"},
        {"StringGetA(StringSetA)", "weights"},
        {"DeleteArray(1100)", "1"},
        {"FindArray(1100) after DeleteArray", "null"},
        {"GetTexChannel(1)", "1"},
        {"GetTexChannel(7)", "-1"},  // channel 0's arrays stand in
        {"SetPolylineCount", "1"},
        {"SetPolylineSize", "1"},
        {"CreateLineMaterials", "1"},
        {"ox_ARRAY2D::CopyTo(mesh)", "1"},
        {"texCoordCount after ox_ARRAY2D::CopyTo", "2"},
        {"SetProperty(300, above pi)", "1"},
        {"GetProperty(305)", "0"},
        {"UpdateBounds", "1"},
        {"ox_MESH::GetUsedMaterials without faces", "null"},
        {"Clone(0)", "set"},
        {"Clone(0) vertexCount", "4"},
        // Nodes, lights, cameras, bones and skins.
        {"SetName", "1"},
        {"GetName", "3"},
        {"CreateDummy", "set"},
        {"GetName of an unnamed node", "0"},
        {"GetDisplayName of an unnamed node gives a name", "1"},
        {"PluginData of a new node", "null"},
        {"SetMatrix", "1"},
        {"GetMatrix", "1"},
        {"GetMatrix translation", "5.000"},
        {"SetPivotMatrix", "1"},
        {"SetProperty(3, text)", "1"},
        {"GetProperty(100)", "1"},
        {"GetProperty(100) after hiding", "0"},
        {"SetProperty(unknown id)", "0"},
        {"GetProperty(101)", "8"},
        {"GetProperty(102) after clearing", "0"},
        {"parent link set directly", "1"},
        {"CreateLight kind", "0"},
        {"CreateLight colour", "1.000 1.000 1.000"},
        {"CreateCamera field of view", "0.785"},
        {"ox_CAMERA::SetEye", "1"},
        {"ox_CAMERA::SetTargetPoint", "1"},
        {"ox_CAMERA::SetUp", "1"},
        {"ox_CAMERA::GetEye", "0.000 0.000 10.000"},
        {"ox_CAMERA::GetTargetPoint", "0.000 0.000 0.000"},
        {"ox_CAMERA::GetUp", "0.000 1.000 0.000"},
        {"ox_CAMERA::SetFov(10) clamps", "3.132"},  // pi - 0.01
        {"ox_CAMERA::SetFov(0) clamps", "0.010"},
        {"ox_CAMERA::SetClip", "1"},
        {"ox_CAMERA::GetClip", "0.500 500.000"},
        {"ox_CAMERA::SetFitMode(2)", "1"},
        {"ox_CAMERA::GetFitMode", "2"},
        {"ox_CAMERA::GetViewMatrix", "1"},
        {"the target in the view", "0.000 0.000 10.000"},
        {"camera property 500", "0.250"},
        {"camera target node", "1"},
        {"GetActiveCamera", "null"},
        {"CreateBone", "set"},
        {"ox_BONE::AddTarget count", "1"},
        {"ox_BONE::AddTarget count after adding again", "1"},
        {"ox_SCENE::GetSkin", "set"},
        {"ox_SKIN::AddInfluence", "1"},
        {"ox_SKIN::AddInfluence(same bone again)", "0"},
        {"ox_SKIN::AddInfluence(vertex 99)", "0"},
        {"ox_SKIN::AddInfluence(null bone)", "0"},
        {"ox_SKIN::AddInfluence(weight 0)", "0"},
        {"ox_SKIN::Compile", "1"},
        {"ox_SKIN::GetInfluenceCount(0)", "1"},
        {"ox_SKIN::GetInfluence(0, 0)", "1"},
        {"ox_SKIN::GetInfluence(0, 0) bone and weight", "the bone 0.500"},
        {"ox_SKIN mesh", "the mesh"},
        {"ox_MESH::FindSkin is the scene's", "1"},
        // Materials, pictures and the scene's lists of them.
        {"CreateMaterial", "set"},
        {"MATERIAL3D::SetProperty(201)", "1"},
        {"MATERIAL3D::GetProperty(201)", "1.000 0.000 0.000"},
        {"MATERIAL3D specular level 30 clamps", "20.000"},
        {"MATERIAL3D::SetProperty(0x4008)", "1"},
        {"MATERIAL3D::GetProperty(0x4008)", "1"},
        {"MATERIAL3D channel 0 file", "brick.bmp"},
        {"MATERIAL3D::GetProperty(0x4010)", "1"},
        {"MATERIAL3D::GetProperty(channel 27)", "0"},
        {"MATERIAL3D::GetChannelPicture(0) without a picture", "null"},
        {"MATERIAL3D export link of a new material", "null"},
        {"CreatePicture", "set"},
        {"TPicture::Create(24, 4, 2)", "1"},
        {"MATERIAL3D::GetChannelPicture(0)", "set"},
        {"material view FindByName(\"\")", "null"},  // not the unnamed default material
        {"material view FindByName(ÄRGER)", "1"},
        {"material view FindByName(ärger)", "1"},
        {"ox_MESH::GetUsedMaterials in first use", "twin, material"},
        {"ox_SCENE::GetUsedMaterials", "twin, material"},
        {"ox_SCENE::GetUsedTextures count", "1"},
        {"RemoveUnusedMaterials removed", "1"},
        {"SplitByMaterial parts", "2"},
        // Animation and keys.
        {"GetAnimation(1)", "set"},
        {"GetAnimation(0) is the same", "1"},
        {"GetNodeAnimation", "set"},
        {"GetNodeAnimation again is the same", "1"},
        {"GetNodeAnimationCount", "1"},
        {"GetNodeAnimationAt(0) is it", "1"},
        {"ox_NODE_ANIMATION::GetNode", "the node"},
        {"ox_POSKEY::GetValue", "10.000 0.000 0.000"},
        {"GetKeyCount(1)", "2"},
        {"ox_NODE_ANIMATION::Evaluate", "1"},
        {"Evaluate(0.5) translation", "5.000"},
        {"GetKeyCount(4) without a track", "0"},
        {"ox_ROTKEY::GetEuler", "1"},
        {"ox_ROTKEY::GetEuler angles", "0.100 0.200 0.300"},
        {"ox_ROTKEY::GetEuler order", "36"},
        {"ox_ROTKEY::GetMode", "2"},  // 2: per-axis angles
        {"ox_ROTKEY::GetMode after SetQuaternion", "1"},
        {"ox_ROTKEY::GetEuler of a quaternion key", "0"},
        {"ox_ROTKEY::GetMode after SetEuler", "2"},
        {"GetKeyCount(3)", "1"},
        {"AddMorphKey", "set"},
        {"ox_MORPHKEY::SetVertices", "1"},
        {"ox_MORPHKEY::SetAmount", "1"},
        {"GetTrackFlags(4)", "256"},
        {"AddMorphKey at the same time again", "another key"},
        {"ox_MORPHKEY::SetTarget(mesh, copy)", "1"},
        {"GetKeyCount(4)", "2"},
        {"morph keys: time, vertex count, vertex 3", "0.000 4 1.000 1.000 0.000, 0.000 4 1.000 1.000 1.000"},
        {"ox_NODE_ANIMATION::GetPivot", "1.000 2.000 3.000"},
        {"ox_NODE_ANIMATION::GetFlags", "16"},
        {"SetRestMatrix", "1"},
        {"SetBaseMatrix(null)", "1"},
        {"GetValueTrack(camera, 501)", "set"},
        {"ox_VALUEKEY::SetFloat", "1"},
        {"ox_KEYTRACK key count (same time twice)", "1"},
        {"ox_VALUEKEY::GetFloat", "0.700"},
        {"ox_VALUEKEY::GetVector", "1"},
        {"SetRate", "1"},
        {"GetRate", "25.000"},
        {"Prepare(3)", "1"},
        {"SetTime(1): the moving node", "10.000 0.000 0.000"},
        {"host query 3", "1.000"},
        // Scene information, links, a merge through OpenFile and the scene-wide edits.
        {"SetInfo(35)", "1"},
        {"GetInfo(35)", "Checked format"},
        {"GetInfo(1) after SetInfo(35) ends with .chk", "1"},
        {"GetInfo(7)", "1"},
        {"GetInfo(7) colour", "0.100 0.200 0.300"},
        {"GetInfo(9)", "0"},
        {"GetInfo(21)", "1"},
        {"SetInfo(12)", "1"},
        {"SetInfo(5, 4)", "4"},
        {"SetInfo(6)", "1"},
        {"AddLink(Object)", "1"},
        {"AddLinkA(UView)", "1"},
        {"OpenFile(0x29) first node", "nested"},  // the first node the merge made
        {"MergeDuplicateMaterials", "1"},
        {"FlipCoordinateSystem(0xFFFF)", "1"},
        {"UpdateMeshes", "1"},
        // The export: the name of the saved file, texture export and conversion.
        {"export GetFileName", "1"},
        {"export pictures", "1"},
        {"ReadTextureExportOptions", "1"},
        {"TPicture width and height", "4 2"},
        {"TPicture export entry", "set"},
        {"TPicture export entry name", "a0.bmp"},  // named after the saved file
        {"ox_NODE::Convert", "1"},
        {"ox_NODE::Convert faces", "2"},
        {"ox_NODE::ReleaseConversion", "1"},
        // The import options sheet.
        {"import AddPage", "1"},
        {"import AddTexturePage", "1"},
        {"import AddAnimationPage", "1"},
        {"import AddTransformPage", "1"},
        {"import AddMaterialPage", "1"},
        {"import GetPageCount", "5"},
        {"import Run", "1"},  // the sheet was accepted
    };
    // ASSERT_NE stops at the first name apicheck never reported, and SCOPED_TRACE names that
    // entry. A wrong answer only fails its own EXPECT_EQ, so all mismatches show in one run.
    for (const auto& a : kAnswers) {
        SCOPED_TRACE(a.name);
        auto it = answers.find(a.name);
        ASSERT_NE(it, answers.end()) << "not reported";
        EXPECT_EQ(it->second, a.answer);
    }
    // The count catches any extra name apicheck reports beyond the table. A name listed twice in
    // kAnswers would also throw it off by one.
    EXPECT_EQ(answers.size(), std::size(kAnswers) + 1);  // the export's file name is checked below

    // While it was written the saved file was named after its target, and the texture copy next to
    // it after that name; both are there now.
    EXPECT_EQ(answers.at("export GetFileName text"), dir_.File("out/a.chk"));
    // Only the first line of the saved file is checked; the export wrote it through apicheck.
    std::ifstream saved(dir_.File("out/a.chk"));
    std::string line;
    EXPECT_TRUE(std::getline(saved, line));
    // std::getline splits at LF only, so the CR of a CR LF line ending stays on the text.
    EXPECT_EQ(line, "exported\r");  // lines end with CR LF
    EXPECT_TRUE(fs::exists(dir_.File("out/a0.bmp")));
}

// Against an engine whose table ends at slot 188 (it answers 135), apicheck's start never calls
// slot 189 and says so in its report.
TEST_F(PluginApi, AnEngineAnswering135IsNeverAskedForSlot189) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    // After a normal start the report must show the engine's full table answering the slot.
    // Otherwise the second half would prove nothing.
    EXPECT_EQ(Report()["SaveTargetWritten(no stream)"], "0") << "the engine's own table has the slot";
    ox_PLUGIN* apicheck = nullptr;
    // The loaded plug-in is found by file name; if two matched, the last one would be used.
    for (ox_PLUGIN* plugin : OxPlugins())
        if (plugin->fileName == u"apicheck.oxd")
            apicheck = plugin;
    ASSERT_NE(apicheck, nullptr);
    ASSERT_NE(apicheck->entry, nullptr);
    // The report is removed so that the answers read below come only from the second start
    // command.
    fs::remove(dir_.File("plugins/apicheck.report"));
    Table135Api table135(api);
    // The plug-in's entry is called directly with the start command and a table that answers
    // version 135. Accepting the start shows that an older table is not refused.
    EXPECT_EQ(apicheck->entry(kOxCmdStart, &table135, apicheck->module), kOxStartAccepted);
    // The report is read before the entry is called again with the engine's own API, so the
    // answers belong to the 135 run.
    const std::map<std::string, std::string> answers = Report();
    apicheck->entry(kOxCmdStart, api, apicheck->module);  // the plug-in keeps the engine's own object
    // Zero calls on the counter proves the plug-in checked the version before touching slot 189,
    // not just that it reported so.
    EXPECT_EQ(table135.slot189Calls, 0);
    EXPECT_EQ(answers.at("GetVersion"), "135");
    EXPECT_EQ(answers.at("SaveTargetWritten(no stream)"), "not in the table");
}

// Code 4 comes once per scene read through the type, also when the type read into it twice, and
// never once the plug-in is gone. The plug-in takes and gives back a reference to the scene while
// it hears of it, which must not destroy the scene a second time.
TEST_F(PluginApi, ATypeHearsOnceWhenItsSceneGoes) {
    OX_API* api = Start();
    ASSERT_NE(api, nullptr);
    ox_SCENE* scene = api->LoadSceneA(File("a.chk", "plain a\n").c_str(), 0);
    ASSERT_NE(scene, nullptr);
    // The second file is read into the same scene through the type, so the callback is told twice
    // (code 1) for one scene.
    EXPECT_NE(scene->OpenFile(OxToWide(File("b.chk", "plain b\n")).c_str(), 0, &kCheckType), nullptr);
    EXPECT_EQ(Calls(), (std::vector<int>{1, 1}));
    scene->Release();
    // Releasing the scene brings exactly one code 4, although two reads went into it, and the
    // reference the plug-in takes and gives back while handling it does not cause a second
    // teardown.
    EXPECT_EQ(Calls(), (std::vector<int>{1, 1, 4}));

    // A scene alive when the engine stops (and its plug-in is unloaded) goes without a notice.
    ox_SCENE* last = api->LoadSceneA(dir_.File("a.chk").c_str(), 0);
    ASSERT_NE(last, nullptr);
    // The engine is stopped while the scene is still alive. The later Release then runs with
    // apicheck already unloaded, and no 4 is added.
    DoneVistara3D();
    last->Release();
    EXPECT_EQ(Calls(), (std::vector<int>{1, 1, 4, 1}));
}

}  // namespace
