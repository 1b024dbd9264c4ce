// The MTL library writer.
#include "SceneMTL.h"

#include "CvIO.h"
#include "CvScene.h"
#include "ObjText_internal.h"
#include "Shader.h"
#include "ShaderImage.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <string>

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

}  // namespace

int WriteOBJMaterialLibrary(CvScene* scene, CvIO* stream) {
    if (!scene || !stream)
        return 0;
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
            double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
            if (!root->GetColor(c.attribute, &r, &g, &b, &a))
                continue;
            text += c.keyword;
            for (double channel : {r, g, b}) {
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
            AppendOBJName(text, folder.Text());
            AppendOBJName(text, file.Text());
            text += '\n';
        }
        out.Flush();
    }
    return out.Finish() ? 1 : 0;
}
