// The "Create a New Texture" dialog: which blank maps to make for a model without textures, their
// size and the mapping method.
#pragma once

#include "mfc/afxwin.h"

class CCreateTextureDlg : public CDialog {
public:
    /// Mapping methods, in the order of the radio group.
    enum Mapping { kMappingXY = 0, kMappingXZ = 1, kMappingYZ = 2 };
    /// The sizes the dialog accepts.
    static constexpr int kMinSize = 1;
    static constexpr int kMaxSize = 9999;

    explicit CCreateTextureDlg(CWnd* parent = nullptr);

    // The values shown and confirmed; they stay for the next run.
    int m_roughness = 0;
    int m_colour = 1;
    int m_xSize = 512;
    int m_ySize = 512;
    int m_transparency = 0;
    int m_reflectivity = 0;
    int m_mapping = kMappingXY;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
};
