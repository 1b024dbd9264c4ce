// Receiving the painted maps: the returned block is checked whole, then every returned map is
// written as a picture file and linked to a texture of its material and channel.
#include "SoftimageBridgeDlg.h"

#include "PicImage.h"
#include "bridge_internal.h"
#include "mesh_block_layout.h"
#include "shown_internal.h"

#include "mfc/afxdlgs.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

using namespace meshblock;
using bridge::kModelEntry;
using bridge::Shown;

namespace {

// One entry per map kind, indexed by kind: the suffix for the save dialog's title, the default
// file-name pattern and the prefix for a new texture.
struct MapKind {
    const char* suffix;      // after the material's name in the save dialog's title
    const char* pattern;     // default file name: base name, material number
    const char* prefix;      // prefix of a texture made for the map
};
// Example: base name "wall", material index 0 and pattern "%sM%dCL" give "wallM1CL", to which
// ".pic" is then appended.
constexpr MapKind kKinds[kMaps] = {
    {"  - Color Map", "%sM%dCL", "TSRA_Colr"},
    {"  - Bump Map", "%sM%dBM", "TSRA_Bump"},
    {"  - Transparency Map", "%sM%dOP", "TSRA_Tran"},
    {"  - Reflectivity Map", "%sM%dSH", "TSRA_Refl"},
    {"  - Other Map", "%sM%dSI", "TSRA_Othr"},
};

// A NUL-terminated text in a field of bytes bytes; a field without terminator ends at its size.
CString FieldText(const uint8_t* field, size_t bytes) {
    // strnlen stops the scan at bytes, so a field filled to its end yields bytes characters.
    return CString(std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), bytes)));
}


// An element whose words are all zero counts as empty; this tells apart a material that has no
// template texture.
bool IsEmptyElement(const SAA_Elem& e) {
    for (uint32_t w : e.word)
        if (w)
            return false;
    return true;
}

// The largest returned block taken (the paint application makes none larger); a larger one is
// refused rather than copied.
constexpr uint64_t kMaxReturnedBlockBytes = uint64_t{1} << 30;

// Reinterprets the bits, so a stored value of 0x80000000 or above reads as negative and the range
// checks refuse it.
int32_t Signed(uint32_t v) {
    return static_cast<int32_t>(v);
}

}  // namespace

// Returns 1 only when every count is non-negative, every slot region lies inside the block and
// every held map's pixels lie inside it too. Any failure shows why and returns 0; the block is
// only read.
int CSoftimageBridgeDlg::RebaseReturnedBlock(const uint8_t* view, uint64_t size) {
    auto refuse = [](const char* why) {
        AfxMessageBox(CString("The painted maps Tessara returned cannot be used: ") + why);
        return 0;
    };
    // A block too short for its header is refused before any header field is read.
    if (size < kHeaderBytes + 4)
        return refuse("the block is shorter than its header");
    const int32_t n = Signed(Get32(view + kModelCount)), v = Signed(Get32(view + kVertexCount)),
                  t = Signed(Get32(view + kTriangleCount)), m = Signed(Get32(view + kMaterialCount));
    if (n < 0 || v < 0 || t < 0 || m < 0)
        return refuse("a count is negative");
    // Every region must lie inside the block (64-bit arithmetic: counts are below 2^31).
    for (int slot = 0; slot < kSlots; ++slot) {
        const uint64_t at = Get32(view + kFirstSlot + 4 * size_t(slot));
        const uint64_t bytes = ElementCount(slot, uint64_t(n), uint64_t(v), uint64_t(t), uint64_t(m)) * ElementBytes(slot);
        // at > size is tested first so that size - at cannot wrap. Example: size 1000, at 900 and
        // bytes 200 are refused because 200 > 100. An offset inside the header is refused as well.
        if (at < kHeaderBytes || at > size || bytes > size - at)
            return refuse("a region lies outside the block");
    }
    const uint8_t* materials = view + Get32(view + kFirstSlot + 4 * kMaterials);
    for (int32_t i = 0; i < m; ++i) {
        const uint8_t* record = materials + uint64_t(i) * kMaterialBytes;
        for (int k = 0; k < kMaps; ++k) {
            const uint8_t* map = record + kFirstMap + size_t(k) * kMapBytes;
            // Maps whose holds word is zero are skipped; StoreReturnedMaps never reads the fields
            // of such a map either.
            if (Get32(map + kMapHolds) == 0)
                continue;
            const int32_t width = Signed(Get32(map + kMapWidth)), height = Signed(Get32(map + kMapHeight));
            if (width < 1 || height < 1 || width > kPicMaxSide || height > kPicMaxSide)
                return refuse("a map's size is outside what a picture file holds");
            const uint64_t at = Get32(map + kMapData);
            // Map 0 holds 3 bytes a pixel and the others hold 1, as WriteMaterial lays them out; a
            // 512 x 256 map 0 needs 393216 bytes.
            const uint64_t bytes = uint64_t(width) * uint64_t(height) * (k == 0 ? 3 : 1);
            if (at < kHeaderBytes || at > size || bytes > size - at)
                return refuse("a map's pixels lie outside the block");
        }
    }
    return 1;
}

void CSoftimageBridgeDlg::ReceiveReturnedBlock(const uint8_t* view, uint64_t size) {
    // The cap bounds the allocation for the copy and keeps the size_t casts below exact.
    if (size > kMaxReturnedBlockBytes) {
        AfxMessageBox("The painted maps Tessara returned cannot be used: the block is larger than any it can hold");
        return;
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!copy) {
        AfxMessageBox("The painted maps Tessara returned cannot be used: no memory for a copy of the block");
        return;
    }
    // Validation and every later read use this one copy, so the block that was checked is the
    // block that is read.
    std::memcpy(copy.get(), view, static_cast<size_t>(size));
    if (!RebaseReturnedBlock(copy.get(), size))
        return;
    CheckMaterialCount(copy.get());
}

void CSoftimageBridgeDlg::CheckMaterialCount(const uint8_t* view) {
    // Both counts must match, because the sent list and the records are both indexed by material
    // number below.
    const int32_t m = Signed(Get32(view + kMaterialCount));
    if (m != m_sentMaterials.GetSize() || m != m_materialRecords.GetSize()) {
        AfxMessageBox("The number of incoming materials doesn't equal the number SoftImage sent out.  Cannot continue.");
        return;
    }
    const uint8_t* materials = view + Get32(view + kFirstSlot + 4 * kMaterials);
    // Stops at the first material whose maps could not all be stored; the materials before it stay
    // saved.
    for (int i = 0; i < m; ++i)
        if (!CompareMapFiles(view, i, materials + uint64_t(i) * kMaterialBytes))
            return;
}

// m_defaultsApplied is reset for each material, so the first channel stored for each material
// takes its blank template in MakeChannelTexture.
int CSoftimageBridgeDlg::CompareMapFiles(const uint8_t* view, int m, const uint8_t* blockMaterial) {
    SentMaterialRecord& record = m_materialRecords[m];
    m_defaultsApplied = 0;
    for (int& s : record.shared)
        s = 0;
    // Marks every kind whose picture name also appears under another kind; an empty name never
    // counts as shared. Example: colour and bump both naming "wood.pic" marks both.
    for (int a = 0; a < kMaps; ++a)
        for (int b = a + 1; b < kMaps; ++b)
            if (!record.picture[a].IsEmpty() && record.picture[a] == record.picture[b])
                record.shared[a] = record.shared[b] = 1;
    for (int kind = 0; kind < kMaps; ++kind) {
        const uint8_t* map = blockMaterial + kFirstMap + size_t(kMapOfKind[kind]) * kMapBytes;
        int result = 0;
        // With a generated texture the name passed in is empty. Every held map then goes through
        // the save dialog and, unless it is the Other kind, gets a new texture.
        if (m_textureGenerated) {
            CString fresh;
            result = StoreReturnedMaps(view, m, map, fresh, 0, kind, 0);
        } else {
            result = StoreReturnedMaps(view, m, map, record.picture[kind], record.shared[kind], kind,
                                       record.chosenAfter[kind]);
        }
        if (!result)
            return 0;
    }
    return 1;
}

// Gives kind a texture of material m and records it in record.texture[kind]; 1 on success, 0 after
// a message. The blank template is reused once per material; later channels create their own
// textures.
int CSoftimageBridgeDlg::MakeChannelTexture(int m, int kind, const CString& defaultName, const CString& prefix,
                                            const CString& blockMaterialName) {
    SentMaterialRecord& record = m_materialRecords[m];
    SAA_Elem texture{};
    if (m_textureGenerated && !m_defaultsApplied) {
        // The blank texture made at the send becomes the first returned channel's.
        texture = record.templ;
        m_defaultsApplied = 1;
        // Diffuse is first set to 0, so a colour texture ends with diffuse 1 and every other kind
        // with 0.
        bool ok = SAA_texture2DSetDiffuse(m_pScene, &texture, 0.0f) == SAA_SUCCESS;
        switch (kind) {
        case kColour: ok = ok && SAA_texture2DSetDiffuse(m_pScene, &texture, 1.0f) == SAA_SUCCESS; break;
        case kBump: ok = ok && SAA_texture2DSetRoughness(m_pScene, &texture, 5.0f) == SAA_SUCCESS; break;
        case kTransparency: ok = ok && SAA_texture2DSetTransparency(m_pScene, &texture, -1.0f) == SAA_SUCCESS; break;
        case kReflectivity: ok = ok && SAA_texture2DSetReflection(m_pScene, &texture, 1.0f) == SAA_SUCCESS; break;
        default: break;
        }
        if (!ok) {
            AfxMessageBox("Failed to set up texture defaults");
            return 0;
        }
    } else {
        // A material without textures has no template: the new texture keeps the host's defaults.
        if (!CreateTexture(&texture, IsEmptyElement(record.templ) ? nullptr : &record.templ, kind))
            return 0;
        // A model entry attaches globally to its selected model and a plain material attaches
        // locally. With a generated texture the first selected model is used.
        const SAA_Elem& entry = m_sentMaterials[m];
        int attached = SAA_ERR_ELEMENT;
        if (m_textureGenerated)
            attached = SAA_modelRelationCreateT2DGlb(m_pScene, &m_selected[0], &texture);
        else if (entry.word[2] == kModelEntry)
            attached = SAA_modelRelationCreateT2DGlb(m_pScene, &m_selected[entry.word[3]], &texture);
        else
            attached = SAA_materialRelationCreateT2DLoc(m_pScene, &entry, &texture);
        if (attached != SAA_SUCCESS) {
            AfxMessageBox("Failed to associate " + prefix + "-" + Shown(defaultName) + " with material " +
                          Shown(blockMaterialName));
            return 0;
        }
    }
    if (SAA_elementSetName(m_pScene, &texture, defaultName) != SAA_SUCCESS) {
        AfxMessageBox("Failed to set texture name " + Shown(defaultName));
        return 0;
    }
    if (SAA_elementSetPrefix(m_pScene, &texture, prefix) != SAA_SUCCESS) {
        AfxMessageBox("Failed to set texture prefix");
        return 0;
    }
    record.texture[kind] = texture;
    return 1;
}

// Writes one returned map to a picture file; 1 when the map is empty or was written, 0 after a
// message. name is the file used, and it is replaced when the user picks a new path.
int CSoftimageBridgeDlg::StoreReturnedMaps(const uint8_t* view, int m, const uint8_t* map, CString& name,
                                           int shared, int kind, int chosenAfter) {
    if (Get32(map + kMapHolds) == 0)
        return 1;
    SentMaterialRecord& record = m_materialRecords[m];
    const bool overwrite = view[kOverwrite] != 0;
    // Overwriting a shared picture lets one map replace another's file. Answering No keeps the
    // shared name and writes to it without the dialog.
    if (shared && overwrite) {
        const CString question = "In material '" + Shown(record.materialName) + "' the picture file:-  " + Shown(name) +
                                 "\nis used for more than one texture property\nWould you like to change its name?";
        if (AfxMessageBox(question, MB_YESNO) == IDNO)
            shared = 0;
    }
    const uint8_t* pixels = view + Get32(map + kMapData);
    const int width = Signed(Get32(map + kMapWidth)), height = Signed(Get32(map + kMapHeight));
    // The dialog opens when the name is shared, overwriting is off or there is no name yet.
    // Otherwise the map goes straight to its existing file.
    if (shared || !overwrite || name.IsEmpty()) {
        const CString blockMaterialName = FieldText(view + Get32(view + kFirstSlot + 4 * kMaterials) +
                                                        uint64_t(m) * kMaterialBytes + kMaterialName,
                                                    kMaterialNameChars + 1);
        const CString title = "Save  " + Shown(blockMaterialName) + kKinds[kind].suffix;
        CString defaultName;
        defaultName.Format(kKinds[kind].pattern, static_cast<const char*>(FieldText(view + kBaseName, kBaseNameBytes)),
                           m + 1);
        defaultName += ".pic";
        const CString prefix = kKinds[kind].prefix;
        CFileDialog dialog(FALSE, "pic", defaultName, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                           "Picture Files (*.pic)|*.pic|All Files (*.*)|*.*||", this);
        dialog.m_ofn.lpstrTitle = title;
        if (dialog.DoModal() != IDOK)
            return 0;
        CString extension = dialog.GetFileExt();
        extension.MakeLower();
        // Only the pic extension is accepted, in any case, so the last four characters of the path
        // are ".pic".
        if (extension != CString("pic")) {
            AfxMessageBox(Shown(extension) + " is not a valid file format");
            return 0;
        }
        const CString path = dialog.GetPathName();
        if (kind == kOther) {
            name = path;
        } else {
            // A new texture is made when none was linked yet, or when the channel's texture was
            // chosen after another one. The Other kind never gets a texture.
            if ((name.IsEmpty() || chosenAfter) && !MakeChannelTexture(m, kind, defaultName, prefix, blockMaterialName))
                return 0;
            name = path;
            // Drops ".pic": "wallM1CL.pic" becomes "wallM1CL".
            const CString picture = path.Left(path.GetLength() - 4);
            if (SAA_texture2DSetPicName(m_pScene, &record.texture[kind], picture) != SAA_SUCCESS) {
                AfxMessageBox("Failed to set picture name " + Shown(path) + " for texture " + Shown(defaultName));
                return 0;
            }
        }
    }
    // Only the colour kind is written as RGB; the others are written grey.
    return WritePicImage(name, width, height, pixels, kind == kColour ? 1 : 0);
}
