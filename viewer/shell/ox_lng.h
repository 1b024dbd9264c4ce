// The language table: every user-visible text is a numbered entry. The engine's table is loaded at
// start-up from language files beside the base name or from "LNG" resources; each plug-in has a
// table of its own. Windows and menus whose texts read "#<number>" are translated by number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "windows.h"

class TLngTable {
public:
    /// Ids are stored in 16 bits; an entry with a larger id is skipped.
    static constexpr int kMaxId = 0xFFFF;
    static constexpr int kNoLowestId = kMaxId + 1;  // lowest id before anything was parsed

    /// Tries, until one gives a loaded table: the file "<base>.<preferred>" (the base cut at its
    /// last '.'), the "LNG" resource named after the preferred language in the module, and, when
    /// the preferred language is not "eng", "<base>.eng" and the resource "eng". Without a base name
    /// only the resources are tried. Returns a new table (the caller owns it) or null.
    [[nodiscard]] static TLngTable* Load(const char16_t* baseName, HMODULE module);

    /// Parses a source (8-bit, or UTF-16LE when its first byte is '$'). A syntax error shows the
    /// "Language file error" box and stops; the entries before it stay. Builds the index when at
    /// least one entry was read; returns the entries read by this call.
    int Parse(const void* data, size_t size);

    /// The text of an id; null when it has none.
    [[nodiscard]] const char16_t* Text(int id) const;
    [[nodiscard]] bool IsLoaded() const { return loaded_; }
    [[nodiscard]] int LowestId() const { return lowest_; }
    [[nodiscard]] int HighestId() const { return highest_; }

private:
    template <typename C>
    int ParseUnits(const C* p, const C* end, bool wide);
    void Fail(const char* message, bool wide) const;
    void BuildIndex();

    struct Entry {
        int id;
        std::u16string text;
    };
    std::vector<Entry> entries_;
    std::vector<const char16_t*> index_;  // [lowest_, highest_]
    int lowest_ = kNoLowestId;
    int highest_ = 0;
    int line_ = 1;
    bool loaded_ = false;
};

/// The preferred language of tables loaded from now on ("eng" at first); case is ignored.
void LngSetPreferredLanguage(const char16_t* code);
[[nodiscard]] std::u16string LngPreferredLanguage();

/// Replaces the engine's table (the engine keeps it; null removes it) and frees the old one.
void LngSetGlobalTable(TLngTable* table);
[[nodiscard]] TLngTable* LngGlobalTable();
/// Frees a table; null frees the engine's table.
void LngFree(TLngTable* table = nullptr);
/// The module whose "eng" resource holds the English entries that formats are checked against.
void LngSetEnglishModule(HMODULE module);

/// The engine table's text of an id, or "$$$$$$".
[[nodiscard]] const char16_t* LngText(int id);
/// The same with the caller's text in place of "$$$$$$".
[[nodiscard]] const char16_t* LngTextDef(int id, const char16_t* fallback);
/// The text of a plug-in's table (null: the engine's), or "$$$$$$".
[[nodiscard]] const char16_t* LngTextFrom(const TLngTable* table, int id);

/// Formats the engine text of an id into buffer[0, n) (cut and terminated). The text is used as the
/// format only when it reads the same arguments as the built-in English entry of that id; otherwise
/// the English entry is formatted. 0 and nothing written when the id has no usable text; else the
/// units written.
size_t LngFormatW(char16_t* buffer, size_t n, int id, ...);
/// The same into an ANSI buffer of n bytes, with the narrow format conventions.
size_t LngFormatA(char* buffer, size_t n, int id, ...);

/// Gives the window and every descendant whose text reads "#<number>" the table's text of that
/// number (null table: the engine's).
void LngTranslateWindow(HWND window, const TLngTable* table);
/// The same for the items of a menu and, depth first, its submenus.
void LngTranslateMenu(HMENU menu, const TLngTable* table);
