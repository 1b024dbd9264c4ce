// Arguments of a command as MEL passed them: every word, flag, number and text in order.
#pragma once

#include <vector>

#include "maya/MStatus.h"
#include "maya/MString.h"

class MArgList {
public:
    MArgList() = default;

    unsigned int length(MStatus* status = nullptr) const;
    /// The argument read as an int; fails (answering 0) past the end or for a non-integer.
    int asInt(unsigned int index, MStatus* status = nullptr) const;
    double asDouble(unsigned int index, MStatus* status = nullptr) const;
    /// true/on/yes/1 and false/off/no/0.
    bool asBool(unsigned int index, MStatus* status = nullptr) const;
    MString asString(unsigned int index, MStatus* status = nullptr) const;
    MStatus addArg(const MString& arg);

private:
    std::vector<MString> args_;
};
