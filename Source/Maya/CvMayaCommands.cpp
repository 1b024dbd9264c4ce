/*
 * Maya commands that export the scene to the paint or mapping application, bring UVs and materials
 * back, launch either application, write blank image files and open the command port. Each command
 * class hands its work to adapter functions and reports a failure as one stderr line with
 * MStatus::kFailure. Received data comes from the held project when there is one, else from the
 * transfer file at the path set by CvMayaSetTransferPath. CvMayaCommandTable maps the command
 * names to their creators, and CvMayaCommandExitOrder lists the same names in another order; both
 * end with nulls.
 */
#include "CvMayaCommands.h"

#include "Courier.h"
#include "CvImage.h"
#include "CvMayaCommandPort.h"
#include "CvMayaCourier.h"
#include "CvMayaExport.h"
#include "CvMayaMapNurbs.h"
#include "CvMayaUVImport.h"
#include "CvMayaUpdateMaterials.h"
#include "CvScene.h"
#include "ImageIO.h"
#include "MediaProject.h"
#include "SceneIO.h"
#include "printable.h"

#include "maya/MArgList.h"
#include "maya/MGlobal.h"
#include "maya/MPxCommand.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Guards g_transferPath, which CvMayaSetTransferPath and CvMayaTransferPath may reach from
// different threads.
std::mutex g_pathMutex;
UIString g_transferPath;
// Numbers the names given to unsaved scenes; only CvMayaResetCommandState sets it back to 0.
int g_unsavedCounter = 0;  // main thread only

// Commands report a failure with one line and MStatus::kFailure.
MStatus Fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return MStatus::kFailure;
}

// selectedOnly is 1 for CvExportSelected and 0 for CvExportToMoraine. The first argument picks the
// target: "CvExportSelected 1" goes to Tessara, while no argument or 0 goes to Flatmap.
MStatus Export(const MArgList& args, int selectedOnly) {
    // The port's result is not checked, so the export goes on whether or not the socket connected.
    CvOpenCommandPort();
    if (!CvCourier::Instance())
        return Fail("The bridge is not running: nothing was exported");
    bool toPaint = args.length() > 0 && args.asInt(0) != 0;
    // Also records the scene name, and a name for an unsaved scene uses up one counter value.
    UIString document = CvGetMayaSceneName();
    int ok = toPaint ? CvExportToTessara(document, selectedOnly, 0) : CvExportToFlatmap(document, selectedOnly, 0);
    if (!ok) {
        // The problem names paths and an application's name as others wrote them: escaped whole.
        const std::string why = CvLastExportProblem();
        return Fail(!why.empty() ? printable::Line(why)
                                 : std::string("The export to ") + (toPaint ? "Tessara" : "Flatmap") + " failed");
    }
    return MStatus::kSuccess;
}

// The received project's first scene, or the transfer file loaded into scene.
CvScene* ReceivedScene(MediaProject* held, std::unique_ptr<CvScene>& loaded) {
    // The caller must keep held alive for as long as it uses the returned scene.
    if (held)
        return held->GetNextScene(nullptr);
    // loaded belongs to the caller, so the returned pointer stays valid while that unique_ptr
    // lives. A failed load returns nullptr and leaves the empty scene in loaded.
    loaded = std::make_unique<CvScene>();
    if (SceneIOLoad(loaded.get(), CvMayaTransferPath(), nullptr, nullptr) == 1)
        return loaded.get();
    return nullptr;
}

class CvExportToMoraineCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList& args) override { return Export(args, 0); }
    static void* creator() { return new CvExportToMoraineCmd(); }
};

class CvExportSelectedCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList& args) override { return Export(args, 1); }
    static void* creator() { return new CvExportSelectedCmd(); }
};

// Paint selects Tessara, otherwise Flatmap. The two aliases below are the only instantiations.
template <bool Paint>
class CvLaunchCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList&) override {
        const char* application = Paint ? "Tessara" : "Flatmap";
        if (!CvCourier::Instance())
            return Fail("The bridge is not running");
        if (!CvCourier::Instance()->LaunchApplication(application, 0))
            return Fail(std::string(application) + " could not be started");
        return MStatus::kSuccess;
    }
    static void* creator() { return new CvLaunchCmd(); }
};
using CvLaunchFlatmapCmd = CvLaunchCmd<false>;
using CvLaunchTessaraCmd = CvLaunchCmd<true>;

class CvUpdateUVsCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList&) override {
        std::shared_ptr<MediaProject> held = CvMayaHeldProject();  // kept alive while in use
        std::unique_ptr<CvScene> loaded;
        CvScene* scene = ReceivedScene(held.get(), loaded);
        if (!scene)
            return Fail("CvUpdateUVs: no received scene and the transfer file could not be loaded");
        CvMayaImportUVs(scene);
        return MStatus::kSuccess;
    }
    static void* creator() { return new CvUpdateUVsCmd(); }
};

class CvUpdateMaterialsCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList&) override {
        auto current = MediaProject::Create();
        auto scene = std::make_unique<CvScene>();
        // The current Maya scene is exported first, so it can be compared with what came back.
        // CvMayaUpdateMaterials gets the received project first and the current one second.
        CvMayaExportScene(scene.get(), 0, 0, 0);
        current->AddScene(std::move(scene));
        std::shared_ptr<MediaProject> held = CvMayaHeldProject();
        if (held) {
            CvMayaUpdateMaterials(held.get(), current.get());
            return MStatus::kSuccess;
        }
        auto loaded = std::make_unique<CvScene>();
        if (SceneIOLoad(loaded.get(), CvMayaTransferPath(), nullptr, nullptr) != 1)
            return Fail("CvUpdateMaterials: no received project and the transfer file could not be loaded");
        // The loaded scene is wrapped in a project so that both paths call CvMayaUpdateMaterials
        // the same way.
        auto received = MediaProject::Create();
        received->AddScene(std::move(loaded));
        CvMayaUpdateMaterials(received.get(), current.get());
        return MStatus::kSuccess;
    }
    static void* creator() { return new CvUpdateMaterialsCmd(); }
};

class CvUpdateAllCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList&) override { return MStatus::kSuccess; }
    static void* creator() { return new CvUpdateAllCmd(); }
};

class CvCreateFileTexturesCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList& args) override {
        MStatus s1, s2, s3, s4;
        // Arguments: folder, file name, width, height. If any of the four is missing or has the
        // wrong type, the command fails before anything is written.
        MString folder = args.asString(0, &s1), file = args.asString(1, &s2);
        int width = args.asInt(2, &s3), height = args.asInt(3, &s4);
        if (!s1 || !s2 || !s3 || !s4)
            return Fail("CvCreateFileTextures: needs a folder, a file name, a width and a height");
        UIString extension;
        // The file's extension names the image format, so a name without one is refused before the
        // size is checked.
        if (!UIString::FromText(file.asChar()).Extension(extension) || extension.Length() == 0)
            return Fail("CvCreateFileTextures: " + printable::Line(file.asChar()) + " has no extension to name a format");
        if (width <= 0 || height <= 0)
            return Fail("CvCreateFileTextures: the size " + std::to_string(width) + " x " + std::to_string(height) +
                        " is not an image size");
        CvImage image;
        if (!image.Allocate(width, height, CVECOL_RGB24))
            return Fail("CvCreateFileTextures: no memory for the image");
        // The pixels are all zero, not what the allocation left there.
        std::memset(image.GetData(), 0, static_cast<size_t>(image.GetRowBytes()) * static_cast<size_t>(height));
        // The extension is uppercased into the format name: "paint.tga" is saved as "TGA" at
        // folder/paint.tga.
        std::string format = extension.Text();
        for (char& c : format)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        UIString path = UIString::FromText((folder + "/" + file).asChar());
        if (ImageIOSave(&image, path, format.c_str(), nullptr) != 1)
            return Fail("CvCreateFileTextures: could not write " + printable::Line(path.Text() ? path.Text() : ""));
        return MStatus::kSuccess;
    }
    static void* creator() { return new CvCreateFileTexturesCmd(); }
};

class CvEstablishConnectionCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList&) override {
        // Always succeeds as a command; whether the port connected shows only in the printed line.
        std::fprintf(stderr, "%s\n", CvOpenCommandPort() == 1 ? "Connection made" : "Problem making connection");
        return MStatus::kSuccess;
    }
    static void* creator() { return new CvEstablishConnectionCmd(); }
};

class CvServeDocumentRequestCmd : public MPxCommand {
public:
    MStatus doIt(const MArgList&) override {
        CvMayaServeDocumentRequest();
        return MStatus::kSuccess;
    }
    static void* creator() { return new CvServeDocumentRequestCmd(); }
};

}  // namespace

// Each entry pairs a command name with its creator, and the {nullptr, nullptr} row marks the end.
const CvMayaCommandEntry CvMayaCommandTable[] = {
    {"CvExportToMoraine", CvExportToMoraineCmd::creator},
    {"CvExportSelected", CvExportSelectedCmd::creator},
    {"CvLaunchFlatmap", CvLaunchFlatmapCmd::creator},
    {"CvLaunchTessara", CvLaunchTessaraCmd::creator},
    {"CvUpdateUVs", CvUpdateUVsCmd::creator},
    {"CvUpdateMaterials", CvUpdateMaterialsCmd::creator},
    {"CvUpdateAll", CvUpdateAllCmd::creator},
    {"CvCreateFileTextures", CvCreateFileTexturesCmd::creator},
    {"CvMapNURBS", CvMapNURBSCmd::creator},
    {"CvEstablishConnection", CvEstablishConnectionCmd::creator},
    {kCvServeRequestCommand, CvServeDocumentRequestCmd::creator},
    {nullptr, nullptr},
};

// Holds the same eleven names as the table in a different order, ending with nullptr.
const char* const CvMayaCommandExitOrder[] = {
    "CvExportToMoraine", "CvExportSelected", "CvLaunchFlatmap", "CvLaunchTessara", "CvUpdateUVs",
    "CvUpdateMaterials", "CvCreateFileTextures", "CvMapNURBS", "CvUpdateAll", "CvEstablishConnection",
    kCvServeRequestCommand, nullptr,
};

UIString CvGetMayaSceneName() {
    MString name;
    // Returns an empty name when the scene has never been saved.
    MGlobal::executeCommand("file -q -sn", name, /*displayEnabled=*/false, /*undoEnabled=*/false);
    UIString scene = UIString::FromText(name.asChar());
    if (name.isEmpty())
        scene = UIString::FromText(("MayaUnsaveFile" + std::to_string(g_unsavedCounter++)).c_str());
    // The chosen name is stored as the current scene name, whether it is real or made up.
    CvMayaSetCurrentSceneName(scene);
    return scene;
}

void CvMayaResetCommandState() {
    g_unsavedCounter = 0;
    // Drops the held project, so later updates fall back to the transfer file until a new one is
    // set.
    CvMayaSetHeldProject(nullptr);
    CvMayaSetCurrentSceneName(UIString());
}

void CvMayaSetTransferPath(const UIString& path) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_transferPath.CopyFrom(path);
}

UIString CvMayaTransferPath() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    // Returns a copy made under the lock, so later calls to CvMayaSetTransferPath do not change
    // it.
    return g_transferPath;
}
