// Style names the script uses, for compilers that know none of their own.
#define WS_POPUP 0x80000000
#define WS_CAPTION 0x00C00000
#define WS_SYSMENU 0x00080000
#define WS_TABSTOP 0x00010000
#define WS_GROUP 0x00020000
#define WS_BORDER 0x00800000
#define DS_SETFONT 0x40
#define DS_MODALFRAME 0x80
#define DS_CONTROL 0x0400
#define ES_NUMBER 0x2000
#define IDOK 1
#define IDCANCEL 2
#define IDC_STATIC (-1)
