// A surface material as a small graph of typed nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CvString.h"
#include "ScopedPointerArray.h"
#include "ShaderNode.h"

class ShaderImage;

/// A surface material as a graph of typed nodes rooted at a node with "Magic" = "RootNode" and
/// "BaseType" = "BRDF". Nodes are never removed before the shader is destroyed.
class Shader {
public:
    /// Takes a change stamp, adds the root node (a second stamp) with its two attributes and marks
    /// the shader clean.
    explicit Shader(const char* name);
    ~Shader();
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    /// Copies the name into out; returns 1.
    int GetName(CvString& out) const;
    const char* GetNameText() const { return name_.c_str(); }
    ShaderNode* GetRootNode() const { return nodes_.front().get(); }
    int GetNodeCount() const { return static_cast<int>(nodes_.size()); }

    /// Appends a new node owned by the shader and takes a new change stamp.
    ShaderNode* AddNode();
    /// id -1: the first node; otherwise the node after the one with that id, null when that node
    /// is last or no node has the id.
    ShaderNode* GetNextNode(int32_t id) const;

    int32_t GetChangeStamp() const { return changeStamp_; }
    int32_t GetCleanStamp() const { return cleanStamp_; }
    /// Clean stamp = change stamp; returns 1.
    int MarkClean();
    /// Takes a new change stamp; returns 1.
    int Touch();

    /// The n-th shader image named by the nodes' "ShaderImage" attributes, in node order from 0;
    /// null when n < 0 or there are fewer. Sequential calls resume where the last one stopped.
    ShaderImage* GetShaderImage(int n);

private:
    std::string name_;  // held in the shader itself when short, as its nodes' names are
    std::vector<std::unique_ptr<ShaderNode>> nodes_;   // creation order, root first
    int32_t changeStamp_ = 0;
    int32_t cleanStamp_ = 0;
    int lastImage_ = 0;         // position of the image GetShaderImage returned last
    int lastImageNode_ = 0;     // index of the node it was found on
};

/// The first shader of list named exactly name. With create, when none is, a new shader of that
/// name whose root has the "Name" display text is added to the list's first empty slot (or a new
/// last one). Null otherwise.
Shader* CvFindShaderInList(ScopedPointerArray<Shader>& list, const char* name, int create);
