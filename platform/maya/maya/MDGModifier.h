// Queues changes to the dependency graph and makes them on doIt().
#pragma once

#include <vector>

#include "maya/MObject.h"
#include "maya/MPlug.h"
#include "maya/MStatus.h"
#include "maya/MString.h"

class MDGModifier {
public:
    MDGModifier() = default;
    virtual ~MDGModifier() = default;

    /// Queues a connection. Fails at once, queuing nothing, for null plugs and for plugs whose
    /// kinds cannot be connected.
    MStatus connect(const MPlug& source, const MPlug& destination);
    MStatus connect(const MObject& sourceNode, const MObject& sourceAttribute,
                    const MObject& destNode, const MObject& destAttribute);
    MStatus disconnect(const MPlug& source, const MPlug& destination);
    MStatus renameNode(const MObject& node, const MString& newName);
    MStatus deleteNode(const MObject& node);
    /// Makes the queued changes in order and empties the queue. A connection to a destination
    /// that another source already feeds fails (the old connection stays); connecting the same
    /// pair again is a success that changes nothing. Answers the first failure; the other
    /// changes are made.
    MStatus doIt();

    struct Operation {
        enum Kind { kConnect, kDisconnect, kRename, kDelete } kind;
        MPlug source, destination;
        MObject node;
        MString name;
    };

private:
    std::vector<Operation> ops_;
};
