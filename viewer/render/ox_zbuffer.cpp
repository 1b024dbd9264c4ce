#include "ox_zbuffer.h"

#include "ox_driver_select.h"
#include "ox_lng.h"
#include "ox_lock.h"
#include "ox_picture.h"
#include "ox_text.h"

int TZBufferDriver::Destroy() {
    while (locked_ > 0)
        Lock(0);
    SetBackgroundPicture(nullptr);
    delete this;
    return 1;
}

const char* TZBufferDriver::GetName() { return kOxBuiltInDriverName; }

int TZBufferDriver::GetInfoText(char16_t* buffer, int kind) {
    if (!buffer)
        return 1;
    int id = kind == kOxInfoDescription ? 92 : kind == kOxInfoVendor ? 91 : kind == kOxInfoCredit ? 90 : 0;
    OxCopyBounded(buffer, kOxDriverInfoChars, id ? LngText(id) : u"");
    return 1;
}

int TZBufferDriver::Reset() {
    header.window = nullptr;
    header.scene = nullptr;
    width_ = 0;
    height_ = 0;
    return 1;
}

int TZBufferDriver::Attach(HWND window, ox_SCENE* scene) {
    header.window = window;
    header.scene = scene;
    if (scene && OxSceneDriverHooks().SetDriver)
        OxSceneDriverHooks().SetDriver(scene, this);
    return 1;
}

int TZBufferDriver::Resize(int width, int height) {
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
    return 1;
}

int TZBufferDriver::Lock(int begin) {
    if (begin) {
        OxDriverLock.Enter();
        ++locked_;
        return 1;
    }
    if (locked_ == 0)
        return 0;  // an end without a begin would release a lock another frame holds
    --locked_;
    OxDriverLock.Leave();
    return 1;
}

int TZBufferDriver::SetBackgroundPicture(TPicture* picture) {
    if (background_ && background_ != picture)
        background_->Release();
    background_ = picture;
    return 1;
}
