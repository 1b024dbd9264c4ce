// Gathering the selected models, their materials and pictures, and writing them into the shared
// mesh block.
#include "SoftimageBridgeDlg.h"

#include "PicImage.h"
#include "bridge_internal.h"
#include "mesh_block_layout.h"
#include "shown_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace meshblock;
using bridge::kModelEntry;
using bridge::Resize;

namespace {

// The message for every allocation failure that aborts a gather or a model write.
constexpr const char* kNoMemory = "Not enough memory to allocate buffers";

// Channels whose factor picks a texture, in the order they are tried for each texture.
constexpr int kChoiceOrder[] = {CSoftimageBridgeDlg::kColour, CSoftimageBridgeDlg::kBump,
                                CSoftimageBridgeDlg::kReflectivity, CSoftimageBridgeDlg::kTransparency};
// Channels with pictures, in the order their sizes are added.
constexpr int kPictureOrder[] = {CSoftimageBridgeDlg::kColour, CSoftimageBridgeDlg::kBump,
                                 CSoftimageBridgeDlg::kTransparency, CSoftimageBridgeDlg::kReflectivity};

// Reads the channel's factor from the texture. A kind without a factor gives SAA_ERR_ARGUMENT,
// which callers treat as a failed read.
int Factor(const SAA_Scene* scene, const SAA_Elem* texture, int kind, float* value) {
    switch (kind) {
    case CSoftimageBridgeDlg::kColour: return SAA_texture2DGetDiffuse(scene, texture, value);
    case CSoftimageBridgeDlg::kBump: return SAA_texture2DGetRoughness(scene, texture, value);
    case CSoftimageBridgeDlg::kTransparency: return SAA_texture2DGetTransparency(scene, texture, value);
    case CSoftimageBridgeDlg::kReflectivity: return SAA_texture2DGetReflection(scene, texture, value);
    default: return SAA_ERR_ARGUMENT;
    }
}

// Trimmed; a name that does not end in ".pic" (any case) gets it.
CString NormalisedPicture(CString name) {
    // Example: "  stone.PIC " becomes "stone.PIC" and "stone" becomes "stone.pic". An all-blank
    // name stays empty, so it still counts as no picture.
    name.TrimLeft();
    name.TrimRight();
    if (name.IsEmpty())
        return name;
    CString end = name.Right(4);
    end.MakeLower();
    if (end != CString(".pic"))
        name += ".pic";
    return name;
}

// On a failed chapter query this shows the caller's message and treats the element as not a model,
// so loops skip it.
bool IsModel(const SAA_Scene* scene, const SAA_Elem* element, const char* failure) {
    int chapter = 0;
    if (SAA_elementGetChapter(scene, element, &chapter) != SAA_SUCCESS) {
        AfxMessageBox(failure);
        return false;
    }
    return chapter == SAA_CHAPTER_MODEL;
}

// The one selected element, which must be a model; false after the message.
bool OnlySelectedIsModel(const SAA_Scene* scene, const SAA_Elem* element) {
    int chapter = 0;
    if (SAA_elementGetChapter(scene, element, &chapter) != SAA_SUCCESS) {
        AfxMessageBox("Get Chapter Failed 1");
        return false;
    }
    if (chapter != SAA_CHAPTER_MODEL) {
        AfxMessageBox("Please select a model");
        return false;
    }
    return true;
}

// Releases a model's triangulation when it goes out of scope.
class Triangulation {
public:
    // Holding one of these per model makes each early return clear that model's triangles. Copying
    // is deleted so the clear happens once.
    Triangulation(const SAA_Scene* scene, const SAA_Elem* model) : scene_(scene), model_(model) {}
    ~Triangulation() { SAA_modelClearTriangles(scene_, model_); }
    Triangulation(const Triangulation&) = delete;
    Triangulation& operator=(const Triangulation&) = delete;

private:
    const SAA_Scene* scene_;
    const SAA_Elem* model_;
};

int32_t Fixed16(double value) {
    const double scaled = std::trunc(value * 65536.0);
    if (!(scaled > std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (scaled >= std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(scaled);
}

// Scales 0..1 to a byte with truncation: 0.5 gives 127. A negative value or NaN gives 0, and 1 or
// more gives 255.
uint32_t ColourByte(float component) {
    const float scaled = component * 255.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
}

// A zero-length vector is left as it is rather than divided by zero.
void Normalise(double v[3]) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (int k = 0; k < 3; ++k)
            v[k] /= length;
}

}  // namespace

// ---- gathering

void CSoftimageBridgeDlg::ChooseChannels(const SAA_Elem* textures, int count, SentMaterialRecord& record) {
    // best holds, for each kind, the largest absolute factor seen so far. Because it starts at 0,
    // a texture with factor 0 never picks a channel.
    float best[5] = {};
    bool chosenAny = false;
    // Each texture tries the kinds in kChoiceOrder. A failed query abandons only that texture's
    // remaining kinds, and the next texture is then tried.
    for (int i = 0; i < count; ++i) {
        const SAA_Elem* texture = &textures[i];
        for (int kind : kChoiceOrder) {
            float factor = 0;
            if (Factor(m_pScene, texture, kind, &factor) != SAA_SUCCESS) {
                AfxMessageBox("Couldn't get intensity");
                break;
            }
            // The test is strictly greater, so on a tie the earlier texture keeps the channel. A
            // negative factor competes by its size.
            if (!(std::fabs(factor) > std::fabs(best[kind])))
                continue;
            int length = 0;
            if (SAA_texture2DGetPicNameLength(m_pScene, texture, &length) != SAA_SUCCESS || length < 0) {
                AfxMessageBox("Couldn't get name length");
                break;
            }
            std::vector<char> name;
            // The buffer gets length + 1 bytes to hold the terminator.
            if (!Resize(name, static_cast<size_t>(length) + 1) ||
                SAA_texture2DGetPicName(m_pScene, texture, length + 1, name.data()) != SAA_SUCCESS) {
                AfxMessageBox("Couldn't get name");
                break;
            }
            // chosenAfter marks a channel picked when some other choice, of any kind or texture,
            // already existed. StoreReturnedMaps then gives that channel a texture of its own.
            record.chosenAfter[kind] = chosenAny ? 1 : 0;
            chosenAny = true;
            // templ ends up as the texture of the last choice made.
            record.templ = *texture;
            record.texture[kind] = *texture;
            record.factor[kind] = factor;
            best[kind] = factor;
            record.picture[kind] = NormalisedPicture(name.data());
        }
    }
}

// Returns 1 with textures filled (possibly empty), 0 after a failed query so the material is
// skipped, and -1 when memory runs out so the gather stops.
int CSoftimageBridgeDlg::SentMaterialTextures(int m, std::vector<SAA_Elem>* textures) {
    const SAA_Elem& entry = m_sentMaterials[m];
    // A model entry stands for the global textures of the selected model whose index is in
    // word[3]. Any other entry is a scene material with local textures.
    const bool model = entry.word[2] == kModelEntry;
    const SAA_Elem* owner = model ? &m_selected[entry.word[3]] : &entry;
    int scratch = 0, count = 0;
    if (SAA_relationGetNbElementsExtended(m_pScene, owner, 0,
                                          model ? SAA_RELATION_GLOBAL_TEXTURES : SAA_RELATION_LOCAL_TEXTURES, 0, 0,
                                          &scratch, &count) != SAA_SUCCESS ||
        count < 0) {
        AfxMessageBox(model ? "Failed to get the number of global textures 2" : "SAA_materialRelationGetT2DLocNbElements");
        return 0;
    }
    if (!Resize(*textures, static_cast<size_t>(count))) {
        AfxMessageBox(model ? "Not enough memory for Global Textures" : "Not enough memory for Textures");
        return -1;
    }
    // With zero textures the element query is not made, and textures stays empty.
    if (count == 0)
        return 1;
    const int result = model ? SAA_modelRelationGetT2DGlbElements(m_pScene, owner, count, textures->data())
                             : SAA_materialRelationGetT2DLocElements(m_pScene, owner, count, textures->data());
    if (result != SAA_SUCCESS) {
        AfxMessageBox(model ? "Failed to get Global textures" : "Failed to get local textures");
        return 0;
    }
    return 1;
}

// Creates a colour texture on the first selected model, using the mapping from the texture dialog.
// It then gives each checked channel of the first record a blank picture name. Returns the pixel
// bytes those blank maps need, or -1 after a message.
int64_t CSoftimageBridgeDlg::GenerateTexture() {
    const SAA_Elem* model = &m_selected[0];
    SAA_Elem texture{};
    if (!CreateTexture(&texture, nullptr, kColour)) {
        AfxMessageBox("Failed to generate texture");
        return -1;
    }
    if (SAA_modelRelationCreateT2DGlb(m_pScene, model, &texture) != SAA_SUCCESS) {
        AfxMessageBox("Failed to assign generated texture to object");
        return -1;
    }
    if (SAA_texture2DSetMapping(m_pScene, &texture, m_textureDlg.m_mapping + 1) != SAA_SUCCESS) {
        AfxMessageBox("Failed to generate mapping");
        return -1;
    }
    int64_t bytes = 0;
    if (m_materialRecords.GetSize() < 1)
        return bytes;  // nothing to carry the blank maps: the model is sent without them
    SentMaterialRecord& record = m_materialRecords[0];
    for (int kind : kPictureOrder)
        record.picture[kind].Empty();
    record.templ = texture;
    // checked lines up with kPictureOrder entry by entry: colour, roughness for bump,
    // transparency, reflectivity.
    const int checked[] = {m_textureDlg.m_colour, m_textureDlg.m_roughness, m_textureDlg.m_transparency,
                           m_textureDlg.m_reflectivity};
    const int64_t pixels = int64_t{m_textureDlg.m_xSize} * m_textureDlg.m_ySize;
    for (size_t k = 0; k < std::size(kPictureOrder); ++k) {
        if (!checked[k])
            continue;
        const int kind = kPictureOrder[k];
        record.picture[kind].Format("&&BLANK%d:%d", m_textureDlg.m_xSize, m_textureDlg.m_ySize);
        // Example: 256 x 128 with colour and bump checked gives 32768 * 3 + 32768 = 131072 bytes.
        bytes += pixels * (kind == kColour ? 3 : 1);
    }
    // FillMap reads this flag and fills blank maps at the dialog's size instead of reading a file.
    // The flag is set only when a record exists to carry the maps.
    m_textureGenerated = 1;
    return bytes;
}

// Collects the selected models, their counts and their materials into the dialog's members.
// Returns the byte size of the block to make for them, or 0 after a message. Everything from an
// earlier gather is reset first.
uint64_t CSoftimageBridgeDlg::GatherSelection() {
    CWaitCursor wait;
    m_sentMaterials.RemoveAll();
    m_materialRecords.RemoveAll();
    m_modelCount = m_vertexCount = m_triangleCount = m_materialCount = 0;
    m_textureGenerated = 0;
    const SAA_Scene* scene = m_pScene;
    const int selected = m_selectedCount;

    // At least one element is allocated; an empty selection is reported with the same message.
    m_selected.reset(new (std::nothrow) SAA_Elem[static_cast<size_t>(std::max(selected, 1))]());
    if (!m_selected || selected < 1) {
        AfxMessageBox("Memory error allocating element array");
        return 0;
    }
    if (SAA_selectlistGetElements(scene, selected, m_selected.get()) != SAA_SUCCESS) {
        AfxMessageBox("SAA_selectlistGetElements");
        return 0;
    }

    int materials = 0;
    // With no materials in the scene, a single selected model gets a new material; any other
    // selection stops here.
    if (SAA_sceneGetNbMaterials(scene, &materials) != SAA_SUCCESS || materials < 1) {
        if (selected != 1) {
            AfxMessageBox("There aren't any materials in this scene.\nIf you would like a material automatically "
                          "generated for you,  select a single object and send it to Tessara");
            return 0;
        }
        if (!OnlySelectedIsModel(scene, &m_selected[0]))
            return 0;
        SAA_Elem material{};
        if (SAA_materialCreate(scene, &material) != SAA_SUCCESS) {
            AfxMessageBox("Unable to create new material");
            return 0;
        }
        if (SAA_modelRelationCreateMat(scene, &m_selected[0], &material) != SAA_SUCCESS) {
            AfxMessageBox("Unable to associate material with model");
            return 0;
        }
        materials = 1;
    }
    {
        std::vector<SAA_Elem> all;
        if (!Resize(all, static_cast<size_t>(materials))) {
            AfxMessageBox("Failed to allocate space for materials");
            return 0;
        }
        if (SAA_sceneGetMaterials(scene, materials, all.data()) != SAA_SUCCESS) {
            AfxMessageBox("Failed to get materials in scene");
            return 0;
        }
    }

    // n, v and t are 64-bit, so totals over many models are range-checked below rather than
    // wrapping.
    int64_t n = 0, v = 0, t = 0;
    std::vector<SAA_Triangle> triangles;
    std::vector<SAA_Elem> triangleMaterials;
    for (int i = 0; i < selected; ++i) {
        const SAA_Elem* model = &m_selected[i];
        // A model skipped here, or after any failed query below, adds nothing to the counts or to
        // m_sentMaterials.
        if (!IsModel(scene, model, "Get Chapter Failed 1"))
            continue;
        Triangulation release(scene, model);
        int nt = 0, nv = 0, globals = 0, scratch = 0;
        if (SAA_modelGetNbTriangles(scene, model, 2, 0, &nt) != SAA_SUCCESS || nt < 0) {
            AfxMessageBox("Return NTriangles failed!");
            continue;
        }
        if (!Resize(triangles, static_cast<size_t>(nt))) {
            AfxMessageBox(kNoMemory);
            return 0;
        }
        if (SAA_modelGetTriangles(scene, model, 2, 0, nt, triangles.data()) != SAA_SUCCESS) {
            AfxMessageBox("Failed to get Face array.  Possibly an object that can't be reduced to polygons");
            continue;
        }
        if (SAA_modelGetNbTriVertices(scene, model, &nv) != SAA_SUCCESS || nv < 0) {
            AfxMessageBox("Couldn't get vertices");
            continue;
        }
        if (SAA_relationGetNbElementsExtended(scene, model, 0, SAA_RELATION_GLOBAL_TEXTURES, 0, 0, &scratch,
                                              &globals) != SAA_SUCCESS) {
            AfxMessageBox("Failed to get the number of global textures");
            continue;
        }
        // Without global textures, the model contributes each distinct triangle material, compared
        // by word[2]. With global textures it gets one model entry instead.
        if (globals < 1) {
            if (!Resize(triangleMaterials, static_cast<size_t>(nt))) {
                AfxMessageBox(kNoMemory);
                return 0;
            }
            if (SAA_triangleGetMaterials(scene, model, nt, triangles.data(), triangleMaterials.data()) != SAA_SUCCESS) {
                AfxMessageBox("SAA_triangleGetMaterials");
                continue;
            }
            for (const SAA_Elem& material : triangleMaterials) {
                bool known = false;
                // A material already listed from an earlier triangle or model is not added again,
                // so m_sentMaterials holds each material once.
                for (int e = 0; e < m_sentMaterials.GetSize() && !known; ++e)
                    known = m_sentMaterials[e].word[2] == material.word[2];
                if (!known)
                    m_sentMaterials.Add(material);
            }
        } else {
            SAA_Elem entry{};
            // word[2] marks a model entry and word[3] keeps the model's index in m_selected.
            // SentMaterialTextures, WriteMaterial and WriteModel read both back.
            entry.word[2] = kModelEntry;
            entry.word[3] = static_cast<uint32_t>(i);
            m_sentMaterials.Add(entry);
        }
        n += 1;
        t += nt;
        v += nv;
    }
    // The block's counts are 32-bit.
    constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max() / 16;
    // kMaxCount is 134217727; a selection with more triangles or vertices than that is refused.
    if (t > kMaxCount || v > kMaxCount) {
        AfxMessageBox("The selection is too large to send to Tessara");
        return 0;
    }
    m_modelCount = static_cast<int>(n);
    m_triangleCount = static_cast<int>(t);
    m_vertexCount = static_cast<int>(v);
    m_materialCount = m_sentMaterials.GetSize();
    const int M = m_materialCount;
    // Every record starts empty: a record of an earlier send must not lend its pictures.
    m_materialRecords.SetSize(M);

    // pictureBytes sums the pixel bytes of every chosen picture whose header reads. A missing or
    // unreadable file adds nothing.
    int64_t pictureBytes = 0;
    bool anyTextures = false;
    std::vector<SAA_Elem> textures;
    for (int m = 0; m < M; ++m) {
        const int got = SentMaterialTextures(m, &textures);
        if (got < 0)
            return 0;
        // A material whose textures could not be listed, or that has none, keeps an empty record.
        if (got == 0 || textures.empty())
            continue;
        anyTextures = true;
        SentMaterialRecord& record = m_materialRecords[m];
        ChooseChannels(textures.data(), static_cast<int>(textures.size()), record);
        for (int kind : kPictureOrder) {
            if (record.picture[kind].IsEmpty())
                continue;
            int width = 0, height = 0, bits = 0;
            // Colour pictures count 3 bytes a pixel and the others 1, matching how FillMap stores
            // them.
            if (ReadPicHeader(record.picture[kind], &width, &height, &bits))
                pictureBytes += int64_t{width} * height * (kind == kColour ? 3 : 1);
        }
    }

    // When no material has textures, a single model may get a generated texture. Cancelling the
    // dialog still sends the model, without maps.
    if (!anyTextures) {
        if (selected > 1) {
            AfxMessageBox("There aren't any textures in this scene.\nIf you would like a texture automatically "
                          "generated for you,  select a single object and send it to Tessara");
            return 0;
        }
        if (!OnlySelectedIsModel(scene, &m_selected[0]))
            return 0;
        if (m_textureDlg.DoModal() == IDOK) {
            const int64_t blank = GenerateTexture();
            if (blank < 0)
                return 0;
            pictureBytes += blank;
        }
    }
    // The size adds a fixed part, a per-material part, a per-triangle part and 12 bytes for each
    // of v + 3 * n entries, plus the picture bytes. Example: 1 model, 2 materials, 10 triangles, 8
    // vertices and no pictures give 172 + 20992 + 1040 + 132 = 22336.
    return 172 + 10496 * static_cast<uint64_t>(M) + 104 * static_cast<uint64_t>(t) +
           12 * static_cast<uint64_t>(v + 3 * n) + static_cast<uint64_t>(pictureBytes);
}

// ---- writing the block

uint64_t CSoftimageBridgeDlg::FillMap(uint8_t* view, uint64_t size, uint8_t* map, const CString& name,
                                      uint64_t cursor, int colour) {
    // Returns the bytes placed at cursor for one map, and the caller advances its cursor by that
    // amount. An unnamed map or a failure gives 0.
    if (name.IsEmpty())
        return 0;
    // Holds is cleared and the data offset set before anything can fail, so a failed map stays
    // marked as holding nothing.
    Put32(map + kMapHolds, 0);
    Put32(map + kMapData, static_cast<uint32_t>(cursor));
    // room is 0 when the cursor is already past the block, so nothing more is written.
    const uint64_t room = cursor <= size ? size - cursor : 0;
    int width = 0, height = 0, bits = 0;
    uint64_t used = 0;
    if (m_textureGenerated) {
        width = m_textureDlg.m_xSize;
        height = m_textureDlg.m_ySize;
        used = uint64_t(width) * uint64_t(height) * (colour ? 3 : 1);
        if (used > room) {
            AfxMessageBox(bridge::Shown(name) + "  - the picture no longer fits in the space left for it");
            return 0;
        }
        // A generated map is filled with the byte value 128 over its whole size.
        std::memset(view + cursor, 128, used);
    } else {
        if (!ReadPicHeader(name, &width, &height, &bits)) {
            AfxMessageBox("GetHeader Failed");
            return 0;
        }
        // ReadPicImage refuses a picture larger than room, so the read cannot run past the block.
        used = ReadPicImage(name, view + cursor, colour, room);
    }
    Put32(map + kMapHeight, static_cast<uint32_t>(height));
    Put32(map + kMapWidth, static_cast<uint32_t>(width));
    Put32(map + kMapBits, colour ? 24 : 8);
    // Holds is set only when pixels were stored. Width and height are written even when the read
    // failed.
    Put32(map + kMapHolds, used > 0 ? 1 : 0);
    return used;
}

// Fills material record m with its name, a packed colour and four maps whose pixels are appended
// at *cursor. A failed name or colour query returns after a message, before any map is written.
void CSoftimageBridgeDlg::WriteMaterial(uint8_t* view, uint64_t size, uint8_t* record, int m, uint64_t* cursor) {
    const SAA_Elem& entry = m_sentMaterials[m];
    SentMaterialRecord& sent = m_materialRecords[m];
    CString name;
    int code = 0;
    bool lengthFailed = false;
    if (entry.word[2] == kModelEntry) {
        if (!bridge::ElementName(m_pScene, &m_selected[entry.word[3]], &name, &code, &lengthFailed)) {
            CString text;
            text.Format("2; SAA_elementGetName return value: %d", code);
            AfxMessageBox(lengthFailed ? CString("Get name length failed") : text);
            return;
        }
        // A model entry is named "<D> " plus the model's first 13 characters. The same text is
        // kept for the questions asked on the receive side.
        const CString written = CString("<D> ") + name.Left(13);
        PutText(record + kMaterialName, written, kMaterialNameChars);
        sent.materialName = written;
        Put32(record + kMaterialColour, 0x00A0A0A0u);
    } else {
        if (!bridge::ElementName(m_pScene, &entry, &name, &code, &lengthFailed)) {
            AfxMessageBox(lengthFailed ? "Get name length failed" : "3; SAA_elementGetName failed");
            return;
        }
        PutText(record + kMaterialName, name, kMaterialNameChars);
        sent.materialName = name.Left(static_cast<int>(kMaterialNameChars));
        float r = 0, g = 0, b = 0;
        if (SAA_materialGetDiffuse(m_pScene, &entry, &r, &g, &b) != SAA_SUCCESS) {
            AfxMessageBox("4; SAA_elementGetDiffuse failed");
            return;
        }
        // Packed as R << 16 | G << 8 | B: r 1, g 0.5 and b 0 give 0xFF7F00.
        Put32(record + kMaterialColour, ColourByte(r) << 16 | ColourByte(g) << 8 | ColourByte(b));
    }
    // Maps 0 to 3 carry colour, transparency, bump and reflectivity; map 4 stays empty.
    const int kinds[] = {kColour, kTransparency, kBump, kReflectivity};
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        const CString& picture = sent.picture[kinds[k]];
        PutText(record + kFirstMap + k * kMapBytes + kMapName, picture, kMapNameChars);
        any = any || !picture.IsEmpty();
    }
    // kHasMaps is 1 when any of the four channels has a picture name.
    record[kHasMaps] = any ? 1 : 0;
    // Maps pack back to back: each FillMap starts where the one before left the cursor. Map 0 is
    // colour, at 3 bytes a pixel.
    for (int k = 0; k < 4; ++k)
        *cursor += FillMap(view, size, record + kFirstMap + k * kMapBytes, sent.picture[kinds[k]], *cursor,
                           /*colour=*/k == 0);
}

// Writes selected model i into record, and its vertices and triangles into the slot arrays
// starting at *v0 and *t0. Returns 1 when written (both bases advanced), 0 when skipped after a
// message, and -1 when memory runs out.
int CSoftimageBridgeDlg::WriteModel(uint8_t* view, const std::array<uint64_t, 29>& slots, int i,
                                    uint8_t* record, int* t0, int* v0) {
    const SAA_Scene* scene = m_pScene;
    const SAA_Elem* model = &m_selected[i];
    // release clears the model's triangles on every return below.
    Triangulation release(scene, model);
    auto skip = [](const char* message) {
        AfxMessageBox(message);
        return 0;
    };
    auto out_of_memory = [] {
        AfxMessageBox(kNoMemory);
        return -1;
    };

    CString name;
    int code = 0;
    bool lengthFailed = false;
    if (!bridge::ElementName(scene, model, &name, &code, &lengthFailed)) {
        if (lengthFailed)
            return skip("Get name length failed");
        CString text;
        text.Format("1; SAA_elementGetName return value: %d", code);
        return skip(text);
    }
    int nt = 0, nv = 0;
    if (SAA_modelGetNbTriangles(scene, model, 2, 0, &nt) != SAA_SUCCESS || nt < 0)
        return skip("Return NTriangles failed!");
    std::vector<SAA_Triangle> triangles;
    std::vector<SAA_Elem> materials;
    if (!Resize(triangles, size_t(nt)) || !Resize(materials, size_t(nt)))
        return out_of_memory();
    if (SAA_modelGetTriangles(scene, model, 2, 0, nt, triangles.data()) != SAA_SUCCESS)
        return skip("Failed to get Face array.  Possibly an object that can't be reduced to polygons");
    if (SAA_triangleGetMaterials(scene, model, nt, triangles.data(), materials.data()) != SAA_SUCCESS)
        return skip("SAA_triangleGetMaterials");
    if (SAA_modelGetNbTriVertices(scene, model, &nv) != SAA_SUCCESS || nv < 0)
        return skip("Couldn't get nVertices");
    // The arrays were sized by the gathering; a model that grew since does not fit.
    if (int64_t{*t0} + nt > m_triangleCount || int64_t{*v0} + nv > m_vertexCount)
        return skip("The selection changed since it was gathered");

    std::vector<double> vertices, normals;
    std::vector<SAA_SubElem> corners;
    std::vector<int> indices;
    const size_t cornerCount = size_t(nt) * 3;
    if (!Resize(vertices, size_t(nv) * 4) || !Resize(corners, cornerCount) || !Resize(indices, cornerCount) ||
        !Resize(normals, cornerCount * 4))
        return out_of_memory();
    if (SAA_modelGetTriVertices(scene, model, nv, vertices.data()) != SAA_SUCCESS)
        return skip("Failed to fill TriVertex array");
    if (SAA_triangleGetCtrlVertices(scene, model, 2, 0, nt, triangles.data(), corners.data()) != SAA_SUCCESS)
        return skip("Failed to get control vertices");
    if (SAA_ctrlVertexGetIndices(scene, model, int(cornerCount), corners.data(), indices.data()) != SAA_SUCCESS)
        return skip("Failed to get indices");
    // Every index must name one of the model's nv vertices before it is offset by *v0 and written.
    for (int index : indices)
        if (index < 0 || index >= nv)
            return skip("Failed to get indices");
    float r[16] = {};
    if (SAA_modelGetMatrix(scene, model, 1, r) != SAA_SUCCESS)
        return skip("Failed to get Global object transformation matrix");
    // Positions in world space; Z is negated for the paint application's axes.
    std::vector<float> px, py, pz;
    if (!Resize(px, size_t(nv)) || !Resize(py, size_t(nv)) || !Resize(pz, size_t(nv)))
        return out_of_memory();
    for (int k = 0; k < nv; ++k) {
        const double* p = &vertices[size_t(k) * 4];
        // Row-vector transform: x' = x*r[0] + y*r[4] + z*r[8] + r[12], and likewise for y and z
        // with the next columns.
        px[size_t(k)] = static_cast<float>(p[0] * r[0] + p[1] * r[4] + p[2] * r[8] + r[12]);
        py[size_t(k)] = static_cast<float>(p[0] * r[1] + p[1] * r[5] + p[2] * r[9] + r[13]);
        pz[size_t(k)] = static_cast<float>(-(p[0] * r[2] + p[1] * r[6] + p[2] * r[10] + r[14]));
    }
    float sx = 1, sy = 1, sz = 1;
    if (SAA_modelGetScaling(scene, model, 1, &sx, &sy, &sz) != SAA_SUCCESS)
        return skip("Failed to get scaling Matrix");
    // The normal matrix: the rotation without the scaling or the translation.
    if (sx != 0)
        r[0] /= sx;
    if (sy != 0)
        r[5] /= sy;
    if (sz != 0)
        r[10] /= sz;
    // With the translation cleared, transforming a normal below only turns it. A zero scale leaves
    // its diagonal entry undivided.
    r[12] = r[13] = r[14] = 0;
    if (SAA_ctrlVertexGetNormals(scene, model, int(cornerCount), corners.data(), normals.data()) != SAA_SUCCESS)
        return skip("Failed to get polygon normals");
    int globals = 0, scratch = 0;
    if (SAA_relationGetNbElementsExtended(scene, model, 0, SAA_RELATION_GLOBAL_TEXTURES, 0, 0, &scratch, &globals) !=
            SAA_SUCCESS ||
        globals < 0)
        return skip("Failed to get the number of global textures");

    // UVs: with global textures one pair per corner and texture; otherwise per triangle a run of
    // pairs, corner by corner, one for each local texture of its material.
    std::vector<float> us, vs;
    std::vector<int> perTriangle;
    std::vector<size_t> runStart;
    int64_t pairs = 0;
    // With global textures every corner has globals pairs, one per texture.
    if (globals >= 1) {
        std::vector<SAA_Elem> textures;
        if (!Resize(textures, size_t(globals)))
            return out_of_memory();
        if (SAA_modelRelationGetT2DGlbElements(scene, model, globals, textures.data()) != SAA_SUCCESS)
            return skip("Failed to get Global textures");
        if (!Resize(us, cornerCount * size_t(globals)) || !Resize(vs, cornerCount * size_t(globals)))
            return out_of_memory();
        if (SAA_triCtrlVertexGetGlobalUVTxtCoords(scene, model, int(cornerCount), corners.data(), globals,
                                                  textures.data(), us.data(), vs.data()) != SAA_SUCCESS)
            return skip("Couldn't get UV coords");
        pairs = globals;
    } else {
        if (!Resize(perTriangle, size_t(nt)) || !Resize(runStart, size_t(nt)))
            return out_of_memory();
        // A triangle whose material has no textures (or no material) has no pairs.
        for (int j = 0; j < nt; ++j) {
            int count = 0;
            if (SAA_relationGetNbElementsExtended(scene, &materials[size_t(j)], 0, SAA_RELATION_LOCAL_TEXTURES, 0, 0,
                                                  &scratch, &count) != SAA_SUCCESS || count < 0)
                count = 0;
            perTriangle[size_t(j)] = count;
            // runStart[j] is where triangle j's run begins. Example: with counts 2 and 1, triangle
            // 0 starts at 0 and covers 6 pairs, and triangle 1 starts at 6.
            runStart[size_t(j)] = size_t(pairs);
            pairs += int64_t{count} * 3;
        }
        // The total must fit the int the host call takes.
        if (pairs > std::numeric_limits<int>::max())
            return skip("Failed to get UV coords here");
        if (!Resize(us, size_t(pairs)) || !Resize(vs, size_t(pairs)))
            return out_of_memory();
        if (SAA_ctrlVertexGetUVTxtCoords(scene, model, int(cornerCount), corners.data(), int(pairs), us.data(),
                                         vs.data()) != SAA_SUCCESS)
            return skip("Failed to get UV coords here");
    }
    // When no corner has a pair, no UV is written for any triangle of this model.
    const bool hasUVs = pairs > 0;

    // The record, then the arrays.
    PutText(record + kModelName, name, kModelNameChars);
    Put32(record + kModelVertices, uint32_t(nv));
    Put32(record + kModelTriangles, uint32_t(nt));
    Put32(record + kModelFirstTriangle, uint32_t(*t0));
    Put32(record + kModelFirstVertex, uint32_t(*v0));
    record[kModelFlags] = hasUVs ? 1 : 0;
    // Gives the address of element index in a slot's array: the slot's offset plus index times its
    // element size.
    auto at = [&](int slot, int64_t index) { return view + slots[size_t(slot)] + uint64_t(index) * ElementBytes(slot); };
    for (int k = 0; k < nv; ++k) {
        PutFloat(at(kVertexX, *v0 + k), px[size_t(k)]);
        PutFloat(at(kVertexY, *v0 + k), py[size_t(k)]);
        PutFloat(at(kVertexZ, *v0 + k), pz[size_t(k)]);
    }
    // Finds this model's entry in m_sentMaterials, for triangles textured globally.
    int modelEntry = -1;
    for (int e = 0; e < m_sentMaterials.GetSize() && modelEntry < 0; ++e)
        if (m_sentMaterials[e].word[2] == kModelEntry && m_sentMaterials[e].word[3] == uint32_t(i))
            modelEntry = e;
    for (int j = 0; j < nt; ++j) {
        const int64_t t = *t0 + j;
        double face[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            const size_t corner = size_t(j) * 3 + size_t(c);
            // Indices are offset by *v0 so they address the block's shared vertex arrays.
            Put32(at(kIndex0 + c, t), uint32_t(*v0 + indices[corner]));
            const double* n = &normals[corner * 4];
            // The normal's x and y are negated before the transform, and z is kept.
            const double a = -n[0], b = -n[1], z = n[2];
            double w[3] = {a * r[0] + b * r[4] + z * r[8], a * r[1] + b * r[5] + z * r[9],
                           a * r[2] + b * r[6] + z * r[10]};
            Normalise(w);
            for (int k = 0; k < 3; ++k) {
                PutFloat(at(kCornerNormal0X + 3 * c + k, t), float(w[k]));
                // The face normal is the normalised sum of the three normalised corner normals.
                face[k] += float(w[k]);
            }
            if (hasUVs) {
                double u = 0, v = 0;
                bool have = false;
                if (globals >= 1) {
                    // Corner c of triangle j reads pair (3j + c) * globals, the first of that
                    // corner's globals pairs.
                    const size_t pair = corner * size_t(globals);
                    u = us[pair];
                    v = vs[pair];
                    have = true;
                } else if (perTriangle[size_t(j)] > 0) {
                    // Example: a run starting at 10 with 2 textures reads pairs 10, 12 and 14 for
                    // corners 0, 1 and 2.
                    const size_t pair = runStart[size_t(j)] + size_t(c) * size_t(perTriangle[size_t(j)]);
                    u = us[pair];
                    v = vs[pair];
                    have = true;
                }
                if (have) {
                    Put32(at(kU0 + 2 * c, t), uint32_t(Fixed16(u)));
                    // Stored as 16.16 fixed point with V flipped: v 0.25 becomes 0.75, which is
                    // 49152.
                    Put32(at(kV0 + 2 * c, t), uint32_t(Fixed16(1.0 - v)));
                }
            }
        }
        Normalise(face);
        PutFloat(at(kFaceNormalX, t), float(face[0]));
        PutFloat(at(kFaceNormalY, t), float(face[1]));
        PutFloat(at(kFaceNormalZ, t), float(face[2]));
        Put16(at(kFlags, t), 7);
        int number = 0;
        // Material numbers are 1-based indexes into m_sentMaterials, and 0 means no entry matched.
        // A generated texture always uses 1.
        if (globals >= 1) {
            number = m_textureGenerated ? 1 : modelEntry + 1;
        } else {
            for (int e = 0; e < m_sentMaterials.GetSize() && number == 0; ++e)
                if (m_sentMaterials[e].word[2] == materials[size_t(j)].word[2])
                    number = e + 1;
        }
        Put16(at(kMaterialNumber, t), uint16_t(number));
    }
    *t0 += nt;
    *v0 += nv;
    return 1;
}

// Lays out the block from the gathered counts and writes its header. It then writes each model in
// selection order, then each material with its maps appended after the arrays. Returns 0 when the
// layout does not fit in size or memory runs out.
int CSoftimageBridgeDlg::WriteMeshBlock(uint8_t* view, uint64_t size) {
    CWaitCursor wait;
    if (m_selectedCount < 1 || !m_selected) {
        AfxMessageBox("No selected objects to send to Tessara");
        return 0;
    }
    const uint64_t N = uint64_t(m_modelCount), V = uint64_t(m_vertexCount), T = uint64_t(m_triangleCount),
                   M = uint64_t(m_materialCount);
    uint64_t end = 0;
    const std::array<uint64_t, kSlots> slots = Layout(N, V, T, M, &end);
    // A block smaller than the layout gives 0 with no message and nothing written.
    if (end > size)
        return 0;
    Put32(view + kModelCount, uint32_t(N));
    Put32(view + kVertexCount, uint32_t(V));
    Put32(view + kTriangleCount, uint32_t(T));
    Put32(view + kMaterialCount, uint32_t(M));
    for (int slot = 0; slot < kSlots; ++slot)
        Put32(view + kFirstSlot + 4 * size_t(slot), uint32_t(slots[size_t(slot)]));

    int t0 = 0, v0 = 0;
    uint64_t written = 0;
    // Records are packed by written, so a skipped model leaves no gap. The loop stops once the N
    // gathered models are written.
    for (int i = 0; i < m_selectedCount && written < N; ++i) {
        if (!IsModel(m_pScene, &m_selected[i], "Get Chapter Failed 2"))
            continue;
        const int result = WriteModel(view, slots, i, view + slots[kModels] + written * kModelBytes, &t0, &v0);
        if (result < 0)
            return 0;
        written += uint64_t(result);
    }
    // Map pixels start at end, just past the layout's arrays.
    uint64_t cursor = end;
    for (int m = 0; m < m_materialCount; ++m)
        WriteMaterial(view, size, view + slots[kMaterials] + uint64_t(m) * kMaterialBytes, m, &cursor);
    return 1;
}
