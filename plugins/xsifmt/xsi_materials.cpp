// The SI_Material family: single materials, material libraries and the textures inside them.
#include "xsi_reader.h"

#include "ox_material.h"
#include "ox_scene.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kStringBytes = 260;
constexpr int kPropAmbient = 200;
constexpr int kPropDiffuse = 201;
constexpr int kPropSpecular = 202;
constexpr int kPropTextureFile = 204;
constexpr int kPropOpacity = 210;
constexpr int kPropEmissive = 215;
constexpr int kPropPower = 224;

bool IsSeparator(const char* token) { return std::strcmp(token, ";") == 0 || std::strcmp(token, ",") == 0; }

void SetColour(MATERIAL3D* material, int id, float* rgb) { material->SetProperty(id, reinterpret_cast<intptr_t>(rgb)); }

void SetFloat(MATERIAL3D* material, int id, float value) {
    material->SetProperty(id, reinterpret_cast<intptr_t>(&value));
}

void SetText(MATERIAL3D* material, int id, const char* text) {
    material->SetProperty(id, reinterpret_cast<intptr_t>(text));
}

// A texture channel's property: k 7 the amount, 8 the image file.
int ChannelProperty(int channel, int k) { return 0x4000 + 256 * channel + k; }

}  // namespace

int TXSIReader::ReadRGBA(float* rgb, float* alpha) {
    if (!ReadColor(rgb))
        return 0;
    if (!NextToken())
        return 0;
    float value = 0;
    if (!IsSeparator(Token())) {
        value = ParseFloat(Token());
        ExpectSeparator("ReadRGBA: ; - expected [001]");
    }
    if (alpha)
        *alpha = value;
    return 1;
}

int TXSIReader::ReadMaterial(MATERIAL3D** out) {
    MATERIAL3D* material = scene_->CreateMaterial();
    if (!material)
        return 0;
    if (out)
        *out = material;
    if (!ExpectOpenBrace(material))
        return 0;
    float colour[3];
    float alpha = 0;
    if (!ReadRGBA(colour, &alpha))
        return 0;
    SetColour(material, kPropDiffuse, colour);
    SetFloat(material, kPropOpacity, alpha);
    const float power = ReadFloat();
    ExpectSeparator("ReadMaterial: ; - expected [001]");
    SetFloat(material, kPropPower, power);
    if (!ReadRGBA(colour, nullptr))
        return 0;
    SetColour(material, kPropSpecular, colour);
    if (!ReadRGBA(colour, nullptr))
        return 0;
    SetColour(material, kPropEmissive, colour);
    ReadInt();
    ExpectSeparator("ReadMaterial: ; - expected [002]");
    if (!ReadRGBA(colour, nullptr))
        return 0;
    SetColour(material, kPropAmbient, colour);
    while (NextTokenSkipComments()) {
        if (TokenIs("}"))
            return 1;
        int result = 0;
        if (TokenIs("TextureFilename"))
            result = ReadTextureFilename(material);
        else if (TokenIs("SI_Texture2D"))
            result = tReadTexture(material);
        else
            result = SkipTemplate(0);
        if (!result)
            return 0;
    }
    return 0;
}

int TXSIReader::ReadTextureFilename(MATERIAL3D* material) {
    if (!ExpectOpenBrace(material) || !NextToken())
        return 0;
    char file[kStringBytes];
    GetString(file, sizeof file);
    SetText(material, kPropTextureFile, file);
    return SkipTemplate(1);
}

int TXSIReader::tReadTexture(MATERIAL3D* material) {
    if (!ExpectOpenBrace(material) || !NextToken())
        return 0;
    char file[kStringBytes];
    GetString(file, sizeof file);
    SetText(material, kPropTextureFile, file);
    ExpectSeparator("tReadTexture: ; - expected [001]");
    return NextToken() && TokenIs("}");
}

int TXSIReader::ReadLibraryTexture(MATERIAL3D* material) {
    if (!ExpectOpenBrace(nullptr) || !NextToken())
        return 0;
    char file[kStringBytes];
    GetString(file, sizeof file);
    ExpectSeparator("ReadMaterial: ; - expected [002]");
    // Mapping, size, crop, swap, repeats, alternates, scales, offsets and the matrix.
    for (int i = 0; i < 32; ++i)
        ReadFloatSkip();
    if (std::strcmp(Token(), ";") == 0)
        NextToken();
    ReadFloatSkip();  // blending type
    ReadFloatSkip();  // blending
    // The blending amounts of ambient, diffuse, specular, transparency, reflectivity and
    // roughness, and the texture channel each one feeds.
    static constexpr int kChannels[6] = {6, 0, 5, 2, 3, 1};
    for (int channel : kChannels) {
        const float amount = ReadFloatSkip();
        if (amount != 0) {
            SetText(material, ChannelProperty(channel, 8), file);
            SetFloat(material, ChannelProperty(channel, 7), amount);
        }
    }
    return NextToken() && TokenIs("}");
}

int TXSIReader::ReadLibraryMaterial(int index) {
    MATERIAL3D* material = scene_->CreateMaterial();
    if (!material || !NextToken())
        return 0;
    if (TokenIs("{")) {
        char name[32];
        std::snprintf(name, sizeof name, "mat%d", index);
        material->SetName(name);
    } else {
        material->SetName(Token());
        if (!NextToken() || !TokenIs("{"))
            return 0;
    }
    float colour[3];
    if (!ReadColor(colour) || !NextToken())
        return 0;
    float alpha = 0;
    if (std::strcmp(Token(), ";") == 0) {
        NextToken();
    } else if (!IsSeparator(Token())) {
        alpha = ParseFloat(Token());
        NextToken();
    }
    SetColour(material, kPropDiffuse, colour);
    SetFloat(material, kPropOpacity, alpha);
    const float power = ReadFloat();
    ExpectSeparator("ReadMaterial: ; - expected [001]");
    SetFloat(material, kPropPower, power);
    if (!ReadColor(colour))
        return 0;
    SetColour(material, kPropSpecular, colour);
    if (!ReadColor(colour))
        return 0;
    SetColour(material, kPropEmissive, colour);
    ReadInt();
    ExpectSeparator("ReadMaterial: ; - expected [002]");
    if (!ReadColor(colour))
        return 0;
    SetColour(material, kPropAmbient, colour);
    while (NextTokenSkipComments()) {
        if (TokenIs("}"))
            return 1;
        if (TokenIs("SI_Texture2D") && !ReadLibraryTexture(material))
            return 0;
    }
    return 1;
}

int TXSIReader::ReadMList() {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    const int n = ReadInt();
    ExpectSeparator("ReadMList: , - expected");
    for (int entries = 0; entries < n;) {
        if (!NextTokenSkipComments())
            return 0;
        if (TokenIs("XSI_Material")) {
            if (!ReadXsiMaterial(nullptr))
                return 0;
            ++entries;
        } else if (TokenIs("SI_Material")) {
            if (!ReadLibraryMaterial(entries))
                return 0;
            ++entries;
        } else {
            return 0;
        }
    }
    return SkipTemplate(1);
}
