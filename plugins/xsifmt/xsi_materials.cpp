// The SI_Material family: single materials, material libraries and the textures inside them.
#include "xsi_reader.h"

#include "ox_material.h"
#include "ox_scene.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The numbers of an SI_Material's fields without any alpha, and the most kept.
constexpr int kMaterialNumbers = 14;
constexpr size_t kMaxMaterialNumbers = 32;
constexpr char kMaterialEnds[] = "ReadMaterial: the material ends before its colours";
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

int TXSIReader::ReadMaterialValues(MATERIAL3D* material) {
    // The numbers up to the first other token, each with whether an empty field (a separator
    // right after the one that ends the number) closes it.
    std::vector<float> numbers;
    std::vector<bool> closed;
    bool afterSeparator = false;
    for (;;) {
        if (!NextTokenSkipComments())
            return Message(kMaterialEnds, 2);
        const char* token = Token();
        if (IsSeparator(token)) {
            if (afterSeparator && !closed.empty())
                closed.back() = true;
            afterSeparator = true;
            continue;
        }
        if (!std::strchr("0123456789+-.", token[0]))
            break;
        afterSeparator = false;
        if (numbers.size() < kMaxMaterialNumbers) {
            numbers.push_back(ParseFloat(token));
            closed.push_back(false);
        }
    }
    // The numbers beyond what the fields need are fourth numbers of colours: the face colour's
    // alpha first (written before or after the empty field that closes the colour, "r;g;b;;a;" or
    // "r;g;b;a;;"), then those of the other colours that no empty field closes after their third.
    int surplus = static_cast<int>(numbers.size()) - kMaterialNumbers;
    if (surplus < 0)
        return Message(kMaterialEnds, 2);
    size_t at = 0;
    const auto colour = [&](float* rgb, float* alpha) {
        for (int i = 0; i < 3; ++i)
            rgb[i] = numbers[at++];
        float fourth = 0;
        if (surplus > 0 && (alpha || !closed[at - 1])) {
            fourth = numbers[at++];
            --surplus;
        }
        if (alpha)
            *alpha = fourth;
    };
    float rgb[3];
    float alpha = 0;
    colour(rgb, &alpha);
    SetColour(material, kPropDiffuse, rgb);
    SetFloat(material, kPropOpacity, alpha);
    SetFloat(material, kPropPower, numbers[at++]);
    colour(rgb, nullptr);
    SetColour(material, kPropSpecular, rgb);
    colour(rgb, nullptr);
    SetColour(material, kPropEmissive, rgb);
    ++at;  // the shading model
    colour(rgb, nullptr);
    SetColour(material, kPropAmbient, rgb);
    return 1;
}

int TXSIReader::ReadMaterial(MATERIAL3D** out) {
    MATERIAL3D* material = scene_->CreateMaterial();
    if (!material)
        return 0;
    if (out)
        *out = material;
    if (!ExpectOpenBrace(material) || !ReadMaterialValues(material))
        return 0;
    do {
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
    } while (NextTokenSkipComments());
    return 0;
}

int TXSIReader::ReadTextureFilename(MATERIAL3D* material) {
    std::string file;
    if (!ExpectOpenBrace(material) || !ReadName(&file))
        return 0;
    SetText(material, kPropTextureFile, file.c_str());
    return SkipTemplate(1);
}

int TXSIReader::tReadTexture(MATERIAL3D* material) {
    std::string file;
    if (!ExpectOpenBrace(material) || !ReadName(&file))
        return 0;
    SetText(material, kPropTextureFile, file.c_str());
    ExpectSeparator("tReadTexture: ; - expected [001]");
    return NextToken() && TokenIs("}");
}

int TXSIReader::ReadLibraryTexture(MATERIAL3D* material) {
    std::string name;
    if (!ExpectOpenBrace(nullptr) || !ReadName(&name))
        return 0;
    const char* file = name.c_str();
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
    if (!material)
        return 0;
    std::string name;
    if (!ReadNameToBrace(&name))
        return 0;
    if (name.empty()) {
        char numbered[32];
        std::snprintf(numbered, sizeof numbered, "mat%d", index);
        name = numbered;
    }
    material->SetName(name.c_str());
    if (!ReadMaterialValues(material))
        return 0;
    do {
        if (TokenIs("}"))
            return 1;
        if (TokenIs("SI_Texture2D") && !ReadLibraryTexture(material))
            return 0;
    } while (NextTokenSkipComments());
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
