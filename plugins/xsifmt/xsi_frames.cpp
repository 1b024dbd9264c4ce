// The hierarchy templates: Frame and SI_Model become nodes, with their transforms, and hand what
// is nested in them to the other readers with the frame's node as parent.
#include "xsi_reader.h"

#include <cstring>

#include "ox_animation.h"
#include "ox_api.h"
#include "ox_keys.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_module.h"

namespace {

constexpr int kStringBytes = 260;
// The group model our own exporter may wrap a scene's models in.
constexpr char kGroupName[] = "Scene_Root";
// How near the identity a group's transform must be to stand for nothing: the written numbers
// of an identity give it exactly.
constexpr double kIdentityTolerance = 1e-9;

bool IsIdentity(const ox_MATRIX& m) { return XsiApi()->MatrixIsIdentity(&m, kIdentityTolerance) != 0; }

// Whether the node animation holds the identity at every key of its tracks, and so between them.
bool StandsStill(ox_NODE_ANIMATION* animation) {
    for (int track : {kOxTrackPosition, kOxTrackRotation, kOxTrackScale, kOxTrackMorph})
        for (int i = 0, n = animation->GetKeyCount(track); i < n; ++i) {
            if (track == kOxTrackMorph)
                return false;
            ox_KEY* key = animation->GetKey(track, i);
            ox_MATRIX m;
            if (!key || !animation->Evaluate(key->time, &m, nullptr) || !IsIdentity(m))
                return false;
        }
    ox_MATRIX post;
    return !animation->GetPostMatrix(&post) || IsIdentity(post);
}

constexpr char kKinematicsWarning[] =
    "This file contains Inverse Kinematics and may appear incorrectly. To correct this problem, you will "
    "need to re-export the dotxsi file from Softimage. To export without kinematics, choose \"Convert to "
    "FK (with NULLs)\" ";

}  // namespace

const ox_MATRIX* TXSIReader::LocalTransform(const ox_NODE* node) const {
    const auto it = localTransforms_.find(node);
    return it == localTransforms_.end() ? nullptr : &it->second;
}

// A Frame or SI_Model not yet closed, with what its body has set so far.
struct TXSIReader::OpenFrame {
    ox_MESH* frame;
    std::string name;
    ox_NODE* parent;
    MATERIAL3D* inherited;  // the material the frame's nested frames take
    MATERIAL3D* local;      // the material its own NURBS surfaces take
    // The node that stands for the model: the frame, or the object of its own that took its place.
    ox_NODE* node;
    // Only the first node a model's body makes can be the model's own object.
    bool first;
};

int TXSIReader::OpenFrameOf(ox_NODE* parent, MATERIAL3D* inherited, std::vector<OpenFrame>* open) {
    ox_MESH* frame = scene_->CreateMesh();
    if (!frame)
        return 0;
    std::string name;
    if (!ReadNameToBrace(&name))
        return 0;
    if (!name.empty())
        frame->SetName(name.c_str());
    ApplyParent(frame, parent);
    open->push_back({frame, std::move(name), parent, inherited, inherited, frame, JoinsModels()});
    return 1;
}

int TXSIReader::ReadFrame(ox_NODE* parent, MATERIAL3D* inherited) {
    // Frames nest as deep as the file goes: the frames not yet closed are kept here rather than
    // on the call stack, so a chain of any length is read in constant stack.
    std::vector<OpenFrame> open;
    if (!OpenFrameOf(parent, inherited, &open))
        return 0;
    // Once the data has ended, every frame still open fails with it; the first failure is
    // reported and the others would only repeat it.
    bool cutReported = false;
    while (true) {
        const int result = ReadFrameBody(&open);
        if (result < 0)
            continue;  // a nested frame was opened: its body is read next
        open.pop_back();
        if (open.empty())
            return result;
        if (result)
            continue;
        if (!AtEnd() || !cutReported)
            Message("Frame read error", 1);
        cutReported = cutReported || AtEnd();
    }
}

int TXSIReader::ReadFrameBody(std::vector<OpenFrame>* open) {
    while (NextTokenSkipComments()) {
        // Taken afresh for each item: opening a nested frame moves the stack's entries.
        OpenFrame& f = open->back();
        if (TokenIs("}")) {
            if (f.node == f.frame && !f.parent)
                DropGroupModel(f.frame, f.name);
            return 1;
        }
        const bool makesNode = TokenIs("Mesh") || TokenIs("Frame") || TokenIs("SI_Model") || TokenIs("SI_Mesh") ||
                               TokenIs("SI_Light") || TokenIs("SI_Null") || (TokenIs("SI_IK_Joint") && joints_) ||
                               TokenIs("SI_Camera") || TokenIs("XSI_SurfaceMesh");
        const bool own = f.first && makesNode;
        f.first = f.first && !makesNode;
        int result = 1;
        ox_NODE* made = nullptr;
        if (TokenIs("Mesh")) {
            result = ReadMesh(f.node);
        } else if (TokenIs("Frame") || TokenIs("SI_Model")) {
            if (OpenFrameOf(f.node, f.inherited, open))
                return -1;
            result = 0;
        } else if (TokenIs("SI_Mesh")) {
            result = ReadSIMesh(f.node, own ? f.frame : nullptr);
        } else if (TokenIs("SI_Light")) {
            result = ReadLight(f.node, &made);
        } else if (TokenIs("SI_Null")) {
            result = ReadNull(f.node, &made);
        } else if (TokenIs("SI_IK_Joint") && joints_) {
            result = ReadJoint(f.node);
        } else if (TokenIs("SI_Camera")) {
            result = ReadCamera(f.node, &made);
        } else if (TokenIs("SI_FCurve")) {
            result = ReadFCurve(f.node, nullptr);
        } else if (TokenIs("XSI_SurfaceMesh")) {
            if (!ReadNurbsSurface(f.node, f.local))
                return 0;
            continue;
        } else if (TokenIs("SI_IK_Root") || TokenIs("SI_IK_Effector")) {
            Message(kKinematicsWarning, 2);
            continue;
        } else if (TokenIs("SI_GlobalMaterial")) {
            if (!ReadGlobalMaterial(&f.local, &f.inherited))
                return 0;
            continue;
        } else if (TokenIs("SI_Transform")) {
            if (!ReadTransform(f.node, f.parent))
                return 0;
            continue;
        } else if (TokenIs("FrameTransformMatrix")) {
            result = ReadFrameTransformMatrix(f.node, f.parent);
        } else {
            result = SkipTemplate(0);
        }
        if (made && own && result)
            f.node = JoinModel(f.frame, f.name, made);
        if (!result)
            Message("Frame read error", 1);
    }
    // The data ended before the frame's closing brace: the file was cut, and the frame with it.
    return 0;
}

bool TXSIReader::IsNamed(ox_NAMED* object, const std::string& name) {
    // Room for one byte more than the name: a longer stored name shows as longer.
    std::string stored(name.size() + 2, '\0');
    const int length = object->GetName(stored.data(), static_cast<int>(stored.size()));
    return length >= 0 && static_cast<size_t>(length) == name.size() && stored.compare(0, name.size(), name) == 0;
}

ox_NODE* TXSIReader::JoinModel(ox_MESH* frame, const std::string& name, ox_NODE* object) {
    if (!object || !IsNamed(object, name))
        return frame;
    ox_NODE_ANIMATION* own = animation_ ? animation_->FindNodeAnimation(object) : nullptr;
    if (own && own->HasKeys())
        return frame;
    // The object was read at the identity in the frame's space: its matrix is the frame's already.
    object->SetParent(frame->Parent());
    if (const ox_MATRIX* pivot = frame->PivotMatrix())
        object->SetPivotMatrix(pivot);
    if (const ox_MATRIX* local = LocalTransform(frame)) {
        const ox_MATRIX kept = *local;
        localTransforms_.erase(frame);
        localTransforms_[object] = kept;
    }
    if (const auto values = transformValues_.find(frame); values != transformValues_.end()) {
        const std::array<float, 9> kept = values->second;
        transformValues_.erase(values);
        transformValues_[object] = kept;
    }
    if (ox_NODE_ANIMATION* moved = animation_ ? animation_->FindNodeAnimation(frame) : nullptr) {
        // A camera's roll or field-of-view curve leaves it an empty node animation of its own.
        if (own) {
            ForgetCurves(own);
            animation_->DeleteNodeAnimation(own);
        }
        moved->SetNode(object);
    }
    // Destroying a node costs a pass over the scene: the frames go together once the file is read.
    // Till then the frame is an empty mesh that no look-up by name or parent finds.
    frame->SetName(nullptr);
    frame->SetParent(nullptr);
    joinedFrames_.push_back(frame);
    return object;
}

void TXSIReader::DropJoinedFrames() {
    if (joinedFrames_.empty())
        return;
    const std::vector<ox_NODE*> frames = std::move(joinedFrames_);
    joinedFrames_.clear();
    if (scene_->GetInfo(kOxInfoDestroyNodes, nullptr) == 1) {
        scene_->DestroyNodes(frames.data(), static_cast<int>(frames.size()));
        return;
    }
    for (ox_NODE* frame : frames)
        frame->Destroy();
}

void TXSIReader::DropGroupModel(ox_MESH* frame, const std::string& name) {
    if (!JoinsModels() || name != kGroupName || frame->Parent() || frame->vertexCount > 0 || frame->faceCount > 0 ||
        frame->PivotMatrix() || !IsIdentity(frame->Matrix()))
        return;
    // Sampled curves of a group hold the identity at every sample.
    ox_NODE_ANIMATION* animation = animation_ ? animation_->FindNodeAnimation(frame) : nullptr;
    if (animation && !StandsStill(animation))
        return;
    if (ox_LIST* nodes = scene_->View(ox_SCENE::kViewNodes))
        for (int i = 0, n = nodes->GetCount(); i < n; ++i)
            if (auto* node = static_cast<ox_NODE*>(nodes->Get(i)); node && node->Parent() == frame)
                node->SetParent(nullptr);
    if (animation) {
        ForgetCurves(animation);
        animation_->DeleteNodeAnimation(animation);
    }
    localTransforms_.erase(frame);
    transformValues_.erase(frame);
    frame->Destroy();
}

int TXSIReader::ReadGlobalMaterial(MATERIAL3D** local, MATERIAL3D** inherited) {
    std::string name;
    if (!NextToken() || !ReadName(&name))
        return 0;
    if (!NextToken())
        return 0;
    MATERIAL3D* material = FindMaterial(name.c_str());
    if (!NextToken())
        return 0;
    char propagation[kStringBytes];
    GetString(propagation, sizeof propagation);
    if (!NextToken())
        return 0;
    if (std::strstr(propagation, "BRANCH") || std::strstr(propagation, "INHERITED")) {
        *local = material;
        *inherited = material;
    } else if (std::strstr(propagation, "LOCAL")) {
        *local = material;
    }
    return NextToken() && TokenIs("}");
}

int TXSIReader::ReadTransform(ox_NODE* node, ox_NODE* parent) {
    std::string name;
    if (!ReadNameToBrace(&name))
        return 0;
    const bool basePose = !name.empty() && name[0] == 'B';
    float values[9];
    for (float& v : values)
        v = ReadFloatSkip();
    if (AtEnd())
        return 0;
    const ox_VECTOR scale = {values[0], values[1], values[2]};
    const float rotation[3] = {AngleToRadians(values[3]), AngleToRadians(values[4]), AngleToRadians(values[5])};
    const ox_VECTOR translation = {values[6], values[7], values[8]};
    ox_MATRIX m;
    OX_API* api = XsiApi();
    api->MatrixIdentity(&m);
    api->MatrixScale(&m, &scale);
    api->MatrixRotateXYZ(&m, rotation);
    api->MatrixTranslate(&m, &translation);
    if (basePose) {
        node->SetPivotMatrix(&m);
    } else {
        localTransforms_[node] = m;
        transformValues_[node] = {scale.x,     scale.y,       scale.z,       rotation[0], rotation[1],
                                  rotation[2], translation.x, translation.y, translation.z};
        ox_MATRIX absolute = m;
        if (parent) {
            ox_MATRIX frame;
            parent->GetMatrix(&frame);
            api->MatrixPostMultiply(&absolute, &frame);
        }
        node->SetMatrix(&absolute);
    }
    return NextToken() && TokenIs("}");
}

int TXSIReader::ReadMatrix(ox_MATRIX* out) {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    for (int i = 0; i < 16; ++i) {
        out->m[i / 4][i % 4] = ReadFloat();
        if (!NextToken())
            return 0;
        if (std::strcmp(Token(), i < 15 ? "," : ";") != 0)
            Message("ReadMatrix - error 001", 1);
    }
    if (!NextToken() || !NextToken())
        return 0;
    return TokenIs("}");
}

int TXSIReader::ReadFrameTransformMatrix(ox_NODE* node, ox_NODE* parent) {
    ox_MATRIX m;
    XsiApi()->MatrixIdentity(&m);
    const int result = ReadMatrix(&m);
    localTransforms_[node] = m;
    transformValues_.erase(node);
    if (parent) {
        ox_MATRIX frame;
        parent->GetMatrix(&frame);
        XsiApi()->MatrixPostMultiply(&m, &frame);
        node->SetMatrix(&m);
        node->SetPivotMatrix(&m);
    } else {
        ox_MATRIX current;
        node->GetMatrix(&current);
        node->SetPivotMatrix(&current);
    }
    return result;
}
