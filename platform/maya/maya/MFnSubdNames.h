// Component ids of subdivision surfaces: base face, first- and second-level indices, level and
// path packed into 64 bits (base face in the low 32 bits, then one byte each).
#pragma once

#include "maya/MStatus.h"
#include "maya/MTypes.h"

class MFnSubdNames {
public:
    static MStatus toMUint64(MUint64& id, int baseFaceIndex, int firstLevelIndex,
                             int secondLevelIndex, int level, int path);
    static int base(MUint64 id);
    static int level(MUint64 id);
};
