// Base of the commands a plug-in adds to MEL. The host makes one object per run with the
// creator the plug-in registered, calls doIt with the arguments and deletes the object (no undo
// queue is kept, whatever isUndoable answers).
#pragma once

#include "maya/MArgList.h"
#include "maya/MStatus.h"
#include "maya/MString.h"

class MDoubleArray;
class MIntArray;
class MStringArray;

class MPxCommand {
public:
    MPxCommand() = default;
    virtual ~MPxCommand() = default;

    virtual MStatus doIt(const MArgList& args) = 0;
    virtual MStatus undoIt();
    virtual MStatus redoIt();
    virtual bool isUndoable() const;
    virtual bool hasSyntax() const;

    /// The result MEL sees for the running command.
    static void setResult(int value);
    static void setResult(double value);
    static void setResult(const MString& value);
    static void setResult(const char* value);
    static void setResult(const MStringArray& value);
    static void setResult(const MIntArray& value);
    static void setResult(const MDoubleArray& value);
    /// Turns the result into a text array (if it is not one) and appends.
    static void appendToResult(const MString& value);
    static void clearResult();
};
