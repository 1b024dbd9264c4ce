/*
 * Builds and runs the property sheets for a scene node and for a whole scene. Each page keeps a
 * heap-allocated PageState on its window. That state is created from the page record on
 * WM_INITDIALOG, used by the Init, Apply and Report helpers, and freed on WM_DESTROY. Control
 * edits send PSM_CHANGED to the sheet so Apply becomes available. On PSN_APPLY the shared Notify
 * template calls the page's Apply function and returns its PSNRET code through DWLP_MSGRESULT. The
 * copy message builds a plain-text report, and an HTML one when an HTML stream is given, from the
 * Report helpers.
 */
#include "ox_nodesheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "ox_api.h"
#include "ox_camera.h"
#include "ox_colorbutton.h"
#include "ox_dialogs.h"
#include "ox_format.h"
#include "ox_list.h"
#include "ox_listview_internal.h"
#include "ox_lng.h"
#include "ox_mesh.h"
#include "ox_nodesheet_internal.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "ox_sheet.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "ox_win32.h"

namespace oxsheet {

// ---- Shared page plumbing ------------------------------------------------------------------------

static PageState* Attach(HWND page, LPARAM record, bool scene) {
    // Translation runs before any control is filled, so the Init helpers write over the translated
    // template text and not the other way round.
    LngTranslateWindow(page, nullptr);
    // On WM_INITDIALOG the lParam points at the PROPSHEETPAGEW the sheet was built from, and its
    // own lParam carries the node or scene pointer that AddPage stored.
    const auto* r = reinterpret_cast<const PROPSHEETPAGEW*>(record);
    auto* state = new PageState;
    if (r && scene)
        state->scene = reinterpret_cast<ox_SCENE*>(r->lParam);
    else if (r)
        state->node = reinterpret_cast<ox_NODE*>(r->lParam);
    // A node page also learns the node's scene, so Apply functions can invalidate it; a scene page
    // has no node and keeps only the scene.
    if (state->node)
        state->scene = state->node->OwnerScene();
    // The page owns this state from here on. Detach on WM_DESTROY is the only place that frees it,
    // and StateOf returns null before Attach or after Detach.
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    return state;
}
PageState* AttachNode(HWND page, LPARAM record) { return Attach(page, record, false); }
PageState* AttachScene(HWND page, LPARAM record) { return Attach(page, record, true); }
PageState* StateOf(HWND page) { return reinterpret_cast<PageState*>(GetWindowLongPtrW(page, GWLP_USERDATA)); }
void Detach(HWND page) {
    delete StateOf(page);
    SetWindowLongPtrW(page, GWLP_USERDATA, 0);
}

// A dialog procedure hands back notification results through DWLP_MSGRESULT; returning TRUE tells
// the dialog manager the message was handled, so that value is used.
INT_PTR Answer(HWND page, LONG_PTR result) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, result);
    return TRUE;
}

// PSM_CHANGED tells the parent sheet this page has unapplied edits, which enables its Apply
// button. A page with no parent does nothing.
void MarkChanged(HWND page) {
    if (HWND sheet = GetParent(page))
        SendMessageW(sheet, PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

// ---- Reports -------------------------------------------------------------------------------------

void Report::Line(const std::u16string& text) {
    // With no text stream the line is dropped silently, so callers can report without checking
    // which outputs exist.
    if (text_)
        text_->WriteLine(text.c_str());
}

void Report::Print(const char16_t* format, ...) {
    if (!text_)
        return;
    va_list args;
    va_start(args, format);
    std::u16string text = OxVFormat(OxFormatWidth::kWide, format, args);
    va_end(args);
    // Write takes a byte count, so the UTF-16 length is doubled; for example, 10 characters are
    // written as 20 bytes with no terminator.
    text_->Write(text.data(), static_cast<int>(text.size() * sizeof(char16_t)));
}

void Report::HtmlLine(const std::string& text) {
    if (html_)
        html_->WriteLineA(text.c_str());
}

void Report::HtmlPrint(const char* format, ...) {
    if (!html_)
        return;
    va_list args;
    va_start(args, format);
    // The format is widened for OxVFormat and the result is converted back to ANSI. The narrow
    // setting matches callers here, which pass char* strings such as HtmlEscape's result for %s.
    std::u16string text = OxVFormat(OxFormatWidth::kNarrow, OxToWide(format).c_str(), args);
    va_end(args);
    std::string ansi = OxToAnsi(text);
    html_->Write(ansi.data(), static_cast<int>(ansi.size()));
}

// Replaces the four characters that HTML markup and quoted attributes give meaning to; for
// example, a<b"c becomes a&lt;b&quot;c. Every other byte, including single quotes, passes through
// unchanged.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::u16string Format(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string text = OxVFormat(OxFormatWidth::kWide, format, args);
    va_end(args);
    return text;
}

std::u16string GText(double value) { return OxGText(value); }

// A null object gives an empty string, so callers need no null check before showing a name.
std::u16string NameOf(ox_NAMED* object) { return object ? object->Name().Wide() : std::u16string(); }

// ---- List views ----------------------------------------------------------------------------------

void SetColumns(HWND list, const std::vector<Column>& columns) {
    // LVM_DELETECOLUMN on index 0 returns nonzero while any column is left, so the loop empties
    // the list before the new columns go in at indexes 0, 1, 2 and so on.
    while (SendMessageW(list, LVM_DELETECOLUMN, 0, 0)) {
    }
    int index = 0;
    for (const Column& c : columns)
        oxlist::InsertColumn(list, index++, c.title.c_str(), c.width);
}

int AddRow(HWND list, const std::u16string& first, LPARAM data) { return oxlist::AppendRow(list, first, data); }

void SetCell(HWND list, int row, int column, const std::u16string& text) { oxlist::SetCell(list, row, column, text); }

std::u16string CellText(HWND list, int row, int column) { return oxlist::CellText(list, row, column); }

// Puts text on the clipboard as CF_UNICODETEXT and returns 1 on success, 0 otherwise.
int CopyToClipboard(HWND owner, const std::u16string& text) {
    if (!OpenClipboard(owner))
        return 0;
    EmptyClipboard();
    // The terminator is copied too; for example, a 5-character string needs (5 + 1) * 2 = 12
    // bytes.
    const size_t bytes = (text.size() + 1) * sizeof(char16_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    int ok = 0;
    if (block) {
        if (void* p = GlobalLock(block)) {
            std::memcpy(p, text.c_str(), bytes);
            GlobalUnlock(block);
            ok = SetClipboardData(CF_UNICODETEXT, block) ? 1 : 0;
        }
        // After SetClipboardData succeeds the clipboard owns the block, so it is freed only when
        // locking or handing it over failed.
        if (!ok)
            GlobalFree(block);
    }
    CloseClipboard();
    return ok;
}

// ---- Transformation page -------------------------------------------------------------------------

namespace {

// Control identifiers in the transformation page's dialog template; kPosition, kRotation, kScale
// and kShear list the X, Y and Z boxes in that order.
constexpr int kName = 106, kRelative = 102, kColour = 2043, kMatrixList = 109, kDimensionList = 110;
constexpr int kDimensionLabel = 111, kSeparatorA = 2050, kSeparatorB = 2051;
constexpr int kPosition[3] = {231, 232, 233};
constexpr int kRotation[3] = {228, 229, 230};
constexpr int kScale[3] = {234, 235, 236};
constexpr int kShear[3] = {237, 238, 239};
constexpr int kRoll = 525, kRollLabel = 526;
constexpr int kMargin = 8;
// Values whose size is under kTiny are shown as zero in the decomposed boxes.
constexpr double kTiny = 1e-6;
constexpr int kNameChars = 260;
constexpr double kDegrees = 57.29578;

void Show(HWND page, int id, bool on) {
    if (HWND c = GetDlgItem(page, id))
        ShowWindow(c, on ? SW_SHOW : SW_HIDE);
}

bool Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }

// The matrix the page shows: the node's own, or relative to its parent when the box is checked.
ox_MATRIX ShownMatrix(HWND page, ox_NODE* node) {
    // Without a parent, or with the relative box unchecked, the node's own matrix is shown as is.
    ox_MATRIX m = node->Matrix();
    if (node->Parent() && Checked(page, kRelative)) {
        ox_MATRIX inverse, relative;
        ox_MATRIX::InvertAffine(&inverse, node->Parent()->Matrix());
        // The node's matrix is multiplied by the inverse of the parent's, in that operand order.
        // InvertAffine is used, so the parent matrix is treated as affine.
        ox_MATRIX::Multiply(&relative, m, inverse);
        m = relative;
    }
    return m;
}

bool NodeColour(ox_NODE* node, ox_VECTOR* out) { return node->GetProperty(103, out) != 0; }

float RollDegrees(ox_NODE* node) {
    float roll = 0;
    node->GetProperty(500, &roll);
    // The stored roll is multiplied by kDegrees, the same factor the page uses to turn decomposed
    // rotations into degrees. A node that doesn't answer the property reports 0.
    return static_cast<float>(roll * kDegrees);
}

struct Dimensions {
    bool valid = false;
    double minimum[3] = {}, maximum[3] = {};
};
// Only mesh nodes get dimensions; any other kind returns valid == false, which hides the dimension
// list and label.
Dimensions MeshDimensions(ox_NODE* node) {
    Dimensions d;
    if (node->NodeType() != kOxNodeMesh)
        return d;
    ox_BOX box{};
    node->GetLocalBounds(&box, 0);
    d.valid = true;
    for (int a = 0; a < 3; ++a) {
        d.minimum[a] = box.min[a];
        d.maximum[a] = box.max[a];
    }
    return d;
}

// Example: 3e-7 becomes 0.0, while 2e-6 is kept.
double Small(double v) { return std::fabs(v) < kTiny ? 0.0 : v; }

void FillMatrix(HWND page, ox_NODE* node) {
    ox_MATRIX m = ShownMatrix(page, node);
    HWND list = GetDlgItem(page, kMatrixList);
    // The list is cleared first because this runs again each time the relative box is clicked.
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (int i = 0; i < 4; ++i) {
        // Row i holds matrix row i: column 0 shows the index and columns 1 to 4 show m[i][0] to
        // m[i][3].
        int row = AddRow(list, GText(i));
        for (int k = 0; k < 4; ++k)
            SetCell(list, row, k + 1, GText(m.m[i][k]));
    }
    ox_VECTOR t, r, s;
    float shear[3] = {};
    // When the matrix doesn't decompose, the matrix list is still refreshed, but the position,
    // rotation, scale and shear boxes keep their earlier text.
    if (!m.Decompose(&t, &r, &s, shear, nullptr))
        return;
    const float tv[3] = {t.x, t.y, t.z}, rv[3] = {r.x, r.y, r.z}, sv[3] = {s.x, s.y, s.z};
    for (int a = 0; a < 3; ++a) {
        OxSetDlgItemFloat(page, kPosition[a], tv[a], kTiny);
        // Rotation is rounded to a tenth of a degree; for example, 0.5 rad gives 0.5 * 57.29578 =
        // 28.6479, then round(286.479) / 10 = 28.6.
        double degrees = std::round(Small(rv[a]) * kDegrees * 10.0) / 10.0;
        OxSetDlgItemText(page, kRotation[a], (GText(degrees) + u"\u00B0").c_str());
        OxSetDlgItemFloat(page, kScale[a], sv[a], kTiny);
        OxSetDlgItemFloat(page, kShear[a], shear[a], kTiny);
    }
}

// Runs at init and on every WM_SIZE, so the colour button, lists and separators follow the page's
// right edge by kMargin pixels. The colour button keeps its width; the others stretch.
void AnchorTransform(HWND page) {
    OxAnchorDlgItem(page, kColour, kOxAnchorRight | kOxAnchorKeepWidth, kMargin);
    for (int id : {kMatrixList, kDimensionList, kSeparatorA, kSeparatorB})
        OxAnchorDlgItem(page, id, kOxAnchorRight, kMargin);
}

void InitTransform(HWND page, ox_NODE* node) {
    AnchorTransform(page);
    OxSetDlgItemText(page, kName, NameOf(node).c_str());
    ox_VECTOR colour{};
    // The colour button is shown only for nodes that answer the colour property; for others it
    // stays as the dialog template sets it.
    if (NodeColour(node, &colour)) {
        float rgb[3] = {colour.x, colour.y, colour.z};
        SendDlgItemMessageW(page, kColour, kOxColorSet, 0, reinterpret_cast<LPARAM>(rgb));
        Show(page, kColour, true);
    }
    HWND list = GetDlgItem(page, kMatrixList);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    // Column 0 holds the row index and columns 1 to 4 hold the matrix entries, matching what
    // FillMatrix writes.
    SetColumns(list, {{u"#", 22}, {u"0", 65}, {u"1", 65}, {u"2", 65}, {u"3", 65}});
    FillMatrix(page, node);
    // Without a parent the relative view has nothing to be relative to, so its box is disabled and
    // ShownMatrix always returns the node's own matrix.
    if (!node->Parent())
        EnableWindow(GetDlgItem(page, kRelative), FALSE);
    const bool camera = node->NodeType() == kOxNodeCamera;
    Show(page, kRoll, camera);
    Show(page, kRollLabel, camera);
    if (camera)
        OxSetDlgItemFloat(page, kRoll, RollDegrees(node));
    Dimensions d = MeshDimensions(node);
    Show(page, kDimensionList, d.valid);
    Show(page, kDimensionLabel, d.valid);
    if (!d.valid)
        return;
    HWND dims = GetDlgItem(page, kDimensionList);
    SetColumns(dims, {{u"", 22}, {LngText(1622), 65}, {LngText(1623), 65}, {LngText(1624), 65}, {LngText(1625), 65}});
    static const char16_t* const kAxes[3] = {u"X", u"Y", u"Z"};
    for (int a = 0; a < 3; ++a) {
        int row = AddRow(dims, kAxes[a]);
        SetCell(dims, row, 1, GText(d.minimum[a]));
        SetCell(dims, row, 2, GText(d.maximum[a]));
        // Size is max minus min and the fourth column is the midpoint; for example, min -1 and max
        // 3 give size 4 and midpoint 1.
        SetCell(dims, row, 3, GText(d.maximum[a] - d.minimum[a]));
        SetCell(dims, row, 4, GText((d.maximum[a] + d.minimum[a]) / 2));
    }
}

int ApplyTransform(HWND page, PageState* state) {
    ox_NODE* node = state->node;
    // The colour is written only if it changed, either as flagged through kOxColorChanged or as
    // the button itself reports; otherwise the node's colour is left alone.
    if (state->colourChanged || SendDlgItemMessageW(page, kColour, kOxColorChanged, 0, 0)) {
        float rgb[3] = {};
        SendDlgItemMessageW(page, kColour, kOxColorGet, 0, reinterpret_cast<LPARAM>(rgb));
        ox_VECTOR colour{rgb[0], rgb[1], rgb[2]};
        node->SetProperty(103, reinterpret_cast<intptr_t>(&colour));
        if (state->scene)
            state->scene->Invalidate(10);
        // The flag is cleared once the colour is written, so a later Apply with no new colour
        // change doesn't write it again.
        state->colourChanged = false;
    }
    // The buffer is zero-filled and one longer than the limit, so the name is always terminated
    // even if the read truncates it.
    char16_t name[kNameChars + 1] = {};
    OxGetDlgItemText(page, kName, name, kNameChars + 1);
    // The name is written on every Apply, whether or not it was edited.
    node->SetNameW(name);
    return PSNRET_NOERROR;
}

void ReportTransform(HWND page, ox_NODE* node, Report& out) {
    const std::u16string name = NameOf(node);
    out.Print(u"Name: %s\r\n", name.c_str());
    ox_VECTOR colour{};
    const bool hasColour = NodeColour(node, &colour);
    if (hasColour)
        out.Print(u"Color: R:%g, G:%g, B:%g\r\n", colour.x * 255.0, colour.y * 255.0, colour.z * 255.0);
    out.Line(u"Transform Matrix");
    // The report uses the same relative-or-own choice as the page, so it follows the current state
    // of the relative box.
    ox_MATRIX m = ShownMatrix(page, node);
    for (int i = 0; i < 4; ++i) {
        std::u16string line = u"| ";
        for (int k = 0; k < 4; ++k)
            line += Format(u" %12.7f ", m.m[i][k]);
        out.Line(line + u"|");
    }
    ox_VECTOR t, r, s;
    float shear[3] = {};
    const bool parts = m.Decompose(&t, &r, &s, shear, nullptr) != 0;
    if (parts) {
        out.Print(u"Position:\r\n\tx:%12.7f, y:%12.7f, z:%12.7f\r\n", t.x, t.y, t.z);
        out.Print(u"Rotation:\r\n\tx:%12.7f, y:%12.7f, z:%12.7f\r\n", r.x * kDegrees, r.y * kDegrees, r.z * kDegrees);
        out.Print(u"Scale:\r\n\tx:%12.7f, y:%12.7f, z:%12.7f\r\n", s.x, s.y, s.z);
        out.Print(u"Sheap:\r\n\tx:%12.7f, y:%12.7f, z:%12.7f\r\n", shear[0], shear[1], shear[2]);
    }
    const bool camera = node->NodeType() == kOxNodeCamera;
    if (camera)
        out.Print(u"Roll: %10.7f\r\n", RollDegrees(node));
    Dimensions d = MeshDimensions(node);
    static const char* const kAxes[3] = {"X", "Y", "Z"};
    if (d.valid) {
        out.Line(u"\r\nLocal dimension");
        for (int a = 0; a < 3; ++a)
            out.Print(u"%hs min: %12.7f max: %12.7f size: %12.7f\r\n", kAxes[a], d.minimum[a], d.maximum[a],
                      d.maximum[a] - d.minimum[a]);
    }
    if (!out.HasHtml())
        return;
    out.HtmlPrint("<p>Name :%s</p>\r\n", HtmlEscape(OxToAnsi(name)).c_str());
    if (hasColour) {
        out.HtmlPrint("Wireframe color: R:%g, G:%g, B:%g", colour.x * 255.0, colour.y * 255.0, colour.z * 255.0);
        // Clamps to 0..1 and rounds to nearest; for example, 0.5 gives 127.5 + 0.5 = 128, and 1.3
        // gives 255.
        auto byte = [](float c) { return static_cast<int>(std::clamp(c, 0.0f, 1.0f) * 255.0f + 0.5f); };
        // Six digits: an eighth and ninth digit would be read as a transparent alpha.
        out.HtmlPrint("<span style=\"background-color: #%02x%02x%02x\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
                      "&nbsp;&nbsp;</span>\r\n",
                      byte(colour.x), byte(colour.y), byte(colour.z));
    }
    out.HtmlLine("<table> <caption>Transform Matrix</caption>");
    for (int i = 0; i < 4; ++i) {
        out.HtmlLine("<tr>");
        for (int k = 0; k < 4; ++k)
            out.HtmlPrint("<td width=\"25%%\">%g</td>", m.m[i][k]);
        out.HtmlLine("</tr>");
    }
    out.HtmlLine("</table><p></p>");
    if (parts) {
        out.HtmlLine("<table> <tr> <td>#</td><td>X</td><td>Y</td><td>Z</td></tr>");
        out.HtmlPrint("<tr> <td>Position</td><td>%g</td><td>%g</td><td>%g</td></tr>", t.x, t.y, t.z);
        out.HtmlPrint("<tr> <td>Rotation</td><td>%g</td><td>%g</td><td>%g</td></tr>", r.x * kDegrees, r.y * kDegrees,
                      r.z * kDegrees);
        out.HtmlPrint("<tr> <td>Scale</td><td>%g</td><td>%g</td><td>%g</td></tr>", s.x, s.y, s.z);
        out.HtmlPrint("<tr> <td>Sheap</td><td>%g</td><td>%g</td><td>%g</td></tr>", shear[0], shear[1], shear[2]);
        if (camera)
            out.HtmlPrint("<tr> <td>Roll</td><td>%g</td></tr>", RollDegrees(node));
        out.HtmlLine("</table>");
    }
    if (d.valid) {
        out.HtmlLine("<p></p><table> <caption>Local dimension</caption>");
        out.HtmlPrint("<tr> <td>#</td><td>Min</td><td>Max</td><td>Size</td></tr>");
        for (int a = 0; a < 3; ++a)
            out.HtmlPrint("<tr> <td>%hs</td><td>%g</td><td>%g</td><td>%g</td></tr>", kAxes[a], d.minimum[a], d.maximum[a],
                          d.maximum[a] - d.minimum[a]);
        out.HtmlLine("</table>");
    }
}

// ---- Attributes page -----------------------------------------------------------------------------

constexpr int kCastShadows = 430, kReceiveShadows = 431, kRenderMethod = 432, kRenderOrder = 433;
// Control identifiers in the attributes page's dialog template. kMethodFirstText is the language
// text of the first of kMethods consecutive render-method names.
constexpr int kRenderOrderSpin = 434, kAngle = 435, kAngleSpin = 436, kOwnAngle = 437;
constexpr int kOpacity = 212, kOpacitySpin = 214, kDoubleSided = 534;
constexpr int kMethodFirstText = 1840, kMethods = 12;
// Degrees-to-radians factor; dividing by it turns the stored smoothing angle back into degrees.
constexpr double kRadians = M_PI / 180.0;

ox_MESH* MeshOf(PageState* state) {
    // Returns null for a missing state or node and for any node that isn't a mesh, so every
    // attributes helper can test one pointer.
    return state && state->node && state->node->NodeType() == kOxNodeMesh ? static_cast<ox_MESH*>(state->node) : nullptr;
}

void Check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }

// The mesh's own smoothing angle in radians; false when the scene's angle applies.
bool OwnAngle(ox_MESH* mesh, float* radians) {
    float angle = -1;
    // The assignment runs only when the property answers, and it writes even a negative value; a
    // negative angle, or no answer, returns false.
    return mesh->GetProperty(300, &angle) != 0 && (*radians = angle) >= 0;
}

float MeshOpacity(ox_MESH* mesh) {
    float opacity = 1;
    mesh->GetProperty(210, &opacity);
    return opacity;
}

void InitAttributes(HWND page, ox_MESH* mesh) {
    Check(page, kCastShadows, mesh->GetProperty(101, nullptr) != 0);
    Check(page, kReceiveShadows, mesh->GetProperty(102, nullptr) != 0);
    HWND combo = GetDlgItem(page, kRenderMethod);
    for (int i = 0; i < kMethods; ++i)
        OxComboAddString(combo, LngText(kMethodFirstText + i));
    // The stored method value is used directly as the combo index, so it must fall in
    // 0..kMethods-1 to select one of the entries added above.
    OxComboSetCurSel(combo, static_cast<int>(mesh->GetProperty(301, nullptr)));
    SendDlgItemMessageW(page, kRenderOrderSpin, UDM_SETRANGE32, 0, 10);
    SetDlgItemInt(page, kRenderOrder, mesh->renderOrder, FALSE);
    SendDlgItemMessageW(page, kAngleSpin, UDM_SETRANGE32, 0, 180);
    float angle = 0;
    const bool own = OwnAngle(mesh, &angle);
    Check(page, kOwnAngle, own);
    // Radians are shown as degrees; for example, 0.5236 gives 0.5236 / 0.0174533 = 30. Without an
    // own angle the box shows 0 and is disabled.
    OxSetDlgItemFloat(page, kAngle, own ? angle / kRadians : 0.0);
    EnableWindow(GetDlgItem(page, kAngle), own ? TRUE : FALSE);
    SendDlgItemMessageW(page, kOpacitySpin, UDM_SETRANGE32, 0, 100);
    // Opacity is shown as a whole percentage; for example, 0.374 gives lround(37.4) = 37.
    SetDlgItemInt(page, kOpacity, static_cast<UINT>(std::lround(MeshOpacity(mesh) * 100.0f)), FALSE);
    Check(page, kDoubleSided, mesh->GetProperty(223, nullptr) != 0);
}

int ApplyAttributes(HWND page, PageState* state) {
    ox_MESH* mesh = MeshOf(state);
    if (!mesh)
        return PSNRET_NOERROR;
    float degrees = -1;
    // The angle is validated before anything is written. A bad value returns
    // PSNRET_INVALID_NOCHANGEPAGE with no attribute changed, and the page stays open.
    if (Checked(page, kOwnAngle)) {
        OX_API* api = OxApiObject();
        if (!api || !api->GetDlgItemFloat(page, kAngle, &degrees, 0, 180, /*showError=*/1))
            return PSNRET_INVALID_NOCHANGEPAGE;
    }
    mesh->SetProperty(101, Checked(page, kCastShadows));
    mesh->SetProperty(102, Checked(page, kReceiveShadows));
    auto method = static_cast<int>(OxComboGetCurSel(GetDlgItem(page, kRenderMethod)));
    // A combo with no selection returns a negative index, so the stored method is kept.
    if (method >= 0)
        mesh->SetProperty(301, method);
    BOOL ok = FALSE;
    UINT order = GetDlgItemInt(page, kRenderOrder, &ok, FALSE);
    // Render order is capped at 255 to fit its byte; for example, 300 is stored as 255.
    if (ok)
        mesh->renderOrder = static_cast<uint8_t>(std::min<UINT>(order, 255));
    // An unchecked own-angle box leaves degrees at -1, which writes -1 and makes OwnAngle report
    // no own angle afterwards.
    float radians = degrees >= 0 ? static_cast<float>(degrees * kRadians) : -1.0f;
    mesh->SetProperty(300, reinterpret_cast<intptr_t>(&radians));
    // The read is signed so that a negative entry reaches the clamp. For example, -5 becomes 0,
    // 150 becomes 1.0, and 37 becomes 0.37.
    int opacity = static_cast<int>(GetDlgItemInt(page, kOpacity, &ok, TRUE));
    if (ok) {
        float value = static_cast<float>(std::clamp(opacity, 0, 100)) * 0.01f;
        mesh->SetProperty(210, reinterpret_cast<intptr_t>(&value));
    }
    mesh->SetProperty(223, Checked(page, kDoubleSided));
    if (state->scene)
        state->scene->Invalidate(10);
    return PSNRET_NOERROR;
}

void ReportAttributes(HWND page, ox_MESH* mesh, Report& out) {
    // The check boxes are read from the page, so the report shows their current, possibly
    // unapplied state, while the other lines come from the mesh.
    auto box = [&](int id, const char16_t* text) { out.Line(std::u16string(Checked(page, id) ? u"[X] " : u"[ ] ") + text); };
    box(kCastShadows, u"Cast Shadows");
    box(kReceiveShadows, u"Receive Shadows");
    auto method = static_cast<int>(mesh->GetProperty(301, nullptr));
    // An out-of-range method prints an empty name instead of reading another language text.
    const char16_t* methodText = method >= 0 && method < kMethods ? LngText(kMethodFirstText + method) : u"";
    out.Print(u"Render mode: %s\r\n", methodText);
    out.Print(u"Render order: %d\r\n", static_cast<int>(mesh->renderOrder));
    float angle = 0;
    if (OwnAngle(mesh, &angle))
        out.Print(u"Object smooth angle: %g\r\n", angle / kRadians);
    out.Print(u"Opacity: %g\r\n", std::round(MeshOpacity(mesh) * 100.0));
    box(kDoubleSided, u"Double sided");
}

// ---- Environment page ----------------------------------------------------------------------------

constexpr int kAmbient = 208, kIllumination = 242, kUnits = 2048, kCustomValue = 608;
// Control identifiers for the environment page and the scene info keys it reads and writes:
// ambient colour, illumination colour and metres per unit.
constexpr int kCustomUnitsText = 2638;
constexpr int kInfoAmbient = 7, kInfoIllumination = 32, kInfoMetresPerUnit = 28;

struct Unit {
    int text;
    float metres;
};
// Each entry pairs a unit's language text with its size in metres; combo entry i + 1 stands for
// entry i here.
constexpr Unit kUnitTable[] = {
    {2620, 0.0f},     {2621, 1.0f},          {2622, 0.01f},       {2623, 0.1f},
    {2624, 0.001f},   {2625, 1e-6f},         {2627, 1e-9f},       {2628, 1e-10f},
    {2629, 9.460527684124672e15f}, {2630, 3.0856780221251584e+16f}, {2631, 1000.0f},
    {2632, 0.3048f},  {2633, 0.0254f},       {2634, 2.54e-5f},    {2635, 0.9144f},
    {2636, 1609.344f}, {2637, 1852.0f},
};
constexpr int kUnitCount = static_cast<int>(sizeof kUnitTable / sizeof kUnitTable[0]);

float MetresPerUnit(ox_SCENE* scene) {
    // Starts at 0 so a scene that doesn't answer the query reports 0.
    float value = 0;
    scene->GetInfo(kInfoMetresPerUnit, &value);
    return value;
}

// Combo index 0 is "Custom units", index i + 1 the table's unit i.
void ShowUnitValue(HWND page, ox_SCENE* scene) {
    auto index = static_cast<int>(OxComboGetCurSel(GetDlgItem(page, kUnits)));
    const bool custom = index <= 0;
    // The custom entry, or no selection at all, shows the scene's own stored value and lets the
    // user edit it; a preset shows its table value read-only.
    OxSetDlgItemFloatG(page, kCustomValue, custom ? MetresPerUnit(scene) : kUnitTable[index - 1].metres);
    EnableWindow(GetDlgItem(page, kCustomValue), custom ? TRUE : FALSE);
}

void InitEnvironment(HWND page, ox_SCENE* scene) {
    float ambient[3] = {}, illumination[3] = {};
    scene->GetInfo(kInfoAmbient, ambient);
    scene->GetInfo(kInfoIllumination, illumination);
    SendDlgItemMessageW(page, kAmbient, kOxColorSet, 0, reinterpret_cast<LPARAM>(ambient));
    SendDlgItemMessageW(page, kIllumination, kOxColorSet, 0, reinterpret_cast<LPARAM>(illumination));
    HWND combo = GetDlgItem(page, kUnits);
    OxComboAddString(combo, LngText(kCustomUnitsText));
    const float metres = MetresPerUnit(scene);
    // The scene's value is matched exactly against each preset; with no match, the custom entry
    // (index 0) stays selected. If two entries were equal, the later one would win.
    int selected = 0;
    for (int i = 0; i < kUnitCount; ++i) {
        OxComboAddString(combo, LngText(kUnitTable[i].text));
        if (kUnitTable[i].metres == metres)
            selected = i + 1;
    }
    OxComboSetCurSel(combo, selected);
    ShowUnitValue(page, scene);
}

int ApplyEnvironment(HWND page, ox_SCENE* scene) {
    auto index = static_cast<int>(OxComboGetCurSel(GetDlgItem(page, kUnits)));
    float metres = 0;
    // A preset writes its table value directly. The custom entry must parse within 0..1e30, or
    // Apply fails and writes neither the unit nor the colours.
    if (index > 0) {
        metres = kUnitTable[index - 1].metres;
    } else {
        OX_API* api = OxApiObject();
        if (!api || !api->GetDlgItemFloat(page, kCustomValue, &metres, 0, 1e30f, /*showError=*/1))
            return PSNRET_INVALID_NOCHANGEPAGE;
    }
    scene->SetInfo(kInfoMetresPerUnit, reinterpret_cast<intptr_t>(&metres));
    // The buttons overwrite the scene's colours; one that answers nothing leaves them as they are.
    float ambient[3] = {}, illumination[3] = {};
    scene->GetInfo(kInfoAmbient, ambient);
    scene->GetInfo(kInfoIllumination, illumination);
    SendDlgItemMessageW(page, kAmbient, kOxColorGet, 0, reinterpret_cast<LPARAM>(ambient));
    SendDlgItemMessageW(page, kIllumination, kOxColorGet, 0, reinterpret_cast<LPARAM>(illumination));
    scene->SetInfo(kInfoAmbient, reinterpret_cast<intptr_t>(ambient));
    scene->SetInfo(kInfoIllumination, reinterpret_cast<intptr_t>(illumination));
    // Both the unit and the colours are written before the scene is invalidated once.
    scene->Invalidate(58);
    return PSNRET_NOERROR;
}

// ---- Sprite and note pages ------------------------------------------------------------------------

constexpr int kScreenPosition = 2066, kSpriteMaterial = 2067;
constexpr int kSpritePosition[3] = {231, 232, 233};
constexpr int kSpriteOrigin[2] = {237, 238};
constexpr int kSpriteSize[2] = {234, 235};
constexpr int kNoteText = 198, kNoteTextColour = 2073, kNoteBackground = 388;
constexpr int kNoteChars = 4096;

// Returns null unless the page's node is a sprite, so the sprite and note Apply functions do
// nothing for other nodes.
ox_SPRITE* SpriteOf(PageState* state) {
    return state && state->node && state->node->NodeType() == kOxNodeSprite ? static_cast<ox_SPRITE*>(state->node)
                                                                            : nullptr;
}

void InitSprite(HWND page, ox_SPRITE* sprite) {
    Check(page, kScreenPosition, (sprite->spriteFlags & kOxSpriteViewportPosition) != 0);
    const float position[3] = {sprite->position.x, sprite->position.y, sprite->position.z};
    for (int a = 0; a < 3; ++a)
        OxSetDlgItemFloatG(page, kSpritePosition[a], position[a]);
    for (int a = 0; a < 2; ++a) {
        OxSetDlgItemFloatG(page, kSpriteOrigin[a], sprite->hotSpot[a]);
        OxSetDlgItemFloatG(page, kSpriteSize[a], sprite->labelSize[a]);
    }
    HWND combo = GetDlgItem(page, kSpriteMaterial);
    ox_SCENE* scene = sprite->OwnerScene();
    ox_PTRLIST* materials = scene ? scene->Materials() : nullptr;
    // Materials are added in the scene's list order. The sprite's own material becomes the
    // selection; if it isn't in the list, nothing is selected.
    for (int i = 0; materials && i < materials->Count(); ++i) {
        auto* m = static_cast<MATERIAL3D*>(materials->Get(i));
        auto at = OxComboAddString(combo, NameOf(m).c_str());
        if (m == sprite->material && at >= 0)
            OxComboSetCurSel(combo, static_cast<int>(at));
    }
}

// The flag always; the numbers only when every one of them reads.
int ApplySprite(HWND page, PageState* state) {
    ox_SPRITE* sprite = SpriteOf(state);
    if (!sprite)
        return PSNRET_NOERROR;
    // The flag is set or cleared before any number is validated, so it takes effect even when
    // Apply then rejects the numbers.
    sprite->spriteFlags = Checked(page, kScreenPosition) ? (sprite->spriteFlags | kOxSpriteViewportPosition)
                                                         : (sprite->spriteFlags & ~kOxSpriteViewportPosition);
    OX_API* api = OxApiObject();
    float position[3] = {}, origin[2] = {}, size[2] = {};
    // The fields are read in order and reading stops at the first one that fails, which shows its
    // error. Position and origin must lie in -10..10 and size in -1e6..1e6.
    bool ok = api != nullptr;
    for (int a = 0; ok && a < 3; ++a)
        ok = api->GetDlgItemFloat(page, kSpritePosition[a], &position[a], -10, 10, /*showError=*/1) != 0;
    for (int a = 0; ok && a < 2; ++a)
        ok = api->GetDlgItemFloat(page, kSpriteOrigin[a], &origin[a], -10, 10, /*showError=*/1) != 0;
    ok = ok && api->GetDlgItemFloat(page, kSpriteSize[0], &size[0], -1e6f, 1e6f, /*showError=*/1);
    ok = ok && api->GetDlgItemFloat(page, kSpriteSize[1], &size[1], -1e6f, 1e6f, /*showError=*/1);
    if (ok) {
        // The position is the user's only for a sprite placed on the screen.
        if (sprite->spriteFlags & kOxSpriteViewportPosition)
            sprite->position = {position[0], position[1], position[2]};
        for (int a = 0; a < 2; ++a) {
            sprite->hotSpot[a] = origin[a];
            sprite->labelSize[a] = size[a];
        }
    }
    // The scene is invalidated even when validation fails, because the flag may already have
    // changed.
    if (state->scene)
        state->scene->Invalidate(10);
    return ok ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
}

// Only the two note kinds count; for any other sprite the sheet shows the sprite page instead.
bool IsNote(ox_NODE* node) {
    return node->NodeType() == kOxNodeSprite &&
           (static_cast<ox_SPRITE*>(node)->kind == kOxSpriteNote || static_cast<ox_SPRITE*>(node)->kind == kOxSpriteAnchorNote);
}

void InitNote(HWND page, ox_SPRITE* sprite) {
    HWND edit = GetDlgItem(page, kNoteText);
    // The edit limit and the cut below share kNoteChars, so a longer stored text is shortened to
    // what the edit box accepts.
    SendMessageW(edit, EM_SETLIMITTEXT, kNoteChars, 0);
    std::u16string text = sprite->texts[0].Wide();
    if (text.size() > static_cast<size_t>(kNoteChars))
        text.resize(kNoteChars);
    OxSetDlgItemText(page, kNoteText, text.c_str());
    // Only anchor notes can be edited; the other note kind shows its text read-only.
    SendMessageW(edit, EM_SETREADONLY, sprite->kind == kOxSpriteAnchorNote ? FALSE : TRUE, 0);
    // These colour buttons take a COLORREF in wParam, unlike the transformation and environment
    // pages, which pass a float array in lParam.
    SendDlgItemMessageW(page, kNoteTextColour, kOxColorSet, sprite->textColour, 0);
    SendDlgItemMessageW(page, kNoteBackground, kOxColorSet, sprite->background, 0);
}

int ApplyNote(HWND page, PageState* state) {
    ox_SPRITE* sprite = SpriteOf(state);
    if (!sprite)
        return PSNRET_NOERROR;
    auto text = static_cast<COLORREF>(SendDlgItemMessageW(page, kNoteTextColour, kOxColorGet, 0, 0));
    auto background = static_cast<COLORREF>(SendDlgItemMessageW(page, kNoteBackground, kOxColorGet, 0, 0));
    // A colour is written back only when it differs from the sprite's.
    const bool recolour = text != sprite->textColour || background != sprite->background;
    if (recolour) {
        sprite->textColour = text;
        sprite->background = background;
    }
    std::u16string note(kNoteChars + 1, u'\0');
    // The buffer is cut to the count OxGetDlgItemText returns, with a negative count taken as 0,
    // so the string holds no trailing terminators when it is compared.
    note.resize(static_cast<size_t>(std::max(0, OxGetDlgItemText(page, kNoteText, note.data(), kNoteChars + 1))));
    // The comparison is made before SetText, which decides whether RenderLabel is needed.
    const bool same = note == sprite->texts[0].Wide();
    sprite->SetText(note.c_str());
    if (recolour && same)
        sprite->RenderLabel();  // a new text renders the label itself
    if (state->scene)
        state->scene->Invalidate(10);
    return PSNRET_NOERROR;
}

// The notification part every page shares: PSN_APPLY through the page's function.
template <int (*ApplyFn)(HWND, PageState*)>
INT_PTR Notify(HWND page, LPARAM lparam) {
    // Only PSN_APPLY is handled, and only once the page has state; every other notification
    // returns FALSE for default handling.
    const auto* header = reinterpret_cast<const NMHDR*>(lparam);
    PageState* state = StateOf(page);
    if (header && state && header->code == static_cast<UINT>(PSN_APPLY))
        return Answer(page, ApplyFn(page, state));
    return FALSE;
}

// Fits the scene-based ApplyEnvironment to the signature Notify expects. A page without a scene
// applies nothing and succeeds.
int ApplyEnvironmentPage(HWND page, PageState* state) {
    return state->scene ? ApplyEnvironment(page, state->scene) : PSNRET_NOERROR;
}

}  // namespace

INT_PTR TransformPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The copy message's identifier is a runtime value and can't be a case label, so it is tested
    // before the switch.
    if (msg == OxCopyMessage()) {
        PageState* state = StateOf(page);
        // The second argument tells CopyMessage whether there is a node to report on; the lambda
        // runs only to fill the Report.
        return CopyMessage(lparam, state && state->node, [&](Report& out) { ReportTransform(page, state->node, out); });
    }
    switch (msg) {
    case WM_INITDIALOG: {
        PageState* state = AttachNode(page, lparam);
        if (state->node)
            InitTransform(page, state->node);
        // Returning TRUE lets the dialog manager set the default focus.
        return TRUE;
    }
    case WM_SIZE:
        AnchorTransform(page);
        return FALSE;
    case WM_COMMAND: {
        PageState* state = StateOf(page);
        const int id = LOWORD(wparam), code = HIWORD(wparam);
        // Clicking the relative box only redraws the matrix and its decomposition; it doesn't mark
        // the page changed, because nothing on the node changes.
        if (state && state->node && id == kRelative && code == BN_CLICKED)
            FillMatrix(page, state->node);
        else if (id == kName && code == EN_CHANGE)
            MarkChanged(page);
        return FALSE;
    }
    case kOxColorChanged:
        // The control's identifier arrives in lparam, so only the node colour button sets the flag
        // ApplyTransform checks.
        if (PageState* state = StateOf(page); state && static_cast<int>(lparam) == kColour) {
            state->colourChanged = true;
            MarkChanged(page);
        }
        return TRUE;
    case WM_NOTIFY:
        return Notify<ApplyTransform>(page, lparam);
    case WM_DESTROY:
        Detach(page);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR AttributesPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == OxCopyMessage()) {
        ox_MESH* mesh = MeshOf(StateOf(page));
        return CopyMessage(lparam, mesh != nullptr, [&](Report& out) { ReportAttributes(page, mesh, out); });
    }
    switch (msg) {
    case WM_INITDIALOG:
        // State is attached for every node, but only a mesh is initialised; other nodes leave the
        // controls as in the template.
        if (ox_MESH* mesh = MeshOf(AttachNode(page, lparam)))
            InitAttributes(page, mesh);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wparam), code = HIWORD(wparam);
        // The angle box is enabled only while the own-angle box is checked, matching the state
        // InitAttributes sets up.
        if (id == kOwnAngle && code == BN_CLICKED)
            EnableWindow(GetDlgItem(page, kAngle), Checked(page, kOwnAngle) ? TRUE : FALSE);
        // Any button click, any edit update or a new render method marks the page changed,
        // including the own-angle click handled above.
        if (code == BN_CLICKED || code == EN_UPDATE || (id == kRenderMethod && code == CBN_SELCHANGE))
            MarkChanged(page);
        return FALSE;
    }
    case WM_NOTIFY:
        return Notify<ApplyAttributes>(page, lparam);
    case WM_DESTROY:
        Detach(page);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR EnvironmentPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        if (PageState* state = AttachScene(page, lparam); state->scene)
            InitEnvironment(page, state->scene);
        return TRUE;
    case WM_COMMAND:
        // Changing the unit only updates the value box; the page is marked changed only through
        // the colour buttons.
        if (LOWORD(wparam) == kUnits && HIWORD(wparam) == CBN_SELCHANGE) {
            if (PageState* state = StateOf(page); state && state->scene)
                ShowUnitValue(page, state->scene);
        }
        return FALSE;
    case kOxColorChanged:
        MarkChanged(page);
        return TRUE;
    case WM_NOTIFY:
        return Notify<ApplyEnvironmentPage>(page, lparam);
    case WM_DESTROY:
        Detach(page);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR SpritePageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        if (ox_SPRITE* sprite = SpriteOf(AttachNode(page, lparam)))
            InitSprite(page, sprite);
        return TRUE;
    case WM_COMMAND:
        // Any button click or edit change marks the page changed; the material combo sends neither
        // code.
        if (HIWORD(wparam) == BN_CLICKED || HIWORD(wparam) == EN_CHANGE)
            MarkChanged(page);
        return FALSE;
    case WM_NOTIFY:
        return Notify<ApplySprite>(page, lparam);
    case WM_DESTROY:
        Detach(page);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR NotePageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
    case WM_INITDIALOG:
        if (ox_SPRITE* sprite = SpriteOf(AttachNode(page, lparam)))
            InitNote(page, sprite);
        return TRUE;
    case WM_COMMAND:
        // Only the note text edit and the two colour buttons mark the page changed.
        if (LOWORD(wparam) == kNoteText && HIWORD(wparam) == EN_CHANGE)
            MarkChanged(page);
        return FALSE;
    case kOxColorChanged:
        MarkChanged(page);
        return TRUE;
    case WM_NOTIFY:
        return Notify<ApplyNote>(page, lparam);
    case WM_DESTROY:
        Detach(page);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace oxsheet

using namespace oxsheet;

namespace {

// Every page gets a title from its record and a help button.
constexpr DWORD kPageFlags = PSP_USETITLE | PSP_HASHELP;
constexpr int kNodeCommand = 64, kSceneCommand = 63;
constexpr char16_t kSceneCaption[] = u"Scene properties";

// One page's description: the language text for its title, its dialog template, its dialog
// procedure, and an optional literal title used in place of the language text.
struct PageInfo {
    int text;  // the title's language text, unless title is given
    int dialog;
    DLGPROC proc;
    const char16_t* title = nullptr;
};

void AddPage(ox_PROPSHEET* sheet, const PageInfo& info, LPARAM param) {
    PROPSHEETPAGEW record{};
    record.dwSize = sizeof record;
    record.dwFlags = kPageFlags;
    record.hInstance = OxResourceModule();
    record.pszTemplate = MAKEINTRESOURCEW(info.dialog);
    // A literal title takes precedence; the sprite and note pages use one and pass 0 as text.
    record.pszTitle = info.title ? info.title : LngText(info.text);
    record.pfnDlgProc = info.proc;
    record.lParam = param;
    sheet->AddPage(&record);
}

// The name cut to kOxNodeTitleChars characters, never inside a surrogate pair.
std::u16string TitleName(ox_NODE* node) {
    std::u16string name = NameOf(node);
    size_t units = 0;
    for (int chars = 0; units < name.size() && chars < kOxNodeTitleChars; ++chars) {
        const bool pair = name[units] >= 0xD800 && name[units] <= 0xDBFF && units + 1 < name.size() &&
                          name[units + 1] >= 0xDC00 && name[units + 1] <= 0xDFFF;
        units += pair ? 2 : 1;
    }
    name.resize(units);
    return name;
}

// The kind's word in the title; null for kinds without one.
const char16_t* KindName(ox_NODE* node) {
    // Mesh, dummy, camera and bone use language texts; the sprite word is a literal; any other
    // kind gets no word.
    switch (node->NodeType()) {
    case kOxNodeMesh: return LngText(1612);
    case kOxNodeDummy: return LngText(1608);
    case kOxNodeCamera: return LngText(1609);
    case kOxNodeBone: return LngText(800);
    case kOxNodeSprite: return u"Sprite";
    default: return nullptr;
    }
}

}  // namespace

// Returns 0 without a node or when no sheet can be created; otherwise it returns what the sheet's
// Show returns.
int BuildNodePropertySheet(HWND owner, ox_NODE* node) {
    if (!node)
        return 0;
    ox_PROPSHEET* sheet = OxNewPropertySheet(owner);
    if (!sheet)
        return 0;
    sheet->SetApplyButton(1);
    sheet->SetResizable(1);
    sheet->SetToolbar(1);
    // Every page gets the node pointer, which AttachNode reads back from the page record.
    const auto param = reinterpret_cast<LPARAM>(node);
    // The transformation page is always first, so page 0 is the start page unless the node is a
    // note.
    AddPage(sheet, {1610, 28, TransformPageProc}, param);
    int startPage = 0;
    if (node->NodeType() == kOxNodeSprite) {
        if (IsNote(node)) {
            AddPage(sheet, {0, 120, NotePageProc, u"Note"}, param);
            // A note opens on its own page, which is at index 1 right after the transformation
            // page.
            startPage = 1;
        } else {
            AddPage(sheet, {0, 118, SpritePageProc, u"Sprite"}, param);
        }
    }
    if (node->NodeType() == kOxNodeMesh) {
        AddPage(sheet, {1611, 29, MaterialsPageProc}, param);
        // The geometry page is added only when the mesh has arrays.
        if (static_cast<ox_MESH*>(node)->arrayCount > 0)
            AddPage(sheet, {1590, 66, GeometryPageProc}, param);
        AddPage(sheet, {1613, 55, AttributesPageProc}, param);
    }
    // The information page is always last, whatever kind the node is.
    AddPage(sheet, {1607, 64, InformationPageProc}, param);
    std::u16string title = LngText(1606);
    if (const char16_t* kind = KindName(node))
        title += kind;
    // For example, a mesh named Box gets the title text, then the mesh word, then " [ Box ]".
    title += u" [ " + TitleName(node) + u" ]";
    // The sheet and node are broadcast after every page is added and before the sheet is shown.
    OxBroadcastCommand(kNodeCommand, reinterpret_cast<intptr_t>(sheet), reinterpret_cast<intptr_t>(node));
    sheet->SetLayoutName(kOxNodeSheetLayout);
    // Show returns before Destroy frees the sheet, so the sheet isn't used after this call.
    int result = sheet->Show(startPage, title.c_str());
    sheet->Destroy();
    return result;
}

// Runs the scene's single environment page; returns 0 with no scene or no sheet, otherwise what
// Show returns.
int ShowSceneProperties(HWND owner, ox_SCENE* scene) {
    if (!scene)
        return 0;
    ox_PROPSHEET* sheet = OxNewPropertySheet(owner);
    if (!sheet)
        return 0;
    sheet->SetApplyButton(1);
    // The scene pointer goes into the page record, and AttachScene reads it back there.
    AddPage(sheet, {2619, 115, EnvironmentPageProc}, reinterpret_cast<LPARAM>(scene));
    OxBroadcastCommand(kSceneCommand, reinterpret_cast<intptr_t>(sheet), reinterpret_cast<intptr_t>(scene));
    int result = sheet->Show(0, kSceneCaption);
    sheet->Destroy();
    return result;
}

// Finds the unit whose size equals the given value exactly and returns its language text, or null
// if none matches. The loop doesn't stop early, so if entries were equal the last one would win.
const char16_t* OxUnitName(float metresPerUnit) {
    const char16_t* name = nullptr;
    for (const Unit& u : kUnitTable)
        if (u.metres == metresPerUnit)
            name = LngText(u.text);
    return name;
}
