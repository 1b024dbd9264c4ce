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
// Not compiled yet: ICON and CURSOR (to be split into RT_ICON / RT_GROUP_ICON and RT_CURSOR /
// RT_GROUP_CURSOR entries, as the usual compilers do), MENU and DIALOG/DIALOGEX (to be compiled into
// the standard binary menu and dialog templates). The compiler refuses them with a message; until
// they exist a module can carry such data as RCDATA or a type of its own.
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

/// The table of the module that defines it (written by win32_rc).
extern "C" const Win32ResourceDirectory win32_resource_directory;
