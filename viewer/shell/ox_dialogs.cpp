/*
 * Runs two modal dialogs, animation options and the about box, and supplies the shared helpers
 * that format floats, angles and times into dialog fields, trim text, anchor controls and compare
 * plug-in names. ShowAnimationOptions passes the scene as the dialog parameter.
 * InitAnimationOptions stores that scene in the window's user data and fills the controls from
 * settings and the scene. On OK, ApplyAnimationOptions validates the fields, writes the settings
 * and notifies the host. The about box creates an owner-drawn banner and a plug-in list whose
 * image list it destroys itself in WM_DESTROY.
 */
#include "ox_dialogs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "commctrl.h"
#include "ox_api.h"
#include "ox_format.h"
#include "ox_lng.h"
#include "ox_plugins.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_win32.h"
#include "ox_window.h"

namespace {

std::u16string GText(double value) { return OxGText(value); }

// ---- Animation options ----------------------------------------------------------------------------

constexpr int kAnimationDialog = 20;
// The four radio ids are consecutive, so a display mode is its radio id minus kDisplayFirst;
// OxDisplayTimeSetting clamps the stored mode to 0..3 to stay within these ids.
constexpr int kDisplayFirst = 440;  // radios 440 "Frames" ... 443 "SMPTE"
constexpr int kDisplayModes = 4;
constexpr int kSmoothTrack = 446, kFps = 447, kFpsSpin = 448, kSkipFrames = 449;
constexpr int kSpeed = 450, kSpeedSpin = 451, kSummary = 111;
// Both spin buttons get the range 0..kSpinMax.
constexpr int kSpinMax = 1000;
// Both the frame rate and the speed percentage must lie in this range, or GetDlgItemFloat rejects
// them.
constexpr float kMinRate = 0.0001f, kMaxRate = 10000;
// Event code passed to the scene's host callback, with a pointer to the new frame rate as its last
// argument.
constexpr int kHostNewFrameRate = 5;
// The summary text is cut to kSummaryChars - 1 characters.
constexpr size_t kSummaryChars = 1024;

// Returns the pointer that InitAnimationOptions stored, which is null when the dialog got no
// scene.
ox_SCENE* SceneOf(HWND dialog) { return reinterpret_cast<ox_SCENE*>(GetWindowLongPtrW(dialog, GWLP_USERDATA)); }

// Start and end frame, the length in frames, start and end time and the length as a time.
void FillSummary(HWND dialog, ox_SCENE* scene) {
    // Without a scene, start and end are 0, so every frame count is 0. Example: start 2 s, length
    // 3 s, 25 fps gives frames 50 and 125 and a length of 75; the casts truncate toward zero.
    double fps = scene ? scene->GetFramesPerSecond() : -1;
    double start = scene ? scene->GetHostValue20() : 0;
    double end = start + (scene ? scene->GetHostValue4() : 0);
    auto startFrame = static_cast<int>(start * fps), endFrame = static_cast<int>(end * fps);
    char16_t startText[32], endText[32], lengthText[32];
    OxFormatTime(start, startText, 32);
    OxFormatTime(end, endText, 32);
    OxFormatTime(end - start, lengthText, 32);
    std::u16string text;
    char16_t line[256];
    // A line is appended only when LngFormatW reports that it wrote something, so a format that
    // produces nothing adds no line.
    auto add = [&](size_t written) {
        if (written)
            text += line;
    };
    add(LngFormatW(line, 256, 1524, startFrame));
    add(LngFormatW(line, 256, 1525, endFrame));
    add(LngFormatW(line, 256, 1526, endFrame - startFrame));
    add(LngFormatW(line, 256, 1527, startText));
    add(LngFormatW(line, 256, 1528, endText));
    add(LngFormatW(line, 256, 1529, lengthText));
    if (text.size() >= kSummaryChars)
        text.resize(kSummaryChars - 1);
    OxSetDlgItemText(dialog, kSummary, text.c_str());
}

void InitAnimationOptions(HWND dialog, ox_SCENE* scene) {
    // This must run first, because SceneOf, and ApplyAnimationOptions through it, read this
    // pointer back.
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(scene));
    LngTranslateWindow(dialog, nullptr);
    OxSetWindowText(dialog, LngText(2171));
    int mode = OxDisplayTimeSetting();
    CheckRadioButton(dialog, kDisplayFirst, kDisplayFirst + kDisplayModes - 1, kDisplayFirst + mode);
    CheckDlgButton(dialog, kSkipFrames, SettingsReadInt(kOxAnimateSection, "SkipFrames", 0) ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, kSmoothTrack, SettingsReadInt(kOxAnimateSection, "SmoothTrack", 1) ? BST_CHECKED : BST_UNCHECKED);
    OxSetDlgItemFloat(dialog, kFps, scene ? scene->GetFramesPerSecond() : -1);
    // The speed is stored as a fraction and shown as a percentage, so a stored 1 displays as 100.
    OxSetDlgItemFloat(dialog, kSpeed, static_cast<double>(SettingsReadFloat(kOxAnimateSection, "PlaySpeed", 1)) * 100.0);
    for (int spin : {kFpsSpin, kSpeedSpin})
        SendDlgItemMessageW(dialog, spin, UDM_SETRANGE32, 0, kSpinMax);
    FillSummary(dialog, scene);
}

// Reads both numbers (the input-error box on a bad one), writes the settings and tells the host
// the new rate. 0 keeps the dialog open.
int ApplyAnimationOptions(HWND dialog) {
    // The frame rate is read first, so a bad frame rate stops the apply before the speed is
    // checked; a missing API object also keeps the dialog open.
    OX_API* api = OxApiObject();
    float fps = 0, speed = 0;
    if (!api || !api->GetDlgItemFloat(dialog, kFps, &fps, kMinRate, kMaxRate, /*showError=*/1) ||
        !api->GetDlgItemFloat(dialog, kSpeed, &speed, kMinRate, kMaxRate, /*showError=*/1))
        return 0;
    // With no radio checked the mode is 0; if several were checked, the last one wins.
    int mode = 0;
    for (int i = 0; i < kDisplayModes; ++i)
        if (IsDlgButtonChecked(dialog, kDisplayFirst + i) == BST_CHECKED)
            mode = i;
    SettingsWriteInt(kOxAnimateSection, "DisplayTime", mode);
    SettingsWriteInt(kOxAnimateSection, "SkipFrames", IsDlgButtonChecked(dialog, kSkipFrames) == BST_CHECKED);
    SettingsWriteInt(kOxAnimateSection, "SmoothTrack", IsDlgButtonChecked(dialog, kSmoothTrack) == BST_CHECKED);
    // Converts the percentage back to a fraction, so 150 is stored as 1.5.
    SettingsWriteFloat(kOxAnimateSection, "PlaySpeed", static_cast<double>(speed) * 0.01);
    ox_SCENE* scene = SceneOf(dialog);
    // The host is told only when there is a scene with a callback; the settings are written either
    // way.
    if (scene && scene->HostCallback())
        scene->HostCallback()(scene, kHostNewFrameRate, 0, 0, &fps);
    return 1;
}

INT_PTR AnimationOptionsProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        InitAnimationOptions(dialog, reinterpret_cast<ox_SCENE*>(lparam));
        return TRUE;
    case WM_COMMAND:
        // OK closes the dialog only when the apply succeeds; otherwise the error box has already
        // been shown and the dialog stays open.
        if (LOWORD(wparam) == IDOK) {
            if (ApplyAnimationOptions(dialog))
                EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- About box -----------------------------------------------------------------------------------

constexpr int kAboutDialog = 1;
constexpr int kPluginList = 155, kVersionLabel = 156, kCredits = 557;
constexpr int kBanner = 2086, kBannerPicture = 2085;
constexpr int kBandRows = 2;
// These are image-list indices, set by the order in which FillPluginList adds its two icons.
constexpr int kIconLoaded = 0, kIconIdle = 1;

struct AboutColumn {
    int text;
    int width;
};
// The header string id and pixel width of each list column; column i becomes subitem i, so the
// name, version and description go in order 0, 1 and 2.
constexpr AboutColumn kAboutColumns[] = {{615, 82}, {613, 58}, {614, 200}};

// Loads the bitmap only to read its height, then frees it; a missing bitmap gives 0, so the banner
// is just kBandRows tall.
int PictureHeight(int id) {
    HBITMAP picture = static_cast<HBITMAP>(LoadImageW(OxResourceModule(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
    if (!picture)
        return 0;
    BITMAP info{};
    GetObjectW(picture, sizeof info, &info);
    DeleteObject(picture);
    return info.bmHeight;
}

int IconOf(const ox_PLUGIN* plugin) { return plugin->module ? kIconLoaded : kIconIdle; }

void SetRowText(HWND list, int row, int column, const std::u16string& text) {
    LVITEMW item{};
    item.iSubItem = column;
    // LVM_SETITEMTEXTW is sent synchronously, so the string only has to live until the call
    // returns.
    item.pszText = const_cast<char16_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void FillPluginList(HWND list) {
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 0);
    // Icon 1 is added first, then icon 7, so they land at indices kIconLoaded and kIconIdle; the
    // image list keeps its own copy, so each loaded icon is destroyed afterwards.
    for (int icon : {1, 7}) {
        HICON h = static_cast<HICON>(LoadImageW(OxResourceModule(), MAKEINTRESOURCEW(icon), IMAGE_ICON, 16, 16, 0));
        ImageList_AddIcon(images, h);
        if (h)
            DestroyIcon(h);
    }
    // The list view does not release this image list here; AboutBoxProc detaches and destroys it
    // in WM_DESTROY.
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    int index = 0;
    for (const AboutColumn& c : kAboutColumns) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = const_cast<char16_t*>(LngText(c.text));
        column.cx = c.width;
        column.iSubItem = index;
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index++), reinterpret_cast<LPARAM>(&column));
    }
    int row = 0;
    for (ox_PLUGIN* plugin : OxPlugins()) {
        // Plug-ins with an empty path are left out. Each row shows a lowercased copy of the file
        // name and keeps the plug-in pointer as its lParam, which both sorting and double-click
        // use.
        if (plugin->path.empty())
            continue;
        std::u16string name = plugin->fileName;
        OxCharLower(name.data());
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = row;
        item.pszText = name.data();
        item.iImage = IconOf(plugin);
        item.lParam = reinterpret_cast<LPARAM>(plugin);
        // Later text goes into the index the list actually returns, and a failed insert skips the
        // plug-in without advancing row.
        int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (at < 0)
            continue;
        if (!plugin->versionText.empty())
            SetRowText(list, at, 1, plugin->versionText);
        if (!plugin->description.empty())
            SetRowText(list, at, 2, plugin->description);
        ++row;
    }
    // LVM_SORTITEMS hands each row's lParam, a plug-in pointer, to ComparePluginNames, which sorts
    // the rows by file name without regard to case.
    SendMessageW(list, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&ComparePluginNames));
}

void InitAboutBox(HWND dialog) {
    LngTranslateWindow(dialog, nullptr);
    OxSetWindowText(dialog, LngText(600));
    OxSetDlgItemText(dialog, kCredits, LngText(603));
    RECT client{};
    GetClientRect(dialog, &client);
    // The banner spans the client width and is as tall as the picture plus the band rows;
    // SS_OWNERDRAW routes its painting to WM_DRAWITEM with id kBanner.
    HWND banner = OxCreateWindowEx(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW, 0, 0, client.right,
                                   PictureHeight(kBannerPicture) + kBandRows, dialog,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(kBanner)), OxResourceModule(), nullptr);
    // Raised to the top of the z-order so it paints over any controls placed beneath it.
    if (banner)
        SetWindowPos(banner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    char16_t version[128];
    if (LngFormatW(version, 128, 612, kOxAboutVersion, kOxAboutDate))
        OxSetDlgItemText(dialog, kVersionLabel, version);
    if (HWND list = GetDlgItem(dialog, kPluginList))
        FillPluginList(list);
}

// White over the banner but its last rows, the engine's picture at its left, the band below.
void DrawBanner(const DRAWITEMSTRUCT* item) {
    const RECT& r = item->rcItem;
    // The white area stops kBandRows above the bottom, and max keeps it from inverting when the
    // item is shorter than that. Example: an item from 0 to 50 gets white from 0 to 48 and bands
    // at 48 and 49.
    RECT white = {r.left, r.top, r.right, std::max(r.top, r.bottom - kBandRows)};
    FillRect(item->hDC, &white, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (HBITMAP picture =
            static_cast<HBITMAP>(LoadImageW(OxResourceModule(), MAKEINTRESOURCEW(kBannerPicture), IMAGE_BITMAP, 0, 0, 0))) {
        BITMAP info{};
        GetObjectW(picture, sizeof info, &info);
        HDC memory = CreateCompatibleDC(item->hDC);
        HGDIOBJ old = SelectObject(memory, picture);
        // The picture is clipped to the item width and to the height of the white area.
        BitBlt(item->hDC, r.left, r.top, std::min<int>(info.bmWidth, r.right - r.left),
               std::min<int>(info.bmHeight, white.bottom - r.top), memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        DeleteObject(picture);
    }
    OxDrawBands(item->hDC, r.left, white.bottom, r.right - r.left, kBandRows);
}

// A double click refreshes the row's icon: loaded plug-ins show icon 0.
void PluginRowActivated(HWND list, int row) {
    // The row is -1 when the double-click hits no row.
    if (row < 0)
        return;
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return;
    const auto* plugin = reinterpret_cast<const ox_PLUGIN*>(item.lParam);
    // Only rows whose plug-in has a module change; the icons of the others stay as they are.
    if (!plugin || !plugin->module)
        return;
    item.mask = LVIF_IMAGE;
    item.iImage = kIconLoaded;
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

INT_PTR AboutBoxProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        InitAboutBox(dialog);
        return TRUE;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        // Only the banner is drawn here; other owner-drawn items return FALSE.
        if (!item || item->CtlID != static_cast<UINT>(kBanner))
            return FALSE;
        DrawBanner(item);
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lparam);
        // NM_DBLCLK from the list view arrives as an NMITEMACTIVATE, which is where the row index
        // comes from.
        if (header && header->idFrom == static_cast<UINT_PTR>(kPluginList) && header->code == static_cast<UINT>(NM_DBLCLK))
            PluginRowActivated(header->hwndFrom, reinterpret_cast<const NMITEMACTIVATE*>(lparam)->iItem);
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wparam) == IDOK ? 1 : 0);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY: {
        HWND list = GetDlgItem(dialog, kPluginList);
        // The image list is detached first, so the list no longer refers to it when it is
        // destroyed.
        auto images = list ? reinterpret_cast<HIMAGELIST>(SendMessageW(list, LVM_GETIMAGELIST, LVSIL_SMALL, 0)) : nullptr;
        if (images) {
            SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
            ImageList_Destroy(images);
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

}  // namespace

// Six significant digits in general format: 0.1 gives "0.1" and 1234567 gives "1.23457e+06"; one
// byte is kept free for the terminator.
std::u16string OxGText(double value) {
    char text[64];
    // General format with six significant digits is what "%g" writes.
    auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 6);
    *r.ptr = 0;
    return OxToWide(text);
}

void OxSetDlgItemFloat(HWND dialog, int id, double value, double epsilon) {
    // Values closer to zero than epsilon show as "0" rather than a tiny exponent form.
    OxSetDlgItemText(dialog, id, GText(std::fabs(value) < epsilon ? 0.0 : value).c_str());
}

void OxSetDlgItemFloatG(HWND dialog, int id, double value) { OxSetDlgItemText(dialog, id, GText(value).c_str()); }

void OxSetDlgItemAngle(HWND dialog, int id, double radians, double epsilon) {
    double tenths = 0;
    if (std::fabs(radians) >= epsilon) {
        // d is in tenths of a degree. Example: 0.5 rad gives d = 286.4789, which rounds to 286.48
        // tenths and displays as "28.648°"; π gives exactly "180°".
        double d = radians * 1800.0 / M_PI;
        // Rounded half away from zero, so that -180 degrees does not read -179.999.
        tenths = std::round(d * 100.0) * 0.01;
    }
    OxSetDlgItemText(dialog, id, (GText(tenths * 0.1) + u"\u00B0").c_str());
}

size_t OxFormatTime(double seconds, char16_t* buffer, size_t n) {
    if (!buffer || n == 0)
        return 0;
    // The factor is close to 1/60. Example: 125.997 s gives 2 minutes, a rest of 5.997 and 100
    // hundredths, which roll over to "2:6".
    double minutes = std::floor(seconds * 0.016666668);
    double rest = seconds - 60.0 * minutes;
    double whole = std::floor(rest);
    auto hundredths = static_cast<int>((rest - whole) * 100.0 + 0.5);
    if (hundredths >= 100) {  // .995 and up round into the next second, and maybe the next minute
        hundredths = 0;
        whole += 1;
        if (whole >= 60) {
            whole -= 60;
            minutes += 1;
        }
    }
    std::u16string text = GText(minutes) + u":" + GText(whole);
    // Hundredths appear only when nonzero, so 65 s reads "1:5" and 65.25 s reads "1:5,25"; the
    // seconds carry no leading zero.
    if (hundredths != 0) {
        char16_t part[8];
        OxFormatW(part, 8, u",%02d", hundredths);
        text += part;
    }
    return OxCopyBounded(buffer, n, text);
}

// Removes only leading spaces and tabs, shifting the rest left in place together with its
// terminator; trailing blanks stay, and text that has no leading blank is left untouched.
void OxTrimBlanks(char* text) {
    if (!text)
        return;
    char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (p == text)
        return;
    char* out = text;
    while ((*out++ = *p++) != 0) {
    }
}

void OxAnchorDlgItem(HWND dialog, int id, int flags, int margin) {
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return;
    RECT r{}, client{};
    GetWindowRect(item, &r);
    // Converts the control's screen rectangle into dialog client coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(dialog, &client);
    const int oldWidth = r.right - r.left, oldHeight = r.bottom - r.top;
    int left = flags & kOxAnchorLeft ? margin : r.left;
    int width = flags & kOxAnchorRight ? client.right - left - margin : oldWidth;
    int top = flags & kOxAnchorTop ? margin : r.top;
    int height = flags & kOxAnchorBottom ? client.bottom - top - margin : oldHeight;
    // KeepWidth pins the right edge where stretching would have put it while keeping the old
    // width. Example: client 400, margin 8, left 50 and width 100 with Right|KeepWidth gives left
    // 292 and width 100.
    if (flags & kOxAnchorKeepWidth) {
        left += width - oldWidth;
        width = oldWidth;
    }
    if (flags & kOxAnchorKeepHeight) {
        top += height - oldHeight;
        height = oldHeight;
    }
    SetWindowPos(item, nullptr, left, top, width, height, SWP_NOZORDER);
    InvalidateRect(item, nullptr, (flags & kOxAnchorErase) ? TRUE : FALSE);
}

// A null pointer compares as an empty name.
int ComparePluginNames(LPARAM a, LPARAM b, LPARAM) {
    const auto* pa = reinterpret_cast<const ox_PLUGIN*>(a);
    const auto* pb = reinterpret_cast<const ox_PLUGIN*>(b);
    return WStrCompareNoCase(pa ? pa->fileName.c_str() : u"", pb ? pb->fileName.c_str() : u"");
}

int OxDisplayTimeSetting() { return std::clamp(SettingsReadInt(kOxAnimateSection, "DisplayTime", 0), 0, 3); }

// Returns 1 only when OK closed the dialog after a successful apply; cancel and a failed dialog
// both give 0.
int ShowAnimationOptions(HWND owner, ox_SCENE* scene) {
    INT_PTR r = OxDialogBoxParam(OxResourceModule(), MAKEINTRESOURCEW(kAnimationDialog), owner, AnimationOptionsProc,
                                 reinterpret_cast<LPARAM>(scene));
    return r == 1 ? 1 : 0;
}

void ShowAboutBox(HWND owner) {
    OxDialogBoxParam(OxResourceModule(), MAKEINTRESOURCEW(kAboutDialog), owner, AboutBoxProc, 0);
}
