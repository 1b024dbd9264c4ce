/*
 * Array of MFloatPoint values, constructed and used exactly as MValueArray<MFloatPoint>.
 */
#pragma once

#include "maya/MFloatPoint.h"
#include "maya/MValueArray.h"

class MFloatPointArray : public MValueArray<MFloatPoint> {
public:
    using MValueArray<MFloatPoint>::MValueArray;
};
