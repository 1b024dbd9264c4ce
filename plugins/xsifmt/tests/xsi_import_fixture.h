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

inline std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct LogLine {
    int kind;
    std::string text;
    bool operator==(const LogLine& o) const { return kind == o.kind && text == o.text; }
};
inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.kind << " '" << line.text << "'";
}

class XsiImport : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.File("plugins"));
        fs::copy_file(XSIFMT_PLUGIN, dir_.File("plugins/Xsifmt.oxd"));
        api_ = xsitest::StartEngine(dir_);
        ASSERT_NE(api_, nullptr);
        ASSERT_EQ(api_->GetTypeInfo(&kXsiTypeId, &type_), 1);
        ASSERT_NE(type_.handler, nullptr);
        OxClearMessageLog();
    }
    void TearDown() override {
        for (ox_SCENE* scene : scenes_)
            scene->Release();
        xsitest::StopEngine();
    }

    // Runs the import callback on the text in a fresh empty scene; the callback's answer.
    int Import(const std::string& text, ox_SCENE** out) {
        const std::string path = dir_.File("input.xsi");
        std::ofstream(path, std::ios::binary) << text;
        ox_IOSTREAM* in = api_->OpenStreamA(nullptr, path.c_str(), 0x901);
        EXPECT_NE(in, nullptr);
        ox_SCENE* scene = api_->LoadSceneA(nullptr, 0);
        EXPECT_NE(scene, nullptr);
        scenes_.push_back(scene);
        const int result = type_.handler(reinterpret_cast<intptr_t>(in), reinterpret_cast<intptr_t>(scene), 0, 1);
        in->Release();
        *out = scene;
        return result;
    }

    static std::vector<LogLine> Log() {
        std::vector<LogLine> lines;
        const ox_PTRLIST* log = OxMessageLog();
        for (int i = 0; log && i < log->Count(); ++i) {
            const auto* m = static_cast<const ox_MESSAGE*>(log->Get(i));
            lines.push_back({m->kind, m->text ? OxToAnsi(m->text) : std::string()});
        }
        return lines;
    }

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
    static std::string NameOf(ox_NAMED* node) {
        char name[256] = {};
        node->GetName(name, sizeof name);
        return name;
    }

    ScratchDir dir_;
    OX_API* api_ = nullptr;
    ox_FILETYPE type_{};
    std::vector<ox_SCENE*> scenes_;
};

inline std::string WithHeader(const std::string& body) { return "xsi 0300txt 0032\r\n" + body; }


/// The corner indexes of one face in one of the mesh's corner list arrays.
inline std::vector<int> FaceCorners(const ox_MESH* mesh, int face, int32_t** lists) {
    const int n = mesh->faceSize >= 0 ? mesh->faceSize : mesh->faceSizes[face];
    return std::vector<int>(lists[face], lists[face] + n);
}

}  // namespace xsitest
