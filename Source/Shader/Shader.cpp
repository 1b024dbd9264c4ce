#include "Shader.h"

#include "Shader_internal.h"
#include "UIString.h"

#include <algorithm>
#include <atomic>

// Change stamps of all shaders come from one counter, so a sum over shaders moves whenever one does.
static std::atomic<int32_t> gShaderStamp{0};

static int32_t NewStamp() {
    return gShaderStamp.fetch_add(1) + 1;
}

Shader::Shader(const char* name) : name_(name ? name : "") {
    changeStamp_ = NewStamp();
    ShaderNode* root = AddNode();
    root->SetString("Magic", "RootNode");
    root->SetString("BaseType", "BRDF");
    cleanStamp_ = changeStamp_;
    lastImage_ = 0;
    lastImageNode_ = 0;
}

Shader::~Shader() {
    ShaderNodeNoteEdit();
}

int Shader::GetName(CvString& out) const {
    out.SetText(name_.c_str());
    return 1;
}

ShaderNode* Shader::AddNode() {
    nodes_.push_back(std::unique_ptr<ShaderNode>(new ShaderNode(this)));
    changeStamp_ = NewStamp();
    return nodes_.back().get();
}

ShaderNode* Shader::GetNextNode(int32_t id) const {
    if (id == -1)
        return nodes_.front().get();
    // Ids grow with creation, so the node list is sorted by id.
    auto it = std::lower_bound(nodes_.begin(), nodes_.end(), id,
                               [](const std::unique_ptr<ShaderNode>& n, int32_t v) { return n->GetId() < v; });
    if (it == nodes_.end() || (*it)->GetId() != id || it + 1 == nodes_.end())
        return nullptr;
    return (it + 1)->get();
}

int Shader::MarkClean() {
    cleanStamp_ = changeStamp_;
    return 1;
}

int Shader::Touch() {
    changeStamp_ = NewStamp();
    return 1;
}

ShaderImage* Shader::GetShaderImage(int n) {
    if (n < 0)
        return nullptr;
    // Resume from the image found last, scanning towards n; the cache assumes the images of earlier
    // nodes did not change in between, and a miss resets it.
    const int step = n < lastImage_ ? -1 : 1;
    int k = lastImage_;
    for (int i = lastImageNode_; i >= 0 && i < GetNodeCount(); i += step) {
        ShaderImage* image = nullptr;
        if (!nodes_[static_cast<size_t>(i)]->GetPointer("ShaderImage", &image) || !image)
            continue;
        if (k == n) {
            lastImage_ = n;
            lastImageNode_ = i;
            return image;
        }
        k += step;
    }
    lastImage_ = 0;
    lastImageNode_ = 0;
    return nullptr;
}

Shader* CvFindShaderInList(ScopedPointerArray<Shader>& list, const char* name, int create) {
    for (int i = 0; i < list.Count(); ++i) {
        Shader* shader = list.Get(i);
        if (shader && CvStrCmp(shader->GetNameText(), name) == 0)
            return shader;
    }
    if (!create)
        return nullptr;
    auto shader = std::make_unique<Shader>(name);
    shader->GetRootNode()->SetUIText("Name", UIString(name));
    Shader* found = shader.get();
    list.Add(shader.release());
    return found;
}
