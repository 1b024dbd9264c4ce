// The 3ds max plug-in's classes and their life: the utility singleton, the lifetime of the shared
// core, the two class descriptors the library publishes, and the shut-down when it is unloaded.
#pragma once

#include "UIString.h"
#include "max/max.h"

#include <cstdint>

// Class ids of the two published classes.
inline constexpr uint32_t kCvMaxPluginClassA = 0x7dd23430;
inline constexpr uint32_t kCvMaxPluginClassB = 0x02a080f3;
inline constexpr uint32_t kMercatorClassA = 0x5c71f6f6;
inline constexpr uint32_t kMercatorClassB = 0x395b79d7;

/// The utility of the Utilities panel, one per process. It is not freed when the host closes the
/// utility (DeleteThis does nothing); the library's shut-down frees it.
class CvMaxPlugin : public UtilityObj {
public:
    CvMaxPlugin() = default;
    ~CvMaxPlugin() override = default;

    /// Adds the utility's roll-up pages; EndEditParams removes them.
    void BeginEditParams(Interface* ip, IUtil* iu) override;
    void EndEditParams(Interface* ip, IUtil* iu) override;
    void SelectionSetChanged(Interface*, IUtil*) override {}
    void DeleteThis() override {}
    void SetStartupParam(const char*) override {}

    HWND rollupMappingOptions = nullptr;  // roll-up 106 while the utility is open
    HWND rollupMain = nullptr;            // roll-up 101 while the utility is open
    IUtil* utilityInterface = nullptr;
    Interface* hostInterface = nullptr;
};

/// While it exists the shared core and the courier run: made with the first utility, deleted by
/// the library's shut-down.
class CvMaxCore {
public:
    /// CvStartupCore, then CvStartupCourier.
    CvMaxCore();
    /// CvShutdownCore.
    ~CvMaxCore();
    CvMaxCore(const CvMaxCore&) = delete;
    CvMaxCore& operator=(const CvMaxCore&) = delete;
};

/// The utility's descriptor.
class CvMaxPluginClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    /// The utility singleton; the first call starts the core and sets the base path. Null when the
    /// utility cannot be made (a later call tries again).
    void* Create(BOOL loading = FALSE) override;
    int BeginCreate(Interface*) override { return 0; }
    int EndCreate(Interface*) override { return 0; }
    const char* ClassName() override { return "Corvane"; }
    SClass_ID SuperClassID() override { return UTILITY_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(kCvMaxPluginClassA, kCvMaxPluginClassB); }
    const char* Category() override { return "Corvane"; }
    BOOL OkToCreate(Interface*) override { return TRUE; }
    DWORD InitialRollupPageState() override { return 0x7fffffff; }
    const char* InternalName() override { return "CvMaxPlugin"; }
    HINSTANCE HInstance() override;
};

/// The UV modifier's descriptor: answers as the utility's except for the names and ids.
class MercatorClassDesc : public CvMaxPluginClassDesc {
public:
    /// A new, empty modifier (as a Modifier*), null when allocation fails.
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "Flatmap"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(kMercatorClassA, kMercatorClassB); }
    const char* Category() override { return "UV Coordinate Modifiers"; }
    const char* InternalName() override { return "Mercator"; }
};

/// Descriptor 0 (the utility), 1 (the modifier); null for any other index.
ClassDesc* CvMaxClassDesc(int index);

/// The library's module handle, stored by DllMain on every call.
void CvMaxSetModuleHandle(HINSTANCE module);
HINSTANCE CvMaxModuleHandle();

/// The utility singleton, null before the first Create and after the shut-down.
CvMaxPlugin* CvMaxPluginInstance();

/// The folder of the library holding this code, with a trailing '/'; "" when it cannot be told.
UIString CvMaxLibraryFolder();

/// Frees the utility singleton, then the core (which shuts the core down). Runs on the host's
/// detach call on the main thread; with nothing made it only clears the (null) pointers.
void CvMaxPluginShutdown();
