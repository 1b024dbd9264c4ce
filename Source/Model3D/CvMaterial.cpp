#include "CvMaterial.h"

CvMaterial::CvMaterial() : oracle_(std::make_unique<DirtyOracle>()) {}

CvMaterial::~CvMaterial() = default;

UIString* CvMaterial::GetText(int i) {
    return i >= 0 && i < kTextCount ? &texts_[i] : nullptr;
}

CvImage* CvMaterial::GetImage(int i) const {
    return i >= 0 && i < kImageCount ? images_[i].get() : nullptr;
}

int CvMaterial::SetImage(int i, std::unique_ptr<CvImage> image) {
    if (i < 0 || i >= kImageCount)
        return 0;
    images_[i] = std::move(image);
    return 1;
}
