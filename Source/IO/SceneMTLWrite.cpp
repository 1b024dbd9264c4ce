// The MTL library writer.
#include "SceneMTL.h"

#include "CvIO.h"
#include "CvScene.h"
#include "ObjText_internal.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct AttributeKeyword {
    const char* attribute;
    const char* keyword;
};
const AttributeKeyword kColorLines[] = {
    {"DiffuseColor", "kd"},
    {"SpecularColor", "ks"},
    {"Opacity", "d"},
    {"AmbientColor", "ka"},
};
const AttributeKeyword kMapLines[] = {
    {"DiffuseColor", "map_kd"}, {"SpecularColor", "map_ks"}, {"Opacity", "map_d"},
    {"AmbientColor", "map_ka"}, {"Bump", "map_bump"},
};

// The file an image node shows: its loaded image's names when it has one, else the node's own
// "FileName" and "BasePathName" (a scene read from a file holds only those). false when neither
// names a file.
bool MapFile(const ShaderNode& node, UIString& file, UIString& folder) {
    ShaderImage* image = nullptr;
    if (node.GetPointer("ShaderImage", &image) && image) {
        image->GetFileName(file);
        if (file.Length() > 0) {
            image->GetBasePathName(folder);
            return true;
        }
    }
    if (!node.GetUIString("FileName", file) || file.Length() == 0)
        return false;
    if (!node.GetUIString("BasePathName", folder))
        folder = UIString();
    return true;
}

// The colour a colour line gives for the attribute: the root's own colour, or, when the attribute
// refers to an image, the colour the image is multiplied by (the reader moves a "Kd" given with a
// "map_Kd" there). A multiplier of 0 is what the reader stores when there was no colour before the
// map, and is not written.
bool LineColour(const ShaderNode& root, const char* attribute, double rgb[3]) {
    double alpha = 0.0;
    if (root.GetColor(attribute, &rgb[0], &rgb[1], &rgb[2], &alpha))
        return true;
    const ShaderNode* image = root.GetChildNodeViaCopy(attribute);
    const ShaderValue* multiplier = image ? image->FindValue("ColorMultiplier") : nullptr;
    uint32_t packed = 0;
    if (!multiplier || !multiplier->GetColorARGB(&packed) || packed == 0)
        return false;
    return multiplier->GetColor(&rgb[0], &rgb[1], &rgb[2], &alpha) != 0;
}

// A folder name compared as a folder: separators as '/', no trailing separator.
std::string FolderKey(const char* folder) {
    std::string key = folder ? folder : "";
    for (char& c : key) {
        if (c == '\\')
            c = '/';
    }
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// The path of the map folder/name as the library in libraryFolder should give it: relative to that
// folder (both made absolute from the working folder first), or absolute where no relative path
// leads there. Separators are '/'.
std::string PathFromLibrary(const char* folder, const char* name, const std::string& libraryFolder) {
    namespace fs = std::filesystem;
    auto slashes = [](std::string text) {
        for (char& c : text)
            if (c == '\\')
                c = '/';
        return text;
    };
    std::string leaf = slashes(name);
    if (leaf.compare(0, 2, "./") == 0)
        leaf.erase(0, 2);
    std::error_code error;
    const fs::path map = fs::absolute(fs::path(slashes(folder)) / leaf, error).lexically_normal();
    if (error)
        return slashes(folder) + leaf;
    fs::path library = fs::absolute(FolderKey(libraryFolder.empty() ? "." : libraryFolder.c_str()), error);
    if (error)
        return map.generic_string();
    const fs::path relative = map.lexically_relative(library.lexically_normal());
    return relative.empty() ? map.generic_string() : relative.generic_string();
}

// Appends the path of a map: an absolute name, and a relative name whose folder is the one the
// library is written to, go out as they were read (".\tex.png" stays so); a name of another
// absolute folder goes out as the folder and the name, without a leading "./" or ".\" between
// them. A name of a relative folder (a scene opened by a relative path) is given relative to the
// library's folder: relative to the working folder it would lead elsewhere for every other reader.
void AppendMapPath(std::string& text, const UIString& file, const UIString& folder, const std::string& libraryFolder) {
    const char* name = file.Text() ? file.Text() : "";
    if (!file.IsAbsolutePath() && folder.Length() > 0 && FolderKey(folder.Text()) != FolderKey(libraryFolder.c_str())) {
        if (!folder.IsAbsolutePath()) {
            AppendOBJName(text, PathFromLibrary(folder.Text(), name, libraryFolder).c_str());
            return;
        }
        if (name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
            name += 2;
        AppendOBJName(text, folder.Text());
    }
    AppendOBJName(text, name);
}

}  // namespace

int WriteOBJMaterialLibrary(CvScene* scene, CvIO* stream) {
    if (!scene || !stream)
        return 0;
    const UIString url = stream->GetURL();
    const std::string libraryFolder = ObjFolderOf(url.Text() ? url.Text() : "");
    ObjTextWriter out(*stream);
    std::string& text = out.Text();
    text += "# OBJ (Wavefront) MTL file\n";
    text += "# Output from Corvane's OBJ/MTL Saver.\n";
    text += kObjWebLine;
    text += "\n";
    for (int n = 0; Shader* shader = scene->GetShader(n); ++n) {
        const ShaderNode* root = shader->GetRootNode();
        UIString name;
        root->GetUIText("Name", name);
        text += "\nnewmtl ";
        AppendOBJName(text, name.Text());
        text += "\n";
        for (const AttributeKeyword& c : kColorLines) {
            double rgb[3] = {0.0, 0.0, 0.0};
            if (!LineColour(*root, c.attribute, rgb))
                continue;
            text += c.keyword;
            // Four decimals read back, rounded, as the byte they came from.
            for (double channel : rgb) {
                text += ' ';
                AppendOBJNumber(text, channel, 4, 4, /*fixed=*/true);
            }
            text += '\n';
        }
        for (const AttributeKeyword& m : kMapLines) {
            const ShaderNode* node = root->GetChildNodeViaCopy(m.attribute);
            UIString file, folder;
            if (!node || !MapFile(*node, file, folder))
                continue;
            text += m.keyword;
            text += ' ';
            AppendMapPath(text, file, folder, libraryFolder);
            text += '\n';
        }
        out.Flush();
    }
    return out.Finish() ? 1 : 0;
}
