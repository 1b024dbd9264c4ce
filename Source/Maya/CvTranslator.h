// The file type "Corvane": cv3 scenes opened into Maya and Maya scenes saved as cv3 through Maya's
// own file dialogs.
#pragma once

#include "maya/MPxFileTranslator.h"

class CvTranslator : public MPxFileTranslator {
public:
    ~CvTranslator() override = default;
    static void* creator();

    /// Loads a cv3 file and imports its scene. Failure, with one line and the scene unchanged,
    /// when the file does not load.
    MStatus reader(const MFileObject& file, const MString& options, FileAccessMode mode) override;
    /// Saves the whole scene, or the selection for "export selection", as cv3; the option "ascii"
    /// picks the text form. Failure, with one line, when the save fails (an old file stays). A
    /// text form that cut the scene's file name or image folder says so in one warning line.
    MStatus writer(const MFileObject& file, const MString& options, FileAccessMode mode) override;
    bool haveReadMethod() const override { return true; }
    bool haveWriteMethod() const override { return true; }
    MString defaultExtension() const override { return "cv3"; }
    bool canBeOpened() const override { return false; }
    MFileKind identifyFile(const MFileObject&, const char*, short) const override { return kNotMyFileType; }
};

/// The cv3 option text for Maya's translator options ("ascii=1;groups=0" gives
/// "ascii=1 groups=0 "): the known keys with a value, each as 1 or 0.
MString CvTranslatorOptions(const MString& options);
