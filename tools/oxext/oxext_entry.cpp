// oxext.oxd: services the engine and the format plug-ins ask for by name. At start the plug-in
// registers them; asked for a name it answers a new object, owned by the caller.
#include <cstring>

#include "ox_api.h"
#include "oxext_kfsave.h"
#include "oxext_nurbs.h"
#include "oxext_tcb.h"

namespace {

OX_API* g_api = nullptr;  // the engine that started the plug-in; warnings go to its log

}  // namespace

extern "C" __attribute__((visibility("default"))) intptr_t OxDLLFunc(int command, void* p1, void* p2) {
    switch (command) {
    case kOxCmdVersion:
        return kOxApiVersion;
    case kOxCmdStart: {
        auto* api = static_cast<OX_API*>(p1);
        auto* module = static_cast<HMODULE>(p2);
        g_api = api;
        api->RegisterExtension(module, "NURBS", 0, u"NURBS surfaces tessellated into a mesh");
        api->RegisterExtension(module, "TCB", 0, u"Kochanek-Bartels spline through keys");
        api->RegisterExtension(module, "KFSAVE", 0, u"Keyframe collector for scene writers");
        return kOxStartAccepted;
    }
    case kOxCmdCreateObject: {
        const char* name = static_cast<const char*>(p1);
        if (!name)
            return 0;
        if (std::strcmp(name, "TCB") == 0)
            return reinterpret_cast<intptr_t>(static_cast<ox_SPLINE*>(new oxext::TcbSpline));
        if (std::strcmp(name, "NURBS") == 0)
            return reinterpret_cast<intptr_t>(static_cast<ox_NURBS*>(new oxext::NurbsService(g_api)));
        if (std::strcmp(name, "KFSAVE") == 0)
            return reinterpret_cast<intptr_t>(static_cast<ox_KFSAVE*>(new oxext::KeyframeCollector(g_api)));
        return 0;
    }
    default:
        return 0;
    }
}
