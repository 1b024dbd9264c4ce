// The engine's picture: a device-independent bitmap in a movable global memory block, with the
// file it came from and the use counts that materials keep on it. Its table of operations is
// fixed here; the rendering layer implements it.
#pragma once

#include <cstdint>

#include "ox_object.h"
#include "windows.h"

class ox_IOSTREAM;

/// The (key, value) text pairs a picture reader fills, in insertion order. Keys compare without
/// regard to case: setting a key again replaces its value.
class TPictureProps {
public:
    /// Both texts converted (at most 260 characters each). 1 when a pair was added, 0 when replaced.
    virtual int SetA(const char* key, const char* value) = 0;
    virtual int SetW(const char16_t* key, const char16_t* value) = 0;

protected:
    ~TPictureProps() = default;
};

/// What the texture samplers fill.
struct ox_TEXSAMPLE {
    float colour[3];  // red, green, blue in [0, 1]
    float alpha;
    float u, v;       // texture coordinates
    float x, y;       // pixel position, set by the sampler (the fractions when filtering)
    uint32_t flags;   // kOxSample*
};
enum : uint32_t { kOxSampleWrapU = 1, kOxSampleWrapV = 2, kOxSampleBilinear = 4 };

class TPicture : public ox_OBJECT {
public:
    static constexpr int kChannels = 26;

    // 5-27, after the four root operations. Type identifiers are 16-byte GUIDs.
    virtual int SaveFileA(const char* path, const void* typeId, float quality) = 0;
    virtual HBITMAP CreateScreenBitmap(int flag) = 0;
    virtual uint8_t* GetRow(int yFromTop) = 0;
    virtual TPicture* Resample(int width, int height, int unused) = 0;
    virtual TPicture* Clone() = 0;
    virtual int SaveFileW(const char16_t* path, const void* typeId, float quality) = 0;
    virtual int Create(int bits, int width, int height) = 0;
    virtual int AttachDib(HGLOBAL dib) = 0;
    virtual int SaveStream(ox_IOSTREAM* stream, const void* typeId, float quality) = 0;
    virtual int LoadStream(ox_IOSTREAM* stream, const void* typeId) = 0;
    virtual int LoadFileA(const char* path) = 0;
    virtual int LoadFileW(const char16_t* path) = 0;
    virtual int Reserved17() = 0;
    virtual TPicture* MakeGray() = 0;
    virtual TPicture* MakeGrayResized(int width, int height, int unused) = 0;
    virtual COLORREF GetPixel(int x, int yFromBottom) = 0;
    virtual int SetGrayPalette() = 0;
    virtual int IsGrayPalette() = 0;
    virtual int GetCubeMapInfo(int* size) = 0;
    virtual TPicture* MakeCubeMap(int faceSize) = 0;
    virtual TPicture* MakeNormalMap(float strength, int rowOrder) = 0;
    virtual int Unload() = 0;
    /// The use count of channel record 0..25; -1 outside that range.
    virtual int GetChannelUseCount(int channel) = 0;

    // Engine side, over the fields below.
    [[nodiscard]] bool HasAlpha() const { return hasAlpha_ != 0; }
    [[nodiscard]] HGLOBAL Dib() const { return dib_; }
    [[nodiscard]] const uint8_t* TypeId() const { return typeId_; }
    [[nodiscard]] int Width() const { return width_; }
    [[nodiscard]] int Height() const { return height_; }
    /// Where the last texture export put the picture (an ox_TEXEXPORTENTRY), or null.
    [[nodiscard]] void* ExportEntry() const { return exportEntry_; }
    void SetExportEntry(void* entry) { exportEntry_ = entry; }
    int AddUser() { return ++useCount_; }
    int RemoveUser() { return --useCount_; }
    [[nodiscard]] int UseCount() const { return useCount_; }
    [[nodiscard]] const ox_STRING& FilePath() const { return filePath_; }
    [[nodiscard]] ox_OBJECT* DriverData() const { return driverData_; }
    [[nodiscard]] int ChannelUses(int channel) const { return channel < 0 || channel >= kChannels ? 0 : channels_[channel].uses; }
    [[nodiscard]] bool ChannelLoaded(int channel) const { return channel >= 0 && channel < kChannels && channels_[channel].loaded; }
    void SetChannelLoaded(int channel, bool loaded) {
        if (channel >= 0 && channel < kChannels)
            channels_[channel].loaded = loaded ? 1 : 0;
    }
    /// Adds delta to the use count of a material channel 0..25; returns the new count (0 outside).
    int AddChannelUse(int channel, int delta) {
        if (channel < 0 || channel >= kChannels)
            return 0;
        return channels_[channel].uses += delta;
    }

protected:
    TPicture() = default;
    ~TPicture() = default;

    struct ChannelRecord {
        uint8_t loaded;  // the render driver holds the picture loaded for this channel
        int32_t uses;    // material channels of this kind that use the picture
    };

    ox_STRING filePath_;
    FILETIME fileTime_ = {};
    int32_t fileSize_ = 0;
    uint8_t typeId_[16] = {};
    HGLOBAL dib_ = nullptr;
    BITMAPINFOHEADER* header_ = nullptr;
    uint8_t* bits_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    int32_t rowBytes_ = 0;
    int32_t colorCount_ = 0;
    RGBQUAD* palette_ = nullptr;
    ox_OBJECT* driverData_ = nullptr;
    int32_t textureWidth_ = 0, textureHeight_ = 0;
    TPicture* nextFace_ = nullptr;
    void* exportEntry_ = nullptr;
    ox_STRING faceName_;
    uint8_t alphaState_ = 0;
    uint8_t hasAlpha_ = 0;
    ChannelRecord channels_[kChannels] = {};
    int32_t useCount_ = 0;
    TPictureProps* props_ = nullptr;
};
