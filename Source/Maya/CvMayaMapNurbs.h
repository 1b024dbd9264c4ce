// The command "CvMapNURBS": every selected NURBS surface gets one UV per patch corner, the
// surfaces side by side along u so that together they fill the unit square.
#pragma once

#include "maya/MArgList.h"
#include "maya/MPxCommand.h"

class CvMapNURBSCmd : public MPxCommand {
public:
    /// Maps every NURBS surface at or below the selected objects (a surface reached twice is
    /// mapped twice); nothing selected changes nothing. Always success.
    MStatus doIt(const MArgList& args) override;
    static void* creator();
};
