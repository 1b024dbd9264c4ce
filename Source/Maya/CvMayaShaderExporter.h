// Maya surface shaders as shader graphs: the root node's kind, names and attributes, and the file
// textures connected to them (directly, through a bump node or through a shading switch).
#pragma once

#include <set>
#include <span>
#include <string>

#include "CvString.h"
#include "UIString.h"

#include "maya/MObject.h"
#include "maya/MString.h"

class MFnDependencyNode;
class MPlug;
class Shader;
class ShaderNode;

/// One step of a shader kind's attribute list: the Maya attribute and how its value is stored.
struct CvMayaAttributeStep {
    int kind;  // 0 boolean, 1 16-bit, 2 float, 3 colour
    const char* name;
};

/// One pair of the attribute-name table: the graph's name and Maya's name of one attribute.
struct CvMayaAttributeName {
    const char* graphName;
    const char* mayaName;
};
/// The 31 pairs, ended by a pair whose graph name is "LastAttribute".
extern const CvMayaAttributeName CvMayaAttributeNameTable[];

/// A file texture's "fileTextureName" as the export writes it: an absolute path as it stands, a
/// relative one under the scene's source-image folder (what "cvSourceImages" answers, then "/").
UIString CvMayaExportedTexturePath(const MString& fileTextureName);

/// The graph name of a Maya attribute name; empty when the table has none.
CvString CvMayaGraphAttributeName(const char* mayaName);
/// The Maya name of a graph attribute name; empty when the table has none.
CvString CvMayaMayaAttributeName(const char* graphName);

/// Exports one surface shader into a Shader's root node. Lives for one shading group; runs on
/// Maya's main thread only.
class CvMayaShaderExporter {
public:
    CvMayaShaderExporter() = default;

    /// Fills the shader's root from the Maya surface shader: Lambert, Blinn, Phong, PhongE and
    /// Anisotropic get their kind, names and attribute list; a layered shader prints its refusal
    /// line; other kinds write nothing. objectName picks a shading switch's texture. Returns 1.
    int ExportShaderType(const MObject& shaderNode, Shader* shader, const CvString& objectName);

    // The attribute lists of each kind, each running the list it extends first; all return 1.
    int ExportLambertAttributes(const MObject& shaderNode, Shader* shader);
    int ExportReflectAttributes(const MObject& shaderNode, Shader* shader);
    int ExportBlinnAttributes(const MObject& shaderNode, Shader* shader);
    int ExportPhongAttributes(const MObject& shaderNode, Shader* shader);
    int ExportPhongEAttributes(const MObject& shaderNode, Shader* shader);
    int ExportAnisotropicAttributes(const MObject& shaderNode, Shader* shader);

    /// One attribute of the node into the root, under its graph name: its value, or for a
    /// connected attribute the texture link (ExportConnection). 0 when the node has no such
    /// attribute, else 1. An attribute that only feeds others stores nothing.
    int ExportBoolAttribute(const MFnDependencyNode& node, const char* attribute, ShaderNode* root, Shader* shader);
    int ExportShortAttribute(const MFnDependencyNode& node, const char* attribute, ShaderNode* root, Shader* shader);
    int ExportFloatAttribute(const MFnDependencyNode& node, const char* attribute, ShaderNode* root, Shader* shader);
    /// A single-number attribute read as a colour gives (v, v, v, 1).
    int ExportColorAttribute(const MFnDependencyNode& node, const char* attribute, ShaderNode* root, Shader* shader);

    /// Follows the plug's incoming connection to a file texture, directly or through a shading
    /// switch entry of this exporter's object, and links an image node for it. 1 when an image
    /// node was linked, else 0.
    int ExportConnection(const char* attribute, const MPlug& plug, ShaderNode* root, Shader* shader);
    /// Fills an image node from a Maya file texture; a relative texture path is put under the
    /// project's source-image folder. Returns 1.
    int ExportTexture(const MObject& fileNode, ShaderNode* image);

private:
    enum class Kind { Bool = 0, Short = 1, Float = 2, Color = 3 };
    int ExportList(const MObject& shaderNode, Shader* shader, std::span<const CvMayaAttributeStep> list);
    int ExportAttribute(Kind kind, const MFnDependencyNode& node, const char* attribute, ShaderNode* root,
                        Shader* shader);
    int ExportBump(const MFnDependencyNode& node, ShaderNode* root, Shader* shader);
    int LinkTexture(const char* attribute, const MObject& fileNode, int switchKind, const MObject& switchNode,
                    ShaderNode* root, Shader* shader);
    MObject SwitchTextureForObject(const MObject& switchNode) const;

    CvString objectName_;
    CvString shaderName_;                   // the shader node being exported
    std::set<std::string> warnedPaths_;     // texture paths too long for the file, told once
};
