// Texture image that shader attributes refer to: file name, base folder, pixels and change tracker.
#pragma once

#include <cstdint>
#include <memory>

#include "CvImage.h"
#include "DirtyOracle.h"
#include "UIString.h"

/// Owned by a model, scene or media project; shaders point at it through "ShaderImage" attributes
/// and must not outlive it.
class ShaderImage {
public:
    /// Empty names, no image, a new change tracker; clean at its current count.
    ShaderImage();
    ~ShaderImage();
    ShaderImage(const ShaderImage&) = delete;
    ShaderImage& operator=(const ShaderImage&) = delete;

    /// Copy the file name (as the material named it) out or in; return 1.
    int GetFileName(UIString& out) const;
    int SetFileName(const UIString& name);
    /// Copy the folder the file name is relative to (may be empty) out or in; return 1.
    int GetBasePathName(UIString& out) const;
    int SetBasePathName(const UIString& path);

    /// The pixels, null until an image is attached.
    CvImage* GetImage() const { return image_.get(); }
    /// Replaces the image held before (deleting it) with image. Returns 1.
    int SetImage(std::unique_ptr<CvImage> image);

    DirtyOracle* GetOracle() const { return oracle_.get(); }
    int32_t GetCleanStamp() const { return cleanStamp_; }
    /// Clean stamp = the tracker's change count; returns 1.
    int MarkClean();

private:
    std::unique_ptr<CvImage> image_;
    std::unique_ptr<DirtyOracle> oracle_;
    UIString fileName_;
    UIString basePathName_;
    int32_t cleanStamp_ = 0;
};
