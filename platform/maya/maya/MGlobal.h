// Host-wide services: running MEL, the active selection, deleting objects.
#pragma once

#include "maya/MObject.h"
#include "maya/MStatus.h"
#include "maya/MString.h"

class MDoubleArray;
class MIntArray;
class MSelectionList;
class MStringArray;

class MGlobal {
public:
    enum ListAdjustment { kReplaceList = 0, kXORWithList = 1, kAddToList = 2, kRemoveFromList = 3 };

    /// Runs MEL text (one or more statements) on the calling thread, which must be the main
    /// thread. With displayEnabled the text is echoed to the standard output. The text is
    /// recorded in the host's command log. Fails when a statement fails; the statements before it
    /// have run. The result forms convert the last statement's result: a number or a text to a
    /// one-element array, an int to a double and back, numbers to text; a failed conversion fails.
    static MStatus executeCommand(const MString& command, bool displayEnabled = false, bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, int& result, bool displayEnabled = false, bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, double& result, bool displayEnabled = false, bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, MString& result, bool displayEnabled = false, bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, MStringArray& result, bool displayEnabled = false, bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, MIntArray& result, bool displayEnabled = false, bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, MDoubleArray& result, bool displayEnabled = false, bool undoEnabled = false);

    static MStatus getActiveSelectionList(MSelectionList& list);
    static MStatus setActiveSelectionList(const MSelectionList& list, ListAdjustment mode = kReplaceList);
    static MStatus clearSelectionList();
    /// Changes the active selection by what the name finds (see MSelectionList::add); fails and
    /// changes nothing when the name finds nothing.
    static MStatus selectByName(const MString& name, ListAdjustment mode = kAddToList);
    /// Adds what the name finds to the list.
    static MStatus getSelectionListByName(const MString& name, MSelectionList& list);
    /// Deletes a node; a DAG node goes with everything below it. Its connections, set
    /// memberships and selection entries go too.
    static MStatus removeFromModel(const MObject& object);
};
