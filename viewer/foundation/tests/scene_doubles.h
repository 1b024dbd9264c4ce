// Doubles for the scene-model tests: a node kind of the test's own, a picture that counts what is
// done to it, and the English texts the node and material code shows.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ox_list.h"
#include "ox_message.h"
#include "ox_object.h"
#include "ox_objects.h"
#include "ox_picture.h"
#include "ox_scene.h"
#include "ox_scenelink.h"
#include "test_env.h"

namespace oxtest {

/// The texts of the message log, in order (children left out).
inline std::vector<std::u16string> LoggedTexts() {
    std::vector<std::u16string> texts;
    const ox_PTRLIST* log = OxMessageLog();
    for (int i = 0; log && i < log->Count(); ++i)
        texts.emplace_back(static_cast<ox_MESSAGE*>(log->Get(i))->text);
    return texts;
}

inline const char16_t* SceneTexts(int id) {
    switch (id) {
    case 13: return u"Invalid float format or overflow in: ";
    case 43: return u"ABSTRACT method invoked";
    case 1250: return u"&Tools";
    case 1255: return u"&Invert Face Orientation";
    case 1256: return u"&Join Equal Points";
    case 1257: return u"&Convert To Double Sided";
    case 2504: return u"Array of vertex coordinates";
    case 2509: return u"Array of faces";
    case 2523: return u"Array of texture faces [channel #%d]";
    case 2524: return u"Array of texture coordinates [channel #%d]";
    case 2525: return u"Plugin defined array #%d";
    case 2526: return u"Unknown array #%d";
    case 2527: return u"Weight map %d ";
    default: return EnglishTexts(id);
    }
}

class SceneTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        OxSetLanguageTextSource(SceneTexts);
    }
    /// Releases the test's scene (unless the test did and cleared scene_), then puts back the
    /// broadcast hook OpenScene replaced.
    void TearDown() override {
        if (scene_)
            scene_->Release();
        scene_ = nullptr;
        if (hooked_)
            OxSetBroadcastHook(previous_);
        hooked_ = false;
    }
    /// Makes scene_, the test's scene, once hook receives the engine's broadcasts (null: no hook
    /// is set); both go at the end of the test. Null when no scene could be made.
    ox_SCENE* OpenScene(OxBroadcastFn hook) {
        if (hook) {
            previous_ = OxSetBroadcastHook(hook);
            hooked_ = true;
        }
        scene_ = ox_SCENE::Create();
        return scene_;
    }

    ox_SCENE* scene_ = nullptr;

private:
    OxBroadcastFn previous_ = nullptr;
    bool hooked_ = false;
};

/// A node kind of the test's own: destroyed by deleting itself, counting how often.
class TestNode final : public ox_NODE {
public:
    explicit TestNode(int16_t type, int* destroyed = nullptr) : ox_NODE(type), destroyed_(destroyed) {}
    int Destroy() override {
        if (destroyed_)
            ++*destroyed_;
        Delete(1);
        return 1;
    }

private:
    int* destroyed_;
};

/// A picture that only counts: its references, users and channel uses are the real fields.
class CountingPicture final : public TPicture {
public:
    explicit CountingPicture(int* destroyed, HGLOBAL dib = nullptr, bool alpha = false) : destroyed_(destroyed) {
        dib_ = dib;
        hasAlpha_ = alpha ? 1 : 0;
    }
    int Destroy() override {
        ++*destroyed_;
        delete this;
        return 1;
    }
    int SaveFileA(const char*, const void*, float) override { return 0; }
    HBITMAP CreateScreenBitmap(int) override { return nullptr; }
    uint8_t* GetRow(int) override { return nullptr; }
    TPicture* Resample(int, int, int) override { return nullptr; }
    TPicture* Clone() override { return nullptr; }
    int SaveFileW(const char16_t*, const void*, float) override { return 0; }
    int Create(int, int, int) override { return 0; }
    int AttachDib(HGLOBAL) override { return 0; }
    int SaveStream(ox_IOSTREAM*, const void*, float) override { return 0; }
    int LoadStream(ox_IOSTREAM*, const void*) override { return 0; }
    int LoadFileA(const char*) override { return 0; }
    int LoadFileW(const char16_t*) override { return 0; }
    int Reserved17() override { return 0; }
    TPicture* MakeGray() override { return nullptr; }
    TPicture* MakeGrayResized(int, int, int) override { return nullptr; }
    COLORREF GetPixel(int, int) override { return 0; }
    int SetGrayPalette() override { return 0; }
    int IsGrayPalette() override { return 0; }
    int GetCubeMapInfo(int*) override { return 0; }
    TPicture* MakeCubeMap(int) override { return nullptr; }
    TPicture* MakeNormalMap(float, int) override { return nullptr; }
    int Unload() override { return 1; }
    /// The file the picture stands for, as a loader records it.
    void SetPath(const char16_t* path) { filePath_.SetWide(path); }
    int GetChannelUseCount(int channel) override {
        return channel >= 0 && channel < kChannels ? channels_[channel].uses : -1;
    }

private:
    ~CountingPicture() = default;
    int* destroyed_;
};

/// A plug-in list over a vector the test fills (only what the scene reads of it).
class VectorList final : public ox_LIST {
public:
    explicit VectorList(std::vector<void*> items) : items_(std::move(items)) {}
    int Destroy() override { return 1; }
    int GetCount() override { return static_cast<int>(items_.size()); }
    void* Get(int i) override { return i >= 0 && i < GetCount() ? items_[static_cast<size_t>(i)] : nullptr; }
    int RemoveAt(int) override { return 0; }
    int InsertAt(int, void*) override { return 0; }
    int SetAt(int, void*) override { return 0; }
    int Remove(void*) override { return 0; }
    void Clear() override { items_.clear(); }
    int IndexOf(const void*) override { return -1; }
    int Add(void* item) override {
        items_.push_back(item);
        return GetCount() - 1;
    }
    int Swap(int, int) override { return 0; }
    int IsValidIndex(int i) override { return i >= 0 && i < GetCount(); }
    void* FindByKey(int) override { return nullptr; }
    void* FindByName(const char*) override { return nullptr; }
    void* const* GetItems() override { return items_.data(); }
    void* FindByNameW(const char16_t*) override { return nullptr; }
    int Find(const void*, int*) override { return 0; }
    int AllowDuplicates(int) override { return 1; }

private:
    std::vector<void*> items_;
};

// A picture over a packed DIB block, as the rendering layer makes them (rows bottom-up).
class DibPicture final : public TPicture {
public:
    explicit DibPicture(HGLOBAL dib) {
        dib_ = dib;
        header_ = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        width_ = header_->biWidth;
        height_ = header_->biHeight;
        rowBytes_ = ((width_ * header_->biBitCount + 31) / 32) * 4;
        bits_ = reinterpret_cast<uint8_t*>(header_ + 1);
    }
    int Destroy() override {
        GlobalUnlock(dib_);
        GlobalFree(dib_);
        delete this;
        return 1;
    }
    uint8_t* GetRow(int y) override { return y >= 0 && y < height_ ? bits_ + static_cast<size_t>(height_ - 1 - y) * rowBytes_ : nullptr; }
    [[nodiscard]] int BitCount() const { return header_->biBitCount; }
    // Bytes of the pixel (x, y from the top): blue, green, red.
    [[nodiscard]] const uint8_t* Pixel(int x, int y) { return GetRow(y) + 3 * x; }
    // A BMP file: the file header, then the DIB block as it is.
    void SaveBmp(const std::string& path) const {
        const uint32_t dibBytes = sizeof(BITMAPINFOHEADER) + static_cast<uint32_t>(rowBytes_ * height_);
        const uint32_t fileBytes = 14 + dibBytes, offset = 14 + sizeof(BITMAPINFOHEADER);
        std::string head = "BM";
        for (uint32_t v : {fileBytes, 0u, offset})
            for (int i = 0; i < 4; ++i)
                head += static_cast<char>((v >> (8 * i)) & 0xFF);
        std::ofstream out(path, std::ios::binary);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        out.write(reinterpret_cast<const char*>(header_), dibBytes);
    }
    int SaveFileA(const char*, const void*, float) override { return 0; }
    HBITMAP CreateScreenBitmap(int) override { return nullptr; }
    TPicture* Resample(int, int, int) override { return nullptr; }
    TPicture* Clone() override { return nullptr; }
    int SaveFileW(const char16_t*, const void*, float) override { return 0; }
    int Create(int, int, int) override { return 0; }
    int AttachDib(HGLOBAL) override { return 0; }
    int SaveStream(ox_IOSTREAM*, const void*, float) override { return 0; }
    int LoadStream(ox_IOSTREAM*, const void*) override { return 0; }
    int LoadFileA(const char*) override { return 0; }
    int LoadFileW(const char16_t*) override { return 0; }
    int Reserved17() override { return 0; }
    TPicture* MakeGray() override { return nullptr; }
    TPicture* MakeGrayResized(int, int, int) override { return nullptr; }
    COLORREF GetPixel(int, int) override { return 0; }
    int SetGrayPalette() override { return 0; }
    int IsGrayPalette() override { return 0; }
    int GetCubeMapInfo(int*) override { return 0; }
    TPicture* MakeCubeMap(int) override { return nullptr; }
    TPicture* MakeNormalMap(float, int) override { return nullptr; }
    int Unload() override { return 1; }
    int GetChannelUseCount(int channel) override { return ChannelUses(channel); }

private:
    ~DibPicture() = default;
};


}  // namespace oxtest
