// Shared helpers of the Maya stand-in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "maya/MDagPath.h"
#include "maya/MFloatPointArray.h"
#include "maya/MIntArray.h"
#include "maya/MObject.h"
#include "maya/MSelectionList.h"
#include "maya_host.h"

// Every test starts from a reset host (new scene, empty command log, default preferences, no
// script sourced) and leaves no plug-in loaded and no command port open.
class MayaTest : public ::testing::Test {
protected:
    void SetUp() override { mayahost::Reset(); }
    void TearDown() override { mayahost::Shutdown(); }
};

// Runs MEL that must succeed; answers its result as text.
inline std::string Mel(const std::string& text) {
    std::string result, error;
    EXPECT_EQ(1, mayahost::RunMel(text, &result, &error)) << text << ": " << error;
    return result;
}

// A unit square of two triangles, as MFnMesh::create takes it.
struct TwoTriangles {
    TwoTriangles() {
        for (auto p : {MFloatPoint(0, 0, 0), MFloatPoint(1, 0, 0), MFloatPoint(1, 1, 0), MFloatPoint(0, 1, 0)})
            points.append(p);
        counts.items() = {3, 3};
        connects.items() = {0, 1, 2, 0, 2, 3};
    }
    MFloatPointArray points;
    MIntArray counts, connects;
};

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
