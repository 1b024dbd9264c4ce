// Common controls of the headless Windows stand-in: image lists, tooltips, up-down and progress
// controls, the extended combo box, list and tree views, tab controls and property sheets. The classes are registered with the library;
// InitCommonControls(Ex) is accepted for code that calls it first. Controls tell their parent what
// happens through WM_NOTIFY; records are natural 64-bit structs.
#pragma once

#include "windows.h"

extern "C" {

// ---- Library ------------------------------------------------------------------------------------

struct INITCOMMONCONTROLSEX {
    // Must hold 8, the size of the two four-byte DWORDs with no padding, for InitCommonControlsEx
    // to return TRUE.
    DWORD dwSize;
    // A bitwise OR of ICC_ flags; for example, ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES is 0x09.
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
// Sets the low eight bits, 0x01 to 0x80, so it includes the six single-class flags above it;
// ICC_USEREX_CLASSES (0x200) and ICC_STANDARD_CLASSES (0x4000) lie outside it and must be ORed in
// separately.
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_USEREX_CLASSES 0x00000200
#define ICC_STANDARD_CLASSES 0x00004000

void InitCommonControls();
/// TRUE for a record whose dwSize is its size.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Messages shared by several controls start at 0x2000. That is above the list view (0x1000 to
// 0x1074), tree view (0x1100 to 0x113F) and tab (0x1300 to 0x133E) ranges, so none of them
// collide.
#define CCM_FIRST 0x2000
#define CCM_SETBKCOLOR (CCM_FIRST + 1)
#define CCM_SETUNICODEFORMAT (CCM_FIRST + 5)
#define CCM_GETUNICODEFORMAT (CCM_FIRST + 6)

// Both sentinels set the top byte, which an RGB COLORREF leaves zero, so neither can equal a real
// colour.
#define CLR_NONE 0xFFFFFFFFu
#define CLR_DEFAULT 0xFF000000u

// Notification codes are unsigned and counted down from a base. 0U - 0U is 0, so NM_CLICK is 0U -
// 2, which wraps to 0xFFFFFFFE. The bases below (100, 200, 400, 520, 550, 721, 800) give each
// control family a block that does not overlap the others.
#define NM_FIRST (0U - 0U)
#define NM_OUTOFMEMORY (NM_FIRST - 1)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_RDBLCLK (NM_FIRST - 6)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
// Sent with an NMCUSTOMDRAW, or with a larger record that begins with one, such as NMLVCUSTOMDRAW.
#define NM_CUSTOMDRAW (NM_FIRST - 12)

// ---- Image lists --------------------------------------------------------------------------------

struct IMAGELIST_;
using HIMAGELIST = IMAGELIST_*;

// ILC_MASK is a separate bit ORed with one depth value; ILC_COLOR32 | ILC_MASK is 0x21.
#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
// The depth values equal their bit counts: 0x18 is 24 and 0x20 is 32. Under ImageList_Create's
// rule, ILC_COLOR4, ILC_COLOR8 and ILC_COLOR16 still produce 24-bit images.
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020

// ILD_NORMAL is zero, so it cannot be detected with &; a style with none of the other bits set is
// the normal case.
#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_BLEND25 0x00000002
#define ILD_BLEND50 0x00000004
#define ILD_MASK 0x00000010
#define ILD_IMAGE 0x00000020
// ILD_FOCUS and ILD_SELECTED are aliases of the blend bits, so ILD_FOCUS | ILD_SELECTED is 0x06
// and a draw call cannot tell which name was used.
#define ILD_FOCUS ILD_BLEND25
#define ILD_SELECTED ILD_BLEND50

struct IMAGEINFO {
    HBITMAP hbmImage;
    HBITMAP hbmMask;
    // Unused1 and Unused2 keep rcImage at offset 24 and the record at 40 bytes.
    int Unused1;
    int Unused2;
    RECT rcImage;
};
// 8 + 8 for the two bitmap handles, 4 + 4 for the unused ints and 16 for the RECT make 40, with no
// padding.
static_assert(sizeof(IMAGEINFO) == 40);

/// An image list of cx x cy images: the colour depth of `flags` (24 bits unless ILC_COLOR32), with
/// a 1-bit mask when ILC_MASK is given. Room for `initial` images, growing by `grow`. Null for a
/// size below 1 or above 4096.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Grows as ImageList_Add appends a strip. A 64-pixel-wide bitmap added to a list with cx 16 adds
// four images; if the count was 2, Add returns 2 and the count becomes 6.
int ImageList_GetImageCount(HIMAGELIST list);
// Reports the cx and cy fixed at ImageList_Create, which every image of the list shares.
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
/// Adds the images of a strip (its width divided by cx) with an optional mask of the same size
/// (white: transparent); returns the index of the first, or -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
/// Adds a strip whose pixels of colour `mask` become transparent (and black in the image).
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF mask);
/// Replaces image i with an icon's picture and mask, or appends it for i = -1; the index, or -1.
int ImageList_ReplaceIcon(HIMAGELIST list, int i, HICON icon);
// Appends because i is -1, so on success the returned index equals the image count before the
// call: a list of 3 images yields index 3.
#define ImageList_AddIcon(list, icon) ImageList_ReplaceIcon(list, -1, icon)
BOOL ImageList_Replace(HIMAGELIST list, int i, HBITMAP image, HBITMAP mask);
/// Removes image i, or every image for i = -1.
BOOL ImageList_Remove(HIMAGELIST list, int i);
// Passing -1 empties the list, leaving ImageList_GetImageCount at 0.
#define ImageList_RemoveAll(list) ImageList_Remove(list, -1)
/// The bitmaps holding the images (owned by the list, valid until it changes) and image i's place
/// in them.
BOOL ImageList_GetImageInfo(HIMAGELIST list, int i, IMAGEINFO* info);
/// A new icon of image i (the caller destroys it); null for a bad index.
HICON ImageList_GetIcon(HIMAGELIST list, int i, UINT flags);
/// Draws image i at (x, y): ILD_NORMAL fills masked pixels with the list's background colour
/// (none by default, which draws as ILD_TRANSPARENT), ILD_TRANSPARENT leaves them, ILD_MASK draws
/// the mask, ILD_SELECTED and ILD_FOCUS blend the highlight colour in. FALSE for a bad index.
BOOL ImageList_Draw(HIMAGELIST list, int i, HDC hdc, int x, int y, UINT style);
/// ImageList_Draw of a dx x dy part (0: the whole image) with a background colour (CLR_NONE:
/// transparent, CLR_DEFAULT: the list's) and a blend colour (CLR_DEFAULT: the highlight colour).
BOOL ImageList_DrawEx(HIMAGELIST list, int i, HDC hdc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg,
                      UINT style);
// While this is CLR_NONE, ILD_NORMAL draws like ILD_TRANSPARENT. It is also the colour
// ImageList_DrawEx uses when bk is CLR_DEFAULT.
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
COLORREF ImageList_GetBkColor(HIMAGELIST list);

// ---- Tooltips -----------------------------------------------------------------------------------

#define TOOLTIPS_CLASSA "tooltips_class32"
// The A and W class names have the same text; the W form is a char16_t literal for the W window
// functions.
#define TOOLTIPS_CLASSW u"tooltips_class32"

#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02

// TTF_IDISHWND makes the tool's uId a window handle rather than a number chosen by the caller.
#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_RTLREADING 0x0004
#define TTF_SUBCLASS 0x0010
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100
// Set in a TTN_GETDISPINFO reply's uFlags so that the tooltip keeps the text it was given instead
// of asking again.
#define TTF_DI_SETITEM 0x8000

// Selectors for TTM_SETDELAYTIME and TTM_GETDELAYTIME. They are an enumeration, not bits.
#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3

// Tooltip messages begin at WM_USER + 1, the same number as PBM_SETRANGE and CBEM_INSERTITEMA, so
// a code means something only together with the class of the window that receives it.
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
// Each A message has a W twin that takes a TTTOOLINFOW whose text is char16_t.
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_NEWTOOLRECTA (WM_USER + 6)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLINFOA (WM_USER + 8)
#define TTM_SETTOOLINFOA (WM_USER + 9)
#define TTM_GETTEXTA (WM_USER + 11)
#define TTM_UPDATETIPTEXTA (WM_USER + 12)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_GETDELAYTIME (WM_USER + 21)
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)
#define TTM_POP (WM_USER + 28)
#define TTM_ADDTOOLW (WM_USER + 50)
#define TTM_DELTOOLW (WM_USER + 51)
#define TTM_NEWTOOLRECTW (WM_USER + 52)
#define TTM_GETTOOLINFOW (WM_USER + 53)
#define TTM_SETTOOLINFOW (WM_USER + 54)
#define TTM_GETTEXTW (WM_USER + 56)
#define TTM_UPDATETIPTEXTW (WM_USER + 57)

// Tooltip codes count down from 0U - 520U; TTN_GETDISPINFOW is 0U - 530U, ten below the A form.
#define TTN_FIRST (0U - 520U)
#define TTN_GETDISPINFOA (TTN_FIRST - 0)
#define TTN_GETDISPINFOW (TTN_FIRST - 10)
#define TTN_SHOW (TTN_FIRST - 1)
#define TTN_POP (TTN_FIRST - 2)
// Other names for the GETDISPINFO codes, so one handler serves both names.
#define TTN_NEEDTEXTA TTN_GETDISPINFOA
#define TTN_NEEDTEXTW TTN_GETDISPINFOW

// A pointer with every bit set, stored in a text field to mark text that is supplied later through
// a GETDISPINFO notification, not text to be read.
#define LPSTR_TEXTCALLBACKA (reinterpret_cast<LPSTR>(static_cast<intptr_t>(-1)))
#define LPSTR_TEXTCALLBACKW (reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1)))

struct TTTOOLINFOA {
    // sizeof(TTTOOLINFOA), 72, or one of the shorter V1 and V2 sizes below.
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    // Together with hwnd, identifies the tool: a caller-chosen number, or the tool window's handle
    // under TTF_IDISHWND.
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    // The tip text, or LPSTR_TEXTCALLBACKA to have it requested through TTN_GETDISPINFOA.
    LPSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
};
struct TTTOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText;
    LPARAM lParam;
    void* lpReserved;
};
// Offsets: cbSize 0, uFlags 4, hwnd 8, uId 16, rect 24 to 40, hinst 40, lpszText 48, lParam 56,
// lpReserved 64, total 72; the W record differs only in the pointee type of lpszText.
static_assert(sizeof(TTTOOLINFOA) == 72 && sizeof(TTTOOLINFOW) == 72);
using TOOLINFOA = TTTOOLINFOA;
using TOOLINFOW = TTTOOLINFOW;
using LPTOOLINFOA = TTTOOLINFOA*;
using LPTOOLINFOW = TTTOOLINFOW*;
/// Sizes older callers give: through the text, and through lParam.
#define TTTOOLINFOA_V1_SIZE 56
#define TTTOOLINFOW_V1_SIZE 56
// 64 ends right after lParam (offsets 56 to 64), so a V2 record lacks only lpReserved; a V1 record
// at 56 also lacks lParam.
#define TTTOOLINFOA_V2_SIZE 64
#define TTTOOLINFOW_V2_SIZE 64

struct NMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    // Room for 79 chars plus the terminator, as an alternative to pointing lpszText at other
    // storage.
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};
struct NMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;
    // 80 char16_t units take 160 bytes, which is why the W record is 80 bytes larger than the A
    // one.
    char16_t szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};
// A: hdr 0 to 24, lpszText 24, szText 32 to 112, hinst 112, uFlags 120, four padding bytes, lParam
// 128, total 136. W moves every field after szText by 80, ending at 216.
static_assert(sizeof(NMTTDISPINFOA) == 136 && sizeof(NMTTDISPINFOW) == 216);
using LPNMTTDISPINFOA = NMTTDISPINFOA*;
using LPNMTTDISPINFOW = NMTTDISPINFOW*;

// ---- Up-down ------------------------------------------------------------------------------------

#define UPDOWN_CLASSA "msctls_updown32"
#define UPDOWN_CLASSW u"msctls_updown32"

#define UDS_WRAP 0x0001
// UDS_SETBUDDYINT writes the position into the buddy window as text; UDS_NOTHOUSANDS leaves
// thousands separators out of that text.
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080
#define UDS_HOTTRACK 0x0100

// UD_MAXVAL is 32767 and UD_MINVAL is -32767, not -32768, so the limits are symmetric.
#define UD_MAXVAL 0x7FFF
#define UD_MINVAL (-UD_MAXVAL)

// Up-down messages begin at WM_USER + 101, the same number as PSM_SETCURSEL.
#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETBASE (WM_USER + 109)
#define UDM_GETBASE (WM_USER + 110)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

// UDN_DELTAPOS is 0U - 722U; its NMUPDOWN carries iPos and the step iDelta.
#define UDN_FIRST (0U - 721U)
#define UDN_DELTAPOS (UDN_FIRST - 1)

struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
};
// 24 bytes of NMHDR plus two ints make 32.
static_assert(sizeof(NMUPDOWN) == 32);
using LPNMUPDOWN = NMUPDOWN*;

// ---- Progress -----------------------------------------------------------------------------------

#define PROGRESS_CLASSA "msctls_progress32"
#define PROGRESS_CLASSW u"msctls_progress32"

#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04

// Progress messages reuse WM_USER + 1 to + 9; PBM_SETBKCOLOR is the shared CCM_SETBKCOLOR, 0x2001,
// not a WM_USER value.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETBKCOLOR CCM_SETBKCOLOR

// The low and high limits of a progress range, as PBM_GETRANGE reports them.
struct PBRANGE {
    int iLow;
    int iHigh;
};

// ---- Extended combo box -------------------------------------------------------------------------

#define WC_COMBOBOXEXA "ComboBoxEx32"
#define WC_COMBOBOXEXW u"ComboBoxEx32"

// CBEIF_ bits in an item's mask choose which fields are valid; CBEIF_DI_SETITEM sits far above the
// field bits, at 0x10000000.
#define CBEIF_TEXT 0x00000001
#define CBEIF_IMAGE 0x00000002
#define CBEIF_SELECTEDIMAGE 0x00000004
#define CBEIF_OVERLAY 0x00000008
#define CBEIF_INDENT 0x00000010
#define CBEIF_LPARAM 0x00000020
#define CBEIF_DI_SETITEM 0x10000000

// The A forms use WM_USER + 1 to + 5 and the W forms + 11 to + 13; CBEM_DELETEITEM reuses the
// plain combo box message.
#define CBEM_INSERTITEMA (WM_USER + 1)
#define CBEM_SETIMAGELIST (WM_USER + 2)
#define CBEM_GETIMAGELIST (WM_USER + 3)
#define CBEM_GETITEMA (WM_USER + 4)
#define CBEM_SETITEMA (WM_USER + 5)
#define CBEM_DELETEITEM CB_DELETESTRING
#define CBEM_GETCOMBOCONTROL (WM_USER + 6)
#define CBEM_GETEDITCONTROL (WM_USER + 7)
#define CBEM_INSERTITEMW (WM_USER + 11)
#define CBEM_SETITEMW (WM_USER + 12)
#define CBEM_GETITEMW (WM_USER + 13)

// Codes count down from 0U - 800U; CBEN_GETDISPINFOW is seven below the A form.
#define CBEN_FIRST (0U - 800U)
#define CBEN_GETDISPINFOA (CBEN_FIRST - 0)
#define CBEN_INSERTITEM (CBEN_FIRST - 1)
#define CBEN_DELETEITEM (CBEN_FIRST - 2)
#define CBEN_GETDISPINFOW (CBEN_FIRST - 7)

struct COMBOBOXEXITEMA {
    UINT mask;
    // An INT_PTR takes 8 bytes, so four padding bytes follow mask.
    INT_PTR iItem;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int iOverlay;
    int iIndent;
    LPARAM lParam;
};
struct COMBOBOXEXITEMW {
    UINT mask;
    INT_PTR iItem;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int iOverlay;
    int iIndent;
    LPARAM lParam;
};
// mask 0, padding, iItem 8, pszText 16, cchTextMax 24, the four image and indent ints 28 to 44,
// padding, lParam 48, total 56.
static_assert(sizeof(COMBOBOXEXITEMA) == 56 && sizeof(COMBOBOXEXITEMW) == 56);
using PCOMBOBOXEXITEMA = COMBOBOXEXITEMA*;
using PCOMBOBOXEXITEMW = COMBOBOXEXITEMW*;
using PCCOMBOBOXEXITEMA = const COMBOBOXEXITEMA*;
using PCCOMBOBOXEXITEMW = const COMBOBOXEXITEMW*;


// ---- Custom drawing -----------------------------------------------------------------------------

#define CDDS_PREPAINT 0x00000001
// The stage values 1 to 4 are an enumeration, not bits. CDDS_PREERASE is 3, so stage &
// CDDS_PREPAINT is nonzero for it; compare the low part as a whole.
#define CDDS_POSTPAINT 0x00000002
#define CDDS_PREERASE 0x00000003
#define CDDS_POSTERASE 0x00000004
// CDDS_ITEM and CDDS_SUBITEM are ORed onto a stage; CDDS_ITEMPREPAINT | CDDS_SUBITEM is 0x30001.
#define CDDS_ITEM 0x00010000
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
#define CDDS_SUBITEM 0x00020000

// CDRF_ values are replies to NM_CUSTOMDRAW. CDRF_DODEFAULT is 0, so a zero reply leaves drawing
// to the control.
#define CDRF_DODEFAULT 0x00000000
#define CDRF_NEWFONT 0x00000002
#define CDRF_SKIPDEFAULT 0x00000004
#define CDRF_NOTIFYPOSTPAINT 0x00000010
#define CDRF_NOTIFYITEMDRAW 0x00000020
// The same bit as CDRF_NOTIFYITEMDRAW, 0x20, so the two replies cannot be told apart.
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020
#define CDRF_NOTIFYPOSTERASE 0x00000040

// CDIS_ bits describe the drawn item in NMCUSTOMDRAW.uItemState.
#define CDIS_SELECTED 0x0001
#define CDIS_GRAYED 0x0002
#define CDIS_DISABLED 0x0004
#define CDIS_CHECKED 0x0008
#define CDIS_FOCUS 0x0010
#define CDIS_DEFAULT 0x0020
#define CDIS_HOT 0x0040

struct NMCUSTOMDRAW {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
};
// hdr 0 to 24, dwDrawStage 24, padding, hdc 32, rc 40 to 56, dwItemSpec 56, uItemState 64,
// padding, lItemlParam 72, total 80.
static_assert(sizeof(NMCUSTOMDRAW) == 80);
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;

// ---- List view ----------------------------------------------------------------------------------

#define WC_LISTVIEWA "SysListView32"
#define WC_LISTVIEWW u"SysListView32"

#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
// The view is the value in the low two bits, so LVS_ICON (0) cannot be found with &. LVS_REPORT |
// LVS_SINGLESEL is 0x5, and 0x5 & LVS_TYPEMASK is 1, the report view.
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
#define LVS_AUTOARRANGE 0x0100
#define LVS_EDITLABELS 0x0200
// With LVS_OWNERDATA the parent supplies item data, and LVM_SETITEMCOUNT sets how many items there
// are.
#define LVS_OWNERDATA 0x1000
#define LVS_NOSCROLL 0x2000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000

// Extended styles are set through LVM_SETEXTENDEDLISTVIEWSTYLE, not the window style, so their
// values may repeat LVS_ values: LVS_EX_GRIDLINES and LVS_REPORT are both 1.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_SUBITEMIMAGES 0x00000002
// Check marks are state images 1 (clear) and 2 (checked), the values ListView_SetCheckState
// writes.
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_TRACKSELECT 0x00000008
#define LVS_EX_HEADERDRAGDROP 0x00000010
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_ONECLICKACTIVATE 0x00000040
#define LVS_EX_TWOCLICKACTIVATE 0x00000080
#define LVS_EX_INFOTIP 0x00000400
#define LVS_EX_LABELTIP 0x00004000
#define LVS_EX_DOUBLEBUFFER 0x00010000

// List view messages run from 0x1000 to 0x1074. A and W forms have different numbers: LVM_GETITEMA
// is 0x1005 and LVM_GETITEMW is 0x104B.
#define LVM_FIRST 0x1000
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_GETTEXTCOLOR (LVM_FIRST + 35)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_GETTEXTBKCOLOR (LVM_FIRST + 37)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_UPDATE (LVM_FIRST + 42)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSUBITEMRECT (LVM_FIRST + 56)
#define LVM_SUBITEMHITTEST (LVM_FIRST + 57)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_SORTITEMSEX (LVM_FIRST + 81)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)
// The aliases are 0x2005 and 0x2006, the shared CCM codes.
#define LVM_SETUNICODEFORMAT CCM_SETUNICODEFORMAT
#define LVM_GETUNICODEFORMAT CCM_GETUNICODEFORMAT

#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIF_INDENT 0x0010
#define LVIF_NORECOMPUTE 0x0800

// The low bits are flags. Bits 8 to 11 hold an overlay index and bits 12 to 15 a state image
// index, each 0 to 15.
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVIS_OVERLAYMASK 0x0F00
#define LVIS_STATEIMAGEMASK 0xF000
// Shifts a state image index into bits 12 to 15: 1 gives 0x1000 and 2 gives 0x2000. An index of 16
// gives 0x10000, which lies outside LVIS_STATEIMAGEMASK.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)

// LVNI_FOCUSED to LVNI_DROPHILITED equal the LVIS_ bits of the same names, 1 to 8. LVNI_ALL is 0
// and adds no condition.
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVNI_CUT 0x0004
#define LVNI_DROPHILITED 0x0008
#define LVNI_ABOVE 0x0100
#define LVNI_BELOW 0x0200
#define LVNI_TOLEFT 0x0400
#define LVNI_TORIGHT 0x0800

// Which rectangle to return; an enumeration, not bits.
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3

// LVHT_ONITEM combines the three on-item bits into 0x0E.
#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
#define LVHT_ABOVE 0x0008
#define LVHT_BELOW 0x0010
#define LVHT_TORIGHT 0x0020
#define LVHT_TOLEFT 0x0040

#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2

#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCF_IMAGE 0x0010
#define LVCF_ORDER 0x0020
// LVCFMT_LEFT is 0, the alignment when no other is set.
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
// Passed in place of a pixel width: -1 fits the column to its contents, and -2 also fits the
// header text.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)

// Sentinel iImage values: -1 has the parent supply the image through a GETDISPINFO notification,
// and -2 means no image.
#define I_IMAGECALLBACK (-1)
#define I_IMAGENONE (-2)

struct LVITEMA {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    // Only the state bits set here are read or changed, so the other state bits keep their values.
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
};
struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
};
// mask 0, iItem 4, iSubItem 8, state 12, stateMask 16, padding, pszText 24, cchTextMax 32, iImage
// 36, lParam 40, iIndent 48, tail padding to 56.
static_assert(sizeof(LVITEMA) == 56 && sizeof(LVITEMW) == 56);
using LVITEM = WINUSER_AW(LVITEM);
using LPLVITEMA = LVITEMA*;
using LPLVITEMW = LVITEMW*;

struct LVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};
struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};
// mask 0, fmt 4, cx 8, padding, pszText 16, cchTextMax 24, iSubItem 28, iImage 32, iOrder 36,
// total 40.
static_assert(sizeof(LVCOLUMNA) == 40 && sizeof(LVCOLUMNW) == 40);
using LVCOLUMN = WINUSER_AW(LVCOLUMN);

struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
};
// There is no pointer member, so alignment is 4: an 8-byte POINT and three 4-byte fields make 20.
static_assert(sizeof(LVHITTESTINFO) == 20);
using LPLVHITTESTINFO = LVHITTESTINFO*;

struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    // uNewState and uOldState hold LVIS_ bits; uChanged holds LVIF_ bits naming what changed.
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
// Repeats NMLISTVIEW's fields in the same order and adds uKeyFlags at offset 64, so it can also be
// read as an NMLISTVIEW.
struct NMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
};
struct NMLVDISPINFOA {
    NMHDR hdr;
    LVITEMA item;
};
struct NMLVDISPINFOW {
    NMHDR hdr;
    LVITEMW item;
};
// Begins with a whole NMCUSTOMDRAW, so a pointer to it also serves where an NMCUSTOMDRAW is
// expected.
struct NMLVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText;
    COLORREF clrTextBk;
    int iSubItem;
};
// NMLISTVIEW: hdr 24, five 4-byte fields 24 to 44, ptAction 44 to 52, padding, lParam 56, total
// 64. uKeyFlags plus padding make 72. NMLVDISPINFOW is 24 + 56 = 80. NMLVCUSTOMDRAW is 80 + 12,
// padded to 96.
static_assert(sizeof(NMLISTVIEW) == 64 && sizeof(NMITEMACTIVATE) == 72 && sizeof(NMLVDISPINFOW) == 80 &&
              sizeof(NMLVCUSTOMDRAW) == 96);
using LPNMLISTVIEW = NMLISTVIEW*;
using LPNMITEMACTIVATE = NMITEMACTIVATE*;
using LPNMLVCUSTOMDRAW = NMLVCUSTOMDRAW*;
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

// List view codes count down from 0U - 100U; LVN_GETDISPINFOA is 0U - 150U and the W form is 0U -
// 177U.
#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVN_GETDISPINFOA (LVN_FIRST - 50)
#define LVN_GETDISPINFOW (LVN_FIRST - 77)

#define ListView_GetItemCount(hwnd) ((int)SendMessageW((hwnd), LVM_GETITEMCOUNT, 0, 0))
// Sends wParam 0, with the whole extended style in lParam.
#define ListView_SetExtendedListViewStyle(hwnd, ex) SendMessageW((hwnd), LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)(ex))
// The start index goes in wParam, where -1 is sign-extended through the int cast. The LVNI_ flags
// go in the low word of lParam, so LVNI_SELECTED gives lParam 2.
#define ListView_GetNextItem(hwnd, i, flags) ((int)SendMessageW((hwnd), LVM_GETNEXTITEM, (WPARAM)(int)(i), MAKELPARAM((flags), 0)))
// Asks for the state image bits only and turns the index into a check state: 0x2000 >> 12 is 2,
// and 2 - 1 gives 1 (checked); 0x1000 gives 0. A state image index of 0 gives 0 - 1 in UINT, which
// is 0xFFFFFFFF.
#define ListView_GetCheckState(hwnd, i) \
    ((((UINT)(SendMessageW((hwnd), LVM_GETITEMSTATE, (WPARAM)(i), LVIS_STATEIMAGEMASK))) >> 12) - 1)
// The do-while(0) makes the macro a single statement, even after an unbraced if. item_ lives on
// the stack for the one SendMessageW call, and its iItem stays 0 because the index travels in
// wParam.
#define ListView_SetItemState(hwnd, i, data, mask)                                           \
    do {                                                                                     \
        LVITEMW item_ = {};                                                                  \
        item_.stateMask = (mask);                                                            \
        item_.state = (data);                                                                \
        SendMessageW((hwnd), LVM_SETITEMSTATE, (WPARAM)(i), reinterpret_cast<LPARAM>(&item_)); \
    } while (0)
// true writes state image 2 (0x2000) and false writes image 1 (0x1000) under LVIS_STATEIMAGEMASK,
// leaving the overlay and flag bits untouched.
#define ListView_SetCheckState(hwnd, i, check) \
    ListView_SetItemState(hwnd, i, INDEXTOSTATEIMAGEMASK((check) ? 2 : 1), LVIS_STATEIMAGEMASK)

// ---- Tree view ----------------------------------------------------------------------------------

#define WC_TREEVIEWA "SysTreeView32"
#define WC_TREEVIEWW u"SysTreeView32"

#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_EDITLABELS 0x0008
#define TVS_DISABLEDRAGDROP 0x0010
#define TVS_SHOWSELALWAYS 0x0020
#define TVS_NOTOOLTIPS 0x0080
#define TVS_CHECKBOXES 0x0100
#define TVS_TRACKSELECT 0x0200
#define TVS_SINGLEEXPAND 0x0400
#define TVS_INFOTIP 0x0800
#define TVS_FULLROWSELECT 0x1000
#define TVS_NOSCROLL 0x2000
#define TVS_NONEVENHEIGHT 0x4000
#define TVS_NOHSCROLL 0x8000

struct TREEITEM_;
using HTREEITEM = TREEITEM_*;
// Four consecutive negative values, -0x10000 to -0x0FFFD, used as special handles in the hParent
// and hInsertAfter fields rather than as items.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFD)))

// Tree messages run from 0x1100 to 0x113F, between the list view and tab ranges.
#define TV_FIRST 0x1100
#define TVM_INSERTITEMA (TV_FIRST + 0)
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_GETINDENT (TV_FIRST + 6)
#define TVM_SETINDENT (TV_FIRST + 7)
#define TVM_GETIMAGELIST (TV_FIRST + 8)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_GETITEMA (TV_FIRST + 12)
#define TVM_SETITEMA (TV_FIRST + 13)
#define TVM_GETVISIBLECOUNT (TV_FIRST + 16)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_SORTCHILDREN (TV_FIRST + 19)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_SETITEMHEIGHT (TV_FIRST + 27)
#define TVM_GETITEMHEIGHT (TV_FIRST + 28)
#define TVM_GETITEMSTATE (TV_FIRST + 39)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)
#define TVM_SETUNICODEFORMAT CCM_SETUNICODEFORMAT
#define TVM_GETUNICODEFORMAT CCM_GETUNICODEFORMAT

// Chooses which relative TVM_GETNEXTITEM returns. These are an enumeration (TVGN_CARET is 9), not
// bits.
#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#define TVGN_DROPHILITE 0x0008
#define TVGN_CARET 0x0009
#define TVGN_LASTVISIBLE 0x000A

#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
// TVE_TOGGLE is 3, the collapse and expand bits together; TVE_COLLAPSERESET is ORed onto
// TVE_COLLAPSE.
#define TVE_TOGGLE 0x0003
#define TVE_COLLAPSERESET 0x8000

#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
// TVIF_HANDLE marks hItem as set; TVIF_CHILDREN covers cChildren.
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040

#define TVIS_SELECTED 0x0002
#define TVIS_CUT 0x0004
#define TVIS_DROPHILITED 0x0008
#define TVIS_BOLD 0x0010
#define TVIS_EXPANDED 0x0020
#define TVIS_EXPANDEDONCE 0x0040
// The same layout as the list view masks, so INDEXTOSTATEIMAGEMASK also produces tree state
// images.
#define TVIS_OVERLAYMASK 0x0F00
#define TVIS_STATEIMAGEMASK 0xF000

#define TVSIL_NORMAL 0
#define TVSIL_STATE 2

#define TVC_UNKNOWN 0x0000
#define TVC_BYMOUSE 0x0001
#define TVC_BYKEYBOARD 0x0002

// A cChildren of -1 has the parent report whether the item has children, through TVN_GETDISPINFO.
#define I_CHILDRENCALLBACK (-1)

#define TVHT_NOWHERE 0x0001
#define TVHT_ONITEMICON 0x0002
#define TVHT_ONITEMLABEL 0x0004
#define TVHT_ONITEMINDENT 0x0008
#define TVHT_ONITEMBUTTON 0x0010
#define TVHT_ONITEMRIGHT 0x0020
#define TVHT_ONITEMSTATEICON 0x0040
// TVHT_ONITEM is 0x46; TVHT_ABOVE and TVHT_BELOW lie outside it.
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
#define TVHT_ABOVE 0x0100
#define TVHT_BELOW 0x0200

struct TVITEMA {
    UINT mask;
    // hItem is 8 bytes, so four padding bytes follow mask.
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
};
struct TVITEMW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
};
// Keeps TVITEMW's first ten fields unchanged and adds five, so the first 56 bytes of either record
// read the same.
struct TVITEMEXW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
    int iIntegral;
    UINT uStateEx;
    HWND hwnd;
    int iExpandedImage;
    int iReserved;
};
// TVITEMA and TVITEMW: mask 0, padding, hItem 8, state 16, stateMask 20, pszText 24, cchTextMax
// 32, iImage 36, iSelectedImage 40, cChildren 44, lParam 48, total 56. TVITEMEXW adds iIntegral
// 56, uStateEx 60, hwnd 64, iExpandedImage 72 and iReserved 76, for 80.
static_assert(sizeof(TVITEMA) == 56 && sizeof(TVITEMW) == 56 && sizeof(TVITEMEXW) == 80);
using TVITEM = WINUSER_AW(TVITEM);
using LPTVITEMA = TVITEMA*;
using LPTVITEMW = TVITEMW*;

struct TVINSERTSTRUCTA {
    // The parent item, or TVI_ROOT for a top-level item.
    HTREEITEM hParent;
    // The sibling to follow, or TVI_FIRST, TVI_LAST or TVI_SORT.
    HTREEITEM hInsertAfter;
    union {
        TVITEMEXW itemex;  // for the size only
        // item overlays the first 56 bytes of the union. Without itemex the union would be 56
        // bytes and the record 72 rather than 96.
        TVITEMA item;
    };
};
struct TVINSERTSTRUCTW {
    HTREEITEM hParent;
    HTREEITEM hInsertAfter;
    union {
        TVITEMEXW itemex;
        TVITEMW item;
    };
};
// Two 8-byte handles plus the 80-byte union make 96.
static_assert(sizeof(TVINSERTSTRUCTA) == 96 && sizeof(TVINSERTSTRUCTW) == 96);
using TVINSERTSTRUCT = WINUSER_AW(TVINSERTSTRUCT);

struct TVHITTESTINFO {
    POINT pt;
    UINT flags;
    HTREEITEM hItem;
};
// pt 8, flags 4, padding 4, hItem 8.
static_assert(sizeof(TVHITTESTINFO) == 24);

struct NMTREEVIEWA {
    NMHDR hdr;
    UINT action;
    TVITEMA itemOld;
    TVITEMA itemNew;
    POINT ptDrag;
};
struct NMTREEVIEWW {
    NMHDR hdr;
    UINT action;
    TVITEMW itemOld;
    TVITEMW itemNew;
    POINT ptDrag;
};
struct NMTVDISPINFOA {
    NMHDR hdr;
    TVITEMA item;
};
struct NMTVDISPINFOW {
    NMHDR hdr;
    TVITEMW item;
};
// NMTREEVIEWW: hdr 24, action 24, padding, itemOld 32 to 88, itemNew 88 to 144, ptDrag 144, total
// 152.
static_assert(sizeof(NMTREEVIEWW) == 152 && sizeof(NMTVDISPINFOW) == 80);
using LPNMTREEVIEWA = NMTREEVIEWA*;
using LPNMTREEVIEWW = NMTREEVIEWW*;

// Tree codes count down from 0U - 400U. Each W code is 49 below its A twin: TVN_SELCHANGINGA is 0U
// - 401U and TVN_SELCHANGINGW is 0U - 450U.
#define TVN_FIRST (0U - 400U)
#define TVN_SELCHANGINGA (TVN_FIRST - 1)
#define TVN_SELCHANGEDA (TVN_FIRST - 2)
#define TVN_GETDISPINFOA (TVN_FIRST - 3)
#define TVN_ITEMEXPANDINGA (TVN_FIRST - 5)
#define TVN_ITEMEXPANDEDA (TVN_FIRST - 6)
#define TVN_DELETEITEMA (TVN_FIRST - 9)
#define TVN_SELCHANGINGW (TVN_FIRST - 50)
#define TVN_SELCHANGEDW (TVN_FIRST - 51)
#define TVN_GETDISPINFOW (TVN_FIRST - 52)
#define TVN_ITEMEXPANDINGW (TVN_FIRST - 54)
#define TVN_ITEMEXPANDEDW (TVN_FIRST - 55)
#define TVN_DELETEITEMW (TVN_FIRST - 58)

// Each of these macros sends TVM_GETNEXTITEM with a TVGN_ code in wParam and the start item in
// lParam, then turns the LRESULT back into a handle.
#define TreeView_GetChild(hwnd, item) \
    reinterpret_cast<HTREEITEM>(SendMessageW((hwnd), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)))
#define TreeView_GetNextSibling(hwnd, item) \
    reinterpret_cast<HTREEITEM>(SendMessageW((hwnd), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))
#define TreeView_GetParent(hwnd, item) \
    reinterpret_cast<HTREEITEM>(SendMessageW((hwnd), TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(item)))
// GetRoot and GetSelection have no start item, so lParam is 0.
#define TreeView_GetRoot(hwnd) \
    reinterpret_cast<HTREEITEM>(SendMessageW((hwnd), TVM_GETNEXTITEM, TVGN_ROOT, 0))
#define TreeView_GetSelection(hwnd) \
    reinterpret_cast<HTREEITEM>(SendMessageW((hwnd), TVM_GETNEXTITEM, TVGN_CARET, 0))

// ---- Tab control --------------------------------------------------------------------------------

#define WC_TABCONTROLA "SysTabControl32"
#define WC_TABCONTROLW u"SysTabControl32"

#define TCS_BOTTOM 0x0002
#define TCS_MULTISELECT 0x0004
#define TCS_FLATBUTTONS 0x0008
#define TCS_FORCEICONLEFT 0x0010
#define TCS_FORCELABELLEFT 0x0020
#define TCS_HOTTRACK 0x0040
#define TCS_VERTICAL 0x0080
// TCS_TABS and TCS_SINGLELINE are 0, so style & TCS_TABS is always 0. A tab-style control is one
// without TCS_BUTTONS, and a single-line control is one without TCS_MULTILINE.
#define TCS_TABS 0x0000
#define TCS_BUTTONS 0x0100
#define TCS_SINGLELINE 0x0000
#define TCS_MULTILINE 0x0200
#define TCS_FIXEDWIDTH 0x0400
#define TCS_FOCUSONBUTTONDOWN 0x1000
#define TCS_OWNERDRAWFIXED 0x2000
#define TCS_TOOLTIPS 0x4000
#define TCS_FOCUSNEVER 0x8000

// Tab messages start at 0x1300. A and W item messages differ: TCM_INSERTITEMA is 0x1307 and
// TCM_INSERTITEMW is 0x133E.
#define TCM_FIRST 0x1300
#define TCM_GETIMAGELIST (TCM_FIRST + 2)
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMA (TCM_FIRST + 5)
#define TCM_SETITEMA (TCM_FIRST + 6)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_HITTEST (TCM_FIRST + 13)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)

#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_RTLREADING 0x0004
#define TCIF_PARAM 0x0008
#define TCIF_STATE 0x0010

struct TCITEMA {
    UINT mask;
    // dwState bits are read or written only where dwStateMask has them set.
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
struct TCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
// mask 0, dwState 4, dwStateMask 8, padding, pszText 16, cchTextMax 24, iImage 28, lParam 32,
// total 40.
static_assert(sizeof(TCITEMA) == 40 && sizeof(TCITEMW) == 40);
using TCITEM = WINUSER_AW(TCITEM);

#define TCHT_NOWHERE 0x0001
#define TCHT_ONITEMICON 0x0002
#define TCHT_ONITEMLABEL 0x0004
// TCHT_ONITEM is 0x06, the icon and label bits together.
#define TCHT_ONITEM (TCHT_ONITEMICON | TCHT_ONITEMLABEL)
struct TCHITTESTINFO {
    POINT pt;
    UINT flags;
};

// Tab codes count down from 0U - 550U; TCN_SELCHANGING precedes a selection change and
// TCN_SELCHANGE follows it.
#define TCN_FIRST (0U - 550U)
#define TCN_KEYDOWN (TCN_FIRST - 0)
#define TCN_SELCHANGE (TCN_FIRST - 1)
#define TCN_SELCHANGING (TCN_FIRST - 2)

// ---- Property sheets ----------------------------------------------------------------------------

struct PROPSHEETPAGEA;
// Declared ahead so that the callback types below can name pointers to page records before those
// records are defined.
struct PROPSHEETPAGEW;
using LPFNPSPCALLBACKA = UINT (*)(HWND, UINT, PROPSHEETPAGEA*);
using LPFNPSPCALLBACKW = UINT (*)(HWND, UINT, PROPSHEETPAGEW*);
using PFNPROPSHEETCALLBACK = int (*)(HWND, UINT, LPARAM);

#define PSP_DEFAULT 0x00000000
// PSP_DLGINDIRECT selects pResource over pszTemplate in the first union.
#define PSP_DLGINDIRECT 0x00000001
// PSP_USEHICON and PSP_USEICONID choose between hIcon and pszIcon in the second union.
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080
#define PSP_PREMATURE 0x00000400

struct PROPSHEETPAGEA {
    // At least PROPSHEETPAGE_V1_SIZE (72); 88 also covers the two header texts.
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCSTR pszTemplate;
        const DLGTEMPLATE* pResource;
    };
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKA pfnCallback;
    UINT* pcRefParent;
    LPCSTR pszHeaderTitle;
    LPCSTR pszHeaderSubTitle;
};
struct PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCWSTR pszTemplate;
        const DLGTEMPLATE* pResource;
    };
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
    LPCWSTR pszHeaderTitle;
    LPCWSTR pszHeaderSubTitle;
};
// dwSize 0 and dwFlags 4 are followed by ten 8-byte fields, from hInstance at 8 to
// pszHeaderSubTitle at 80, for 88. V1's 72 ends after pcRefParent, which occupies 64 to 72.
static_assert(sizeof(PROPSHEETPAGEA) == 88 && sizeof(PROPSHEETPAGEW) == 88);
using LPPROPSHEETPAGEA = PROPSHEETPAGEA*;
using LPPROPSHEETPAGEW = PROPSHEETPAGEW*;
using LPCPROPSHEETPAGEA = const PROPSHEETPAGEA*;
using LPCPROPSHEETPAGEW = const PROPSHEETPAGEW*;
/// The size of a page record without the header texts: the smallest a page may give.
#define PROPSHEETPAGE_V1_SIZE 72

#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
// PSH_PROPSHEETPAGE makes ppsp point at nPages page records; without it, phpage holds nPages page
// handles.
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARD 0x00000020
// PSH_USEPSTARTPAGE selects pStartPage over the index nStartPage.
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_USECALLBACK 0x00000100
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400

struct PSP_;
using HPROPSHEETPAGE = PSP_*;

struct PROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszCaption;
    // The number of entries in ppsp or phpage.
    UINT nPages;
    union {
        UINT nStartPage;
        LPCSTR pStartPage;
    };
    union {
        const PROPSHEETPAGEA* ppsp;
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;
    union {
        HBITMAP hbmWatermark;
        LPCSTR pszbmWatermark;
    };
    HPALETTE hplWatermark;
    union {
        HBITMAP hbmHeader;
        LPCSTR pszbmHeader;
    };
};
struct PROPSHEETHEADERW {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCWSTR pszIcon;
    };
    LPCWSTR pszCaption;
    UINT nPages;
    union {
        UINT nStartPage;
        LPCWSTR pStartPage;
    };
    union {
        const PROPSHEETPAGEW* ppsp;
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;
    union {
        HBITMAP hbmWatermark;
        LPCWSTR pszbmWatermark;
    };
    HPALETTE hplWatermark;
    union {
        HBITMAP hbmHeader;
        LPCWSTR pszbmHeader;
    };
};
// dwSize 0, dwFlags 4, hwndParent 8, hInstance 16, icon 24, pszCaption 32, nPages 40 with four
// padding bytes, start page 48, pages 56, pfnCallback 64, watermark 72, hplWatermark 80, header
// bitmap 88, total 96. Each union takes 8 bytes because its pointer member outsizes UINT.
static_assert(sizeof(PROPSHEETHEADERA) == 96 && sizeof(PROPSHEETHEADERW) == 96);
using LPCPROPSHEETHEADERA = const PROPSHEETHEADERA*;
using LPCPROPSHEETHEADERW = const PROPSHEETHEADERW*;

// Message values that the sheet passes to pfnCallback.
#define PSCB_INITIALIZED 1
#define PSCB_PRECREATE 2

// Sheet codes count down from 0U - 200U and arrive at a page through WM_NOTIFY with a PSHNOTIFY.
#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_WIZBACK (PSN_FIRST - 6)
#define PSN_WIZNEXT (PSN_FIRST - 7)
#define PSN_WIZFINISH (PSN_FIRST - 8)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

// Page replies: 0 accepts; 1 and 2 refuse, and 2 also keeps the current page.
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
};
using LPPSHNOTIFY = PSHNOTIFY*;

// Sheet messages start at WM_USER + 101, the same number as UDM_SETRANGE.
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_APPLY (WM_USER + 110)
#define PSM_SETTITLEA (WM_USER + 111)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSM_SETTITLEW (WM_USER + 120)
#define PSM_HWNDTOINDEX (WM_USER + 129)
#define PSM_INDEXTOHWND (WM_USER + 130)

// Button indices for PSM_PRESSBUTTON's wParam; an enumeration from 0 to 6.
#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6

#define ID_PSRESTARTWINDOWS 0x2
#define IDHELP 9
#define ID_APPLY_NOW 0x3021
#define ID_PROPSHEET_TAB 0x3020

// page travels in wParam; Changed marks that page as holding unapplied changes and UnChanged
// clears the mark.
#define PropSheet_Changed(sheet, page) SendMessageW((sheet), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0)
#define PropSheet_UnChanged(sheet, page) SendMessageW((sheet), PSM_UNCHANGED, reinterpret_cast<WPARAM>(page), 0)
// These macros turn the LRESULT back into a window handle.
#define PropSheet_GetTabControl(sheet) reinterpret_cast<HWND>(SendMessageW((sheet), PSM_GETTABCONTROL, 0, 0))
#define PropSheet_GetCurrentPageHwnd(sheet) reinterpret_cast<HWND>(SendMessageW((sheet), PSM_GETCURRENTPAGEHWND, 0, 0))
#define PropSheet_IndexToHwnd(sheet, i) reinterpret_cast<HWND>(SendMessageW((sheet), PSM_INDEXTOHWND, (WPARAM)(i), 0))
// The page index goes in wParam and the page handle in lParam.
#define PropSheet_SetCurSel(sheet, hpage, i) SendMessageW((sheet), PSM_SETCURSEL, (WPARAM)(i), reinterpret_cast<LPARAM>(hpage))
#define PropSheet_PressButton(sheet, button) SendMessageW((sheet), PSM_PRESSBUTTON, (WPARAM)(button), 0)

/// Runs a modal property sheet: a dialog with a tab control (ID_PROPSHEET_TAB) over the pages and
/// the buttons OK, Cancel, Apply (ID_APPLY_NOW; none with PSH_NOAPPLYNOW) and Help (IDHELP), sized
/// to the largest page. Pages are child dialogs made when first shown. Returns 1 when OK or Apply
/// took effect, 0 when the sheet was cancelled, -1 when the header or a page is malformed or a
/// page template is missing (nothing is shown then).
INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header);
// Behaves as PropertySheetA, with char16_t strings in the header and page records.
INT_PTR PropertySheetW(LPCPROPSHEETHEADERW header);

}  // extern "C"
