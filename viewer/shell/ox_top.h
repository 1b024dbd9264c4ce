// The top window the viewer application embeds: it owns the 3D view, makes the 2D picture view on
// demand, opens files into either of them and answers the host's messages from WM_USER + 1 on.
// The views live in the rendering layer; the top window drives them through the two links below,
// which the rendering layer makes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ox_object.h"
#include "ox_window.h"
#include "windows.h"

class ox_SCENE;
class ox_DRIVER;
class TPicture;
class Ox_Top;
class VIEW_ANIMATE_WND;
struct ox_FILETYPE_RECORD;

/// The 3D view as the top window drives it. The view object lives in the rendering layer; the
/// link finds it among the top window's children each time, since the view's window changes with
/// its render driver.
class OxView3dLink {
public:
    virtual ~OxView3dLink() = default;
    /// The view's window; null when the top window has no 3D view.
    [[nodiscard]] virtual HWND Window() = 0;
    /// Shows the scene, taking over the caller's reference (null: none); the old scene is released.
    virtual void SetScene(ox_SCENE* scene) = 0;
    [[nodiscard]] virtual ox_SCENE* GetScene() = 0;
    [[nodiscard]] virtual ox_DRIVER* GetDriver() = 0;
    /// Changes the render driver to the one of the command id (flag 1 stores the choice, flag 2
    /// reports a failure).
    virtual void SwitchDriver(int commandId, int flags) = 0;
    /// The command id of the driver of that name (null: the current driver's).
    [[nodiscard]] virtual int GetDriverMenuId(const char* name) = 0;
    /// Redraws the scene: everything when full, else the frame only.
    virtual void Redraw(int full) = 0;
    /// Chooses one of the stored views 1159..1165; other ids are returned unchanged.
    virtual int SetViewCommand(int id) = 0;
    virtual void StopAnimation() = 0;
    /// A command of the view's own (its OnCommand).
    virtual void Command(int id) = 0;
};

/// The 2D picture view as the top window drives it, found the same way.
class OxView2dLink {
public:
    virtual ~OxView2dLink() = default;
    [[nodiscard]] virtual HWND Window() = 0;
    /// Loads the picture file through the type (null: detected); null path: unloads. 0 the file
    /// could not be opened, 2 it could not be read, 1 loaded.
    virtual int LoadPicture(const char16_t* path, const GUID* type) = 0;
    /// The picture held (also an empty one after a failed load); null when none.
    [[nodiscard]] virtual TPicture* GetPicture() = 0;
    /// flags: 1 may shrink, 2 may enlarge; 1 when the picture was fitted.
    virtual int FitToWindow(int flags) = 0;
    /// The top window shows the view to the user: commands and the free mode apply.
    virtual void SetInteractive(bool on) = 0;
};

/// The first direct child of the window whose engine object is a View; null when there is none.
template <typename View>
[[nodiscard]] View* OxFindViewChild(HWND parent) {
    for (HWND child = parent ? GetWindow(parent, GW_CHILD) : nullptr; child; child = GetWindow(child, GW_HWNDNEXT))
        if (auto* view = dynamic_cast<View*>(Ox_Window::FromHandle(child)))
            return view;
    return nullptr;
}

/// Make the link of a top window to its view child (the rendering layer installs them). The link
/// is the top window's; null when the top window has no such view.
using OxView3dLinkFn = OxView3dLink* (*)(Ox_Top* top);
using OxView2dLinkFn = OxView2dLink* (*)(Ox_Top* top);
/// Install the makers (null removes one); each returns the previous one.
OxView3dLinkFn OxSetView3dLinkMaker(OxView3dLinkFn maker);
OxView2dLinkFn OxSetView2dLinkMaker(OxView2dLinkFn maker);

/// Host messages of the top window.
enum : UINT {
    kOxTopOpen = WM_USER + 1,            // 1025: lParam wide path
    kOxTopFileName = 1026,
    kOxTopSwitchDriver = 1027,           // wParam driver command id
    kOxTopDriverKind = 1028,
    kOxTopSetOption = 1029,              // wParam option, lParam value
    kOxTopGetOption = 1030,
    kOxTopSetOptionFloat = 1031,         // lParam pointer to a float
    kOxTopGetOptionFloat = 1032,
    kOxTopScene = 1033,
    kOxTopRender = 1034,                 // lParam render request
    kOxTopSetViewColor = 1035,           // wParam index, lParam pointer to the colour
    kOxTopGetViewColor = 1036,
    kOxTopMerge = 1037,                  // wParam load flags, lParam wide path
    kOxTopHasMesh = 1041,                // wParam mesh index
    kOxTopScaleMesh = 1042,              // lParam three floats
    kOxTopRotateMesh = 1043,
    kOxTopMoveMesh = 1044,
    kOxTopAbout = 1046,                  // wParam owner window
    kOxTopView = 1047,                   // wParam 0..8
    kOxTopBackground = 1049,             // lParam wide path or null
    kOxTopDriverInfo = 1050,             // lParam buffer of kOxTopInfoChars
    kOxTopPluginManager = 1051,          // wParam owner window
    kOxTopOpened = WM_USER + 123,        // 1147: sent to itself when a file is opened
    kOxTopReselectDriver = WM_USER + 126,  // 1150
};
/// Units of the host's buffer for message 1050.
constexpr int kOxTopInfoChars = 260;

/// Open status of the last OpenFile.
enum OxOpenStatus : int {
    kOxOpenNone = 0,
    kOxOpenDone = 1,
    kOxOpenNotOpened = 2,   // the file could not be opened
    kOxOpenNotLoaded = 3,   // the file could not be loaded
    kOxOpenNoType = 4,
    kOxOpenShortcut = 8,    // a shortcut ("lnk") without a type of its own
};

class Ox_Top : public Ox_Window {
public:
    /// Makes the 3D view child window at once.
    explicit Ox_Top(HWND window);
    ~Ox_Top() override;

    void OnSize(int type, int width, int height) override;
    int QueryCommand(int) override { return 200; }
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void OnCommand(int id, LPARAM control, int code) override;

    /// Opens the file into the 3D or the 2D view (flags are not used; type null: detected).
    /// 1 when it was opened; the status tells what happened.
    int OpenFile(const char16_t* path, int flags, ox_FILETYPE_RECORD* type);
    /// Shows or hides the node and, for a group, every node below it.
    void ShowNodeTree(ox_NODE* node, int visible);
    /// Selects the node in the shown scene (null: clears the selection unless keep).
    void SelectNode(ox_NODE* node, int keep);

    [[nodiscard]] int OpenStatus() const { return status_; }
    [[nodiscard]] bool Opening() const { return opening_ != 0; }
    [[nodiscard]] const char16_t* FileName() const { return hasFile_ ? fileName_.c_str() : nullptr; }
    /// The scene the 3D view shows; null when none.
    [[nodiscard]] ox_SCENE* Scene();
    [[nodiscard]] OxView3dLink* View3d() const { return view3d_.get(); }
    [[nodiscard]] OxView2dLink* View2d() const { return view2d_.get(); }
    /// The play bar the host made: the one given to SetPlayBar, else the one set up for this top
    /// window. Its window is destroyed with each opened file; null when none.
    [[nodiscard]] VIEW_ANIMATE_WND* PlayBar() const;
    void SetPlayBar(HWND bar) { playBar_ = bar; }
    /// Lays the views out again at the last size (after a view changed its window).
    void LayoutChildren() { OnSize(0, width_, height_); }

private:
    LRESULT HostMessage(UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT Copy();
    LRESULT Merge(int flags, const char16_t* path);
    int SetOption(int id, intptr_t value);
    int GetOption(int id);
    int SetSmoothingAngle(double degrees);
    int TransformMesh(UINT msg, WPARAM index, const float* values);
    int SetBackground(const char16_t* path);
    int DriverInfo(char16_t* buffer);
    void ResetDocument();
    int TryType(const char16_t* path, ox_FILETYPE_RECORD* type, ox_SCENE** scene);
    OxView2dLink* MakeView2d();
    void Paint();
    void ShowViews(bool scene);

    int opening_ = 0;
    int status_ = kOxOpenNone;
    std::unique_ptr<OxView3dLink> view3d_;
    std::unique_ptr<OxView2dLink> view2d_;
    HWND playBar_ = nullptr;
    std::u16string fileName_;
    bool hasFile_ = false;
    bool unreadablePicture_ = false;  // the last open found a picture file its type could not read
    int width_ = 0, height_ = 0;
};

/// Installs the top window's object for its window class (start-up does it).
void OxInstallTopWindow();


/// The file-type list of a file dialog: in dialog form (dialogForm) the filter text, else one
/// "%s (%s)\r\n" line per type. kindAndFlags: the first kind in the low byte, the required type
/// flags above it; secondKind: a second kind in the low byte (0: none). The matching types go to
/// types when it is not null.
std::u16string BuildFileTypeFilter(bool dialogForm, uint32_t kindAndFlags, uint32_t secondKind,
                                   std::vector<ox_FILETYPE_RECORD*>* types);

/// The engine's resource error routine: the string resource with, for codes below 10, "\nFile: %s"
/// and the file name. Nothing is shown; the text is returned for whoever wants to see it.
std::u16string FormatErrorText(int stringId, int code, const char16_t* fileName);
/// The report hook of the containers and streams: formats the text of its code and drops it.
void OxResourceErrorReport(int code, const char16_t* fileName);

/// The engine's status hook: scene status texts (by part) and load times. Nothing is shown; the
/// last text of each part is kept.
void OxEngineStatus(ox_SCENE* scene, int part, const char16_t* text);
/// The last text of a part given to the status hook ("" when none); the load time is part 0.
[[nodiscard]] std::u16string OxEngineStatusText(int part);
/// Installs the formatter and the status hook (start-up does it).
void OxInstallShellReports();
