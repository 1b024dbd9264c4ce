// The scene's numbered information, its view colours, the host callback's queries and the services
// the scene passes on to OX_API (plug-in options, progress, the undo manager), and render to image.
#include "ox_scene.h"

#include <cmath>
#include <cstring>

#include "ox_animation.h"
#include "ox_driver.h"
#include "ox_picture.h"
#include "ox_render.h"
#include "ox_scenelink.h"
#include "ox_settings.h"
#include "ox_text.h"

namespace {

// Buffer length in characters for the texts SetInfo converts (ids 1, 15 and 35). GetInfo ids 1,
// 15, 24 and 35 also assume the caller's out buffer has this length.
constexpr int kInfoTextUnits = 260;   // file names and the renderer text copied out
// Length that SetInfo ids 8 and 27 assume for statusBuffer_; both cap their copy at it.
constexpr int kStatusTextUnits = 256;
// GetInfo id 21 uses this because the smoothing angle is stored in degrees and answered in
// radians; 30 degrees comes back as about 0.5236.
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// Copies count floats byte for byte. Callers pass 3 for the view angles, ambient_ and colour32_,
// so both sides must hold three floats.
void CopyFloats(void* out, const void* in, int count) { std::memcpy(out, in, sizeof(float) * static_cast<size_t>(count)); }

// Ids that store nothing while a file is merged in, with what they answer then.
bool Guarded(int id, intptr_t value, intptr_t* answer) {
    switch (id) {
    case 1:
    case 3:
    case 6:
    case 35: *answer = 1; return true;
    // Id 5 echoes the caller's value, which is what SetInfo answers for it outside a merge. Ids 1,
    // 3 and 35 likewise get the 1 they would get outside a merge, so a reader sees no difference.
    case 5: *answer = value; return true;
    case 11:
    case 25:
    case kOxInfoKeptFrameRange: *answer = 0; return true;
    default: return false;
    }
}

}  // namespace

// Each id stores into one field and answers 1 for a store and 0 for a refusal (null data, no
// status buffer, no animation or unknown id). Ids 0, 2, 4 and 5 answer the value or the new total
// instead. value is read as an integer, a text pointer or a float pointer, depending on the id.
int ox_SCENE::SetInfo(int id, intptr_t value) {
    intptr_t guarded = 0;
    // While kOxSceneMerging is set, the ids Guarded lists are answered without storing. A merge
    // therefore keeps the scene's file name, format kind, view angles, ground position, comment
    // and kept frame range.
    if ((flags_ & kOxSceneMerging) && Guarded(id, value, &guarded))
        return static_cast<int>(guarded);
    // Cast for every id, but dereferenced only by the ids that take float data, each after its own
    // null check.
    const auto* floats = reinterpret_cast<const float*>(value);
    switch (id) {
    // Id 0 sets the polygon total and id 2 adds to it: 0 with 100 then 2 with 20 leaves 120, which
    // id 2 answers.
    case 0: polygonTotal_ = static_cast<int32_t>(value); return static_cast<int>(value);
    case 1: {
        char16_t name[kInfoTextUnits];
        // value must point at narrow text here. The conversion stops at kInfoTextUnits characters,
        // so it stays within the stack buffer.
        AnsiToWideN(reinterpret_cast<const char*>(value), name, kInfoTextUnits);
        file_.fileName = name;
        return 1;
    }
    case 2: polygonTotal_ += static_cast<int32_t>(value); return static_cast<int>(polygonTotal_);
    case 3: formatKind_ = static_cast<int32_t>(value); return 1;
    // AskHost calls the callback stored here. Storing 0 makes the frame rate and host value
    // queries answer their fallbacks.
    case 4: hostCallback_ = reinterpret_cast<OxHostCallbackFn>(value); return static_cast<int>(value);
    // Only the low byte is kept, but the whole value is answered: 0x102 stores 2 and answers 258.
    case 5: groundPosition_ = static_cast<uint8_t>(value & 0xFF); return static_cast<int>(value);
    case 6:
        if (!floats)
            return 0;
        CopyFloats(viewAngles_, floats, 3);
        return 1;
    case 7:
        if (!floats)
            return 0;
        // Reads an r, g, b triple into ambient_; GetInfo id 7 copies the same three floats back
        // out.
        ambient_.Set(floats[0], floats[1], floats[2]);
        return 1;
    case 8:
        // Id 8 converts narrow text and id 27 copies wide text into statusBuffer_. Both refuse
        // when the buffer or the text is null.
        if (!statusBuffer_ || !value)
            return 0;
        AnsiToWideN(reinterpret_cast<const char*>(value), statusBuffer_, kStatusTextUnits);
        return 1;
    case 11:
        // Id 11 replaces the comment from narrow text, id 12 appends narrow text and id 25
        // replaces it from wide text. Of these, only id 12 refuses a null value.
        comment_.SetAnsi(reinterpret_cast<const char*>(value));
        return 1;
    case 12:
        if (!value)
            return 0;
        comment_.AppendAnsi(reinterpret_cast<const char*>(value));
        return 1;
    // Any value sets kOxSceneSaveProtected, and no id in SetInfo clears it.
    case 13: flags_ |= kOxSceneSaveProtected; return 1;
    case 15: {
        char16_t text[kInfoTextUnits];
        // A null value stores an empty renderer text rather than failing; id 35 below does the
        // same for the format name.
        AnsiToWideN(value ? reinterpret_cast<const char*>(value) : "", text, kInfoTextUnits);
        rendererText_ = text;
        return 1;
    }
    case 16:
    case 17:
    case 18:
    case 20: {
        if (!floats)
            return 0;
        // One float goes to the settings field the id picks (16, 17, 18 or 20). GetInfo uses the
        // same mapping to read it back.
        float& slot = id == 16 ? settings_->glossiness : id == 17 ? settings_->specularLevel
                    : id == 18 ? settings_->reflection : settings_->value84;
        slot = *floats;
        return 1;
    }
    case 25:
        comment_.SetWide(reinterpret_cast<const char16_t*>(value));
        return 1;
    case 27:
        if (!statusBuffer_ || !value)
            return 0;
        WStrCopy(statusBuffer_, kStatusTextUnits, reinterpret_cast<const char16_t*>(value));
        return 1;
    case 28:
        if (!floats)
            return 0;
        float28_ = *floats;
        return 1;
    case 32:
        if (!floats)
            return 0;
        colour32_.Set(floats[0], floats[1], floats[2]);
        return 1;
    // A null value drops the kept frame range and answers 1. Otherwise floats[0] and floats[1] are
    // the bounds, and KeepRange's answer is returned. With no animation, 0 is answered either way.
    case kOxInfoKeptFrameRange: {
        ox_ANIMATION* animation = Animation();
        if (!animation)
            return 0;
        if (!floats) {
            animation->DropKeptRange();
            return 1;
        }
        return animation->KeepRange(floats[0], floats[1]);
    }
    case 35: {
        // The format a reader names; the loader keeps it instead of the file type's name.
        char16_t name[kInfoTextUnits];
        AnsiToWideN(value ? reinterpret_cast<const char*>(value) : "", name, kInfoTextUnits);
        formatName_ = name;
        return 1;
    }
    // Ids 9, 10, 14, 21 to 24, 33 and 34 are read only through GetInfo, so here they get 0 like
    // unknown ids.
    default: return 0;
    }
}

// Every id that writes through out checks it first: a null out writes nothing, and ids that copy
// into it answer 0 then (28 and 33 answer 1 regardless).
intptr_t ox_SCENE::GetInfo(int id, void* out) {
    // Float ids write through this pointer; text ids cast out to a char or char16_t buffer of
    // kInfoTextUnits instead.
    auto* floats = static_cast<float*>(out);
    switch (id) {
    case 0: return static_cast<intptr_t>(polygonTotal_);
    case 1: {
        if (!out)
            return 0;
        // The wide file name is narrowed and copied to the bounded buffer; id 24 answers the same
        // name as wide text.
        const std::string name = OxToAnsi(file_.fileName.c_str());
        return static_cast<intptr_t>(OxCopyBounded(static_cast<char*>(out), kInfoTextUnits, name));
    }
    // Answers 1 and writes nothing.
    case kOxInfoDestroyNodes: return 1;
    case kOxInfoKeptFrameRange: {
        const ox_ANIMATION* animation = Animation();
        // out must hold two floats for the lower and upper bound. The answer is KeptRange's
        // result, and 0 when either out or the animation is missing.
        return out && animation && animation->KeptRange(&floats[0], &floats[1]) ? 1 : 0;
    }
    // formatKind_ and groundPosition_ come back as SetInfo ids 3 and 5 stored them, the latter as
    // its single kept byte.
    case 3: return formatKind_;
    case 5: return groundPosition_;
    case 6:
        if (!out)
            return 0;
        CopyFloats(out, viewAngles_, 3);
        return 1;
    case 7:
        if (!out)
            return 0;
        CopyFloats(out, &ambient_, 3);
        return 1;
    case 9: return (flags_ & kOxSceneLoadMarked) ? 1 : 0;
    // Answers 1 only when the Plugins ExportDialog setting (read with 1 as its default) is nonzero
    // and kOxSceneNoExportDialog is clear.
    case 10: return SettingsReadInt("Plugins", "ExportDialog", 1) != 0 && !(flags_ & kOxSceneNoExportDialog) ? 1 : 0;
    // The picture pointer as an integer; it is null whenever the scene has no driver.
    case 14: return reinterpret_cast<intptr_t>(GetBackgroundPicture());
    case 15: {
        if (!out)
            return 0;
        TPicture* background = GetBackgroundPicture();
        // A background picture's file path takes precedence. The renderer text stored by SetInfo
        // id 15 is answered only while there is no background.
        const std::u16string text = background ? background->FilePath().Wide() : rendererText_;
        return static_cast<intptr_t>(OxCopyBounded(static_cast<char16_t*>(out), kInfoTextUnits, text));
    }
    case 16:
    case 17:
    case 18:
    case 20:
        if (!out)
            return 0;
        *floats = id == 16 ? settings_->glossiness : id == 17 ? settings_->specularLevel
                : id == 18 ? settings_->reflection : settings_->value84;
        return 1;
    case 21:
        if (!out)
            return 0;
        *floats = static_cast<float>(settings_->smoothingAngle * kDegreesToRadians);
        return 1;
    // Ids 22 and 23 answer the viewport size directly and ignore out.
    case 22: return viewportWidth_;
    case 23: return viewportHeight_;
    case 24:
        if (!out)
            return 0;
        return static_cast<intptr_t>(OxCopyBounded(static_cast<char16_t*>(out), kInfoTextUnits, file_.fileName));
    case 28:
        if (out)
            *floats = float28_;
        return 1;
    case 32:
        if (!out)
            return 0;
        CopyFloats(out, &colour32_, 3);
        return 1;
    case 33:
        // lightMultiplier_ is the value SetLightMultiplier stores; SetInfo has no id that writes
        // it.
        if (out)
            *floats = lightMultiplier_;
        return 1;
    case 34: return (flags_ & kOxSceneLoadOption20) ? 1 : 0;
    case 35: {
        if (!out)
            return 0;
        // The format name from SetInfo id 35, narrowed and bounded like id 1.
        const std::string name = OxToAnsi(formatName_.c_str());
        return static_cast<intptr_t>(OxCopyBounded(static_cast<char*>(out), kInfoTextUnits, name));
    }
    default: return 0;
    }
}

// Indices 0 to 25 are valid, so viewColors_ holds 26 entries; any other index stores nothing and
// answers 0.
int ox_SCENE::SetViewColor(int index, COLORREF colour) {
    if (index < 0 || index > 25)
        return 0;
    viewColors_[index] = colour;
    return 1;
}

COLORREF ox_SCENE::GetViewColor(int index) {
    // Outside 0 to 25 the answer is COLORREF(-1) and viewColors_ is not read.
    return index < 0 || index > 25 ? static_cast<COLORREF>(-1) : viewColors_[index];
}

// ---- Host callback -----------------------------------------------------------------------------------

namespace {

// The callback's float answer, or fallback when there is no callback or it does not answer.
float AskHost(ox_SCENE* scene, OxHostCallbackFn callback, int query, float fallback) {
    // The callback gets the query and two zero arguments and writes its float into answer. A false
    // return means it gave no answer.
    float answer = 0;
    if (callback && callback(scene, query, 0, 0, &answer))
        return answer;
    return fallback;
}

}  // namespace

// When the host gives no answer, the frame rate falls back to -1 and queries 3, 4 and 20 fall back
// to 0.
float ox_SCENE::GetFramesPerSecond() { return AskHost(this, hostCallback_, 6, -1.0f); }
float ox_SCENE::GetHostValue3() { return AskHost(this, hostCallback_, 3, 0.0f); }
float ox_SCENE::GetHostValue4() { return AskHost(this, hostCallback_, 4, 0.0f); }
float ox_SCENE::GetHostValue20() { return AskHost(this, hostCallback_, 20, 0.0f); }

// ---- Background picture, status texts and plug-in services -------------------------------------------

int ox_SCENE::SetBackgroundPicture(TPicture* picture) {
    // Without a driver the picture is neither handed on nor remembered, and 0 is answered.
    if (!driver_)
        return 0;
    driver_->SetBackgroundPicture(picture);
    background_ = picture;  // the driver owns it from here on
    return 1;
}

// The stored pointer is hidden while there is no driver, so GetInfo ids 14 and 15 see no
// background then.
TPicture* ox_SCENE::GetBackgroundPicture() { return driver_ ? background_ : nullptr; }

int ox_SCENE::GetStatusText(int part, char16_t* out, int size) {
    // A non-null buffer with room gets an empty text, so a caller reads a terminated string. The
    // answer is 0 in every case.
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    // The status hook only shows texts; there is nothing to read back from it.
    (void)part;
    return 0;
}

int ox_SCENE::SetStatusText(int part, const char16_t* text) {
    // While kOxSceneSilent is set the text is dropped, but 1 is still answered.
    if (!(flags_ & kOxSceneSilent))
        OxShowStatus(this, part, text);
    return 1;
}

// Accepts any mode, stores nothing and answers 1.
int ox_SCENE::SetStatusMode(intptr_t) { return 1; }

ox_OBJECT* ox_SCENE::GetUndoManager() {
    // Creation is tried once. undoAsked_ stays set even when creation yields null, so that null is
    // answered from then on.
    if (!undoAsked_) {
        undoAsked_ = true;
        undoManager_ = static_cast<ox_OBJECT*>(OxCreateExtensionObject("UNDOMGR"));
    }
    return undoManager_;
}

int ox_SCENE::SetProgress(float fraction) {
    OX_API* api = OxSceneApi();
    // Reports nothing and answers 0 while silent or without an API; otherwise the API's answer is
    // narrowed to int.
    if ((flags_ & kOxSceneSilent) || !api)
        return 0;
    return static_cast<int>(api->ReportProgress(fraction));
}

int ox_SCENE::ApiNotify27(intptr_t a, intptr_t b) {
    // Forwarded only when an API exists and the scene is not silent; ApiNotify27 and ApiNotify28
    // both answer 0 either way.
    if (OX_API* api = OxSceneApi(); api && !(flags_ & kOxSceneSilent))
        api->Stub28(a, b);
    return 0;
}

int ox_SCENE::ApiNotify28(intptr_t a, intptr_t b) {
    if (OX_API* api = OxSceneApi(); api && !(flags_ & kOxSceneSilent))
        api->Stub29(a, b);
    return 0;
}

int ox_SCENE::GetOptionInt(const GUID* key, const char* name, int fallback) {
    OX_API* api = OxSceneApi();
    // The option calls pass their arguments to OX_API unchanged. Without an API, the int and float
    // getters answer their fallback and every other call answers 0.
    return api ? api->GetOptionInt(key, name, fallback) : fallback;
}
int ox_SCENE::SetOptionInt(const GUID* key, const char* name, int value) {
    OX_API* api = OxSceneApi();
    return api ? api->SetOptionInt(key, name, value) : 0;
}
int ox_SCENE::GetOptionStringA(const GUID* key, const char* name, char* buffer, int size) {
    OX_API* api = OxSceneApi();
    return api ? api->GetOptionStringA(key, name, buffer, size) : 0;
}
int ox_SCENE::SetOptionStringA(const GUID* key, const char* name, const char* value) {
    OX_API* api = OxSceneApi();
    return api ? api->SetOptionStringA(key, name, value) : 0;
}
float ox_SCENE::GetOptionFloat(const GUID* key, const char* name, float fallback) {
    OX_API* api = OxSceneApi();
    return api ? api->GetOptionFloat(key, name, fallback) : fallback;
}
int ox_SCENE::SetOptionFloat(const GUID* key, const char* name, float value) {
    OX_API* api = OxSceneApi();
    return api ? api->SetOptionFloat(key, name, value) : 0;
}
int ox_SCENE::GetOptionString(const GUID* key, const char* name, char16_t* buffer, int size) {
    OX_API* api = OxSceneApi();
    return api ? api->GetOptionString(key, name, buffer, size) : 0;
}
int ox_SCENE::SetOptionString(const GUID* key, const char* name, const char16_t* value) {
    OX_API* api = OxSceneApi();
    return api ? api->SetOptionString(key, name, value) : 0;
}

// ---- Render to image ---------------------------------------------------------------------------------

// A request of a foreign size is refused: nothing would be written into its result fields.
int ox_SCENE::RenderToImage(void* record) {
    auto* request = static_cast<ox_RENDERREQUEST*>(record);
    // The size field must equal this build's ox_RENDERREQUEST size, and it is checked before any
    // other field is read.
    if (!request || request->size != static_cast<int32_t>(sizeof(ox_RENDERREQUEST)))
        return 0;
    // Width and height must each be at least 1.
    if (request->width < 1 || request->height < 1)
        return 0;
    const uint32_t flags = request->flags;
    ox_SCENESETTINGS& s = *settings_;
    // The whole settings block is copied, but only the seven fields changed below are put back
    // afterwards.
    const ox_SCENESETTINGS saved = s;
    // For this render only, hiding helpers clears the ground, scene box, ground tripod, node axes,
    // depth fog and light drawing.
    if (flags & kOxRenderHideHelpers) {
        s.ground = 0;
        s.drawSceneBox = 0;
        s.groundTripod = 0;
        s.nodeAxes = 0;
        s.depthFog = 0;
        s.drawLights = 0;
    }
    // A half-transparent render turns on both-sided drawing.
    if (flags & kOxRenderHalfTransparent)
        s.bothSides = 1;
    // The renderer writes the image and fills the request's result fields itself.
    const int rendered = OxRenderSceneToImage(this, request);
    // Restored whether rendering succeeded or not, so the view's settings are unchanged on return.
    s.ground = saved.ground;
    s.drawSceneBox = saved.drawSceneBox;
    s.groundTripod = saved.groundTripod;
    s.nodeAxes = saved.nodeAxes;
    s.depthFog = saved.depthFog;
    s.drawLights = saved.drawLights;
    s.bothSides = saved.bothSides;
    // Any nonzero renderer result is answered as 1.
    return rendered ? 1 : 0;
}
