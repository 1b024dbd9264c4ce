/*
 * MObject handles in an MValueArray, whose constructors it inherits unchanged.
 */
#pragma once

#include "maya/MObject.h"
#include "maya/MValueArray.h"

class MObjectArray : public MValueArray<MObject> {
public:
    using MValueArray<MObject>::MValueArray;
};
