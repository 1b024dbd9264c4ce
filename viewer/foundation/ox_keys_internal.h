// Report-line formatting shared by the key and animation sources.
#pragma once

#include <initializer_list>
#include <string>

#include "ox_math.h"

/// One argument of OxFormatText: a number or a text.
struct OxFormatArg {
    OxFormatArg(double v) : number(v), isNumber(true) {}
    OxFormatArg(float v) : number(v), isNumber(true) {}
    OxFormatArg(int v) : integer(v) {}
    OxFormatArg(std::u16string s) : text(std::move(s)) {}
    double number = 0;
    long long integer = 0;
    bool isNumber = false;
    std::u16string text;
};

/// The format with its printf conversions (d, f, g, s with flags, width and precision; "%%")
/// replaced by the arguments in order, numbers always with a '.' whatever the locale.
std::u16string OxFormatText(const char16_t* format, std::initializer_list<OxFormatArg> args);

/// The rotation of an axis-angle key: the angle about the negated axis through the origin.
ox_MATRIX OxAxisKeyMatrix(const ox_AXISANGLE& axis, float angle);
