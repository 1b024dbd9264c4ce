// The SI_Mesh template: vertex arrays (SI_Shape), polygon and triangle lists that index them,
// and the morph animation of the mesh (SI_ShapeAnimation).
#include "xsi_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ox_animation.h"
#include "ox_keys.h"
#include "ox_material.h"
#include "ox_mesh.h"
#include "ox_objects.h"
#include "ox_scene.h"
#include "windows.h"
#include "xsi_module.h"

namespace {

// The fewest bytes the text of one number or index takes with its separator ("0,").
constexpr int64_t kMinNumberBytes = 2;
// The fewest bytes of one shape of a shape animation ("SI_Shape{1;a;0;\"POSITION\";}").
constexpr int64_t kMinShapeBytes = 16;
// The largest file channel a list may name.
constexpr int kMaxFileChannel = 4;

// What a face list's attribute list names besides the positions, in reading order.
struct ListEntry {
    enum Kind { kNormal, kColour, kUV } kind;
    int fileChannel;
};

// The entries of an attribute list such as "POSITION|NORMAL|TEX_COORD_UV1".
std::vector<ListEntry> ParseAttributes(const char* text) {
    std::vector<ListEntry> entries;
    std::string piece;
    // Turns the gathered piece into an entry. Pieces other than NORMAL and COLOR count as UV only
    // when longer than 10 characters, so "POSITION" and empty pieces add nothing. For
    // "TEX_COORD_UV1" (13 characters) the number is parsed from offset 12, giving channel 1. A
    // bare "TEX_COORD_UV" (12 characters) gets channel 0.
    const auto flush = [&] {
        if (piece == "NORMAL")
            entries.push_back({ListEntry::kNormal, 0});
        else if (piece == "COLOR")
            entries.push_back({ListEntry::kColour, 0});
        else if (piece.size() > 10)
            entries.push_back({ListEntry::kUV, piece.size() > 12 ? XsiLexer::ParseInt(piece.c_str() + 12) : 0});
        piece.clear();
    };
    // Quotes split the text just as '<' and '|' do, so the quotes round the token never reach a
    // piece.
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '<' || *p == '|')
            flush();
        else
            piece += *p;
    }
    // The last piece has no separator after it, so it is flushed here.
    flush();
    return entries;
}

// The file channel a texture array keyword names: the number after `"TEX_COORD_UV`.
int FileChannelOfKeyword(const char* keyword) {
    // The keyword still has its opening quote, so the number starts one character later than in
    // ParseAttributes: in "\"TEX_COORD_UV2\"" the 2 is at offset 13.
    return std::strlen(keyword) > 13 ? XsiLexer::ParseInt(keyword + 13) : 0;
}

// The modal box belongs to the host's main window, so reading stops until it is closed.
void ShowError(const char16_t* text) {
    MessageBoxW(XsiApi()->GetMainWindow(0), text, u"dotXSI import", MB_OK | MB_ICONERROR);
}

}  // namespace

// What the lists of one SI_Mesh share while it is read.
struct TXSIReader::SIMeshState {
    int faces = 0;     // faces read so far
    int capacity = 0;  // faces the mesh's tables hold
    int largest = 0;   // the largest array count seen
    // One name per face list, in reading order; the same name may appear more than once.
    std::vector<std::string> materialNames;
    // Runs in step with materialNames: entry i is what FindMaterial returned for name i.
    std::vector<MATERIAL3D*> materials;  // the scene's material of each name, null when none
};

// The engine channel of a projection is its position in projectionNames_, so the first name seen
// becomes channel 0. A name seen again keeps its channel but takes the latest file channel. With
// "a" then "b", the channels are 0 and 1; seeing "a" again with file channel 3 returns 0 and
// records 3. A null or empty name always maps to channel 0 and is not recorded.
int TXSIReader::ChannelForProjection(const char* name, int fileChannel) {
    if (!name || !name[0])
        return 0;
    for (size_t i = 0; i < projectionNames_.size(); ++i) {
        if (projectionNames_[i] == name) {
            projectionChannels_[i] = fileChannel;
            return static_cast<int>(i);
        }
    }
    projectionNames_.emplace_back(name);
    projectionChannels_.push_back(fileChannel);
    return static_cast<int>(projectionNames_.size() - 1);
}

// This is the reverse lookup used by the face lists: the first projection whose recorded file
// channel matches. A file channel no projection recorded falls back to channel 0.
int TXSIReader::ChannelOfFileUV(int fileChannel) const {
    const auto it = std::find(projectionChannels_.begin(), projectionChannels_.end(), fileChannel);
    return it == projectionChannels_.end() ? 0 : static_cast<int>(it - projectionChannels_.begin());
}

int TXSIReader::ReadSIMesh(ox_NODE* parent, ox_MESH* model) {
    // Without a model the mesh is created before the name is read, so failing to create it stops
    // the read early.
    ox_MESH* mesh = model ? nullptr : scene_->CreateMesh();
    if (!model && !mesh)
        return 0;
    std::string name;
    if (!ReadNameToBrace(&name))
        return 0;
    // A model is reused only when its name matches. Otherwise a new mesh is created, unless one
    // was already made above.
    if (model && IsNamed(model, name))
        mesh = model;
    else if (!mesh && !(mesh = scene_->CreateMesh()))
        return 0;
    // Only a newly made mesh takes the name and the parent; a reused model keeps its own.
    if (mesh != model) {
        if (!name.empty())
            mesh->SetName(name.c_str());
        ApplyParent(mesh, parent);
    }
    SIMeshState state;
    // The flag is reset here so ShortOfData below reflects only this mesh's read.
    shortOfData_ = false;
    const int result = ReadSIMeshBody(mesh, &state);
    // The tables were sized ahead for the lists to come: they keep the faces read.
    if (state.capacity != state.faces)
        mesh->SetFaceCount(state.faces, -1, 1);
    // Materials are converted only after a full read, once per face list and in list order.
    if (result)
        for (size_t i = 0; i < state.materialNames.size(); ++i)
            ConvertXsiMaterials(mesh, state.materialNames[i].c_str(), state.materials[i]);
    else if (ShortOfData())
        DropFacelessMesh(mesh, model);
    // Projection channels are cleared so they do not carry over to the next mesh.
    projectionNames_.clear();
    projectionChannels_.clear();
    return result;
}

void TXSIReader::DropFacelessMesh(ox_MESH* mesh, const ox_MESH* model) {
    // A mesh that gained any face is kept, even after a failed read.
    if (mesh->faceCount > 0)
        return;
    // A model is not destroyed; it is only left without vertices.
    if (mesh == model) {
        mesh->SetVertexCount(0, 0);
        return;
    }
    // The mesh's node animation and its entries in both transform tables go before Destroy, so
    // neither the animation nor the tables keeps the destroyed mesh.
    if (ox_NODE_ANIMATION* animation = animation_ ? animation_->FindNodeAnimation(mesh) : nullptr) {
        ForgetCurves(animation);
        animation_->DeleteNodeAnimation(animation);
    }
    localTransforms_.erase(mesh);
    transformValues_.erase(mesh);
    mesh->Destroy();
}

// Tokens naming no known template leave result at 1 and are stepped over. A failing template stops
// the body at once.
int TXSIReader::ReadSIMeshBody(ox_MESH* mesh, SIMeshState* state) {
    while (NextTokenSkipComments()) {
        if (TokenIs("}"))
            return 1;
        int result = 1;
        if (TokenIs("SI_Shape"))
            result = ReadSIShape(mesh, state);
        else if (TokenIs("SI_PolygonList"))
            result = ReadSIFaceList(mesh, state, false);
        else if (TokenIs("SI_TriangleList"))
            result = ReadSIFaceList(mesh, state, true);
        else if (TokenIs("SI_ShapeAnimation"))
            result = ReadShapeAnimation(mesh);
        if (!result)
            return 0;
    }
    // Running out of tokens before the closing brace counts as failure.
    return 0;
}

int TXSIReader::ReadSIShape(ox_MESH* mesh, SIMeshState* state) {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    for (;;) {
        // The closing brace comes where a count would, so it is checked only after ReadInt has
        // moved onto it.
        const int count = ReadInt();
        if (AtEnd())
            return 0;
        if (TokenIs("}"))
            return 1;
        ExpectSeparator("ReadMesh: , - expected");
        if (!NextToken())
            return 0;
        // Each element takes `numbers` values of at least 2 bytes each. 1000 positions therefore
        // need room for 6000 bytes before anything is sized.
        const auto fits = [&](int numbers) {
            if (Fits(count, numbers * kMinNumberBytes))
                return true;
            Message("ReadMesh: array count does not fit the file", 1);
            return false;
        };
        // One element's values, each followed by its separator.
        const auto readValues = [this](auto& values) {
            for (float& c : values) {
                c = ReadFloat();
                ExpectSeparator(nullptr);
            }
        };
        // An empty array has no values and sizes nothing.
        const bool known = TokenIs("\"POSITION\"") || TokenIs("\"NORMAL\"") || TokenIs("\"COLOR\"") ||
                           std::strstr(Token(), "TEX_COORD_UV");
        // An "ORDERED" entry, or a known array with count 0, consumes only its separator.
        if (TokenIs("\"ORDERED\"") || (known && count == 0)) {
            ExpectSeparator("ReadMesh: , - expected");
            continue;
        }
        if (TokenIs("\"POSITION\"")) {
            ExpectSeparator("ReadMesh: , - expected");
            // Each value is still read when the engine holds fewer vertices than count, so the
            // stream stays aligned; the guard below only drops the extra values.
            if (!fits(3) || !mesh->SetVertexCount(count, 1))
                return 0;
            for (int i = 0; i < count; ++i) {
                float xyz[3];
                readValues(xyz);
                if (i < mesh->vertexCount)
                    mesh->vertices[i] = {xyz[0], xyz[1], xyz[2]};
            }
        } else if (TokenIs("\"NORMAL\"")) {
            ExpectSeparator("ReadMesh: , - expected");
            if (!fits(3) || !mesh->SetNormalCount(count, 1))
                return 0;
            for (int i = 0; i < count; ++i) {
                float xyz[3];
                readValues(xyz);
                if (i < mesh->normalCount)
                    mesh->normals[i] = {xyz[0], xyz[1], xyz[2]};
            }
        } else if (TokenIs("\"COLOR\"")) {
            ExpectSeparator("ReadMesh: , - expected");
            if (!fits(4) || !mesh->SetColorCount(count, 1))
                return 0;
            // Colours keep three components, so alpha goes to a separate array. That array may not
            // exist, which the check on vertexAlpha below handles.
            mesh->CreateVertexAlpha();
            for (int i = 0; i < count; ++i) {
                float rgba[4];
                readValues(rgba);
                if (i < mesh->colourCount)
                    mesh->colours[i] = {rgba[0], rgba[1], rgba[2]};
                if (mesh->vertexAlpha && i < mesh->colourCount)
                    mesh->vertexAlpha[i] = rgba[3];
            }
        } else if (std::strstr(Token(), "TEX_COORD_UV")) {
            // The channel is taken from the keyword before ExpectSeparator moves past it.
            const int fileChannel = FileChannelOfKeyword(Token());
            ExpectSeparator("ReadMesh: , - expected");
            if (!fits(2) || !ReadSIUVArray(mesh, count, fileChannel))
                return 0;
        } else {
            continue;
        }
        if (AtEnd())
            return 0;
        // largest holds the biggest array count seen, so the first face list can guess its
        // capacity from it.
        state->largest = std::max(state->largest, count);
    }
}

// The first element may start with a quoted projection name. That name picks the engine channel;
// without it, channel 0 is used.
int TXSIReader::ReadSIUVArray(ox_MESH* mesh, int count, int fileChannel) {
    if (count <= 0)
        return 1;
    if (!NextToken())
        return 0;
    int channel = 0;
    float u = 0;
    if (Token()[0] == '"') {
        std::vector<char> name(kTokenBytes);
        GetString(name.data(), kTokenBytes);
        channel = ChannelForProjection(name.data(), fileChannel);
        ExpectSeparator("ReadMesh: , - expected");
        u = ReadFloat();
    } else {
        u = ParseFloat(Token());
    }
    // The first u and v are read before sizing, so the loop below reads its own pair only from the
    // second element on.
    ExpectSeparator(nullptr);
    float v = ReadFloat();
    ExpectSeparator(nullptr);
    // Channels the engine does not keep are read and dropped.
    mesh->SetTexVertexCountChannel(channel, count, 1);
    // coordinates stays null when the channel's array cannot be found; the values are then read
    // and discarded.
    float* coordinates = nullptr;
    int held = 0;
    if (channel == 0) {
        coordinates = mesh->texCoords;
        held = mesh->texCoordCount;
    } else if (ox_ARRAYDESC* array = mesh->FindArray(kOxArrTexCoords + channel)) {
        coordinates = static_cast<float*>(array->data);
        held = array->count;
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            u = ReadFloat();
            ExpectSeparator(nullptr);
            v = ReadFloat();
            ExpectSeparator(nullptr);
        }
        if (coordinates && i < held) {
            coordinates[2 * i] = u;
            coordinates[2 * i + 1] = v;
        }
    }
    return AtEnd() ? 0 : 1;
}

// One index is read for every corner of every face, including dropped faces (faces[i] == -1) and
// lists with arrayId 0, so the stream stays aligned. An index outside [0, targetCount) is stored
// as 0. With targetCount 4, an index of 7 becomes 0, and one warning covers the whole list.
void TXSIReader::ReadCornerIndexes(ox_MESH* mesh, const std::vector<int>& sizes, const std::vector<int>& faces,
                                   int arrayId, int targetCount, const char* what) {
    int bad = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        int32_t* list = nullptr;
        if (arrayId && faces[i] >= 0) {
            int32_t** slot = mesh->GetFaceList(faces[i], arrayId);
            list = slot ? *slot : nullptr;
        }
        for (int c = 0; c < sizes[i]; ++c) {
            const int index = ReadInt();
            ExpectSeparator(nullptr);
            if (list) {
                if (index >= 0 && index < targetCount) {
                    list[c] = index;
                } else {
                    list[c] = 0;
                    ++bad;
                }
            }
        }
    }
    if (bad)
        Message((std::string("ReadMesh: ") + what + " index out of range, 0 used").c_str(), 2);
}

int TXSIReader::ReadSIFaceList(ox_MESH* mesh, SIMeshState* state, bool triangles) {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    const int n = ReadInt();
    if (!Fits(n, kMinNumberBytes))
        return Message("ReadMesh: polygon count does not fit the file", 1);
    // The sum is taken in 64 bits, so adding n to the faces already read cannot overflow.
    const int64_t total = static_cast<int64_t>(state->faces) + n;
    if (total > state->capacity) {
        // The first list sizes to the largest array seen, and later lists more than double. With 8
        // positions, a first list of 6 gives capacity max(6, 8) = 8. A second list of 5 makes
        // total 11, which gives 2 * 11 + 1 = 23. ReadSIMesh trims the unused rows at the end.
        const int64_t grown = state->faces > 0 ? 2 * total + 1 : state->largest;
        state->capacity = static_cast<int>(std::min<int64_t>(std::max<int64_t>(n, grown), INT32_MAX));
        if (!mesh->SetFaceCount(state->capacity, -1, 1))
            return Message("ReadMesh: no memory for the faces", 1);
        // Called after every resize so the per-face material table matches the new face count.
        mesh->CreateFaceMaterials();
    }
    ExpectSeparator("ReadMesh: , - expected");
    if (!NextToken())
        return 0;
    std::vector<ListEntry> entries = ParseAttributes(Token());
    // These producers write the normal and colour lists last, colour before normal.
    if (compatibility_ == 1 || (compatibility_ == 3 && version_ == 350)) {
        // Moves UV entries first, then keeps normals last. [Normal, Colour, UV1] becomes [UV1,
        // Normal, Colour] and then [UV1, Colour, Normal], which matches the order these producers
        // write.
        std::stable_partition(entries.begin(), entries.end(),
                              [](const ListEntry& e) { return e.kind == ListEntry::kUV; });
        std::stable_partition(entries.begin(), entries.end(),
                              [](const ListEntry& e) { return e.kind != ListEntry::kNormal; });
    }
    ExpectSeparator("ReadMesh: , - expected");
    std::string name;
    if (!NextToken())
        return 0;
    // The name is recorded even when no material has it; the null pointer is passed on to
    // ConvertXsiMaterials.
    name = TakeName();
    MATERIAL3D* material = FindMaterial(name.c_str());
    state->materialNames.push_back(name);
    state->materials.push_back(material);
    ExpectSeparator("ReadMesh: , - expected");

    // A triangle list has no size array, so every face keeps 3 corners.
    std::vector<int> sizes(static_cast<size_t>(n), 3);
    if (!triangles) {
        // A polygon list has one leading number before the sizes; it is read and ignored.
        ReadInt();
        ExpectSeparator("ReadMesh: , - expected");
        for (int& size : sizes) {
            size = ReadInt();
            ExpectSeparator("ReadMesh: , - expected 003");
        }
    }
    if (AtEnd())
        return 0;
    // Every corner has an index in each list: refuse what the file cannot hold before sizing.
    int64_t corners = 0;
    for (int size : sizes)
        corners += std::max(size, 0);
    // Each corner has at least 2 bytes in the vertex list and in every attribute list. 100
    // triangles with one normal list need 300 corners at 4 bytes, so 1200 bytes.
    if (!Fits(corners, kMinNumberBytes * static_cast<int64_t>(entries.size() + 1)))
        return Message("ReadMesh: face sizes do not fit the file", 1);

    // A face the engine refuses (no corners, too many) is read and dropped.
    std::vector<int> faces(sizes.size(), -1);
    int kept = 0;
    int refused = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Faces are numbered from those kept, so a dropped face leaves no gap in the mesh.
        const int face = state->faces + kept;
        if (sizes[i] < 1 || !mesh->SetFaceSize(face, sizes[i])) {
            ++refused;
            // A negative size becomes 0, so ReadCornerIndexes reads nothing for that face.
            sizes[i] = std::max(sizes[i], 0);
            continue;
        }
        faces[i] = face;
        if (mesh->faceMaterials)
            mesh->faceMaterials[face] = reinterpret_cast<uintptr_t>(material);
        ++kept;
    }
    if (refused)
        Message("ReadMesh: face size not supported, face dropped", 2);
    // Vertex indexes need positions to point at. A list whose faces were all dropped is still
    // read.
    if (kept && mesh->vertexCount <= 0)
        return Message("ReadMesh: faces without positions", 1);
    ReadCornerIndexes(mesh, sizes, faces, kOxArrFaces, mesh->vertexCount, "vertex");
    if (AtEnd())
        return 0;
    // The faces count only after their vertex indexes have been read.
    state->faces += kept;

    for (const ListEntry& entry : entries) {
        int arrayId = 0;
        int targetCount = 0;
        const char* what = "";
        if (entry.kind == ListEntry::kNormal) {
            what = "normal";
            targetCount = mesh->normalCount;
            // The normal face list is made once per mesh and then shared by later face lists.
            if (targetCount > 0 && (mesh->normalFaces || mesh->CreateNormalFaces(1, 1)))
                arrayId = kOxArrNormalFaces;
        } else if (entry.kind == ListEntry::kColour) {
            what = "colour";
            targetCount = mesh->colourCount;
            if (targetCount > 0 && (mesh->colourFaces || mesh->CreateColorFaces(1, 1)))
                arrayId = kOxArrColourFaces;
        } else {
            // File channels outside 0 to 4 stop the read, since the text after the UV keyword is
            // parsed freely.
            if (entry.fileChannel < 0 || entry.fileChannel > kMaxFileChannel)
                return Message("UV Channel too large!", 3);
            what = "texture";
            const int channel = ChannelOfFileUV(entry.fileChannel);
            // Channel 0 uses the main texture arrays; other channels use the arrays found by
            // channel offset.
            if (channel == 0) {
                targetCount = mesh->texCoordCount;
                if (targetCount > 0 && (mesh->texFaces || mesh->CreateTexFaces(1, 1)))
                    arrayId = kOxArrTexFaces;
            } else {
                // An extra channel must already have coordinates from an SI_Shape UV array;
                // without them, reading stops with an error box.
                const ox_ARRAYDESC* points = mesh->FindArray(kOxArrTexCoords + channel);
                if (!points) {
                    ShowError(u"MESHITEM *mt=obj->GetItem(OX_MESHT_TXTPOINTS+uvch);\nfailed \n\n");
                    return 0;
                }
                targetCount = points->count;
                if (!mesh->FindArray(kOxArrTexFaces + channel))
                    mesh->CreateTexFacesChannel(channel, 1, 1);
                if (!mesh->FindArray(kOxArrTexFaces + channel)) {
                    ShowError(u"MESHITEM *mf=obj->GetItem(OX_MESHT_TFACES+uvch);\nfailed \n\n");
                    return 0;
                }
                if (targetCount > 0)
                    arrayId = kOxArrTexFaces + channel;
            }
        }
        // A list naming an array the mesh does not have is read and dropped.
        if (!arrayId && corners)
            Message((std::string("ReadMesh: ") + what + " indexes without their array, list dropped").c_str(), 2);
        ReadCornerIndexes(mesh, sizes, faces, arrayId, targetCount, what);
        if (AtEnd())
            return 0;
    }
    // SkipTemplate steps over whatever remains of the list's template.
    return SkipTemplate(1);
}

int TXSIReader::ReadShapeAnimation(ox_MESH* mesh) {
    if (!ExpectOpenBrace(nullptr))
        return 0;
    ox_ANIMATION* animation = Animation();
    // Morph keys hang on the mesh's node animation, so without an animation nothing is read.
    ox_NODE_ANIMATION* target = animation ? animation->GetNodeAnimation(mesh) : nullptr;
    if (!target)
        return 0;
    // The first field and its separator are read and not used.
    NextToken();
    ExpectSeparator(nullptr);
    const int shapeCount = ReadInt();
    ExpectSeparator(nullptr);
    // Each shape takes at least 16 bytes, so the count is checked before the shapes are allocated.
    if (AtEnd() || !Fits(shapeCount, kMinShapeBytes))
        return Message("SI_ShapeAnimation: shape count does not fit the file", 1);
    // Each shape keeps only the points it moves; a key gets the mesh's points with those applied.
    struct Moved {
        int vertex;
        ox_VECTOR point;
    };
    std::vector<std::vector<Moved>> shapes(static_cast<size_t>(shapeCount));
    // The vertex count is taken once, so every index check and every key uses the same count.
    const int vertexCount = mesh->vertexCount;
    int dropped = 0;
    for (std::vector<Moved>& shape : shapes) {
        // Every shape must be its own SI_Shape template holding at least one array. Its first
        // array must be "POSITION", with a vertex index and x, y, z for each point.
        if (!NextTokenSkipComments() || !TokenIs("SI_Shape") || !ExpectOpenBrace(nullptr))
            return 0;
        const int arrays = ReadInt();
        ExpectSeparator(nullptr);
        if (arrays < 1 || !NextToken())
            return 0;
        ExpectSeparator(nullptr);
        const int entries = ReadInt();
        ExpectSeparator(nullptr);
        if (!NextToken() || !TokenIs("\"POSITION\""))
            return 0;
        ExpectSeparator(nullptr);
        // Each point has four numbers: its index and three coordinates.
        if (!Fits(entries, 4 * kMinNumberBytes))
            return Message("SI_ShapeAnimation: point count does not fit the file", 1);
        for (int i = 0; i < entries; ++i) {
            const int vertex = ReadInt();
            ExpectSeparator(nullptr);
            ox_VECTOR point;
            point.x = ReadFloat();
            ExpectSeparator(nullptr);
            point.y = ReadFloat();
            ExpectSeparator(nullptr);
            point.z = ReadFloat();
            ExpectSeparator(nullptr);
            // Points aimed outside the mesh are read but not kept, and counted for one warning.
            if (vertex >= 0 && vertex < vertexCount)
                shape.push_back({vertex, point});
            else
                ++dropped;
        }
        // After a shape's points, the rest of its template is skipped.
        if (AtEnd() || !SkipTemplate(1))
            return 0;
    }
    if (dropped)
        Message("SI_ShapeAnimation: point index out of range, point dropped", 2);
    if (!NextTokenSkipComments() || !TokenIs("SI_FCurve") || !ExpectOpenBrace(nullptr))
        return 0;
    std::string field;
    // The three names that open the curve are read and not used.
    for (int i = 0; i < 3; ++i) {
        if (!ReadName(&field))
            return 0;
        ExpectSeparator(nullptr);
    }
    const int first = ReadInt();
    ExpectSeparator(nullptr);
    const int second = ReadInt();
    ExpectSeparator(nullptr);
    const int keys = ReadInt();
    ExpectSeparator(nullptr);
    // Only a curve with both of these fields equal to 1 is read; any other value fails.
    if (first != 1 || second != 1)
        return 0;
    if (!Fits(keys, 2 * kMinNumberBytes))
        return Message("SI_ShapeAnimation: key count does not fit the file", 1);
    std::vector<ox_VECTOR> points;
    bool undefinedTime = false;
    for (int k = 0; k < keys; ++k) {
        const float frame = ReadFloat();
        ExpectSeparator(nullptr);
        const int shape = ReadInt();
        ExpectSeparator(nullptr);
        if (AtEnd())
            return 0;
        // A key naming a shape that does not exist is skipped.
        if (shape < 0 || shape >= shapeCount)
            continue;
        // Frames become seconds: frame 30 at a rate of 30 gives 1.0. A rate of 0 gives an infinite
        // or undefined time, and that key is dropped with one warning for the whole curve.
        const float time = frame / frameRate_;
        if (!std::isfinite(time)) {
            if (!undefinedTime)
                Message("SI_ShapeAnimation: a key frame is not a finite number; such keys are dropped", 2);
            undefinedTime = true;
            continue;
        }
        ox_MORPHKEY* key = target->AddMorphKey(time);
        if (!key)
            continue;
        // Each key starts again from the base positions and then applies only its shape's moved
        // points, so shapes do not add up across keys.
        points.assign(mesh->vertices, mesh->vertices + std::max(vertexCount, 0));
        for (const Moved& moved : shapes[static_cast<size_t>(shape)])
            points[static_cast<size_t>(moved.vertex)] = moved.point;
        key->SetVertices(points.data(), static_cast<int>(points.size()));
    }
    // The curve's brace, then the shape animation's own: the mesh's brace is left to the mesh.
    if (!NextToken() || !TokenIs("}"))
        return 0;
    return NextTokenSkipComments() && TokenIs("}") ? 1 : 0;
}
