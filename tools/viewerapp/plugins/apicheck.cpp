// apicheck.oxd: a format plug-in that calls the operations format plug-ins use of the engine and
// writes each answer to "<base>.report" beside it, one line "name = answer", so that a test can
// hold the answers against what the interface promises. It includes the engine's interface
// headers and nothing else of the engine.
//
// Command 1 registers the type "CHK" (extension "chk", read and write) and checks the interface
// object's own operations. The format callback checks what needs a scene, a stream or a sheet:
//   code 1  a line "plain NAME" makes one mesh NAME and nothing else; a line "check" runs the scene
//           checks; a line "nested" makes a mesh "nested" (the file OpenFile loads during "check")
//   code 2  the stream's name, texture export of the scene's pictures, conversion; writes one line
//   code 4  appends "4" to "<base>.calls" and takes and gives back a reference to the scene
//   5, 9    the property sheet's operations; answers what the sheet's Run answers
// Every call of the callback appends its code to "<base>.calls".
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_convert.h"
#include "ox_filetype.h"
#include "ox_keys.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_propsheet.h"
#include "ox_scene.h"
#include "ox_skin.h"
#include "ox_texexport.h"
#include "plugin_script.h"

namespace {

/// The type identifier; "CHK" is also the tag tests know it by.
constexpr GUID kCheckType = {0x004B4843, 0x7E57, 0xC4EC, {0xA9, 0x1C, 0x4E, 0xC4, 0x00, 0x00, 0x00, 0x01}};
// A second identifier, given to the type record as its icon group and to RegisterICON. Because
// both use the same value, the icon group registered in CheckPluginAndDialogs is the one the
// registered type names.
constexpr GUID kCheckIcons = {0x004B4843, 0x7E57, 0xC4EC, {0xA9, 0x1C, 0x4E, 0xC4, 0x00, 0x00, 0x00, 0x02}};
// kPageDialog and kHelperDialog are dialog templates in this module's resources, so they are
// loaded through g_module. kEditId and kComboId are controls inside the helper dialog.
constexpr int kPageDialog = 300;
constexpr int kHelperDialog = 301;
constexpr int kEditId = 101;
constexpr int kComboId = 102;

// The path prefix that ".report", ".calls" and ".stream" are appended to. OxDLLFunc fills it on
// its first call, before any command runs, so every later Line has a base.
std::string g_base;
// Start sets these three together. The format callback's helpers use g_api and g_module, so those
// helpers depend on command 1 having run first.
OX_API* g_api = nullptr;
HMODULE g_module = nullptr;
ox_PLUGIN* g_plugin = nullptr;

// ---- The report -------------------------------------------------------------------------------------

void Line(const std::string& file, const std::string& text) {
    if (FILE* f = std::fopen((g_base + file).c_str(), "a")) {
        std::fprintf(f, "%s\n", text.c_str());
        std::fclose(f);
    }
}

// vsnprintf cuts anything longer than 511 characters and always terminates the buffer, so the
// returned string holds at most 511 characters.
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Numbers as the test writes them: integers plainly, floats with three decimals and no "-0.000".
std::string F(double v) {
    // 0.0005 is half of the last printed digit. Anything that would round to ±0.000 is set to zero
    // first, so -0.0004 prints "0.000", and leftovers such as 4e-8 from a quarter turn vanish.
    if (std::fabs(v) < 0.0005)
        v = 0;
    return Format("%.3f", v);
}
// Three F values joined by single spaces: V(1, -0.0002f, 2.5f) gives "1.000 0.000 2.500".
std::string V(float x, float y, float z) { return F(x) + " " + F(y) + " " + F(z); }
std::string V(const ox_VECTOR& v) { return V(v.x, v.y, v.z); }
// Reports only whether a pointer is null, so the report does not change with the addresses the
// engine happens to hand back.
std::string P(const void* p) { return p ? "set" : "null"; }
// Narrows UTF-16 one unit at a time. Units below 0x80 are copied and every other unit, each half
// of a surrogate pair included, becomes '?', so u"Ärger" gives "?rger". A null pointer gives an
// empty string.
std::string W(const char16_t* text) {
    std::string s;
    for (const char16_t* c = text; c && *c; ++c)
        s.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    return s;
}
// Writes one "name = answer" line. The integer overload goes through std::to_string, so a bool
// true is reported as "1".
void Put(const std::string& name, const std::string& answer) { Line(".report", name + " = " + answer); }
void Put(const std::string& name, long long answer) { Put(name, std::to_string(answer)); }

// ---- Command 1: the interface object --------------------------------------------------------------------

void CheckMatrices(OX_API* api) {
    ox_MATRIX m;
    api->MatrixIdentity(&m);
    const ox_VECTOR move = {1, 2, 3};
    // The same vector goes in twice, first as a set and then as a move. The report shows "2.000
    // 4.000 6.000" if the second call adds to the first, and "1.000 2.000 3.000" if it replaces
    // it.
    api->MatrixSetTranslation(&m, &move);
    api->MatrixTranslate(&m, &move);
    Put("MatrixTranslate", F(m.m[3][0]) + " " + F(m.m[3][1]) + " " + F(m.m[3][2]));
    const ox_VECTOR two = {2, 2, 2};
    api->MatrixIdentity(&m);
    // On an identity matrix, m[0][0] and m[1][1] show the applied scale. m[3][3] shows whether the
    // corner element is scaled too or left at 1.
    api->MatrixScale(&m, &two);
    Put("MatrixScale", F(m.m[0][0]) + " " + F(m.m[1][1]) + " " + F(m.m[3][3]));

    // Used again for MatrixDecompose further down, where the decomposed rotation is compared with
    // these same angles.
    const float angles[3] = {0.3f, -0.5f, 1.1f};
    api->MatrixIdentity(&m);
    api->MatrixRotateXYZ(&m, angles);
    float back[3] = {};
    // A round trip: with order code 0, getting back 0.300 -0.500 1.100 shows that code 0 reverses
    // MatrixRotateXYZ. Code 8 is checked below only for finite output, not for its values.
    api->MatrixToEuler(&m, back, 0);
    Put("MatrixToEuler(MatrixRotateXYZ(0.3, -0.5, 1.1), 0)", V(back[0], back[1], back[2]));
    float lw[3] = {};
    api->MatrixToEuler(&m, lw, 8);
    Put("MatrixToEuler(code 8) is finite", std::isfinite(lw[0]) && std::isfinite(lw[1]) && std::isfinite(lw[2]) ? 1 : 0);

    // A point (1, 0, 0) turned a quarter about each axis.
    const float half = 1.5707964f;
    // x1 and y1 are unit axes. The printed signs show each rotation's direction. Because
    // 1.5707964f is not exactly pi/2, the cosine terms come out near 4e-8, and F prints them as
    // zero.
    const ox_VECTOR x1 = {1, 0, 0}, y1 = {0, 1, 0};
    ox_VECTOR out;
    api->MatrixRotationZ(&m, half);
    api->TransformPoints(&m, &x1, &out, 1);
    Put("MatrixRotationZ(pi/2) moves x", V(out));
    api->MatrixRotationX(&m, half);
    api->TransformPoints(&m, &y1, &out, 1);
    Put("MatrixRotationX(pi/2) moves y", V(out));
    api->MatrixRotationY(&m, half);
    api->TransformPoints(&m, &x1, &out, 1);
    Put("MatrixRotationY(pi/2) moves x", V(out));

    // The first three floats are the axis (0, 0, 1) and the fourth is the angle. The result is
    // compared with the RotationZ matrix within 1e-6 per element.
    const float axisAngle[4] = {0, 0, 1, half};
    ox_MATRIX a;
    api->MatrixFromAxisAngle(&a, axisAngle);
    api->MatrixRotationZ(&m, half);
    Put("MatrixFromAxisAngle equals MatrixRotationZ", api->MatrixEquals(&a, &m, 1e-6));
    // m still holds RotationZ(pi/2), so the quaternion round trip is compared against that same
    // matrix.
    float quat[4] = {};
    Put("MatrixToQuaternion", api->MatrixToQuaternion(&m, quat));
    ox_MATRIX q;
    api->MatrixFromQuaternion(&q, quat);
    Put("MatrixFromQuaternion(MatrixToQuaternion) equals", api->MatrixEquals(&q, &m, 1e-6));
    // The copy differs from m by 1e-9 in one element. Tolerance 0 asks whether MatrixEquals then
    // compares exactly, which a 1 in the report would deny.
    Put("MatrixEquals exact of a near copy", [&] {
        ox_MATRIX near = m;
        near.m[0][0] += 1e-9;
        return api->MatrixEquals(&near, &m, 0);
    }());

    // The origin is (1, 1, 1), the axis point lies 2 along x at (3, 1, 1), and the plane point
    // lies 3 along y at (1, 4, 1). Transforming local (0, 0, 2) and local (0, 1, 0) shows which
    // world direction each local axis was built toward.
    const ox_VECTOR origin = {1, 1, 1}, onX = {3, 1, 1}, inPlane = {1, 4, 1};
    api->MatrixFromPoints(&m, &origin, &onX, &inPlane);
    const ox_VECTOR ahead = {0, 0, 2};
    api->TransformPoints(&m, &ahead, &out, 1);
    Put("MatrixFromPoints: local z toward the axis point", V(out));
    api->TransformPoints(&m, &y1, &out, 1);
    Put("MatrixFromPoints: local y toward the plane point", V(out));

    // m is a scale by 2 followed by a move by (1, 2, 3). Multiplying m by its inverse is compared
    // with identity at a tight 1e-9.
    api->MatrixIdentity(&m);
    api->MatrixScale(&m, &two);
    api->MatrixTranslate(&m, &move);
    ox_MATRIX inverse = m;
    api->MatrixInvert(&inverse);
    ox_MATRIX product = m;
    api->MatrixPostMultiply(&product, &inverse);
    ox_MATRIX identity;
    api->MatrixIdentity(&identity);
    Put("MatrixPostMultiply(m, MatrixInvert(m)) is identity", api->MatrixEquals(&product, &identity, 1e-9));
    ox_MATRIX transposed = m;
    // After transposing, elements [0][3], [2][3] and [3][0] show whether the translation moved out
    // of row 3 into column 3.
    api->MatrixTransposeCopy(&transposed);
    Put("MatrixTransposeCopy", F(transposed.m[0][3]) + " " + F(transposed.m[2][3]) + " " + F(transposed.m[3][0]));
    // x1 is a direction here. The output shows the scaled x axis, and whether the (1, 2, 3) part
    // of m is left out.
    api->TransformVectors(&m, &x1, &out, 1);
    Put("TransformVectors leaves out the translation", V(out));

    // The matrix is built from known parts: scale 2, the angles above, and move (1, 2, 3). The
    // answers can be held against those three inputs, each passed through F.
    float t[3] = {}, r[3] = {}, s[3] = {}, shear[3] = {}, dq[4] = {};
    api->MatrixIdentity(&m);
    api->MatrixScale(&m, &two);
    api->MatrixRotateXYZ(&m, angles);
    api->MatrixTranslate(&m, &move);
    Put("MatrixDecompose", api->MatrixDecompose(&m, t, r, s, shear, dq));
    Put("MatrixDecompose translation", V(t[0], t[1], t[2]));
    Put("MatrixDecompose rotation", V(r[0], r[1], r[2]));
    Put("MatrixDecompose scale", V(s[0], s[1], s[2]));
    // The same call again with null shear and quaternion outputs, to see whether those two outputs
    // are optional.
    Put("MatrixDecompose without shear and quaternion", api->MatrixDecompose(&m, t, r, s, nullptr, nullptr));

    // p0, p1 and p2 span the xy plane, so their normal lies along z. p0, p1 and p3 all lie on the
    // x axis, so no plane is defined; the report gives the return value and whatever the outputs
    // then hold.
    const ox_VECTOR p0 = {0, 0, 0}, p1 = {1, 0, 0}, p2 = {0, 1, 0}, p3 = {2, 0, 0};
    float nx = 0, ny = 0, nz = 0;
    Put("GetPlaneNormal", api->GetPlaneNormal(&p0, &p1, &p2, &nx, &ny, &nz));
    Put("GetPlaneNormal normal", V(nx, ny, nz));
    Put("GetPlaneNormal(collinear)", api->GetPlaneNormal(&p0, &p1, &p3, &nx, &ny, &nz));
    Put("GetPlaneNormal(collinear) normal", V(nx, ny, nz));

    // The box starts inverted, with minimum 1e38 and maximum -1e38, so the first added point sets
    // both corners. After (1, 2, 3) and (0, 0, 0), a growing box reads "0 0 0 1 2 3".
    float box[6] = {1e38f, 1e38f, 1e38f, -1e38f, -1e38f, -1e38f};
    api->BoxAddPoint(box, &move);
    api->BoxAddPoint(box, &p0);
    Put("BoxAddPoint", V(box[0], box[1], box[2]) + " " + V(box[3], box[4], box[5]));
    // Clamping (-3, 0.5, 7) into [0, 1] component by component would give 0.000 0.500 1.000. The
    // 3-4-5 triangle makes Vec3Length's expected answer exactly 5.
    ox_VECTOR clamp = {-3, 0.5f, 7};
    api->Vec3Clamp(&clamp, 0, 1);
    Put("Vec3Clamp", V(clamp));
    const ox_VECTOR pythagoras = {3, 4, 0};
    Put("Vec3Length", F(api->Vec3Length(&pythagoras)));
    // Normalizing a zero vector would divide by a length of 0. The report records whatever the
    // engine leaves in the vector. The (0, 0, -5) case checks the ordinary path, with the sign
    // kept.
    ox_VECTOR zero = {0, 0, 0};
    api->Vec3Normalize(&zero);
    Put("Vec3Normalize(0, 0, 0)", V(zero));
    ox_VECTOR some = {0, 0, -5};
    api->Vec3Normalize(&some);
    Put("Vec3Normalize(0, 0, -5)", V(some));
}

// Flag value 0xFFFF is passed as it stands. Each created object is released before the next check,
// and the checks that follow create their own objects.
void CheckMemoryAndLists(OX_API* api) {
    ox_ALLOCATOR* memory = api->CreateAllocator(0xFFFF);
    Put("CreateAllocator(0xFFFF)", P(memory));
    if (memory) {
        // The loop condition also guards a null block: in that case the count stays 0. A count of
        // 256 means plain Alloc cleared the whole block.
        auto* block = static_cast<const uint8_t*>(memory->Alloc(256));
        int zero = 0;
        for (int i = 0; block && i < 256; ++i)
            zero += block[i] == 0;
        Put("CreateAllocator(0xFFFF)->Alloc(256) zero bytes", zero);
        // Only the last of the 16 bytes is inspected.
        auto* zeroed = static_cast<const uint8_t*>(memory->AllocZeroed(16));
        Put("AllocZeroed(16)", zeroed && zeroed[15] == 0 ? "zeroed" : "not zeroed");
        const char* copy = memory->DupString("copied");
        Put("DupString", copy ? copy : "null");
        memory->Release();
    }

    // Adding alpha, then gamma, then inserting Beta at 1 gives the order alpha, Beta, gamma. So
    // Get(1) should name Beta, IndexOf(gamma) should be 2, and index 3 is one past the end.
    ox_LIST* list = api->CreateList();
    Put("CreateList", P(list));
    if (list) {
        // The arrays are static because the list is given pointers, and they must stay valid for
        // as long as the list might read them.
        static char a[] = "alpha", b[] = "Beta", c[] = "gamma";
        Put("ox_LIST::Add", list->Add(a));
        list->Add(c);
        Put("ox_LIST::InsertAt", list->InsertAt(1, b));
        Put("ox_LIST::GetCount", list->GetCount());
        Put("ox_LIST::Get(1)", static_cast<const char*>(list->Get(1)));
        Put("ox_LIST::IndexOf(gamma)", list->IndexOf(c));
        // &a[1] points at the text "lpha" inside a stored item. It is not itself a stored pointer,
        // so an absent answer shows that IndexOf matches by pointer.
        Put("ox_LIST::IndexOf(absent)", list->IndexOf(&a[1]));
        Put("ox_LIST::IsValidIndex(3)", list->IsValidIndex(3));
        // "BETA" is stored as "Beta", so a set answer shows a match regardless of case. The
        // empty-name lookup records what the list does with "".
        Put("ox_LIST::FindByName(BETA)", P(list->FindByName("BETA")));
        Put("ox_LIST::FindByName(\"\")", P(list->FindByName("")));
        Put("ox_LIST::RemoveAt(0)", list->RemoveAt(0));
        Put("ox_LIST::GetCount after RemoveAt", list->GetCount());
        list->Release();  // the items are not the list's
    }

    // p is added twice. The third Add's id, and the node count from the walk, show whether a
    // repeated point is stored again or given its earlier id.
    ox_POINTSET* points = api->CreatePointSet();
    Put("CreatePointSet", P(points));
    if (points) {
        const float p[3] = {1, 2, 3}, q[3] = {4, 5, 6};
        int id = -1;
        points->Add(p, &id);
        points->Add(q, &id);
        points->Add(p, &id);
        Put("ox_POINTSET::Add(1, 2, 3) again", id);
        std::string walked;
        int nodes = 0;
        for (const ox_POINTNODE* n = points->GetFirst(); n; n = n->next, ++nodes)
            walked += (walked.empty() ? "" : ", ") + V(n->v[0], n->v[1], n->v[2]);
        Put("ox_POINTSET walk", Format("%d: ", nodes) + walked);
        points->Release();
    }
    // The same duplicate test for pairs: uv goes in twice, and GetCount with the returned id shows
    // whether the repeat made a new entry.
    ox_ARRAY2D* pairs = api->CreateARRAY2D();
    Put("CreateARRAY2D", P(pairs));
    if (pairs) {
        const float uv[2] = {0.25f, 0.75f}, other[2] = {1, 0};
        int id = -1;
        pairs->Add(uv, &id);
        pairs->Add(other, &id);
        pairs->Add(uv, &id);
        Put("ox_ARRAY2D::Add again", id);
        Put("ox_ARRAY2D::GetCount", pairs->GetCount());
        float first[2] = {};
        if (const ox_PAIRNODE* n = pairs->GetFirst())
            std::memcpy(first, n->v, sizeof first);
        Put("ox_ARRAY2D first entry", F(first[0]) + " " + F(first[1]));
        pairs->Release();
    }
}

// The stream file is removed before the test, so sizes and reads start from an empty file. It is
// removed again at the end, so the closing open of a ".missing" name is sure to refer to a file
// that does not exist.
void CheckStreams(OX_API* api) {
    const std::string path = g_base + ".stream";
    std::remove(path.c_str());
    // The written bytes are 2 for the int16, 4 for the int32, "line" with its line end, and 2 for
    // "xy". GetSize therefore shows 13 if the line end is one byte, or 14 if it is two.
    ox_IOSTREAM* out = api->OpenStreamA(nullptr, path.c_str(), 0xA01);
    Put("OpenStreamA(create, 0xA01)", P(out));
    if (out) {
        Put("WriteInt16", out->WriteInt16(-2));
        Put("WriteInt32", out->WriteInt32(0x01020304));
        Put("WriteLineA", out->WriteLineA("line"));
        Put("Write", out->Write("xy", 2));
        Put("GetSize after writing", out->GetSize());
        char16_t name[260] = {};
        Put("GetFileName of a file", out->GetFileName(name, 260));
        Put("GetFileName names the file", W(name) == path ? 1 : 0);
        out->Release();
    }
    // Widens byte by byte, so the wide name matches the narrow one for ASCII paths. This is the
    // same mapping W reverses when the file name is compared above.
    std::u16string wide(path.begin(), path.end());
    ox_IOSTREAM* in = api->OpenStream(nullptr, wide.c_str(), 0x901);
    Put("OpenStream(read, 0x901)", P(in));
    if (in) {
        // Read back in write order, this expects -2, then 0x01020304, which prints as 16909060,
        // and then a position of 6.
        Put("ReadInt16", in->ReadInt16());
        Put("ReadInt32", in->ReadInt32());
        Put("Tell", in->Tell());
        char line[256] = {};
        Put("ReadLine", in->ReadLine(line, 256));
        Put("ReadLine text", line);
        char two[2] = {};
        Put("Read", in->Read(two, 2));
        Put("GetError at the end", in->GetError());
        // The stream is already at its end after "xy". These lines show when the error state is
        // set, whether after an exact-length read or only after a short one, and whether a seek to
        // the start clears it.
        Put("ReadInt32 past the end", in->ReadInt32());
        Put("GetError after a short read", in->GetError());
        Put("Seek(0, 0)", in->Seek(0, 0));
        Put("GetError after a seek from the start", in->GetError());
        // The null file name asks for a memory stream. CopyTo from offset 0 with length -1 copies
        // from the reopened file, so memory's size can be compared with the file's size.
        ox_IOSTREAM* memory = api->OpenStream(nullptr, nullptr, 0x303);
        Put("OpenStream(memory, 0x303)", P(memory));
        if (memory) {
            Put("CopyTo(memory, 0, -1)", in->CopyTo(memory, 0, -1));
            Put("memory GetSize", memory->GetSize());
            // The buffer starts as "x". The text reported afterwards shows whether asking a memory
            // stream for its name clears the buffer or leaves it alone.
            char16_t name[16] = {u'x'};
            Put("GetFileName of memory", memory->GetFileName(name, 16));
            Put("GetFileName of memory text", W(name));
            memory->Release();
        }
        in->Release();
    }
    std::remove(path.c_str());
    // The file was removed just above, so this open has nothing to open. A stream returned here
    // would be reported as "set" and is never released.
    Put("OpenStreamA(missing, 0x901)", P(api->OpenStreamA(nullptr, (path + ".missing").c_str(), 0x901)));
}

// Options are keyed by the type identifier and by a backslash-separated path. The differently
// cased "check\\INT" read tests whether key names match regardless of case. A missing key should
// give back the -1 default.
void CheckOptionsAndPaths(OX_API* api) {
    Put("SetOptionInt", api->SetOptionInt(&kCheckType, "Check\\int", 7));
    Put("GetOptionInt", api->GetOptionInt(&kCheckType, "check\\INT", -1));
    Put("GetOptionInt missing", api->GetOptionInt(&kCheckType, "Check\\none", -1));
    Put("SetOptionFloat", api->SetOptionFloat(&kCheckType, "Check\\float", 0.1f));
    Put("GetOptionFloat", F(api->GetOptionFloat(&kCheckType, "Check\\float", -1)));
    Put("SetOptionString", api->SetOptionString(&kCheckType, "Check\\text", u"twelve units"));
    char16_t eight[8] = {u'?'};
    Put("GetOptionString(8-unit buffer, size 16, 12 units)", api->GetOptionString(&kCheckType, "Check\\text", eight, 16));
    char16_t wide[32] = {};
    Put("GetOptionString", api->GetOptionString(&kCheckType, "Check\\text", wide, sizeof wide));
    Put("GetOptionString text", W(wide));
    Put("SetOptionStringA", api->SetOptionStringA(&kCheckType, "Check\\ansi", "narrow"));
    char narrow[32] = {};
    Put("GetOptionStringA", api->GetOptionStringA(&kCheckType, "Check\\ansi", narrow, sizeof narrow));
    Put("GetOptionStringA text", narrow);
    Put("GetOptionStringA missing", api->GetOptionStringA(&kCheckType, "Check\\none", narrow, sizeof narrow));
    // Deleting "Check" should take every value under it with it, so the int read after the delete
    // should fall back to -1.
    Put("DeleteOptionKey", api->DeleteOptionKey(&kCheckType, "Check"));
    Put("GetOptionInt after DeleteOptionKey", api->GetOptionInt(&kCheckType, "Check\\int", -1));

    char16_t folder[260] = {};
    // The first call is given a full path and the second a bare file name. The text after each
    // call shows how the folder is cut, and what the buffer holds when there is no folder.
    Put("GetDirectory", api->GetDirectory(u"C:\\scenes\\a.xsi", folder));
    Put("GetDirectory text", W(folder));
    Put("GetDirectory(no folder)", api->GetDirectory(u"a.xsi", folder));
    Put("GetDirectory(no folder) text", W(folder));
    // Appended twice, to see whether a second call adds another backslash after one is already
    // present.
    char16_t slashed[260] = u"textures";
    api->AppendBackslash(slashed);
    api->AppendBackslash(slashed);
    Put("AppendBackslash twice", W(slashed));
    char16_t near[260] = {};
    // Mixes forward and back slashes and a ".." step, so the answer shows how FindFileNear joins
    // and resolves a relative name against the scene's folder.
    Put("FindFileNear", api->FindFileNear(u"/scenes/sub/a.xsi", u"..\\maps/b.pic", near));
    Put("FindFileNear text", W(near));
}

// Used both for the helper dialog and for the property page. Returning TRUE for WM_INITDIALOG lets
// Windows set the default focus; every other message is left unhandled.
INT_PTR PageProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

// Runs inside Start, after RegisterTYPE. So g_plugin is the answer GetPlugin gave during command
// 1, and the type's extension can already be looked up.
void CheckPluginAndDialogs(OX_API* api) {
    Put("GetVersion", api->GetVersion());
    Put("GetPlugin(own module) during command 1", P(g_plugin));
    // The address of g_base is not a module handle of any plug-in, so a null answer is expected.
    Put("GetPlugin(no plug-in's module)", P(api->GetPlugin(reinterpret_cast<HMODULE>(&g_base))));
    const char16_t* text = api->GetPluginString(g_plugin, 1);
    Put("GetPluginString(1)", W(text));
    Put("RegisterICON(null GUID)", api->RegisterICON(g_module, u"CHECK", nullptr));
    // Any non-negative result counts as an icon index, and the report names no number, so it stays
    // the same from one run to the next.
    Put("RegisterICON", api->RegisterICON(g_module, u"CHECK", &kCheckIcons) >= 0 ? "index" : "none");
    GUID found{};
    // The type was registered with "chk" in lower case. A match here for "CHK" shows that
    // extension lookup ignores case.
    api->GetTypeByExtension(&found, u"CHK");
    Put("GetTypeByExtension(CHK)", std::memcmp(&found, &kCheckType, sizeof found) == 0 ? "check type" : "other");
    api->GetTypeByExtension(&found, u"nothing-has-this");
    const GUID none{};
    Put("GetTypeByExtension(unknown)", std::memcmp(&found, &none, sizeof found) == 0 ? "null type" : "other");

    // The warning's handle becomes the parent of the sub-message. AddSubMessageF and MessageF take
    // printf-style arguments, 42 and a narrow string given through %hs.
    Put("AddMessageA", P(api->AddMessageA(0, "apicheck information")));
    ox_MESSAGE* parent = api->AddMessage(2, u"apicheck warning");
    Put("AddMessage", P(parent));
    Put("AddSubMessageF", P(api->AddSubMessageF(1, parent, u"apicheck detail %d", 42)));
    Put("MessageF", P(api->MessageF(u"apicheck %hs", "formatted")));

    // other starts at -1, so a thread that never stored an answer would show up as -1. The thread
    // is joined at once, so other is read only after the thread has written it.
    Put("IsMainThread", api->IsMainThread());
    int other = -1;
    std::thread([&] { other = api->IsMainThread(); }).join();
    Put("IsMainThread off the main thread", other);
    // Slot 189 only where the engine's table has it; an older engine's answer is reported as such.
    if (api->GetVersion() >= kOxApiSaveTargetWrittenVersion)
        Put("SaveTargetWritten(no stream)", api->SaveTargetWritten(nullptr, 1));
    else
        Put("SaveTargetWritten(no stream)", "not in the table");
    // These lines pass null, zero or a fixed topic and record the plain answers.
    Put("GetMainWindow(0)", P(api->GetMainWindow(0)));
    Put("ShowHelp", api->ShowHelp("apicheck", 0));
    Put("ShowImportOptions", api->ShowImportOptions(&kCheckType));
    // The buffer is filled in advance, so the text read afterwards shows whether a refused or
    // cancelled browse overwrites it.
    char16_t chosen[260] = u"/untouched";
    Put("BrowseForFolder", api->BrowseForFolder(nullptr, chosen, nullptr));
    Put("BrowseForFolder buffer", W(chosen));
    // Each extension is asked for by name. Only whether an object came back is reported; nothing
    // is done with it.
    for (const char* name : {"KFSAVE", "TCB", "NURBS"})
        Put(std::string("CreateExtension(") + name + ")", P(api->CreateExtension(name)));

    // A modeless dialog with no parent, made from this module's resources. If it cannot be
    // created, the function returns early and none of the dialog lines are written.
    HWND dialog = CreateDialogParamW(g_module, MAKEINTRESOURCEW(kHelperDialog), nullptr, PageProc, 0);
    Put("dialog", P(dialog));
    if (!dialog)
        return;
    // Translation runs before the first read, so the edit control's text reported next is what
    // TranslateDialog left there.
    api->TranslateDialog(g_plugin, dialog);
    char16_t item[64] = {};
    Put("GetDlgItemText", api->GetDlgItemText(dialog, kEditId, item, 64));
    Put("TranslateDialog replaced #1", W(item));
    Put("SetDlgItemText", api->SetDlgItemText(dialog, kEditId, u"set text"));
    api->GetDlgItemText(dialog, kEditId, item, 64);
    Put("GetDlgItemText after SetDlgItemText", W(item));
    HWND combo = GetDlgItem(dialog, kComboId);
    // The casts pick Put's integer overload. After two strings, selecting index 1 should select
    // "second", and ComboGetCurSel reads back which index is selected.
    Put("ComboAddString", static_cast<long long>(api->ComboAddString(combo, u"first")));
    api->ComboAddString(combo, u"second");
    Put("ComboSetCurSel", static_cast<long long>(api->ComboSetCurSel(combo, 1)));
    Put("ComboGetCurSel", static_cast<long long>(api->ComboGetCurSel(combo)));
    DestroyWindow(dialog);
}

// Declared here because Start stores Handler in the type record before Handler is defined further
// down.
int Handler(intptr_t a1, intptr_t a2, intptr_t a3, int code);

// Registers the type, then runs every interface check once, then accepts the start. The checks
// fill the report during command 1, before any scene exists.
intptr_t Start(OX_API* api, HMODULE module) {
    g_api = api;
    g_module = module;
    // The globals are set before anything else, because the checks below and the later callbacks
    // all read them.
    g_plugin = api->GetPlugin(module);
    ox_FILETYPE type;
    // The record is cleared first, so every field not set below is zero. size tells the engine
    // which layout of the record it was given.
    std::memset(&type, 0, sizeof type);
    type.size = sizeof type;
    type.flags = kOxType3D | kOxTypeReads | kOxTypeWrites | kOxTypeImportPages | kOxTypeExportPages;
    // Static, so the pointers stored in the record stay valid after Start returns.
    static char16_t extensions[] = u"chk";
    static char16_t name[] = u"API check scene";
    type.extensions = extensions;
    type.formatName = name;
    type.iconGroup = kCheckIcons;
    type.module = module;
    type.handler = Handler;
    type.type = kCheckType;
    // Registration comes first so that GetTypeByExtension in CheckPluginAndDialogs can find "CHK".
    Put("RegisterTYPE", P(api->RegisterTYPE(&type)));
    // The order matters only here, because this check depends on the registration above. The four
    // checks after it are independent of one another.
    CheckPluginAndDialogs(api);
    CheckMatrices(api);
    CheckMemoryAndLists(api);
    CheckStreams(api);
    CheckOptionsAndPaths(api);
    return kOxStartAccepted;
}

// ---- The format callback: scenes ------------------------------------------------------------------------

void CheckMesh(ox_SCENE* scene, ox_MESH* mesh) {
    Put("SetVertexCount", mesh->SetVertexCount(4, 1));
    // Bit 0 of i gives x and bit 1 gives y: i = 0, 1, 2, 3 give (0, 0), (1, 0), (0, 1), (1, 1),
    // the corners of a unit square.
    for (int i = 0; i < 4; ++i)
        mesh->vertices[i] = {static_cast<float>(i & 1), static_cast<float>(i >> 1), 0};
    Put("SetFaceCount", mesh->SetFaceCount(2, -1, 1));
    Put("SetFaceSize(0, 3)", mesh->SetFaceSize(0, 3));
    Put("SetFaceSize(1, 3)", mesh->SetFaceSize(1, 3));
    // These three calls probe limits: a face of 17000 corners, a face of 0 corners, and face 5
    // when only 2 faces exist. Only the return values are reported.
    Put("SetFaceSize(0, 17000)", mesh->SetFaceSize(0, 17000));
    Put("SetFaceSize(0, 0)", mesh->SetFaceSize(0, 0));
    Put("SetFaceSize(face 5 of 2, 3)", mesh->SetFaceSize(5, 3));
    // Triangles {0, 1, 3} and {0, 3, 2} cover the square that the vertices above describe.
    const int corners[2][3] = {{0, 1, 3}, {0, 3, 2}};
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            mesh->faces[f][k] = corners[f][k];
    Put("faceCount", mesh->faceCount);
    Put("SetTexVertexCount", mesh->SetTexVertexCount(4, 1));
    Put("SetNormalCount", mesh->SetNormalCount(4, 1));
    Put("SetColorCount", mesh->SetColorCount(4, 1));
    Put("SetTexVertexCountChannel(1, 4)", mesh->SetTexVertexCountChannel(1, 4, 1));
    Put("CreateFaceMaterials", mesh->CreateFaceMaterials());
    Put("CreateFaceFlags", mesh->CreateFaceFlags());
    Put("CreateVertexAlpha", mesh->CreateVertexAlpha());
    Put("CreateNormalFaces", mesh->CreateNormalFaces(1, 1));
    Put("CreateColorFaces", mesh->CreateColorFaces(1, 1));
    Put("ColorFacesFromFaces", mesh->ColorFacesFromFaces());
    Put("CreateTexFaces", mesh->CreateTexFaces(1, 1));
    Put("CreateTexFacesChannel(1)", mesh->CreateTexFacesChannel(1, 1, 1));
    // The array identifiers are reported under their numeric values: 900 for the tex faces, 77 for
    // an identifier with no array, 100 for face materials, and 6 for vertex alpha.
    int32_t** uvFace = mesh->GetFaceList(1, kOxArrTexFaces);
    Put("GetFaceList(1, 900)", P(uvFace));
    Put("GetFaceList(1, 77)", P(mesh->GetFaceList(1, 77)));
    ox_ARRAYDESC* materials = mesh->FindArray(kOxArrFaceMaterials);
    Put("FindArray(100)", P(materials));
    Put("GetArrayCount(100)", materials ? mesh->GetArrayCount(materials) : -1);
    Put("FindArray(6) element count", mesh->GetArrayCountById(kOxArrVertexAlpha));
    // A custom array with an id of 1100 that keeps its own count, holding 2 elements of 8 bytes.
    // It is named through the string helpers, then deleted, and FindArray should then come back
    // null.
    ox_ARRAYDESC weights{};
    weights.flags = kOxArrayOwnCount;
    weights.id = 1100;
    weights.count = 2;
    weights.elementSize = 8;
    ox_ARRAYDESC* added = mesh->AddArray(&weights, 0);
    Put("AddArray(1100, 2 x 8 bytes)", P(added));
    if (added) {
        g_api->StringSetA(&added->name, "weights");
        char text[32] = {};
        g_api->StringGetA(&added->name, text, sizeof text);
        Put("StringGetA(StringSetA)", text);
    }
    // Channel 1 was created above and channel 7 never was, so the two GetTexChannel answers show a
    // channel that exists and one that does not.
    Put("DeleteArray(1100)", mesh->DeleteArray(1100));
    Put("FindArray(1100) after DeleteArray", P(mesh->FindArray(1100)));
    int32_t** texFaces = nullptr;
    float* texCoords = nullptr;
    Put("GetTexChannel(1)", mesh->GetTexChannel(1, &texFaces, &texCoords));
    Put("GetTexChannel(7)", mesh->GetTexChannel(7, &texFaces, &texCoords));
    Put("SetPolylineCount", mesh->SetPolylineCount(1, -1, 1));
    Put("SetPolylineSize", mesh->SetPolylineSize(0, 2));
    Put("CreateLineMaterials", mesh->CreateLineMaterials());

    // The pairs (0, 0), (1, 0), (0, 0) repeat an entry. texCoordCount after CopyTo shows whether
    // the copy kept 3 entries or collapsed them to 2.
    ox_ARRAY2D* pairs = g_api->CreateARRAY2D();
    const float uvs[3][2] = {{0, 0}, {1, 0}, {0, 0}};
    int id = 0;
    for (const auto& uv : uvs)
        pairs->Add(uv, &id);
    Put("ox_ARRAY2D::CopyTo(mesh)", pairs->CopyTo(mesh));
    Put("texCoordCount after ox_ARRAY2D::CopyTo", mesh->texCoordCount);
    pairs->Release();

    // The value is passed by address, as SetProperty takes an intptr_t here. 4.0 is above pi, so
    // property 305 afterwards shows whether the angle was kept, clamped or wrapped.
    const float angle = 4.0f;
    Put("SetProperty(300, above pi)", mesh->SetProperty(300, reinterpret_cast<intptr_t>(&angle)));
    Put("GetProperty(305)", static_cast<long long>(mesh->GetProperty(305, nullptr)));
    Put("UpdateBounds", mesh->UpdateBounds());
    // A fresh mesh has no faces, so GetUsedMaterials has nothing to collect.
    ox_MESH* empty = scene->CreateMesh();
    Put("ox_MESH::GetUsedMaterials without faces", P(empty->GetUsedMaterials()));
    // The clone is cast back to ox_MESH only to read vertexCount, which is 4 if the copy kept the
    // square.
    ox_NAMED* copy = mesh->Clone(0);
    Put("Clone(0)", P(copy));
    Put("Clone(0) vertexCount", copy ? static_cast<ox_MESH*>(copy)->vertexCount : 0);
}

// Names, matrices, properties and parenting on the mesh, then a light, a camera, a bone and a
// skin, all made in the same scene.
void CheckNodes(ox_SCENE* scene, ox_MESH* mesh) {
    Put("SetName", mesh->SetName("box"));
    char name[64] = {};
    Put("GetName", mesh->GetName(name, sizeof name));
    ox_DUMMY* dummy = scene->CreateDummy();
    Put("CreateDummy", P(dummy));
    Put("GetName of an unnamed node", dummy->GetName(name, sizeof name));
    // Only whether the display name is non-empty is reported, so the generated name itself never
    // enters the report.
    Put("GetDisplayName of an unnamed node gives a name", dummy->GetDisplayName(name, sizeof name) > 0 ? 1 : 0);
    Put("PluginData of a new node", P(dummy->PluginData()));
    // The record is static because the node keeps the pointer and it must remain valid for the
    // node's whole life.
    static int record = 7;
    dummy->SetPluginData(&record);
    ox_MATRIX m;
    g_api->MatrixIdentity(&m);
    const ox_VECTOR move = {0, 0, 5};
    g_api->MatrixSetTranslation(&m, &move);
    Put("SetMatrix", mesh->SetMatrix(&m));
    ox_MATRIX got;
    Put("GetMatrix", mesh->GetMatrix(&got));
    Put("GetMatrix translation", F(got.m[3][2]));
    Put("SetPivotMatrix", mesh->SetPivotMatrix(&m));
    Put("SetProperty(3, text)", mesh->SetProperty(3, reinterpret_cast<intptr_t>("described")));
    Put("GetProperty(100)", static_cast<long long>(mesh->GetProperty(100, nullptr)));
    // Property 100 is set to 0 and then back to 1, so the later checks see the mesh as it was.
    // Property 102 below is cleared and left cleared.
    mesh->SetProperty(100, 0);
    Put("GetProperty(100) after hiding", static_cast<long long>(mesh->GetProperty(100, nullptr)));
    mesh->SetProperty(100, 1);
    Put("SetProperty(unknown id)", mesh->SetProperty(9999, 1));
    Put("GetProperty(101)", static_cast<long long>(mesh->GetProperty(101, nullptr)));
    mesh->SetProperty(102, 0);
    Put("GetProperty(102) after clearing", static_cast<long long>(mesh->GetProperty(102, nullptr)));
    // The parent link is set and then undone, so the checks that follow see the mesh without a
    // parent.
    mesh->SetParent(dummy);
    Put("parent link set directly", mesh->Parent() == dummy ? 1 : 0);
    mesh->SetParent(nullptr);

    ox_LIGHT* light = scene->CreateLight();
    Put("CreateLight kind", light ? light->kind : -1);
    Put("CreateLight colour", light ? V(light->colour) : "none");
    // If no camera comes back, its lines report "none" and the setters are skipped entirely.
    ox_CAMERA* camera = scene->CreateCamera();
    Put("CreateCamera field of view", camera ? F(camera->GetFov()) : "none");
    if (camera) {
        const ox_VECTOR eye = {0, 0, 10}, aim = {0, 0, 0}, up = {0, 1, 0};
        Put("ox_CAMERA::SetEye", camera->SetEye(&eye, 1));
        Put("ox_CAMERA::SetTargetPoint", camera->SetTargetPoint(&aim, 1));
        Put("ox_CAMERA::SetUp", camera->SetUp(&up, 0));
        ox_VECTOR out;
        camera->GetEye(&out, 1);
        Put("ox_CAMERA::GetEye", V(out));
        camera->GetTargetPoint(&out, 1);
        Put("ox_CAMERA::GetTargetPoint", V(out));
        camera->GetUp(&out, 0);
        Put("ox_CAMERA::GetUp", V(out));
        // The field of view is set to 10 and then to 0. Reading it back after each shows the range
        // the camera clamps to.
        Put("ox_CAMERA::SetFov(10) clamps", camera->SetFov(10) >= 0 ? F(camera->GetFov()) : "refused");
        camera->SetFov(0);
        Put("ox_CAMERA::SetFov(0) clamps", F(camera->GetFov()));
        Put("ox_CAMERA::SetClip", camera->SetClip(0.5f, 500));
        float nearValue = 0, farValue = 0;
        camera->GetClip(&nearValue, &farValue);
        Put("ox_CAMERA::GetClip", F(nearValue) + " " + F(farValue));
        Put("ox_CAMERA::SetFitMode(2)", camera->SetFitMode(2));
        Put("ox_CAMERA::GetFitMode", camera->GetFitMode());
        // The eye is at (0, 0, 10) and looks at the origin, so in view space the target should lie
        // 10 units along the viewing axis, with x and y at 0.
        ox_MATRIX view;
        Put("ox_CAMERA::GetViewMatrix", camera->GetViewMatrix(&view, 1));
        ox_VECTOR inView;
        g_api->TransformPoints(&view, &aim, &inView, 1);
        Put("the target in the view", V(inView));
        const float roll = 0.25f;
        // The float goes in by address and comes back through the out pointer of GetProperty.
        camera->SetProperty(500, reinterpret_cast<intptr_t>(&roll));
        float gotRoll = 0;
        camera->GetProperty(500, &gotRoll);
        Put("camera property 500", F(gotRoll));
        // Setting a target node is compared with the camera's target field, and follows the target
        // point set above.
        camera->SetTargetNode(dummy);
        Put("camera target node", camera->target == dummy ? 1 : 0);
    }
    Put("GetActiveCamera", P(scene->GetActiveCamera()));

    // The bone's end point and its flags are written directly, before it is given the mesh as a
    // target.
    ox_BONE* bone = scene->CreateBone();
    Put("CreateBone", P(bone));
    if (bone) {
        bone->end = {0, 2, 0};
        bone->boneFlags = kOxBoneDeforms | kOxBoneRangeMode;
        bone->AddTarget(mesh);
        Put("ox_BONE::AddTarget count", bone->GetTargetCount());
        // The same mesh is added twice, so the second count shows whether a duplicate target is
        // kept.
        bone->AddTarget(mesh);
        Put("ox_BONE::AddTarget count after adding again", bone->GetTargetCount());
    }
    // GetSkin returns the skin for this mesh, which is then cast to ox_SKIN.
    auto* skin = static_cast<ox_SKIN*>(scene->GetSkin(mesh));
    Put("ox_SCENE::GetSkin", P(skin));
    if (skin && bone) {
        // After the valid influence come four edge cases: the same bone again, vertex 99 on a
        // 4-vertex mesh, a null bone, and a weight of 0. After Compile, vertex 0's count and its
        // first influence show which of these cases were kept.
        Put("ox_SKIN::AddInfluence", skin->AddInfluence(0, bone, 0.5f));
        Put("ox_SKIN::AddInfluence(same bone again)", skin->AddInfluence(0, bone, 0.5f));
        Put("ox_SKIN::AddInfluence(vertex 99)", skin->AddInfluence(99, bone, 0.5f));
        Put("ox_SKIN::AddInfluence(null bone)", skin->AddInfluence(1, nullptr, 0.5f));
        Put("ox_SKIN::AddInfluence(weight 0)", skin->AddInfluence(1, bone, 0));
        Put("ox_SKIN::Compile", skin->Compile());
        Put("ox_SKIN::GetInfluenceCount(0)", skin->GetInfluenceCount(0));
        ox_NODE* influence = nullptr;
        float weight = 0;
        Put("ox_SKIN::GetInfluence(0, 0)", skin->GetInfluence(0, 0, &influence, &weight));
        Put("ox_SKIN::GetInfluence(0, 0) bone and weight", (influence == bone ? "the bone " : "other ") + F(weight));
        Put("ox_SKIN mesh", skin->Mesh() == mesh ? "the mesh" : "other");
        Put("ox_MESH::FindSkin is the scene's", mesh->FindSkin() == skin ? 1 : 0);
    }
}

// Materials, channels and pictures, then material lists, removal of unused materials, and
// splitting a mesh by material. It writes into the faceMaterials array that CheckMesh created.
void CheckMaterials(ox_SCENE* scene, ox_MESH* mesh) {
    MATERIAL3D* material = scene->CreateMaterial();
    Put("CreateMaterial", P(material));
    if (!material)
        return;
    material->SetName("Ärger");
    const float red[3] = {1, 0, 0};
    // Colours go in as a pointer to three floats and come back into the caller's array.
    Put("MATERIAL3D::SetProperty(201)", material->SetProperty(201, reinterpret_cast<intptr_t>(red)));
    float colour[3] = {};
    material->GetProperty(201, colour);
    Put("MATERIAL3D::GetProperty(201)", V(colour[0], colour[1], colour[2]));
    // A specular level of 30 is passed by address. The value read back shows the clamp.
    const float level = 30;
    material->SetProperty(220, reinterpret_cast<intptr_t>(&level));
    float gotLevel = 0;
    material->GetProperty(220, &gotLevel);
    Put("MATERIAL3D specular level 30 clamps", F(gotLevel));
    // Channel properties follow the pattern 0x4000 + channel × 256 + field, so channel 27's field
    // 1 is 0x5B01. 0x4008 and 0x4010 are fields 8 and 16 of channel 0.
    Put("MATERIAL3D::SetProperty(0x4008)", material->SetProperty(0x4008, reinterpret_cast<intptr_t>("brick.bmp")));
    char file[260] = {};
    Put("MATERIAL3D::GetProperty(0x4008)", static_cast<long long>(material->GetProperty(0x4008, file)));
    Put("MATERIAL3D channel 0 file", file);
    material->SetProperty(0x4010, 1);
    Put("MATERIAL3D::GetProperty(0x4010)", static_cast<long long>(material->GetProperty(0x4010, nullptr)));
    Put("MATERIAL3D::GetProperty(channel 27)", static_cast<long long>(material->GetProperty(0x4000 + 27 * 256 + 1, nullptr)));
    Put("MATERIAL3D::GetChannelPicture(0) without a picture", P(material->GetChannelPicture(0)));
    Put("MATERIAL3D export link of a new material", P(material->ExportLink()));
    // The picture is released right after it is assigned to channel 0 through field 11.
    // GetChannelPicture then shows whether the material still has a picture.
    TPicture* picture = g_api->CreatePicture();
    Put("CreatePicture", P(picture));
    if (picture) {
        Put("TPicture::Create(24, 4, 2)", picture->Create(24, 4, 2));
        material->SetProperty(0x4000 + 11, reinterpret_cast<intptr_t>(picture));
        picture->Release();
        Put("MATERIAL3D::GetChannelPicture(0)", P(material->GetChannelPicture(0)));
    }
    // The view is the scene's live list of materials, so its count before and after
    // RemoveUnusedMaterials measures how many were removed.
    ox_LIST* view = scene->View(ox_SCENE::kViewMaterials);
    Put("material view FindByName(\"\")", P(view ? view->FindByName("") : nullptr));
    Put("material view FindByName(ÄRGER)", view && view->FindByName("ÄRGER") == material ? 1 : 0);
    Put("material view FindByName(ärger)", view && view->FindByName("ärger") == material ? 1 : 0);
    // An unnamed red material with the same colour as material, so the two are candidates for
    // MergeDuplicateMaterials in CheckScene.
    MATERIAL3D* twin = scene->CreateMaterial();
    twin->SetProperty(201, reinterpret_cast<intptr_t>(red));
    // Face materials are stored as pointer values. Face 0 uses twin and face 1 uses material, so a
    // list in order of first use reads "twin, material".
    mesh->faceMaterials[0] = reinterpret_cast<uintptr_t>(twin);
    mesh->faceMaterials[1] = reinterpret_cast<uintptr_t>(material);
    ox_LIST* ofMesh = static_cast<ox_LIST*>(mesh->GetUsedMaterials());
    Put("ox_MESH::GetUsedMaterials in first use", ofMesh && ofMesh->GetCount() == 2 && ofMesh->Get(0) == twin &&
                                                          ofMesh->Get(1) == material
                                                      ? "twin, material"
                                                      : "other");
    if (ofMesh)
        ofMesh->Release();
    // This third material is on no face, so the scene-wide used list should leave it out, and
    // RemoveUnusedMaterials should count it.
    MATERIAL3D* unused = scene->CreateMaterial();
    unused->SetName("unused");
    ox_LIST* used = static_cast<ox_LIST*>(scene->GetUsedMaterials(0));
    Put("ox_SCENE::GetUsedMaterials", used && used->GetCount() == 2 && used->Get(0) == twin && used->Get(1) == material
                                          ? "twin, material"
                                          : "other");
    if (used)
        used->Release();
    ox_LIST* pictures = static_cast<ox_LIST*>(scene->GetUsedTextures(nullptr, 0));
    Put("ox_SCENE::GetUsedTextures count", pictures ? pictures->GetCount() : 0);
    if (pictures)
        pictures->Release();
    const int before = view ? view->GetCount() : 0;
    scene->RemoveUnusedMaterials();
    Put("RemoveUnusedMaterials removed", before - (view ? view->GetCount() : 0));

    // Two triangles of two materials split into two new meshes under the mesh.
    ox_MESH* whole = scene->CreateMesh();
    // Flag 0 here against flag 1 on the first mesh. SetFaceCount's 3 gives every face three
    // corners.
    whole->SetVertexCount(4, 0);
    for (int i = 0; i < 4; ++i)
        whole->vertices[i] = {static_cast<float>(i & 1), static_cast<float>(i >> 1), 0};
    // faces[f][k] = f + k gives face 0 the corners {0, 1, 2} and face 1 the corners {1, 2, 3}.
    whole->SetFaceCount(2, 3, 0);
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k)
            whole->faces[f][k] = f + k;
    whole->CreateFaceMaterials();
    whole->faceMaterials[0] = reinterpret_cast<uintptr_t>(twin);
    whole->faceMaterials[1] = reinterpret_cast<uintptr_t>(material);
    // Each face carries its own material, so splitting should make new meshes. They are counted as
    // the meshes in the scene whose parent is whole.
    whole->SplitByMaterial();
    int parts = 0;
    ox_LIST* meshes = scene->View(ox_SCENE::kViewMeshes);
    for (int i = 0; meshes && i < meshes->GetCount(); ++i)
        parts += static_cast<ox_MESH*>(meshes->Get(i))->Parent() == whole;
    Put("SplitByMaterial parts", parts);
}

// Node, value and morph tracks on the scene's animation, then rate, time and a host query. The
// camera looked up here is the one CheckNodes made.
void CheckAnimation(ox_SCENE* scene, ox_MESH* mesh) {
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(1));
    Put("GetAnimation(1)", P(animation));
    if (!animation)
        return;
    // GetAnimation(1) is called first, so the 0 query asks whether it returns the animation
    // already made.
    Put("GetAnimation(0) is the same", scene->GetAnimation(0) == animation ? 1 : 0);
    // A node that only moves: (0, 0, 0) at 0 s, (10, 0, 0) at 1 s.
    ox_DUMMY* mover = scene->CreateDummy();
    // GetNodeAnimation is called twice for mover. The count and index checks then show that the
    // second call reused the first track.
    ox_NODE_ANIMATION* moving = animation->GetNodeAnimation(mover);
    Put("GetNodeAnimation", P(moving));
    Put("GetNodeAnimation again is the same", animation->GetNodeAnimation(mover) == moving ? 1 : 0);
    Put("GetNodeAnimationCount", animation->GetNodeAnimationCount());
    Put("GetNodeAnimationAt(0) is it", animation->GetNodeAnimationAt(0) == moving ? 1 : 0);
    Put("ox_NODE_ANIMATION::GetNode", moving->GetNode() == mover ? "the node" : "other");
    // The keys are at 0 s and 1 s. Evaluating at 0.5 s reads the x translation between 0 and 10.
    const ox_VECTOR a = {0, 0, 0}, b = {10, 0, 0};
    moving->AddPositionKey(0)->SetValue(&a);
    ox_VECKEY* last = moving->AddPositionKey(1);
    last->SetValue(&b);
    ox_VECTOR value;
    last->GetValue(&value);
    Put("ox_POSKEY::GetValue", V(value));
    Put("GetKeyCount(1)", moving->GetKeyCount(kOxTrackPosition));
    ox_MATRIX at;
    // The out matrix is at.
    Put("ox_NODE_ANIMATION::Evaluate", moving->Evaluate(0.5f, &at, nullptr));
    Put("Evaluate(0.5) translation", F(at.m[3][0]));

    // The mesh's track has no morph keys yet, so its morph key count is reported before any are
    // added.
    ox_NODE_ANIMATION* track = animation->GetNodeAnimation(mesh);
    Put("GetKeyCount(4) without a track", track->GetKeyCount(kOxTrackMorph));
    // Set with Euler angles in XYZ order, then changed to a quaternion and back. GetMode after
    // each change shows how the key records its current form.
    ox_ROTKEY* turn = track->AddRotationKey(0);
    const ox_VECTOR angles = {0.1f, 0.2f, 0.3f};
    turn->SetEulerOrdered(&angles, kOxEulerXYZ);
    ox_VECTOR back;
    int order = -1;
    Put("ox_ROTKEY::GetEuler", turn->GetEuler(&back, &order));
    Put("ox_ROTKEY::GetEuler angles", V(back));
    Put("ox_ROTKEY::GetEuler order", order);
    Put("ox_ROTKEY::GetMode", turn->GetMode());
    // The identity quaternion, which represents no rotation.
    const ox_QUAT q = {0, 0, 0, 1};
    turn->SetQuaternion(&q);
    Put("ox_ROTKEY::GetMode after SetQuaternion", turn->GetMode());
    Put("ox_ROTKEY::GetEuler of a quaternion key", turn->GetEuler(&back, &order));
    turn->SetEuler(&angles);
    Put("ox_ROTKEY::GetMode after SetEuler", turn->GetMode());
    ox_VECKEY* scale = track->AddScaleKey(0);
    const ox_VECTOR one = {1, 1, 1};
    scale->SetValue(&one);
    Put("GetKeyCount(3)", track->GetKeyCount(kOxTrackScale));
    // The morph shape raises all four square corners to z = 1, so its vertex 3 is (1, 1, 1).
    ox_MORPHKEY* morph = track->AddMorphKey(0);
    Put("AddMorphKey", P(morph));
    if (morph) {
        const ox_VECTOR shape[4] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
        Put("ox_MORPHKEY::SetVertices", morph->SetVertices(shape, 4));
        Put("ox_MORPHKEY::SetAmount", morph->SetAmount(0.5f));
    }
    // Allowing several keys at one time on the morph track is what lets the next AddMorphKey at 0
    // s make a second key.
    track->SetTrackFlags(kOxTrackMorph, kOxTrackMultiMorph);
    Put("GetTrackFlags(4)", track->GetTrackFlags(kOxTrackMorph));
    // With several keys per time allowed, a second morph key at the same time targets a mesh.
    ox_MORPHKEY* blend = track->AddMorphKey(0);
    // The mesh's own vertex 3 is (1, 1, 0), from CheckMesh. In the listing below, the key
    // targeting the mesh can therefore be told apart from the shape key by its z.
    Put("AddMorphKey at the same time again", blend != morph ? "another key" : "the same key");
    Put("ox_MORPHKEY::SetTarget(mesh, copy)", blend->SetTarget(mesh, 1));
    Put("GetKeyCount(4)", track->GetKeyCount(kOxTrackMorph));
    std::string shapes;
    // Each key is listed as its time, its vertex count and vertex 3. A key without vertices prints
    // "none".
    for (int j = 0; j < track->GetKeyCount(kOxTrackMorph); ++j) {
        auto* key = static_cast<ox_MORPHKEY*>(track->GetKey(kOxTrackMorph, j));
        int count = 0;
        const ox_VECTOR* points = key->GetVertices(&count);
        shapes += (shapes.empty() ? "" : ", ") + F(key->time) + Format(" %d ", count) + (points ? V(points[3]) : "none");
    }
    Put("morph keys: time, vertex count, vertex 3", shapes);
    const ox_VECTOR pivot = {1, 2, 3};
    track->SetPivot(&pivot);
    ox_VECTOR gotPivot;
    track->GetPivot(&gotPivot);
    Put("ox_NODE_ANIMATION::GetPivot", V(gotPivot));
    track->SetFlags(0x10);
    Put("ox_NODE_ANIMATION::GetFlags", track->GetFlags());
    ox_MATRIX identity;
    g_api->MatrixIdentity(&identity);
    Put("SetRestMatrix", track->SetRestMatrix(&identity));
    Put("SetBaseMatrix(null)", track->SetBaseMatrix(nullptr));

    // Only the first camera in the scene's camera view is used. Without one, the value track
    // checks are skipped and reported as null.
    ox_LIST* cameras = scene->View(ox_SCENE::kViewCameras);
    auto* camera = cameras && cameras->GetCount() > 0 ? static_cast<ox_CAMERA*>(cameras->Get(0)) : nullptr;
    ox_KEYTRACK* fov = camera ? animation->GetValueTrack(camera, 501) : nullptr;
    Put("GetValueTrack(camera, 501)", P(fov));
    if (fov) {
        ox_VALUEKEY* key = fov->AddKey(0);
        Put("ox_VALUEKEY::SetFloat", key->SetFloat(0.5f));
        // Two keys at the same time. The count and the float of key 0 show whether the second key
        // replaced the first or was added next to it.
        fov->AddKey(0)->SetFloat(0.7f);
        Put("ox_KEYTRACK key count (same time twice)", fov->GetKeyCount());
        Put("ox_VALUEKEY::GetFloat", F(fov->GetKey(0)->GetFloat()));
        const ox_VECTOR v = {1, 2, 3};
        // A second value track on the mesh, created inside this branch, so it is only checked when
        // a camera exists.
        ox_VALUEKEY* vector = animation->GetValueTrack(mesh, 210)->AddKey(0);
        vector->SetVector(&v);
        ox_VECTOR got;
        Put("ox_VALUEKEY::GetVector", vector->GetVector(&got));
    }
    // The rate is set to 25 and prepared before the time is set, so the time change below
    // evaluates with that rate.
    Put("SetRate", animation->SetRate(25));
    Put("GetRate", F(animation->GetRate()));
    Put("Prepare(3)", animation->Prepare(3) >= 0 ? 1 : 0);
    // At 1 s the mover has reached its last key, so its x should read 10.
    animation->SetTime(1.0f);
    ox_MATRIX placed;
    mover->GetMatrix(&placed);
    Put("SetTime(1): the moving node", F(placed.m[3][0]) + " " + F(placed.m[3][1]) + " " + F(placed.m[3][2]));
    // Starts at -1, so the report shows -1 if there is no host callback or the callback did not
    // write the time.
    float time = -1;
    // Query code 3 is passed as it stands, with the time returned through the last pointer.
    if (OxHostCallbackFn host = scene->HostCallback())
        host(scene, 3, 0, 0, &time);
    Put("host query 3", F(time));
}

// Runs the mesh, node, material and animation checks in the order they depend on one another.
// CheckMaterials writes the face-material array CheckMesh made, and CheckAnimation uses the camera
// CheckNodes made.
void CheckScene(ox_SCENE* scene, ox_IOSTREAM* in) {
    ox_MESH* mesh = scene->CreateMesh();
    Put("CreateMesh", P(mesh));
    if (!mesh)
        return;
    // None of these has a return value. Each one uses the mesh made above and the scene state left
    // by the checks before it.
    CheckMesh(scene, mesh);
    CheckNodes(scene, mesh);
    CheckMaterials(scene, mesh);
    CheckAnimation(scene, mesh);

    Put("SetInfo(35)", scene->SetInfo(35, reinterpret_cast<intptr_t>("Checked format")));
    char text[260] = {};
    scene->GetInfo(35, text);
    Put("GetInfo(35)", text);
    // The file name is checked only for its last four characters, ".chk", since the folder part
    // differs between runs.
    char fileName[260] = {};
    scene->GetInfo(1, fileName);
    Put("GetInfo(1) after SetInfo(35) ends with .chk", std::string(fileName).size() > 4 &&
                                                         std::string(fileName).substr(std::strlen(fileName) - 4) == ".chk"
                                                             ? 1
                                                             : 0);
    const float ambient[3] = {0.1f, 0.2f, 0.3f};
    scene->SetInfo(7, reinterpret_cast<intptr_t>(ambient));
    float gotAmbient[3] = {};
    Put("GetInfo(7)", static_cast<long long>(scene->GetInfo(7, gotAmbient)));
    Put("GetInfo(7) colour", V(gotAmbient[0], gotAmbient[1], gotAmbient[2]));
    Put("GetInfo(9)", static_cast<long long>(scene->GetInfo(9, nullptr)));
    float smoothing = 0;
    Put("GetInfo(21)", static_cast<long long>(scene->GetInfo(21, &smoothing)));
    Put("SetInfo(12)", scene->SetInfo(12, reinterpret_cast<intptr_t>("a comment\r\n")));
    Put("SetInfo(5, 4)", scene->SetInfo(5, 4));
    const float view[3] = {4.764749f, 5.148721f, 3.735005f};
    Put("SetInfo(6)", scene->SetInfo(6, reinterpret_cast<intptr_t>(view)));

    // The third argument carries a type string passed as an intptr_t: wide text for AddLink and
    // narrow text for AddLinkA.
    Put("AddLink(Object)", scene->AddLink(u"walk.lwo", u"/objects/walk.lwo", reinterpret_cast<intptr_t>(u"Object"), 0));
    Put("AddLinkA(UView)", scene->AddLinkA("walk.uv", "/objects/walk.uv", reinterpret_cast<intptr_t>("UView"), 3));

    // The nested file is written beside the file being imported. Its one line, "nested", sends the
    // inner import down the mesh-making branch.
    char16_t name[260] = {};
    in->GetFileName(name, 260);
    std::u16string nested = name;
    // Everything after the last '/' is cut off. If the name contains only backslashes,
    // find_last_of returns npos, npos + 1 wraps to 0, and the name shrinks to just "nested.chk".
    nested.resize(nested.find_last_of(u"/") + 1);
    nested += u"nested.chk";
    if (FILE* f = std::fopen(W(nested.c_str()).c_str(), "w")) {
        std::fputs("nested\n", f);
        std::fclose(f);
    }
    // OpenFile reads the file with this same type, so Handler runs again with code 1 and a new
    // stream. The first node returned should be the mesh named "nested".
    ox_NODE* first = scene->OpenFile(nested.c_str(), 0x29, &kCheckType);
    char firstName[64] = {};
    if (first)
        first->GetName(firstName, sizeof firstName);
    Put("OpenFile(0x29) first node", first ? firstName : "none");
    std::remove(W(nested.c_str()).c_str());

    // These run after everything else, so they work on the full scene, twin material included. Any
    // non-negative result is reported as 1.
    Put("MergeDuplicateMaterials", scene->MergeDuplicateMaterials() >= 0 ? 1 : 0);
    Put("FlipCoordinateSystem(0xFFFF)", scene->FlipCoordinateSystem(0xFFFF) >= 0 ? 1 : 0);
    Put("UpdateMeshes", scene->UpdateMeshes() >= 0 ? 1 : 0);
}

// Only the first line of the stream decides what the import does.
int Import(ox_IOSTREAM* in, ox_SCENE* scene) {
    char line[256] = {};
    // Reads into a 256-byte buffer; only that one line is ever read.
    in->ReadLine(line, sizeof line);
    const std::string text = line;
    // rfind with a position of 0 matches only at the start, so "plain box" is accepted and "xplain
    // box" is not.
    if (text.rfind("plain ", 0) == 0 || text == "nested") {
        ox_MESH* mesh = scene->CreateMesh();
        if (!mesh)
            return 0;
        // substr(6) drops "plain ", so "plain box" names the mesh "box", and a bare "plain " names
        // it with an empty string.
        mesh->SetName(text == "nested" ? "nested" : text.substr(6).c_str());
        return 1;
    }
    // Any other first line returns 0, so the engine sees the import fail.
    if (text != "check")
        return 0;
    CheckScene(scene, in);
    return 1;
}

// Reports on the output stream's name and the pictures used, converts the first mesh with faces,
// then writes one line to the stream.
int Export(ox_IOSTREAM* out, ox_SCENE* scene) {
    char16_t name[260] = {};
    Put("export GetFileName", out->GetFileName(name, 260));
    Put("export GetFileName text", W(name));

    // The second argument is 1 here, where the material check passed 0. The list is released
    // before Export goes on.
    ox_LIST* pictures = static_cast<ox_LIST*>(scene->GetUsedTextures(nullptr, 1));
    Put("export pictures", pictures ? pictures->GetCount() : 0);
    if (pictures) {
        ox_ALLOCATOR* memory = g_api->CreateAllocator(0xFFFF);
        ox_TEXEXPORT record{};
        record.pictures = pictures;
        record.allocator = memory;
        // record carries the pictures and an allocator for the texture export, and it reports its
        // settings through its flags.
        Put("ReadTextureExportOptions", scene->ReadTextureExportOptions(&record, out, &kCheckType, 0));
        auto* picture = static_cast<TPicture*>(pictures->Get(0));
        Put("TPicture width and height", Format("%d %d", picture->Width(), picture->Height()));
        const auto* entry = static_cast<const ox_TEXEXPORTENTRY*>(picture->ExportEntry());
        Put("TPicture export entry", P(entry));
        // kOxTexWideEntries in the record's flags decides whether an entry's name is read as wide
        // or narrow text.
        if (entry && (record.flags & kOxTexWideEntries))
            Put("TPicture export entry name", W(static_cast<const char16_t*>(entry->name)));
        else if (entry)
            Put("TPicture export entry name", static_cast<const char*>(entry->name));
        pictures->Release();
        memory->Release();
    }

    // The search stops at the first mesh in the scene's mesh view with more than zero faces. If no
    // mesh has faces, the conversion is skipped.
    ox_MESH* mesh = nullptr;
    for (int i = 0; i < scene->View(ox_SCENE::kViewMeshes)->GetCount() && !mesh; ++i) {
        auto* m = static_cast<ox_MESH*>(scene->View(ox_SCENE::kViewMeshes)->Get(i));
        if (m->faceCount > 0)
            mesh = m;
    }
    if (mesh) {
        // The request is cleared and sized like the type record. It asks for world-space output
        // with texture coordinates, and for faces of at most 3 corners.
        ox_CONVERT request{};
        request.size = sizeof request;
        request.caller = 1;
        request.largestFace = 3;
        request.flags = kOxConvWorldSpace | kOxConvTexCoords;
        Put("ox_NODE::Convert", mesh->Convert(&request) ? 1 : 0);
        Put("ox_NODE::Convert faces", request.resultMesh ? request.resultMesh->faceCount : -1);
        Put("ox_NODE::ReleaseConversion", mesh->ReleaseConversion(&request) >= 0 ? 1 : 0);
    }
    // Returns 1 only if "exported" was written and the stream shows no error, so a failed write
    // fails the export.
    return out->WriteLineA("exported") && out->GetError() == 0 ? 1 : 0;
}

// Adds one page of its own plus four standard pages. It reports each answer, runs the sheet and
// passes Run's result back as the callback's answer.
int Sheet(ox_PROPSHEET* sheet, int code) {
    static std::u16string title = u"Check page";
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = 0x28;
    page.hInstance = g_module;
    page.pszTemplate = MAKEINTRESOURCEW(kPageDialog);
    page.pszTitle = title.c_str();
    page.pfnDlgProc = PageProc;
    // One function serves both directions, so every report line is prefixed "import" or "export".
    const std::string side = code == kOxFormatImportPages ? "import" : "export";
    Put(side + " AddPage", sheet->AddPage(&page));
    Put(side + " AddTexturePage", sheet->AddTexturePage(0));
    Put(side + " AddAnimationPage", sheet->AddAnimationPage(0));
    Put(side + " AddTransformPage", sheet->AddTransformPage(0));
    Put(side + " AddMaterialPage", sheet->AddMaterialPage(0));
    Put(side + " GetPageCount", sheet->GetPageCount());
    // The page count is reported before Run, which also reflects any page that failed to add.
    const int result = sheet->Run();
    Put(side + " Run", result);
    return result;
}

// a1 carries the stream, a2 the scene and a3 the property sheet, depending on code.
int Handler(intptr_t a1, intptr_t a2, intptr_t a3, int code) {
    // The code is logged before any dispatch, so every call appears in ".calls", including unknown
    // codes and calls with null arguments.
    Line(".calls", std::to_string(code));
    switch (code) {
    case kOxFormatImport:
        // Import and Export need both the stream and the scene. Without either one they answer 0
        // and do nothing.
        return a1 && a2 ? Import(reinterpret_cast<ox_IOSTREAM*>(a1), reinterpret_cast<ox_SCENE*>(a2)) : 0;
    case kOxFormatExport:
        return a1 && a2 ? Export(reinterpret_cast<ox_IOSTREAM*>(a1), reinterpret_cast<ox_SCENE*>(a2)) : 0;
    case kOxFormatSceneReleased:
        // A reference taken and given back while the scene goes must not destroy it a second time.
        if (auto* scene = reinterpret_cast<ox_SCENE*>(a2)) {
            scene->AddRef();
            scene->Release();
        }
        return 1;
    case kOxFormatExportPages:
    case kOxFormatImportPages:
        // Only a3 is checked, since the sheet is all Sheet uses.
        return a3 ? Sheet(reinterpret_cast<ox_PROPSHEET*>(a3), code) : 0;
    default:
        return 0;
    }
}

}  // namespace

// Receives every command from the engine. Command 1 (Start) runs all of the interface checks.
extern "C" intptr_t OxDLLFunc(int command, void* p1, void* p2) {
    // The base is computed once, from this function's own module, before the switch, so even a
    // version query sets it.
    if (g_base.empty())
        g_base = plugin_script::BaseName(reinterpret_cast<const void*>(&OxDLLFunc));
    switch (command) {
    case kOxCmdVersion:
        return kOxApiVersion;
    case kOxCmdStart:
        return p1 ? Start(static_cast<OX_API*>(p1), static_cast<HMODULE>(p2)) : 0;
    case kOxCmdVersionText:
    case kOxCmdDescription:
        // sizeof u"apicheck" is 9 units of 2 bytes, 18 bytes in all, terminator included.
        std::memcpy(p1, u"apicheck", sizeof u"apicheck");
        return 1;
    default:
        return 0;
    }
}
