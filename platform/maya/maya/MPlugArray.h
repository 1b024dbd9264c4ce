/*
 * Plug array that MPlug::connectedTo fills; inherits MValueArray's constructors, adds nothing.
 */
#pragma once

#include "maya/MPlug.h"
#include "maya/MValueArray.h"

class MPlugArray : public MValueArray<MPlug> {
public:
    using MValueArray<MPlug>::MValueArray;
};
