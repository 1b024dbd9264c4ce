// NURBS surface meshes (XSI_SurfaceMesh with SI_NurbsSurface inside), handed to the NURBS service.
#include "ox_nurbs.h"

#include "ox_api.h"
#include "ox_object.h"
#include "windows.h"
#include "xsi_module.h"
#include "xsi_reader.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The fewest bytes the text of one number takes with its separator.
constexpr int64_t kMinNumberBytes = 2;

bool IsSeparator(const char* token) { return std::strcmp(token, ";") == 0 || std::strcmp(token, ",") == 0; }

}  // namespace

// Reads one patch: two degrees, three ignored integers, the two knot counts and their knots, the
// point counts, four numbers per point and the closing brace. A null nurbs still consumes the
// whole patch and answers 1.
int TXSIReader::ReadNurbsPatch(ox_NODE* parent, ox_NURBS* nurbs) {
    (void)parent;
    if (!ExpectOpenBrace(nullptr))
        return 0;
    // Each value is followed by one separator; with a null warning a missing one goes unreported.
    const auto integer = [this] {
        const int v = ReadInt();
        ExpectSeparator(nullptr);
        return v;
    };
    const auto number = [this] {
        const double v = ReadFloat();
        ExpectSeparator(nullptr);
        return v;
    };
    const int degreeU = integer();
    const int degreeV = integer();
    integer();
    integer();
    integer();
    const int a = integer();
    const int b = integer();
    // The sum is taken in 64 bits so it cannot overflow; Fits also marks the mesh reader short of
    // data.
    if (!Fits(int64_t{a} + b, kMinNumberBytes) || a < 0 || b < 0)
        return Message("SI_NurbsSurface: knot counts do not fit the file", 1);
    std::vector<double> knotsU(static_cast<size_t>(a));
    std::vector<double> knotsV(static_cast<size_t>(b));
    for (double& k : knotsU)
        k = number();
    for (double& k : knotsV)
        k = number();
    const int n = integer();
    const int nu = integer();
    const int nv = integer();
    // The point count must equal the rows times the columns, in 64 bits: nu 3 and nv 4 need n 12,
    // then 48 numbers.
    if (AtEnd() || nu < 0 || nv < 0 || int64_t{nu} * nv != n)
        return 0;
    if (!Fits(int64_t{n} * 4, kMinNumberBytes))
        return Message("SI_NurbsSurface: control point count does not fit the file", 1);
    std::vector<double> points(static_cast<size_t>(n) * 4);
    for (double& p : points)
        p = number();
    if (!NextToken() || !TokenIs("}"))
        return 0;
    // The service reads as many rows as the second knot vector calls for: never more than were read.
    if (nurbs && int64_t{b} - degreeV - 1 > nv) {
        Message("SI_NurbsSurface: more knots than control point rows, surface left out", 2);
        return 1;
    }
    // The V knots go first; a row spans nu * 4 doubles, each point 4 of them, and orders are
    // degrees plus one.
    if (nurbs)
        nurbs->AddSurface(b, knotsV.data(), a, knotsU.data(), nu * 4, 4, points.data(), degreeU + 1, degreeV + 1, 0);
    return 1;
}

int TXSIReader::ReadNurbsSurface(ox_NODE* parent, MATERIAL3D* material) {
    std::string name;
    if (!ReadNameToBrace(&name))
        return 0;
    if (name.empty())
        name = "NURBS";
    // The loop below needs the first token after the brace already taken.
    if (!NextToken())
        return 0;
    auto* nurbs = static_cast<ox_NURBS*>(XsiApi()->CreateExtension("NURBS"));
    if (nurbs) {
        ox_NURBSPARAMS* params = nurbs->Params();
        if (params) {
            params->tolerance = 0.5;
            params->flags[0] = 1;
            params->flags[1] = 1;
            params->fields[0] = 0;
            params->fields[1] = 0;
        }
        nurbs->SetMaterial(material);
        nurbs->Begin();
    } else {
        MessageBoxW(XsiApi()->GetMainWindow(0),
                    u"Unable to create NURBS object\nfunction: CreateExtension(\"NURBS\") - failed\n\n"
                    u"Please report this message to the maker of this plug-in.",
                    u"dotXSI import", MB_OK | MB_ICONERROR);
    }
    int result = 1;
    while (result && TokenIs("SI_NurbsSurface")) {
        result = ReadNurbsPatch(parent, nurbs);
        // An optional separator after a patch is skipped.
        if (result && NextToken() && IsSeparator(Token()))
            NextToken();
    }
    if (result && !TokenIs("}"))
        result = 0;
    if (result && nurbs) {
        nurbs->End();
        if (ox_NODE* node = nurbs->CreateNode(scene_)) {
            node->SetName(name.c_str());
            ApplyParent(node, parent);
        }
    }
    // Destroy runs on success and failure alike, after any node has been made from it.
    if (nurbs)
        nurbs->Destroy();
    return result;
}
