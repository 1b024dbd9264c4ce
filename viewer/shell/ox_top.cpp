#include "ox_top.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "ox_dialogs.h"
#include "ox_driver.h"
#include "ox_filetype.h"
#include "ox_filetypes.h"
#include "ox_list.h"
#include "ox_load.h"
#include "ox_message.h"
#include "ox_plugin_objects.h"
#include "ox_playbar.h"
#include "ox_pluginmgr.h"
#include "ox_picture.h"
#include "ox_render.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_stream.h"
#include "ox_text.h"

namespace {

// Control id of the 2D view: the wParam of its notifications.
constexpr int kView2dId = 1;
// The 3D view's window style when the top window makes it (hidden until it shows a scene).
constexpr DWORD kView3dStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr DWORD kView2dStyle = WS_CHILD | WS_CLIPSIBLINGS;

// View commands of the stored views (Left .. Perspective) that 1047's numbers 0..6 select.
constexpr int kFirstViewCommand = 1159;
constexpr int kZoomToVisible = 1173;
// Play-bar commands: a step by n, and the three modes.
constexpr int kPlayBarStep = 1280;
constexpr int kPlayBarStop = 201, kPlayBarLoop = 209, kPlayBarPlay = 207;

constexpr double kLightUp = 1.2;
constexpr double kLightDown = 0.8333333333333334;

// The context a load through the top window hands its file type: an empty text. The scene keeps
// the pointer, so it lives as long as the library.
char16_t g_openContext[256];

bool SameDriverName(ox_DRIVER* driver, const char* name) {
    const char* own = driver ? driver->GetName() : nullptr;
    return own && std::strcmp(own, name) == 0;
}

ox_MESH* MeshAt(ox_SCENE* scene, WPARAM index) {
    ox_PTRLIST* meshes = scene ? scene->Meshes() : nullptr;
    if (!meshes || index >= static_cast<WPARAM>(meshes->Count()))
        return nullptr;
    return static_cast<ox_MESH*>(meshes->Get(static_cast<int>(index)));
}

// Every mesh regroups its normals on its next update: the smoothing angle or mode changed. The angle
// is what the meshes will use (-1: smoothing off); they read it from the settings themselves.
int InvalidateNormals(ox_SCENE* scene, double /*angle*/) {
    ox_PTRLIST* meshes = scene->Meshes();
    for (int i = 0; meshes && i < meshes->Count(); ++i)
        static_cast<ox_MESH*>(meshes->Get(i))->ClearValid(kOxMeshRenderVertices);
    scene->Invalidate(10);
    return 1;
}

double SmoothingFor(const ox_SCENESETTINGS& s) { return s.smoothingOff ? -1.0 : s.smoothingAngle; }

OxView3dLinkFn g_view3dMaker = nullptr;
OxView2dLinkFn g_view2dMaker = nullptr;

Ox_Window* MakeTop(HWND window, const CREATESTRUCTW*) { return new Ox_Top(window); }

}  // namespace

void OxInstallTopWindow() { OxSetWindowFactory(OxWindowClass::kTop, MakeTop); }

OxView3dLinkFn OxSetView3dLinkMaker(OxView3dLinkFn maker) { return std::exchange(g_view3dMaker, maker); }
OxView2dLinkFn OxSetView2dLinkMaker(OxView2dLinkFn maker) { return std::exchange(g_view2dMaker, maker); }



// ---- Construction -------------------------------------------------------------------------------

Ox_Top::Ox_Top(HWND window) : Ox_Window(window) {
    RECT r{};
    GetClientRect(window, &r);
    width_ = r.right - r.left;
    height_ = r.bottom - r.top;
    CreateWindowExW(0, OxWindowClassName(OxWindowClass::kView3d), u"", kView3dStyle, 0, 0, width_, height_, window,
                    nullptr, OxEngineModule(), nullptr);
    if (g_view3dMaker)
        view3d_.reset(g_view3dMaker(this));
}

// The views' windows go with this one; the links let go of the view objects first.
Ox_Top::~Ox_Top() = default;

VIEW_ANIMATE_WND* Ox_Top::PlayBar() const {
    if (playBar_)
        return IsWindow(playBar_) ? dynamic_cast<VIEW_ANIMATE_WND*>(Ox_Window::FromHandle(playBar_)) : nullptr;
    return OxTopPlayBar(hwnd_);
}

ox_SCENE* Ox_Top::Scene() { return view3d_ ? view3d_->GetScene() : nullptr; }

OxView2dLink* Ox_Top::MakeView2d() {
    if (view2d_ || !g_view2dMaker)
        return view2d_.get();
    CreateWindowExW(0, OxWindowClassName(OxWindowClass::kView2d), u"", kView2dStyle, 0, 0, width_, height_, hwnd_,
                    reinterpret_cast<HMENU>(static_cast<intptr_t>(kView2dId)), OxEngineModule(), nullptr);
    view2d_.reset(g_view2dMaker(this));
    return view2d_.get();
}

void Ox_Top::OnSize(int, int width, int height) {
    width_ = width;
    height_ = height;
    if (HWND view = view3d_ ? view3d_->Window() : nullptr)
        SetWindowPos(view, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (HWND view = view2d_ ? view2d_->Window() : nullptr)
        SetWindowPos(view, HWND_BOTTOM, 0, 0, width, height, SWP_NOACTIVATE);
}

// ---- Opening files ------------------------------------------------------------------------------

void Ox_Top::ResetDocument() {
    SendMessageW(hwnd_, kOxTopOpened, 0, 0);
    OxClearMessageLog();
    if (VIEW_ANIMATE_WND* bar = PlayBar())
        ::DestroyWindow(bar->GetHwnd());
    playBar_ = nullptr;
    opening_ = 1;
    fileName_.clear();
    hasFile_ = false;
    if (view3d_)
        view3d_->SetScene(nullptr);
    if (view2d_)
        view2d_->LoadPicture(nullptr, nullptr);
}

// One attempt with one type; the status it gives. A loaded scene is stored through scene.
int Ox_Top::TryType(const char16_t* path, ox_FILETYPE_RECORD* type, ox_SCENE** scene) {
    if (!(type->record.flags & kOxTypeReads))
        return kOxOpenNoType;
    switch (type->Kind()) {
    case kOxTypePicture: {
        OxView2dLink* view = MakeView2d();
        if (!view)
            return kOxOpenNotLoaded;
        int loaded = view->LoadPicture(path, &type->record.type);
        if (loaded == 0)
            return kOxOpenNotOpened;
        if (loaded == 2) {
            unreadablePicture_ = true;
            return kOxOpenNotLoaded;
        }
        bool shrink = SettingsReadInt("2d", "ViewShrink", 1) != 0;
        bool enlarge = SettingsReadInt("2d", "ViewEnlarge", 0) != 0;
        view->FitToWindow((shrink ? 1 : 0) | (enlarge ? 2 : 0));
        return kOxOpenDone;
    }
    case kOxType3D: {
        if (view2d_) {
            view2d_->LoadPicture(nullptr, nullptr);
            ShowWindow(view2d_->Window(), SW_HIDE);
        }
        ox_FILE_STREAM file(path, kOxOpenRead);
        if (!file.IsOpen())
            return kOxOpenNotOpened;
        g_openContext[0] = 0;
        ox_SCENE* loaded = nullptr;
        if (OxLoadThroughFileType(&file, type, &loaded, kOxLoadMarkWithAlt, g_openContext) != 0 || !loaded)
            return kOxOpenNotLoaded;
        *scene = loaded;
        return kOxOpenDone;
    }
    default: {
        ox_FILE_STREAM file(path, kOxOpenRead);
        if (!file.IsOpen())
            return kOxOpenNotOpened;
        OxLentStream stream(OxWrapStream(&file, /*owned=*/false));
        int answer = OxCallFileTypeHandler(type, reinterpret_cast<intptr_t>(stream.get()), 0, 0, kOxHandlerImport);
        return answer ? kOxOpenDone : kOxOpenNotLoaded;
    }
    }
}

int Ox_Top::OpenFile(const char16_t* path, int, ox_FILETYPE_RECORD* type) {
    // Names on this system differ by case: only the very same path counts as the open file.
    if (path && hasFile_ && fileName_ == path)
        return 1;
    const bool detected = type == nullptr;
    ox_FILETYPEMATCH match;
    match.flags &= ~ox_FILETYPEMATCH::kReadWrite2;
    if (detected && path)
        type = OxFindFileTypeForPath(path, &match);
    if (type && type->Kind() == kOxTypeArchive && type->record.handler)
        return 0;

    ResetDocument();
    ox_SCENE* scene = nullptr;
    status_ = kOxOpenNone;
    unreadablePicture_ = false;
    if (path) {
        fileName_ = path;
        hasFile_ = true;
        std::unordered_set<ox_FILETYPE_RECORD*> tried;
        while (type && tried.insert(type).second) {
            status_ = TryType(path, type, &scene);
            if (status_ == kOxOpenDone || !detected)
                break;
            ox_FILETYPEMATCH again;
            again.flags &= ~ox_FILETYPEMATCH::kReadWrite2;
            again.startAfter = type;
            type = OxFindFileTypeForPath(path, &again);
        }
        if (tried.empty()) {
            const char16_t* dot = std::u16string_view(path).rfind(u'.') == std::u16string_view::npos
                                      ? nullptr
                                      : path + std::u16string_view(path).rfind(u'.') + 1;
            status_ = dot && WStrCompareNoCase(dot, u"lnk") == 0 ? kOxOpenShortcut : kOxOpenNoType;
        }
    }
    if (scene)
        status_ = kOxOpenDone;
    ShowViews(scene != nullptr);
    if (scene) {
        if (view3d_)
            view3d_->SetScene(scene);
        else
            scene->Release();
    }
    Invalidate();
    if (view2d_ && view2d_->GetPicture())
        SelectNode(nullptr, 0);
    opening_ = 0;
    return status_ == kOxOpenDone ? 1 : 0;
}

void Ox_Top::ShowViews(bool scene) {
    HWND view3d = view3d_ ? view3d_->Window() : nullptr;
    HWND view2d = view2d_ ? view2d_->Window() : nullptr;
    if (scene) {
        if (view3d)
            ShowWindow(view3d, SW_SHOWNA);
        if (view2d)
            ShowWindow(view2d, SW_HIDE);
        return;
    }
    if (view3d)
        ShowWindow(view3d, SW_HIDE);
    if (!view2d)
        return;
    // A picture file that did not read leaves the empty picture view on show, not the start page.
    bool holds = view2d_->GetPicture() != nullptr;
    if (holds)
        view2d_->SetInteractive(true);
    ShowWindow(view2d, holds || unreadablePicture_ ? SW_SHOWNA : SW_HIDE);
}

// ---- Nodes --------------------------------------------------------------------------------------

namespace {

// Shows or hides root and, below each group, its children from one children map, which the trees
// of a command share: one pass over the scene's nodes however many parents there are. The trees of
// a command share the nodes met too (by parent links each node has one root).
// The nodes a walk met: by number where the scene's link table numbers them (one byte each, in
// order), else by address.
class MetNodes {
public:
    explicit MetNodes(ox_SCENE* scene) : table_(scene ? &scene->NodeLinks() : nullptr) {}
    // true when node was not met before.
    bool Add(const ox_NODE* node) {
        if (!table_ || node->LinkTable() != table_)
            return others_.Add(node, 0);
        return AddNumber(node->LinkNumber());
    }
    // The same for a node known to hold that number in table (its record is read only when the
    // table is not the scene's).
    bool Add(const ox_NODELINKS* table, int32_t number, const ox_NODE* node) {
        return table == table_ ? AddNumber(number) : Add(node);
    }

private:
    bool AddNumber(int32_t at) {
        const auto number = static_cast<size_t>(at);
        if (number >= byNumber_.size())
            byNumber_.resize(std::max(number + 1, 2 * byNumber_.size()), 0);
        const bool first = !byNumber_[number];
        byNumber_[number] = 1;
        return first;
    }

    const ox_NODELINKS* table_;
    std::vector<uint8_t> byNumber_;
    OxNodeSlots others_;
};

// How far ahead of the walk records are asked for, in numbers, and where in a record the fields a
// visit reads end (its kind, flags and virtual table, which may straddle two cache lines).
constexpr int32_t kRecordsAhead = 16;
constexpr size_t kRecordHead = 48;

void ShowTreeOf(ox_NODE* root, int visible, OxChildrenOnDemand& children, MetNodes& seen) {
    ox_SCENE* scene = root->OwnerScene();
    // Parent links come from plug-ins: walk each node once even when they form a loop. Below a
    // node the map numbers, its children come by number, with their numbers.
    struct Pending {
        ox_NODE* node;
        int32_t number;  // in the map's table; kElsewhere while not known
    };
    std::vector<Pending> pending{{root, ox_NODELINKS::kElsewhere}};
    if (!seen.Add(root))
        return;
    const ox_NODELINKS* numbering = nullptr;  // the map's table, once the map is made
    while (!pending.empty()) {
        auto [node, number] = pending.back();
        pending.pop_back();
        // Children are met in the list's order, and a scene's nodes are mostly numbered in the
        // order they were made, parents before children: the walk meets the records mostly in
        // rising numbers, which is how they lie in memory. The record some numbers ahead is asked
        // for now, so that a scene beyond the processor's caches is not read one miss at a time.
        if (numbering && number >= 0 && number + kRecordsAhead < numbering->Count())
            if (const ox_NODE* ahead = numbering->At(number + kRecordsAhead).node) {
                __builtin_prefetch(ahead);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + kRecordHead);
            }
        intptr_t before = node->GetProperty(100, nullptr);
        node->SetProperty(100, visible ? 1 : 0);
        if (before != node->GetProperty(100, nullptr) && scene) {
            scene->AddFlags(kOxSceneViewBoundsStale);
            if (node->NodeType() == kOxNodeLight)
                scene->Invalidate(32);
        }
        if (!(node->Flags() & kOxNodeHasChildren) || !scene)
            continue;
        const OxChildrenMap& map = children.Map();
        numbering = map.Table();
        if (const ox_NODELINKS* table = map.Table()) {
            if (number < 0 && node->LinkTable() == table)
                number = node->LinkNumber();
            if (number >= 0) {
                const std::span<ox_NODE* const> below = map.OfNumber(number);
                const std::span<const int32_t> numbers = map.NumbersOfNumber(number);
                for (size_t i = below.size(); i-- > 0;)
                    if (seen.Add(table, numbers[i], below[i]))
                        pending.push_back({below[i], numbers[i]});
                continue;
            }
        }
        const std::span<ox_NODE* const> below = map.Of(node);
        for (size_t i = below.size(); i-- > 0;)
            if (seen.Add(below[i]))
                pending.push_back({below[i], ox_NODELINKS::kElsewhere});
    }
}

}  // namespace

void Ox_Top::ShowNodeTree(ox_NODE* root, int visible) {
    if (!root)
        return;
    OxChildrenOnDemand children(root->OwnerScene());
    MetNodes seen(root->OwnerScene());
    ShowTreeOf(root, visible, children, seen);
}

void Ox_Top::SelectNode(ox_NODE* node, int keep) {
    if (ox_SCENE* scene = Scene())
        scene->SelectNode(node, node ? 1 : 0, keep);
}

void Ox_Top::OnCommand(int id, LPARAM, int) {
    ox_SCENE* scene = Scene();
    if (!scene)
        return;
    switch (id) {
    case 1131:
        scene->ZoomExtents(nullptr);
        InvalidateRect(view3d_->Window(), nullptr, FALSE);
        return;
    case 1135:
    case 1136:
    case 1137: {
        ox_PTRLIST* nodes = scene->AllNodes();
        std::vector<ox_NODE*> roots;
        for (int i = 0; nodes && i < nodes->Count(); ++i)
            if (auto* node = static_cast<ox_NODE*>(nodes->Get(i)); node && !node->Parent())
                roots.push_back(node);
        OxChildrenOnDemand children(scene);
        MetNodes seen(scene);
        for (ox_NODE* node : roots)
            ShowTreeOf(node, id != 1137, children, seen);
        scene->Invalidate(10);
        if (id == 1135)
            view3d_->Command(kZoomToVisible);
        return;
    }
    case 1286: {
        ox_PTRLIST* selection = scene->Selection();
        auto* first = selection && selection->Count() > 0 ? static_cast<ox_NODE*>(selection->Get(0)) : nullptr;
        if (!first || first->NodeType() != kOxNodeCamera)
            return;
        view3d_->StopAnimation();
        static_cast<ox_CAMERA*>(first)->MakeActive();
        return;
    }
    default:
        return;
    }
}

// ---- Messages -----------------------------------------------------------------------------------

void Ox_Top::Paint() {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd_, &ps);
    ox_SCENE* scene = Scene();
    if (dc && !(scene && view3d_->GetDriver())) {
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        if (HBITMAP picture = OxEmptyViewBitmap()) {
            BITMAP info{};
            GetObjectW(picture, sizeof info, &info);
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, picture);
            BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
            DeleteDC(memory);
        }
    }
    EndPaint(hwnd_, &ps);
}

LRESULT Ox_Top::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_SETFOCUS: {
        HWND parent = GetParent(hwnd_);
        SetFocus(parent && IsWindow(parent) ? parent : reinterpret_cast<HWND>(wparam));
        break;
    }
    case WM_PAINT:
        Paint();
        return 0;
    case WM_SYSCOLORCHANGE:
        if (VIEW_ANIMATE_WND* bar = PlayBar())
            SendMessageW(bar->GetHwnd(), msg, wparam, lparam);
        break;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(OxEngineFont(OxFont::kSmallStatus));
    case kOxTopOpened:
        if (opening_)
            Invalidate();
        return 0;
    case kOxTopReselectDriver:
        if (view3d_)
            view3d_->SwitchDriver(view3d_->GetDriverMenuId(nullptr), 0);
        break;
    case WM_NOTIFY:
        // The 2D view reports to its parent; the host that embeds the engine is the one listening.
        if (view2d_ && reinterpret_cast<const NMHDR*>(lparam) &&
            reinterpret_cast<const NMHDR*>(lparam)->hwndFrom == view2d_->Window())
            if (HWND parent = GetParent(hwnd_))
                return SendMessageW(parent, msg, wparam, lparam);
        break;
    default:
        break;
    }
    return HostMessage(msg, wparam, lparam);
}

LRESULT Ox_Top::HostMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
    ox_SCENE* scene = Scene();
    switch (msg) {
    case WM_COPY:
        return Copy();
    case kOxTopOpen:
        return OpenFile(reinterpret_cast<const char16_t*>(lparam), static_cast<int>(wparam), nullptr);
    case kOxTopFileName:
        return reinterpret_cast<LRESULT>(FileName());
    case kOxTopSwitchDriver:
        if (!view3d_)
            return 0;
        view3d_->SwitchDriver(static_cast<int>(wparam), 1);
        OnSize(0, width_, height_);
        return 1;
    case kOxTopDriverKind: {
        ox_DRIVER* driver = view3d_ ? view3d_->GetDriver() : nullptr;
        if (SameDriverName(driver, "Kobalt (Z Buffer)"))
            return 1;
        if (SameDriverName(driver, "viewport_OPENGL"))
            return 2;
        if (SameDriverName(driver, "viewport_NVIDIAOPENGL"))
            return 3;
        return 0;
    }
    case kOxTopSetOption:
        return SetOption(static_cast<int>(wparam), lparam);
    case kOxTopGetOption:
        return GetOption(static_cast<int>(wparam));
    case kOxTopSetOptionFloat: {
        auto* value = reinterpret_cast<const float*>(lparam);
        if (wparam != 13 || !value || !scene)
            return 0;
        return SetSmoothingAngle(*value);
    }
    case kOxTopGetOptionFloat: {
        auto* out = reinterpret_cast<float*>(lparam);
        if (wparam != 13 || !out || !scene)
            return 0;
        *out = scene->Settings().smoothingAngle;
        return 1;
    }
    case kOxTopScene:
        return reinterpret_cast<LRESULT>(scene);
    case kOxTopRender:
        if (!scene || !lparam)
            return 0;
        return scene->RenderToImage(reinterpret_cast<void*>(lparam));
    case kOxTopSetViewColor: {
        auto* colour = reinterpret_cast<const COLORREF*>(lparam);
        if (!scene || !colour || scene->SetViewColor(static_cast<int>(wparam), *colour) != 1)
            return 0;
        scene->RefreshMaterials();
        InvalidateRect(view3d_->Window(), nullptr, FALSE);
        return 1;
    }
    case kOxTopGetViewColor:
        return scene ? static_cast<LRESULT>(scene->GetViewColor(static_cast<int>(wparam))) : -1;
    case kOxTopMerge:
        return Merge(static_cast<int>(wparam), reinterpret_cast<const char16_t*>(lparam));
    case kOxTopHasMesh:
        return MeshAt(scene, wparam) ? 1 : 0;
    case kOxTopScaleMesh:
    case kOxTopRotateMesh:
    case kOxTopMoveMesh:
        return TransformMesh(msg, wparam, reinterpret_cast<const float*>(lparam));
    case 1038:
    case 1039:
    case 1040:
    case 1045:
        return 0;
    case kOxTopAbout:
        ShowAboutBox(reinterpret_cast<HWND>(wparam));
        return 0;
    case kOxTopView:
        if (!scene || wparam > 8)
            return 0;
        if (wparam <= 6)
            view3d_->SetViewCommand(kFirstViewCommand + static_cast<int>(wparam));
        return 1;
    case kOxTopBackground:
        return SetBackground(reinterpret_cast<const char16_t*>(lparam));
    case kOxTopDriverInfo:
        return DriverInfo(reinterpret_cast<char16_t*>(lparam));
    case kOxTopPluginManager:
        return ShowPluginManager(reinterpret_cast<HWND>(wparam));
    default:
        return Ox_Window::WindowProc(msg, wparam, lparam);
    }
}

// The image is made before the clipboard is touched, so that a render that fails leaves the
// clipboard as it was.
LRESULT Ox_Top::Copy() {
    ox_SCENE* scene = Scene();
    if (!scene)
        return 0;
    ox_RENDERREQUEST request{};
    request.size = sizeof request;
    request.width = scene->ViewportWidth();
    request.height = scene->ViewportHeight();
    request.flags = kOxRenderAntiAlias;
    request.renderer = kOxRendererDriver;
    if (!scene->RenderToImage(&request) || !request.resultHandle)
        return 0;
    if (!OpenClipboard(hwnd_)) {
        GlobalFree(request.resultHandle);
        return 0;
    }
    EmptyClipboard();
    if (!SetClipboardData(CF_DIB, request.resultHandle)) {
        GlobalFree(request.resultHandle);
        CloseClipboard();
        return 0;
    }
    CloseClipboard();
    return 1;
}

LRESULT Ox_Top::Merge(int flags, const char16_t* path) {
    if (!path)
        return 0;
    ox_SCENE* scene = Scene();
    if (!scene) {
        if (!OpenFile(path, 0, nullptr) || !(scene = Scene()))
            return 0;
        ox_PTRLIST* meshes = scene->Meshes();
        return meshes && meshes->Count() > 0 ? reinterpret_cast<LRESULT>(meshes->Get(0)) : 0;
    }
    ox_FILETYPE_RECORD* type = OxFindFileTypeForPath(path, nullptr);
    ox_FILE_STREAM file(path, kOxOpenRead);
    if (!file.IsOpen())
        return 0;
    const char16_t* previous = OxSetMergingFilePath(path);
    ox_NODE* node = scene->LoadFromStream(&file, flags, type);
    OxSetMergingFilePath(previous);
    return reinterpret_cast<LRESULT>(node);
}

int Ox_Top::TransformMesh(UINT msg, WPARAM index, const float* values) {
    ox_MESH* mesh = MeshAt(Scene(), index);
    if (!mesh || !values)
        return 0;
    const ox_VECTOR v{values[0], values[1], values[2]};
    ox_MATRIX m;
    m.SetIdentity();
    if (msg == kOxTopScaleMesh)
        m.SetScale(v);
    else if (msg == kOxTopRotateMesh)
        m.RotateXYZ(v);  // about x, then y, then z
    else
        m.SetTranslation(v);
    mesh->Transform(&m);
    return 1;
}

int Ox_Top::SetSmoothingAngle(double degrees) {
    ox_SCENE* scene = Scene();
    ox_SCENESETTINGS& s = scene->MutableSettings();
    if (!(degrees >= 0 && degrees <= 180) || static_cast<float>(degrees) == s.smoothingAngle)
        return 0;
    s.smoothingAngle = static_cast<float>(degrees);
    int result = InvalidateNormals(scene, SmoothingFor(s));
    view3d_->Redraw(0);
    return result;
}

int Ox_Top::SetOption(int id, intptr_t value) {
    ox_SCENE* scene = Scene();
    if (!scene)
        return 0;
    ox_SCENESETTINGS& s = scene->MutableSettings();
    // A byte option changes when the stored byte differs from (value != 0); a numeric one when the
    // value is inside [0, high] and differs from the stored one.
    auto flag = [&](uint8_t& field, bool on) {
        if (field == (on ? 1 : 0))
            return false;
        field = on ? 1 : 0;
        return true;
    };
    auto number = [&](auto& field, intptr_t high) {
        if (value < 0 || value > high || value == static_cast<intptr_t>(field))
            return false;
        field = static_cast<std::remove_reference_t<decltype(field)>>(value);
        return true;
    };
    int result = 1;
    switch (id) {
    case 0: if (!number(s.defaultRenderMode, 7)) return 0; break;
    case 1: if (!flag(s.drawSceneBox, value != 0)) return 0; break;
    case 2: if (!flag(s.groundTripod, value != 0)) return 0; break;
    case 3: if (!flag(s.drawLights, value != 0)) return 0; break;
    case 4: if (!flag(s.vertexMarkers, value != 0)) return 0; break;
    case 5:
        if (!flag(s.depthFog, value != 0))
            return 0;
        scene->SetTexturesEnabled(s.textures);
        break;
    case 6: if (!flag(s.bothSides, value != 0)) return 0; break;
    case 7:
        if (!number(s.lightingMode, 10))
            return 0;
        scene->SetupLights(s.lightingMode);
        break;
    case 9:
        if (!flag(s.meshFlag48, value != 0))
            return 0;
        scene->Invalidate(0x20);  // every mesh drops its lighting caches
        break;
    case 10: {
        double multiplier = scene->GetLightMultiplier();
        if (value == 1)
            multiplier *= kLightUp;
        else if (value == 2)
            multiplier *= kLightDown;
        else if (value == 0)
            multiplier = 1.0;
        else
            return 0;
        scene->SetLightMultiplier(static_cast<float>(multiplier));
        scene->SetupLights(s.lightingMode);
        break;
    }
    case 11: if (!number(s.ground, 3)) return 0; break;
    case 12: if (!number(s.gridDivisions, 29)) return 0; break;
    case 13:
        if (value < 0 || value > 180 || static_cast<float>(value) == s.smoothingAngle)
            return 0;
        s.smoothingAngle = static_cast<float>(value);
        result = InvalidateNormals(scene, SmoothingFor(s));
        break;
    case 14:
        if (!flag(s.vertexNormals, value != 0))
            return 0;
        InvalidateNormals(scene, s.vertexNormals ? s.smoothingAngle : 0.0);
        break;
    case 15:
        if (!flag(s.smoothingOff, value != 0))
            return 0;
        result = InvalidateNormals(scene, SmoothingFor(s));
        break;
    case 16:
        if (!flag(s.defaultMaterials, value != 0))
            return 0;
        scene->UseDefaultMaterials(s.defaultMaterials);
        break;
    case 17: if (!flag(s.transparentInOrder, value == 0)) return 0; break;
    case 18:
        if (!flag(s.textures, value != 0))
            return 0;
        scene->SetTexturesEnabled(s.textures);
        break;
    case 20:
    case 21:
        return 1;
    case 34:
    case 35: {
        VIEW_ANIMATE_WND* bar = PlayBar();
        if (!bar)
            return 0;
        int command = id == 34 ? kPlayBarStep + static_cast<int>(value)
                               : value == 0 ? kPlayBarStop : value == 2 ? kPlayBarLoop : kPlayBarPlay;
        bar->OnCommand(command, 0, 0);
        return 1;
    }
    default:
        return 0;
    }
    view3d_->Redraw(0);
    return result;
}

int Ox_Top::GetOption(int id) {
    ox_SCENE* scene = Scene();
    if (!scene)
        return 0;
    const ox_SCENESETTINGS& s = scene->Settings();
    switch (id) {
    case 0: return s.defaultRenderMode;
    case 1: return s.drawSceneBox;
    case 2: return s.groundTripod;
    case 3: return s.drawLights;
    case 4: return s.vertexMarkers;
    case 5: return s.depthFog;
    case 6: return s.bothSides;
    case 7: return s.lightingMode;
    case 9: return s.meshFlag48;
    case 11: return s.ground;
    case 12: return s.gridDivisions;
    case 14: return s.vertexNormals;
    case 15: return s.smoothingOff;
    case 16: return s.defaultMaterials;
    case 17: return s.transparentInOrder ? 0 : 1;
    case 18: return s.textures;
    // The animation type the bar plays with, and its state (0 forward, 1 stopped, 2 backward);
    // 1 for both without a bar.
    case 34: {
        const VIEW_ANIMATE_WND* bar = PlayBar();
        return bar ? bar->AnimationType() : 1;
    }
    case 35: {
        const VIEW_ANIMATE_WND* bar = PlayBar();
        const int state = bar ? bar->LastState() : 1;
        return state >= 0 && state <= 2 ? state : 1;
    }
    default: return 0;
    }
}

int Ox_Top::SetBackground(const char16_t* path) {
    ox_DRIVER* driver = view3d_ ? view3d_->GetDriver() : nullptr;
    if (!driver)
        return 0;
    // Through the scene when it draws with this driver, so that it tells plug-ins (scene
    // information 14, 15) what is shown; the driver takes the picture over either way.
    ox_SCENE* scene = view3d_->GetScene();
    auto show = [&](TPicture* picture) {
        if (scene && scene->GetDriver() == driver)
            scene->SetBackgroundPicture(picture);
        else
            driver->SetBackgroundPicture(picture);
    };
    if (!path || !*path) {
        show(nullptr);
    } else if (*path != u'*') {
        TPicture* picture = nullptr;
        if (OxLoadPictureFile(&picture, path, 0) && picture)
            show(picture);
    }
    view3d_->Redraw(0);
    return 1;
}

int Ox_Top::DriverInfo(char16_t* buffer) {
    ox_DRIVER* driver = view3d_ ? view3d_->GetDriver() : nullptr;
    if (!buffer)
        return 0;
    buffer[0] = 0;
    if (!driver)
        return 0;
    // A driver writes at most kOxDriverInfoChars units; the spare room takes a careless one.
    char16_t text[4 * kOxDriverInfoChars] = {};
    driver->GetInfoText(text, kOxInfoCredit);
    text[std::size(text) - 1] = 0;
    size_t n = 0;
    while (n < kOxTopInfoChars - 1 && text[n])
        ++n;
    std::copy(text, text + n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}
