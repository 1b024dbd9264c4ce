/*
 * Holds a texture's names, pixels and change tracker. The clean stamp is a snapshot of the
 * tracker's change count, taken at construction and again by MarkClean.
 */
#include "ShaderImage.h"

ShaderImage::ShaderImage() : oracle_(std::make_unique<DirtyOracle>()) {
    cleanStamp_ = oracle_->GetChangeCount();
}

ShaderImage::~ShaderImage() = default;

int ShaderImage::GetFileName(UIString& out) const {
    // Returns whatever CopyFrom reports.
    return out.CopyFrom(fileName_);
}

int ShaderImage::SetFileName(const UIString& name) {
    return fileName_.CopyFrom(name);
}

int ShaderImage::GetBasePathName(UIString& out) const {
    return out.CopyFrom(basePathName_);
}

int ShaderImage::SetBasePathName(const UIString& path) {
    return basePathName_.CopyFrom(path);
}

int ShaderImage::SetImage(std::unique_ptr<CvImage> image) {
    image_ = std::move(image);
    return 1;
}

int ShaderImage::MarkClean() {
    cleanStamp_ = oracle_->GetChangeCount();
    return 1;
}
