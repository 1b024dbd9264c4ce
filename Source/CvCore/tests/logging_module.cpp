// A module that logs, as a bridge plug-in does inside its host: the debug-log tests load it, have it
// write a message and unload it, over and over.
#include "CvCommon.h"

extern "C" __attribute__((visibility("default"))) int CvTestModuleLog(const char* message) {
    return CvDebugLog(message);
}
