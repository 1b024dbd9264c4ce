/*
 * Runs the bridge's Modeler side from the host's calls. Start-up points the resource folder and
 * string table at a registry value. Activation decodes the product version, registers the image
 * formats once, acquires the host services and opens the main panel. Shut-down releases the
 * strings and the format registries. All module-wide state lives in one function-local static
 * reached through Module(), so accessors and button actions see the globals and command local of
 * the last activation. Button callbacks wrap their work in CvLWRunAction, and the message helpers
 * do nothing, or answer 0, when the host gave no message or panel service.
 */
#include "CvLWPlugin.h"

#include "CvCommon.h"
#include "CvI8N.h"
#include "CvInstallPaths.h"
#include "CvLWPaths.h"
#include "ImageBMP.h"
#include "ImageIFF.h"
#include "ImageIO.h"
#include "ImageIOMisc.h"
#include "ImageJPEG.h"
#include "ImagePNM.h"
#include "ImageTIFF.h"
#include "LWFormats.h"
#include "UIString.h"

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

// CvLWRunAction sets this to 0 before each action and to 2 when the action fails; actions may set
// other values in between, but only 2 makes CvLWRunAction show the exception message.
int CvLWErrorState = 0;

namespace {

// One record for all module-wide values, so a shut-down and a later activation in the same process
// see the same state; formatsRegistered limits format registration to once per load.
struct ModuleState {
    CvLWProductVersion product;
    bool formatsRegistered = false;
    LWModCommand command{};
    CvLWGlobals globals;
};

// A function-local static is built on its first call, whichever entry point comes first, so it
// does not depend on the order in which static objects in other files are initialised.
ModuleState& Module() {
    static ModuleState state;
    return state;
}

constexpr int kPanelWidth = 296;
constexpr int kPanelHeight = 232;
constexpr int kButtonWidth = 150;
constexpr int kButtonX = 166;

// Asks the host for a named global service and casts it to that service's type; a null result
// means the host offers nothing under that name.
template <class T>
T* Request(LWGlobalFunc global, const char* name) {
    return static_cast<T*>(global(name, 0));
}

}  // namespace

CvLWGlobals& CvLWGlobal() {
    return Module().globals;
}

const CvLWProductVersion& CvLWProduct() {
    return Module().product;
}

// Worked example: 0x007200A0 gives build 0x00A = 10, minor 2 and major 7; bits 0 to 3 and bits
// above 23 take no part.
CvLWProductVersion CvLWDecodeProductInfo(uintptr_t value) {
    CvLWProductVersion v;
    v.build = static_cast<int>((value >> 4) & 0xFFF);
    v.minor = static_cast<int>((value >> 16) & 0xF);
    v.major = static_cast<int>((value >> 20) & 0xF);
    return v;
}

LWModCommand* CvLWCommand() {
    return &Module().command;
}

void* CvLWStartup() {
    std::string folder;
    // Order matters when the value exists: the folder is set first, then the string machinery
    // starts, then the English table loads.
    if (CvLWReadDirectoryValue("Resource Directory", &folder)) {
        CvSetResourceDirectory(UIString(folder.c_str()));
        CvStartupI8N();
        CvLoadLanguageStringtable("English");
    } else {
        // Nothing of an earlier start-up in this process may stay: its folder and texts would
        // stand in for a value that is no longer there.
        CvSetResourceDirectory(UIString(""));
        CvForgetLanguageStringtable();
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(4));
}

void CvLWShutdown(void*) {
    // The string table is released before the shut-down callbacks run, and the flag is cleared so
    // the next activation in this process registers the formats again.
    CvShutdownStringtable();
    // What the activations registered (the format registries) goes with the module: the host
    // unloads it after this, and a later load registers afresh.
    CvRunShutdownCallbacks();
    Module().formatsRegistered = false;
    CvDebugLog("MoraineQuit");  // the debug log is closed, as the other bridges' shut-down does
}

int CvLWAcquireGlobals(LWGlobalFunc global) {
    CvLWGlobals& g = Module().globals;
    const int major = Module().product.major;
    // Each service is stored as soon as it arrives, so when a later request fails, the earlier
    // ones stay set from this call. The surface functions are requested for every host version.
    if (!(g.surfaces = Request<LWSurfaceFuncs>(global, "Surface Functions 2")))
        return 0;
    if (major != 6 && major != 7) {
        // A host version we do not know: its services are not used, nor are those a previous
        // activation left behind.
        g.sceneObjects = nullptr;
        g.channelInfo = nullptr;
        g.textures = nullptr;
        return 0;
    }
    // Version 7 asks for the newer service names; version 6 asks for the older ones.
    const bool seven = major == 7;
    if (!(g.sceneObjects = Request<LWSceneObjectFuncs>(global, seven ? "Scene Objects 4" : "Scene Objects 3")))
        return 0;
    if (!(g.channelInfo = Request<LWChannelInfoFuncs>(global, seven ? "Channel Info 2" : "Channel Info")))
        return 0;
    if (!(g.textures = Request<LWTextureFuncs>(global, seven ? "Texture Functions 2" : "Texture Functions")))
        return 0;
    if (!(g.query = Request<LWStateQueryFuncs>(global, "LWM: State Query 3")))
        return 0;
    if (!(g.images = Request<LWImageListFuncs>(global, "LW Image List 3")))
        return 0;
    if (!(g.panels = Request<LWPanelFuncs>(global, "LWPanelServices")))
        return 0;
    if (!(g.messages = Request<LWMessageFuncs>(global, "Info Messages 2")))
        return 0;
    if (!(g.monitors = Request<LWMonitorFuncs>(global, "LWM: Dynamic Monitor")))
        return 0;
    g.surfaceEditor = Request<LWSurfEdFuncs>(global, "SurfaceEditor Functions");
    return g.surfaceEditor ? 1 : 0;
}

int CvLWActivate(int version, LWGlobalFunc global, void* local, void*) {
    ModuleState& m = Module();
    // The product is decoded before the version check, so CvLWProduct and the version choice in
    // CvLWAcquireGlobals follow this activation even when it is refused.
    m.product = CvLWDecodeProductInfo(reinterpret_cast<uintptr_t>(global("Product Info", 0)));
    if (version != 3)
        return 1;
    if (!m.formatsRegistered) {
        // The image formats first: channel images are loaded and saved through them.
        ImageIORegisterAllFormats();
        CvRegisterLWFormats();
        m.formatsRegistered = true;
    }
    // A failed acquisition returns before the copy, so m.command keeps the record of the previous
    // activation and no panel opens.
    if (CvLWAcquireGlobals(global) != 1)
        return 0;
    // The host's local record is ours to copy for as long as the module stays loaded; its size is
    // the host's pointer size times six.
    std::memcpy(&m.command, local, sizeof m.command);
    CvLWOpenMainPanel();
    return 0;
}

int CvLWOpenMainPanel() {
    LWPanelFuncs* panels = Module().globals.panels;
    // The panel is 296 by 232; its picture is drawn from x 0 and is 156 pixels wide, so it ends
    // left of the buttons at x 166.
    LWPanelID panel = panels->create("  version 1.0", nullptr);
    panels->set(panel, kLWPanWidth, &kPanelWidth);
    panels->set(panel, kLWPanHeight, &kPanelHeight);
    const struct {
        const char* key;
        LWCtlEventFunc event;
    } kButtons[] = {
        {"LW_TSRA_PaintLabel", CvLWPaintButton},
        {"LW_TSRA_UVRetrieveLabel", CvLWRetrieveUVsButton},
        {"LW_TSRA_TextureRetrieveLabel", CvLWRetrieveTexturesButton},
        {"LW_TSRA_SurfEditor", CvLWSurfaceEditorButton},
        {"LW_TSRA_HelpLabel", CvLWHelpButton},
    };
    // The buttons stack 35 apart: y is 20, 55, 90, 125 and 160 for the five entries, in the order
    // of kButtons.
    int y = 20;
    for (const auto& b : kButtons) {
        const LWPanControlDesc desc{kLWPanButton, kButtonWidth, nullptr};
        const CvI8NText label(b.key);
        LWControlID control = panels->addControl(panel, "ButtonControl", &desc, label.Get());
        panels->move(control, kButtonX, y);
        panels->setUserData(control, nullptr);
        panels->setEvent(control, b.event, nullptr);
        y += 35;
    }
    const LWPanDrawFunc draw = CvLWDrawPanelPicture;
    panels->set(panel, kLWPanUserDraw, &draw);
    panels->open(panel, kLWPanOpenStay);
    return 1;
}

const uint8_t* CvLWPanelPicture() {
    // A brush stroke over a dusk gradient, made once in memory.
    static const std::vector<uint8_t> picture = [] {
        std::vector<uint8_t> p(static_cast<size_t>(kCvLWPictureWidth) * kCvLWPictureHeight * 3);
        for (int row = 0; row < kCvLWPictureHeight; ++row) {
            for (int x = 0; x < kCvLWPictureWidth; ++x) {
                // t goes from 0 at row 0 to 1 at row 199, so the colour moves from (40, 50, 120)
                // at row 0 to (190, 110, 60) at row 199.
                const double t = static_cast<double>(row) / (kCvLWPictureHeight - 1);
                double r = 40 + 150 * t, g = 50 + 60 * t, b = 120 - 60 * t;
                // The stroke: a band along a sine curve, brightest at its middle.
                const double centre = 100 + 40 * std::sin(x / 24.0);
                const double d = std::fabs(row - centre);
                if (d < 14) {
                    const double k = 1.0 - d / 14.0;
                    r += (250 - r) * k;
                    g += (200 - g) * k;
                    b += (90 - b) * k;
                }
                uint8_t* px = &p[(static_cast<size_t>(row) * kCvLWPictureWidth + x) * 3];
                // Every channel stays within 0 to 255: the gradient peaks at 190, 110 and 120, and
                // the blend only moves toward 250, 200 and 90. The cast truncates the fraction.
                px[0] = static_cast<uint8_t>(r);
                px[1] = static_cast<uint8_t>(g);
                px[2] = static_cast<uint8_t>(b);
            }
        }
        return p;
    }();
    return picture.data();
}

int CvLWDrawPanelPicture(LWPanelID panel, void*, int) {
    LWPanelFuncs* panels = Module().globals.panels;
    const uint8_t* p = CvLWPanelPicture();
    // p walks the buffer in storage order. Row 0 is drawn at y 199 and row 199 at y 0, so the
    // picture appears flipped vertically on the panel.
    for (int row = 0; row < kCvLWPictureHeight; ++row)
        for (int x = 0; x < kCvLWPictureWidth; ++x, p += 3)
            panels->drawRGBPixel(panel, p[0], p[1], p[2], x, kCvLWPictureHeight - 1 - row);
    return 0;
}

void CvLWRunAction(const std::function<void()>& action) {
    CvLWErrorState = 0;
    try {
        // A fatal error of the core (a scan without an open edit) would end the host and lose the
        // user's work: inside the interception it ends this action only.
        if (!CvInterceptFatalError([&] {
                action();
                return 1;
            }))
            CvLWErrorState = 2;
    } catch (...) {
        CvLWErrorState = 2;
    }
    // Only state 2 shows the message; a state 1 set by the action itself passes silently here.
    if (CvLWErrorState == 2)
        CvLWShowException();
}

void CvLWShowInfoText(const char* line1, const char* line2) {
    if (LWMessageFuncs* messages = Module().globals.messages)
        messages->info(line1, line2);
}

void CvLWShowInfo(const char* key1, const char* key2) {
    const CvI8NText line1(key1), line2(key2);
    CvLWShowInfoText(line1.Get(), line2.Get());
}

int CvLWAsk(const char* titleKey, const char* key2, const char* key3) {
    LWMessageFuncs* messages = Module().globals.messages;
    // Without the message service, the answer is 0, the same as a cancel, so callers stop.
    if (!messages)
        return 0;
    const CvI8NText title(titleKey), line2(key2), line3(key3);
    return messages->okCancel(title.Get(), line2.Get(), line3.Get());
}

void CvLWShowErrorPanel(const char* key1, const char* key2) {
    LWPanelFuncs* panels = Module().globals.panels;
    if (!panels)
        return;
    const CvI8NText line1(key1), line2(key2);
    // The text control takes a null-terminated list of lines; the lines point into line1 and
    // line2, which outlive the panel call.
    const char* items[] = {line1.Get(), line2.Get(), nullptr};
    LWPanelID panel = panels->create("Error", nullptr);
    const LWPanControlDesc desc{kLWPanText, 0, items};
    panels->addControl(panel, "TextControl", &desc, "");
    panels->open(panel, kLWPanOpenWait);
}

void CvLWShowException() {
    CvLWShowInfo("LW_TSRA_Exception_line1", "LW_TSRA_Exception_line2");
}

void CvLWSurfaceEditorButton(LWControlID, void*) {
    CvLWRunAction([] {
        if (LWSurfEdFuncs* editor = Module().globals.surfaceEditor)
            editor->open(0);
    });
}

void CvLWHelpButton(LWControlID, void*) {
    CvLWRunAction([] {
        LWPanelFuncs* panels = Module().globals.panels;
        // Keys LW_TSRA_HelpLWLite_line1 to line8 are looked up into lines. The items are built
        // only after all eight exist, and they point into texts that live until the lambda
        // returns.
        std::vector<CvI8NText> lines;
        lines.reserve(8);
        for (int i = 1; i <= 8; ++i)
            lines.emplace_back(("LW_TSRA_HelpLWLite_line" + std::to_string(i)).c_str());
        std::vector<const char*> items;
        for (const CvI8NText& line : lines)
            items.push_back(line.Get());
        items.push_back(nullptr);
        LWPanelID panel = panels->create("Tessara Help", nullptr);
        const LWPanControlDesc desc{kLWPanText, 0, items.data()};
        panels->addControl(panel, "TextControl", &desc, "");
        panels->open(panel, kLWPanOpenWait);
    });
}
