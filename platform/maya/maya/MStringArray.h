/*
 * Text array that MString::split and getSelectionStrings fill; MValueArray constructors inherited.
 */
#pragma once

#include "maya/MString.h"
#include "maya/MValueArray.h"

class MStringArray : public MValueArray<MString> {
public:
    using MValueArray<MString>::MValueArray;
};
