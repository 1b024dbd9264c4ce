// The item blocks of a scene: objects, object layers, nulls, lights, cameras and bones.
#include <cmath>
#include <cstring>

#include "lwo_module.h"
#include "lws_internal.h"
#include "lws_reader.h"
#include "ox_animation.h"
#include "ox_scene.h"

namespace {

// The flags each block loop below hands to ReadLine; a loop ends when ReadLine returns false, and
// AddCamera alone reads one line with kSplit by itself.
constexpr int kSplitAndStop = TLWSReader::kSplit | TLWSReader::kStopAtBlock;
// NameFromPath cuts a file name to this many characters before it drops the extension.
constexpr size_t kNameChars = 259;
constexpr float kDegreesToRadians = 0.017453292519943295f;
// Colours of scenes below version 3 are written 0-255.
constexpr uint32_t kByteColourScaleBits = 0x3B808081;  // 1 / 255 as the older reader rounds it
constexpr int kOpacityTrack = 210;
constexpr int kLightColourTrack = 400;
constexpr int kLightIntensityTrack = 401;
constexpr int kFieldOfViewTrack = 501;
constexpr int kFitBoth = 3;
constexpr int32_t kBoneActive = 0x1;
constexpr int32_t kBoneLimitedRange = 0x2;
constexpr int32_t kBoneStrengthScaled = 0x4;

// Copies the bit pattern into a float with memcpy, so the scale is exactly that float and not a
// decimal literal's rounding; version 1 and 2 light colours are multiplied by it, so 255 comes out
// near 1.0.
float ByteColourScale() {
    float scale;
    std::memcpy(&scale, &kByteColourScaleBits, sizeof scale);
    return scale;
}

// Exactly eight hexadecimal digits in either case: "10000000" passes, "1000000" (seven) and
// "1000000g" fail.
bool IsHexWord(std::string_view word) {
    if (word.size() != 8)
        return false;
    for (char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// A positive count from GetName into a two-byte buffer is taken to mean the node already has a
// name.
bool HasName(ox_NODE* node) {
    char first[2] = {};
    return node->GetName(first, sizeof first) > 0;
}

void AppendDescription(ox_NODE* node, const std::u16string& text) {
    node->SetProperty(4, reinterpret_cast<intptr_t>(text.c_str()));
}

}  // namespace

// Items are numbered from 1 in the order they are made, so the third item gets 3; that number is
// what parent and target indices refer to. The new item also becomes current_. Each item is held
// by a unique_ptr, so the pointer stays valid as items_ grows.
LwsItem* TLWSReader::NewItem(ox_NODE* node) {
    auto item = std::make_unique<LwsItem>();
    item->node = node;
    item->number = static_cast<int>(items_.size()) + 1;
    items_.push_back(std::move(item));
    current_ = items_.back().get();
    return current_;
}

// Scans from the newest item back to the nearest mesh; with none it falls back to the newest item
// of any kind, and to null only when there are no items.
LwsItem* TLWSReader::LastObjectItem() {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if ((*it)->node && (*it)->node->NodeType() == kOxNodeMesh)
            return it->get();
    return items_.empty() ? nullptr : items_.back().get();
}

// Fetched once and kept in the item; it stays null without a scene animation or a node, and a null
// result is asked for again on the next call.
ox_NODE_ANIMATION* TLWSReader::NodeAnimation(LwsItem* item) {
    if (!item->animation && animation_ && item->node)
        item->animation = animation_->GetNodeAnimation(item->node);
    return item->animation;
}

// A backslash is looked for first and a forward slash only when there is none, so
// "C:\obj\cube.lwo" and "obj/cube.lwo" both name "cube". The cut comes before the dot search, so
// an over-long name keeps its extension only if it lies past the cut.
void TLWSReader::NameFromPath(ox_NODE* node, std::string_view path) {
    if (path.empty() || !node)
        return;
    size_t slash = path.find_last_of('\\');
    if (slash == std::string_view::npos)
        slash = path.find_last_of('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name.size() > kNameChars)
        name.resize(kNameChars);
    if (const size_t dot = name.find_last_of('.'); dot != std::string::npos)
        name.resize(dot);
    node->SetName(name.c_str());
}

// Only the first parent line counts: a later ParentItem or ParentObject finds parentIndex already
// set. The top four bits give the kind and the low sixteen a zero-based index, made one-based like
// item numbers: "10000002" gives kind 1 and index 3.
void TLWSReader::ReadParentItem(LwsItem* item) {
    const uint32_t id = AsHex(argument_);
    if (item->parentIndex != -1)
        return;
    item->parentItemId = id;
    item->parentKind = static_cast<int>(id >> 28);
    item->parentIndex = static_cast<int>(id & 0xFFFF) + 1;
}

// The edge angle is split evenly about the cone: the defaults 30 and 5 give an outer 32.5 and an
// inner 27.5 degrees, about 0.567 and 0.480 radians.
void SpotConeOf(float coneDegrees, float edgeDegrees, float* outer, float* inner) {
    *outer = coneDegrees * kDegreesToRadians + edgeDegrees * kDegreesToRadians / 2;
    *inner = coneDegrees * kDegreesToRadians - edgeDegrees * kDegreesToRadians / 2;
}

// The target is kept as a hexadecimal item id, flagged so it is matched by id; TargetObject
// instead stores a plain number with the flag cleared.
void TLWSReader::ReadTargetItem(LwsItem* item) {
    item->target = static_cast<int>(AsHex(argument_));
    item->targetIsId = 1;
}

// The number is taken as written, without the +1 that ReadParentItem adds.
void TLWSReader::ReadParentObject(LwsItem* item) {
    if (item->parentIndex == -1)
        item->parentIndex = AsInt(argument_);
}

// Numbers missing from the line stay zero. The pivot is kept in the item even when there is no
// animation to hand it to.
void TLWSReader::ReadPivot(LwsItem* item) {
    ox_NODE_ANIMATION* animation = NodeAnimation(item);
    float v[3] = {};
    (void)ScanFloats(argument_, v, 3);
    std::memcpy(item->pivot, v, sizeof v);
    item->hasPivot = 1;
    if (!animation)
        return;
    const ox_VECTOR pivot = {v[0], v[1], v[2]};
    animation->SetPivot(&pivot);
    animation->SetFlags(animation->GetFlags() | 0x10);
}

// Acts on the newest mesh item, not the current one, so a morph line inside a bone or layer block
// reaches its object. "(envelope)" in any case means the envelope follows on the next lines; its
// status is not checked.
void TLWSReader::ReadMorphAmount() {
    LwsItem* object = LastObjectItem();
    if (!EqualsNoCase(argument_, "(envelope)")) {
        object->morphAmount = AsFloat(argument_);
        return;
    }
    int status = 0;
    object->morphEnvelope = ReadEnvelope(&status);
}

// The masked bits themselves are passed, not 0 or 1: a value of 6 passes 2 and 4, a value of 1
// passes 0 and 0.
void TLWSReader::ReadShadowOptions(LwsItem* item) {
    const int v = AsInt(argument_);
    item->node->SetProperty(101, v & 2);
    item->node->SetProperty(102, v & 4);
}

// The id is dropped only when a blank follows it, so a line holding a lone eight-digit hexadecimal
// word keeps it as the name.
std::string_view TLWSReader::SkipItemId(std::string_view text) const {
    // From version 4 an item id stands before the name: "10000000 simple_cube.lwo". What follows
    // it is the name whole, whatever punctuation it holds.
    if (version_ < 4)
        return text;
    size_t e = 0;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t')
        ++e;
    if (e < text.size() && IsHexWord(text.substr(0, e)))
        return SkipBlanks(text.substr(e));
    return text;
}

int TLWSReader::LoadObject(int isNull) {
    LwsItem* item = NewItem(nullptr);
    const std::string name(SkipItemId(argument_));
    ox_NODE* node = nullptr;
    std::u16string found;
    if (!isNull && !name.empty()) {
        // When the file is not found, the path is cleared so that the link records an empty path
        // and no load is tried.
        const int exists = FindObjectFile(name, &found);
        if (exists)
            LoadFound(found, -1, &node);
        else
            found.clear();
        scene_->AddLink(Utf8ToWide(name).c_str(), found.c_str(), reinterpret_cast<intptr_t>(u"Object"), 0);
    }
    // A block still gets a mesh when there is no file or the load gave no node; only a failed
    // CreateMesh fails the block.
    if (!node) {
        node = scene_->CreateMesh();
        if (!node)
            return 0;
    } else {
        AppendDescription(node, u"file : " + found + u" \r\n");
    }
    item->node = node;
    // A name from the loaded file is kept; the path's name is used only when it gave none.
    if (!HasName(node))
        NameFromPath(node, name);

    // An object's block closes with its shadow options; a null's, which has none, with its motion
    // and the motion's behaviour lines.
    bool closed = false;
    while (ReadLine(kSplitAndStop)) {
        if (IsKeyword("MorphTarget")) {
            item->morphTarget = AsInt(argument_);
        } else if (IsKeyword("Metamorph")) {
            item->morphAmount = ReadValue(item, 0);
        } else if (IsKeyword("ObjDissolve")) {
            item->dissolve = ReadValue(item, 0);
        } else if (IsKeyword("ParentItem")) {
            ReadParentItem(item);
        } else if (IsKeyword("ParentObject")) {
            ReadParentObject(item);
        } else if (IsKeyword("LockedChannels")) {
            item->lockedChannels = AsInt(argument_);
        } else if (IsKeyword("PivotPoint") || IsKeyword("PivotPosition")) {
            ReadPivot(item);
        } else if (IsKeyword("ObjectMotion")) {
            if (!ReadMotion(item))
                return 0;
            // Once set, closed stays set; for an object, not a null, a motion never closes the
            // block.
            closed = closed || (isNull && motionClosed_);
        } else if (IsKeyword("ShadowOptions")) {
            ReadShadowOptions(item);
            closed = true;
        } else if (IsKeyword("AddBone")) {
            // The bone chain reads the rest of the block, so BlockEnded is not reached on this
            // path.
            return AddBone(item->number, item);
        }
    }
    BlockEnded(closed);
    return 1;
}

// A line without a leading layer number gives an empty mesh, and no further lines are read for it.
int TLWSReader::LoadObjectLayer() {
    LwsItem* item = NewItem(nullptr);
    const std::string_view argument = argument_;
    int layer = 0;
    std::string_view afterLayer;
    if (!TakeInt(argument, &layer, &afterLayer)) {
        item->node = scene_->CreateMesh();
        return item->node ? 1 : 0;
    }
    // The path is the rest of the line after the layer and an id: "[3]" when the next word begins
    // with '[', else the hexadecimal item id of newer versions. A ']' further on belongs to the
    // file's name.
    std::string_view path = SkipBlanks(afterLayer);
    const size_t bracket = path.find(']');
    if (!path.empty() && path[0] == '[' && bracket != std::string_view::npos)
        path = SkipBlanks(path.substr(bracket + 1));
    else
        path = SkipItemId(path);
    const std::string name(path);
    ox_NODE* node = nullptr;
    std::u16string found;
    if (!name.empty() && FindObjectFile(name, &found)) {
        // Layers are numbered from 1 in the line and from 0 for LoadFound: "2 10000001 box.lwo"
        // loads layer index 1 of box.lwo.
        LoadFound(found, layer - 1, &node);
        if (node)
            AppendDescription(node, u"file : " + found + u" , Layer :" + Utf8ToWide(std::to_string(layer)) + u"\r\n");
        // The link's last argument is 0 when a node came from the file and 3 when none did.
        scene_->AddLink(Utf8ToWide(name).c_str(), found.c_str(), reinterpret_cast<intptr_t>(u"*Object"), node ? 0 : 3);
    }
    if (!node) {
        node = scene_->CreateMesh();
        if (!node)
            return 0;
    }
    item->node = node;
    if (!HasName(node))
        NameFromPath(node, name);

    bool closed = false;  // by the shadow options, as an object's block
    while (ReadLine(kSplitAndStop)) {
        if (IsKeyword("BoneFalloffType")) {
            const int n = AsInt(argument_);
            // 2, 3, 4 and 5 give 2, 4, 8 and 16, and anything else gives 1. The value is kept in
            // the reader and copied into each bone made after it.
            boneFalloff_ = n == 2 ? 2.0f : n == 3 ? 4.0f : n == 4 ? 8.0f : n == 5 ? 16.0f : 1.0f;
        } else if (IsKeyword("MorphTarget")) {
            LastObjectItem()->morphTarget = AsInt(argument_);
        } else if (IsKeyword("MorphAmount")) {
            ReadMorphAmount();
        } else if (IsKeyword("Metamorph")) {
            LastObjectItem()->morphAmount = ReadValue(current_, 0);
        } else if (IsKeyword("ObjectDissolve")) {
            // Unlike the object block, the dissolve here is read with the opacity track.
            item->dissolve = ReadValue(current_, kOpacityTrack);
        } else if (IsKeyword("ParentItem")) {
            ReadParentItem(item);
        } else if (IsKeyword("ShadowOptions")) {
            ReadShadowOptions(item);
            closed = true;
        } else if (IsKeyword("LockedChannels")) {
            item->lockedChannels = AsInt(argument_);
        } else if (IsKeyword("PivotPoint") || IsKeyword("PivotPosition")) {
            ReadPivot(item);
        } else if (IsKeyword("ObjectMotion")) {
            // A layer's motion never closes its block; only the shadow options do.
            if (!ReadMotion6(item))
                return 0;
        }
    }
    BlockEnded(closed);
    return 1;
}

int TLWSReader::AddLight() {
    ox_LIGHT* light = scene_->CreateLight();
    if (!light)
        return 0;
    LwsItem* item = NewItem(light);
    // The defaults hold when a spot light's block has no cone or edge line.
    float cone = 30.0f, edge = 5.0f;
    int result = 1;
    // A light's block closes with its type, a spot light's with its edge angle too.
    bool typed = false, edged = false;
    while (ReadLine(kSplitAndStop)) {
        if (IsKeyword("LightMotion")) {
            // On failure the loop stops, but the spot cone and direction below are still set; only
            // BlockEnded is skipped.
            if (!ReadMotion(item)) {
                result = 0;
                break;
            }
        } else if (IsKeyword("ParentObject")) {
            ReadParentObject(item);
        } else if (IsKeyword("ParentItem")) {
            ReadParentItem(item);
        } else if (IsKeyword("PivotPoint") || IsKeyword("PivotPosition")) {
            ReadPivot(item);
        } else if (IsKeyword("LockedChannels")) {
            item->lockedChannels = AsInt(argument_);
        } else if (IsKeyword("LightName")) {
            light->SetName(std::string(argument_).c_str());
        } else if (IsKeyword("LightRange")) {
            // One range fills both the inner and the outer range.
            const float r = ReadValue(item, 0);
            light->innerRange = r;
            light->range = r;
            light->falloffMode = 1;
        } else if (IsKeyword("LightColor")) {
            float colour[3];
            if (ReadColor(item, colour, version_ < 3 ? ByteColourScale() : 1.0f, kLightColourTrack))
                light->SetProperty(400, reinterpret_cast<intptr_t>(colour));
        } else if (IsKeyword("LgtIntensity") || IsKeyword("LightIntensity")) {
            const float intensity = ReadValue(item, kLightIntensityTrack);
            light->SetProperty(401, reinterpret_cast<intptr_t>(&intensity));
        } else if (IsKeyword("LightType")) {
            typed = true;
            // An unknown type number leaves the light's kind as CreateLight made it.
            switch (AsInt(argument_)) {
            case 0: light->kind = kOxLightInfinite; break;
            case 1: light->kind = kOxLightPoint; break;
            case 2: light->kind = kOxLightSpot; break;
            default: break;
            }
        } else if (IsKeyword("ConeAngle") || IsKeyword("LightConeAngle")) {
            cone = ReadValue(item, 0);
        } else if (IsKeyword("EdgeAngle") || IsKeyword("LightEdgeAngle")) {
            edge = ReadValue(item, 0);
            edged = true;
        } else if (IsKeyword("TargetObject")) {
            item->target = AsInt(argument_);
            item->targetIsId = 0;
        } else if (IsKeyword("TargetItem")) {
            ReadTargetItem(item);
        } else if (IsKeyword("ShadowCasting")) {
            light->SetProperty(101, AsInt(argument_));
        }
    }
    if (result)
        BlockEnded(typed && (light->kind != kOxLightSpot || edged));
    // Spot and infinite lights point along +Z; point lights keep their direction untouched.
    if (light->kind == kOxLightSpot) {
        SpotConeOf(cone, edge, &light->outer, &light->inner);
        light->direction = {0, 0, 1};
    } else if (light->kind == kOxLightInfinite) {
        light->direction = {0, 0, 1};
    }
    return result;
}

int TLWSReader::AddCamera(int begunByAddCamera) {
    ox_CAMERA* camera = scene_->CreateCamera();
    if (!camera)
        return 0;
    LwsItem* item = NewItem(camera);
    const ox_VECTOR ahead = {0, 0, 1};
    // The camera looks along +Z until a motion or target changes it.
    camera->SetTargetPoint(&ahead, 0);
    // Scenes between the two generations begin a camera with "AddCamera" and write its
    // "ShowCamera" line inside the block: that line belongs to this camera.
    bool showCameraTaken = !begunByAddCamera || version_ >= 3;
    bool closed = false;  // a camera's block closes with its zoom
    for (;;) {
        if (!ReadLine(kSplitAndStop)) {
            if (showCameraTaken || !stopKeyword_ || !EqualsNoCase(stopKeyword_, "ShowCamera"))
                break;
            showCameraTaken = true;
            ReadLine(kSplit);
            continue;
        }
        if (IsKeyword("CameraMotion")) {
            if (!ReadMotion(item))
                return 0;
        } else if (IsKeyword("CameraName")) {
            camera->SetName(std::string(argument_).c_str());
        } else if (IsKeyword("ParentObject")) {
            ReadParentObject(item);
        } else if (IsKeyword("ParentItem")) {
            ReadParentItem(item);
        } else if (IsKeyword("TargetItem")) {
            ReadTargetItem(item);
        } else if (IsKeyword("TargetObject")) {
            item->target = AsInt(argument_);
            item->targetIsId = 0;
        } else if (IsKeyword("ZoomFactor")) {
            // The zoom is turned into a field of view and the fit mode set to both; this line
            // closes the block.
            const float zoom = ReadValue(item, kFieldOfViewTrack);
            camera->SetFov(ZoomToFov(zoom));
            camera->SetFitMode(kFitBoth);
            closed = true;
        }
    }
    BlockEnded(closed);
    return 1;
}

int TLWSReader::AddBone(int parentIndex, LwsItem* owner) {
    // In the older grammar an "AddBone" line inside a bone's block ends it and begins the next
    // bone of the chain, under this one: a loop, so that a long chain needs no deep stack.
    for (;;) {
        LwsItem* next = nullptr;
        const int result = ReadBone(parentIndex, owner, &next);
        if (!next)
            return result;
        parentIndex = next->number;
        owner = next;
    }
}

// A parentIndex of -1 marks a bone at the top level, which gets no owner item. A nested bone takes
// the block's object: the first bone of item 1 gets owner 1, and the next bone of its chain, whose
// owner is that nested bone, also gets owner 1. The node parent is the owner passed in, so a
// chained bone hangs under the bone before it.
int TLWSReader::ReadBone(int parentIndex, LwsItem* owner, LwsItem** chained) {
    ox_BONE* bone = scene_->CreateBone();
    if (!bone)
        return 0;
    LwsItem* item = NewItem(bone);
    item->parentIndex = parentIndex;
    if (parentIndex != -1) {
        item->nested = 1;
        // The object of the block, also for the bones chained after the first.
        item->owner = owner && owner->nested ? owner->owner : owner;
    }
    if (owner && owner->node)
        bone->SetParent(owner->node);
    bone->falloff = boneFalloff_;
    OX_API* api = LwoApi();
    ox_MATRIX restTranslation, restRotation;
    // Both rest parts start as identity, so a missing rest line leaves its part unchanged.
    api->MatrixIdentity(&restTranslation);
    api->MatrixIdentity(&restRotation);
    float restLength = 0;

    bool closed = false;  // a bone's block closes with its motion and the motion's behaviour lines
    while (ReadLine(kSplitAndStop)) {
        if (IsKeyword("BoneName")) {
            bone->SetName(std::string(argument_).c_str());
        } else if (IsKeyword("BoneActive")) {
            // The engine makes its bones active: an inactive one has to say so.
            const int active = AsInt(argument_);
            // Any value but 0 or 1 leaves the active flag as it is.
            if (active == 1)
                bone->boneFlags |= kBoneActive;
            else if (active == 0)
                bone->boneFlags &= ~kBoneActive;
        } else if (IsKeyword("BoneRestPosition")) {
            float v[3] = {};
            // Fewer than three numbers leave the previous translation in place.
            if (ScanFloats(argument_, v, 3) == 3) {
                const ox_VECTOR t = {v[0], v[1], v[2]};
                api->MatrixIdentity(&restTranslation);
                api->MatrixSetTranslation(&restTranslation, &t);
            }
        } else if (IsKeyword("BoneRestDirection")) {
            // The line's numbers are heading, pitch and bank, in that order.
            float hpb[3] = {};
            if (ScanFloats(argument_, hpb, 3) == 3) {
                // Bank about Z, then pitch about X, then heading about Y.
                const float turns[3][3] = {{0, 0, hpb[2] * kDegreesToRadians},
                                           {hpb[1] * kDegreesToRadians, 0, 0},
                                           {0, hpb[0] * kDegreesToRadians, 0}};
                api->MatrixIdentity(&restRotation);
                for (const auto& angles : turns) {
                    ox_MATRIX turn;
                    api->MatrixIdentity(&turn);
                    api->MatrixRotateXYZ(&turn, angles);
                    api->MatrixPostMultiply(&restRotation, &turn);
                }
            }
        } else if (IsKeyword("BoneRestLength")) {
            // The bone runs from the origin along +Z for its length. The length is remembered only
            // for a ScaleBoneStrength line that comes after it.
            float length = 0;
            if (TakeFloat(argument_, &length)) {
                bone->start = {0, 0, 0};
                bone->end = {0, 0, length};
                restLength = length;
            }
        } else if (IsKeyword("MorphTarget")) {
            LastObjectItem()->morphTarget = AsInt(argument_);
        } else if (IsKeyword("MorphAmount")) {
            ReadMorphAmount();
        } else if (IsKeyword("BoneWeightMapName")) {
            item->weightMapName = std::string(argument_);
        } else if (IsKeyword("ScaleBoneStrength")) {
            // A scaled strength is the rest length read so far, and any later BoneStrength line is
            // ignored; a BoneStrength line before it is overwritten.
            if (AsInt(argument_) == 1) {
                bone->boneFlags |= kBoneStrengthScaled;
                bone->strength = restLength;
            }
        } else if (IsKeyword("BoneStrength")) {
            if (!(bone->boneFlags & kBoneStrengthScaled))
                (void)TakeFloat(argument_, &bone->strength);
        } else if (IsKeyword("BoneMinRange")) {
            // Either range line alone marks the bone as limited.
            bone->boneFlags |= kBoneLimitedRange;
            (void)TakeFloat(argument_, &bone->innerRadius);
        } else if (IsKeyword("BoneMaxRange")) {
            bone->boneFlags |= kBoneLimitedRange;
            (void)TakeFloat(argument_, &bone->outerRadius);
        } else if (IsKeyword("BoneMotion")) {
            if (!ReadMotion(item))
                return 0;
            // The rest matrix is built from the rest lines read so far, so rest lines after
            // BoneMotion do not reach the animation.
            closed = motionClosed_ != 0;
            if (ox_NODE_ANIMATION* animation = NodeAnimation(item)) {
                ox_MATRIX rest;
                api->MatrixMultiply(&restRotation, &restTranslation, &rest);
                animation->SetRestMatrix(&rest);
            }
        } else if (IsKeyword("ParentObject")) {
            ReadParentObject(item);
        } else if (IsKeyword("ParentItem")) {
            ReadParentItem(item);
        } else if (IsKeyword("AddBone")) {
            *chained = item;
            return 1;
        }
    }
    BlockEnded(closed);
    return 1;
}
