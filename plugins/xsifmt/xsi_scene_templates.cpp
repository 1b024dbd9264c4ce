// The templates that describe the file and the scene as a whole, and the scene objects that are
// not geometry: lights, cameras, nulls and joints.
#include "xsi_reader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_light.h"
#include "ox_math.h"
#include "ox_scene.h"
#include "xsi_module.h"
#include "xsi_string.h"
#include "xsi_view_internal.h"

namespace {

constexpr char kXsiOriginator[] = "SOFTIMAGE|XSI Version ";
constexpr char kOwnOriginator[] = "Vistara";
constexpr int kStringBytes = 260;
constexpr char kBadRate[] = "SI_Scene: the frame rate is not a number above 0; the rate stays as it was";
constexpr char kRangeNotKept[] =
    "SI_Scene: the start or end is no frame a scene can play; the file's own frame range is not kept";

bool IsSeparator(const char* token) { return std::strcmp(token, ";") == 0 || std::strcmp(token, ",") == 0; }

bool IsBrace(const char* token) { return token[0] && !token[1] && std::strchr("{}[]<>", token[0]); }

// The compatibility mode an originator line gives: 3 and 4 for the two XSI generations, 1 and
// 2 for our own exporter (1 for its releases 2.18 and 2.19), 0 for anything else; keep is the
// mode left when an XSI originator names another generation.
int ModeOfOriginator(const TXsiString& originator, int keep) {
    const int prefix = static_cast<int>(sizeof kXsiOriginator - 1);
    if (originator.Left(prefix) == TXsiString(kXsiOriginator)) {
        int generation = 0;
        for (const char* p = originator.c_str() + prefix; *p >= '0' && *p <= '9' && generation < 1000; ++p)
            generation = generation * 10 + (*p - '0');
        return generation == 2 ? 3 : generation == 3 ? 4 : keep;
    }
    if (originator.Left(static_cast<int>(sizeof kOwnOriginator - 1)) == TXsiString(kOwnOriginator)) {
        const TXsiString release = originator.Right(4);
        return release == TXsiString("2.18") || release == TXsiString("2.19") ? 1 : 2;
    }
    return 0;
}

}  // namespace

int TXSIReader::ReadFileInfo() {
    if (!NextToken())
        return 0;
    // The name before the brace, when there is one.
    if (std::strcmp(Token(), "{") != 0 && !NextToken())
        return 0;
    // Three strings with their separators, then the originator.
    for (int i = 0; i < 7; ++i)
        if (!NextToken())
            return 0;
    char originator[kStringBytes];
    GetString(originator, sizeof originator);
    if (!NextToken())
        return 0;
    compatibility_ = ModeOfOriginator(TXsiString(originator), compatibility_);
    return SkipTemplate(1);
}

int TXSIReader::ReadScene() {
    if (!NextToken())
        return 0;
    if (std::strcmp(Token(), "{") != 0 && (!NextToken() || std::strcmp(Token(), "{") != 0))
        return 0;
    if (!NextToken())
        return 0;
    char timing[kStringBytes];
    GetString(timing, sizeof timing);
    float ends[2] = {0, 0};
    for (int i = 0; i < 3; ++i) {
        if (!NextToken() || !IsSeparator(Token()))
            return 0;
        if (i < 2) {
            if (!NextToken())
                return 0;
            ends[i] = ParseFloat(Token());
        }
    }
    // The file's own range, kept once the animation is complete.
    sceneRange_ = true;
    sceneInSeconds_ = std::strcmp(timing, "SECONDS") == 0;
    sceneStart_ = ends[0];
    sceneEnd_ = ends[1];
    const float rate = ReadFloat();
    if (AtEnd())
        return 0;
    // Key times are frames divided by the rate: a rate that is no finite number above 0 would
    // give every key an endless or undefined time.
    if (std::strcmp(timing, "SECONDS") != 0) {
        if (rate > 0 && std::isfinite(rate))
            frameRate_ = rate;
        else
            Message(kBadRate, 2);
    }
    return SkipTemplate(1);
}

void TXSIReader::KeepSceneRange() {
    if (!sceneRange_ || !scene_ || !XsiApi())
        return;
    const double rate = frameRate_;
    const double frames[2] = {sceneInSeconds_ ? sceneStart_ * rate : sceneStart_,
                              sceneInSeconds_ ? sceneEnd_ * rate : sceneEnd_};
    for (const double frame : frames)
        if (!(std::fabs(frame) <= INT32_MAX)) {
            Message(kRangeNotKept, 2);
            return;
        }
    // The seconds kept must hold as floats too: a tiny rate makes int frames endless seconds.
    const float kept[2] = {static_cast<float>(frames[0] / rate), static_cast<float>(frames[1] / rate)};
    if (!std::isfinite(kept[0]) || !std::isfinite(kept[1])) {
        Message(kRangeNotKept, 2);
        return;
    }
    auto* animation = animation_ ? animation_ : static_cast<ox_ANIMATION*>(scene_->GetAnimation(0));
    if (!animation) {
        // A scene where nothing moves still plays over its frames.
        animation = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
        if (!animation)
            return;
        animation->SetRate(frameRate_);
        animation->Prepare(0);
    }
    // Played over the file's range and every key, also those outside it.
    float first = std::min(kept[0], kept[1]), last = std::max(kept[0], kept[1]);
    float keyFirst = 0, keyLast = 0;
    if (animation->GetTimeRange(&keyFirst, &keyLast)) {
        first = std::min(first, keyFirst);
        last = std::max(last, keyLast);
    }
    animation->SetStart(first);
    animation->SetLength(last - first);
    scene_->SetInfo(kOxInfoKeptFrameRange, reinterpret_cast<intptr_t>(kept));
}

int TXSIReader::ReadAngle() {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    const int unit = ReadInt();
    radians_ = unit == 1 ? 1 : 0;
    if (unit != 0 && unit != 1)
        return 0;
    return SkipTemplate(1);
}

int TXSIReader::ReadAmbience() {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    float colour[3] = {};
    if (!ReadColor(colour))
        return 0;
    scene_->SetInfo(7, reinterpret_cast<intptr_t>(colour));
    return SkipTemplate(1);
}

int TXSIReader::ReadLight(ox_NODE* parent, ox_NODE** made) {
    ox_LIGHT* light = scene_->CreateLight();
    if (made)
        *made = light;
    if (!light)
        return 0;
    ApplyParent(light, parent);
    light->falloffMode = 0;
    if (!ExpectOpenBrace(light))
        return 0;
    const int type = ReadInt();
    ExpectSeparator(nullptr);
    // Numbers as the camera reads them: separators before a number are passed over, so that
    // values closed by ";;" keep their place. A brace where a number should be ends the numbers.
    bool cut = false;
    const auto numbers = [this, &cut](float* out, int count) {
        for (int i = 0; i < count; ++i) {
            out[i] = cut ? 0.0f : ReadNumber();
            if (cut || IsBrace(Token())) {
                cut = true;
                out[i] = 0.0f;
                continue;
            }
            ExpectSeparator(nullptr);
        }
    };
    float colour[3];
    float position[3];
    float interest[3] = {};
    float cone[2] = {};
    numbers(colour, 3);
    numbers(position, 3);
    // A spot's interest, and the point a beam or an infinite light aims at when the file gives
    // one after the position (our own files do; others give the position alone).
    const bool aimed = type == 2 || ((type == 1 || type == 3) && !cut && NumberFollows());
    if (aimed)
        numbers(interest, 3);
    if (type == 2)
        numbers(cone, 2);
    if (AtEnd())
        return 0;
    light->colour = {colour[0], colour[1], colour[2]};
    light->position = {position[0], position[1], position[2]};
    // The engine keeps a light's aim as the direction from its position to the target point.
    const auto aimAt = [light](const float* point) {
        light->direction = {point[0] - light->position.x, point[1] - light->position.y, point[2] - light->position.z};
    };
    switch (type) {
    case 0: light->kind = kOxLightPoint; break;
    case 1:
        light->kind = kOxLightBeam;
        if (aimed) {
            aimAt(interest);
        } else {
            light->position = {0, 0, 0};
            aimAt(position);
        }
        break;
    case 2:
        light->kind = kOxLightSpot;
        aimAt(interest);
        light->outer = AngleToRadians(cone[0] + cone[1]);
        light->inner = AngleToRadians(cone[0]);
        break;
    case 3:
        light->kind = kOxLightInfinite;
        if (aimed)
            aimAt(interest);
        break;
    default: break;
    }
    light->OnChanged(0);
    for (bool held = cut; held || NextTokenSkipComments(); held = false) {
        if (TokenIs("SI_FCurve")) {
            if (!ReadFCurve(light, light->target))
                return 0;
            continue;
        }
        if (TokenIs("}"))
            return 1;
        return SkipTemplate(1);
    }
    return 0;
}

int TXSIReader::ReadCamera(ox_NODE* parent, ox_NODE** made) {
    ox_CAMERA* camera = scene_->CreateCamera();
    if (made)
        *made = camera;
    if (!camera)
        return 0;
    ApplyParent(camera, parent);
    ox_NODE* interestNode = lastNull_ && lastNull_->Parent() == parent ? lastNull_ : nullptr;
    if (!ExpectOpenBrace(camera))
        return 0;
    ox_VECTOR position;
    ox_VECTOR interest;
    position.x = ReadFloat();
    ExpectSeparator(nullptr);
    position.y = ReadFloat();
    ExpectSeparator(nullptr);
    position.z = ReadFloat();
    ExpectSeparator(nullptr);
    interest.x = ReadNumber();
    ExpectSeparator(nullptr);
    interest.y = ReadFloat();
    ExpectSeparator(nullptr);
    interest.z = ReadFloat();
    ExpectSeparator(nullptr);
    const float roll = ReadNumber();
    ExpectSeparator(nullptr);
    const float fov = ReadFloat();
    ExpectSeparator(nullptr);
    const float nearPlane = ReadFloat();
    ExpectSeparator(nullptr);
    const float farPlane = ReadFloat();
    ExpectSeparator(nullptr);
    if (AtEnd())
        return 0;
    camera->SetTargetPoint(&interest, 0);
    camera->SetEye(&position, 0);
    camera->SetFov(AngleToRadians(fov));
    camera->SetClip(nearPlane, farPlane);
    // The up vector is the roll's reference (Y, unless the camera looks along Y) turned about the
    // line of sight by the roll; the camera keeps an up point, not a direction.
    const ox_VECTOR upPoint = XsiRolledUpPoint(XsiApi(), position, interest, AngleToRadians(roll));
    camera->SetUp(&upPoint, 0);
    while (NextTokenSkipComments()) {
        if (TokenIs("}")) {
            if (targetCameras_ && interestNode)
                camera->SetTargetNode(interestNode);
            return 1;
        }
        if (TokenIs("SI_FCurve")) {
            if (!ReadFCurve(camera, interestNode))
                return 0;
            continue;
        }
        if (!SkipTemplate(0))
            Message("Frame read error", 1);
    }
    return 0;
}

int TXSIReader::ReadNull(ox_NODE* parent, ox_NODE** made) {
    ox_DUMMY* dummy = scene_->CreateDummy();
    if (made)
        *made = dummy;
    if (!dummy)
        return 0;
    lastNull_ = dummy;
    ApplyParent(dummy, parent);
    if (!ExpectOpenBrace(dummy))
        return 0;
    return SkipTemplate(1);
}

int TXSIReader::ReadJoint(ox_NODE* parent) {
    ox_BONE* bone = scene_->CreateBone();
    if (!bone)
        return 0;
    ApplyParent(bone, parent);
    if (!ExpectOpenBrace(bone))
        return 0;
    if (!NextToken())
        return 0;
    for (int i = 0; i < 14; ++i) {
        ExpectSeparator(nullptr);
        ReadFloat();
    }
    ExpectSeparator(nullptr);
    return NextToken() && std::strcmp(Token(), "}") == 0 ? 1 : 0;
}
