/*
 * Int array: MValueArray<int> with its constructors inherited and nothing added.
 */
#pragma once

#include "maya/MValueArray.h"

class MIntArray : public MValueArray<int> {
public:
    using MValueArray<int>::MValueArray;
};
