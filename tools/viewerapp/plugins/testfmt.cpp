// testfmt.oxd: a format plug-in whose answers come from the text file beside it, so that tests can
// copy it under several names. Keys: "version N" (answer to 16), "start N" (answer to 1),
// "versiontext T", "description T", "guid {...}" (answer to 35, sixteen bytes as hex pairs),
// "commands N N ..." (the command list it sets at start), "answer C N" (answer N to command C),
// "extension NAME KIND DESCRIPTION" (registered at start).
#include <cstring>
#include <sstream>

#include "ox_api.h"
#include "plugin_script.h"

namespace {

std::string g_base;
std::multimap<std::string, std::string> g_script;

void Start(OX_API* api, HMODULE module) {
    std::istringstream commands(plugin_script::Value(g_script, "commands"));
    std::vector<int32_t> list;
    for (int32_t c; commands >> c;)
        list.push_back(c);
    if (!list.empty()) {
        list.push_back(0);
        api->SetPluginCommands(module, list.data());
    }
    auto range = g_script.equal_range("extension");
    for (auto it = range.first; it != range.second; ++it) {
        std::istringstream words(it->second);
        std::string name, description;
        int kind = 0;
        words >> name >> kind;
        std::getline(words >> std::ws, description);
        api->RegisterExtension(module, name.c_str(), kind, plugin_script::Widen(description).c_str());
    }
}

}  // namespace

extern "C" intptr_t OxDLLFunc(int command, void* p1, void* p2) {
    plugin_script::Received(reinterpret_cast<const void*>(&OxDLLFunc), command, g_base, g_script);
    auto range = g_script.equal_range("answer");
    for (auto it = range.first; it != range.second; ++it) {
        std::istringstream words(it->second);
        int c = 0;
        long long value = 0;
        if (words >> c >> value && c == command)
            return static_cast<intptr_t>(value);
    }
    switch (command) {
    case kOxCmdVersion:
        return std::stoi(plugin_script::Value(g_script, "version", "135"));
    case kOxCmdStart: {
        int answer = std::stoi(plugin_script::Value(g_script, "start", "1"));
        if (answer & 1)
            Start(static_cast<OX_API*>(p1), static_cast<HMODULE>(p2));
        return answer;
    }
    case kOxCmdVersionText:
    case kOxCmdDescription: {
        std::u16string text =
            plugin_script::Widen(plugin_script::Value(g_script, command == kOxCmdVersionText ? "versiontext" : "description"));
        std::memcpy(p1, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return 1;
    }
    case kOxCmdIdentifier: {
        std::string hex = plugin_script::Value(g_script, "guid");
        for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
            static_cast<uint8_t*>(p1)[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        return 1;
    }
    default:
        (void)p2;
        return 0;
    }
}
