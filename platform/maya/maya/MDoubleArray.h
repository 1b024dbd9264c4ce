/*
 * Array of doubles, with every constructor and operation taken from MValueArray<double>.
 */
#pragma once

#include "maya/MValueArray.h"

class MDoubleArray : public MValueArray<double> {
public:
    using MValueArray<double>::MValueArray;
};
