// A small plug-in the host tests load: commands with int and string arguments, a command that
// runs MEL, and a file translator. Built twice: the second build (TEST_PLUGIN_SECOND) registers
// the same translator name, so its start-up fails.
#include "maya/MArgList.h"
#include "maya/MFnPlugin.h"
#include "maya/MGlobal.h"
#include "maya/MItDag.h"
#include "maya/MPxCommand.h"
#include "maya/MPxFileTranslator.h"
#include "maya/MStringArray.h"

#include <fstream>
#include <string>

#ifdef TEST_PLUGIN_SECOND
#define PREFIX "second"
extern "C" const char MApiVersion[] = "300";
#else
#define PREFIX "test"
extern "C" const char MApiVersion[] = "450";
#endif

namespace {

class EchoCmd : public MPxCommand {
public:
    static void* creator() { return new EchoCmd; }
    MStatus doIt(const MArgList& args) override {
        MStringArray words;
        for (unsigned int i = 0; i < args.length(); ++i)
            words.append(args.asString(i));
        setResult(words);
        return MStatus::kSuccess;
    }
};

class AddCmd : public MPxCommand {
public:
    static void* creator() { return new AddCmd; }
    MStatus doIt(const MArgList& args) override {
        int sum = 0;
        for (unsigned int i = 0; i < args.length(); ++i) {
            MStatus status;
            sum += args.asInt(i, &status);
            if (!status)
                return status;
        }
        setResult(sum);
        return MStatus::kSuccess;
    }
};

// Runs its first argument as MEL and answers the text result; a second argument of 1 has the host
// show the MEL as it runs.
class MelCmd : public MPxCommand {
public:
    static void* creator() { return new MelCmd; }
    MStatus doIt(const MArgList& args) override {
        MString result;
        const bool display = args.length() > 1 && args.asInt(1) == 1;
        MStatus status = MGlobal::executeCommand(args.asString(0), result, display);
        if (!status)
            return status;
        setResult(result);
        return MStatus::kSuccess;
    }
};

// Writes the option text and the names of the scene's meshes; reads such a file back by making
// one cube per name.
class TestTranslator : public MPxFileTranslator {
public:
    static void* creator() { return new TestTranslator; }
    MStatus writer(const MFileObject& file, const MString& options, FileAccessMode) override {
        std::ofstream out(file.fullName().asChar());
        out << options.asChar() << "\n";
        for (MItDag it(MItDag::kDepthFirst, MFn::kMesh); !it.isDone(); it.next()) {
            MDagPath path;
            it.getPath(path);
            out << path.partialPathName().asChar() << "\n";
        }
        return out ? MStatus::kSuccess : MStatus::kFailure;
    }
    MStatus reader(const MFileObject& file, const MString&, FileAccessMode) override {
        std::ifstream in(file.fullName().asChar());
        std::string line;
        if (!std::getline(in, line))
            return MStatus::kFailure;
        while (std::getline(in, line))
            MGlobal::executeCommand(MString("polyCube -n ") + line.c_str());
        return MStatus::kSuccess;
    }
    bool haveReadMethod() const override { return true; }
    bool haveWriteMethod() const override { return true; }
    MString defaultExtension() const override { return "tst"; }
};

}  // namespace

MStatus initializePlugin(MObject obj) {
    MFnPlugin plugin(obj, "Tester", "2.0", "Any");
    plugin.registerCommand(PREFIX "Echo", EchoCmd::creator);
    plugin.registerCommand(PREFIX "Add", AddCmd::creator);
    plugin.registerCommand(PREFIX "Mel", MelCmd::creator);
    MStatus status = plugin.registerFileTranslator("TestFormat", "test.rgb", TestTranslator::creator, "CvExportOptions",
                                                   "ascii=0", true);
    if (!status) {
        status.perror("registerFileTranslator");
        return status;
    }
    MGlobal::executeCommand("source \"Corvane\";");
    MGlobal::executeCommand("CreateCorvaneMenu();");
    return MStatus::kSuccess;
}

MStatus uninitializePlugin(MObject obj) {
    MFnPlugin plugin(obj);
    MGlobal::executeCommand("DestroyCorvaneMenu()");
    plugin.deregisterCommand(PREFIX "Echo");
    plugin.deregisterCommand(PREFIX "Add");
    plugin.deregisterCommand(PREFIX "Mel");
    MStatus status = plugin.deregisterFileTranslator("TestFormat");
    if (!status)
        status.perror("deregisterFileTranslator");
    return status;
}
