// The bridge's main dialog: its "PAINT!" button finds or starts the paint application, hands it
// the selected models through the shared mesh block, and takes the painted maps back. The two
// programs talk through three registered window messages, the application's global atom
// "MarrowV2:Running" and two timers on the dialog's window.
#pragma once

#include "CreateTextureDlg.h"
#include "SharedMeshBlock.h"

#include "mfc/afxstr.h"
#include "mfc/afxwin.h"
#include "softimage/saa.h"

#include <array>
#include <cstdint>
#include <vector>
#include <memory>

/// What was chosen and sent for one material, by channel kind (CSoftimageBridgeDlg::ChannelKind).
struct SentMaterialRecord {
    float factor[5] = {};          // the chosen texture's factor; "other" stays 0
    CString picture[5];            // the picture file of the chosen texture; empty when none
    SAA_Elem texture[5] = {};      // the chosen texture ("other" has none)
    SAA_Elem templ = {};           // the texture chosen last; copied from when textures are made
    CString materialName;          // the name as written into the block
    int shared[5] = {};            // set on return: the picture is another channel's too
    int chosenAfter[5] = {};       // another channel's texture was chosen in this material first
};

class CSoftimageBridgeDlg : public CDialog {
public:
    /// Channel kinds of a texture made by CreateTexture.
    enum ChannelKind { kColour = 0, kBump = 1, kTransparency = 2, kReflectivity = 3, kOther = 4 };
    /// Timers on the dialog's window.
    enum Timer : UINT_PTR { kAnswerTimer = 1, kPollTimer = 2 };

    explicit CSoftimageBridgeDlg(CWnd* parent = nullptr);
    ~CSoftimageBridgeDlg() override;

    /// Creates texture in the scene with neutral settings, the alternate values, interpolation and
    /// mapping of templ when given, and the one factor of kind switched on. 1, or 0 after the
    /// message "Failed to create new texture" (a texture made so far is left as it is).
    int CreateTexture(SAA_Elem* texture, const SAA_Elem* templ, int kind);

    /// Set by the entry points before the dialog runs.
    SAA_Scene* m_pScene = nullptr;
    /// Kept here so that the values a user confirmed stay for the next time.
    CCreateTextureDlg m_textureDlg;
    /// One entry per material sent, in block order.
    CArray<SAA_Elem> m_sentMaterials;
    int m_selectedCount = 0;
    /// The sent block while the application has not collected it.
    SharedMeshBlock m_block;
    int m_pollCount = 0;
    HWND m_appWindow = nullptr;
    int m_modelCount = 0, m_vertexCount = 0, m_triangleCount = 0, m_materialCount = 0;
    /// Per sent material, same index as m_sentMaterials.
    CArray<SentMaterialRecord> m_materialRecords;
    /// The last gathering made a texture for an untextured model.
    int m_textureGenerated = 0;

protected:
    BOOL OnInitDialog() override;
    void OnPaintButton();
    void ConnectPaintApp();
    /// Button 1000 enabled and reading "Paint!" when idle, else disabled and "Loading...".
    void SetBusy(int idle);
    void OnTimer(UINT_PTR id) override;
    LRESULT OnPaintAppReply(WPARAM wparam, LPARAM lparam);
    void OnDestroy() override;

    /// The size in bytes of the block for the current selection, or 0 after a reported failure.
    uint64_t GatherSelection();
    /// Fills the zero-filled block of size bytes at view. Nonzero on success.
    int WriteMeshBlock(uint8_t* view, uint64_t size);
    /// Takes the painted maps from the returned block of size bytes at view. The block is copied
    /// once and everything is checked and read from the copy: the application maps the block too
    /// and could change it while the save dialogs wait for the user.
    void ReceiveReturnedBlock(const uint8_t* view, uint64_t size);
    /// Checks every offset, count and picture size of the returned block against its size before
    /// anything is read through them (the offsets need no conversion). 1, or 0 after a message.
    int RebaseReturnedBlock(const uint8_t* view, uint64_t size);
    /// Stores the maps of every material, unless the block's material count differs from ours.
    void CheckMaterialCount(const uint8_t* view);
    /// Stores the maps of material m; 0 to stop.
    int CompareMapFiles(const uint8_t* view, int m, const uint8_t* blockMaterial);
    /// Stores one returned map of material m as a picture file and links it to a texture; 0 to stop.
    int StoreReturnedMaps(const uint8_t* view, int m, const uint8_t* map, CString& name, int shared, int kind,
                          int chosenAfter);

    DECLARE_MESSAGE_MAP()

private:
    /// Registers the three messages of the link (again: the numbers are per-user and stable).
    static void RegisterLinkMessages();
    /// Reads the selected count; 0 after "Get No. Elements Failed".
    int ReadSelectedCount();
    /// Posts "MarrowV2:SICalling" to every window and waits for an answer.
    void CallPaintApp();
    /// Reports a block left from the previous send and closes it.
    void RecoverOpenBlock();
    /// Chooses the textures of one material's channels into record.
    void ChooseChannels(const SAA_Elem* textures, int count, SentMaterialRecord& record);
    /// The textures of sent material m: 1 with *textures filled, 0 to leave the record empty, -1
    /// when memory ran out (after the messages).
    int SentMaterialTextures(int m, std::vector<SAA_Elem>* textures);
    /// Makes the blank texture of the generated case; the extra picture bytes, or -1 after a message.
    int64_t GenerateTexture();
    /// Writes the record of selected model i at record and its arrays (laid out in the block by
    /// slots); 1 written, 0 skipped, -1 out of memory (after the messages).
    int WriteModel(uint8_t* view, const std::array<uint64_t, 29>& slots, int i, uint8_t* record,
                   int* t0, int* v0);
    /// Writes material m's record and its pictures at *cursor.
    void WriteMaterial(uint8_t* view, uint64_t size, uint8_t* record, int m, uint64_t* cursor);
    /// Fills one map: its pixel data at *cursor (never past size); the bytes used.
    uint64_t FillMap(uint8_t* view, uint64_t size, uint8_t* map, const CString& name, uint64_t cursor, int colour);
    /// Makes (or, for a generated texture, sets up) the texture of a returned map's channel. 1, or 0
    /// after a message.
    int MakeChannelTexture(int m, int kind, const CString& defaultName, const CString& prefix,
                           const CString& blockMaterialName);

    /// The selected elements, from the last gathering until the window goes.
    std::unique_ptr<SAA_Elem[]> m_selected;
    /// Defaults were set on the generated texture for the material being stored.
    int m_defaultsApplied = 0;
};
