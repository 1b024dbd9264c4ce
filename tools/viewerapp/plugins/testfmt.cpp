// testfmt.oxd: a format plug-in whose answers come from the text file beside it, so that tests can
// copy it under several names. Keys: "version N" (answer to 16), "start N" (answer to 1),
// "versiontext T", "description T", "guid {...}" (answer to 35, sixteen bytes as hex pairs),
// "commands N N ..." (the command list it sets at start), "answer C N" (answer N to command C),
// "extension NAME KIND DESCRIPTION" (registered at start), "toolbar NAME VALUE" (the object made for
// NAME answers VALUE to its seventh operation).
// File types, registered at start: "type TAG FLAGS EXTENSIONS FORMAT NAME" (FLAGS in hexadecimal;
// the identifier's first word is TAG's bytes in little-endian order, its second 0x7E57), with
// "script TAG TEXT" its signature script and "fail TAG" a handler that refuses every file. The
// handler of every type imports one mesh per input line "mesh NAME" (with "cube NAME" a cube of
// side 2 around the origin), one node of any kind per line "node KIND NAME PARENT X Y Z TURN"
// (KIND mesh, dummy, light, camera, bone or procedural; PARENT an earlier node's name or "-"; placed
// at (X, Y, Z), turned TURN degrees about x; a light shines along its -z and is infinite), one
// material per line "material NAME", loads the file of a line
// "load PATH" through OX_API::LoadScene and adds a mesh "loaded N" for its N meshes, stops at a line
// "stop" answering 0 (a file read in part), and on code 2
// writes a line "mesh NAME" per mesh. For pictures, code 6 attaches the DIB of a BMP file as it
// stands (filling "Format" and "Size" properties) and code 7 writes a marker line and records the
// "2D\JPG_Quality" option it reads as "TAG quality N"; with a line "ppm TAG" code 7 writes the
// picture as a binary PPM (P6) instead. TAG may be a GUID text "{...}". Each
// handler call appends "TAG CODE" to "<base>.calls".
// With CORVANE_TESTFMT_LOADED set, loading the library appends its path to the file that variable
// names, before any entry is called: tests prove with it that a library was never loaded.
// Icon groups, registered at start before the types: "icon GROUP RESOURCE" registers the icon
// resource (a number is an id; GROUP "null" passes no identifier; GROUP as TAG above) and appends
// "icon GROUP RESULT" to "<base>.calls"; "typeicon TAG GROUP" names a type's icon group. The
// library's icons: ALPHA (red), BETA (green), 201 (blue), 202 (grey).
// Property sheets: "sheetpage TITLE" adds a page of its own (dialog 300) titled TITLE to the node
// and scene sheets (commands 64 and 63) and appends "sheet 64 NODENAME" or "sheet 63" to
// "<base>.calls".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ox_api.h"
#include "ox_filetype.h"
#include "ox_light.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_propsheet.h"
#include "ox_scene.h"
#include "plugin_script.h"
#include "testfmt_types.h"

namespace {

__attribute__((constructor)) void NoteLoaded() {
    const char* record = std::getenv("CORVANE_TESTFMT_LOADED");
    if (!record || !*record)
        return;
    if (FILE* f = std::fopen(record, "a")) {
        std::fprintf(f, "%s\n", plugin_script::BaseName(reinterpret_cast<const void*>(&NoteLoaded)).c_str());
        std::fclose(f);
    }
}

std::string g_base;
std::multimap<std::string, std::string> g_script;
OX_API* g_api = nullptr;
HMODULE g_module = nullptr;
std::u16string g_pageTitle;

INT_PTR PageProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

// Commands 63 and 64: a page of the plug-in's own in the sheet, and a line saying what came.
intptr_t AddSheetPage(int command, void* sheet, void* object) {
    if (!g_script.count("sheetpage") || !sheet)
        return 0;
    std::string line = "sheet " + std::to_string(command);
    if (command == 64 && object) {
        char name[256] = {};
        static_cast<ox_NAMED*>(object)->GetName(name, sizeof name);
        line += std::string(" ") + name;
    }
    if (FILE* f = std::fopen((g_base + ".calls").c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
    g_pageTitle = plugin_script::Widen(plugin_script::Value(g_script, "sheetpage"));
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USETITLE;
    page.hInstance = g_module;
    page.pszTemplate = MAKEINTRESOURCEW(300);
    page.pszTitle = g_pageTitle.c_str();
    page.pfnDlgProc = PageProc;
    return static_cast<ox_PROPSHEET*>(sheet)->AddPage(&page);
}

constexpr int kTypeSlots = 8;
struct TypeSlot {
    std::string tag;
    bool fail = false;
};
TypeSlot g_slots[kTypeSlots];

void LogCall(const std::string& tag, int code) {
    if (FILE* f = std::fopen((g_base + ".calls").c_str(), "a")) {
        std::fprintf(f, "%s %d\n", tag.c_str(), code);
        std::fclose(f);
    }
}

int CountMesh(ox_NODE*, void* user) {
    ++*static_cast<int*>(user);
    return 1;
}

int WriteMesh(ox_NODE* node, void* user) {
    char name[256] = {};
    node->GetName(name, sizeof name);
    static_cast<ox_IOSTREAM*>(user)->WriteLineA((std::string("mesh ") + name).c_str());
    return 1;
}

// The cube of side 2 around the origin, twelve triangles.
void MakeCube(ox_MESH* mesh) {
    mesh->SetVertexCount(8, 0);
    for (int i = 0; i < 8; ++i)
        mesh->vertices[i] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
    const int halves[2][3] = {{0, 1, 2}, {2, 3, 0}};
    mesh->SetFaceCount(12, 3, 0);
    for (int q = 0; q < 6; ++q)
        for (int h = 0; h < 2; ++h)
            for (int k = 0; k < 3; ++k)
                mesh->faces[2 * q + h][k] = quads[q][halves[h][k]];
}

// A line "node KIND NAME PARENT X Y Z TURN".
void AddNode(const std::string& line, ox_SCENE* scene) {
    std::istringstream words(line);
    std::string kind, name, parent;
    float x = 0, y = 0, z = 0, turn = 0;
    words >> kind >> kind >> name >> parent >> x >> y >> z >> turn;
    ox_NODE* node = nullptr;
    if (kind == "mesh") {
        node = scene->CreateMesh();
    } else if (kind == "dummy") {
        node = scene->CreateDummy();
    } else if (kind == "light") {
        ox_LIGHT* light = scene->CreateLight();
        if (light)
            light->kind = kOxLightInfinite;
        node = light;
    } else if (kind == "camera") {
        node = scene->CreateCamera();
    } else if (kind == "bone") {
        node = scene->CreateBone();
    } else if (kind == "procedural") {
        node = scene->CreateProcedural();
    }
    if (!node)
        return;
    node->SetName(name.c_str());
    ox_MATRIX m;
    m.SetRotationX(turn * 3.14159265358979323846 / 180);
    m.SetTranslation({x, y, z});
    node->SetMatrix(&m);
    ox_LIST* nodes = scene->View(ox_SCENE::kViewNodes);
    for (int i = 0; nodes && parent != "-" && i < nodes->GetCount(); ++i) {
        auto* other = static_cast<ox_NODE*>(nodes->Get(i));
        char otherName[256] = {};
        other->GetName(otherName, sizeof otherName);
        if (other != node && parent == otherName)
            node->SetParent(other);
    }
}

int Import(ox_IOSTREAM* in, ox_SCENE* scene) {
    char line[512];
    while (in->Tell() < in->GetSize()) {
        int before = in->Tell();
        in->ReadLine(line, sizeof line);
        if (in->Tell() <= before)
            break;
        std::string text = line;
        if (text.rfind("mesh ", 0) == 0) {
            if (ox_MESH* mesh = scene->CreateMesh())
                mesh->SetName(text.substr(5).c_str());
        } else if (text.rfind("cube ", 0) == 0) {
            if (ox_MESH* mesh = scene->CreateMesh()) {
                mesh->SetName(text.substr(5).c_str());
                MakeCube(mesh);
            }
        } else if (text.rfind("node ", 0) == 0) {
            AddNode(text, scene);
        } else if (text.rfind("material ", 0) == 0) {
            if (MATERIAL3D* material = scene->CreateMaterial())
                material->SetName(text.substr(9).c_str());
        } else if (text == "stop") {
            return 0;
        } else if (text.rfind("load ", 0) == 0 && g_api) {
            ox_SCENE* other = g_api->LoadSceneA(text.substr(5).c_str(), 0);
            int count = 0;
            if (other) {
                other->EnumNodes(nullptr, kOxEnumMeshes | kOxEnumRecursive, CountMesh, &count);
                other->Release();
            }
            if (ox_MESH* mesh = scene->CreateMesh())
                mesh->SetName(("loaded " + std::to_string(count)).c_str());
        }
    }
    return 1;
}

bool HasLine(const std::string& key, const std::string& tag);

// Code 6: the file's DIB (the BMP file without its 14-byte file header) in a global block,
// attached as it stands, so the engine's own checks decide.
int ReadPicture(ox_IOSTREAM* in, TPicture* picture, TPictureProps* props) {
    int size = in->GetSize();
    if (size <= 14 || in->Seek(14, 0) != 14)
        return 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size - 14));
    void* bytes = block ? GlobalLock(block) : nullptr;
    if (!bytes) {
        if (block)
            GlobalFree(block);
        return 0;
    }
    int read = in->Read(bytes, size - 14);
    GlobalUnlock(block);
    if (read != size - 14 || !picture->AttachDib(block)) {
        GlobalFree(block);  // a refused block stays the reader's
        return 0;
    }
    if (props) {
        props->SetA("Format", "BMP");
        props->SetA("Size", std::to_string(size).c_str());
    }
    return 1;
}

// Code 7: records the JPEG quality option it reads and writes a marker.
int WritePicture(const std::string& tag, ox_IOSTREAM* out) {
    int quality = g_api ? g_api->GetOptionInt(nullptr, "2D\\JPG_Quality", -1) : -1;
    LogCall(tag + " quality", quality);
    return out->WriteLineA("picture") && !HasLine("fail", tag) ? 1 : 0;
}

// Code 7 of a "ppm" type: the picture's pixels as a binary PPM, top row first.
int WritePpm(ox_IOSTREAM* out, TPicture* picture) {
    const int width = picture->Width(), height = picture->Height();
    if (width <= 0 || height <= 0)
        return 0;
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    if (out->Write(header.data(), static_cast<int>(header.size())) != static_cast<int>(header.size()))
        return 0;
    std::string row(static_cast<size_t>(width) * 3, '\0');
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const COLORREF c = picture->GetPixel(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<char>(GetRValue(c));
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>(GetGValue(c));
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(GetBValue(c));
        }
        if (out->Write(row.data(), static_cast<int>(row.size())) != static_cast<int>(row.size()))
            return 0;
    }
    return out->GetError() == 0 ? 1 : 0;
}

int Handle(int slot, intptr_t a1, intptr_t a2, intptr_t a3, int code) {
    LogCall(g_slots[slot].tag, code);
    auto* stream = reinterpret_cast<ox_IOSTREAM*>(a1);
    if (code == 7 && stream && a2 && HasLine("ppm", g_slots[slot].tag))
        return WritePpm(stream, reinterpret_cast<TPicture*>(a2));
    if (code == 7 && stream && a2)
        return WritePicture(g_slots[slot].tag, stream);
    if (g_slots[slot].fail || !stream || !a2)
        return 0;
    if (code == 6)
        return ReadPicture(stream, reinterpret_cast<TPicture*>(a2), reinterpret_cast<TPictureProps*>(a3));
    auto* scene = reinterpret_cast<ox_SCENE*>(a2);
    if (code == 1)
        return Import(stream, scene);
    if (code != 2)
        return 0;
    scene->EnumNodes(nullptr, kOxEnumMeshes | kOxEnumRecursive, WriteMesh, stream);
    return stream->GetError() == 0 ? 1 : 0;
}

template <int N>
int Handler(intptr_t a1, intptr_t a2, intptr_t a3, int code) {
    return Handle(N, a1, a2, a3, code);
}

OxFileTypeHandler HandlerOf(int slot) {
    static constexpr OxFileTypeHandler handlers[kTypeSlots] = {Handler<0>, Handler<1>, Handler<2>, Handler<3>,
                                                               Handler<4>, Handler<5>, Handler<6>, Handler<7>};
    return handlers[slot];
}

std::string LineOf(const std::string& key, const std::string& tag) {
    auto range = g_script.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.rfind(tag + " ", 0) == 0 || it->second == tag)
            return it->second.size() > tag.size() ? it->second.substr(tag.size() + 1) : "";
    return {};
}

bool HasLine(const std::string& key, const std::string& tag) {
    auto range = g_script.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == tag)
            return true;
    return false;
}

void RegisterTypes(OX_API* api, HMODULE module) {
    int slot = 0;
    auto range = g_script.equal_range("type");
    for (auto it = range.first; it != range.second && slot < kTypeSlots; ++it, ++slot) {
        std::istringstream words(it->second);
        std::string tag, flags, extensions, name;
        words >> tag >> flags >> extensions;
        std::getline(words >> std::ws, name);
        g_slots[slot].tag = tag;
        g_slots[slot].fail = HasLine("fail", tag);
        std::u16string wideExtensions = plugin_script::Widen(extensions);
        std::u16string wideName = plugin_script::Widen(name);
        std::string script = LineOf("script", tag);
        ox_FILETYPE t{};
        t.size = sizeof t;
        t.flags = static_cast<uint32_t>(std::stoul(flags, nullptr, 16));
        t.extensions = wideExtensions.data();
        t.formatName = wideName.data();
        t.module = module;
        t.script = script.empty() ? nullptr : script.c_str();
        t.handler = HandlerOf(slot);
        t.type = testfmt::IdOf(tag);
        if (std::string group = LineOf("typeicon", tag); !group.empty())
            t.iconGroup = testfmt::IdOf(group);
        api->RegisterTYPE(&t);  // the engine keeps copies of the texts
    }
}

class Toolbar final : public plugin_script::Counted<ox_TOOLBAREXT> {
public:
    explicit Toolbar(int value) : value_(value) {}
    int CanDestroy() override { return 1; }
    int Reserved5() override { return 0; }
    int Reserved6() override { return 0; }
    int GetValue() override { return value_; }

private:
    int value_;
};

void* MakeObject(const char* name) {
    auto range = g_script.equal_range("toolbar");
    for (auto it = range.first; it != range.second; ++it) {
        std::istringstream words(it->second);
        std::string tag;
        int value = 0;
        if (words >> tag >> value && name && tag == name)
            return new Toolbar(value);
    }
    return nullptr;
}

void RegisterIcons(OX_API* api, HMODULE module) {
    auto range = g_script.equal_range("icon");
    for (auto it = range.first; it != range.second; ++it) {
        std::istringstream words(it->second);
        std::string group, resource;
        words >> group >> resource;
        std::u16string name = plugin_script::Widen(resource);
        const char16_t* id = name.c_str();
        if (!resource.empty() && resource.find_first_not_of("0123456789") == std::string::npos)
            id = MAKEINTRESOURCEW(std::stoi(resource));
        GUID guid = testfmt::IdOf(group);
        int result = api->RegisterICON(module, id, group == "null" ? nullptr : &guid);
        LogCall("icon " + group, result);
    }
}

void Start(OX_API* api, HMODULE module) {
    g_module = module;
    std::istringstream commands(plugin_script::Value(g_script, "commands"));
    std::vector<int32_t> list;
    for (int32_t c; commands >> c;)
        list.push_back(c);
    if (!list.empty()) {
        list.push_back(0);
        api->SetPluginCommands(module, list.data());
    }
    g_api = api;
    RegisterIcons(api, module);
    RegisterTypes(api, module);
    auto range = g_script.equal_range("extension");
    for (auto it = range.first; it != range.second; ++it) {
        std::istringstream words(it->second);
        std::string name, kind, description;
        words >> name >> kind;
        std::getline(words >> std::ws, description);
        int kindWord = static_cast<int>(std::strtol(kind.c_str(), nullptr, 0));  // decimal or 0x...
        api->RegisterExtension(module, name.c_str(), kindWord, plugin_script::Widen(description).c_str());
    }
}

}  // namespace

extern "C" intptr_t OxDLLFunc(int command, void* p1, void* p2) {
    plugin_script::Received(reinterpret_cast<const void*>(&OxDLLFunc), command, g_base, g_script);
    auto range = g_script.equal_range("answer");
    for (auto it = range.first; it != range.second; ++it) {
        std::istringstream words(it->second);
        int c = 0;
        long long value = 0;
        if (words >> c >> value && c == command)
            return static_cast<intptr_t>(value);
    }
    switch (command) {
    case kOxCmdVersion:
        return std::stoi(plugin_script::Value(g_script, "version", "135"));
    case kOxCmdStart: {
        int answer = std::stoi(plugin_script::Value(g_script, "start", "1"));
        if (answer & 1)
            Start(static_cast<OX_API*>(p1), static_cast<HMODULE>(p2));
        return answer;
    }
    case kOxCmdVersionText:
    case kOxCmdDescription: {
        std::u16string text =
            plugin_script::Widen(plugin_script::Value(g_script, command == kOxCmdVersionText ? "versiontext" : "description"));
        std::memcpy(p1, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        return 1;
    }
    case kOxCmdIdentifier: {
        std::string hex = plugin_script::Value(g_script, "guid");
        for (size_t i = 0; i < 16 && 2 * i + 1 < hex.size(); ++i)
            static_cast<uint8_t*>(p1)[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        return 1;
    }
    case kOxCmdCreateObject:
        return reinterpret_cast<intptr_t>(MakeObject(static_cast<const char*>(p1)));
    case 63:
    case 64:
        return AddSheetPage(command, p1, p2);
    default:
        (void)p2;
        return 0;
    }
}
