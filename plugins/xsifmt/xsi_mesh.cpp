// The DirectX-style Mesh template: vertices, faces, and inside it the texture coordinates
// (SI_MeshTextureCoords) and the per-face materials (MeshMaterialList).
#include "xsi_reader.h"

#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The fewest bytes the text of one element can take ("0;" and the like).
constexpr int64_t kMinElementBytes = 2;

bool IsSemicolon(const char* token) { return std::strcmp(token, ";") == 0; }

// An index read from the file that must name one of count elements; others become 0 and are
// counted, so that no face of ours points outside its table.
int CheckedIndex(int index, int count, int* bad) {
    if (index >= 0 && index < count)
        return index;
    ++*bad;
    return 0;
}

}  // namespace

MATERIAL3D* TXSIReader::FindMaterial(const char* name) const {
    // The scene's material view compares the materials' stored names without regard to case and
    // never finds the unnamed default material.
    ox_LIST* materials = scene_->View(ox_SCENE::kViewMaterials);
    if (!materials || !name || !name[0])
        return nullptr;
    return static_cast<MATERIAL3D*>(materials->FindByName(name));
}

bool TXSIReader::Fits(int64_t count, int64_t minBytes) {
    const bool fits = count >= 0 && count <= BytesLeft() / minBytes;
    shortOfData_ = shortOfData_ || !fits;
    return fits;
}

int TXSIReader::ReadMeshVertices(ox_MESH* mesh) {
    const int n = ReadInt();
    if (!Fits(n, 3 * kMinElementBytes) || !mesh->SetVertexCount(n, 1))
        return Message("ReadMesh: vertex count does not fit the file", 1);
    ExpectSeparator("; expected");
    for (int i = 0; i < n; ++i) {
        float xyz[3];
        for (float& c : xyz) {
            c = ReadFloat();
            if (!NextToken() || !IsSemicolon(Token()))
                return 0;
        }
        if (i < mesh->vertexCount)
            mesh->vertices[i] = {xyz[0], xyz[1], xyz[2]};
        ExpectSeparator(i + 1 < n ? "ReadMesh: , - expected" : "ReadMesh: ; - expected 001");
    }
    return 1;
}

int TXSIReader::ReadMeshFaces(ox_MESH* mesh) {
    faceCount_ = ReadInt();
    ExpectSeparator("ReadMesh: ; - expected 007");
    if (!Fits(faceCount_, 2 * kMinElementBytes)) {
        faceCount_ = 0;
        return Message("ReadMesh: face count does not fit the file", 1);
    }
    // The table is sized once; a face list cut short trims it to the faces read.
    if (faceCount_ && !mesh->SetFaceCount(faceCount_, -1, 0))
        return 0;
    int bad = 0;
    for (int d = 0; d < faceCount_; ++d) {
        const int k = ReadInt();
        ExpectSeparator("ReadMesh: ; - expected 002");
        if (!Fits(k, kMinElementBytes) || !mesh->SetFaceSize(d, k)) {
            faceCount_ = d;
            mesh->SetFaceCount(d, -1, 1);
            return Message("ReadMesh: face size does not fit the file", 1);
        }
        int32_t* corners = mesh->faces[d];
        for (int c = 0; c < k; ++c) {
            corners[c] = CheckedIndex(ReadInt(), mesh->vertexCount, &bad);
            ExpectSeparator(c + 1 < k ? "ReadMesh: , - expected 003" : "ReadMesh: ; - expected 004");
        }
        ExpectSeparator(d + 1 < faceCount_ ? "ReadMesh: , - expected 005" : "ReadMesh: ; - expected 006");
        if (AtEnd()) {
            faceCount_ = d + 1;
            mesh->SetFaceCount(faceCount_, -1, 1);
            return 0;
        }
    }
    if (bad)
        Message("ReadMesh: vertex index out of range, 0 used", 2);
    return 1;
}

int TXSIReader::ReadMeshTextureCoords(ox_MESH* mesh) {
    if (!ExpectOpenBrace(mesh))
        return 0;
    const int n = ReadInt();
    ExpectSeparator("ReadTextureCoords: ; - expected [001]");
    if (!Fits(n, 2 * kMinElementBytes) || !mesh->SetTexVertexCount(n, 1))
        return Message("ReadTextureCoords: count does not fit the file", 1);
    for (int i = 0; i < n; ++i) {
        const float u = ReadFloat();
        ExpectSeparator("ReadTextureCoords: ; - expected [002]");
        const float v = ReadFloat();
        ExpectSeparator("ReadTextureCoords: ; - expected [002]");
        if (i < mesh->texCoordCount) {
            mesh->texCoords[2 * i] = u;
            mesh->texCoords[2 * i + 1] = v;
        }
        NextToken();
        if (i + 1 < n && std::strcmp(Token(), ",") != 0)
            Message("ReadTextureCoords: , - expected", 2);
        if (i + 1 == n && !IsSemicolon(Token()))
            Message("ReadTextureCoords: ; - expected 006", 2);
    }
    const int f = ReadInt();
    ExpectSeparator("ReadTextureCoords: ; - expected [003]");
    if (f && faceCount_) {
        if (!mesh->CreateTexFaces(1, 1) || !mesh->texFaces)
            return 0;
        int bad = 0;
        for (int i = 0; i < f; ++i) {
            ReadInt();
            ExpectSeparator("ReadTextureCoords: ; - expected [003]");
            const int k = ReadInt();
            ExpectSeparator("ReadTextureCoords: ; - expected [004]");
            // A texture face takes the corners of the mesh face it belongs to; corners beyond
            // those, and faces beyond the mesh's, are read and dropped.
            const int corners = i < mesh->faceCount ? (mesh->faceSize >= 0 ? mesh->faceSize : mesh->faceSizes[i]) : 0;
            int32_t* list = i < mesh->faceCount ? mesh->texFaces[i] : nullptr;
            if (!Fits(k, kMinElementBytes))
                return 0;
            for (int c = 0; c < k; ++c) {
                const int index = CheckedIndex(ReadInt(), mesh->texCoordCount, &bad);
                if (list && c < corners)
                    list[c] = index;
                NextToken();
            }
            ExpectSeparator(i + 1 < f ? "ReadTextureCoords: , - expected [007]" : "ReadTextureCoords: ; - expected [008]");
            if (AtEnd())
                return 0;
        }
        if (bad)
            Message("ReadTextureCoords: index out of range, 0 used", 2);
    }
    return SkipTemplate(1);
}

int TXSIReader::ReadMeshMaterialList(ox_MESH* mesh) {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    const int m = ReadInt();
    ExpectSeparator("tReadMaterialList: ; - expected[001]");
    const int k = ReadInt();
    ExpectSeparator("tReadMaterialList: ; - expected[002]");
    if (!Fits(k, kMinElementBytes) || m < 0)
        return Message("tReadMaterialList: count does not fit the file", 1);
    std::vector<int> indexes(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j) {
        indexes[static_cast<size_t>(j)] = ReadInt();
        if (j + 1 < k)
            ExpectSeparator("tReadMaterialList: , - expected[003]");
    }
    ExpectSeparator("tReadMaterialList: ; - expected[004]");
    std::vector<MATERIAL3D*> entries;
    // The names of the entries that may stand for XSI 3.x materials: references and XSI_Material.
    std::vector<std::string> names;
    while (NextTokenSkipComments() && !TokenIs("}")) {
        if (IsSemicolon(Token()))
            continue;
        MATERIAL3D* entry = nullptr;
        std::string name;
        if (TokenIs("{")) {
            if (!ReadReference(&name))
                return 0;
            entry = FindMaterial(name.c_str());
        } else if (TokenIs("SI_Material")) {
            if (!ReadMaterial(&entry))
                return 0;
        } else if (TokenIs("XSI_Material")) {
            if (!ReadXsiMaterial(&entry))
                return 0;
            name = xsiMaterials_.back()->name.c_str();
        } else if (!SkipTemplate(0)) {
            return 0;
        }
        entries.push_back(entry);
        names.push_back(std::move(name));
        if (static_cast<int>(entries.size()) > m)
            break;
    }
    // The shader materials among the entries take their colours and textures, as an SI_Mesh's do.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] && !names[i].empty())
            ConvertXsiMaterials(mesh, names[i].c_str(), entries[i]);
    if (entries.empty() || !mesh->CreateFaceMaterials() || !mesh->faceMaterials)
        return 1;
    // Faces without an index, or with one outside the entries read, keep no material of their own.
    for (int j = 0; j < mesh->faceCount && j < k; ++j) {
        const int index = indexes[static_cast<size_t>(j)];
        if (index >= 0 && index < static_cast<int>(entries.size()) && index < m)
            mesh->faceMaterials[j] = reinterpret_cast<uintptr_t>(entries[static_cast<size_t>(index)]);
    }
    return 1;
}

int TXSIReader::ReadMesh(ox_NODE* parent) {
    ox_MESH* mesh = scene_->CreateMesh();
    if (!mesh)
        return 0;
    if (!ExpectOpenBrace(mesh))
        return 0;
    ApplyParent(mesh, parent);
    faceCount_ = 0;
    shortOfData_ = false;
    if (!ReadMeshVertices(mesh) || !ReadMeshFaces(mesh)) {
        if (ShortOfData())
            DropFacelessMesh(mesh, nullptr);
        return 0;
    }
    while (NextTokenSkipComments()) {
        if (TokenIs("}"))
            return 1;
        int result = 0;
        if (TokenIs("SI_MeshTextureCoords"))
            result = ReadMeshTextureCoords(mesh);
        else if (TokenIs("MeshMaterialList"))
            result = ReadMeshMaterialList(mesh);
        else
            result = SkipTemplate(0);
        if (!result)
            return 0;
    }
    return 0;
}
