// The node sheet's pages that show what a node is made of: its materials, its data arrays and a
// text summary.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ox_camera.h"
#include "ox_dialogs.h"
#include "ox_keys.h"
#include "ox_list.h"
#include "ox_lng.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_nodesheet_internal.h"
#include "ox_scene.h"
#include "ox_sheet.h"
#include "ox_text.h"
#include "ox_win32.h"

namespace oxsheet {

namespace {

constexpr int kMargin = 8;
// Material entries below this value are shown as NULL instead of being read as material pointers.
constexpr uintptr_t kFirstMaterialAddress = 0x10000;  // smaller entries are placeholders

// Null for a missing state, missing node or a non-mesh node; pages use it to decide whether they
// have anything to show.
ox_MESH* MeshOf(PageState* state) {
    return state && state->node && state->node->NodeType() == kOxNodeMesh ? static_cast<ox_MESH*>(state->node) : nullptr;
}

std::u16string Text(int id) { return LngText(id); }

// A language text formatted through the bounded formatter that checks it against the English one.
template <typename... Args>
std::u16string Formatted(int id, Args... args) {
    // When LngFormatW fails the result is an empty string.
    char16_t buffer[512];
    return LngFormatW(buffer, 512, id, args...) ? std::u16string(buffer) : std::u16string();
}

// ---- Materials page ------------------------------------------------------------------------------

constexpr int kMaterialList = 216, kMaterialLabel = 198;

// One line of the materials page and report, rebuilt on each use.
struct MaterialRow {
    int position;  // in the scene's material list, from 1
    std::u16string name;
    std::u16string texture;
    int faces;
};

// One row per non-null material the mesh reports as used, in that order.
std::vector<MaterialRow> MaterialRows(ox_MESH* mesh) {
    std::vector<MaterialRow> rows;
    ox_SCENE* scene = mesh->OwnerScene();
    for (MATERIAL3D* m : mesh->UsedMaterials()) {
        if (!m)
            continue;  // faces without a material of their own or of the mesh
        MaterialRow row;
        // IndexOf is zero-based, so the first scene material shows as 1; a scene without a
        // material list gives 0.
        row.position = scene && scene->Materials() ? scene->Materials()->IndexOf(m) + 1 : 0;
        row.name = NameOf(m);
        // The first channel with a file name or a picture decides the texture column; within a
        // channel the file name wins, and a picture alone shows language text 1640.
        for (const ox_TEXCHANNEL& c : m->channels) {
            if (!c.fileName.IsEmpty()) {
                row.texture = c.fileName.Wide();
                break;
            }
            if (c.picture) {
                row.texture = Text(1640);
                break;
            }
        }
        row.faces = 0;
        // A full pass over the faces for each material, so the cost grows with faces times
        // materials.
        for (int f = 0; f < mesh->faceCount; ++f)
            if (mesh->MaterialOfFace(f) == m)
                ++row.faces;
        rows.push_back(std::move(row));
    }
    return rows;
}

void InitMaterials(HWND page, ox_MESH* mesh) {
    OxAnchorDlgItem(page, kMaterialList, kOxAnchorRight | kOxAnchorBottom, kMargin);
    HWND list = GetDlgItem(page, kMaterialList);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    SetColumns(list, {{Text(1641), 50}, {Text(1642), 140}, {Text(1643), 100}, {Text(1599), 50}});
    const std::vector<MaterialRow> rows = MaterialRows(mesh);
    for (const MaterialRow& r : rows) {
        int row = AddRow(list, Format(u"%d", r.position));
        SetCell(list, row, 1, r.name);
        SetCell(list, row, 2, r.texture);
        SetCell(list, row, 3, Format(u"%d", r.faces));
    }
    // The label changes only for several materials (the count in text 1637) or none (text 1638);
    // with exactly one the dialog's own text stays.
    if (rows.size() > 1)
        OxSetDlgItemText(page, kMaterialLabel, Formatted(1637, static_cast<int>(rows.size())).c_str());
    else if (rows.empty())
        OxSetDlgItemText(page, kMaterialLabel, Text(1638).c_str());
}

// Rebuilds the rows instead of reading the list control, then appends the label as shown, up to
// 256 units.
void ReportMaterials(HWND page, ox_MESH* mesh, Report& out) {
    out.Print(u"%s\r\n", Text(1635).c_str());
    for (const MaterialRow& r : MaterialRows(mesh))
        out.Print(u"%3d | %40s | %d\r\n", r.position, r.name.c_str(), r.faces);
    char16_t label[256] = {};
    OxGetDlgItemText(page, kMaterialLabel, label, 256);
    out.Print(u"%s\r\n", label);
}

// ---- Geometry page -------------------------------------------------------------------------------

constexpr int kArrayCombo = 533, kArrayList = 532;
constexpr int kMaxListed = 30;       // indexes shown in one cell
// Declared common lengths are clamped to 0..256 columns.
constexpr int kMaxUniformColumns = 256;

// How an array's elements are read and shown, chosen by KindOf from the array id and flags.
enum class Kind { kVector, kColour, kAlpha, kSize, kFaceIndex, kPointIndex, kMaterial, kSmoothing, kFaceFlags,
                  kListSizes, kListUniform, kTangents, kTexCoords, kWeights, kOther };

// Ids that may hold per-element lists; the array's flags decide whether they do.
bool IsListId(int id) { return (id >= 11 && id <= 13) || id == 22 || id == 201 || (id >= 900 && id <= 999); }

// List ids split by flags: without kOxArrayLists they show a single int, with kOxArraySizeArray
// each element has its own length, otherwise all share one. Example: id 12 with kOxArrayLists and
// no size flag is kListUniform. Unlisted ids are kOther.
Kind KindOf(const ox_ARRAYDESC& d) {
    const int id = d.id;
    if (IsListId(id))
        return !(d.flags & kOxArrayLists) ? Kind::kOther
               : (d.flags & kOxArraySizeArray) ? Kind::kListSizes
                                                : Kind::kListUniform;
    if (id == 1 || id == 2) return Kind::kVector;
    if (id == 3 || id == 102 || id == 202) return Kind::kColour;
    if (id == 6) return Kind::kAlpha;
    if (id == 10 || id == 200) return Kind::kSize;
    if (id == 20 || id == 21) return Kind::kFaceIndex;
    if (id == 23) return Kind::kPointIndex;
    if (id == 100 || id == 204) return Kind::kMaterial;
    if (id == 101) return Kind::kSmoothing;
    if (id == 105) return Kind::kFaceFlags;
    if (id == 300) return Kind::kTangents;
    if (id >= 1000 && id <= 1099) return Kind::kTexCoords;
    if (id >= 1100 && id <= 1599) return Kind::kWeights;
    return Kind::kOther;
}

// Bytes an element must hold for its kind to be read from it.
size_t NeededBytes(Kind kind) {
    // Sizes match GeometryCell's reads: three floats for vectors and colours, two for texture
    // coordinates, an int and a float for weights, two three-float vectors for tangents, a pointer
    // for materials and lists, one 32-bit value otherwise.
    switch (kind) {
    case Kind::kVector:
    case Kind::kColour: return 12;
    case Kind::kAlpha:
    case Kind::kSize:
    case Kind::kFaceIndex:
    case Kind::kPointIndex:
    case Kind::kSmoothing:
    case Kind::kFaceFlags:
    case Kind::kOther: return 4;
    case Kind::kMaterial:
    case Kind::kListSizes:
    case Kind::kListUniform: return sizeof(void*);
    case Kind::kTangents: return 24;
    case Kind::kTexCoords:
    case Kind::kWeights: return 8;
    }
    return 4;
}

const ox_ARRAYDESC* ArrayAt(ox_MESH* mesh, int index) {
    // A negative or too large index, such as -1 for a mesh without arrays, gives null, which
    // callers treat as nothing to show.
    return mesh && index >= 0 && index < mesh->arrayCount ? &mesh->arrays[index] : nullptr;
}

int UniformLength(const ox_ARRAYDESC& d) {
    // No common length gives no value columns.
    return d.commonLength ? std::clamp(*d.commonLength, 0, kMaxUniformColumns) : 0;
}

const uint8_t* ElementBytes(const ox_ARRAYDESC& d, int element) {
    // Elements lie elementSize bytes apart from data; the index is widened before multiplying.
    return static_cast<const uint8_t*>(d.data) + static_cast<size_t>(element) * d.elementSize;
}

template <typename T>
T Read(const uint8_t* p, size_t offset) {
    // memcpy instead of a cast, so element bytes need not be aligned for T.
    T value;
    std::memcpy(&value, p + offset, sizeof value);
    return value;
}

// Column 1 shows all bits in hex; columns 2 to 7 each test one bit and are blank when it is clear.
std::u16string FlagCell(uint32_t flags, int column) {
    switch (column) {
    case 1: return Format(u"%08x", flags);
    case 2: return (flags & 0x1) ? u"---" : u"";
    case 3: return (flags & 0x2) ? u"---" : u"";
    case 4: return (flags & 0x4) ? u"---" : u"";
    case 5: return (flags & 0x10) ? u"double" : u"";
    case 6: return (flags & kOxFaceHole) ? u"hole" : u"";
    case 7: return (flags & 0x800) ? u"patch" : u"";
    default: return u"";
    }
}

}  // namespace

// Column 0 is always the element number; the rest depend on the kind, and an invalid index gives
// only that column. Language titles are looked up on each call.
std::vector<Column> GeometryColumns(ox_MESH* mesh, int arrayIndex) {
    std::vector<Column> c = {{u"#", 50}};
    const ox_ARRAYDESC* d = ArrayAt(mesh, arrayIndex);
    if (!d)
        return c;
    switch (KindOf(*d)) {
    case Kind::kVector: c.insert(c.end(), {{u"X", 80}, {u"Y", 80}, {u"Z", 80}}); break;
    case Kind::kColour: c.insert(c.end(), {{u"R", 80}, {u"G", 80}, {u"B", 80}}); break;
    case Kind::kAlpha: c.push_back({Text(2427), 100}); break;
    case Kind::kSize: c.push_back({Text(2398), 80}); break;
    case Kind::kFaceIndex: c.push_back({Text(2390), 200}); break;
    case Kind::kPointIndex: c.push_back({Text(2389), 200}); break;
    case Kind::kMaterial: c.push_back({Text(2397), 100}); break;
    case Kind::kSmoothing: c.push_back({Text(2388), 100}); break;
    case Kind::kFaceFlags:
        c.insert(c.end(), {{u"Flags", 60}, {u"A-B", 30}, {u"B-C", 30}, {u"C-A", 30}, {u"two sided", 40},
                           {u"hole", 40}, {u"Patch", 40}});
        break;
    case Kind::kListSizes: c.insert(c.end(), {{Text(2398), 40}, {Text(2399), 150}}); break;
    case Kind::kListUniform:
        // One column per position, numbered from 0, up to the clamped common length.
        for (int k = 0; k < UniformLength(*d); ++k)
            c.push_back({Format(u"%d", k), 40});
        break;
    case Kind::kTangents: c.insert(c.end(), {{u"U", 150}, {u"V", 150}}); break;
    case Kind::kTexCoords: c.insert(c.end(), {{u"U", 80}, {u"V", 80}}); break;
    case Kind::kWeights: c.insert(c.end(), {{u"Vertex", 80}, {u"Weight", 80}}); break;
    case Kind::kOther: break;
    }
    return c;
}

// Column 0 needs no element; other columns read only after bounds and size checks, and a column
// the kind lacks is blank.
std::u16string GeometryCell(ox_MESH* mesh, int arrayIndex, int element, int column) {
    if (column == 0)
        return Format(u"%d", element);
    const ox_ARRAYDESC* d = ArrayAt(mesh, arrayIndex);
    if (!d || !d->data || element < 0 || element >= mesh->GetArrayCount(d))
        return u"";
    const Kind kind = KindOf(*d);
    // An element too small for its kind shows blank cells instead of reading past it.
    if (d->elementSize < NeededBytes(kind))
        return u"";
    const uint8_t* p = ElementBytes(*d, element);
    // k counts value columns from 0. Example: for a vector, column 2 gives k = 1 and reads the
    // float at byte 4, the Y value.
    const int k = column - 1;
    switch (kind) {
    case Kind::kVector:
    case Kind::kColour: return k < 3 ? GText(Read<float>(p, 4 * static_cast<size_t>(k))) : u"";
    case Kind::kAlpha: return k == 0 ? GText(Read<float>(p, 0)) : u"";
    case Kind::kSize:
    case Kind::kFaceIndex:
    case Kind::kPointIndex:
    // For kOther every value column shows the leading int; for the other kinds only the first
    // does.
    case Kind::kOther: return k == 0 || kind == Kind::kOther ? Format(u"%d", Read<int32_t>(p, 0)) : u"";
    case Kind::kMaterial: {
        const auto entry = Read<uintptr_t>(p, 0);
        if (k != 0)
            return u"";
        // Larger entries are taken as material pointers and shown by name.
        return entry < kFirstMaterialAddress ? u"NULL" : NameOf(reinterpret_cast<MATERIAL3D*>(entry));
    }
    case Kind::kSmoothing: return k == 0 ? Format(u"%08x", Read<uint32_t>(p, 0)) : u"";
    case Kind::kFaceFlags: return FlagCell(Read<uint32_t>(p, 0), column);
    case Kind::kListSizes: {
        // The length comes from the mesh; the list prints comma-separated and stops after
        // kMaxListed entries, and a null list gives an empty cell.
        const int length = mesh->ListLength(*d, element);
        if (k == 0)
            return Format(u"%d", length);
        const auto* list = Read<const int32_t*>(p, 0);
        std::u16string text;
        for (int i = 0; list && i < length && i < kMaxListed; ++i)
            text += (i ? u"," : u"") + Format(u"%d", list[i]);
        return text;
    }
    case Kind::kListUniform: {
        // A null list shows four dashes in each value column; otherwise column k shows entry k
        // when this element's list is long enough.
        const auto* list = Read<const int32_t*>(p, 0);
        if (!list)
            return u"----";
        return k < mesh->ListLength(*d, element) ? Format(u"%d", list[k]) : u"";
    }
    case Kind::kTangents: {
        if (k > 1)
            return u"";
        // Tangent U reads the three floats at bytes 0-11, V the three starting at byte 12.
        const size_t at = 12 * static_cast<size_t>(k);
        return Format(u"%g, %g, %g", Read<float>(p, at), Read<float>(p, at + 4), Read<float>(p, at + 8));
    }
    case Kind::kTexCoords: return k < 2 ? GText(Read<float>(p, 4 * static_cast<size_t>(k))) : u"";
    case Kind::kWeights:
        if (k == 0)
            return Format(u"%d", Read<int32_t>(p, 0));
        // A weight element holds an int vertex index at byte 0 and a float weight at byte 4.
        return k == 1 ? GText(Read<float>(p, 4)) : u"";
    }
    return u"";
}

namespace {

// The item count drops to 0 before the columns are replaced, then becomes the array's element
// count; cell text is asked for later through LVN_GETDISPINFOW.
void ShowArray(HWND page, PageState* state, int arrayIndex) {
    ox_MESH* mesh = MeshOf(state);
    HWND list = GetDlgItem(page, kArrayList);
    // The index kept here is what FillCell, the report and the copy read.
    state->arrayIndex = arrayIndex;
    const std::vector<Column> columns = GeometryColumns(mesh, arrayIndex);
    state->columnWidths.clear();
    for (const Column& c : columns)
        state->columnWidths.push_back(c.width);
    SendMessageW(list, LVM_SETITEMCOUNT, 0, 0);
    SetColumns(list, columns);
    const ox_ARRAYDESC* d = ArrayAt(mesh, arrayIndex);
    // A negative count from the mesh is clamped to 0.
    SendMessageW(list, LVM_SETITEMCOUNT, static_cast<WPARAM>(d ? std::max(0, mesh->GetArrayCount(d)) : 0), 0);
    InvalidateRect(list, nullptr, TRUE);
}

void InitGeometry(HWND page, PageState* state) {
    OxAnchorDlgItem(page, kArrayList, kOxAnchorRight | kOxAnchorBottom, kMargin);
    ox_MESH* mesh = MeshOf(state);
    HWND combo = GetDlgItem(page, kArrayCombo);
    for (int i = 0; mesh && i < mesh->arrayCount; ++i) {
        char16_t name[kOxPathChars] = {};
        // Display name from the array id, with the array's own name in brackets when it has one.
        mesh->GetArrayName(mesh->arrays[i].id, name);
        std::u16string text = name;
        if (!mesh->arrays[i].name.IsEmpty())
            text += u"[" + mesh->arrays[i].name.Wide() + u"]";
        auto at = OxComboAddString(combo, text.c_str());
        if (at >= 0)
            SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), i);
    }
    SendMessageW(GetDlgItem(page, kArrayList), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    OxComboSetCurSel(combo, 0);
    // Shows array 0, or -1 (no rows, only the # column) when there is no mesh or it has no arrays.
    ShowArray(page, state, mesh && mesh->arrayCount > 0 ? 0 : -1);
}

void ArrayChosen(HWND page, PageState* state) {
    HWND combo = GetDlgItem(page, kArrayCombo);
    auto at = OxComboGetCurSel(combo);
    // No selection leaves the shown array unchanged.
    if (at < 0)
        return;
    ShowArray(page, state, static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(at), 0)));
}

void FillCell(PageState* state, NMLVDISPINFOW* info) {
    // Only text requests with a usable buffer are answered; the text is cut to the buffer's size.
    if (!(info->item.mask & LVIF_TEXT) || !info->item.pszText || info->item.cchTextMax <= 0)
        return;
    std::u16string text = GeometryCell(MeshOf(state), state->arrayIndex, info->item.iItem, info->item.iSubItem);
    OxCopyBounded(info->item.pszText, static_cast<size_t>(info->item.cchTextMax), text);
}

// "%*s|" of a cell at the column's width in characters.
std::u16string Padded(const std::u16string& text, int width) {
    // Right-aligned to the width with a bar after it; longer text is not cut.
    return Format(u"%*s|", width, text.c_str());
}

void ReportGeometry(PageState* state, Report& out) {
    ox_MESH* mesh = MeshOf(state);
    const ox_ARRAYDESC* d = ArrayAt(mesh, state->arrayIndex);
    if (!d)
        return;
    char16_t name[kOxPathChars] = {};
    mesh->GetArrayName(d->id, name);
    out.Line(name);
    const std::vector<Column> columns = GeometryColumns(mesh, state->arrayIndex);
    std::vector<int> widths;
    for (size_t c = 0; c < columns.size(); ++c)
        widths.push_back(columns[c].width / 8 + (c > 0 ? 2 : 0));
    std::u16string header;
    for (size_t c = 0; c < columns.size(); ++c)
        header += Padded(columns[c].title, widths[c]);
    out.Line(header);
    // Every element is written, one line each, with the same cells the list shows.
    const int count = mesh->GetArrayCount(d);
    for (int e = 0; e < count; ++e) {
        std::u16string line;
        for (size_t c = 0; c < columns.size(); ++c)
            line += Padded(GeometryCell(mesh, state->arrayIndex, e, static_cast<int>(c)), widths[c]);
        out.Line(line);
    }
}

// The selected rows as tab-separated cells, one line each, on the clipboard.
int CopySelectedRows(HWND page, PageState* state) {
    HWND list = GetDlgItem(page, kArrayList);
    const int columns = static_cast<int>(GeometryColumns(MeshOf(state), state->arrayIndex).size());
    std::u16string text;
    // LVM_GETNEXTITEM from -1 finds the first selected row, then each next one after the last
    // found, until it returns -1.
    for (int row = -1; (row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                                             LVNI_SELECTED))) >= 0;) {
        for (int c = 0; c < columns; ++c)
            text += (c ? u"\t" : u"") + GeometryCell(MeshOf(state), state->arrayIndex, row, c);
        text += u"\r\n";
    }
    // Nothing selected copies nothing and returns 0.
    return text.empty() ? 0 : CopyToClipboard(page, text);
}

// ---- Information page ----------------------------------------------------------------------------

constexpr int kInfoEdit = 129;
// Example: a face with 300 corners is counted under 255.
constexpr int kMaxCorners = 255;  // faces with more corners are counted together

// Feeds host-reported lines into the caller's vector; a null line becomes an empty one and each is
// accepted with 1.
class LineCollector final : public ox_REPORT {
public:
    explicit LineCollector(std::vector<std::u16string>* lines) : lines_(lines) {}
    int AddLine(const char16_t* line) override {
        lines_->push_back(line ? line : u"");
        return 1;
    }

private:
    std::vector<std::u16string>* lines_;
};

void MeshLines(ox_MESH* mesh, std::vector<std::u16string>& lines) {
    // Skin, vertex count, then one line per distinct face size in ascending order, because
    // std::map sorts its keys.
    lines.push_back(Text(mesh->FindSkin() ? 2601 : 2602));
    lines.push_back(Formatted(1650, mesh->vertexCount));
    std::map<int, int> census;
    for (int f = 0; f < mesh->faceCount; ++f)
        ++census[std::min(mesh->FaceLength(f), kMaxCorners)];
    for (const auto& [corners, count] : census) {
        // Triangles and quads have their own texts; the capped bucket prints kMaxCorners with its
        // count; other sizes print size and count.
        if (corners == 3)
            lines.push_back(Formatted(2603, count));
        else if (corners == 4)
            lines.push_back(Formatted(2604, count));
        else if (corners == kMaxCorners)
            lines.push_back(Formatted(2605, kMaxCorners, count));
        else
            lines.push_back(Formatted(2606, corners, count));
    }
    // -1 marks an angle not found; property 300 adds a line only when present and non-negative,
    // converted from radians. Example: 0.5236 gives about 30 degrees.
    float angle = -1;
    if (mesh->GetProperty(300, &angle) && angle >= 0)
        lines.push_back(Formatted(1656, angle * (180.0 / M_PI)));
    // Decided by the texture coordinate pointer, not the count.
    if (mesh->texCoords) {
        lines.push_back(Text(1657));
        lines.push_back(Formatted(1658, mesh->texCoordCount));
    } else {
        lines.push_back(Text(1659));
    }
    if (mesh->normals && mesh->normalCount > 0)
        lines.push_back(Formatted(2607, mesh->normalCount));
    if (mesh->normalFaces)
        lines.push_back(Text(2608));
    if (mesh->renderOrder != 0)
        lines.push_back(Formatted(1660, static_cast<int>(mesh->renderOrder)));
}

void CameraLines(ox_CAMERA* camera, std::vector<std::u16string>& lines) {
    ox_VECTOR v{};
    // The same vector is reused, so each line is formatted before the next read overwrites it.
    camera->GetEye(&v, 1);
    lines.push_back(Format(u"Org : %g,%g,%g", v.x, v.y, v.z));
    camera->GetTargetPoint(&v, 1);
    lines.push_back(Format(u"Target : %g,%g,%g", v.x, v.y, v.z));
    camera->GetUp(&v, 1);
    lines.push_back(Format(u"Up : %g,%g,%g", v.x, v.y, v.z));
}

}  // namespace

// The order here is the order shown: shadow flags, lock and bone marks, mesh or camera details,
// parent, host lines, description, then stored user data.
std::vector<std::u16string> InformationLines(ox_NODE* node) {
    std::vector<std::u16string> lines;
    const uint32_t flags = node->Flags();
    lines.push_back(Text((flags & kOxNodeCastsShadows) ? 1646 : 1647));
    lines.push_back(Text((flags & kOxNodeReceivesShadows) ? 1648 : 1649));
    if (flags & kOxNodeLocked)
        lines.push_back(Text(2600));
    if (flags & kOxNodeUsedAsBone)
        lines.push_back(u"Used as bone");
    if (node->NodeType() == kOxNodeMesh)
        MeshLines(static_cast<ox_MESH*>(node), lines);
    if (node->NodeType() == kOxNodeCamera)
        CameraLines(static_cast<ox_CAMERA*>(node), lines);
    if (node->Parent())
        lines.push_back(Formatted(1655, NameOf(node->Parent()).c_str()));
    ox_SCENE* scene = node->OwnerScene();
    // The host callback gets the node and a collector as a report; lines it adds land between the
    // parent line and the description.
    if (scene && scene->HostCallback()) {
        LineCollector collector(&lines);
        scene->HostCallback()(scene, 13, reinterpret_cast<intptr_t>(node),
                              reinterpret_cast<intptr_t>(static_cast<ox_REPORT*>(&collector)), nullptr);
    }
    if (!node->Description().IsEmpty()) {
        lines.push_back(node->Description().Wide());
        // A blank line follows the description.
        lines.push_back(u"");
    }
    float centre[3] = {}, low = 0, high = 0;
    const auto owner = reinterpret_cast<uintptr_t>(node);
    // All three records (100, 101, 102) must be read for any of the three lines to appear; the
    // node's address is the key.
    if (scene && scene->GetUserData(owner, 100, centre, sizeof centre) &&
        scene->GetUserData(owner, 101, &low, sizeof low) && scene->GetUserData(owner, 102, &high, sizeof high)) {
        lines.push_back(Formatted(2237, centre[0], centre[1], centre[2]));
        lines.push_back(Formatted(2238, low));
        lines.push_back(Formatted(2239, high));
    }
    return lines;
}

namespace {

void InitInformation(HWND page, ox_NODE* node) {
    OxAnchorDlgItem(page, kInfoEdit, kOxAnchorLeft | kOxAnchorTop | kOxAnchorRight | kOxAnchorBottom, kMargin);
    std::u16string text;
    // Each line ends in CR LF, the last one too.
    for (const std::u16string& line : InformationLines(node))
        text += line + u"\r\n";
    OxSetDlgItemText(page, kInfoEdit, text.c_str());
}

}  // namespace

INT_PTR MaterialsPageProc(HWND page, UINT msg, WPARAM, LPARAM lparam) {
    // Tested before the switch because the id is a run-time value, which a case label cannot hold.
    if (msg == OxCopyMessage()) {
        ox_MESH* mesh = MeshOf(StateOf(page));
        return CopyMessage(lparam, mesh != nullptr, [&](Report& out) { ReportMaterials(page, mesh, out); });
    }
    switch (msg) {
    case WM_INITDIALOG:
        // A non-mesh node leaves the page empty.
        if (ox_MESH* mesh = MeshOf(AttachNode(page, lparam)))
            InitMaterials(page, mesh);
        return TRUE;
    case WM_SIZE:
        OxAnchorDlgItem(page, kMaterialList, kOxAnchorRight | kOxAnchorBottom, kMargin);
        return FALSE;
    case WM_DESTROY:
        Detach(page);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR GeometryPageProc(HWND page, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == OxCopyMessage()) {
        PageState* state = StateOf(page);
        return CopyMessage(lparam, MeshOf(state) != nullptr, [&](Report& out) { ReportGeometry(state, out); });
    }
    switch (msg) {
    case WM_INITDIALOG:
        // Runs even for a non-mesh node: the combo stays empty and the list shows only the #
        // column.
        InitGeometry(page, AttachNode(page, lparam));
        return TRUE;
    case WM_SIZE:
        OxAnchorDlgItem(page, kArrayList, kOxAnchorRight | kOxAnchorBottom, kMargin);
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wparam) == kArrayCombo && HIWORD(wparam) == CBN_SELCHANGE)
            if (PageState* state = StateOf(page))
                ArrayChosen(page, state);
        return FALSE;
    case WM_COPY:
        if (PageState* state = StateOf(page))
            CopySelectedRows(page, state);
        // TRUE is returned whether or not anything was copied.
        return TRUE;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        PageState* state = StateOf(page);
        if (!header || !state || header->idFrom != static_cast<UINT_PTR>(kArrayList))
            return FALSE;
        // The list asks for cell text on demand; other notifications return FALSE.
        if (header->code == static_cast<UINT>(LVN_GETDISPINFOW))
            FillCell(state, reinterpret_cast<NMLVDISPINFOW*>(lparam));
        return FALSE;
    }
    case WM_DESTROY:
        Detach(page);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR InformationPageProc(HWND page, UINT msg, WPARAM, LPARAM lparam) {
    if (msg == OxCopyMessage()) {
        PageState* state = StateOf(page);
        auto* request = reinterpret_cast<ox_COPYREPORT*>(lparam);
        if (!request || !state || !state->node)
            return FALSE;
        // Marked handled whenever the page has a node, even when no text is asked for.
        request->handled = 1;
        // This page hands out what the user selected in its text, not a report.
        if (request->text)
            SendDlgItemMessageW(page, kInfoEdit, WM_COPY, 0, 0);
        return TRUE;
    }
    switch (msg) {
    case WM_INITDIALOG:
        // A page without a node leaves the edit empty.
        if (PageState* state = AttachNode(page, lparam); state->node)
            InitInformation(page, state->node);
        return TRUE;
    case WM_SIZE:
        OxAnchorDlgItem(page, kInfoEdit, kOxAnchorLeft | kOxAnchorTop | kOxAnchorRight | kOxAnchorBottom, kMargin);
        return FALSE;
    case WM_DESTROY:
        Detach(page);
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace oxsheet
