/*
 * Implements the cv3 file translator. reader loads a file into a CvScene and imports that scene
 * into Maya. writer exports Maya into a CvScene and saves it. CvTranslatorOptions turns Maya's
 * option string into the space-separated form the save takes. Each path prints timing or failure
 * lines; a load failure returns before any import, and a text that is too long returns before any
 * save.
 */
#include "CvTranslator.h"

#include "CvCommon.h"
#include "CvMayaExport.h"
#include "CvMayaImportScene.h"
#include "CvScene.h"
#include "ModelIO.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "UIString.h"
#include "printable.h"

#include "maya/MFileObject.h"
#include "maya/MStringArray.h"

#include <cstdio>
#include <vector>

void* CvTranslator::creator() {
    return new CvTranslator();
}

MString CvTranslatorOptions(const MString& options) {
    static const char* const kKeys[] = {"groups", "materials", "ptgroups", "normals", "smoothing", "ascii"};
    MString out;
    MStringArray items;
    options.split(';', items);
    for (unsigned i = 0; i < items.length(); ++i) {
        MStringArray pair;
        items[i].split('=', pair);
        // Items without "=", such as the empty item after a trailing ";", are skipped.
        if (pair.length() < 2)
            continue;
        for (const char* key : kKeys)
            if (pair[0] == key)
                out += MString(key) + "=" + (pair[1].asInt() > 0 ? "1" : "0") + " ";
    }
    return out;
}

MStatus CvTranslator::reader(const MFileObject& file, const MString&, FileAccessMode) {
    MString name = file.fullName();
    CvScene scene;
    uint32_t t0 = CvMilliseconds();
    std::printf("Loading CvScene: %lu\n", static_cast<unsigned long>(t0));
    int loaded = SceneIOLoad(&scene, UIString::FromText(name.asChar()), nullptr, nullptr);
    uint32_t t1 = CvMilliseconds();
    std::printf("Start Importing scene to Maya    Time:%lu   time lapsed:%lu\n", static_cast<unsigned long>(t1),
                static_cast<unsigned long>(t1 - t0));
    // Any return other than 1 counts as failure, and CvMayaImportScene is then never called.
    if (loaded != 1) {
        std::fprintf(stderr, "%s could not be read as a cv3 scene: %s\n", printable::Line(name.asChar()).c_str(),
                     printable::Line(SceneIOGetLastError()).c_str());
        return MStatus::kFailure;
    }
    CvMayaImportScene(&scene);
    uint32_t t2 = CvMilliseconds();
    std::printf("Finished Importing scene to Maya    Time:%lu   time lapsed:%lu\n", static_cast<unsigned long>(t2),
                static_cast<unsigned long>(t2 - t1));
    return MStatus::kSuccess;
}

MStatus CvTranslator::writer(const MFileObject& file, const MString& options, FileAccessMode mode) {
    MString name = file.fullName();
    MString sceneOptions = CvTranslatorOptions(options);
    CvScene scene;
    // The mode kExportActiveAccessMode asks for the selection only; every other mode exports the
    // whole scene.
    CvMayaExportScene(&scene, mode == kExportActiveAccessMode ? 1 : 0, 0, 0);
    // A name cut to what the file holds would not be found again when the file is read back.
    const std::vector<Cv3LongText> tooLong = CvCv3LongTexts(scene);
    if (!tooLong.empty()) {
        std::fprintf(stderr, "%s was not written: the file holds texts of at most %d characters, and these are longer: %s\n",
                     printable::Line(name.asChar()).c_str(), kCv3MaxNameChars,
                     printable::Line(CvCv3DescribeLongTexts(tooLong)).c_str());
        return MStatus::kFailure;
    }
    // The scene's own file name and image folder only tell where it came from: the text form
    // cuts them, and the user is told once.
    const bool textForm = ModelIOUtilGetIntOption(sceneOptions.asChar(), "ascii", 0) != 0;
    // The cut text is worked out before saving but shown only after the save succeeds, so a failed
    // save prints only its own error.
    const std::string cut = textForm ? CvCv3TextFormCuts(scene) : std::string();
    if (SceneIOSave(&scene, UIString::FromText(name.asChar()), "CV3", sceneOptions.asChar(), nullptr) != 1) {
        std::fprintf(stderr, "%s could not be written: %s\n", printable::Line(name.asChar()).c_str(),
                     printable::Line(SceneIOGetLastError()).c_str());
        return MStatus::kFailure;
    }
    if (!cut.empty())
        std::fprintf(stderr, "Warning: %s: %s\n", printable::Line(name.asChar()).c_str(), printable::Line(cut).c_str());
    return MStatus::kSuccess;
}
