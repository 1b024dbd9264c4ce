// The animation templates (AnimationSet with its Animation and SI_AnimationKey templates, the
// function curves SI_FCurve), the envelopes that bind mesh vertices to deforming nodes, and the
// completion of the animation that was read.
#include "xsi_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_skin.h"
#include "key_interpolation.h"
#include "xsi_module.h"

namespace {

// The fewest bytes the text of one number takes with its separator.
constexpr int64_t kMinNumberBytes = 2;
// The fewest bytes of one SI_Envelope ("SI_Envelope{a;b;0;}").
constexpr int64_t kMinEnvelopeBytes = 16;
// The value tracks a camera's curves drive.
constexpr int kRollProperty = 500;
constexpr int kFovProperty = 501;
// Node flags of skinned meshes and of the nodes that deform them.
constexpr uint32_t kSkinnedFlag = 0x2000;
constexpr uint32_t kDeformerFlag = 0x1000;
constexpr int kMaxKeyValues = 4;
// The kinds of node a file can nest others in: frames (meshes) and, in our own files, the lights,
// cameras and nulls that take their models' places.
bool HoldsChildren(int type) {
    return type == kOxNodeMesh || type == kOxNodeLight || type == kOxNodeCamera || type == kOxNodeDummy;
}
// The channels of a node animation that function curves key axis by axis.
constexpr int kPositionChannel = 0;
constexpr int kRotationChannel = 1;
constexpr int kScaleChannel = 2;

// The curve's value at time: held before its first key and after its last, and between two keys
// held from the earlier (constant curves) or blended along the line between them. Of keys at one
// time the last written counts.
float CurveValue(const std::vector<std::pair<float, float>>& keys, bool constant, float time) {
    const auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                        [](float t, const std::pair<float, float>& key) { return t < key.first; });
    if (after == keys.begin())
        return after->second;
    const auto before = after - 1;
    if (after == keys.end() || constant || before->first == time)
        return before->second;
    const double span = static_cast<double>(after->first) - before->first;
    const double share = (static_cast<double>(time) - before->first) / span;
    return static_cast<float>(before->second + share * (static_cast<double>(after->second) - before->second));
}

constexpr char kUndefinedKeyTime[] = "tReadFCurve: a key frame is not a finite number; such keys are dropped";

}  // namespace

ox_ANIMATION* TXSIReader::Animation() {
    if (!animation_)
        animation_ = static_cast<ox_ANIMATION*>(scene_->GetAnimation(1));
    return animation_;
}

int TXSIReader::ReadAnimationSet() {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    while (NextTokenSkipComments()) {
        if (TokenIs("}"))
            return 1;
        const int result = TokenIs("Animation") ? ReadAnimation() : SkipTemplate(0);
        if (!result)
            return 0;
    }
    return 0;
}

int TXSIReader::ReadAnimation() {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    ox_ANIMATION* animation = Animation();
    ox_NODE_ANIMATION* target = nullptr;
    ox_LIST* meshes = scene_->View(ox_SCENE::kViewMeshes);
    while (NextTokenSkipComments()) {
        if (TokenIs("}"))
            return 1;
        if (TokenIs("{")) {
            std::string name;
            if (!ReadReference(&name))
                return 0;
            auto* node = meshes && !name.empty() ? static_cast<ox_NODE*>(meshes->FindByName(name.c_str())) : nullptr;
            if (node && !target && animation)
                target = animation->GetNodeAnimation(node);
        } else if (TokenIs("SI_AnimationKey")) {
            if (target)
                tReadAnimationKey(target);
            else if (!SkipTemplate(0))
                return 0;
        } else if (!SkipTemplate(0)) {
            return 0;
        }
    }
    return 0;
}

void TXSIReader::tReadAnimationKey(ox_NODE_ANIMATION* target) {
    if (!ExpectOpenBrace(nullptr))
        return;
    const int type = ReadInt();
    ExpectSeparator(nullptr);
    if (type < 0 || type > 4) {
        Message("tReadAnimationKey - unsupported key type", 2);
        SkipTemplate(1);
        return;
    }
    const int count = ReadInt();
    ExpectSeparator(nullptr);
    if (!Fits(count, 4 * kMinNumberBytes)) {
        Message("tReadAnimationKey: key count does not fit the file", 1);
        SkipTemplate(1);
        return;
    }
    for (int k = 0; k < count; ++k) {
        const int frame = ReadInt();
        ExpectSeparator(nullptr);
        const int n = ReadInt();
        ExpectSeparator(nullptr);
        if (n < 0 || n > kMaxKeyValues || AtEnd()) {
            SkipTemplate(1);
            return;
        }
        float values[kMaxKeyValues] = {};
        for (int i = 0; i < n; ++i) {
            values[i] = ReadFloat();
            ExpectSeparator(nullptr);
        }
        ExpectSeparator(nullptr);
        ExpectSeparator(nullptr);
        if (AtEnd())
            return;
        const float time = static_cast<float>(frame) / frameRate_;
        const ox_VECTOR first3 = {values[0], values[1], values[2]};
        switch (type) {
        case 0:
            if (ox_ROTKEY* key = target->AddRotationKey(time)) {
                // The file gives w first.
                const ox_QUAT q = {values[1], values[2], values[3], values[0]};
                key->SetQuaternion(&q);
            }
            break;
        case 1:
            if (ox_VECKEY* key = target->AddScaleKey(time))
                key->SetValue(&first3);
            break;
        case 2:
            if (ox_VECKEY* key = target->AddPositionKey(time))
                key->SetValue(&first3);
            break;
        case 3:
            if (ox_ROTKEY* key = target->AddRotationKey(time))
                key->SetEuler(&first3);
            break;
        default: break;
        }
    }
    NextToken();
}

bool TXSIReader::ParseCurveName(const std::string& name, std::string* parameter, int components[3]) {
    components[0] = components[1] = components[2] = -1;
    if (name.size() < 2)
        return false;
    const size_t last = name.find_last_of('-');
    if (last == std::string::npos || last == 0)
        return false;
    const size_t before = name.find_last_of('-', last - 1);
    if (before == std::string::npos || before == 0) {
        const std::string tail = name.substr(last + 1);
        if (tail != "FOV" && tail != "ROLL")
            return false;
        *parameter = tail;
        return true;
    }
    *parameter = name.substr(before + 1, last - before - 1);
    for (size_t i = 0; i < 3 && last + 1 + i < name.size(); ++i) {
        switch (name[last + 1 + i]) {
        case 'X':
        case 'x': components[i] = 0; break;
        case 'Y':
        case 'y': components[i] = 1; break;
        case 'Z':
        case 'z': components[i] = 2; break;
        default: break;
        }
    }
    return true;
}

int TXSIReader::InterpolationOf(const char* name) {
    const struct {
        const char* upper;
        const char* lower;
        int code;
    } kNames[] = {{"CONSTANT", "constant", 0}, {"HERMITE", "hermite", 1}, {"LINEAR", "linear", 2}, {"CUBIC", "cubic", 3}};
    for (const auto& n : kNames)
        if (std::strcmp(name, n.upper) == 0 || std::strcmp(name, n.lower) == 0)
            return n.code;
    return -1;
}

int TXSIReader::ReadFCurve(ox_NODE* node, ox_NODE* interest) {
    ox_ANIMATION* animation = Animation();
    if (!animation || !node)
        return SkipTemplate(0);
    std::string name;
    std::string parameter;
    int components[3] = {-1, -1, -1};
    if (!ReadNameToBrace(&name))
        return 0;
    const bool parsed = !name.empty() && ParseCurveName(name, &parameter, components);
    // A curve that fails is passed over to its end, so that what holds it reads on from there.
    if (ReadFCurveBody(node, interest, parsed, &parameter, components))
        return 1;
    if (!AtEnd())
        SkipTemplate(1);
    return 0;
}

int TXSIReader::ReadFCurveBody(ox_NODE* node, ox_NODE* interest, bool parsed, std::string* name,
                               int components[3]) {
    ox_ANIMATION* animation = Animation();
    ox_NODE_ANIMATION* own = animation->GetNodeAnimation(node);
    ox_NODE_ANIMATION* looked = interest ? animation->GetNodeAnimation(interest) : nullptr;
    std::string& parameter = *name;
    std::string text;
    if (!ReadName(&text))
        return 0;
    ExpectSeparator("tReadFCurve - expected");
    if (!ReadName(&text))
        return 0;
    if (!parsed)
        parsed = ParseCurveName("XXX-" + text, &parameter, components);
    if (!parsed)
        return Message("tReadFCurve: curve name not understood", 1);
    ExpectSeparator("tReadFCurve - expected 001");
    if (!ReadName(&text))
        return 0;
    const int interpolation = InterpolationOf(text.c_str());
    if (interpolation < 0)
        return Message("tReadFCurve: unknown interpolation", 1);
    ExpectSeparator("tReadFCurve - expected 002");
    const int valueCount = ReadInt();
    ExpectSeparator("tReadFCurve - expected 003");
    ReadInt();
    ExpectSeparator("tReadFCurve - expected 003");
    const int keyCount = ReadInt();
    ExpectSeparator("tReadFCurve - expected 003");
    // Hermite values carry two tangent numbers, cubic ones four; neither is used.
    const int extra = interpolation == 1 ? 2 : interpolation == 3 ? 4 : 0;
    if (AtEnd() || !Fits(valueCount, kMinNumberBytes))
        return Message("tReadFCurve: value count does not fit the file", 1);
    const int64_t numbersPerKey = 1 + static_cast<int64_t>(valueCount) * (1 + extra);
    if (!Fits(keyCount, numbersPerKey * kMinNumberBytes))
        return Message("tReadFCurve: key count does not fit the file", 1);

    bool undefinedTime = false;
    for (int k = 0; k < keyCount; ++k) {
        const float frame = ReadFloat();
        // Values past the third are read and dropped: a key sets at most three components.
        float values[3] = {};
        for (int i = 0; i < valueCount; ++i) {
            if (i == 0 && !ExpectSeparator(nullptr))
                return Message("tReadFCurve: key cut short", 1);
            const float value = ReadFloat();
            if (!ExpectSeparator(nullptr))
                return Message("tReadFCurve: key cut short", 1);
            for (int e = 0; e < extra; ++e) {
                ReadFloat();
                ExpectSeparator(nullptr);
            }
            if (i < 3)
                values[i] = value;
        }
        if (AtEnd())
            return 0;
        const float time = frame / frameRate_;
        if (!std::isfinite(time)) {
            if (!undefinedTime)
                Message(kUndefinedKeyTime, 2);
            undefinedTime = true;
            continue;
        }
        const auto mapped = [&](ox_VECTOR* v) {
            float* c[3] = {&v->x, &v->y, &v->z};
            for (int i = 0; i < 3; ++i)
                if (components[i] >= 0)
                    *c[components[i]] = values[i];
        };
        const auto setVector = [&](ox_VECKEY* key) {
            if (!key)
                return;
            ox_VECTOR v = {0, 0, 0};
            key->GetValue(&v);
            mapped(&v);
            key->SetValue(&v);
        };
        // The values are kept axis by axis too: completion fills the axes this curve leaves out.
        const auto record = [&](ox_NODE_ANIMATION* target, int channel) {
            std::array<AxisCurve, 3>& axes = channelCurves_[{target, channel}];
            for (int i = 0; i < 3; ++i) {
                if (components[i] < 0)
                    continue;
                AxisCurve& axis = axes[static_cast<size_t>(components[i])];
                axis.keys.emplace_back(time, values[i]);
                axis.constant = interpolation == 0;
            }
        };
        if (parameter == "TRANSLATION" || parameter == "POSITION") {
            setVector(own->AddPositionKey(time));
            record(own, kPositionChannel);
        } else if (parameter == "INTEREST") {
            if (looked) {
                setVector(looked->AddPositionKey(time));
                record(looked, kPositionChannel);
            }
        } else if (parameter == "SCALING") {
            setVector(own->AddScaleKey(time));
            record(own, kScaleChannel);
        } else if (parameter == "ROLL") {
            ox_KEYTRACK* track = animation->GetValueTrack(node, kRollProperty);
            if (ox_VALUEKEY* key = track ? track->AddKey(time) : nullptr)
                key->SetFloat(AngleToRadians(90.0f) - AngleToRadians(values[0]));
            if (k > 0)
                node->SetProperty(kRollProperty, 0);
        } else if (parameter == "FOV") {
            ox_KEYTRACK* track = animation->GetValueTrack(node, kFovProperty);
            if (ox_VALUEKEY* key = track ? track->AddKey(time) : nullptr)
                key->SetFloat(AngleToRadians(values[0]));
        } else if (parameter == "ROTATION") {
            if (ox_ROTKEY* key = own->AddRotationKey(time)) {
                const ox_VECTOR zero = {0, 0, 0};
                if (key->GetMode() != ox_ROTKEY::kEuler)
                    key->SetEuler(&zero);
                ox_VECTOR angles = zero;
                int order = kOxEulerXYZ;
                key->GetEuler(&angles, &order);
                for (float& value : values)
                    value = AngleToRadians(value);
                mapped(&angles);
                key->SetEulerOrdered(&angles, order);
                record(own, kRotationChannel);
            }
        }
    }
    return SkipTemplate(1);
}

int TXSIReader::ReadEnvelopeList() {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    const int count = ReadInt();
    ExpectSeparator(nullptr);
    if (AtEnd() || !Fits(count, kMinEnvelopeBytes))
        return Message("ReadEnvelopeList: envelope count does not fit the file", 1);
    for (int i = 0; i < count; ++i) {
        if (!NextTokenSkipComments() || !TokenIs("SI_Envelope") || !ReadEnvelope())
            return 0;
    }
    ox_LIST* meshes = scene_->View(ox_SCENE::kViewMeshes);
    for (int i = 0; meshes && i < meshes->GetCount(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(meshes->Get(i));
        if (auto* skin = static_cast<ox_SKIN*>(mesh ? mesh->FindSkin() : nullptr))
            skin->Compile();
    }
    return NextTokenSkipComments() && TokenIs("}") ? 1 : 0;
}

int TXSIReader::ReadEnvelope() {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    ox_LIST* meshes = scene_->View(ox_SCENE::kViewMeshes);
    ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes);
    // The mesh of the name; with anyKind, in a file of our own exporter, else any node of the name:
    // a bone or null model there became the null that took its place (JoinsModels).
    const auto find = [&](ox_NODE** out, bool anyKind) {
        if (!NextToken())
            return false;
        const std::string name = TakeName();
        *out = meshes && !name.empty() ? static_cast<ox_NODE*>(meshes->FindByName(name.c_str())) : nullptr;
        if (!*out && anyKind && JoinsModels() && nodes && !name.empty())
            *out = static_cast<ox_NODE*>(nodes->FindByName(name.c_str()));
        return true;
    };
    ox_NODE* model = nullptr;
    if (!find(&model, /*anyKind=*/false))
        return 0;
    if (!model)
        return SkipTemplate(1);
    ExpectSeparator(nullptr);
    // The skinned mesh: the model's first child mesh with vertices, else the model itself.
    auto* skinned = static_cast<ox_MESH*>(model);
    for (int i = 0; i < meshes->GetCount(); ++i) {
        auto* mesh = static_cast<ox_MESH*>(meshes->Get(i));
        if (mesh && mesh->Parent() == model && mesh->vertexCount > 0) {
            skinned = mesh;
            break;
        }
    }
    skinned->SetFlags(skinned->Flags() | kSkinnedFlag);
    ox_NODE* deformer = nullptr;
    if (!find(&deformer, /*anyKind=*/true))
        return 0;
    if (!deformer)
        return SkipTemplate(1);
    ExpectSeparator(nullptr);
    deformer->SetFlags(deformer->Flags() | kDeformerFlag);
    if (!deformer->PivotMatrix()) {
        ox_MATRIX bind;
        deformer->GetMatrix(&bind);
        deformer->SetPivotMatrix(&bind);
    }
    auto* skin = static_cast<ox_SKIN*>(scene_->GetSkin(skinned));
    const int count = ReadInt();
    ExpectSeparator(nullptr);
    if (AtEnd() || !Fits(count, 2 * kMinNumberBytes))
        return Message("ReadEnvelope: weight count does not fit the file", 1);
    for (int i = 0; i < count; ++i) {
        const int vertex = ReadInt();
        ExpectSeparator(nullptr);
        const float weight = ReadFloat();
        ExpectSeparator(nullptr);
        if (AtEnd())
            return 0;
        // The skin passes over weights not above 0, vertices outside the mesh and a second
        // weight of the same node for one vertex.
        if (skin)
            skin->AddInfluence(vertex, deformer, weight * 0.01f);
    }
    return SkipTemplate(1);
}

void TXSIReader::ForgetCurves(ox_NODE_ANIMATION* animation) {
    for (int channel : {kPositionChannel, kRotationChannel, kScaleChannel})
        channelCurves_.erase({animation, channel});
}

std::array<float, 9> TXSIReader::OwnValues(const ox_NODE* node) const {
    if (const auto it = transformValues_.find(node); it != transformValues_.end())
        return it->second;
    std::array<float, 9> values = {1, 1, 1, 0, 0, 0, 0, 0, 0};
    const ox_MATRIX* local = LocalTransform(node);
    float translation[3] = {}, angles[3] = {}, scaling[3] = {}, shear[3] = {}, perspective[4] = {};
    if (local && XsiApi()->MatrixDecompose(local, translation, angles, scaling, shear, perspective))
        for (size_t a = 0; a < 3; ++a) {
            values[a] = scaling[a];
            values[3 + a] = angles[a];
            values[6 + a] = translation[a];
        }
    return values;
}

void TXSIReader::CompleteCurves() {
    for (auto& [target, axes] : channelCurves_) {
        ox_NODE_ANIMATION* a = target.first;
        const int channel = target.second;
        const std::array<float, 9> own = OwnValues(a->GetNode());
        // The own values of this channel: translation, rotation or scale.
        const size_t first = channel == kPositionChannel ? 6 : channel == kRotationChannel ? 3 : 0;
        std::vector<float> times;
        for (AxisCurve& axis : axes) {
            std::stable_sort(axis.keys.begin(), axis.keys.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            for (size_t k = 0; k < axis.keys.size(); ++k) {
                times.push_back(axis.keys[k].first);
                // The engine plays keys along straight lines: a constant curve steps through a key
                // that holds its value until just before the next.
                float held = 0;
                if (axis.constant && k > 0 && StepHoldTime(axis.keys[k - 1].first, axis.keys[k].first, &held))
                    times.push_back(held);
            }
        }
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        for (const float time : times) {
            float v[3];
            for (size_t i = 0; i < 3; ++i)
                v[i] = axes[i].keys.empty() ? own[first + i] : CurveValue(axes[i].keys, axes[i].constant, time);
            const ox_VECTOR value = {v[0], v[1], v[2]};
            if (channel == kRotationChannel) {
                ox_ROTKEY* key = a->AddRotationKey(time);
                if (!key)
                    continue;
                ox_VECTOR angles = value;
                int order = kOxEulerXYZ;
                if (key->GetMode() == ox_ROTKEY::kEuler)
                    key->GetEuler(&angles, &order);
                key->SetEulerOrdered(&value, order);
                continue;
            }
            ox_VECKEY* key = channel == kPositionChannel ? a->AddPositionKey(time) : a->AddScaleKey(time);
            if (key)
                key->SetValue(&value);
        }
    }
    channelCurves_.clear();
}

void TXSIReader::CompleteAnimation() {
    if (!animation_)
        return;
    CompleteCurves();
    ox_MATRIX identity;
    XsiApi()->MatrixIdentity(&identity);
    // Nodes animated in some of position, rotation and scale keep the translation of their own
    // transform: the engine would otherwise take the missing track's value as zero.
    for (int i = 0; i < animation_->GetNodeAnimationCount(); ++i) {
        ox_NODE_ANIMATION* a = animation_->GetNodeAnimationAt(i);
        if (!a)
            continue;
        const int position = a->GetKeyCount(kOxTrackPosition);
        const int rotation = a->GetKeyCount(kOxTrackRotation);
        const int scale = a->GetKeyCount(kOxTrackScale);
        const bool some = position || rotation || scale;
        const bool all = position && rotation && scale;
        const ox_MATRIX* local = LocalTransform(a->GetNode());
        if (!some || all || !local || position)
            continue;
        float translation[3] = {};
        float angles[3] = {};
        float scaling[3] = {};
        float shear[3] = {};
        float perspective[4] = {};
        if (!XsiApi()->MatrixDecompose(local, translation, angles, scaling, shear, perspective))
            continue;
        if (translation[0] == 0 && translation[1] == 0 && translation[2] == 0)
            continue;
        if (ox_VECKEY* key = a->AddPositionKey(0)) {
            const ox_VECTOR t = {translation[0], translation[1], translation[2]};
            key->SetValue(&t);
        }
    }
    // The nodes this import made that can hold others (meshes, lights, cameras and nulls) play
    // from their own transforms, moving or not: the engine plays a child whose parent has no node
    // animation as if its own transform placed it in the world. A scene the file was merged into
    // keeps its other nodes' animation as it was.
    ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes);
    for (int i = 0; nodes && i < nodes->GetCount(); ++i) {
        auto* node = static_cast<ox_NODE*>(nodes->Get(i));
        if (!node || earlierNodes_.count(node) || !HoldsChildren(node->NodeType()))
            continue;
        ox_NODE_ANIMATION* a = animation_->GetNodeAnimation(node);
        if (!a)
            continue;
        const ox_MATRIX* local = LocalTransform(node);
        a->SetBaseMatrix(local ? local : &identity);
    }
    animation_->SetRate(frameRate_);
    animation_->Prepare(7);
}
