// Names of the paint tools (selection, transform and fill) by their numeric tool ids.
#pragma once

#include <cstdint>

class CvString;

/// 1 when the tool id has a name ("MagicWand", "MoveObject", "ScaleObject", "RotateObject",
/// "Fill", "LassoSelect", "PolySelect", "RectSelect", "ElipseSelect"), stored in out when out is
/// not null; 0 for every other id, out untouched.
int CvToolName(int32_t toolId, CvString* out);

/// Tool properties by id: no tool has any, so the answer is 0 for every id.
int CvToolQuery(int32_t toolId);
