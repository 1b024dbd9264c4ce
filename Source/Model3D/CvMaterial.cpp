/*
 * Resolves channel names to slots in the file and image arrays, which are laid out in Channel
 * order. A second table maps the indexed names to the first five slots. LoadChannelImages fills
 * those five slots through a loader function held process-wide, which stays null, so nothing
 * loads, until CvMaterialSetImageLoader installs one.
 */
#include "CvMaterial.h"

#include "CvCommon.h"

#include <atomic>

// Atomic, so a loader installed on one thread is seen by a load running on another.
static std::atomic<CvMaterialImageLoader> g_imageLoader{nullptr};

void CvMaterialSetImageLoader(CvMaterialImageLoader loader) {
    g_imageLoader.store(loader);
}

namespace {

// Pairs a channel name with its Channel value, which is also its slot in files_ and images_.
struct ChannelName {
    const char* name;
    int channel;
};

// The names the name-based operations accept.
constexpr ChannelName kChannelNames[] = {
    {"DiffuseColor", CvMaterial::kDiffuseColor},
    {"Bump", CvMaterial::kBump},
    {"Opacity", CvMaterial::kOpacity},
    {"SpecularColor", CvMaterial::kSpecularColor},
    {"Ambient", CvMaterial::kAmbient},
    {"Reflect", CvMaterial::kReflect},
    {"Selection", CvMaterial::kSelection},
    {"SpecularExponent", CvMaterial::kSpecularExponent},
    {"Displacement", CvMaterial::kDisplacement},
};

// The indexed names; index i is channel i.
constexpr const char* kIndexedNames[CvMaterial::kNamedIndexedChannels] = {
    "AmbientColor", "SpecularColor", "DiffuseColor", "Bump", "Opacity",
};

// Linear search; -1 for any name not in the table, e.g. "AmbientColor", which only the indexed
// table knows.
int ChannelOfName(const char* name) {
    for (const ChannelName& c : kChannelNames)
        if (CvStrCmp(name, c.name) == 0)
            return c.channel;
    return -1;
}

}  // namespace

CvMaterial::CvMaterial(int index)
    : index_(index), name_("Unknown"), oracle_(std::make_unique<DirtyOracle>(kOracleDepth)) {}

CvMaterial::~CvMaterial() = default;

int CvMaterial::SetIndex(int index) {
    index_ = index;
    return 1;
}

int CvMaterial::SetDiffuseColour(int colour) {
    diffuse_ = colour;
    return 1;
}

int CvMaterial::SetOpacityColour(int colour) {
    opacity_ = colour;
    return 1;
}

// Names with no colour field fall to the default, e.g. "Bump" or "Reflect" return 0.
int CvMaterial::GetChannelColour(const char* channel) const {
    switch (ChannelOfName(channel)) {
    case kDiffuseColor:
        return diffuse_;
    case kAmbient:
        return ambient_;
    case kSpecularColor:
        return specular_;
    case kOpacity:
        return opacity_;
    default:
        return 0;
    }
}

int CvMaterial::SetValue0(double value) {
    value0_ = value;
    return 1;
}

int CvMaterial::SetName(const char* name) {
    name_.SetText(name ? name : "");
    return 1;
}

int CvMaterial::SetFlags(int flags) {
    flags_ = flags;
    return 1;
}

int CvMaterial::SetChannelFile(const char* channel, const UIString& file) {
    const int c = ChannelOfName(channel);
    if (c < 0)
        return 0;
    // The old image is dropped first, so GetChannelImage never returns an image made from the
    // previous file.
    images_[c].reset();
    files_[c].CopyFrom(file);
    return 1;
}

int CvMaterial::GetChannelFile(UIString& out, const char* channel) const {
    int c = ChannelOfName(channel);
    if (c < 0)
        c = GetIndexOfName(channel);
    if (c < 0)
        return out.Assign("");
    out.CopyFrom(files_[c]);
    return 1;
}

CvImage* CvMaterial::GetChannelImage(const char* channel) const {
    const int c = ChannelOfName(channel);
    return c < 0 ? nullptr : images_[c].get();
}

int CvMaterial::LoadChannelImages() {
    // Read once, so the whole pass uses one loader even if another thread installs a new one
    // meanwhile.
    const CvMaterialImageLoader load = g_imageLoader.load();
    for (int i = 0; i < kIndexedChannelCount; ++i) {
        // The name test comes first: for i from 5 to 19 it is null, so files_[i] is never read
        // past its nine entries.
        if (!GetIndexedChannelName(i) || files_[i].Length() == 0)
            continue;
        // A fresh image per file; when the load fails it is freed here and the slot keeps its
        // earlier image.
        auto image = std::make_unique<CvImage>();
        if (load && load(image.get(), files_[i], baseFolder_))
            images_[i] = std::move(image);
    }
    return 1;
}

const char* CvMaterial::GetIndexedChannelName(int i) {
    return i >= 0 && i < kNamedIndexedChannels ? kIndexedNames[i] : nullptr;
}

int CvMaterial::GetIndexOfName(const char* name) {
    for (int i = 0; i < kNamedIndexedChannels; ++i)
        if (CvStrCmp(name, kIndexedNames[i]) == 0)
            return i;
    return -1;
}
