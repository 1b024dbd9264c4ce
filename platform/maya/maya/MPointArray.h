/*
 * MPoint values in an MValueArray, reusing its constructors with no additions.
 */
#pragma once

#include "maya/MPoint.h"
#include "maya/MValueArray.h"

class MPointArray : public MValueArray<MPoint> {
public:
    using MValueArray<MPoint>::MValueArray;
};
