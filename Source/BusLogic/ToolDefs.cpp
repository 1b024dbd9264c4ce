/*
 * Looks a tool id up in a table of inclusive id ranges and gives that range's name; ids between
 * ranges, such as 1105 or 1112, have no name.
 */
#include "ToolDefs.h"

#include "CvString.h"

namespace {

struct ToolRange {
    int32_t first;  // [first, last]
    int32_t last;
    const char* name;
};

// Each selection tool takes four ids, one per selection mode.
const ToolRange kTools[] = {
    {1100, 1103, "MagicWand"},   {1104, 1104, "MoveObject"},  {1106, 1106, "ScaleObject"},
    {1111, 1111, "RotateObject"}, {1113, 1113, "Fill"},        {1300, 1303, "LassoSelect"},
    {1304, 1307, "PolySelect"},  {1308, 1311, "RectSelect"},  {1312, 1315, "ElipseSelect"},
};

}  // namespace

int CvToolName(int32_t toolId, CvString* out) {
    // The first range holding the id wins; 1310 lies in 1308–1311 and gives RectSelect.
    for (const ToolRange& t : kTools) {
        if (toolId < t.first || toolId > t.last)
            continue;
        if (out)
            out->SetText(t.name);
        return 1;
    }
    return 0;
}

int CvToolQuery(int32_t) {
    return 0;
}
