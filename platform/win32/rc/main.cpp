// win32_rc: compiles a resource script into the C++ resource table of a module.
//   win32_rc <script.rc> <output.cpp> [<depfile>]
// The script syntax and the table are described in win32_resources.h. Exit code 0 on success; 1
// with a message "script:line: what" on the first error.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "text_internal.h"

namespace {

struct Token {
    enum Kind { kWord, kString, kBegin, kEnd, kEndOfFile } kind = kEndOfFile;
    std::string text;
    int line = 0;
};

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
        if (!Tokenize(text))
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

    std::string Resolve(const std::string& file) const {
        return !file.empty() && file[0] == '/' ? file : folder_ + "/" + file;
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
            Directive(l, line, /*from_header=*/true);
        return true;
    }

    bool Directive(const std::string& l, int line, bool from_header) {
        std::istringstream in(l);
        std::string word, name, value;
        in >> word;
        if (word == "#define") {
            in >> name >> value;
            while (!value.empty() && value.front() == '(' && value.back() == ')')
                value = value.substr(1, value.size() - 2);
            unsigned v;
            if (!name.empty() && ParseNumber(value, v))
                defines_[name] = v;
            return true;
        }
        if (word == "#include" && !from_header) {
            std::string file;
            in >> file;
            if (file.size() < 3 || (file.front() != '"' && file.front() != '<'))
                return Error(line, "#include needs a file name");
            return ReadDefines(Resolve(file.substr(1, file.size() - 2)), line);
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

    bool Tokenize(const std::string& text) {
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
                if (!Directive(text.substr(i, end == std::string::npos ? std::string::npos : end - i), line, false))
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
            } else if (c == '{' || c == '}') {
                t.kind = c == '{' ? Token::kBegin : Token::kEnd;
                t.text = c;
                ++i;
            } else {
                size_t start = i;
                while (i < n && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != ',' && text[i] != '"' &&
                       text[i] != '{' && text[i] != '}')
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
        static const char* const kLater[] = {"ICON", "CURSOR", "MENU", "MENUEX", "DIALOG", "DIALOGEX", "ACCELERATORS", "VERSIONINFO"};
        for (const char* later : kLater)
            if (upper == later)
                return Error(type.line, type.text + " resources are not compiled yet; carry the data as RCDATA or a type of your own");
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
        std::string path = Resolve(file.text);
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

std::string Generate(const std::vector<Resource>& resources) {
    std::string out = "// Written by win32_rc from a resource script; do not edit.\n"
                      "#include \"win32_resources.h\"\n\nnamespace {\n\n";
    char byte[16];
    for (size_t i = 0; i < resources.size(); ++i) {
        const std::string& data = resources[i].data;
        if (data.empty())
            continue;
        out += "alignas(8) const unsigned char kData" + std::to_string(i) + "[] = {";
        for (size_t k = 0; k < data.size(); ++k) {
            std::snprintf(byte, sizeof byte, "%s0x%02x,", k % 16 ? " " : "\n    ", static_cast<unsigned char>(data[k]));
            out += byte;
        }
        out += "\n};\n";
    }
    out += "\nconst Win32ResourceEntry kEntries[] = {\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        out += "    {";
        out += r.type_is_id ? "nullptr, " + std::to_string(r.type_id) : Utf16Literal(r.type_name) + ", 0";
        out += ", ";
        out += r.name_is_id ? "nullptr, " + std::to_string(r.name_id) : Utf16Literal(r.name) + ", 0";
        out += r.data.empty() ? ", nullptr, 0},\n" : ", kData" + std::to_string(i) + ", " + std::to_string(r.data.size()) + "},\n";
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

/// Writes through a temporary file, so that a build that stops half-way leaves no half output.
bool WriteFile(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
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
