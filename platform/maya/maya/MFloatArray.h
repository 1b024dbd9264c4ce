/*
 * Array of floats that takes all its constructors and operations from MValueArray<float>.
 */
#pragma once

#include "maya/MValueArray.h"

class MFloatArray : public MValueArray<float> {
public:
    using MValueArray<float>::MValueArray;
};
