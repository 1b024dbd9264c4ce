// The registry tree, name folding and the registry file's text.
//
// The file is line based:
//   corvane-registry 1
//   key "HKEY_CURRENT_USER" "Software" "Corvane"
//   value "Base Directory" 1 "/opt/tessara\x00"
//   value "Title" 1w "Gr\u00f6\u00dfe\u0000"
// A key line names every key of the path; the value lines after it belong to that key. A value
// line gives name, type (with 'w' when the data is 16-bit text) and data. Quoted texts escape '"'
// and '\' with '\'; other bytes outside printable ASCII are \xHH (8-bit) or \uXXXX (16-bit units,
// little-endian in the data). Empty lines and lines starting with '#' are ignored. A key whose
// path has a part holding a backslash is left out of the tree (no path could reach it), but its
// lines are kept as they stand by the nearest key above it and written back after that key's values.
#include "registry_internal.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <unordered_map>
#include <utility>

#include "printable.h"
#include "text_internal.h"

namespace win32::reg {

static_assert(std::endian::native == std::endian::little,
              "16-bit registry data is kept in native order and written to the file as little-endian");

const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                            "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

static const char kHeader[] = "corvane-registry 1";

Key* Key::Child(std::string_view child_name) const {
    auto it = children.find(FoldName(child_name));
    return it == children.end() ? nullptr : it->second.get();
}

const Value* Key::FindValue(std::string_view value_name) const {
    std::string folded = FoldName(value_name);
    for (const Value& v : values)
        if (FoldName(v.name) == folded)
            return &v;
    return nullptr;
}

Value* Key::FindValue(std::string_view value_name) {
    return const_cast<Value*>(static_cast<const Key*>(this)->FindValue(value_name));
}

std::string FoldName(std::string_view name) {
    return FoldCase(name);
}

bool KeyNameFits(std::string_view name) {
    // UTF-16 units: one per UTF-8 lead byte, two for a lead byte of a 4-byte sequence.
    size_t units = 0;
    for (unsigned char c : name) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if (c >= 0xF0)
            ++units;
    }
    return units <= kMaxKeyNameUnits;
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// ---------------------------------------------------------------------------------------------
// Writing the file

static void AppendEscaped(std::string& out, unsigned unit, bool wide) {
    char buffer[8];
    if (unit == '"' || unit == '\\') {
        out += '\\';
        out += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7F) {
        out += static_cast<char>(unit);
    } else {
        std::snprintf(buffer, sizeof buffer, wide ? "\\u%04x" : "\\x%02x", unit);
        out += buffer;
    }
}

static void AppendQuoted(std::string& out, std::string_view bytes, bool wide) {
    out += " \"";
    if (!wide) {
        for (unsigned char c : bytes)
            AppendEscaped(out, c, false);
    } else {
        size_t i = 0;
        for (; i + 1 < bytes.size(); i += 2)
            AppendEscaped(out, static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8, true);
        if (i < bytes.size()) {  // odd trailing byte of 16-bit data: always escaped, never a unit
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(bytes[i]));
            out += buffer;
        }
    }
    out += '"';
}

static void SerializeKey(std::string& out, const Key& key, const std::vector<const std::string*>& path,
                         bool is_root) {
    if (!is_root || !key.values.empty()) {
        out += "key";
        for (const std::string* segment : path)
            AppendQuoted(out, *segment, false);
        out += '\n';
    }
    for (const Value& v : key.values) {
        out += "value";
        AppendQuoted(out, v.name, false);
        out += ' ';
        out += std::to_string(v.type);
        if (v.wide)
            out += 'w';
        AppendQuoted(out, v.data, v.wide);
        out += '\n';
    }
    // Each kept block starts with its own key line, so the values after it stay its own.
    for (const std::string& line : key.kept_lines) {
        out += line;
        out += '\n';
    }
}

std::string SerializeTree(const Tree& tree) {
    std::string out = kHeader;
    out += '\n';
    // Depth first, parents before children, children in name order, on an explicit stack: the
    // depth of the tree must never decide how much of the thread's stack a save takes.
    using ChildIt = std::map<std::string, std::unique_ptr<Key>>::const_iterator;
    struct Level {
        ChildIt next, end;
    };
    for (int r = 0; r < kRootCount; ++r) {
        std::string root_name = kRootNames[r];
        std::vector<const std::string*> path{&root_name};
        std::vector<Level> stack;
        SerializeKey(out, tree.roots[r], path, true);
        stack.push_back({tree.roots[r].children.begin(), tree.roots[r].children.end()});
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.end) {
                stack.pop_back();
                path.pop_back();
                continue;
            }
            const Key& child = *(level.next++)->second;
            path.push_back(&child.name);
            SerializeKey(out, child, path, false);
            stack.push_back({child.children.begin(), child.children.end()});
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading the file

namespace {

class LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    bool AtEnd() {
        SkipBlanks();
        return pos_ == line_.size();
    }

    /// A run of characters up to the next blank.
    bool Word(std::string_view& word) {
        SkipBlanks();
        size_t start = pos_;
        while (pos_ < line_.size() && line_[pos_] != ' ' && line_[pos_] != '\t')
            ++pos_;
        word = line_.substr(start, pos_ - start);
        return !word.empty();
    }

    /// A quoted text; wide texts hold 16-bit units (two bytes each, little-endian).
    bool Quoted(std::string& bytes, bool wide) {
        SkipBlanks();
        if (pos_ >= line_.size() || line_[pos_] != '"')
            return false;
        ++pos_;
        bytes.clear();
        while (pos_ < line_.size()) {
            char c = line_[pos_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                AppendUnit(bytes, static_cast<unsigned char>(c), wide);
                continue;
            }
            if (pos_ >= line_.size())
                return false;
            char e = line_[pos_++];
            if (e == '"' || e == '\\') {
                AppendUnit(bytes, static_cast<unsigned char>(e), wide);
            } else if (e == 'x') {
                unsigned v;
                if (!Hex(2, v))
                    return false;
                bytes += static_cast<char>(v);
            } else if (e == 'u' && wide) {
                unsigned v;
                if (!Hex(4, v))
                    return false;
                AppendUnit(bytes, v, true);
            } else {
                return false;
            }
        }
        return false;  // no closing quote
    }

private:
    void SkipBlanks() {
        while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
            ++pos_;
    }

    bool Hex(size_t digits, unsigned& value) {
        if (line_.size() - pos_ < digits)
            return false;
        const char* first = line_.data() + pos_;
        auto [end, ec] = std::from_chars(first, first + digits, value, 16);
        if (ec != std::errc() || end != first + digits)
            return false;
        pos_ += digits;
        return true;
    }

    static void AppendUnit(std::string& bytes, unsigned unit, bool wide) {
        bytes += static_cast<char>(unit & 0xFF);
        if (wide)
            bytes += static_cast<char>(unit >> 8);
    }

    std::string_view line_;
    size_t pos_ = 0;
};

}  // namespace

// A key line: the key, made where missing. Null for a line that cannot be read, and for a key left
// out, whose path then goes to *left_out (else left empty) and the key that keeps its lines, made
// where missing, to *keeper.
static Key* ParseKeyLine(LineReader& in, Tree& tree, std::string* left_out, Key** keeper) {
    left_out->clear();
    *keeper = nullptr;
    std::string segment;
    if (!in.Quoted(segment, false))
        return nullptr;
    Key* key = nullptr;
    for (int r = 0; r < kRootCount; ++r)
        if (segment == kRootNames[r])
            key = &tree.roots[r];
    if (!key)
        return nullptr;
    const std::string root = segment;
    // The whole line is checked before the tree changes: a refused line adds no key.
    std::vector<std::string> segments;
    size_t first_backslash = kMaxKeyDepth;  // the first part holding one
    while (!in.AtEnd()) {
        if (!in.Quoted(segment, false) || segment.empty() || !KeyNameFits(segment) ||
            segments.size() == kMaxKeyDepth)
            return nullptr;
        if (first_backslash == kMaxKeyDepth && segment.find('\\') != std::string::npos)
            first_backslash = segments.size();
        segments.push_back(std::move(segment));
    }
    // A name holding a backslash is read as it stands by nothing else: a path with it would reach
    // other keys, or none, and a tool listing the tree would show it as the keys it seems to name.
    // Each part is named between quotes as the key line names it: joined by a bare backslash, a
    // part starting with an escaped byte (\x1B) would read as a backslash ending the part before.
    const bool leave_out = first_backslash != kMaxKeyDepth;
    if (leave_out) {
        *left_out = "\"" + printable::Line(root, printable::Quotes::kEscaped) + "\"";
        for (const std::string& name : segments)
            *left_out += " \"" + printable::Line(name, printable::Quotes::kEscaped) + "\"";
        segments.resize(first_backslash);
    }
    for (std::string& name : segments) {
        std::unique_ptr<Key>& child = key->children[FoldName(name)];
        if (!child) {
            child = std::make_unique<Key>();
            child->name = std::move(name);
        }
        key = child.get();
    }
    if (leave_out) {
        *keeper = key;
        return nullptr;
    }
    return key;
}

namespace {

// Where each value of a key read so far lies in its values, by folded name: a key may hold a hundred
// thousand values, and a search of them for every value line would make reading the file take
// time that grows with the square of their number. Open addressing over the folded names' hashes
// keeps it to a few bytes and a probe or two a value; the names themselves are compared only where
// two hashes agree. Most keys hold a handful of values: a key gets an index only once it holds
// kLookedThrough of them (before, its values are looked through), as an index for each key of a
// file of many keys would take more memory than their values.
class ValueIndex {
public:
    static constexpr size_t kLookedThrough = 8;

    /// The place in values of the value whose folded name is folded, or, where there is none yet,
    /// place taken for it: {the place, whether it was added}. The values a new index does not hold
    /// yet are added to it first.
    std::pair<size_t, bool> Find(const std::string& folded, const std::vector<Value>& values, size_t place) {
        if (slots_.empty()) {
            Reserve(std::max(values.capacity(), values.size() + 1));
            for (size_t i = 0; i < values.size(); ++i)
                Put(static_cast<uint32_t>(std::hash<std::string>()(FoldName(values[i].name))), i);
        }
        if ((used_ + 1) * 2 > slots_.size())
            Grow(std::max<size_t>(16, slots_.size() * 2));
        const auto hash = static_cast<uint32_t>(std::hash<std::string>()(folded));
        for (size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[at];
            if (slot.place == 0) {
                slot = {hash, static_cast<uint32_t>(place + 1)};
                ++used_;
                return {place, true};
            }
            if (slot.hash == hash && FoldName(values[slot.place - 1].name) == folded)
                return {slot.place - 1, false};
        }
    }

    /// Makes room for count values at once.
    void Reserve(size_t count) {
        size_t size = 16;
        while (size < (count + 1) * 2)
            size *= 2;
        if (size > slots_.size())
            Grow(size);
    }

private:
    // Eight bytes, so that the slots of a key of many values stay in the processor's cache. A
    // place fits 32 bits: four billion values would take hundreds of gigabytes of memory.
    struct Slot {
        uint32_t hash = 0;
        uint32_t place = 0;  // the value's place plus one; 0 for a free slot
    };
    // Adds the value at place, whose folded name has that hash and is in no slot yet.
    void Put(uint32_t hash, size_t place) {
        size_t at = hash & (slots_.size() - 1);
        while (slots_[at].place != 0)
            at = (at + 1) & (slots_.size() - 1);
        slots_[at] = {hash, static_cast<uint32_t>(place + 1)};
        ++used_;
    }
    void Grow(size_t size) {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
        for (const Slot& slot : old)
            if (slot.place != 0) {
                size_t at = slot.hash & (slots_.size() - 1);
                while (slots_[at].place != 0)
                    at = (at + 1) & (slots_.size() - 1);
                slots_[at] = slot;
            }
    }
    std::vector<Slot> slots_;  // a power of two of them, at most half used
    size_t used_ = 0;
};

}  // namespace

// The value of key named folded, looked for through its index (*index, taken from indexes once the
// key holds many values) or among a few: as ValueIndex::Find.
static std::pair<size_t, bool> FindValue(const std::string& folded, Key& key,
                                         std::unordered_map<const Key*, ValueIndex>& indexes, ValueIndex** index) {
    if (!*index && key.values.size() >= ValueIndex::kLookedThrough)
        *index = &indexes[&key];
    if (*index)
        return (*index)->Find(folded, key.values, key.values.size());
    for (size_t i = 0; i < key.values.size(); ++i)
        if (FoldName(key.values[i].name) == folded)
            return {i, false};
    return {key.values.size(), true};
}

static bool ParseValueLine(LineReader& in, Key& key, std::unordered_map<const Key*, ValueIndex>& indexes,
                           ValueIndex** index) {
    Value v;
    std::string_view type;
    if (!in.Quoted(v.name, false) || !in.Word(type))
        return false;
    if (type.back() == 'w') {
        v.wide = true;
        type.remove_suffix(1);
    }
    auto [end, ec] = std::from_chars(type.data(), type.data() + type.size(), v.type);
    if (ec != std::errc() || end != type.data() + type.size())
        return false;
    if (!in.Quoted(v.data, v.wide) || !in.AtEnd())
        return false;
    // A name met again (in any case) replaces the value where it was first written.
    const auto [at, added] = FindValue(FoldName(v.name), key, indexes, index);
    if (added)
        key.values.push_back(std::move(v));
    else
        key.values[at] = std::move(v);
    return true;
}

// The shortest line a value can be read from, its line feed included: value "" 1 ""
constexpr size_t kShortestValueLine = 13;

// The first line of text and what follows it, as the parser splits the file: the line without its
// line feed and a carriage return before it.
static std::string_view NextLine(std::string_view& text) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The lines whose first word is "value" before the next whose first word is "key", words found as
// the parser finds them (blanks before them skipped): room for the values of a key is made at once,
// rather than by growing (and copying) their list again and again. Never more than the rest of the
// text could hold: a key line the count missed would otherwise have every key count, and make room,
// to the end of the file.
static size_t ValueLinesAhead(std::string_view text) {
    const size_t most = (text.size() + 1) / kShortestValueLine;
    size_t count = 0;
    while (!text.empty() && count < most) {
        LineReader in(NextLine(text));
        std::string_view word;
        in.Word(word);
        if (word == "key")
            break;
        count += word == "value";
    }
    return count;
}

void ParseTree(std::string_view text, Tree& tree, int* bad_line, std::vector<LeftOutKey>* left_out) {
    *bad_line = 0;
    std::unordered_map<const Key*, ValueIndex> indexes;  // of keys of many values, kept for keys named again
    Key* current = nullptr;
    ValueIndex* index = nullptr;  // current's, once it has one
    Key* keeper = nullptr;        // the key keeping the lines of the key left out that the value lines are of
    std::string left_out_path;
    bool header_seen = false;
    int number = 0;
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        ++number;
        LineReader in(line);
        if (in.AtEnd() || line.front() == '#')
            continue;
        bool ok;
        if (!header_seen) {
            ok = header_seen = line == kHeader;
        } else {
            std::string_view word;
            in.Word(word);
            if (word == "key") {
                current = ParseKeyLine(in, tree, &left_out_path, &keeper);
                index = nullptr;
                if (keeper) {
                    keeper->kept_lines.emplace_back(line);
                    if (left_out)
                        left_out->push_back({number, left_out_path});
                }
                // Its index, where it gets one, is sized from the room made here.
                if (current && current->values.empty())
                    current->values.reserve(ValueLinesAhead(text));
                ok = current != nullptr || keeper != nullptr;
            } else if (word == "value" && keeper) {
                // Kept as it stands, but read all the same: a line that cannot be read is one
                // whatever key it is of, and leaves the file unwritten.
                Key scratch;
                ValueIndex* none = nullptr;
                ok = ParseValueLine(in, scratch, indexes, &none);
                if (ok)
                    keeper->kept_lines.emplace_back(line);
            } else {
                ok = word == "value" && current && ParseValueLine(in, *current, indexes, &index);
            }
        }
        if (!ok && *bad_line == 0)
            *bad_line = number;
        if (!header_seen)
            return;  // not a registry file: read nothing from it
    }
}

}  // namespace win32::reg
