// Shader graphs made into Maya shading networks: a surface shader of the graph's kind with its
// shading group, its values, file textures with their placement, a bump node, and textures hooked
// into shading switches. Used by the scene import (new materials) and the material update
// (existing ones). Maya's main thread only.
#pragma once

#include <span>

#include "CvMayaShaderExporter.h"
#include "maya/MObject.h"
#include "maya/MString.h"

class MFnDependencyNode;
class Shader;
class ShaderNode;
class ShaderValue;

/// The node of that exact name (no patterns), null when there is none.
MObject CvMayaFindNodeByName(const MString& name);
/// Forgets the shaders, file textures and placements made so far (when the plug-in unloads).
void CvMayaClearMaterialCaches();

class CvMayaMaterialImporter {
public:
    /// The Maya shader for the graph. update 0: a new shading network (the one made earlier for
    /// the same graph node while it keeps its first name and is the same node); 1: the Maya
    /// shader of the graph's name, updated, or a new one when there is none. Null for a null
    /// shader, an unknown kind or a received name that is not a node name.
    MObject CreateShader(Shader* shader, int update);
    /// The shader node of the type made for the key (root node id), or a new one with its
    /// shading group.
    MObject CreateShadingNetwork(const char* mayaType, int key);

    // The attribute lists of each kind, each running the list it extends first; all return 1.
    int ImportLambertAttributes(const MObject& node, const ShaderNode* root);
    int ImportReflectAttributes(const MObject& node, const ShaderNode* root);
    int ImportBlinnAttributes(const MObject& node, const ShaderNode* root);
    int ImportPhongAttributes(const MObject& node, const ShaderNode* root);
    int ImportPhongEAttributes(const MObject& node, const ShaderNode* root);
    int ImportAnisotropicAttributes(const MObject& node, const ShaderNode* root);

    /// One attribute from the graph: its value, or the texture it references. 1 when the graph
    /// holds something for the attribute; a value of a kind the attribute cannot take is skipped.
    int ImportShortAttribute(const MFnDependencyNode& fn, const char* attribute, const ShaderNode* root, const MObject& node);
    int ImportColorAttribute(const MFnDependencyNode& fn, const char* attribute, const ShaderNode* root, const MObject& node);
    int ImportBoolAttribute(const MFnDependencyNode& fn, const char* attribute, const ShaderNode* root, const MObject& node);
    int ImportFloatAttribute(const MFnDependencyNode& fn, const char* attribute, const ShaderNode* root, const MObject& node);

    /// Connects the texture the value references to the target's attribute (through its shading
    /// switch when one feeds it). An existing file texture of the image's Maya name keeps its
    /// "fileTextureName" text when that names the image's file (a relative path read as the
    /// export reads it). 1 when a texture was attached; 0, changing nothing and with one line,
    /// when the image has no file name and no pixels that could be saved.
    int AttachTextures(const char* output, const char* attribute, const ShaderValue& value, const MFnDependencyNode& fn,
                       const MObject& node);
    /// A file texture with its placement for the image node; null without "FileName".
    MObject CreateFileTexture(const ShaderNode* image, int invert);

private:
    enum class Kind { Bool = 0, Short = 1, Float = 2, Color = 3 };
    int ImportAttribute(Kind kind, const MFnDependencyNode& fn, const char* attribute, const ShaderNode* root,
                        const MObject& node);
    int ImportList(const MObject& node, const ShaderNode* root, std::span<const CvMayaAttributeStep> list);
    int ImportBump(const MObject& node, const ShaderNode* root);

    Shader* current_ = nullptr;
};
