// Building Modeler objects on the stand-in for the bridge's tests, and activating the bridge in
// the test process.
#pragma once

#include "CvLWPlugin.h"
#include "lw_fixture.h"
// windows.h maps LoadImage to its narrow form; the host's own LoadImage is meant here.
#undef LoadImage
#include "lw_host.h"

#include <string>
#include <vector>

class LWObjectTest : public LWFixture {
protected:
    void SetUp() override {
        LWFixture::SetUp();
        lwhost::Reset();
        objectFile_ = dir_.File("obj.lwo");
        Write(objectFile_, "LWO2");
    }
    void TearDown() override {
        lwhost::Reset();
        LWFixture::TearDown();
    }
    static int Activate() {
        return CvLWActivate(3, reinterpret_cast<LWGlobalFunc>(lwhost::GlobalFunction()), lwhost::CommandLocal(),
                            nullptr);
    }
    static LWModCommand* Local() { return static_cast<LWModCommand*>(lwhost::CommandLocal()); }

    // Sets a point's value on a polygon in a TXUV map through an edit of the host's own; the map's
    // id.
    static void* SetMapValue(const std::string& map, int point, int polygon, float u, float v) {
        LWMeshEditOp* edit = Local()->editBegin(Local()->data, 0, 0, kLWSelectionUser);
        const float values[2] = {u, v};
        edit->pointVPSet(edit->state, reinterpret_cast<LWPntID>(static_cast<uintptr_t>(point)),
                         reinterpret_cast<LWPolID>(static_cast<uintptr_t>(polygon)), kLWVMapTexture, map.c_str(), 2,
                         values);
        void* id = edit->pointVSelect(edit->state, kLWVMapTexture, map.c_str());
        edit->done(edit->state, kLWErrNone, kLWSelectionNone);
        return id;
    }
    // An image file the host's image list loads.
    std::string ImageFile(const std::string& name) {
        const std::string path = dir_.File(name);
        Write(path, "image");
        return path;
    }
    // A texture layer on the surface's channel with an image of that file.
    uintptr_t ImageLayer(const std::string& surface, const std::string& channel, const std::string& file) {
        const uintptr_t layer = lwhost::AddTextureLayer(surface, channel);
        void* image = reinterpret_cast<void*>(lwhost::LoadImage(file));
        lwhost::SetLayerParam(layer, kLWTxtImage, &image);
        return layer;
    }

    std::string objectFile_;
};
