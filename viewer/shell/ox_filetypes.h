// The file-type registry: the formats plug-ins register, lookups by identifier, name and extension,
// detection by signature scripts, and the serialised call of a type's handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ox_filetype.h"
#include "ox_lock.h"

struct ox_PLUGIN;
class ox_STREAM;

/// The engine's record of a registered type.
struct ox_FILETYPE_RECORD {
    ox_FILETYPE record{};             // texts point at the copies below
    std::u16string extensions;
    std::u16string formatName;
    std::string script;
    bool hasScript = false;
    std::vector<std::u16string> split;  // the extension list, one entry each
    uint32_t enabled = 1;
    int imageIndex = 0;
    ox_PLUGIN* owner = nullptr;
    ox_LAZYLOCK lock;                 // made on first handler call
    int standardPosition = 0;
    bool conflict = false;            // the plug-in manager's mark: an extension another type has too

    [[nodiscard]] uint32_t Kind() const { return record.flags & 0xFF; }
    [[nodiscard]] bool IsEnabled() const;
    /// Enabled, with an owner that is loaded or loads now.
    [[nodiscard]] bool IsReady() const;
    /// 1 when an entry of the extension list matches the name (wildcards) or the extension.
    [[nodiscard]] bool MatchesName(const char16_t* name, const char16_t* extension) const;
};

/// What steers lookups and detection.
struct ox_FILETYPEMATCH {
    enum : uint32_t { kTestSignature = 0x1, kCandidateFromName = 0x2, kFolder = 0x4, kReadWrite = 0x8,
                      kReadWrite2 = 0x10 };
    int kind = 0;
    ox_FILETYPE_RECORD* startAfter = nullptr;
    ox_FILETYPE_RECORD* type = nullptr;
    uint32_t flags = kTestSignature | kCandidateFromName | kReadWrite | kReadWrite2;
};

/// OX_API::RegisterTYPE. Null only for a null record.
ox_FILETYPE_RECORD* OxRegisterFileType(const ox_FILETYPE* type);
/// The types in list order.
[[nodiscard]] const std::vector<std::unique_ptr<ox_FILETYPE_RECORD>>& OxFileTypes();
/// Destroys every record (engine shut-down).
void OxDestroyFileTypes();
/// Sorts the list in the standard order.
void OxSortFileTypes();
/// The standard order: a larger primary key, then the format name and the extension list (any
/// case), then a larger secondary key, then the identifier bytes.
[[nodiscard]] bool OxFileTypeBefore(const ox_FILETYPE_RECORD& a, const ox_FILETYPE_RECORD& b);
/// The types in the standard order; each type's standardPosition becomes its index there.
std::vector<ox_FILETYPE_RECORD*> OxStandardFileTypeOrder();
/// Rebuilds the list in that order when it holds every registered type once; 1, else 0 and the
/// list stays as it was.
int OxReorderFileTypes(const std::vector<ox_FILETYPE_RECORD*>& order);
/// Appends a type remembered by the plug-in cache: enabled, no module and no handler until its
/// plug-in loads and registers it again. script null: none.
ox_FILETYPE_RECORD* OxAddCachedFileType(const ox_FILETYPE& fields, const std::u16string& extensions,
                                        const std::u16string& formatName, const std::string* script,
                                        ox_PLUGIN* owner);
/// Destroys every type the plug-in owns.
void OxRemoveFileTypesOf(const ox_PLUGIN* owner);

/// The first type with that identifier and, for a nonzero mask, one of its flags.
[[nodiscard]] ox_FILETYPE_RECORD* OxFindFileType(const GUID& id, uint32_t mask);
/// The first enabled, ready type after the match's start that the match accepts and whose
/// extension list matches the name or the extension.
[[nodiscard]] ox_FILETYPE_RECORD* OxFindFileTypeByName(const char16_t* name, const char16_t* extension,
                                                      const ox_FILETYPEMATCH* match);
[[nodiscard]] ox_FILETYPE_RECORD* OxFindFileTypeForPath(const char16_t* path, const ox_FILETYPEMATCH* match);
/// Detection on a stream; the stream is left at position 0.
[[nodiscard]] ox_FILETYPE_RECORD* OxDetectFileType(ox_STREAM* stream, ox_FILETYPEMATCH* match);
/// The FOLDER pseudo-type, appended to the type list when first asked for (the interface object
/// asks when it is made) and kept there until the list is destroyed.
ox_FILETYPE_RECORD* OxFolderFileType();
/// The engine's own pseudo-type: no plug-in owns it, no cache or configuration keeps it and no file
/// dialog offers it.
[[nodiscard]] bool OxIsPseudoFileType(const ox_FILETYPE_RECORD& type);

/// Cuts the text at its last '.' and returns what follows; null when there is none.
char16_t* SplitExtensionW(char16_t* path);
char* SplitExtension(char* path);

/// Wildcard match of a whole file name without regard to case.
[[nodiscard]] bool OxWildcardMatch(const char16_t* pattern, const char16_t* name);
/// Evaluates a signature script on bytes: +1, -1 or 0. head holds the first bytes of the file;
/// read(position) gives any byte (0 past the end).
[[nodiscard]] int OxEvaluateSignature(const char* script, int64_t size, const uint8_t* head, size_t headSize,
                                      ox_STREAM* stream);

/// Fills a caller's record from a type (texts into the caller's buffers). 1, or 0 for null.
int OxCopyFileType(const ox_FILETYPE_RECORD* type, ox_FILETYPE* out);
/// The handler under the type's lock (unless 0x20000); 0 for archives, types not ready or
/// without handler.
int OxCallFileTypeHandler(ox_FILETYPE_RECORD* type, intptr_t a1, intptr_t a2, intptr_t a3, int code);
