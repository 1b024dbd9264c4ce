// win32_rc: compiles a resource script into the C++ resource table of a module.
//   win32_rc <script.rc> <output.cpp> [<depfile>]
// The script syntax and the table are described in win32_resources.h. Exit code 0 on success; 1
// with a message "script:line: what" on the first error.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "icon_internal.h"
#include "rc_binary.h"
#include "savefile.h"
#include "text_internal.h"

namespace {

struct Token {
    enum Kind { kWord, kString, kBegin, kEnd, kEndOfFile } kind = kEndOfFile;
    std::string text;
    int line = 0;
    std::string folder;  // of the script the token came from: file names are relative to it
};

constexpr int kMaxIncludeDepth = 8;

struct Resource {
    bool type_is_id = false;
    unsigned type_id = 0;
    std::string type_name;
    bool name_is_id = false;
    unsigned name_id = 0;
    std::string name;
    std::string data;
};

class Compiler {
public:
    explicit Compiler(std::string script_path) : script_(std::move(script_path)) {
        size_t slash = script_.rfind('/');
        folder_ = slash == std::string::npos ? "." : script_.substr(0, slash);
    }

    bool Run(std::vector<Resource>& out, std::vector<std::string>& inputs) {
        std::string text;
        if (!ReadWhole(script_, text))
            return Error(0, "cannot read the script");
        inputs_.push_back(script_);
        if (!Tokenize(text, folder_, 0))
            return false;
        std::map<unsigned, std::u16string> strings;
        while (Peek().kind != Token::kEndOfFile) {
            Token t = Next();
            if (t.kind != Token::kWord)
                return Error(t.line, "expected a statement, found \"" + t.text + "\"");
            if (Upper(t.text) == "STRINGTABLE") {
                if (!StringTable(strings))
                    return false;
            } else if (Upper(t.text) == "LANGUAGE") {
                Next();
                Next();
            } else if (!FileResource(t, out)) {
                return false;
            }
        }
        StringBlocks(strings, out);
        SortInSystemOrder(out);
        inputs = inputs_;
        return true;
    }

    const std::string& error() const { return error_; }

private:
    static std::string Upper(std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }

    static bool ReadWhole(const std::string& path, std::string& text) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        std::stringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
        return true;
    }

    bool Error(int line, const std::string& what) {
        error_ = script_ + ":" + std::to_string(line) + ": " + what;
        return false;
    }

    std::string Resolve(const std::string& file, const std::string& folder) const {
        return !file.empty() && file[0] == '/' ? file : folder + "/" + file;
    }
    std::string Resolve(const Token& file) const { return Resolve(file.text, file.folder); }

    static std::string FolderOf(const std::string& path) {
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? "." : path.substr(0, slash);
    }

    /// An included script is compiled as if its statements stood here; its file names stay
    /// relative to its own folder.
    bool IncludeScript(const std::string& path, int line, int depth) {
        if (depth >= kMaxIncludeDepth)
            return Error(line, "scripts included more than " + std::to_string(kMaxIncludeDepth) + " deep");
        std::string text;
        if (!ReadWhole(path, text))
            return Error(line, "cannot read " + path);
        inputs_.push_back(path);
        return Tokenize(text, FolderOf(path), depth + 1);
    }

    /// Reads "#define NAME number" lines of a header; everything else in it is ignored.
    bool ReadDefines(const std::string& path, int line) {
        std::string text;
        if (!ReadWhole(path, text))
            return Error(line, "cannot read " + path);
        inputs_.push_back(path);
        std::istringstream in(text);
        std::string l;
        while (std::getline(in, l))
            Directive(l, line, /*from_header=*/true, ".", 0);
        return true;
    }

    bool Directive(const std::string& l, int line, bool from_header, const std::string& folder, int depth) {
        std::istringstream in(l);
        std::string word, name, value;
        in >> word;
        if (word == "#define") {
            in >> name >> value;
            while (!value.empty() && value.front() == '(' && value.back() == ')')
                value = value.substr(1, value.size() - 2);
            uint32_t v;
            if (!name.empty() && Value(value, v))
                defines_[name] = v;
            return true;
        }
        if (word == "#include" && !from_header) {
            std::string file;
            in >> file;
            if (file.size() < 3 || (file.front() != '"' && file.front() != '<'))
                return Error(line, "#include needs a file name");
            std::string name = file.substr(1, file.size() - 2);
            if (name.size() > 3 && Upper(name.substr(name.size() - 3)) == ".RC")
                return IncludeScript(Resolve(name, folder), line, depth);
            return ReadDefines(Resolve(name, folder), line);
        }
        return true;  // #pragma and the like
    }

    static bool ParseNumber(std::string_view s, unsigned& value) {
        int base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            s.remove_prefix(2);
            base = 16;
        }
        if (!s.empty() && (s.back() == 'L' || s.back() == 'l'))
            s.remove_suffix(1);
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    }

    bool Tokenize(const std::string& text, const std::string& folder, int depth) {
        int line = 1;
        size_t i = 0, n = text.size();
        bool line_start = true;
        while (i < n) {
            char c = text[i];
            if (c == '\n') {
                ++line;
                ++i;
                line_start = true;
                continue;
            }
            if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
                ++i;
                continue;
            }
            if (c == '#' && line_start) {
                size_t end = text.find('\n', i);
                if (!Directive(text.substr(i, end == std::string::npos ? std::string::npos : end - i), line, false,
                               folder, depth))
                    return false;
                i = end == std::string::npos ? n : end;
                continue;
            }
            line_start = false;
            if (c == '/' && i + 1 < n && text[i + 1] == '/') {
                i = text.find('\n', i);
                i = i == std::string::npos ? n : i;
                continue;
            }
            if (c == '/' && i + 1 < n && text[i + 1] == '*') {
                size_t end = text.find("*/", i + 2);
                if (end == std::string::npos)
                    return Error(line, "comment without end");
                for (size_t k = i; k < end; ++k)
                    line += text[k] == '\n';
                i = end + 2;
                continue;
            }
            Token t;
            t.line = line;
            t.folder = folder;
            if (c == '"') {
                t.kind = Token::kString;
                ++i;
                for (;;) {
                    if (i >= n || text[i] == '\n')
                        return Error(line, "text without closing quote");
                    char d = text[i++];
                    if (d == '"') {
                        if (i < n && text[i] == '"') {
                            t.text += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    if (d == '\\' && i < n) {
                        char e = text[i++];
                        t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
                        continue;
                    }
                    t.text += d;
                }
            } else if (c == '|' || c == '(' || c == ')') {
                t.kind = Token::kWord;
                t.text = c;
                ++i;
            } else if (c == '{' || c == '}') {
                t.kind = c == '{' ? Token::kBegin : Token::kEnd;
                t.text = c;
                ++i;
            } else {
                size_t start = i;
                while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ',' && text[i] != '"' &&
                       text[i] != '{' && text[i] != '}' && text[i] != '|' && text[i] != '(' && text[i] != ')')
                    ++i;
                t.kind = Token::kWord;
                t.text = text.substr(start, i - start);
                if (Upper(t.text) == "BEGIN")
                    t.kind = Token::kBegin;
                else if (Upper(t.text) == "END")
                    t.kind = Token::kEnd;
            }
            tokens_.push_back(t);
        }
        return true;
    }

    const Token& Peek() const {
        static const Token kEnd;
        return at_ < tokens_.size() ? tokens_[at_] : kEnd;
    }

    Token Next() {
        Token t = Peek();
        if (at_ < tokens_.size())
            ++at_;
        return t;
    }

    /// A number, a #define'd name (an id) or another word (a name).
    bool IdOrName(const Token& t, bool& is_id, unsigned& id, std::string& name) {
        auto known = defines_.find(t.text);
        is_id = known != defines_.end() || ParseNumber(t.text, id);
        if (known != defines_.end())
            id = known->second;
        if (is_id && id > 0xFFFF)
            return Error(t.line, t.text + ": ids go up to 65535");
        if (!is_id)
            name = t.text;
        return true;
    }

    bool StringTable(std::map<unsigned, std::u16string>& strings) {
        while (Peek().kind == Token::kWord)
            Next();  // DISCARDABLE and the like
        if (Next().kind != Token::kBegin)
            return Error(Peek().line, "STRINGTABLE needs BEGIN");
        for (;;) {
            Token t = Next();
            if (t.kind == Token::kEnd)
                return true;
            bool is_id;
            unsigned id;
            std::string name;
            if (t.kind != Token::kWord || !IdOrName(t, is_id, id, name) || !is_id)
                return error_.empty() ? Error(t.line, "expected a string id, found \"" + t.text + "\"") : false;
            Token s = Next();
            if (s.kind != Token::kString)
                return Error(s.line, "string " + t.text + " needs a quoted text");
            if (!strings.emplace(id, win32::Utf8ToUtf16(s.text)).second)
                return Error(t.line, "string id " + std::to_string(id) + " given twice");
            if (strings[id].size() > 0xFFFF)
                return Error(s.line, "string longer than 65535 units");
        }
    }

    bool FileResource(const Token& name_token, std::vector<Resource>& out) {
        Resource r;
        if (!IdOrName(name_token, r.name_is_id, r.name_id, r.name))
            return false;
        Token type = Next();
        if (type.kind != Token::kWord)
            return Error(type.line, "resource " + name_token.text + " needs a type");
        std::string upper = Upper(type.text);
        static const char* const kLater[] = {"ACCELERATORS", "VERSIONINFO"};
        for (const char* later : kLater)
            if (upper == later)
                return Error(type.line, type.text + " resources are not compiled yet; carry the data as RCDATA or a type of your own");
        if (upper == "DIALOG" || upper == "DIALOGEX")
            return Dialog(std::move(r), upper == "DIALOGEX", out);
        if (upper == "MENU" || upper == "MENUEX")
            return Menu(std::move(r), upper == "MENUEX", out);
        if (upper == "ICON" || upper == "CURSOR")
            return IconGroup(std::move(r), upper == "CURSOR", out);
        if (upper == "BITMAP") {
            r.type_is_id = true;
            r.type_id = 2;
        } else if (upper == "RCDATA") {
            r.type_is_id = true;
            r.type_id = 10;
        } else if (!IdOrName(type, r.type_is_id, r.type_id, r.type_name)) {
            return false;
        }
        while (Peek().kind == Token::kWord)
            Next();  // DISCARDABLE, MOVEABLE, PRELOAD and the like
        Token file = Next();
        if (file.kind != Token::kString)
            return Error(file.line, "resource " + name_token.text + " needs a file name in quotes");
        std::string path = Resolve(file);
        if (!ReadWhole(path, r.data))
            return Error(file.line, "cannot read " + path);
        inputs_.push_back(path);
        if (upper == "BITMAP") {
            // The resource holds the bitmap without its 14-byte file header.
            if (r.data.size() < 14 || r.data[0] != 'B' || r.data[1] != 'M')
                return Error(file.line, path + " is not a BMP file");
            r.data.erase(0, 14);
        }
        out.push_back(std::move(r));
        return true;
    }

    // ---- Values and style expressions ---------------------------------------------------------------

    /// A number (decimal or 0x hex, an optional L, a leading '-' or '~'), a #define'd name or a
    /// style name.
    bool Value(std::string word, uint32_t& value) const {
        char sign = 0;
        if (word.size() > 1 && (word[0] == '-' || word[0] == '~')) {
            sign = word[0];
            word.erase(0, 1);
        }
        unsigned v = 0;
        uint32_t constant = 0;
        if (auto it = defines_.find(word); it != defines_.end())
            v = it->second;
        else if (ParseNumber(word, v))
            ;
        else if (rc::LookUpConstant(word, constant))
            v = constant;
        else
            return false;
        value = sign == '-' ? 0u - v : sign == '~' ? ~v : v;
        return true;
    }

    /// Whether the next token starts a value, so that an optional argument follows.
    bool StartsValue() const {
        const Token& t = Peek();
        if (t.kind != Token::kWord)
            return false;
        uint32_t v;
        return t.text == "(" || Upper(t.text) == "NOT" || Value(t.text, v);
    }

    bool Primary(uint32_t& value) {
        Token t = Next();
        if (t.kind == Token::kWord && t.text == "(") {
            value = 0;
            if (!Expression(value))
                return false;
            if (Next().text != ")")
                return Error(t.line, "missing )");
            return true;
        }
        if (t.kind != Token::kWord || !Value(t.text, value))
            return Error(t.line, "expected a number or a style name, found \"" + t.text + "\"");
        return true;
    }

    /// Terms joined by '|' into acc; a term after NOT clears its bits from what acc holds.
    bool Expression(uint32_t& acc) {
        for (;;) {
            bool negate = false;
            if (Peek().kind == Token::kWord && Upper(Peek().text) == "NOT") {
                Next();
                negate = true;
            }
            uint32_t v;
            if (!Primary(v))
                return false;
            acc = negate ? acc & ~v : acc | v;
            if (Peek().kind != Token::kWord || Peek().text != "|")
                return true;
            Next();
        }
    }

    bool Number(uint32_t& value) {
        value = 0;
        return Expression(value);
    }

    bool Number(int& value) {
        uint32_t v;
        if (!Number(v))
            return false;
        value = static_cast<int>(v);
        return true;
    }

    bool QuotedText(std::u16string& text, const std::string& what) {
        Token t = Next();
        if (t.kind != Token::kString)
            return Error(t.line, what + " needs a text in quotes");
        text = win32::Utf8ToUtf16(t.text);
        return true;
    }

    void SkipMemoryFlags() {
        static const char* const kFlags[] = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE", "IMPURE", "PRELOAD", "LOADONCALL"};
        for (bool again = true; again;) {
            again = false;
            for (const char* flag : kFlags)
                if (Peek().kind == Token::kWord && Upper(Peek().text) == flag) {
                    Next();
                    again = true;
                }
        }
    }

    /// A field that names a resource or class: an id, or a name (kept in capitals, as resource
    /// compilers store names).
    struct Field {
        bool present = false, is_id = false;
        unsigned id = 0;
        std::u16string text;
        void Write(rc::Bytes& b) const { b.NameOrId(present, is_id, id, text); }
    };

    bool NameField(Field& f) {
        Token t = Next();
        f.present = true;
        uint32_t v;
        if (t.kind == Token::kWord && Value(t.text, v)) {
            f.is_id = true;
            f.id = v & 0xFFFF;
            return true;
        }
        if (t.kind != Token::kWord && t.kind != Token::kString)
            return Error(t.line, "expected a name or an id, found \"" + t.text + "\"");
        f.text = win32::Utf8ToUtf16(Upper(t.text));
        return true;
    }

    // ---- Dialogs ------------------------------------------------------------------------------------

    struct Control {
        uint32_t help = 0, ex_style = 0, style = 0, id = 0;
        int x = 0, y = 0, cx = 0, cy = 0;
        Field cls, title;
    };

    struct ControlKind {
        const char* keyword;
        unsigned class_id;
        uint32_t style;  // besides WS_CHILD | WS_VISIBLE
        bool text;
    };

    static const ControlKind* FindControlKind(const std::string& upper) {
        static const ControlKind kKinds[] = {
            {"LTEXT", 0x82, 0x00020000, true},         {"RTEXT", 0x82, 0x00020002, true},
            {"CTEXT", 0x82, 0x00020001, true},         {"PUSHBUTTON", 0x80, 0x00010000, true},
            {"DEFPUSHBUTTON", 0x80, 0x00010001, true}, {"PUSHBOX", 0x80, 0x0001000A, true},
            {"CHECKBOX", 0x80, 0x00010002, true},      {"AUTOCHECKBOX", 0x80, 0x00010003, true},
            {"RADIOBUTTON", 0x80, 0x00010004, true},   {"AUTORADIOBUTTON", 0x80, 0x00010009, true},
            {"STATE3", 0x80, 0x00010005, true},        {"AUTO3STATE", 0x80, 0x00010006, true},
            {"GROUPBOX", 0x80, 0x00000007, true},      {"EDITTEXT", 0x81, 0x00810000, false},
            {"LISTBOX", 0x83, 0x00800001, false},      {"COMBOBOX", 0x85, 0x00010001, false},
            {"SCROLLBAR", 0x84, 0x00000000, false},    {"ICON", 0x82, 0x00000003, true},
            {"CONTROL", 0, 0, true},
        };
        for (const ControlKind& k : kKinds)
            if (upper == k.keyword)
                return &k;
        return nullptr;
    }

    /// The text of a control: quoted text, or an id (an ordinal); ICON names its icon.
    bool ControlText(Field& f, bool resource_name) {
        if (Peek().kind == Token::kString && !resource_name) {
            f.present = true;
            return QuotedText(f.text, "a control");
        }
        if (!NameField(f))
            return false;
        if (!resource_name && !f.is_id)
            return Error(Peek().line, "a control's text goes in quotes");
        return true;
    }

    bool ControlStatement(const Token& keyword, const ControlKind& kind, bool extended, Control& c) {
        constexpr uint32_t kChildVisible = 0x50000000;
        std::string upper = Upper(keyword.text);
        bool generic = upper == "CONTROL", icon = upper == "ICON";
        if (kind.text && !ControlText(c.title, icon))
            return false;
        if (!Number(c.id))
            return false;
        if (generic) {
            Token cls = Peek();
            static const char* const kPredefined[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
            c.cls.present = true;
            bool known = false;
            if (cls.kind == Token::kWord)
                for (unsigned i = 0; i < 6; ++i)
                    if (Upper(cls.text) == kPredefined[i]) {
                        Next();
                        c.cls.is_id = true;
                        c.cls.id = 0x80 + i;
                        known = true;
                    }
            if (!known) {
                if (cls.kind != Token::kString)
                    return Error(cls.line, "CONTROL needs a class");
                if (!NameField(c.cls))
                    return false;
            }
            c.style = kChildVisible;
            if (!Expression(c.style))
                return false;
        } else {
            c.cls.present = c.cls.is_id = true;
            c.cls.id = kind.class_id;
            c.style = kChildVisible | kind.style;
        }
        if (!Number(c.x) || !Number(c.y))
            return false;
        if (icon) {
            // Icons take their size from the image: any size given is read and dropped.
            int ignored;
            if (StartsValue() && (!Number(ignored) || !Number(ignored)))
                return false;
            if (StartsValue() && !Expression(c.style))
                return false;
        } else {
            if (!Number(c.cx) || !Number(c.cy))
                return false;
            if (!generic && StartsValue() && !Expression(c.style))
                return false;
        }
        if (StartsValue() && !Number(c.ex_style))
            return false;
        if (extended && StartsValue() && !Number(c.help))
            return false;
        return true;
    }

    bool Dialog(Resource r, bool extended, std::vector<Resource>& out) {
        r.type_is_id = true;
        r.type_id = 5;
        SkipMemoryFlags();
        int x, y, cx, cy;
        uint32_t help = 0;
        if (!Number(x) || !Number(y) || !Number(cx) || !Number(cy))
            return false;
        if (extended && StartsValue() && !Number(help))
            return false;
        uint32_t style = 0x80880000u, ex_style = 0, added = 0;  // WS_POPUP | WS_BORDER | WS_SYSMENU
        std::u16string caption, face;
        uint32_t points = 0, weight = 0, italic = 0, charset = 1;
        bool has_font = false;
        Field menu, cls;
        while (Peek().kind != Token::kBegin) {
            Token t = Next();
            std::string u = Upper(t.text);
            if (t.kind != Token::kWord)
                return Error(t.line, "expected a dialog statement or BEGIN, found \"" + t.text + "\"");
            bool ok = true;
            if (u == "STYLE") {
                style = 0;
                ok = Expression(style);
            } else if (u == "EXSTYLE") {
                ok = Number(ex_style);
            } else if (u == "CAPTION") {
                ok = QuotedText(caption, "CAPTION");
                added |= 0x00C00000;  // WS_CAPTION
            } else if (u == "FONT") {
                ok = Number(points) && QuotedText(face, "FONT");
                has_font = true;
                added |= 0x40;  // DS_SETFONT
                if (ok && extended && StartsValue())
                    ok = Number(weight) && (!StartsValue() || Number(italic)) && (!StartsValue() || Number(charset));
            } else if (u == "MENU") {
                ok = NameField(menu);
            } else if (u == "CLASS") {
                ok = NameField(cls);
            } else if (u == "LANGUAGE") {
                uint32_t a, b;
                ok = Number(a) && Number(b);
            } else if (u == "CHARACTERISTICS" || u == "VERSION") {
                uint32_t v;
                ok = Number(v);
            } else {
                return Error(t.line, "unknown dialog statement \"" + t.text + "\"");
            }
            if (!ok)
                return false;
        }
        Next();
        std::vector<Control> controls;
        for (;;) {
            Token t = Next();
            if (t.kind == Token::kEnd)
                break;
            const ControlKind* kind = t.kind == Token::kWord ? FindControlKind(Upper(t.text)) : nullptr;
            if (!kind)
                return Error(t.line, "expected a control or END, found \"" + t.text + "\"");
            Control c;
            if (!ControlStatement(t, *kind, extended, c))
                return false;
            controls.push_back(std::move(c));
        }
        if (controls.size() > 0xFFFF)
            return Error(0, "more than 65535 controls");
        style |= added;

        rc::Bytes b;
        if (extended) {
            b.U16(1);
            b.U16(0xFFFF);
            b.U32(help);
            b.U32(ex_style);
            b.U32(style);
        } else {
            b.U32(style);
            b.U32(ex_style);
        }
        b.U16(static_cast<unsigned>(controls.size()));
        for (int v : {x, y, cx, cy})
            b.U16(static_cast<unsigned>(v));
        menu.Write(b);
        cls.Write(b);
        b.Text(caption);
        if (style & 0x40) {
            b.U16(has_font ? points : 0);
            if (extended) {
                b.U16(weight);
                b.U8(italic);
                b.U8(charset);
            }
            b.Text(face);
        }
        for (const Control& c : controls) {
            b.Align4();
            if (extended) {
                b.U32(c.help);
                b.U32(c.ex_style);
                b.U32(c.style);
            } else {
                b.U32(c.style);
                b.U32(c.ex_style);
            }
            for (int v : {c.x, c.y, c.cx, c.cy})
                b.U16(static_cast<unsigned>(v));
            if (extended)
                b.U32(c.id);
            else
                b.U16(c.id & 0xFFFF);
            c.cls.Write(b);
            c.title.Write(b);
            b.U16(0);  // no creation data
        }
        r.data = std::move(b.data);
        out.push_back(std::move(r));
        return true;
    }

    // ---- Menus --------------------------------------------------------------------------------------

    struct MenuNode {
        bool popup = false;
        std::u16string text;
        uint32_t id = 0, type = 0, state = 0, help = 0;
        unsigned flags = 0;
        std::vector<MenuNode> children;
    };

    /// Options of a standard menu item: CHECKED, GRAYED and the like.
    bool MenuOptions(unsigned& flags) {
        static const struct {
            const char* word;
            unsigned flag;
        } kOptions[] = {{"GRAYED", 0x1}, {"INACTIVE", 0x2}, {"CHECKED", 0x8}, {"MENUBARBREAK", 0x20},
                        {"MENUBREAK", 0x40}, {"HELP", 0x4000}};
        for (bool again = true; again;) {
            again = false;
            for (const auto& o : kOptions)
                if (Peek().kind == Token::kWord && Upper(Peek().text) == o.word) {
                    Next();
                    flags |= o.flag;
                    again = true;
                }
        }
        return true;
    }

    bool MenuBlock(bool extended, std::vector<MenuNode>& items) {
        Token begin = Next();
        if (begin.kind != Token::kBegin)
            return Error(begin.line, "a menu needs BEGIN");
        for (;;) {
            Token t = Next();
            if (t.kind == Token::kEnd)
                return true;
            std::string u = Upper(t.text);
            MenuNode node;
            if (u == "MENUITEM" && Peek().kind == Token::kWord && Upper(Peek().text) == "SEPARATOR") {
                Next();
                if (extended)
                    node.type = 0x800;  // MFT_SEPARATOR
            } else if (u == "MENUITEM" || u == "POPUP") {
                node.popup = u == "POPUP";
                if (!QuotedText(node.text, u))
                    return false;
                if (extended) {
                    bool ok = true;
                    uint32_t* fields[] = {&node.id, &node.type, &node.state, &node.help};
                    for (uint32_t* field : fields) {
                        if (field == &node.help && !node.popup)
                            break;
                        if (!StartsValue())
                            break;
                        ok = ok && Number(*field);
                    }
                    if (!ok)
                        return false;
                } else {
                    if (!node.popup && !Number(node.id))
                        return false;
                    MenuOptions(node.flags);
                }
                if (node.popup && !MenuBlock(extended, node.children))
                    return false;
            } else {
                return Error(t.line, "expected MENUITEM, POPUP or END, found \"" + t.text + "\"");
            }
            items.push_back(std::move(node));
        }
    }

    static void WriteMenu(const std::vector<MenuNode>& items, bool extended, rc::Bytes& b) {
        for (size_t i = 0; i < items.size(); ++i) {
            const MenuNode& n = items[i];
            bool last = i + 1 == items.size();
            if (extended) {
                b.Align4();
                b.U32(n.type);
                b.U32(n.state);
                b.U32(n.id);
                b.U16((n.popup ? 0x01 : 0) | (last ? 0x80 : 0));
                b.Text(n.text);
                if (n.popup) {
                    b.Align4();
                    b.U32(n.help);
                }
            } else {
                b.U16(n.flags | (n.popup ? 0x10 : 0) | (last ? 0x80 : 0));  // MF_POPUP, MF_END
                if (!n.popup)
                    b.U16(n.id & 0xFFFF);
                b.Text(n.text);
            }
            if (n.popup)
                WriteMenu(n.children, extended, b);
        }
    }

    bool Menu(Resource r, bool extended, std::vector<Resource>& out) {
        r.type_is_id = true;
        r.type_id = 4;
        SkipMemoryFlags();
        std::vector<MenuNode> items;
        if (!MenuBlock(extended, items))
            return false;
        rc::Bytes b;
        if (extended) {
            b.U16(1);  // version
            b.U16(4);  // offset of the first item from after this field
            b.U32(0);  // help id
        } else {
            b.U32(0);
        }
        WriteMenu(items, extended, b);
        r.data = std::move(b.data);
        out.push_back(std::move(r));
        return true;
    }

    // ---- Icons and cursors --------------------------------------------------------------------------

    /// An icon or cursor file becomes one RT_ICON or RT_CURSOR resource per image (numbered across
    /// the script from 1) and the group directory under the script's name.
    bool IconGroup(Resource group, bool cursor, std::vector<Resource>& out) {
        group.type_is_id = true;
        group.type_id = cursor ? 12 : 14;
        SkipMemoryFlags();
        Token file = Next();
        if (file.kind != Token::kString)
            return Error(file.line, "an icon or cursor needs a file name in quotes");
        std::string path = Resolve(file), bytes, why;
        if (!ReadWhole(path, bytes))
            return Error(file.line, "cannot read " + path);
        inputs_.push_back(path);
        std::vector<win32::IconFileImage> images;
        if (!win32::SplitIconFile(bytes, cursor, images, why))
            return Error(file.line, path + ": " + why);
        rc::Bytes dir;
        dir.U16(0);
        dir.U16(cursor ? 2 : 1);
        dir.U16(static_cast<unsigned>(images.size()));
        for (const win32::IconFileImage& image : images) {
            unsigned& counter = cursor ? cursors_ : icons_;
            if (counter == 0xFFFF)
                return Error(file.line, "more than 65535 images");
            Resource r;
            r.type_is_id = r.name_is_id = true;
            r.type_id = cursor ? 1 : 3;
            r.name_id = ++counter;
            if (cursor) {
                rc::Bytes hot;
                hot.U16(image.hot_x);
                hot.U16(image.hot_y);
                r.data = hot.data + image.data;
                dir.U16(image.width);
                dir.U16(image.height * 2);  // the image holds the colour and the mask rows
                dir.U16(1);
                dir.U16(1);
            } else {
                r.data = image.data;
                unsigned bits = image.bits;
                if (!bits)  // from the colour count when the directory leaves it out
                    while (bits < 16 && (1u << bits) < image.colors)
                        ++bits;
                dir.U8(image.width);
                dir.U8(image.height);
                dir.U8(image.colors);
                dir.U8(0);
                dir.U16(image.planes ? image.planes : 1);
                dir.U16(bits);
            }
            dir.U32(static_cast<uint32_t>(r.data.size()));
            dir.U16(r.name_id);
            out.push_back(std::move(r));
        }
        group.data = std::move(dir.data);
        out.push_back(std::move(group));
        return true;
    }

    /// Types, and names within a type, in the order the system keeps them: names first, compared
    /// without regard to case, then ids ascending.
    static void SortInSystemOrder(std::vector<Resource>& out) {
        auto key = [](bool is_id, unsigned id, const std::string& name) {
            return std::make_tuple(is_id, is_id ? id : 0u, is_id ? std::string() : win32::FoldCase(name));
        };
        std::stable_sort(out.begin(), out.end(), [&](const Resource& a, const Resource& b) {
            auto ta = key(a.type_is_id, a.type_id, a.type_name), tb = key(b.type_is_id, b.type_id, b.type_name);
            if (ta != tb)
                return ta < tb;
            return key(a.name_is_id, a.name_id, a.name) < key(b.name_is_id, b.name_id, b.name);
        });
    }

    static void StringBlocks(const std::map<unsigned, std::u16string>& strings, std::vector<Resource>& out) {
        std::map<unsigned, std::u16string> blocks;
        for (const auto& [id, text] : strings)
            blocks[id / 16];
        for (auto& [block, units] : blocks) {
            for (unsigned id = block * 16; id < block * 16 + 16; ++id) {
                auto it = strings.find(id);
                const std::u16string empty;
                const std::u16string& text = it == strings.end() ? empty : it->second;
                units += static_cast<char16_t>(text.size());
                units += text;
            }
            Resource r;
            r.type_is_id = r.name_is_id = true;
            r.type_id = 6;
            r.name_id = block + 1;
            for (char16_t u : units) {  // little-endian, the order the 16-bit units have in memory here
                r.data += static_cast<char>(u & 0xFF);
                r.data += static_cast<char>(u >> 8);
            }
            out.push_back(std::move(r));
        }
    }

    std::string script_, folder_, error_;
    std::vector<Token> tokens_;
    size_t at_ = 0;
    std::map<std::string, unsigned> defines_;
    std::vector<std::string> inputs_;
    unsigned icons_ = 0, cursors_ = 0;
};

std::string Utf16Literal(const std::string& utf8) {
    std::string out = "u\"";
    char buffer[16];
    for (char16_t u : win32::Utf8ToUtf16(utf8)) {
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\' && u != '?') {
            out += static_cast<char>(u);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\x%04x\"u\"", static_cast<unsigned>(u));
            out += buffer;
        }
    }
    return out + "\"";
}

std::string ByteArray(const std::string& data) {
    std::string out;
    char byte[16];
    for (size_t k = 0; k < data.size(); ++k) {
        std::snprintf(byte, sizeof byte, "%s0x%02x,", k % 16 ? " " : "\n    ", static_cast<unsigned char>(data[k]));
        out += byte;
    }
    return out;
}

/// The table as C++: every resource's bytes inside one flat copy of the table (the section that
/// win32_resources.h describes, which a data-file load reads from the file), and the directory of
/// entries pointing into it.
std::string Generate(const std::vector<Resource>& resources) {
    rc::Bytes head, names, data;
    std::vector<uint32_t> data_at(resources.size());
    const uint32_t entries_end = 12 + 20 * static_cast<uint32_t>(resources.size());
    std::vector<uint32_t> type_at(resources.size()), name_at(resources.size());
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        if (!r.type_is_id) {
            type_at[i] = entries_end + static_cast<uint32_t>(names.data.size());
            names.Text(win32::Utf8ToUtf16(r.type_name));
        }
        if (!r.name_is_id) {
            name_at[i] = entries_end + static_cast<uint32_t>(names.data.size());
            names.Text(win32::Utf8ToUtf16(r.name));
        }
    }
    const uint32_t data_start = (entries_end + static_cast<uint32_t>(names.data.size()) + 7) & ~7u;
    for (size_t i = 0; i < resources.size(); ++i) {
        while (data.data.size() % 8)
            data.U8(0);
        data_at[i] = data_start + static_cast<uint32_t>(data.data.size());
        data.data += resources[i].data;
    }
    head.data = "W32R";
    head.U32(1);
    head.U32(static_cast<uint32_t>(resources.size()));
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        head.U16(r.type_is_id ? r.type_id : 0);
        head.U16(r.name_is_id ? r.name_id : 0);
        head.U32(type_at[i]);
        head.U32(name_at[i]);
        head.U32(data_at[i]);
        head.U32(static_cast<uint32_t>(r.data.size()));
    }
    std::string blob = head.data + names.data;
    blob.resize(data_start, '\0');
    blob += data.data;

    std::string out = "// Written by win32_rc from a resource script; do not edit.\n"
                      "#include \"win32_resources.h\"\n\nnamespace {\n\n"
                      "alignas(8) __attribute__((section(WIN32_RESOURCE_SECTION), used)) const unsigned char kBlob[] = {";
    out += ByteArray(blob);
    out += "\n};\n\nconst Win32ResourceEntry kEntries[] = {\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        out += "    {";
        out += r.type_is_id ? "nullptr, " + std::to_string(r.type_id) : Utf16Literal(r.type_name) + ", 0";
        out += ", ";
        out += r.name_is_id ? "nullptr, " + std::to_string(r.name_id) : Utf16Literal(r.name) + ", 0";
        out += r.data.empty() ? ", nullptr, 0},\n"
                              : ", kBlob + " + std::to_string(data_at[i]) + ", " + std::to_string(r.data.size()) + "},\n";
    }
    if (resources.empty())
        out += "    {nullptr, 0, nullptr, 0, nullptr, 0},\n";
    out += "};\n\n}  // namespace\n\n"
           "extern \"C\" __attribute__((visibility(\"protected\"))) const Win32ResourceDirectory win32_resource_directory = {\n"
           "    WIN32_RESOURCE_DIRECTORY_VERSION, " + std::to_string(resources.size()) + ", kEntries};\n";
    return out;
}

std::string DepfileEscape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '#' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

/// Writes through a temporary file (savefile.h), so that a build that stops half-way leaves no half
/// output.
bool WriteFile(const std::string& path, const std::string& text) {
    return savefile::SaveBytes(path, text.data(), text.size(), nullptr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: win32_rc <script.rc> <output.cpp> [<depfile>]\n", stderr);
        return 2;
    }
    Compiler compiler(argv[1]);
    std::vector<Resource> resources;
    std::vector<std::string> inputs;
    if (!compiler.Run(resources, inputs)) {
        std::fprintf(stderr, "%s\n", compiler.error().c_str());
        return 1;
    }
    if (!WriteFile(argv[2], Generate(resources))) {
        std::fprintf(stderr, "win32_rc: cannot write %s\n", argv[2]);
        return 1;
    }
    if (argc == 4) {
        std::string deps = DepfileEscape(argv[2]) + ":";
        for (const std::string& input : inputs)
            deps += " " + DepfileEscape(input);
        if (!WriteFile(argv[3], deps + "\n")) {
            std::fprintf(stderr, "win32_rc: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    return 0;
}
