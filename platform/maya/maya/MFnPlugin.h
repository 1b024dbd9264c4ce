// Registration of a plug-in's commands and file translators, and the three exports the host
// looks for in a plug-in library.
#pragma once

#include "maya/MFnBase.h"
#include "maya/MString.h"

using MCreatorFunction = void* (*)();

class MFnPlugin : public MFnBase {
public:
    MFnPlugin() = default;
    /// Attaches to the plug-in object the host passes to initializePlugin and
    /// uninitializePlugin. The vendor and versions are kept the first time they are given.
    MFnPlugin(const MObject& plugin, const char* vendor = "Unknown", const char* version = "Unknown",
              const char* requiredApiVersion = "Any", MStatus* status = nullptr);

    MFn::Type type() const override { return MFn::kPlugin; }
    MString vendor(MStatus* status = nullptr) const;
    MString version(MStatus* status = nullptr) const;
    MString apiVersion(MStatus* status = nullptr) const;
    /// The plug-in's name: its file name without folder and extension.
    MString name(MStatus* status = nullptr) const;
    MString loadPath(MStatus* status = nullptr) const;

    /// Adds a MEL command; fails when a command or procedure of that name exists.
    MStatus registerCommand(const MString& commandName, MCreatorFunction creator);
    /// Fails when this plug-in registered no such command.
    MStatus deregisterCommand(const MString& commandName);
    /// Adds a file type; fails when a translator of that name exists.
    MStatus registerFileTranslator(const MString& translatorName, const char* pixmapName,
                                   MCreatorFunction creator, const char* optionsScriptName = nullptr,
                                   const char* defaultOptionsString = nullptr, bool requiresFullMel = false);
    MStatus deregisterFileTranslator(const MString& translatorName);

protected:
    bool accepts(const MObject& object) const override;
};

// What a plug-in library exports: the API version it was built for as zero-terminated text,
// and its entry and exit. The host finds them by their unmangled names; only C++ code calls them,
// so their C++ result type is no trouble (clang says so unless told).
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
extern const char MApiVersion[];
MStatus initializePlugin(MObject plugin);
MStatus uninitializePlugin(MObject plugin);
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif
