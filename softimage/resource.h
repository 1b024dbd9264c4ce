// Resource and control numbers of the bridge's dialogs.
#define IDD_BRIDGE 130
#define IDD_CREATE_TEXTURE 133
#define IDB_TESSARA 134

#define IDC_PAINT 1000
#define IDC_COLOUR 1001
#define IDC_ROUGHNESS 1002
#define IDC_TRANSPARENCY 1003
#define IDC_REFLECTIVITY 1004
#define IDC_X_SIZE 1005
#define IDC_Y_SIZE 1006
#define IDC_MAPPING_XY 1008
#define IDC_MAPPING_XZ 1009
#define IDC_MAPPING_YZ 1010
