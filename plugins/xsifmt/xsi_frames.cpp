// The hierarchy templates: Frame and SI_Model become nodes, with their transforms, and hand what
// is nested in them to the other readers with the frame's node as parent.
#include "xsi_reader.h"

#include <cstring>

#include "ox_api.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "xsi_module.h"

namespace {

constexpr int kStringBytes = 260;
constexpr char kKinematicsWarning[] =
    "This file contains Inverse Kinematics and may appear incorrectly. To correct this problem, you will "
    "need to re-export the dotxsi file from Softimage. To export without kinematics, choose \"Convert to "
    "FK (with NULLs)\" ";

}  // namespace

const ox_MATRIX* TXSIReader::LocalTransform(const ox_NODE* node) const {
    const auto it = localTransforms_.find(node);
    return it == localTransforms_.end() ? nullptr : &it->second;
}

int TXSIReader::ReadFrame(ox_NODE* parent, MATERIAL3D* inherited) {
    // Frames nest by recursion; past the limit a frame is passed over whole, which needs no stack.
    if (frameDepth_ >= kMaxFrameDepth) {
        Message("frame nesting too deep: frame skipped", 1);
        return SkipTemplate(0);
    }
    ox_MESH* node = scene_->CreateMesh();
    if (!node)
        return 0;
    if (!ExpectOpenBrace(node))
        return 0;
    ApplyParent(node, parent);
    ++frameDepth_;
    const int result = ReadFrameBody(node, parent, inherited);
    --frameDepth_;
    return result;
}

int TXSIReader::ReadFrameBody(ox_NODE* node, ox_NODE* parent, MATERIAL3D* inherited) {
    MATERIAL3D* local = inherited;
    while (NextTokenSkipComments()) {
        if (TokenIs("}"))
            return 1;
        int result = 1;
        if (TokenIs("Mesh")) {
            result = ReadMesh(node);
        } else if (TokenIs("Frame") || TokenIs("SI_Model")) {
            result = ReadFrame(node, inherited);
        } else if (TokenIs("SI_Mesh")) {
            result = ReadSIMesh(node);
        } else if (TokenIs("SI_Light")) {
            result = ReadLight(node);
        } else if (TokenIs("SI_Null")) {
            result = ReadNull(node);
        } else if (TokenIs("SI_IK_Joint") && joints_) {
            result = ReadJoint(node);
        } else if (TokenIs("SI_Camera")) {
            result = ReadCamera(node);
        } else if (TokenIs("SI_FCurve")) {
            result = ReadFCurve(node, nullptr);
        } else if (TokenIs("XSI_SurfaceMesh")) {
            if (!ReadNurbsSurface(node, local))
                return 0;
            continue;
        } else if (TokenIs("SI_IK_Root") || TokenIs("SI_IK_Effector")) {
            Message(kKinematicsWarning, 2);
            continue;
        } else if (TokenIs("SI_GlobalMaterial")) {
            if (!ReadGlobalMaterial(&local, &inherited))
                return 0;
            continue;
        } else if (TokenIs("SI_Transform")) {
            if (!ReadTransform(node, parent))
                return 0;
            continue;
        } else if (TokenIs("FrameTransformMatrix")) {
            result = ReadFrameTransformMatrix(node, parent);
        } else {
            result = SkipTemplate(0);
        }
        if (!result)
            Message("Frame read error", 1);
    }
    return 1;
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
