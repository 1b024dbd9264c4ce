// State shared by the stand-in's sources.
#pragma once

#include "max/max.h"
#include "max_host.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace maximpl {

struct Plugin {
    std::string path, description;
    HMODULE module = nullptr;
    int classes = 0;
    unsigned long version = 0;
    BOOL (*dllMain)(HINSTANCE, DWORD, LPVOID) = nullptr;
    std::vector<ClassDesc*> descriptors;
};

struct Rollup {
    std::string title, templateName;
    HWND window = nullptr;
    int category = 0;
};

struct Host {
    std::vector<Plugin> plugins;
    std::vector<maxhost::DllMainCall> dllMainCalls;
    std::vector<Rollup> rollups;
    ClassDesc* utilityClass = nullptr;
    UtilityObj* utility = nullptr;
    int completeRedraws = 0, viewRedraws = 0;
    std::vector<maxhost::MouseMessage> mouseMessages;
    std::vector<HWND> registeredDialogs;
    std::vector<maxhost::WindowPosCall> windowPosCalls;
    std::vector<std::string> log;
    std::string fileName;
    TimeValue time = 0;
};

Host& State();
std::atomic<int>& OffThread();
/// True on the main thread; elsewhere counts the call and gives false.
bool OnMainThread();
void Log(const std::string& line);
/// Registers the custom control classes (once).
void RegisterControls();
/// The command panel the roll-ups live in.
HWND CommandPanel();

}  // namespace maximpl

namespace maximpl {
// The scene behind the interface (scene.cpp).
int SelectedNodeCount();
INode* SelectedNode(int i);
void ResetScene();
}  // namespace maximpl
