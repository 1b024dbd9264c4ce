// Shared helpers of the adapter tests: the test plays 3ds max in its own process on a new scene,
// with its own shared-memory namespace; materials the test makes are held until it ends.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "max_host.h"
#include "max/object.h"
#include "win32_testing.h"

/// The (u, v) of a map channel (channel 1 unless given) at each corner of the node's evaluated
/// mesh, face by face.
inline std::vector<std::pair<float, float>> EvaluatedUVs(INode* node, int channel = 1) {
    std::vector<std::pair<float, float>> out;
    ObjectState state = node->EvalWorldState(0, TRUE);
    if (!state.obj || !state.obj->IsSubClassOf(triObjectClassID))
        return out;
    Mesh& mesh = static_cast<TriObject*>(state.obj)->GetMesh();
    for (int f = 0; f < mesh.getNumMapFaces(channel); ++f)
        for (int k = 0; k < 3; ++k) {
            const UVVert& uv = mesh.mapVerts(channel)[mesh.mapFaces(channel)[f].t[k]];
            out.emplace_back(uv.x, uv.y);
        }
    return out;
}

class MaxAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        maxhost::Reset();
        win32test::ClearMessageBoxLog();
    }
    void TearDown() override {
        for (MtlBase* m : held_)
            m->DropReference();
        held_.clear();
        maxhost::Reset();
        win32test::ClearMessageBoxLog();
    }

    // Keeps a material (or map) alive until the test ends.
    template <class T>
    T* Hold(T* m) {
        m->AddReference();
        held_.push_back(m);
        return m;
    }
    StdMat2* Standard(const char* name) {
        StdMat2* m = Hold(NewDefaultStdMat());
        m->SetName(name);
        return m;
    }
    Mtl* Composite(unsigned long classA, const char* name, int slots) {
        return Hold(maxhost::NewCompositeMaterial(classA, name, slots));
    }
    // A library of count entries, with the given materials at their indices and fillers elsewhere.
    void Library(int count, const std::vector<std::pair<int, MtlBase*>>& at) {
        std::vector<MtlBase*> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(Standard(("filler" + std::to_string(i)).c_str()));
        for (const auto& [index, m] : at)
            entries[static_cast<size_t>(index)] = m;
        maxhost::SetLibrary(entries);
    }

    // An editable mesh box of side 10 with a corner at the object origin: 8 vertices, 12
    // triangles with material ids 0 to 5, and channel 1 with one map vertex per vertex, vertex i
    // at (0.1 + 0.1 i, 0.05 i).
    static INode* EditableBox(const std::string& name) {
        std::vector<Point3> verts;
        for (int i = 0; i < 8; ++i)
            verts.emplace_back((i & 1) ? 10.0f : 0.0f, (i & 2) ? 10.0f : 0.0f, (i & 4) ? 10.0f : 0.0f);
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {1, 3, 7, 5}, {3, 2, 6, 7}, {2, 0, 4, 6}};
        std::vector<std::array<int, 4>> faces;
        for (int q = 0; q < 6; ++q) {
            faces.push_back({quads[q][0], quads[q][1], quads[q][2], q});
            faces.push_back({quads[q][2], quads[q][3], quads[q][0], q});
        }
        INode* node = maxhost::AddMeshNode(name, verts, faces);
        if (!node)
            return nullptr;
        Mesh& mesh = static_cast<TriObject*>(node->GetObjectRef())->GetMesh();
        mesh.setMapSupport(1, TRUE);
        mesh.setNumMapVerts(1, 8);
        for (int i = 0; i < 8; ++i)
            mesh.mapVerts(1)[i] = UVVert(0.1f + 0.1f * float(i), 0.05f * float(i), 0.0f);
        mesh.setNumMapFaces(1, mesh.getNumFaces());
        for (int f = 0; f < mesh.getNumFaces(); ++f)
            mesh.mapFaces(1)[f].setTVerts(int(mesh.face(f).v[0]), int(mesh.face(f).v[1]), int(mesh.face(f).v[2]));
        return node;
    }
    static UVVert BoxUV(int vertex) { return UVVert(0.1f + 0.1f * float(vertex), 0.05f * float(vertex), 0.0f); }

    std::vector<MtlBase*> held_;
};
