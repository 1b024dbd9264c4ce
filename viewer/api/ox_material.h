// The scene's material: colours, opacity, specular parameters, shading values and 26 texture
// channels, each with a file name, a picture and a texture-coordinate transform. Plug-ins read and
// write it through the numbered properties; render drivers read the derived values.
#pragma once

#include <cstdint>

#include "ox_object.h"
#include "windows.h"

class TPicture;

/// What a render driver attaches to a material (SetDriverData): told when the material changed.
class ox_DRIVERDATA : public ox_OBJECT {
public:
    /// 5. The owner's parameters changed (a and b are 0 from a material).
    virtual int OwnerChanged(ox_NAMED* owner, intptr_t a, intptr_t b) = 0;

protected:
    ox_DRIVERDATA() = default;
    ~ox_DRIVERDATA() = default;
};

/// Material flags.
enum : uint32_t {
    kOxMatDriverFaceSetup = 0x2,  // property 232
    kOxMatTwoSided = 0x4,         // property 223
    kOxMatKeepAlpha = 0x10,       // property 217
    kOxMatFlag20 = 0x20,          // property 218, inverted
    kOxMatFlag40 = 0x40,          // property 219, inverted
};

/// Channel flags.
enum : int32_t {
    kOxChanWrapU = 0x1,
    kOxChanWrapV = 0x2,
    kOxChanCentredTiling = 0x4,  // the alternative tiling: scale and rotate about (0.5, 0.5)
    kOxChanModulate = 0x8,
};

struct ox_TEXCHANNEL {
    int32_t flags;
    int32_t value12, value13;  // stored for plug-ins
    float scaleU, scaleV;
    float offsetU, offsetV;
    float angle;  // radians
    float amount;
    int16_t texChannel;  // the mesh's texture-coordinate channel; -1: none
    float texMatrix[3][3];  // rows u axis, v axis, translation; derived by OnChanged
    ox_STRING fileName;
    ox_STRING secondText;
    TPicture* picture;  // counted reference
};

class MATERIAL3D final : public ox_NAMED {
public:
    static constexpr int kChannels = 26;

    int Destroy() override;
    int CanDestroy() override;
    void Delete(int flags) override;
    int SetProperty(int id, intptr_t value) override;
    intptr_t GetProperty(int id, void* out) override;
    int OnChanged(int what) override;
    ox_NAMED* Clone(intptr_t reserved) override;

    /// 16. The channel's picture (no reference added); null for none or a bad channel.
    virtual TPicture* GetChannelPicture(int channel);
    /// 17. TransformTexCoordList with reserved 0.
    virtual int TransformTexCoordsIndexed(const float* source, float* destination, const int32_t* index, int count,
                                          int channel);
    /// 18. Destination pair i = TransformTexCoord of source pair index[i]; returns 0.
    virtual int TransformTexCoordList(const float* source, float* destination, const int32_t* index, int count,
                                      int channel, intptr_t reserved);
    /// 19. out = (u, v, 1) × the channel's texture matrix; returns 1 (0 for a bad channel).
    virtual int TransformTexCoord(const float uv[2], float out[2], int channel);
    /// 20. How much of a colour stays and how much the channel's map contributes.
    virtual int SplitMapColour(int channel, const ox_VECTOR* colour, ox_VECTOR* colourPart, ox_VECTOR* mapPart);
    /// 21. Releases the previous driver data, keeps a reference to the new one; returns 1.
    virtual int SetDriverData(ox_OBJECT* data);

    /// A material with its defaults (colours from the scene's view colours, or the engine-wide
    /// ones without a scene), count 1.
    static MATERIAL3D* Create(ox_SCENE* owner);
    void ResetToDefaults();
    /// Copies everything but the name, the texture folder, value 233 and the refractive index;
    /// the pictures are shared and each counts one more use.
    void CopyFrom(const MATERIAL3D& source);
    /// Moves the material data into target (null: a saved copy of its own, unless one exists).
    void SaveCopy(MATERIAL3D* target);
    /// Moves the data of the saved copy back and deletes the copy.
    void RestoreCopy();
    /// Drops the channel's picture: one use less for the channel and the picture, one reference.
    void ReleaseChannelPicture(int channel);
    [[nodiscard]] MATERIAL3D* SavedCopy() const { return savedCopy; }
    /// One pointer for an exporter's own record of the material while it writes a scene; null when
    /// the material is made, never read, freed or copied by the engine.
    [[nodiscard]] void* ExportLink() const { return exportLink; }
    void SetExportLink(void* link) { exportLink = link; }

    // The record, in order. Read by the render drivers and the scene.
    ox_OBJECT* driverData = nullptr;
    MATERIAL3D* savedCopy = nullptr;
    uint32_t materialFlags = 0;
    ox_STRING textureFolder;
    ox_TEXCHANNEL channels[kChannels] = {};
    ox_VECTOR ambient = {}, diffuse = {}, specular = {}, emissive = {};
    ox_VECTOR litAmbient = {};
    // Render block, derived by OnChanged.
    ox_VECTOR renderDiffuse = {};
    ox_VECTOR renderSpecular = {};  // specular colour × specular level
    float specularPower = 0;
    COLORREF diffuseColor = 0;
    float glossiness = 0;     // property 221, 0..1 once OnChanged ran
    float specularLevel = 0;  // property 220
    float value222 = 0;
    float reflection = 0;
    float refractiveIndex = 0;
    int32_t value209 = 0;
    float opacity = 0;  // stored as given; alpha is derived from it clamped
    float value211 = 0;
    int32_t alpha = 0;
    uint8_t transparent = 0;
    float value233 = 0;
    ox_VECTOR rayColour = {};
    float rayValues[4] = {};
    uint32_t pictureMask = 0;
    uint8_t textureLoad = 0;  // set when the scene tried to load a channel's texture
    void* exportLink = nullptr;  // an exporter's, see ExportLink

private:
    explicit MATERIAL3D(ox_SCENE* owner);
    ~MATERIAL3D() = default;
    void CopyData(const MATERIAL3D& source);
    void ClearChannelTexts();
    int SetChannelProperty(int channel, int sub, intptr_t value);
    intptr_t GetChannelProperty(int channel, int sub, void* out);
    int SetTextureName(int channel, const char16_t* name);
    int SetPictureFromDib(int channel, HGLOBAL dib);
    int AttachPicture(int channel, TPicture* picture);
    void UsePicture(int channel, TPicture* picture);
    void RefreshChannel(int channel);
    void BuildTexMatrix(ox_TEXCHANNEL& c);
};

static_assert(sizeof(void*) != 8 || sizeof(ox_TEXCHANNEL) == 104, "channel record layout");
