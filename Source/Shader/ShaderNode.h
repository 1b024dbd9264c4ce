// Node of a shader graph: an ordered list of named attribute values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CvString.h"
#include "ShaderValue.h"

class Shader;
class ShaderImage;
class UIString;

/// One node of a shader graph, owned by its shader (only Shader::AddNode makes nodes). Attributes
/// keep the order of first insertion; names compare byte for byte and the first match wins.
class ShaderNode {
public:
    ~ShaderNode();
    ShaderNode(const ShaderNode&) = delete;
    ShaderNode& operator=(const ShaderNode&) = delete;

    /// Process-wide unique id, never -1.
    int32_t GetId() const { return id_; }
    Shader* GetParent() const { return parent_; }
    int GetCount() const { return static_cast<int>(attributes_.size()); }

    /// Index of the first attribute with the name, -1 when absent.
    int FindAttributeIndex(const char* name) const;
    /// That attribute's value, null when absent.
    ShaderValue* FindValue(const char* name);
    const ShaderValue* FindValue(const char* name) const;
    /// The value at i, null when i is outside [0, count).
    ShaderValue* GetValueAt(int i);
    const ShaderValue* GetValueAt(int i) const;
    /// The name at i and 1; out empty and 0 when i is outside [0, count).
    int GetNameAt(int i, CvString& out) const;

    /// Stores a copy of value under name: in place when the name exists (count and order stay),
    /// else appended. The caller keeps its value. Returns 1.
    int SetValue(const char* name, const ShaderValue& value);

    // Typed setters through SetValue; each returns 1.
    int SetInt(const char* name, int value);
    int SetDouble(const char* name, double value);
    /// Stored as four floats, unscaled and unclamped.
    int SetColor(const char* name, double r, double g, double b, double a);
    /// Packed A<<24 | R<<16 | G<<8 | B; each byte / 255 into r, g, b, a.
    int SetColorARGB(const char* name, uint32_t argb);
    int SetString(const char* name, const char* text);
    int SetUIString(const char* name, const UIString& path);
    /// Type 60; an empty text stores "" (size 1).
    int SetUIText(const char* name, const UIString& text);
    /// Type 70 referring to node (not owned; a node of the same shader).
    int SetNodeRef(const char* name, ShaderNode* node, const char* referenceName);
    /// Type 90 holding the pointer (not owned), label "ShaderImage".
    int SetPointer(const char* name, ShaderImage* image);

    // Typed getters by name. An absent attribute returns 0 with the output untouched (GetInt,
    // GetDouble, GetColor, GetUIString, GetUIText), emptied (GetString) or zero-filled (GetBytes,
    // GetPointer); a present one answers as the value's reader does.
    int GetInt(const char* name, int* out) const;
    int GetDouble(const char* name, double* out) const;
    int GetColor(const char* name, double* r, double* g, double* b, double* a) const;
    int GetString(const char* name, CvString& out) const;
    int GetUIString(const char* name, UIString& out) const;
    int GetUIText(const char* name, UIString& out) const;
    int GetBytes(const char* name, uint32_t n, void* destination) const;
    /// The shader image of a type 90 attribute holding exactly one pointer; *out null otherwise.
    int GetPointer(const char* name, ShaderImage** out) const;

    /// The node a type 70 or 80 attribute refers to, null otherwise.
    ShaderNode* GetChildNode(const char* name) const;
    /// The same, read from a copy of the value.
    ShaderNode* GetChildNodeViaCopy(const char* name) const;
    /// Assigns the attribute's value to out and returns 1; 0 with out untouched when absent.
    int GetValueCopy(const char* name, ShaderValue& out) const;
    /// Deletes the attribute at i; later ones move down by one. Returns 1, also when i is out of
    /// range (then nothing happens).
    int RemoveValueAt(int i);

    /// Moves with every attribute stored or removed on any node of any shader, and with every
    /// shader destroyed, so lists built from attribute values can tell that they are stale.
    static int32_t EditCount();

private:
    friend class Shader;
    explicit ShaderNode(Shader* parent);
    // SetValue of a value made for the call: taken over, not copied.
    int Store(const char* name, ShaderValue&& value);

    // Attribute names are mostly short words held in the attribute itself (not a heap block each).
    struct Attribute {
        std::string name;
        ShaderValue value;
    };

    int32_t id_;
    Shader* parent_;
    std::vector<std::unique_ptr<Attribute>> attributes_;
};
