// Dialog templates as the dialog manager uses them, and the parser that reads both binary forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace win32 {

/// A name or ordinal field of a template: absent, an ordinal (0xFFFF, id), or a text.
struct NameOrId {
    bool present = false;
    bool is_id = false;
    WORD id = 0;
    std::u16string text;
};

struct DialogItem {
    DWORD help_id = 0;
    DWORD style = 0;
    DWORD ex_style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::u16string class_name;  // the predefined classes by name ("Button"...)
    NameOrId title;
    std::vector<uint8_t> creation_data;  // with its leading 16-bit size, as WM_CREATE passes it
};

struct DialogTemplate {
    bool extended = false;
    DWORD help_id = 0;
    DWORD style = 0;
    DWORD ex_style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    NameOrId menu;
    NameOrId class_name;
    std::u16string title;
    bool has_font = false;
    WORD point_size = 0;
    WORD weight = 0;
    bool italic = false;
    BYTE charset = 0;
    std::u16string face;
    std::vector<DialogItem> items;
};

/// Reads a standard or extended dialog template of `size` bytes. Every count and text is checked
/// against the bytes left; false (out unspecified) when the template is cut or malformed.
bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate& out);

/// Name of a predefined control class ordinal 0x0080-0x0085; empty for others.
std::u16string PredefinedClassName(WORD ordinal);

}  // namespace win32

namespace win32 {

/// Makes a modeless dialog from a parsed template (not logged): a property sheet's pages. The
/// procedure gets ANSI messages unless `unicode`.
HWND CreateDialogFromParsed(const DialogTemplate& t, HINSTANCE module, HWND parent, DLGPROC proc, LPARAM param,
                            bool unicode);
/// Sent to a modal dialog when the test script has no step left for it: a dialog that answers
/// nonzero ended itself (a property sheet cancels as its Cancel button does); others are ended
/// with IDCANCEL.
UINT ScriptEndedMessage();
/// Adds a property sheet's pages to the newest log entry (the sheet's own, just ended).
void NoteSheetInDialogLog(std::vector<std::string> pages, std::vector<bool> created);

/// Handles what is queued for the calling thread as the test hooks do after posting input (all but
/// painting and timers).
void PumpQueuedMessages();
/// What a control adds to DescribeWindow: check state, selection, items; empty for other windows.
std::string DescribeControlState(HWND hwnd);

/// Runs the next step that a test scripted for modal loops on the dialog; false when none is left.
bool RunNextDialogStep(HWND dialog);

struct DialogLogRecord {
    HINSTANCE module = nullptr;
    std::string name;     // "#<id>", the template's name, or "" for a template in memory
    std::string caption;  // UTF-8
    HWND parent = nullptr;
    LPARAM param = 0;
    bool wide = true;
    bool modal = true;
    INT_PTR result = 0;
};
void LogDialog(DialogLogRecord record);

/// The top-level window of a dialog tree that handles keyboard navigation for a window: its
/// outermost ancestor that is a dialog; null when none is.
HWND NavigationDialogOf(HWND hwnd);

}  // namespace win32
