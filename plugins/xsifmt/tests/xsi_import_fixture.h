// The fixture of the import tests: an engine started with the plug-in in its folder, fresh scenes
// that the import callback fills, and the engine's message log.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "file_text.h"
#include "ox_animation.h"
#include "ox_api.h"
#include "ox_camera.h"
#include "ox_engine.h"
#include "ox_filetype.h"
#include "ox_light.h"
#include "ox_material.h"
#include "ox_math.h"
#include "ox_mesh.h"
#include "ox_list.h"
#include "ox_message.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "ox_settings.h"
#include "ox_shell.h"
#include "ox_text.h"
#include "scratch_dir.h"
#include "win32_testing.h"
#include "xsi_module.h"
#include "ox_nurbs.h"
#include "xsi_reader.h"
#include "xsi_test_engine.h"

namespace xsitest {


namespace fs = std::filesystem;

constexpr float kDegree = 0.017453292f;

inline std::string ReadFixture(const std::string& name) { return FileBytes(std::string(CORVANE_TEST_DATA) + "/" + name); }

using plugintest::LogLine;
using plugintest::NameOf;

class XsiImport : public plugintest::PluginEngineTest {
protected:
    XsiImport() : PluginEngineTest(XSIFMT_PLUGIN, "Xsifmt.oxd", kSettingsKey, kXsiTypeId) {}

    // Runs the import callback on the text in a fresh empty scene; the callback's answer.
    int Import(const std::string& text, ox_SCENE** out) { return ImportBytes(text, "input.xsi", out); }

    // The scene's nodes of one type, in creation order.
    static std::vector<ox_NODE*> NodesOfType(ox_SCENE* scene, int type) {
        std::vector<ox_NODE*> nodes;
        for (int i = 0; scene->AllNodes() && i < scene->AllNodes()->Count(); ++i) {
            auto* node = static_cast<ox_NODE*>(scene->AllNodes()->Get(i));
            if (node->NodeType() == type)
                nodes.push_back(node);
        }
        return nodes;
    }

    // The last mesh of the scene that has faces (a read-back scene also holds empty model meshes).
    static ox_MESH* LastMeshWithFaces(ox_SCENE* scene) {
        ox_MESH* found = nullptr;
        for (ox_NODE* node : NodesOfType(scene, kOxNodeMesh))
            if (static_cast<ox_MESH*>(node)->faceCount > 0)
                found = static_cast<ox_MESH*>(node);
        return found;
    }
};

inline std::string WithHeader(const std::string& body) { return "xsi 0300txt 0032\r\n" + body; }

/// What the user is told when an import stops part-way.
inline constexpr const char* kReadInPart =
    "The file was read only in part: the scene keeps what was read before the error, the rest of the file is left out";


/// The node's animation in the scene's animation; null when either is missing.
inline ox_NODE_ANIMATION* NodeAnimationOf(ox_SCENE* scene, ox_NODE* node) {
    auto* animation = static_cast<ox_ANIMATION*>(scene->GetAnimation(0));
    return animation && node ? animation->FindNodeAnimation(node) : nullptr;
}

/// The corner indexes of one face in one of the mesh's corner list arrays.
inline std::vector<int> FaceCorners(const ox_MESH* mesh, int face, int32_t** lists) {
    const int n = mesh->faceSize >= 0 ? mesh->faceSize : mesh->faceSizes[face];
    return std::vector<int>(lists[face], lists[face] + n);
}

}  // namespace xsitest
