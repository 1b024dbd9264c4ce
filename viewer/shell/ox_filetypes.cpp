/*
 * Keeps a process-wide list of file types as owned records and answers lookups on it by
 * identifier, by file name and by file content. Each record is filled from a caller's ox_FILETYPE
 * that may be shorter than the current struct, and it takes its own copies of the texts. Name
 * lookup uses a case-insensitive wildcard matcher, and content detection runs small signature
 * scripts over the first bytes of a stream. Sorting and reordering move only the unique_ptrs, so a
 * record pointer stays valid until its record is removed or the list is destroyed. Handler calls
 * take the record's lazily made lock unless the type is flagged unserialised.
 */
#include "ox_filetypes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "ox_icons.h"
#include "ox_plugins.h"
#include "ox_stream.h"
#include "ox_text.h"
#include "ox_win32.h"

namespace {

// The number of leading bytes read once per detection. Any script byte beyond them is read from
// the stream one at a time.
constexpr size_t kLookAhead = 64;
// The text capacity used when the caller's capacity field is zero or lies outside its record size.
constexpr uint32_t kDefaultTextCapacity = 260;
constexpr GUID kFolderType = {0xDEAD0C68, 0xB309, 0x478B, {0xB9, 0x94, 0xB9, 0x24, 0x02, 0x54, 0x3D, 0x3A}};

std::vector<std::unique_ptr<ox_FILETYPE_RECORD>> g_types;
ox_FILETYPE_RECORD* g_folder = nullptr;  // held in g_types once registered

// Lowers one character through OxCharLower on a terminated two-character buffer, so every
// comparison in this file follows that function's case mapping.
char16_t Fold(char16_t c) {
    char16_t s[2] = {c, 0};
    OxCharLower(s);
    return s[0];
}

// The lengths are compared before any character is folded, so strings of different lengths never
// match.
bool SameNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

bool IsZero(const GUID& id) {
    static const GUID zero{};
    return std::memcmp(&id, &zero, sizeof id) == 0;
}

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The fields of a caller's record that end within its size (0 or more than the record: all).
size_t UsableSize(uint32_t size) { return size == 0 || size >= sizeof(ox_FILETYPE) ? sizeof(ox_FILETYPE) : size; }

// Takes a member's offset from a static zeroed probe and tells whether the member ends inside the
// caller's usable bytes. For example, a 4-byte member at offset 40 is covered when usable is 44 or
// more.
template <typename T>
bool Covers(size_t usable, const T ox_FILETYPE::*field, size_t width = sizeof(T)) {
    static const ox_FILETYPE probe{};
    size_t offset = static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*field)) -
                                        reinterpret_cast<const char*>(&probe));
    return offset + width <= usable;
}

// Splits at every comma and keeps empty entries: "a,,b" gives "a", "" and "b", and an empty list
// gives one empty entry. In MatchesName an empty entry matches an empty extension, that is, a name
// with no dot.
std::vector<std::u16string> SplitList(const std::u16string& list) {
    std::vector<std::u16string> out;
    size_t start = 0;
    for (size_t i = 0; i <= list.size(); ++i)
        if (i == list.size() || list[i] == u',') {
            out.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// Copies only the caller's usable bytes into a zeroed struct, then gives the record its own copies
// of the texts and points the record's text pointers at them. The record lives behind a unique_ptr
// and does not move, so those pointers stay valid until the strings are reassigned.
void Fill(ox_FILETYPE_RECORD& r, const ox_FILETYPE& in) {
    size_t usable = UsableSize(in.size);
    ox_FILETYPE copy{};
    std::memcpy(&copy, &in, usable);  // fields beyond the caller's size stay zero
    r.extensions = copy.extensions ? copy.extensions : u"";
    r.formatName = copy.formatName ? copy.formatName : u"";
    r.hasScript = copy.script != nullptr;
    r.script = copy.script ? copy.script : "";
    r.split = SplitList(r.extensions);
    r.owner = OxPluginOfModule(copy.module);
    copy.size = sizeof copy;
    // A zero second identifier takes the primary identifier's value.
    if (IsZero(copy.secondType))
        copy.secondType = copy.type;
    copy.extensions = r.extensions.data();
    copy.formatName = r.formatName.data();
    copy.script = r.hasScript ? r.script.c_str() : nullptr;
    // The image index inside the record is reset to zero before the filled record is handed to
    // OxResolveImageIndex.
    copy.imageIndex = 0;
    r.record = copy;
    OxResolveImageIndex(r);
}

// A null match accepts every type. The read/write filter applies only when both of its flags are
// set; it then rejects a type that has neither kOxTypeReads nor kOxTypeWrites. A kind of 0 accepts
// any kind; any other kind must equal the low byte of the type's flags.
bool Accepts(const ox_FILETYPEMATCH* match, const ox_FILETYPE_RECORD& t) {
    if (!match)
        return true;
    if ((match->flags & ox_FILETYPEMATCH::kReadWrite) && (match->flags & ox_FILETYPEMATCH::kReadWrite2) &&
        !(t.record.flags & (kOxTypeReads | kOxTypeWrites)))
        return false;
    return match->kind == 0 || static_cast<uint32_t>(match->kind) == t.Kind();
}

// Index of the first type to visit after start; -1 when start is not in the list.
int FirstAfter(const ox_FILETYPE_RECORD* start) {
    // No start means the walk begins at index 0.
    if (!start)
        return 0;
    for (size_t i = 0; i < g_types.size(); ++i)
        if (g_types[i].get() == start)
            return static_cast<int>(i) + 1;
    return -1;
}

// Shows an OK box with no owner window, modal to the task.
void MessageBoxTaskModal(const std::u16string& text, const std::u16string& title) {
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_TASKMODAL);
}

// ---- wildcard patterns

bool MatchFrom(const char16_t* p, const char16_t* n);

// set..end is the text between the brackets. "x-y" is a range, compared after folding, so "[a-c]"
// accepts 'B'. A range needs three characters before end, so in "[a-]" both 'a' and '-' are
// literal.
bool InSet(const char16_t* set, const char16_t* end, char16_t c) {
    for (const char16_t* s = set; s < end; ++s) {
        if (s + 2 < end && s[1] == u'-') {
            if (Fold(c) >= Fold(s[0]) && Fold(c) <= Fold(s[2]))
                return true;
            s += 2;
        } else if (Fold(*s) == Fold(c)) {
            return true;
        }
    }
    return false;
}

// Walks the pattern recursively and is case-insensitive. "*" and "*.*" match any name, including
// one without a dot. "*." matches a name with no dot or one that ends in a dot. For "*.rest", a
// plain rest compares against the text after the name's only dot, so "*.txt" matches "a.TXT".
// Otherwise the star reaches only to the first dot, so "*.txt" does not match "a.b.txt".
bool MatchFrom(const char16_t* p, const char16_t* n) {
    if (!*p)
        return !*n;
    if (*p == u'*') {
        if (!p[1])
            return true;
        if (p[1] == u'.' && p[2] == u'*' && !p[3])
            return true;
        if (p[1] == u'.' && !p[2]) {
            const char16_t* dot = std::u16string_view(n).find_last_of(u'.') == std::u16string_view::npos
                                      ? nullptr
                                      : n + std::u16string_view(n).find_last_of(u'.');
            return !dot || !dot[1];
        }
        if (p[1] == u'.') {
            std::u16string_view rest(p + 2);
            std::u16string_view name(n);
            size_t first = name.find(u'.');
            if (rest.find_first_of(u"*?[") == std::u16string_view::npos && first != std::u16string_view::npos &&
                name.find(u'.', first + 1) == std::u16string_view::npos)
                return SameNoCase(rest, name.substr(first + 1));
            return first != std::u16string_view::npos && MatchFrom(p + 1, n + first);
        }
        // A general star tries every suffix of the name, down to the empty one at its end.
        for (const char16_t* k = n;; ++k) {
            if (MatchFrom(p + 1, k))
                return true;
            if (!*k)
                return false;
        }
    }
    if (*p == u'?')
        return *n && MatchFrom(p + 1, n + 1);
    // A '[' with no closing ']' falls through and is compared as a literal character.
    if (*p == u'[') {
        const char16_t* close = p + 1;
        while (*close && *close != u']')
            ++close;
        if (*close)
            return *n && InSet(p + 1, close, *n) && MatchFrom(close + 1, n + 1);
    }
    // A pattern dot may match the end of the name. "name.*" therefore matches "name": the dot is
    // skipped, then "*" matches the empty rest.
    if (*p == u'.' && !*n)
        return MatchFrom(p + 1, n);
    return *n && Fold(*p) == Fold(*n) && MatchFrom(p + 1, n + 1);
}

// ---- signature scripts

class Script {
public:
    // The cursor runs from text to its terminating zero. head is the caller's buffer and is not
    // copied.
    Script(const char* text, int64_t size, const uint8_t* head, size_t headSize, ox_STREAM* stream)
        : p_(text), end_(text + std::strlen(text)), size_(size), head_(head), headSize_(headSize), stream_(stream) {}

    // Reads directives of the form "# word". Each signature or antisignature block whose checks
    // all hold sets the result to 1 or -1, so the last matching block decides. A script with no
    // matching block gives 0.
    int Evaluate() {
        int result = 0;
        for (;;) {
            std::string_view t = Next();
            // Any token other than '#', including the end of the script, ends evaluation with the
            // result so far.
            if (t != "#")
                return result;
            std::string_view word = Next();
            if (word.empty())
                return 0;  // a script that ends right after '#'
            bool signature = Is(word, "signature");
            // Any other directive word is skipped by itself, so the next token must be '#' again
            // or evaluation stops there.
            if (!signature && !Is(word, "antisignature"))
                continue;
            int matched = Block();
            if (matched < 0)
                return result;  // no closing brace: the script ends here
            if (matched)
                result = signature ? 1 : -1;
        }
    }

private:
    // These characters each form a token of their own.
    static bool IsSingle(char c) { return std::strchr("\"',;<>[]{}#", c) != nullptr; }
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // Lowers ASCII letters of word only, so every key must be given in lower case.
    static bool Is(std::string_view word, std::string_view key) {
        if (word.size() != key.size())
            return false;
        for (size_t i = 0; i < word.size(); ++i) {
            char c = word[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
            if (c != key[i])
                return false;
        }
        return true;
    }

    // Skips blanks, then returns a single-character token or a run up to the next blank or single
    // character. An empty view means the script has ended.
    std::string_view Next() {
        while (p_ < end_ && IsBlank(*p_))
            ++p_;
        if (p_ >= end_)
            return {};
        const char* start = p_;
        if (IsSingle(*p_))
            return {start, static_cast<size_t>(++p_ - start)};
        while (p_ < end_ && !IsBlank(*p_) && !IsSingle(*p_))
            ++p_;
        return {start, static_cast<size_t>(p_ - start)};
    }

    // A byte of the file; false outside [0, size).
    bool Byte(int64_t position, uint8_t* out) {
        if (position < 0 || position >= size_)
            return false;
        // Bytes inside the head buffer come from it without touching the stream. Later bytes need
        // a seek that lands exactly on position.
        if (static_cast<uint64_t>(position) < headSize_) {
            *out = head_[position];
            return true;
        }
        *out = 0;
        if (!stream_ || stream_->Seek(position, 0) != position)
            return true;  // a byte past what can be read reads as 0
        stream_->Read(out, 1);
        return true;
    }

    // 1 matched, 0 not matched, -1 the script ended inside the block.
    int Block() {
        // Each block starts checking at byte 0 with the whole file size; ok becomes false on the
        // first failed check, but parsing goes on to the closing brace.
        if (Next() != "{")
            return -1;
        bool ok = true;
        int64_t position = 0;
        int64_t size = size_;
        for (;;) {
            std::string_view t = Next();
            if (t.empty())
                return -1;
            if (t == "}")
                return ok ? 1 : 0;
            // p_ is just past the opening quote. The quoted bytes are compared from position
            // onward, and position ends on the last byte compared. A ',' is therefore needed to
            // step past the string: in "\"AB\" , 'C'", bytes 0 and 1 are checked, then the comma
            // moves position to 2, where 'C' is checked.
            if (t == "\"") {
                const char* close = static_cast<const char*>(std::memchr(p_, '"', static_cast<size_t>(end_ - p_)));
                if (!close)
                    return -1;
                int64_t length = close - p_;
                for (int64_t i = 0; i < length; ++i) {
                    uint8_t b;
                    if (!Byte(position + i, &b) || b != static_cast<uint8_t>(p_[i]))
                        ok = false;
                }
                if (length > 0)
                    position += length - 1;
                p_ = close + 1;
            } else if (t == "'") {
                // p_ is on the character after the opening quote, and the character must be
                // followed by the closing quote. A malformed literal leaves p_ where it is, so the
                // characters that follow are read as ordinary tokens.
                if (end_ - p_ < 2 || p_[1] != '\'') {
                    ok = false;  // a malformed character literal
                    continue;
                }
                uint8_t b;
                if (!Byte(position, &b) || b != static_cast<uint8_t>(p_[0]))
                    ok = false;
                p_ += 2;
            } else if (t == ",") {
                ++position;
            } else if (Is(t, "$filesize")) {
                uint32_t value = 0;
                for (int k = 0; k < 4; ++k) {
                    uint8_t b;
                    if (!Byte(position + k, &b))
                        ok = false;
                    else
                        value |= static_cast<uint32_t>(b) << (8 * k);
                }
                if (static_cast<int64_t>(value) != size)
                    ok = false;
                position += 3;
            } else if (Is(t, "$seek")) {
                // The number token is consumed whether or not it parses; a token that does not
                // parse fully fails the block. A negative value counts from the end and also
                // lowers the size that $filesize uses: "$seek -4" on a 100-byte file sets both
                // position and size to 96.
                std::string_view number = Next();
                int64_t n = 0;
                auto r = std::from_chars(number.data(), number.data() + number.size(), n);
                if (r.ec != std::errc() || r.ptr != number.data() + number.size()) {
                    ok = false;
                    continue;
                }
                if (n < 0) {
                    position = size_ + n;
                    size = size_ + n;
                } else {
                    position = n;
                }
            } else if (t.size() >= 2 && (t[1] == 'x' || t[1] == 'X') && !IsSingle(t[0])) {
                unsigned value = 0;
                auto r = std::from_chars(t.data() + 2, t.data() + t.size(), value, 16);
                uint8_t b;
                if (r.ec != std::errc() || r.ptr != t.data() + t.size() || value > 0xFF || !Byte(position, &b) ||
                    b != value)
                    ok = false;
            }
        }
    }

    const char* p_;
    const char* end_;
    int64_t size_;
    const uint8_t* head_;
    size_t headSize_;
    ox_STREAM* stream_;
};

// The text after the last dot, or empty when there is no dot.
std::u16string ExtensionOf(const std::u16string& name) {
    size_t dot = name.find_last_of(u'.');
    return dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
}

// The text after the last '/' or '\', or the whole path when there is neither.
std::u16string NameOf(const std::u16string& path) {
    size_t slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Only bit 0 of enabled counts. A type without an owner depends on that bit alone.
bool ox_FILETYPE_RECORD::IsEnabled() const {
    return (enabled & 1) && (!owner || (owner->flags & ox_PLUGIN::kEnabled));
}

// A type with no owner is never ready. owner->Load() is called on each check, once the enabled
// tests pass.
bool ox_FILETYPE_RECORD::IsReady() const { return IsEnabled() && owner && owner->Load(); }

// Entries that begin with '*' or '?' are patterns tested against the whole name; any other entry
// is compared with the extension, ignoring case. With "txt,*.log", "a.txt" matches through the
// extension. A null name skips every pattern, and a null extension skips every plain entry.
bool ox_FILETYPE_RECORD::MatchesName(const char16_t* name, const char16_t* extension) const {
    for (const std::u16string& entry : split) {
        if (!entry.empty() && (entry[0] == u'*' || entry[0] == u'?')) {
            if (name && OxWildcardMatch(entry.c_str(), name))
                return true;
            continue;
        }
        if (extension && SameNoCase(entry, extension))
            return true;
    }
    return false;
}

// A null pattern or name never matches.
bool OxWildcardMatch(const char16_t* pattern, const char16_t* name) {
    return pattern && name && MatchFrom(pattern, name);
}

int OxEvaluateSignature(const char* script, int64_t size, const uint8_t* head, size_t headSize, ox_STREAM* stream) {
    return script ? Script(script, size, head, headSize, stream).Evaluate() : 0;
}

// Only the caller's usable bytes are read for the checks. A null module or a zero identifier just
// shows a message box, and registration goes on.
ox_FILETYPE_RECORD* OxRegisterFileType(const ox_FILETYPE* type) {
    if (!type)
        return nullptr;
    ox_FILETYPE in{};
    std::memcpy(&in, type, UsableSize(type->size));
    if (!in.module) {
        std::u16string text = u"ox_FILETYPE::hInstance - null";
        if (ox_PLUGIN* loading = OxPluginBeingLoaded(); loading && !loading->fileName.empty())
            text += u"\r" + loading->fileName;
        MessageBoxTaskModal(text, u"RegisterTYPE");
    }
    if (IsZero(in.type))
        MessageBoxTaskModal(u"ox_FILETYPE::ox_type == NULL\nIn call to OX_API::RegisterTYPE(..)",
                            in.formatName && *in.formatName ? in.formatName : u"NULL format name");
    // A record is reused only when both the identifier and the whole flags word are equal, so the
    // same identifier with different flags gets a second record. The refill reads the caller's
    // record again and leaves enabled, standardPosition, conflict and lock as they were.
    for (auto& existing : g_types)
        if (SameGuid(existing->record.type, in.type) && existing->record.flags == in.flags) {
            Fill(*existing, *type);  // refilled in place: enabled bits and positions stay
            return existing.get();
        }
    auto record = std::make_unique<ox_FILETYPE_RECORD>();
    Fill(*record, *type);
    g_types.push_back(std::move(record));
    return g_types.back().get();
}

const std::vector<std::unique_ptr<ox_FILETYPE_RECORD>>& OxFileTypes() { return g_types; }

// Clearing g_folder as well lets OxFolderFileType make a fresh folder type later. Every record
// pointer handed out before this dangles afterwards.
void OxDestroyFileTypes() {
    g_types.clear();
    g_folder = nullptr;
}

bool OxFileTypeBefore(const ox_FILETYPE_RECORD& a, const ox_FILETYPE_RECORD& b) {
    if (a.record.primaryOrder != b.record.primaryOrder)
        return a.record.primaryOrder > b.record.primaryOrder;
    if (int c = WStrCompareNoCase(a.formatName.c_str(), b.formatName.c_str()))
        return c < 0;
    if (int c = WStrCompareNoCase(a.extensions.c_str(), b.extensions.c_str()))
        return c < 0;
    if (a.record.secondaryOrder != b.record.secondaryOrder)
        return a.record.secondaryOrder > b.record.secondaryOrder;
    // When the identifier bytes are equal too, neither record comes first, and the stable sorts
    // keep their list order.
    return std::memcmp(&a.record.type, &b.record.type, sizeof(GUID)) < 0;
}

void OxSortFileTypes() {
    std::stable_sort(g_types.begin(), g_types.end(), [](const auto& a, const auto& b) { return OxFileTypeBefore(*a, *b); });
}

// Sorts a copy of the pointers; g_types itself keeps its order.
std::vector<ox_FILETYPE_RECORD*> OxStandardFileTypeOrder() {
    std::vector<ox_FILETYPE_RECORD*> order;
    for (auto& t : g_types)
        order.push_back(t.get());
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return OxFileTypeBefore(*a, *b); });
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->standardPosition = static_cast<int>(i);
    return order;
}

int OxReorderFileTypes(const std::vector<ox_FILETYPE_RECORD*>& order) {
    // Only a permutation of the list is taken: a type twice and another missing would free one
    // record twice and lose the other.
    std::vector<ox_FILETYPE_RECORD*> wanted(order), present;
    // Compares the sorted pointer lists, which holds only when order names each registered record
    // exactly once. An empty order is accepted for an empty list.
    for (auto& t : g_types)
        present.push_back(t.get());
    std::sort(wanted.begin(), wanted.end());
    std::sort(present.begin(), present.end());
    if (wanted != present)
        return 0;
    std::vector<std::unique_ptr<ox_FILETYPE_RECORD>> rebuilt;
    rebuilt.reserve(order.size());
    // Every slot is moved out exactly once, because order was checked to be a permutation. The
    // emptied vector is then replaced.
    for (ox_FILETYPE_RECORD* t : order)
        for (auto& slot : g_types)
            if (slot.get() == t) {
                rebuilt.push_back(std::move(slot));
                break;
            }
    g_types = std::move(rebuilt);
    return 1;
}

// Unlike Fill, this keeps fields as given. A zero second identifier is not defaulted, image
// resolution is not run, and enabled keeps its default of 1.
ox_FILETYPE_RECORD* OxAddCachedFileType(const ox_FILETYPE& fields, const std::u16string& extensions,
                                        const std::u16string& formatName, const std::string* script,
                                        ox_PLUGIN* owner) {
    auto r = std::make_unique<ox_FILETYPE_RECORD>();
    r->extensions = extensions;
    r->formatName = formatName;
    r->hasScript = script != nullptr;
    r->script = script ? *script : std::string();
    r->split = SplitList(r->extensions);
    r->owner = owner;
    r->record = fields;
    r->record.size = sizeof(ox_FILETYPE);
    r->record.module = nullptr;
    r->record.handler = nullptr;
    r->record.extensions = r->extensions.data();
    r->record.formatName = r->formatName.data();
    r->record.script = r->hasScript ? r->script.c_str() : nullptr;
    r->record.imageIndex = 0;
    g_types.push_back(std::move(r));
    return g_types.back().get();
}

// A null owner removes every record without an owner. The folder pseudo-type is always kept, so
// g_folder stays valid.
void OxRemoveFileTypesOf(const ox_PLUGIN* owner) {
    g_types.erase(std::remove_if(g_types.begin(), g_types.end(),
                                 [&](const auto& t) { return t->owner == owner && t.get() != g_folder; }),
                  g_types.end());
}

// A mask of 0 accepts any flags. The search follows list order, so the first record in the current
// order wins.
ox_FILETYPE_RECORD* OxFindFileType(const GUID& id, uint32_t mask) {
    for (auto& t : g_types)
        if (SameGuid(t->record.type, id) && (mask == 0 || (t->record.flags & mask)))
            return t.get();
    return nullptr;
}

// An unknown startAfter gives null rather than a search from the start. IsReady is tested last, so
// Load is called only for types that already passed the name checks.
ox_FILETYPE_RECORD* OxFindFileTypeByName(const char16_t* name, const char16_t* extension,
                                         const ox_FILETYPEMATCH* match) {
    int first = FirstAfter(match ? match->startAfter : nullptr);
    if (first < 0)
        return nullptr;
    for (size_t i = static_cast<size_t>(first); i < g_types.size(); ++i) {
        ox_FILETYPE_RECORD& t = *g_types[i];
        if (Accepts(match, t) && t.MatchesName(name, extension) && t.IsReady())
            return &t;
    }
    return nullptr;
}

ox_FILETYPE_RECORD* OxFolderFileType() {
    // Made on the first call. It has no owner, handler or script, so IsReady is false and it has
    // no script to run: neither name lookup nor detection ever returns it.
    if (!g_folder) {
        g_types.push_back(std::make_unique<ox_FILETYPE_RECORD>());
        g_folder = g_types.back().get();
        g_folder->extensions = u"\r\r\r";
        g_folder->formatName = u"FOLDER";
        g_folder->split = SplitList(g_folder->extensions);
        g_folder->record.size = sizeof(ox_FILETYPE);
        g_folder->record.type = kFolderType;
        g_folder->record.secondType = kFolderType;
        g_folder->record.extensions = g_folder->extensions.data();
        g_folder->record.formatName = g_folder->formatName.data();
        // This sets the record's own imageIndex member, not the one inside record.
        g_folder->imageIndex = 2;
    }
    return g_folder;
}

bool OxIsPseudoFileType(const ox_FILETYPE_RECORD& type) { return &type == g_folder; }

ox_FILETYPE_RECORD* OxFindFileTypeForPath(const char16_t* path, const ox_FILETYPEMATCH* match) {
    std::u16string p = path ? path : u"";
    // A type already given in the match is the candidate; otherwise the name and extension of the
    // path's last part choose one.
    ox_FILETYPE_RECORD* candidate = match && match->type ? match->type : nullptr;
    if (!candidate) {
        std::u16string name = NameOf(p);
        std::u16string extension = ExtensionOf(name);
        candidate = OxFindFileTypeByName(name.c_str(), extension.c_str(), match);
    }
    // With no match, work keeps the default flags, so the signature test runs.
    ox_FILETYPEMATCH work;
    if (match)
        work = *match;
    // The candidate is already known, so detection must not look it up by name again.
    work.flags &= ~ox_FILETYPEMATCH::kCandidateFromName;
    work.type = candidate;
    if (!(work.flags & ox_FILETYPEMATCH::kTestSignature))
        return candidate;
    ox_FILE_STREAM file(p.c_str(), kOxOpenRead | kOxOpenQuiet);
    if (file.IsOpen())
        return OxDetectFileType(&file, &work);
    // A path that cannot be opened for reading yields the folder type only when the match asks for
    // folders and the path's attributes mark it as a directory.
    if ((work.flags & ox_FILETYPEMATCH::kFolder) && (OxGetFileAttributes(p.c_str()) != kOxInvalidFileAttributes) &&
        (OxGetFileAttributes(p.c_str()) & kOxFileAttributeDirectory))
        return OxFolderFileType();
    return candidate;
}

// A null stream or match gives null. The candidate is match->type, or the name lookup when
// kCandidateFromName is set.
ox_FILETYPE_RECORD* OxDetectFileType(ox_STREAM* stream, ox_FILETYPEMATCH* match) {
    if (!stream || !match)
        return nullptr;
    std::u16string fileName = stream->GetFileName() ? stream->GetFileName() : u"";
    std::u16string name = NameOf(fileName);
    std::u16string extension = ExtensionOf(name);
    ox_FILETYPE_RECORD* candidate = match->type;
    if (!candidate && (match->flags & ox_FILETYPEMATCH::kCandidateFromName))
        candidate = OxFindFileTypeByName(name.c_str(), extension.c_str(), match);

    int64_t saved = stream->Tell();
    uint8_t head[kLookAhead] = {};
    size_t headSize = stream->Read(head, kLookAhead);
    int64_t size = stream->GetSize();
    ox_FILETYPE_RECORD* result = candidate;
    int first = FirstAfter(match->startAfter);
    if (first < 0) {
        result = nullptr;
    } else {
        for (size_t i = static_cast<size_t>(first); i < g_types.size(); ++i) {
            ox_FILETYPE_RECORD& t = *g_types[i];
            if (!t.IsEnabled() || !Accepts(match, t) || !t.hasScript)
                continue;
            // A type flagged kOxTypeScriptOwnExtensions, other than the candidate, is tried only
            // when there is a candidate and one of its plain entries matches the extension;
            // patterns are not tried here.
            bool ownOnly = (t.record.flags & kOxTypeScriptOwnExtensions) && &t != candidate;
            if (ownOnly && !(candidate && t.MatchesName(nullptr, extension.c_str())))
                continue;
            // A later +1 replaces any earlier result, so the last confirming type in list order
            // wins. A -1 clears the result only when it comes from the candidate's own script and
            // no other type has won yet. For example, if candidate C returns -1, the result is
            // null unless a later type returns +1.
            int v = OxEvaluateSignature(t.script.c_str(), size, head, headSize, stream);
            if (v > 0)
                result = &t;
            else if (v < 0 && &t == candidate && result == candidate)
                result = nullptr;
        }
    }
    stream->Seek(saved, 0);
    stream->Seek(0, 0);
    // Writing the result back means a caller that reuses the match gets the detected type as its
    // candidate.
    match->type = result;
    return result;
}

// Cuts the string in place at its last dot anywhere in the text, directory part included: "a.b\c"
// becomes "a" and "b\c" is returned.
char16_t* SplitExtensionW(char16_t* path) {
    if (!path)
        return nullptr;
    char16_t* dot = nullptr;
    for (char16_t* p = path; *p; ++p)
        if (*p == u'.')
            dot = p;
    if (!dot)
        return nullptr;
    *dot = 0;
    return dot + 1;
}

char* SplitExtension(char* path) {
    char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (!dot)
        return nullptr;
    *dot = 0;
    return dot + 1;
}

int OxCopyFileType(const ox_FILETYPE_RECORD* type, ox_FILETYPE* out) {
    if (!type || !out)
        return 0;
    // Each field is written only when it ends inside the caller's size. Texts also need a non-null
    // buffer, and their capacity is the caller's capacity field when that is covered and nonzero,
    // else 260.
    size_t usable = UsableSize(out->size);
    auto capacity = [&](uint32_t ox_FILETYPE::*field) {
        uint32_t c = Covers(usable, field) ? out->*field : 0;
        return c ? c : kDefaultTextCapacity;
    };
    if (Covers(usable, &ox_FILETYPE::flags))
        out->flags = type->record.flags;
    if (Covers(usable, &ox_FILETYPE::iconGroup))
        out->iconGroup = type->record.iconGroup;
    if (Covers(usable, &ox_FILETYPE::handler))
        out->handler = type->record.handler;
    if (Covers(usable, &ox_FILETYPE::type))
        out->type = type->record.type;
    if (Covers(usable, &ox_FILETYPE::extensions) && out->extensions)
        OxCopyBounded(out->extensions, capacity(&ox_FILETYPE::extensionsCapacity), type->extensions);
    if (Covers(usable, &ox_FILETYPE::formatName) && out->formatName)
        OxCopyBounded(out->formatName, capacity(&ox_FILETYPE::formatNameCapacity), type->formatName);
    // The value comes from the record's own imageIndex member.
    if (Covers(usable, &ox_FILETYPE::imageIndex))
        out->imageIndex = static_cast<uint32_t>(type->imageIndex);
    // secondaryOrder is written whenever primaryOrder fits in the caller's size.
    if (Covers(usable, &ox_FILETYPE::primaryOrder)) {
        out->secondaryOrder = type->record.secondaryOrder;
        out->primaryOrder = type->record.primaryOrder;
    }
    return 1;
}

int OxCallFileTypeHandler(ox_FILETYPE_RECORD* type, intptr_t a1, intptr_t a2, intptr_t a3, int code) {
    // Archive types are never dispatched here.
    if (!type || type->Kind() == kOxTypeArchive || !type->IsReady() || !type->record.handler)
        return 0;
    if (type->record.flags & kOxTypeUnserialised)
        return type->record.handler(a1, a2, a3, code);
    // lock.Get() gives the record's lazily made lock. Without one, the handler is not called and 0
    // is returned. The lock is held for the whole handler call.
    ox_LOCK* lock = type->lock.Get();
    if (!lock)
        return 0;
    std::lock_guard<ox_LOCK> hold(*lock);
    return type->record.handler(a1, a2, a3, code);
}
