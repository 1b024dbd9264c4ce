// The bridge's string table: every text it shows is looked up by key. Start-up reads the key list
// and one language's texts from the resource folder; shut-down writes the key list back with
// every key looked up meanwhile. A key without a text shows as the key in square brackets.
//
// Files, through the resource meta paths of CvFileNameForMeta:
//   "StringTable:AuthoritativeStringList"  one key a line
//   "StringTable:<language>"               lines of key, '|' and text; the last '|' splits
// Used from the host's user-interface thread only.
#pragma once

#include "UIString.h"

/// Reads the key list. Returns 1.
int CvStartupI8N();
/// Writes the key list (every key once, in byte order, CR LF each) through a temporary file, then
/// forgets the keys. Returns 1.
int CvShutdownStringtable();
/// Forgets the texts and reads the language's file (none read when it is missing). Returns 1.
int CvLoadLanguageStringtable(const char* language);
/// Forgets the texts, so that every key shows in square brackets. Returns 1.
int CvForgetLanguageStringtable();
/// The text of a key (a null key counts as the empty one, whose text is "" with size 0). A key
/// without a text gets "[" + key + "]". text stays valid until the table is cleared; size is its
/// storage size (length + 1). Returns 1.
int CvI8NLookup(const char* key, const char** text, int* size);

/// A string filled with the text of a key.
class CvI8NText : public UIString {
public:
    /// The empty key's text ("").
    CvI8NText();
    explicit CvI8NText(const char* key);
    /// Replaces the string with the key's text. Returns 1.
    int SetKey(const char* key);
    /// The text, never null.
    const char* Get() const { return Text() ? Text() : ""; }
};
