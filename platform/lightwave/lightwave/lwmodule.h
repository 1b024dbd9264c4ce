// Modeler plug-in modules: the descriptor a module exports, the global function that hands out
// the host's services by name, and the activation of a server.
#pragma once

#include <cstdint>

/// The global function: the service record (or, for "Product Info", a packed number) of that
/// name, null when the host has none. use is passed through (0 for a transient request).
using LWGlobalFunc = void* (*)(const char* name, int use);

/// A server's activation: version (3 for this host), the global function, the class's local
/// record (for "CommandSequence" an LWModCommand) and the server's data. 0 for done; 1 for a
/// version the server does not take; other values are the server's own errors.
using LWActivateFunc = int (*)(int version, LWGlobalFunc global, void* local, void* serverData);

struct LWServerRecord {
    const char* className;      // "CommandSequence"
    const char* name;           // the command's name
    LWActivateFunc activate;
    void* tagInfo;              // unused by this host
};

/// The data export "_mod_descrip" of every module. serverDefs ends with a record whose fields are
/// all null; the host reads at most kLWMaxServers records before that.
struct LWModuleDescriptor {
    uint32_t sysSync;           // kLWModuleSync
    uint32_t sysVersion;        // kLWModuleVersion
    uint32_t sysMachine;
    void* (*startup)();         // a null result refuses the load
    void (*shutdown)(void* serverData);  // gets what startup returned
    LWServerRecord* serverDefs;
};

constexpr uint32_t kLWModuleSync = 0x04121994;
constexpr uint32_t kLWModuleVersion = 3;
constexpr int kLWMaxServers = 64;

/// "Product Info" packs the version: build = (v >> 4) & 0xFFF, minor = (v >> 16) & 0xF,
/// major = (v >> 20) & 0xF.
constexpr uint32_t kLWDefaultProductInfo = 0x00710042;
