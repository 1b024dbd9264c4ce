// One typed attribute value of a shader node: a self-describing block of bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CvString.h"

class ShaderNode;
class UIString;

/// Type codes of shader values and their payloads.
enum ShaderValueType : int32_t {
    kShaderInt = 10,        // int32
    kShaderDouble = 20,     // double
    kShaderColor = 30,      // four floats red, green, blue, alpha (CVECOL_4FLOAT32 layout), unscaled
    kShaderString = 40,     // zero-terminated 8-bit text
    kShaderPath = 50,       // zero-terminated path text
    kShaderText = 60,       // zero-terminated display text ("Name")
    kShaderNodeRef = 70,    // ShaderNode pointer, then the zero-terminated reference name
    kShaderNodeRef2 = 80,   // read like 70, never made by the graph
    kShaderBytes = 90,      // raw bytes; the graph stores a ShaderImage pointer
    kShaderNone = 99,       // no payload
};

/// A value owns a copy of its payload; copies never share it. The label travels with the value but
/// is not the attribute's name and nothing looks values up by it.
class ShaderValue {
public:
    /// Empty value: no payload, type 99, label "UnattachedValue".
    ShaderValue();
    /// Same size, type and label, with its own copy of the payload.
    ShaderValue(const ShaderValue& other);
    /// Takes the other's payload, type and label; the other is left empty (type 99, no label).
    ShaderValue(ShaderValue&& other) noexcept;
    /// Frees the own payload and takes the other's size; with a payload also its bytes, type and
    /// label; without one the value becomes empty (type 99) and keeps its label.
    ShaderValue& operator=(const ShaderValue& other);
    ~ShaderValue();

    /// Replaces the payload with size bytes copied from source (zeros when source is null), and
    /// sets type and label. Returns 1.
    int Make(uint32_t size, const void* source, int32_t type, const char* label);

    // Typed values, labelled "InvalidName".
    static ShaderValue MakeInt(int value);
    static ShaderValue MakeDouble(double value);
    static ShaderValue MakeColor(double r, double g, double b, double a);
    /// Type 40; null reads as "".
    static ShaderValue MakeString(const char* text);
    static ShaderValue MakeString(const CvString& text);
    /// Type 50; an empty path stores "" (size 1).
    static ShaderValue MakePath(const UIString& path);
    /// Type 70: the node (not owned) and the reference name (null reads as "").
    static ShaderValue MakeNodeRef(ShaderNode* node, const char* name);

    int32_t GetType() const { return type_; }
    uint32_t GetSize() const { return size_; }
    const uint8_t* GetData() const { return data_.get(); }
    /// Copies the label into out; returns 1.
    int GetLabel(CvString& out) const;

    // Readers: 1 on success; 0 when the value has no payload, another type code or a payload too
    // short for its type. Outputs are reset first as stated.
    /// Type 10; *out is 0 on failure.
    int GetInt(int* out) const;
    /// Type 20; *out is 0.0 on failure.
    int GetDouble(double* out) const;
    /// Type 30; every output 0.0 on failure; a may be null.
    int GetColor(double* r, double* g, double* b, double* a) const;
    /// Type 30 packed as A<<24 | R<<16 | G<<8 | B, each channel x 255 truncated and clamped to 0..255;
    /// *out is 0 on failure.
    int GetColorARGB(uint32_t* out) const;
    /// Type 40; out empty on failure.
    int GetString(CvString& out) const;
    /// Type 50; out cleared on failure.
    int GetUIString(UIString& out) const;
    /// Type 60; out cleared on failure.
    int GetUIText(UIString& out) const;
    /// Type 90: copies min(n, size) bytes; destination untouched on failure.
    int GetBytes(uint32_t n, void* destination) const;
    /// Type 70 or 80: the referenced node (name, when given, receives the reference name); null
    /// for other types or without payload.
    ShaderNode* GetNodeRef(CvString* name) const;

private:
    // Copies a text payload of the type into out; 0 when the type differs or there is no payload.
    template <class Out>
    int ReadText(int32_t type, Out& out) const;

    uint32_t size_ = 0;
    int32_t type_ = kShaderNone;
    // The labels the graph makes are a few short words: held in the value itself, a shader of many
    // values is not a heap block per label.
    std::string label_;
    std::unique_ptr<uint8_t[]> data_;
};
