// The property sheet the engine hands to plug-ins (OX_API::CreatePropertySheet, and the third
// argument of a format callback asked for import or export options), and the records of the
// "3D copy message" that sheets, pages and toolbars exchange.
#pragma once

#include <cstdint>

#include "commctrl.h"
#include "ox_object.h"
#include "windows.h"

class ox_IOSTREAM;

/// Pages are added as PROPSHEETPAGEW records (dwSize = sizeof(PROPSHEETPAGEW)) before the sheet
/// runs; their texts and procedures must outlive Show. Each virtual function is one operation of
/// the table, in its order after the four of ox_OBJECT.
class ox_PROPSHEET : public ox_OBJECT {
public:
    /// 5. Shows the sheet from page 0 under the standard title ("<format> - Import Properties" or
    /// "... Export Properties"; empty without a file type); Show's answer. With a file type and a
    /// nonzero answer the format's option "_" is set to its name when it is still empty.
    virtual int Run() = 0;
    /// 6. Keeps the flags for the page, adds the engine's "Texture maps" page; AddPage's answer.
    virtual int AddTexturePage(int flags) = 0;
    /// 7. The engine's "Animation" page.
    virtual int AddAnimationPage(int unused) = 0;
    /// 8. Keeps the value, adds the engine's "Geometry Transform" page.
    virtual int AddTransformPage(int value) = 0;
    /// 9. No effect; 0.
    virtual int Reserved(int unused) = 0;
    /// 10. Appends a copy of the record; 1, or 0 for a null record or another dwSize.
    virtual int AddPage(const PROPSHEETPAGEW* page) = 0;
    /// 11. Runs the modal sheet: 0 when no page was added or the sheet could not be made, 2 when it
    /// was cancelled, 1 otherwise.
    virtual int Show(int startPage, const char16_t* caption) = 0;
    /// 12. Whether the sheet shows Apply; returns the value.
    virtual int SetApplyButton(uint8_t on) = 0;
    /// 13. The engine's "Materials" page.
    virtual int AddMaterialPage(int unused) = 0;
    /// 14. Pages added so far.
    virtual int GetPageCount() = 0;
    /// 15. Whether the sheet may be resized; returns the value.
    virtual int SetResizable(uint8_t on) = 0;
    /// 16. The settings value the sheet keeps its place and size under (at most 63 characters
    /// kept; "" keeps none); 0.
    virtual int SetLayoutName(const char* name) = 0;
    /// 17. Low byte nonzero: a resizable sheet carries the copy toolbar; 1.
    virtual int SetToolbar(int on) = 0;
};

/// The registered window message by which a window is asked for what it can copy.
constexpr char16_t kOxCopyMessageName[] = u"3D copy message";

/// lParam of the copy message sent to a property-sheet page: the page reports its content as
/// wide text lines to `text` and ANSI HTML lines to `html` when `text` is given, and sets
/// `handled` when it can report at all (both streams null: only the question is asked).
struct ox_COPYREPORT {
    ox_IOSTREAM* text;
    ox_IOSTREAM* html;
    int32_t handled;
};

/// lParam of the copy message sent to a toolbar: the tooltip of the button under (x, y) (client
/// coordinates) goes into buffer (size units); the answer is 1 when one was copied.
struct ox_COPYREQUEST {
    int32_t x;
    int32_t y;
    char16_t* buffer;
    int32_t size;
};
