// System information: screen, metrics, system colours, non-client fonts, display devices and the
// common-controls version.
#include "ui_internal.h"

#include <cstring>

#include "sysinfo_internal.h"
#include "text_internal.h"

namespace win32 {

// The classic colour scheme.
static const COLORREF kDefaultColors[kSysColorCount] = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192), RGB(10, 36, 106),
    RGB(212, 208, 200),
};

// The state is created once, on first use, with the default colours. It is allocated on the heap
// and never deleted, so it stays valid to the end of the process.
SystemState& SystemLocked() {
    static SystemState* state = [] {
        auto* s = new SystemState;
        std::memcpy(s->colors, kDefaultColors, sizeof kDefaultColors);
        return s;
    }();
    return *state;
}

// Only the colour table is reset; brushes are refreshed separately, as ResetSysColors does.
void ResetSysColorsLocked() {
    std::memcpy(SystemLocked().colors, kDefaultColors, sizeof kDefaultColors);
}

DWORD SysColorLocked(int index) {
    // Index 25 is treated like an out-of-range index and yields 0.
    if (index < 0 || index >= kSysColorCount || index == 25)
        return 0;
    return SystemLocked().colors[index];
}

// Every field not set here is zeroed. The face name is cut to LF_FACESIZE - 1 units, so the last
// unit stays the zero written by the reset.
static void FillLogFont(LOGFONTW& f, int height, int weight, const char16_t* face) {
    f = LOGFONTW{};
    f.lfHeight = height;
    f.lfWeight = weight;
    f.lfCharSet = DEFAULT_CHARSET;
    std::u16string name = face;
    name.copy(f.lfFaceName, LF_FACESIZE - 1);
}

static void Narrow(const LOGFONTW& w, LOGFONTA& a) {
    // The wide and narrow structures match up to the face name, so those fields are copied as raw
    // bytes. Only the name is converted to UTF-8.
    std::memcpy(&a, &w, offsetof(LOGFONTA, lfFaceName));
    std::string name = Utf16ToUtf8(w.lfFaceName);
    // The name buffer is zeroed first, so a short name leaves no stale bytes after it.
    std::memset(a.lfFaceName, 0, LF_FACESIZE);
    CopyOut(name, a.lfFaceName, LF_FACESIZE);
}

}  // namespace win32

using namespace win32;

DWORD GetSysColor(int index) {
    UiLock lock(UiMutex());
    return SysColorLocked(index);
}

HBRUSH GetSysColorBrush(int index) {
    UiLock lock(UiMutex());
    // Follows the same index rule as GetSysColor and returns null where GetSysColor returns 0.
    if (index < 0 || index >= kSysColorCount || index == 25)
        return nullptr;
    return SysColorBrushLocked(index);
}

int win32::SystemMetricLocked(int index) {
    // Most metrics are fixed. Only the screen sizes and the values derived from them follow
    // SetScreenSize.
    int sw = SystemLocked().screen_width, sh = SystemLocked().screen_height;
    switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: case SM_CXVIRTUALSCREEN: return sw;
    case SM_CYSCREEN: case SM_CYVIRTUALSCREEN: return sh;
    // The full-screen height leaves out one caption height of 19. For example, a 768-pixel screen
    // gives 749.
    case SM_CYFULLSCREEN: return sh - 19;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL:
    case SM_CYVTHUMB: case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: case SM_CYMENU: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CYSMCAPTION: return 15;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    // Maximum tracking sizes exceed the screen by 12. For example, a width of 1024 gives 1036.
    case SM_CXMAXTRACK: return sw + 12;
    case SM_CYMAXTRACK: return sh + 12;
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
    case SM_CXDRAG: case SM_CYDRAG: return 4;
    case SM_MOUSEWHEELPRESENT: case SM_CMONITORS: return 1;
    // Unknown metrics report 0.
    default: return 0;
    }
}

int GetSystemMetrics(int index) {
    UiLock lock(UiMutex());
    return SystemMetricLocked(index);
}

BOOL SystemParametersInfoW(UINT action, UINT uiparam, PVOID pvparam, UINT ini) {
    (void)uiparam;
    (void)ini;
    // uiparam and ini are ignored. Every supported action writes through pvparam, so a null
    // pointer fails them all.
    if (!pvparam)
        return FALSE;
    switch (action) {
    case SPI_GETNONCLIENTMETRICS: {
        auto* m = static_cast<NONCLIENTMETRICSW*>(pvparam);
        // cbSize must match exactly; a structure of any other size is refused without being
        // written.
        if (m->cbSize != sizeof(NONCLIENTMETRICSW))
            return FALSE;
        m->iBorderWidth = 1;
        m->iScrollWidth = m->iScrollHeight = 16;
        m->iCaptionWidth = m->iCaptionHeight = 18;
        m->iSmCaptionWidth = m->iSmCaptionHeight = 14;
        m->iMenuWidth = m->iMenuHeight = 18;
        FillLogFont(m->lfCaptionFont, -11, FW_BOLD, u"Tahoma");
        FillLogFont(m->lfSmCaptionFont, -11, FW_BOLD, u"Tahoma");
        FillLogFont(m->lfMenuFont, -11, FW_NORMAL, u"Tahoma");
        FillLogFont(m->lfStatusFont, -11, FW_NORMAL, u"Tahoma");
        FillLogFont(m->lfMessageFont, -11, FW_NORMAL, u"Tahoma");
        return TRUE;
    }
    case SPI_GETWORKAREA: {
        auto* r = static_cast<RECT*>(pvparam);
        *r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return TRUE;
    }
    case SPI_GETWHEELSCROLLLINES:
        *static_cast<UINT*>(pvparam) = 3;
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT uiparam, PVOID pvparam, UINT ini) {
    // Actions other than the non-client metrics are passed to the wide version unchanged.
    if (action != SPI_GETNONCLIENTMETRICS)
        return SystemParametersInfoW(action, uiparam, pvparam, ini);
    auto* a = static_cast<NONCLIENTMETRICSA*>(pvparam);
    // The narrow structure is checked against its own size, which differs from the wide one.
    if (!a || a->cbSize != sizeof(NONCLIENTMETRICSA))
        return FALSE;
    NONCLIENTMETRICSW w{};
    w.cbSize = sizeof w;
    // The wide structure is filled and then copied field by field; each font's face name is
    // converted by Narrow.
    SystemParametersInfoW(action, uiparam, &w, ini);
    a->iBorderWidth = w.iBorderWidth;
    a->iScrollWidth = w.iScrollWidth;
    a->iScrollHeight = w.iScrollHeight;
    a->iCaptionWidth = w.iCaptionWidth;
    a->iCaptionHeight = w.iCaptionHeight;
    a->iSmCaptionWidth = w.iSmCaptionWidth;
    a->iSmCaptionHeight = w.iSmCaptionHeight;
    a->iMenuWidth = w.iMenuWidth;
    a->iMenuHeight = w.iMenuHeight;
    Narrow(w.lfCaptionFont, a->lfCaptionFont);
    Narrow(w.lfSmCaptionFont, a->lfSmCaptionFont);
    Narrow(w.lfMenuFont, a->lfMenuFont);
    Narrow(w.lfStatusFont, a->lfStatusFont);
    Narrow(w.lfMessageFont, a->lfMessageFont);
    return TRUE;
}

template <typename Rec, typename CopyFn>
static BOOL EnumDevices(DWORD index, Rec* out, CopyFn copy) {
    // The record's cb must equal its own size exactly. An index at or past the end of the list
    // fails, and that is how callers find where enumeration stops.
    if (!out || out->cb != sizeof(Rec))
        return FALSE;
    UiLock lock(UiMutex());
    const auto& devices = SystemLocked().displays;
    if (index >= devices.size())
        return FALSE;
    const auto& d = devices[index];
    // The limits 32 and 128 are the character counts of the record's string fields.
    copy(d.name, out->DeviceName, 32);
    copy(d.description, out->DeviceString, 128);
    copy(d.id, out->DeviceID, 128);
    copy(d.key, out->DeviceKey, 128);
    out->StateFlags = d.state;
    return TRUE;
}

BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, DISPLAY_DEVICEA* out, DWORD flags) {
    (void)flags;
    // Only adapters are enumerated; naming a device to list its monitors always fails.
    if (device)
        return FALSE;
    return EnumDevices(index, out, [](const std::string& s, char* dst, int n) { CopyOut(s, dst, n); });
}

BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* out, DWORD flags) {
    (void)flags;
    if (device)
        return FALSE;
    return EnumDevices(index, out,
                       [](const std::string& s, char16_t* dst, int n) { CopyOut(Utf8ToUtf16(s), dst, n); });
}

long DllGetVersion(DLLVERSIONINFO* info) {
    constexpr long kInvalidArg = static_cast<long>(0x80070057);
    // A structure smaller than DLLVERSIONINFO is refused; a larger one is accepted and only its
    // leading fields are written.
    if (!info || info->cbSize < sizeof(DLLVERSIONINFO))
        return kInvalidArg;
    UiLock lock(UiMutex());
    // The version reported is whatever SetCommonControlsVersion last stored.
    info->dwMajorVersion = SystemLocked().comctl_major;
    info->dwMinorVersion = SystemLocked().comctl_minor;
    info->dwBuildNumber = 0;
    info->dwPlatformID = 2;  // the NT family
    return 0;
}
