// Material record a model can own.
#pragma once

#include <memory>

#include "CvImage.h"
#include "CvString.h"
#include "DirtyOracle.h"
#include "UIString.h"

/// Ten texts, nine images, a name, its index in the owning model's list and a change tracker. No
/// producer or consumer in this code base gives the slots a meaning; models only own and delete
/// materials.
class CvMaterial {
public:
    static constexpr int kTextCount = 10;
    static constexpr int kImageCount = 9;

    CvMaterial();
    ~CvMaterial();
    CvMaterial(const CvMaterial&) = delete;
    CvMaterial& operator=(const CvMaterial&) = delete;

    /// Text slot i, or null outside [0, kTextCount).
    UIString* GetText(int i);
    /// Image slot i (null while empty, or outside [0, kImageCount)).
    CvImage* GetImage(int i) const;
    /// Puts an image into slot i, deleting the one held before. Returns 0 outside the range.
    int SetImage(int i, std::unique_ptr<CvImage> image);
    CvString& GetName() { return name_; }
    int GetIndex() const { return index_; }
    void SetIndex(int index) { index_ = index; }
    DirtyOracle* GetOracle() const { return oracle_.get(); }

private:
    UIString texts_[kTextCount];
    std::unique_ptr<CvImage> images_[kImageCount];
    CvString name_;
    int index_ = -1;
    std::unique_ptr<DirtyOracle> oracle_;
};
