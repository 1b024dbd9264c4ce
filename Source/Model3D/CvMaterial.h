// Material record with colours and nine texture channels, each a file name and an optionally
// loaded image. A model owns its materials and numbers them by their place in its table.
#pragma once

#include <memory>

#include "CvImage.h"
#include "CvString.h"
#include "DirtyOracle.h"
#include "UIString.h"

/// Channels are named "Ambient", "SpecularColor", "DiffuseColor", "Bump", "Opacity", "Selection",
/// "Reflect", "SpecularExponent" and "Displacement". The first five also have an index (0-4) and an
/// indexed name, the same except "AmbientColor" for the ambient channel; images load for those five.
class CvMaterial {
public:
    enum Channel {
        kAmbient,
        kSpecularColor,
        kDiffuseColor,
        kBump,
        kOpacity,
        kSelection,
        kReflect,
        kSpecularExponent,
        kDisplacement,
        kChannelCount
    };
    /// Indices the indexed-channel operations answer for; 5 and above have no name.
    static constexpr int kIndexedChannelCount = 20;
    static constexpr int kNamedIndexedChannels = 5;
    /// Depth of the change tracker each material owns.
    static constexpr int kOracleDepth = 7;

    /// Named "Unknown", ambient and diffuse 0x404040, specular 0x4040C0, opacity 0xFFFFFF.
    explicit CvMaterial(int index = 0);
    /// Frees the loaded channel images and the change tracker.
    ~CvMaterial();
    CvMaterial(const CvMaterial&) = delete;
    CvMaterial& operator=(const CvMaterial&) = delete;

    int GetIndex() const { return index_; }
    int SetIndex(int index);

    // Colours are 0x00RRGGBB.
    int GetAmbientColour() const { return ambient_; }
    int GetDiffuseColour() const { return diffuse_; }
    int GetSpecularColour() const { return specular_; }
    int GetOpacityColour() const { return opacity_; }
    /// Both return 1.
    int SetDiffuseColour(int colour);
    int SetOpacityColour(int colour);
    /// The colour of "DiffuseColor", "Ambient", "SpecularColor" or "Opacity"; 0 for any other name.
    int GetChannelColour(const char* channel) const;

    double GetValue0() const { return value0_; }
    /// Returns 1.
    int SetValue0(double value);

    /// "" when empty, never null.
    const char* GetName() const { return name_.Text(); }
    /// Copies the text (null reads as ""). Returns 1.
    int SetName(const char* name);
    int GetFlags() const { return flags_; }
    /// Returns 1.
    int SetFlags(int flags);

    /// The folder loading retries a channel file in when the file does not open by its own name.
    int SetBaseFolder(const UIString& folder) { return baseFolder_.CopyFrom(folder); }
    const UIString& GetBaseFolder() const { return baseFolder_; }

    /// Stores the file name of the named channel and deletes its loaded image. 1 when the name is
    /// one of the nine channel names; 0 otherwise ("AmbientColor" included), changing nothing.
    int SetChannelFile(const char* channel, const UIString& file);
    /// out = the file name of the named channel; the nine channel names and the indexed names
    /// ("AmbientColor") are accepted, anything else gives "". Returns 1.
    int GetChannelFile(UIString& out, const char* channel) const;
    /// The loaded image of the named channel, or null.
    CvImage* GetChannelImage(const char* channel) const;
    /// For each of the five indexed channels with a file name, a new image loaded from the file
    /// (through the image loader, retried in the base folder) replaces the slot's image; a file
    /// that does not load leaves the slot as it was. Returns 1.
    int LoadChannelImages();

    /// The indexed name of index i ("AmbientColor", "SpecularColor", "DiffuseColor", "Bump",
    /// "Opacity"), null for any other index.
    static const char* GetIndexedChannelName(int i);
    /// The index of an indexed name, -1 for anything else.
    static int GetIndexOfName(const char* name);
    static int GetIndexedChannelCount() { return kIndexedChannelCount; }

    DirtyOracle* GetOracle() const { return oracle_.get(); }

private:
    UIString baseFolder_;
    UIString files_[kChannelCount];
    std::unique_ptr<CvImage> images_[kChannelCount];
    double value0_ = 64.0;
    int ambient_ = 0x404040;
    int specular_ = 0x4040C0;
    int diffuse_ = 0x404040;
    int opacity_ = 0xFFFFFF;
    int index_;
    CvString name_;
    int flags_ = 0;
    std::unique_ptr<DirtyOracle> oracle_;
};

/// Loads the image file at path into image, retrying folder + path when path does not open: 1 on
/// success. The image formats live above this layer and install the loader when they register.
using CvMaterialImageLoader = int (*)(CvImage* image, const UIString& path, const UIString& folder);
/// Installs the loader materials load their channel images with (null: none, so nothing loads).
void CvMaterialSetImageLoader(CvMaterialImageLoader loader);
