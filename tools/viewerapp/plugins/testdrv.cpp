// testdrv.oxd: a render-driver plug-in. At start it registers the viewport renderer "test_driver";
// asked for that name it makes a driver whose version is "driverversion N" of its text file (135 by
// default); asked for the OpenGL configuration object it makes one whose vendor text is "vendor T".
// Every driver operation the engine calls is logged as 1000 + its position. With "failafter N" the
// driver reports itself failed (query 11) from its N + 1st asking on.
#include <cstring>

#include "ox_api.h"
#include "null_driver.h"
#include "plugin_script.h"

namespace {

std::string g_base;
std::multimap<std::string, std::string> g_script;

class RecordingDriver final : public TestNullDriver {
public:
    int Destroy() override {
        plugin_script::Log(g_base, 1001);
        delete this;
        return 1;
    }
    const char* GetName() override { return "test_driver"; }
    int GetVersion() override { return std::stoi(plugin_script::Value(g_script, "driverversion", "135")); }
    int Query(int code) override {
        if (code != kOxQueryFailed)
            return 0;
        const int after = std::stoi(plugin_script::Value(g_script, "failafter", "0"));
        return after > 0 && ++failedAsked_ > after ? 1 : 0;
    }
    int Notify(int code, void*) override {
        plugin_script::Log(g_base, 1035 * 100 + code);
        return 0;
    }

private:
    int failedAsked_ = 0;
};

class Config final : public plugin_script::Counted<ox_GLCONFIG> {
public:
    int ConfigureDisplay() override { return 0; }
    int GetVendorText(char* buffer, int size) override {
        std::string vendor = plugin_script::Value(g_script, "vendor");
        if (!buffer || size <= 0 || vendor.empty())
            return 0;
        std::strncpy(buffer, vendor.c_str(), static_cast<size_t>(size) - 1);
        buffer[size - 1] = 0;
        return 1;
    }
};

}  // namespace

extern "C" intptr_t OxDLLFunc(int command, void* p1, void* p2) {
    plugin_script::Received(reinterpret_cast<const void*>(&OxDLLFunc), command, g_base, g_script);
    switch (command) {
    case kOxCmdVersion:
        return kOxApiVersion;
    case kOxCmdStart:
        static_cast<OX_API*>(p1)->RegisterExtension(static_cast<HMODULE>(p2), "test_driver", 16, u"Test driver");
        return kOxStartAccepted;
    case kOxCmdCreateObject: {
        const char* name = static_cast<const char*>(p1);
        if (std::strcmp(name, "test_driver") == 0)
            return reinterpret_cast<intptr_t>(static_cast<ox_DRIVER*>(new RecordingDriver));
        if (std::strcmp(name, kOxGLConfigName) == 0)
            return reinterpret_cast<intptr_t>(static_cast<ox_GLCONFIG*>(new Config));
        return 0;
    }
    default:
        return 0;
    }
}
