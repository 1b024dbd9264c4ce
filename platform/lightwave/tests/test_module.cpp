// A Modeler module for the host tests: one command-sequence server whose activation acquires the
// globals, keeps a copy of the local and opens a panel of five buttons. The tests reach the
// acquired records through the exported Test* functions.
#include "lightwave/lwglobals.h"
#include "lightwave/lwmeshedit.h"
#include "lightwave/lwmodule.h"
#include "lightwave/lwpanel.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace {

// Counts of Startup and Shutdown calls, read back through TestStartups and TestShutdowns.
int g_startups = 0;
int g_shutdowns = 0;
// Zero-filled until an Activate with version 3 copies the host's local record in; TestLocal hands
// out its address.
LWModCommand g_local{};
// Keyed by the global's name, plus "major", "minor" and "build" for the split product info; a name
// the host answers with null still gets an entry.
std::map<std::string, void*> g_globals;
// Index of the last pressed button, or -1 before any press.
int g_pressed = -1;
void* g_pressedData = nullptr;
// Set only by an Activate with version 3; Draw and TestHelpPanel use it, so they need that
// activation first.
LWPanelFuncs* g_panels = nullptr;

void* Startup() {
    ++g_startups;
    return reinterpret_cast<void*>(4);
}

void Shutdown(void*) {
    ++g_shutdowns;
}

// The event data is the button's index, 0 to 4, packed into the pointer by Activate; index 4, the
// Help button, throws out of the callback after the press is recorded.
void Pressed(LWControlID, void* data) {
    g_pressedData = data;
    g_pressed = static_cast<int>(reinterpret_cast<intptr_t>(data));
    if (g_pressed == 4)
        throw std::runtime_error("help button failed");
}

// Paints one red pixel at column 0, row 199.
int Draw(LWPanelID panel, void*, int) {
    g_panels->drawRGBPixel(panel, 255, 0, 0, 0, 199);
    g_panels->drawRGBPixel(panel, 0, 255, 0, 500, 500);  // off the panel: ignored
    return 0;
}

int Activate(int version, LWGlobalFunc global, void* local, void*) {
    // Product Info is split as a packed integer: 0x351230 gives major 3, minor 5 and build 0x123
    // (291).
    const uintptr_t info = reinterpret_cast<uintptr_t>(global("Product Info", 0));
    g_globals["major"] = reinterpret_cast<void*>((info >> 20) & 0xF);
    g_globals["minor"] = reinterpret_cast<void*>((info >> 16) & 0xF);
    g_globals["build"] = reinterpret_cast<void*>((info >> 4) & 0xFFF);
    // The version fields are recorded even when the version is refused; any version but 3 returns
    // 1 before anything else is acquired.
    if (version != 3)
        return 1;
    for (const char* name : {"Surface Functions 2", "Scene Objects 4", "Channel Info 2", "Texture Functions 2",
                             "LWM: State Query 3", "LW Image List 3", "LWPanelServices", "Info Messages 2",
                             "LWM: Dynamic Monitor", "SurfaceEditor Functions"})
        g_globals[name] = global(name, 0);
    // Copies sizeof(LWModCommand) bytes, so local must point at least that far; the tests read
    // this copy through TestLocal.
    std::memcpy(&g_local, local, sizeof g_local);
    g_panels = static_cast<LWPanelFuncs*>(g_globals["LWPanelServices"]);

    // A 296 by 232 panel; its title is passed as given, leading spaces included.
    LWPanelID panel = g_panels->create("  version 1.0", nullptr);
    const int width = 296, height = 232;
    g_panels->set(panel, kLWPanWidth, &width);
    g_panels->set(panel, kLWPanHeight, &height);
    const char* labels[] = {"Paint", "UV", "Textures", "Surface", "Help"};
    for (int i = 0; i < 5; ++i) {
        const LWPanControlDesc desc{kLWPanButton, 150, nullptr};
        LWControlID c = g_panels->addControl(panel, "ButtonControl", &desc, labels[i]);
        // Buttons stack 35 pixels apart at x 166, so their tops are 20, 55, 90, 125 and 160.
        g_panels->move(c, 166, 20 + 35 * i);
        g_panels->setUserData(c, nullptr);
        // The index rides in the event data, while the user data was cleared just before.
        g_panels->setEvent(c, Pressed, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    }
    // set receives the address of a function pointer, so the pointer is held in a named local.
    const LWPanDrawFunc draw = Draw;
    g_panels->set(panel, kLWPanUserDraw, &draw);
    g_panels->open(panel, kLWPanOpenStay);
    return 0;
}

// The all-null record ends the list.
LWServerRecord g_servers[] = {
    {"CommandSequence", "Tessara", Activate, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

extern "C" {

#ifdef TEST_MODULE_FOREIGN
// The foreign build differs only in the first field, which is not kLWModuleSync.
LWModuleDescriptor _mod_descrip = {0x12345678, kLWModuleVersion, 0x300, Startup, Shutdown, g_servers};
#else
LWModuleDescriptor _mod_descrip = {kLWModuleSync, kLWModuleVersion, 0x300, Startup, Shutdown, g_servers};
#endif

int TestStartups() { return g_startups; }
int TestShutdowns() { return g_shutdowns; }
int TestPressed() { return g_pressed; }
// Null both for names never acquired and for globals the host returned as null.
void* TestGlobal(const char* name) {
    auto it = g_globals.find(name);
    return it == g_globals.end() ? nullptr : it->second;
}
const LWModCommand* TestLocal() { return &g_local; }

// The help panel: eight text lines, opened to wait.
int TestHelpPanel() {
    const char* lines[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", nullptr};
    // Needs an Activate with version 3 first for g_panels; the line list ends in a null entry, and
    // the result is whatever open returns after the wait.
    LWPanelID panel = g_panels->create("Tessara Help", nullptr);
    const LWPanControlDesc desc{kLWPanText, 0, lines};
    g_panels->addControl(panel, "TextControl", &desc, "");
    return g_panels->open(panel, kLWPanOpenWait);
}

}  // extern "C"
