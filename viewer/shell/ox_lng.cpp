/*
 * Loads numbered text tables from language files or resources and looks texts up by number for the
 * engine, plug-ins, windows and menus. A source is read whole, parsed into entries, then indexed
 * by id so a lookup is one array access. The engine's table, the preferred language and a lazily
 * loaded English table are process state behind one mutex. Formatting checks a translated text's
 * arguments against the English entry before using it as a format.
 */
#include "ox_lng.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ox_format.h"
#include "ox_text.h"
#include "ox_win32.h"

namespace {

// Returned by the lookups for an id with no text, so a missing entry shows up visibly instead of
// as null.
constexpr char16_t kMissingText[] = u"$$$$$$";
constexpr off_t kMaxSourceBytes = 64 << 20;  // far above any real table; bounds what a file can ask

std::mutex g_lock;  // guards the engine table pointer and the preferred language
std::u16string g_preferred = u"eng";
TLngTable* g_table = nullptr;
HMODULE g_englishModule = nullptr;
std::unique_ptr<TLngTable> g_english;  // the built-in English entries, loaded on first format
// Set once a load was attempted, even a failed one, so a missing resource is not searched for on
// every format; LngFree and a module change clear it.
bool g_englishTried = false;

bool IsEnglish(const std::u16string& code) { return WStrCompareNoCase(code.c_str(), u"eng") == 0; }

// The whole file, or empty when it cannot be read.
std::string ReadSource(const std::u16string& path) {
    std::string name = OxToAnsi(path);
    // Backslashes become slashes so a Windows-style path opens through the POSIX call.
    for (char& c : name)
        if (c == '\\')
            c = '/';
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes;
    struct stat st {};
    // Only a regular file of at most kMaxSourceBytes is read, else the result is empty; an error
    // or end of file during reading keeps the bytes read so far.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSourceBytes) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (r <= 0)
                break;
            done += static_cast<size_t>(r);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

// An empty source counts as a failure, and so does one that yields no entry.
bool ParseInto(TLngTable& table, const void* data, size_t size) { return size > 0 && table.Parse(data, size) > 0; }

// Language codes ignore case: "ENG" also finds "abc.eng".
bool LoadFromFile(TLngTable& table, const std::u16string& base, const std::u16string& language) {
    std::string bytes = ReadSource(base + u"." + language);
    if (bytes.empty()) {
        std::u16string lower = language;
        OxCharLower(lower.data());
        if (lower != language)
            bytes = ReadSource(base + u"." + lower);
    }
    return ParseInto(table, bytes.data(), bytes.size());
}

bool LoadFromResource(TLngTable& table, HMODULE module, const std::u16string& language) {
    HRSRC found = FindResourceW(module, language.c_str(), u"LNG");
    if (!found)
        return false;
    const void* data = LockResource(LoadResource(module, found));
    return data && ParseInto(table, data, SizeofResource(module, found));
}

const TLngTable* EnglishTable() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_englishTried) {
        // The flag is set before loading and the lock is held throughout, so concurrent first
        // calls load at most once.
        g_englishTried = true;
        auto table = std::make_unique<TLngTable>();
        if (LoadFromResource(*table, g_englishModule, u"eng"))
            g_english = std::move(table);
    }
    return g_english.get();
}

// The text of an id as a format: the table's when it reads the same arguments as the English
// entry, else the English entry; with no English entry only a text that reads no argument.
const char16_t* CheckedFormat(int id, OxFormatWidth width) {
    const char16_t* text = LngGlobalTable() ? LngGlobalTable()->Text(id) : nullptr;
    const TLngTable* english = EnglishTable();
    const char16_t* reference = english ? english->Text(id) : nullptr;
    if (!text)
        return nullptr;
    if (!reference)
        return OxFormatSignature(width, text).empty() ? text : nullptr;
    // A translation "%s files" against the English "%d files" reads different arguments, so the
    // English text is used; "%d Dateien" would be used as it is.
    return OxFormatSignature(width, text) == OxFormatSignature(width, reference) ? text : reference;
}

// The number after '#', or -1 when the text is not a reference.
int ReferencedId(const char16_t* text) {
    if (text[0] != u'#' || text[1] < u'0' || text[1] > u'9')
        return -1;
    long id = 0;
    // Digits end at the first non-digit, so "#12 abc" reads as 12.
    for (const char16_t* p = text + 1; *p >= u'0' && *p <= u'9'; ++p)
        if ((id = id * 10 + (*p - u'0')) > TLngTable::kMaxId)
            return TLngTable::kMaxId + 1;  // no table holds it: reads as a missing text
    return static_cast<int>(id);
}

}  // namespace

TLngTable* TLngTable::Load(const char16_t* baseName, HMODULE module) {
    std::u16string base;
    if (baseName && *baseName) {
        base = baseName;
        // The extension is cut only when the last dot comes after the last slash: "app.exe"
        // becomes "app", while "dir.v2/app" stays whole.
        size_t dot = base.find_last_of(u'.');
        size_t slash = base.find_last_of(u"/\\");
        if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
            base.resize(dot);
    }
    const std::u16string preferred = LngPreferredLanguage();
    auto table = std::make_unique<TLngTable>();
    // Each step runs only when the ones before it failed; the English fallback is skipped when the
    // preferred language already is English.
    bool loaded = (!base.empty() && LoadFromFile(*table, base, preferred)) || LoadFromResource(*table, module, preferred);
    if (!loaded && !IsEnglish(preferred))
        loaded = (!base.empty() && LoadFromFile(*table, base, u"eng")) || LoadFromResource(*table, module, u"eng");
    return loaded && table->IsLoaded() ? table.release() : nullptr;
}

int TLngTable::Parse(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || size == 0)
        return 0;
    line_ = 1;
    int read;
    // Bytes are paired low byte first and an odd last byte is dropped; a '$' first unit is also
    // the wide comment mark, so that first line reads as a comment.
    if (bytes[0] == '$') {
        std::u16string units(size / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        read = ParseUnits(units.data(), units.data() + units.size(), true);
    } else {
        read = ParseUnits(reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(bytes) + size, false);
    }
    // The index holds pointers into entries_, so it is rebuilt after every parse that added
    // entries, since growing the vector can move the strings.
    if (!entries_.empty())
        BuildIndex();
    return read;
}

template <typename C>
int TLngTable::ParseUnits(const C* p, const C* end, bool wide) {
    // Reading past the end gives 0, so every scan stops at the end as at a NUL unit; units are
    // zero-extended.
    auto at = [&](const C* q) -> unsigned { return q < end ? static_cast<unsigned>(static_cast<std::make_unsigned_t<C>>(*q)) : 0u; };
    auto isBlank = [](unsigned c) { return c == ' ' || c == '\t'; };
    const unsigned commentMark = wide ? '$' : '#';
    int read = 0;
    bool lineStart = true;
    while (unsigned c = at(p)) {
        // A comment is ';' or the comment mark at the start of a line, after optional blanks; it
        // runs to the line end, and the breaks after it are counted here.
        if (lineStart && (c == ';' || c == commentMark)) {
            while (at(p) && at(p) != '\r' && at(p) != '\n')
                ++p;
            for (unsigned e = at(p); e == '\r' || e == '\n'; e = at(++p))
                line_ += e == '\n';
            continue;
        }
        if (c == '\n') {
            ++line_;
            lineStart = true;
            ++p;
            continue;
        }
        // Any other non-digit is skipped; blanks keep the line start so an indented comment is
        // still seen.
        if (c < '0' || c > '9') {
            lineStart = lineStart && isBlank(c);
            ++p;
            continue;
        }
        lineStart = false;
        long id = 0;
        // Digits past kMaxId are consumed but no longer added, so a long number cannot overflow;
        // the entry is still read, then dropped below.
        for (; at(p) >= '0' && at(p) <= '9'; ++p)
            if (id <= kMaxId)
                id = id * 10 + (at(p) - '0');
        while (isBlank(at(p)))
            ++p;
        if (at(p) != '=') {
            Fail("'=' - expected ", wide);
            return read;
        }
        ++p;
        while (isBlank(at(p)))
            ++p;
        if (at(p) != '"') {
            Fail("'\"' - expected ", wide);
            return read;
        }
        ++p;
        std::basic_string<C> text;
        for (;;) {
            unsigned t = at(p);
            if (t == '"')
                break;
            if (t == '\\') {
                unsigned e = at(p + 1);
                if (e == 0 || e == '\r' || e == '\n') {
                    Fail("unexpected end of line", wide);
                    return read;
                }
                p += 2;
                if (e == 'n')
                    text += {C('\r'), C('\n')};
                else
                    text += C(e == 't' ? '\t' : *(p - 1));
                continue;
            }
            // A text must close on its own line; a NUL, CR or LF before the quote is a syntax
            // error.
            if (t == 0 || t == '\r' || t == '\n') {
                Fail("unexpected end of line", wide);
                return read;
            }
            text += *p++;
        }
        ++p;  // the closing quote
        if (id > kMaxId)
            continue;  // a 16-bit id cannot hold it; wrapping would overwrite another entry
        if constexpr (sizeof(C) == 1)
            entries_.push_back({static_cast<int>(id), OxToWide(text)});
        else
            entries_.push_back({static_cast<int>(id), std::move(text)});
        ++read;
    }
    return read;
}

void TLngTable::Fail(const char* message, bool wide) const {
    char text[128];
    std::snprintf(text, sizeof text, "%s\n\nat line:%d", message, line_);
    if (wide)
        MessageBoxW(nullptr, OxToWide(text).c_str(), u"Language file error", MB_OK | MB_ICONERROR);
    else
        MessageBoxA(nullptr, text, "Language file error", MB_OK | MB_ICONERROR);
}

// For entries 5, 7 and 5 the index spans 5 to 7 with three slots: slot 1 stays null and slot 0
// points at the second entry 5.
void TLngTable::BuildIndex() {
    lowest_ = kNoLowestId;
    highest_ = 0;
    for (const Entry& e : entries_) {
        lowest_ = std::min(lowest_, e.id);
        highest_ = std::max(highest_, e.id);
    }
    index_.assign(static_cast<size_t>(highest_ - lowest_ + 1), nullptr);
    for (const Entry& e : entries_)
        index_[static_cast<size_t>(e.id - lowest_)] = e.text.c_str();  // later entries win
    // loaded_ is set only here, so a table that never read an entry reports not loaded and Text
    // gives null for every id.
    loaded_ = true;
}

const char16_t* TLngTable::Text(int id) const {
    if (!loaded_ || id < lowest_ || id > highest_)
        return nullptr;
    return index_[static_cast<size_t>(id - lowest_)];
}

void LngSetPreferredLanguage(const char16_t* code) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A null or empty code restores the default "eng".
    g_preferred = code && *code ? code : u"eng";
}

std::u16string LngPreferredLanguage() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_preferred;
}

void LngSetGlobalTable(TLngTable* table) {
    TLngTable* old;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // The swap happens under the lock and the delete after it, outside; passing the current
        // table again frees nothing.
        old = g_table;
        g_table = table;
    }
    if (old != table)
        delete old;
}

TLngTable* LngGlobalTable() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_table;
}

void LngFree(TLngTable* table) {
    // A given table is only deleted; null clears the engine's table and the cached English table,
    // so the next format reloads English.
    if (table) {
        delete table;
        return;
    }
    LngSetGlobalTable(nullptr);
    std::lock_guard<std::mutex> hold(g_lock);
    g_english.reset();
    g_englishTried = false;
}

void LngSetEnglishModule(HMODULE module) {
    std::lock_guard<std::mutex> hold(g_lock);
    // Changing the module drops the cached English table so the next format loads it from the new
    // module.
    if (module != g_englishModule) {
        g_englishModule = module;
        g_english.reset();
        g_englishTried = false;
    }
}

const char16_t* LngText(int id) { return LngTextFrom(nullptr, id); }

const char16_t* LngTextDef(int id, const char16_t* fallback) {
    const TLngTable* table = LngGlobalTable();
    const char16_t* text = table ? table->Text(id) : nullptr;
    return text ? text : fallback;
}

const char16_t* LngTextFrom(const TLngTable* table, int id) {
    if (!table)
        table = LngGlobalTable();
    const char16_t* text = table ? table->Text(id) : nullptr;
    return text ? text : kMissingText;
}

size_t LngFormatW(char16_t* buffer, size_t n, int id, ...) {
    const char16_t* format = CheckedFormat(id, OxFormatWidth::kWide);
    // An id without a usable format writes nothing, not even a terminator.
    if (!format || !buffer || n == 0)
        return 0;
    va_list args;
    va_start(args, id);
    size_t written = OxVFormatW(buffer, n, format, args);
    va_end(args);
    return written;
}

size_t LngFormatA(char* buffer, size_t n, int id, ...) {
    const char16_t* format = CheckedFormat(id, OxFormatWidth::kNarrow);
    if (!format || !buffer || n == 0)
        return 0;
    va_list args;
    va_start(args, id);
    // The text is formatted with the narrow conventions, converted to ANSI, then copied bounded by
    // n.
    std::string text = OxToAnsi(OxVFormat(OxFormatWidth::kNarrow, format, args));
    va_end(args);
    return OxCopyBounded(buffer, n, text);
}

static void TranslateOne(HWND window, const TLngTable* table) {
    char16_t text[512];
    // A window whose text is empty or cannot be read is left unchanged.
    if (OxGetWindowText(window, text, 512) <= 0)
        return;
    int id = ReferencedId(text);
    // Only texts starting with '#' and a digit are replaced; an id with no entry shows "$$$$$$".
    if (id >= 0)
        OxSetWindowText(window, LngTextFrom(table, id));
}

static void TranslateTree(HWND window, const TLngTable* table) {
    // The parent is translated before its children, each child's subtree in turn, so the whole
    // tree goes depth first.
    TranslateOne(window, table);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        TranslateTree(child, table);
}

void LngTranslateWindow(HWND window, const TLngTable* table) {
    if (window)
        TranslateTree(window, table);
}

void LngTranslateMenu(HMENU menu, const TLngTable* table) {
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char16_t text[kOxPathChars] = {};
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE;
        item.dwTypeData = text;
        item.cch = kOxPathChars;
        // An item whose information cannot be read is skipped together with its submenu.
        if (!OxGetMenuItemInfo(menu, static_cast<UINT>(i), TRUE, &item))
            continue;
        int id = IsTextMenuItemType(item.fType) ? ReferencedId(text) : -1;
        if (id >= 0) {
            MENUITEMINFOW change{};
            change.cbSize = sizeof change;
            change.fMask = MIIM_STRING;
            change.dwTypeData = const_cast<LPWSTR>(LngTextFrom(table, id));
            OxSetMenuItemInfo(menu, static_cast<UINT>(i), TRUE, &change);
        }
        // Submenus are walked whether or not their item's own text was replaced.
        if (item.hSubMenu)
            LngTranslateMenu(item.hSubMenu, table);
    }
}
