// Base of the file types a plug-in adds. The host makes one object per file operation with the
// creator the plug-in registered ("file -import", "file -exportAll", "file -exportSelected").
#pragma once

#include "maya/MFileObject.h"
#include "maya/MStatus.h"
#include "maya/MString.h"

class MPxFileTranslator {
public:
    enum FileAccessMode {
        kUnknownAccessMode = 0,
        kOpenAccessMode,
        kReferenceAccessMode,
        kImportAccessMode,
        kSaveAccessMode,
        kExportAccessMode,
        kExportActiveAccessMode,
    };
    enum MFileKind { kIsMyFileType = 0, kCouldBeMyFileType = 1, kNotMyFileType = 2 };

    MPxFileTranslator() = default;
    virtual ~MPxFileTranslator() = default;

    virtual MStatus reader(const MFileObject& file, const MString& optionsString, FileAccessMode mode);
    virtual MStatus writer(const MFileObject& file, const MString& optionsString, FileAccessMode mode);
    virtual bool haveReadMethod() const;
    virtual bool haveWriteMethod() const;
    virtual MString defaultExtension() const;
    virtual bool canBeOpened() const;
    virtual MFileKind identifyFile(const MFileObject& file, const char* buffer, short size) const;
};
