// Shared helpers of the adapter tests: the test plays the host in its own process, on a new scene,
// with the bridge's script sourced and its own shared-memory namespace.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "CvMayaCommandPort.h"
#include "CvMayaShaderLookup.h"
#include "maya/MDagPath.h"
#include "maya/MDoubleArray.h"
#include "maya/MFnDagNode.h"
#include "maya/MFnNurbsSurface.h"
#include "maya/MFnSubd.h"
#include "maya/MFnSubdNames.h"
#include "maya/MObject.h"
#include "maya/MSelectionList.h"
#include "maya_host.h"
#include "maya_test_util.h"

class MayaAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayahost::Reset();
        Mel("source \"Corvane\"");
        mayahost::ClearCommandLog();
    }
    void TearDown() override {
        CvCloseCommandPort();
        CvMayaClearExportMaps();
        mayahost::Shutdown();
    }

    static void SourceFixture(const char* name) {
        std::string error;
        ASSERT_EQ(1, mayahost::SourceFile(std::string(MAYA_STANDIN_DATA) + "/" + name, &error)) << error;
    }
    static std::string SourceImages() { return Mel("cvSourceImages"); }

    // Statements that arrived on command ports, in the order they ran.
    static std::vector<std::string> PortStatements() {
        std::vector<std::string> out;
        for (const auto& r : mayahost::CommandLog())
            if (r.source == mayahost::CommandSource::Port)
                out.push_back(r.text);
        return out;
    }
    // Runs the main loop until count port statements ran, or ms passed.
    static std::vector<std::string> WaitForPortStatements(size_t count, int ms = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (PortStatements().size() < count && std::chrono::steady_clock::now() < deadline)
            mayahost::ProcessEvents(50);
        return PortStatements();
    }
};

// Every UV of a surface as a flat list: per base face for a subdivision surface (empty where a
// face has none), the UV table for a NURBS surface.
inline std::vector<double> SurfaceUVs(const char* transform) {
    MDagPath path = PathNamed(transform);
    MObject shape = MFnDagNode(path).child(0);
    std::vector<double> out;
    if (shape.hasFn(MFn::kSubdiv)) {
        MFnSubd subd(shape);
        for (int f = 0; f < subd.polygonCount(0); ++f) {
            MUint64 id = 0;
            MFnSubdNames::toMUint64(id, f, 0, 0, 0, 0);
            MDoubleArray u, v;
            subd.polygonGetVertexUVs(id, u, v);
            for (unsigned i = 0; i < u.length(); ++i)
                out.insert(out.end(), {u[i], v[i]});
            out.push_back(-1.0);  // face separator
        }
        return out;
    }
    MFnNurbsSurface surface(shape);
    for (int id = 0; id < surface.numUVs(); ++id) {
        double u = 0, v = 0;
        surface.getUV(id, u, v);
        out.insert(out.end(), {u, v});
    }
    return out;
}
