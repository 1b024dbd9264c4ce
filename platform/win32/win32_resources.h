// How a module carries resources.
//
// A library (or a program) carries its resources as one table that it exports under the C name
// win32_resource_directory, with protected visibility (exported, but never bound to another
// module's table of the same name). FindResource, LoadString and the calls built on them look the
// table up in the module they are given (a dynamic-symbol lookup in that module; a table found in
// another module does not count). The data is read-only and lives as long as the module is loaded.
//
// The table is written by the resource compiler win32_rc from a resource script. In CMake, in the
// folder that defines the target:
//     win32_add_resources(<target> <script.rc>)
// compiles the script into a C++ source of the target (one script per module; a program target is
// linked so that its table is visible, ENABLE_EXPORTS). A module linked with a version script must
// keep win32_resource_directory exported. When the target is a static folder library, the table
// reaches the modules that take the whole archive (as every deliverable does); a test program that
// links the folder library normally and needs the resources compiles the script itself.
//
// Script syntax, a subset of the usual resource scripts (UTF-8 text, // and /* */ comments):
//     #include "resource.h"               only its "#define NAME number" lines are read
//     #include "../res/engine.rc"          a script (name ending in .rc) is taken whole, its file
//                                          names relative to its own folder
//     #define IDS_TITLE 40                  names for numbers, usable wherever a number is
//     STRINGTABLE
//     BEGIN
//         1 "Unable open file"
//         IDS_TITLE, "Line one\nline two"   escapes \n \t \\ \" and "" for a quote
//     END
//     eng LNG "lang/eng.lng"                name, type, file: a type of our own, the file's bytes
//     3 BITMAP "pattern.bmp"                the .bmp file without its 14-byte file header
//     101 RCDATA "table.bin"                the file's bytes
// A name or type is a number (an id, at most 65535) or a word (a name, compared without regard to
// case). Files are found relative to the script's folder. Words such as DISCARDABLE or MOVEABLE
// after the type, and LANGUAGE statements, are accepted and ignored (every resource is language
// neutral). String tables are stored as the system stores them: RT_STRING blocks of 16 strings,
// block n + 1 holding ids 16n to 16n + 15, each string a 16-bit length and that many UTF-16 units.
//
// Dialogs and menus are compiled into the standard binary templates, with the usual statements:
//     130 DIALOGEX 0, 0, 186, 95             DIALOG, or DIALOGEX with an optional help id
//     STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION    | joins style names and numbers; NOT clears
//     EXSTYLE, CAPTION "Options", FONT 8, "MS Sans Serif" [, weight, italic, charset], MENU, CLASS
//     BEGIN
//         CONTROL "Go", 1000, "Button", BS_PUSHBUTTON | WS_TABSTOP, 106, 48, 50, 16 [, exstyle, help id]
//         DEFPUSHBUTTON "OK", IDOK, 10, 70, 50, 14 [, style, exstyle, help id]
//         ...PUSHBUTTON, LTEXT, RTEXT, CTEXT, GROUPBOX, CHECKBOX, AUTOCHECKBOX, RADIOBUTTON,
//         AUTORADIOBUTTON, STATE3, AUTO3STATE, PUSHBOX, EDITTEXT, LISTBOX, COMBOBOX, SCROLLBAR, ICON
//     END
// A control keyword's style adds to (or, after NOT, takes from) its default style, which always
// holds WS_CHILD | WS_VISIBLE. MENU and MENUEX take MENUITEM (SEPARATOR), POPUP and the item
// options. Window, dialog and control style names and IDOK..IDHELP, IDC_STATIC are known without a
// header. ICON and CURSOR files are split into one RT_ICON or RT_CURSOR image per picture (numbered
// from 1 across the script; a cursor image starts with its hot spot) and the RT_GROUP_ICON or
// RT_GROUP_CURSOR directory. ACCELERATORS and VERSIONINFO are refused.
//
// The entries are kept in the system's order (types, then names within a type: names first,
// compared without regard to case, then ids ascending). Their data lies in one flat copy of the
// table placed in the section WIN32_RESOURCE_SECTION, which a library opened as a data file is read
// from: "W32R", version 1, count (32 bits each), then per entry type id and name id (16 bits), the
// offsets of the type and name texts (32 bits, 0 for ids; terminated UTF-16), and the offset and
// size of the data (32 bits), all little-endian and counted from the start of the section.
#pragma once

#include "windows.h"

/// One resource. Type and name are each either a number (the pointer is null) or a text.
struct Win32ResourceEntry {
    const char16_t* type_name;  // null: the type is type_id
    WORD type_id;
    const char16_t* name;       // null: the name is name_id
    WORD name_id;
    const void* data;           // size bytes; null when size is 0
    DWORD size;
};

struct Win32ResourceDirectory {
    DWORD version;  // 1
    DWORD count;
    const Win32ResourceEntry* entries;
};

#define WIN32_RESOURCE_DIRECTORY_VERSION 1u
#define WIN32_RESOURCE_DIRECTORY_SYMBOL "win32_resource_directory"
#define WIN32_RESOURCE_SECTION ".win32res"

/// The table of the module that defines it (written by win32_rc).
extern "C" const Win32ResourceDirectory win32_resource_directory;
