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

#include <cstdint>
#include <memory>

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
    /// Takes the painted maps from the returned block of size bytes at view.
    void ReceiveReturnedBlock(uint8_t* view, uint64_t size);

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

    /// The selected elements, from the last gathering until the window goes.
    std::unique_ptr<SAA_Elem[]> m_selected;
};
