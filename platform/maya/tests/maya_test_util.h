// Shared helpers of the Maya stand-in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "maya/MDagPath.h"
#include "maya/MObject.h"
#include "maya/MSelectionList.h"
#include "maya_host.h"

// Every test starts from a new scene with an empty command log, and leaves no plug-in loaded
// and no command port open.
class MayaTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayahost::NewScene();
        mayahost::ClearCommandLog();
    }
    void TearDown() override { mayahost::Shutdown(); }
};

// Runs MEL that must succeed; answers its result as text.
inline std::string Mel(const std::string& text) {
    std::string result, error;
    EXPECT_EQ(1, mayahost::RunMel(text, &result, &error)) << text << ": " << error;
    return result;
}

inline MObject NodeNamed(const char* name) {
    MSelectionList list;
    MObject node;
    if (list.add(name))
        list.getDependNode(0, node);
    return node;
}

inline MDagPath PathNamed(const char* name) {
    MSelectionList list;
    MDagPath path;
    if (list.add(name))
        list.getDagPath(0, path);
    return path;
}
