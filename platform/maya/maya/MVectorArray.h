/*
 * An MVector array that inherits every operation and constructor of MValueArray.
 */
#pragma once

#include "maya/MValueArray.h"
#include "maya/MVector.h"

class MVectorArray : public MValueArray<MVector> {
public:
    using MValueArray<MVector>::MValueArray;
};
