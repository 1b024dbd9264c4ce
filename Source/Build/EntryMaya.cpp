// The Maya plug-in's entry and exit, built once per Maya version: CV_MAYA_API_VERSION names the
// API ("400", "450", "300") and CV_MAYA_VERSION the Maya version whose install key is read.
#include "CvInstallPaths.h"
#include "CvMayaCommandPort.h"
#include "CvMayaCommands.h"
#include "CvMayaCourier.h"
#include "CvMayaMaterialImporter.h"
#include "CvStartup.h"
#include "CvTranslator.h"
#include "Courier.h"
#include "UIString.h"

#include "maya/MFnPlugin.h"
#include "maya/MGlobal.h"

#define CV_EXPORT __attribute__((visibility("default")))

extern "C" CV_EXPORT const char MApiVersion[] = CV_MAYA_API_VERSION;

#ifdef CV_MAYA_VERSION
const char* CvBuildMayaVersion() {
    return CV_MAYA_VERSION;
}
#endif

extern "C" CV_EXPORT MStatus initializePlugin(MObject object) {
    MFnPlugin plugin(object, "Corvane", "1.1", "Any");
    CvMayaSetMainThread();
    CvMayaResetCommandState();
    UIString transfer;
    CvGetTransferPath(transfer);
    CvMayaSetTransferPath(transfer);
    for (const CvMayaCommandEntry* c = CvMayaCommandTable; c->name; ++c)
        plugin.registerCommand(c->name, c->creator);
    MStatus status = plugin.registerFileTranslator("Corvane", "CvTranslator.rgb", CvTranslator::creator,
                                                   "CvExportOptions", "ascii=0", /*requiresFullMel=*/true);
    if (!status) {
        status.perror("registerFileTranslator");
        return status;
    }
    MGlobal::executeCommand("source \"Corvane\";", /*displayEnabled=*/false, /*undoEnabled=*/false);
    MGlobal::executeCommand("CreateCorvaneMenu();", /*displayEnabled=*/false, /*undoEnabled=*/false);
    CvStartupCore();
    CvStartupCourier();
    UIString folder;
    CvFileNameForMeta(folder, "App:ExporterMaya");
    CvSetBasePath(UIStringConcat(folder, UIString::FromText("/bin/plug-ins/")));
    return MStatus::kSuccess;
}

extern "C" CV_EXPORT MStatus uninitializePlugin(MObject object) {
    MFnPlugin plugin(object, "Unknown", "Unknown", "Any");
    MGlobal::executeCommand("DestroyCorvaneMenu()", /*displayEnabled=*/false, /*undoEnabled=*/false);
    for (const char* const* name = CvMayaCommandExitOrder; *name; ++name)
        plugin.deregisterCommand(*name);
    MStatus status = plugin.deregisterFileTranslator("Corvane");
    if (!status) {
        status.perror("deregisterFileTranslator");
        return status;
    }
    // A document request waiting for this thread would wait in vain: it ends now, and the courier's
    // threads are joined before the library goes.
    CvMayaCancelDocumentRequests();
    CvShutdownCore();
    CvMayaSetHeldProject(nullptr);
    CvMayaClearMaterialCaches();
    if (CvCloseCommandPort())
        MGlobal::executeCommand("commandPort -close -name CorvanePort", /*displayEnabled=*/true, /*undoEnabled=*/false);
    return MStatus::kSuccess;
}
