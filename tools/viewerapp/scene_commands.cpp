/*
 * Carries out the script's scene commands on whatever scene the top window reports, writing each
 * answer to standard output and each complaint to standard error. SceneCommand matches the command
 * word and hands the rest of the line to a handler that reads its own arguments. Save and
 * SetOption first resolve a file extension to a registered type through TypeOf. The two listings
 * walk a scene view through Items and build one line per entry from Number, Text and Escaped,
 * closing with "end". SetTime reuses PlaySceneAt, which the header also declares.
 */
#include "scene_commands.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_table.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_filetype.h"
#include "ox_light.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "printable_text.h"
#include "wide_text.h"

namespace viewerapp {
namespace {

// 180 divided by pi; it turns the camera's field of view from radians into degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;

// The shortest text that reads back as the same float; -0 prints as 0.
std::string Number(double value) {
    // Narrowing to float first makes to_chars give the float's shortest round-trip form, so 0.1
    // prints as "0.1" rather than the double's longer expansion.
    float f = static_cast<float>(value);
    // -0 compares equal to 0, so this replaces either zero with +0 and a negative zero never
    // prints as "-0".
    if (f == 0)
        f = 0;
    char text[32];
    // 32 characters exceed the longest float form, so to_chars cannot run out of room here.
    const auto end = std::to_chars(text, text + sizeof text, f).ptr;
    return std::string(text, end);
}

std::string Numbers(std::initializer_list<double> values) {
    std::string out;
    for (double v : values)
        out += (out.empty() ? "" : " ") + Number(v);
    return out;
}

// The engine text whole (its length asked first).
std::string Text(OX_API* api, const ox_STRING& text) {
    // A missing api or a zero or negative length gives an empty string, so no buffer is filled.
    const int length = api ? api->StringLength(&text) : 0;
    if (length <= 0)
        return "";
    // One extra unit leaves room for the terminator StringGet writes, whose size argument is
    // length + 1.
    std::u16string wide(static_cast<size_t>(length) + 1, u'\0');
    api->StringGet(&text, wide.data(), length + 1);
    return Narrow(wide.c_str());
}

// Without a window there is no scene, and every handler treats a null scene as having nothing to
// save, play or list.
ox_SCENE* Shown(HWND top) { return top ? reinterpret_cast<ox_SCENE*>(SendMessageW(top, 1033, 0, 0)) : nullptr; }

// The extension's registered type: its identifier, and its record (without the texts).
bool TypeOf(OX_API* api, const std::string& extension, GUID* type, ox_FILETYPE* record) {
    *record = ox_FILETYPE{};
    // The record is cleared and sized before any early return, so a caller never reads stale
    // fields from a failed lookup.
    record->size = sizeof *record;
    std::u16string wide;
    if (!api || extension.empty() || !Widen(extension, &wide))
        return false;
    // Only GetTypeInfo's result is checked, so an extension with no type is caught when its info
    // lookup fails.
    api->GetTypeByExtension(type, wide.c_str());
    return api->GetTypeInfo(type, record) != 0;
}

// The path word of save: in double quotes it may hold blanks, else it ends at the first blank.
// false for an opening quote without its closing one.
bool PathWord(std::istringstream& words, std::string* path) {
    path->clear();
    words >> std::ws;
    // An unquoted path is the next blank-delimited word, which may be empty when the line has
    // ended.
    if (words.peek() != '"') {
        words >> *path;
        return true;
    }
    // The opening quote is dropped; getline then reads up to the closing quote and drops that too.
    words.get();
    // getline sets eof only when it ran out before finding the closing quote, so "\"my
    // scenes/a.lws\"" succeeds and "\"my scenes" fails. An empty "" yields an empty path, which
    // Save rejects.
    return static_cast<bool>(std::getline(words, *path, '"')) && !words.eof();
}

void Save(std::istringstream& words, HWND top, OX_API* api) {
    std::string path;
    if (!PathWord(words, &path) || path.empty()) {
        std::fprintf(stderr, "viewerapp: save needs a path (in double quotes when it holds blanks, closed)\n");
        std::printf("result 0\n");
        return;
    }
    std::error_code ec;
    // If the path cannot be made absolute, the path as typed is used instead of the normalised
    // absolute form.
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    std::u16string wide;
    if (!WidenOrSay(ec ? path : full.lexically_normal().string(), "save", "the path", "nothing is written", &wide)) {
        std::printf("result 0\n");
        return;
    }
    // With no flags word the default applies; a word such as "8x" is rejected because from_chars
    // must consume it whole.
    int flags = kOxSaveNoDialog;
    if (std::string word; words >> word) {
        const auto read = std::from_chars(word.data(), word.data() + word.size(), flags);
        if (read.ec != std::errc() || read.ptr != word.data() + word.size()) {
            std::fprintf(stderr, "viewerapp: save: the flags \"%s\" are not a number (a path with blanks goes in double quotes)\n",
                         Escaped(word).c_str());
            std::printf("result 0\n");
            return;
        }
    }
    // extension() keeps its leading dot, so "a.xsi" gives "xsi"; a path without one gives "",
    // which no type matches.
    const std::string extension = full.extension().string().substr(full.has_extension() ? 1 : 0);
    GUID type{};
    ox_FILETYPE record;
    // Being registered is not enough: the type must also declare that it writes files.
    if (!TypeOf(api, extension, &type, &record) || !(record.flags & kOxTypeWrites)) {
        std::fprintf(stderr, "viewerapp: no registered file type writes \"%s\" files\n", Escaped(extension).c_str());
        std::printf("result 0\n");
        return;
    }
    ox_SCENE* scene = Shown(top);
    // With no scene shown the answer is "result 0" and nothing is saved.
    std::printf("result %d\n", scene ? CallTable(&ox_SCENE::SaveFile, scene, wide.c_str(), &type, flags) : 0);
}

void SetOption(std::istringstream& words, OX_API* api) {
    std::string extension, key, value;
    words >> extension >> key;
    // The value is the rest of the line after leading blanks, so text values may contain spaces.
    std::getline(words >> std::ws, value);
    GUID type{};
    ox_FILETYPE record;
    if (!TypeOf(api, extension, &type, &record) || key.empty()) {
        std::fprintf(stderr, "viewerapp: no registered file type has the extension \"%s\"\n", Escaped(extension).c_str());
        std::printf("result 0\n");
        return;
    }
    // The key goes to the store as bytes, where the pages look it up as UTF-8 text.
    if (std::u16string wide; !WidenOrSay(key, "setopt", "the key", "nothing is stored", &wide)) {
        std::printf("result 0\n");
        return;
    }
    const char* first = value.data();
    const char* last = value.data() + value.size();
    int whole = 0;
    float number = 0;
    int result = 0;
    // Each test needs the whole value consumed: "3" stores an integer, "1.5" and "1e3" fail the
    // integer test and store floats, and "abc" or an empty value falls through to text.
    if (auto r = std::from_chars(first, last, whole); !value.empty() && r.ec == std::errc() && r.ptr == last)
        result = api->SetOptionInt(&type, key.c_str(), whole);
    else if (auto f = std::from_chars(first, last, number); !value.empty() && f.ec == std::errc() && f.ptr == last)
        result = api->SetOptionFloat(&type, key.c_str(), number);
    else if (std::u16string wide; WidenOrSay(value, "setopt", "the value", "nothing is stored", &wide))
        result = api->SetOptionString(&type, key.c_str(), wide.c_str());
    std::printf("result %d\n", result);
}

void SetTime(std::istringstream& words, HWND top) {
    float time = 0;
    // A missing or unreadable time leaves 0, so a bare "time" plays the scene at its start.
    words >> time;
    ox_SCENE* scene = Shown(top);
    PlaySceneAt(scene, time);
    auto* animation = scene ? static_cast<ox_ANIMATION*>(CallTable(&ox_SCENE::GetAnimation, scene, 0)) : nullptr;
    // The time printed is the one the animation reports after the set, not the number typed.
    std::printf("time %s\n", Number(animation ? CallTable(&ox_ANIMATION::GetTime, animation) : 0.0f).c_str());
}

const char* KindWord(int16_t type) {
    switch (static_cast<OxNodeType>(type)) {
    case kOxNodeMesh: return "mesh";
    case kOxNodeMaterial: return "material";
    case kOxNodeLight: return "light";
    case kOxNodeCamera: return "camera";
    case kOxNodeDummy: return "dummy";
    case kOxNodeBone: return "bone";
    case kOxNodeSprite: return "sprite";
    case kOxNodeProcedural: return "procedural";
    }
    // Any node type outside these cases prints as "unknown" rather than failing.
    return "unknown";
}

const char* LightWord(int32_t kind) {
    switch (kind) {
    case kOxLightPoint: return "point";
    case kOxLightSpot: return "spot";
    case kOxLightInfinite: return "infinite";
    case kOxLightBeam: return "beam";
    }
    return "unknown";
}

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec Minus(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec Unit(const Vec& v) {
    const double length = std::sqrt(Dot(v, v));
    // A zero vector comes back unchanged instead of being divided by zero.
    return length > 0 ? Vec{v.x / length, v.y / length, v.z / length} : v;
}
Vec Of(const ox_VECTOR& v) { return {v.x, v.y, v.z}; }
std::string Show(const Vec& v) { return Numbers({v.x, v.y, v.z}); }

std::string MeshPart(const ox_MESH& mesh) {
    // long long keeps the corner total from overflowing an int on large meshes.
    long long corners = 0;
    for (int f = 0; f < mesh.faceCount; ++f)
        corners += mesh.faceSizes ? mesh.faceSizes[f] : mesh.faceSize;
    return " points " + std::to_string(mesh.vertexCount) + " faces " + std::to_string(mesh.faceCount) + " corners " +
           std::to_string(corners) + " uvs " + std::to_string(mesh.texCoordCount);
}

std::string LightPart(const ox_LIGHT& light) {
    const ox_MATRIX& m = light.Matrix();
    const Vec d = Of(light.direction);
    // The direction is multiplied as a row vector by the 3x3 part only, so the matrix's
    // translation row does not move it.
    Vec shines = {d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0], d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
                  d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
    if (light.target) {
        const Vec p = Of(light.position);
        // The position, unlike the direction, takes the translation row m[3] as well, giving the
        // light's world point.
        const Vec at = {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                        p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                        p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
        const ox_MATRIX& t = light.target->Matrix();
        // With a target, the light points from its own world point to the target's translation
        // row, replacing the transformed direction.
        shines = Minus({t.m[3][0], t.m[3][1], t.m[3][2]}, at);
    }
    return std::string(" light ") + LightWord(light.kind) + " dir " + Show(Unit(shines));
}

std::string CameraPart(ox_CAMERA* camera) {
    ox_VECTOR eye{}, target{}, upPoint{};
    CallTable(&ox_CAMERA::GetEye, camera, &eye, 1);
    CallTable(&ox_CAMERA::GetTargetPoint, camera, &target, 1);
    CallTable(&ox_CAMERA::GetUp, camera, &upPoint, 1);
    const Vec aim = Unit(Minus(Of(target), Of(eye)));
    Vec up = Minus(Of(upPoint), Of(eye));
    const double along = Dot(up, aim);
    // Subtracting up's component along aim makes up perpendicular to aim: an aim of (0,0,1) and an
    // up offset of (0,1,1) give along 1 and up (0,1,0).
    up = Unit({up.x - along * aim.x, up.y - along * aim.y, up.z - along * aim.z});
    return " camera aim " + Show(aim) + " up " + Show(up) + " eye " + Show(Of(eye)) + " fov " +
           Number(CallTable(&ox_CAMERA::GetFov, camera) * kDegreesPerRadian);
}

std::vector<void*> Items(ox_LIST* list) {
    std::vector<void*> items;
    // A null list yields an empty vector, so callers need no separate null check.
    for (int i = 0; list && i < list->GetCount(); ++i)
        items.push_back(list->Get(i));
    return items;
}

void ListNodes(HWND top, OX_API* api) {
    ox_SCENE* scene = Shown(top);
    const std::vector<void*> nodes = scene ? Items(scene->View(ox_SCENE::kViewNodes)) : std::vector<void*>{};
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto* node = static_cast<ox_NODE*>(nodes[i]);
        long long parent = -1;
        // The parent's index is its position in this same list; a parent that does not appear
        // there stays -1.
        for (size_t k = 0; node->Parent() && k < nodes.size(); ++k)
            if (nodes[k] == node->Parent())
                parent = static_cast<long long>(k);
        const ox_MATRIX& m = node->Matrix();
        // Only the first three columns of each row print, three rotation rows then the translation
        // row.
        std::string line = "node " + std::to_string(i) + " " + KindWord(node->NodeType()) + " \"" +
                           Escaped(Text(api, node->Name())) + "\" parent " + std::to_string(parent) + " world " +
                           Numbers({m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0],
                                    m.m[2][1], m.m[2][2], m.m[3][0], m.m[3][1], m.m[3][2]});
        switch (node->NodeType()) {
        case kOxNodeMesh: line += MeshPart(*static_cast<ox_MESH*>(node)); break;
        case kOxNodeLight: line += LightPart(*static_cast<ox_LIGHT*>(node)); break;
        case kOxNodeCamera:
            line += CameraPart(static_cast<ox_CAMERA*>(node));
            // scene is non-null here, since nodes is only filled when a scene was shown.
            if (node == scene->DefaultCamera())
                line += " default";
            break;
        default: break;
        }
        std::printf("%s\n", line.c_str());
    }
    std::printf("end\n");
}

void ListMaterials(HWND top, OX_API* api) {
    ox_SCENE* scene = Shown(top);
    for (void* item : scene ? Items(scene->View(ox_SCENE::kViewMaterials)) : std::vector<void*>{}) {
        const auto* material = static_cast<const MATERIAL3D*>(item);
        std::string line = "material \"" + Escaped(Text(api, material->Name())) + "\" diffuse " +
                           Show(Of(material->diffuse)) + " opacity " + Number(material->opacity) + " power " +
                           Number(material->specularPower) + " textures";
        for (int c = 0; c < MATERIAL3D::kChannels; ++c) {
            const std::string file = Text(api, material->channels[c].fileName);
            // Channels without a file are skipped and each printed file keeps its channel index,
            // so "textures" can end the line with nothing after it.
            if (!file.empty())
                line += " " + std::to_string(c) + ":\"" + Escaped(file) + "\"";
        }
        std::printf("%s\n", line.c_str());
    }
    std::printf("end\n");
}

}  // namespace

void PlaySceneAt(ox_SCENE* scene, float time) {
    auto* animation = scene ? static_cast<ox_ANIMATION*>(CallTable(&ox_SCENE::GetAnimation, scene, 0)) : nullptr;
    if (!animation)
        return;
    // The play bar's bracket: the redraws the new time asks for happen once, at its end.
    CallTable(&ox_SCENE::BeginUpdate, scene);
    CallTable(&ox_ANIMATION::SetTime, animation, time);
    CallTable(&ox_SCENE::Invalidate, scene, 2);
    CallTable(&ox_SCENE::EndUpdate, scene);
}

// Returns true for every recognised word, even when that command answered "result 0"; false only
// for unknown words.
bool SceneCommand(const std::string& command, std::istringstream& words, HWND top, OX_API* api) {
    if (command == "save")
        Save(words, top, api);
    else if (command == "setopt")
        SetOption(words, api);
    else if (command == "time")
        SetTime(words, top);
    else if (command == "nodes")
        ListNodes(top, api);
    else if (command == "materials")
        ListMaterials(top, api);
    else
        return false;
    return true;
}

}  // namespace viewerapp
