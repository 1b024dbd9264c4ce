/*
 * Moves the dialog's check boxes, sizes and mapping choice between its controls and members, and
 * brings the dialog to the front when it opens.
 */
#include "CreateTextureDlg.h"

#include "resource.h"

CCreateTextureDlg::CCreateTextureDlg(CWnd* parent) : CDialog(IDD_CREATE_TEXTURE, parent) {}

void CCreateTextureDlg::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Check(dx, IDC_ROUGHNESS, m_roughness);
    DDX_Check(dx, IDC_COLOUR, m_colour);
    DDX_Text(dx, IDC_X_SIZE, m_xSize);
    // The range check must follow its own DDX_Text, so an out-of-range size stops the exchange
    // with that box in focus.
    DDV_MinMaxInt(dx, m_xSize, kMinSize, kMaxSize);
    DDX_Text(dx, IDC_Y_SIZE, m_ySize);
    DDV_MinMaxInt(dx, m_ySize, kMinSize, kMaxSize);
    DDX_Check(dx, IDC_TRANSPARENCY, m_transparency);
    DDX_Check(dx, IDC_REFLECTIVITY, m_reflectivity);
    // IDC_MAPPING_XY is the first button of the group; the chosen index (0, 1 or 2) matches the
    // Mapping values.
    DDX_Radio(dx, IDC_MAPPING_XY, m_mapping);
}

BOOL CCreateTextureDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SetForegroundWindow();
    return TRUE;
}
