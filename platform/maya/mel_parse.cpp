// MEL statements: splitting, tokens, parsing, values and flags.
#include <array>
#include <charconv>
#include <cmath>

#include "mel_internal.h"

namespace mayaimpl {

// ---- values ------------------------------------------------------------------------------------

MelValue MelValue::Int(long long v) {
    MelValue r;
    r.kind = Kind::Int;
    r.i = v;
    return r;
}

MelValue MelValue::Double(double v) {
    MelValue r;
    r.kind = Kind::Double;
    r.d = v;
    return r;
}

MelValue MelValue::Str(std::string v) {
    MelValue r;
    r.kind = Kind::String;
    r.s = std::move(v);
    return r;
}

MelValue MelValue::Strings(std::vector<std::string> v) {
    MelValue r;
    r.kind = Kind::StringArray;
    r.strings = std::move(v);
    return r;
}

MelValue MelValue::Doubles(std::vector<double> v) {
    MelValue r;
    r.kind = Kind::DoubleArray;
    r.doubles = std::move(v);
    return r;
}

std::string FormatNumber(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    std::array<char, 64> buf{};
    auto [ptr, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    return ec == std::errc() ? std::string(buf.data(), ptr) : std::string("0");
}

std::string MelValue::text() const {
    // Puts one blank between items, so an empty array gives an empty string, as None does.
    auto join = [](const auto& items, auto format) {
        std::string out;
        for (const auto& x : items) {
            if (!out.empty())
                out += ' ';
            out += format(x);
        }
        return out;
    };
    switch (kind) {
    case Kind::None:
        return {};
    case Kind::Int:
        return std::to_string(i);
    case Kind::Double:
        return FormatNumber(d);
    case Kind::String:
        return s;
    case Kind::IntArray:
        return join(ints, [](long long x) { return std::to_string(x); });
    case Kind::DoubleArray:
        return join(doubles, [](double x) { return FormatNumber(x); });
    case Kind::StringArray:
        return join(strings, [](const std::string& x) { return x; });
    }
    return {};
}

int MelCall::fail(std::string message) {
    // The message is prefixed with the command name as written, e.g. "cvSourceImages: takes no
    // arguments".
    error = st.name + ": " + message;
    return 0;
}

// ---- splitting ---------------------------------------------------------------------------------

namespace {

// Walks MEL text keeping track of strings and comments; calls out at every ';' that ends a
// statement.
template <typename OnEnd>
void Scan(std::string_view text, OnEnd onEnd) {
    // Only a ';' met in the Code state ends a statement, so a ';' inside quotes or a comment never
    // splits the text.
    enum { Code, Str, Line, Block } state = Code;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (state) {
        case Code:
            if (c == '"')
                state = Str;
            else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/')
                state = Line;
            else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*')
                state = Block, ++i;
            else if (c == ';')
                onEnd(i);
            break;
        case Str:
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                state = Code;
            break;
        case Line:
            if (c == '\n')
                state = Code;
            break;
        case Block:
            if (c == '*' && i + 1 < text.size() && text[i + 1] == '/')
                state = Code, ++i;
            break;
        }
    }
}

// A view holding only blanks trims to empty.
std::string_view Trim(std::string_view s) {
    std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

// For example, the buffer print "a;b"; ls yields the single statement print "a;b"; and leaves "
// ls" for later. Pieces that trim to a bare ";" are dropped.
std::vector<std::string> MelTakeStatements(std::string& buffer) {
    std::vector<std::string> out;
    std::size_t start = 0;
    Scan(buffer, [&](std::size_t end) {
        // Each piece runs from the end of the previous statement through its own ';' inclusive, so
        // comments before a statement stay in its text.
        std::string_view st = Trim(std::string_view(buffer).substr(start, end + 1 - start));
        if (st != ";")
            out.emplace_back(st);
        start = end + 1;
    });
    // The buffer is erased only after Scan has finished, because the view Scan walks refers to it.
    buffer.erase(0, start);
    return out;
}

// ---- tokens and statements ---------------------------------------------------------------------

namespace {

enum class Tok { End, Word, String, Number, Flag, Open, Close, Comma, Semi };

// begin is the token's offset in the source text; MelParse uses it to cut out each statement's
// text.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    double number = 0.0;
    bool integer = false;
    std::size_t begin = 0;
};

class Lexer {
public:
    explicit Lexer(std::string_view text) : t_(text) {}

    // Answers 1 with an End token at the end of the input, and 0 with a message on a lexing error.
    int next(Token& out, std::string& error) {
        skipSpace();
        out = Token();
        out.begin = pos_;
        if (pos_ >= t_.size())
            return 1;
        char c = t_[pos_];
        switch (c) {
        case ';':
            ++pos_;
            out.kind = Tok::Semi;
            return 1;
        case '(':
            ++pos_;
            out.kind = Tok::Open;
            return 1;
        case ')':
            ++pos_;
            out.kind = Tok::Close;
            return 1;
        case ',':
            ++pos_;
            out.kind = Tok::Comma;
            return 1;
        case '"':
            return string(out, error);
        default:
            break;
        }
        std::size_t start = pos_;
        // A word is the longest run of characters outside kStop, so "pCube1", "-q", "1.5" and
        // "a.b" are each one token. The run is classified afterwards as a number, a flag or a
        // word.
        while (pos_ < t_.size() && WordChar(t_[pos_]))
            ++pos_;
        // An empty run means c is a stop character not handled above, such as '{' or '='.
        if (pos_ == start) {
            error = std::string("unsupported MEL syntax at '") + c + "'";
            return 0;
        }
        out.text = std::string(t_.substr(start, pos_ - start));
        if (out.text[0] == '$') {
            error = "variables are not supported: " + out.text;
            return 0;
        }
        if (Number(out))
            return 1;
        // Numbers are tried first, so "-1" is a number. A flag needs '-' followed by a letter, so
        // "-" alone or "-_x" stays a word.
        bool flag = out.text.size() > 1 && out.text[0] == '-' &&
                    ((out.text[1] >= 'a' && out.text[1] <= 'z') || (out.text[1] >= 'A' && out.text[1] <= 'Z'));
        out.kind = flag ? Tok::Flag : Tok::Word;
        return 1;
    }

private:
    static bool WordChar(char c) {
        static constexpr std::string_view kStop = " \t\r\n;(),\"`{}=<>!&+";
        return kStop.find(c) == std::string_view::npos;
    }

    // The integer parse comes first and must consume the whole text, so "12abc" stays a word. An
    // integer out of range, such as 99999999999999999999, falls through to the double parse and
    // becomes a non-integer number.
    static bool Number(Token& t) {
        std::string_view s = t.text;
        if (s.empty())
            return false;
        long long iv = 0;
        auto [ip, iec] = std::from_chars(s.data(), s.data() + s.size(), iv);
        if (iec == std::errc() && ip == s.data() + s.size()) {
            t.kind = Tok::Number;
            t.number = static_cast<double>(iv);
            t.integer = true;
            return true;
        }
        double dv = 0.0;
        auto [dp, dec] = std::from_chars(s.data(), s.data() + s.size(), dv);
        if (dec == std::errc() && dp == s.data() + s.size()) {
            t.kind = Tok::Number;
            t.number = dv;
            return true;
        }
        return false;
    }

    void skipSpace() {
        for (;;) {
            while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\r' || t_[pos_] == '\n'))
                ++pos_;
            // Comments are skipped like blanks; a block comment with no end runs to the end of the
            // text.
            if (t_.substr(pos_, 2) == "//") {
                while (pos_ < t_.size() && t_[pos_] != '\n')
                    ++pos_;
                continue;
            }
            if (t_.substr(pos_, 2) == "/*") {
                std::size_t end = t_.find("*/", pos_ + 2);
                pos_ = end == std::string_view::npos ? t_.size() : end + 2;
                continue;
            }
            return;
        }
    }

    // Escapes: \n, \t and \r become control characters, and any other escaped character is kept as
    // itself, so \" gives a quote. A backslash as the last character reports an unterminated
    // string.
    int string(Token& out, std::string& error) {
        ++pos_;
        out.kind = Tok::String;
        while (pos_ < t_.size() && t_[pos_] != '"') {
            char c = t_[pos_++];
            if (c != '\\') {
                out.text += c;
                continue;
            }
            if (pos_ >= t_.size())
                break;
            char e = t_[pos_++];
            out.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        }
        if (pos_ >= t_.size()) {
            error = "unterminated string";
            return 0;
        }
        // Steps past the closing quote.
        ++pos_;
        return 1;
    }

    std::string_view t_;
    std::size_t pos_ = 0;
};

MelArg ArgOf(const Token& t) {
    MelArg a;
    a.text = t.text;
    a.number = t.number;
    a.integer = t.integer;
    a.kind = t.kind == Tok::String   ? MelArg::Kind::String
             : t.kind == Tok::Number ? MelArg::Kind::Number
             : t.kind == Tok::Flag   ? MelArg::Kind::Flag
                                     : MelArg::Kind::Word;
    return a;
}

}  // namespace

// Statements collect in a local vector that is moved into out only at the end, so every early
// return leaves out as it was.
int MelParse(std::string_view text, std::vector<MelStatement>& out, std::string& error) {
    std::vector<MelStatement> statements;
    Lexer lex(text);
    Token t;
    if (!lex.next(t, error))
        return 0;
    while (t.kind != Tok::End) {
        // Empty statements such as ";;" are skipped.
        if (t.kind == Tok::Semi) {
            if (!lex.next(t, error))
                return 0;
            continue;
        }
        if (t.kind != Tok::Word) {
            error = "a statement must start with a command name";
            return 0;
        }
        MelStatement st;
        st.name = t.text;
        std::size_t begin = t.begin;
        if (!lex.next(t, error))
            return 0;
        if (t.kind == Tok::Open) {
            st.call = true;
            if (!lex.next(t, error))
                return 0;
            // The call form takes only strings and numbers, separated by commas: "f()" is
            // accepted, while "f(1,)" and "f(1 2)" fail.
            while (t.kind != Tok::Close) {
                if (t.kind != Tok::String && t.kind != Tok::Number) {
                    error = "procedure arguments must be strings or numbers: " + st.name;
                    return 0;
                }
                st.args.push_back(ArgOf(t));
                if (!lex.next(t, error))
                    return 0;
                if (t.kind == Tok::Comma) {
                    if (!lex.next(t, error))
                        return 0;
                    if (t.kind == Tok::Close) {
                        error = "missing argument after ',' in the call of " + st.name;
                        return 0;
                    }
                } else if (t.kind != Tok::Close) {
                    error = "expected ',' or ')' in the call of " + st.name;
                    return 0;
                }
            }
            if (!lex.next(t, error))
                return 0;
        } else {
            // The command form takes arguments until a token that is not a word, string, number or
            // flag. That token must be ';' or the end of the text.
            while (t.kind == Tok::Word || t.kind == Tok::String || t.kind == Tok::Number || t.kind == Tok::Flag) {
                st.args.push_back(ArgOf(t));
                if (!lex.next(t, error))
                    return 0;
            }
        }
        // For example, "ls -sl )" fails here with "unexpected text after ls".
        if (t.kind != Tok::Semi && t.kind != Tok::End) {
            error = "unexpected text after " + st.name;
            return 0;
        }
        // The statement's text runs from its name through its ';', or to the end of the text when
        // the last statement has none.
        std::size_t end = t.kind == Tok::Semi ? t.begin + 1 : text.size();
        st.text = std::string(Trim(text.substr(begin, end - begin)));
        statements.push_back(std::move(st));
    }
    out = std::move(statements);
    return 1;
}

// ---- flags -------------------------------------------------------------------------------------

int ParseBool(const MelArg& arg, bool& out) {
    // Any non-zero number is true, so 0.5 gives true. Words must match exactly, so "True" and "1"
    // written inside quotes both fail.
    static constexpr std::pair<std::string_view, bool> kWords[] = {
        {"true", true}, {"on", true}, {"yes", true}, {"false", false}, {"off", false}, {"no", false}};
    if (arg.kind == MelArg::Kind::Number) {
        out = arg.number != 0.0;
        return 1;
    }
    for (const auto& [word, value] : kWords)
        if (arg.text == word) {
            out = value;
            return 1;
        }
    return 0;
}

// Runs in two passes. The first finds -query anywhere in the statement, so flags written before it
// also take no values.
int Flags::parse(MelCall& call, std::initializer_list<FlagSpec> specs) {
    const auto& args = call.st.args;
    auto find = [&](std::string_view text) -> const FlagSpec* {
        for (const FlagSpec& s : specs)
            if (text.substr(1) == s.longName || text.substr(1) == s.shortName)
                return &s;
        return nullptr;
    };
    for (const MelArg& a : args)
        if (a.kind == MelArg::Kind::Flag) {
            const FlagSpec* s = find(a.text);
            // Query mode exists only for commands whose specs include a flag with the long name
            // "query".
            if (s && std::string_view(s->longName) == "query")
                query = true;
        }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const MelArg& a = args[i];
        if (a.kind != MelArg::Kind::Flag) {
            positional.push_back(a);
            continue;
        }
        const FlagSpec* s = find(a.text);
        if (!s)
            return call.fail("unknown flag " + a.text);
        int count = query ? 0 : s->args;
        std::vector<MelArg> values;
        for (int k = 0; k < count; ++k) {
            // A value may not itself be a flag token, so "-width -height" fails. Negative numbers
            // lex as numbers, so "-offset -1" works.
            if (i + 1 >= args.size() || args[i + 1].kind == MelArg::Kind::Flag)
                return call.fail("flag " + a.text + " needs " + std::to_string(count) + " value(s)");
            values.push_back(args[++i]);
        }
        // Repeated flags are all kept in order: values() reads the last occurrence and all()
        // returns each one.
        seen_.emplace_back(s->longName, std::move(values));
    }
    return 1;
}

bool Flags::has(std::string_view longName) const {
    return values(longName) != nullptr;
}

const std::vector<MelArg>* Flags::values(std::string_view longName) const {
    // Scanning from the back makes the last occurrence win.
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
        if (it->first == longName)
            return &it->second;
    return nullptr;
}

std::vector<std::vector<MelArg>> Flags::all(std::string_view longName) const {
    std::vector<std::vector<MelArg>> out;
    for (const auto& [name, values] : seen_)
        if (name == longName)
            out.push_back(values);
    return out;
}

std::string Flags::text(std::string_view longName, std::string fallback) const {
    const auto* v = values(longName);
    // Reads the first value of the last occurrence. A flag that is present with no values, as in
    // query mode, gives the fallback.
    return v && !v->empty() ? (*v)[0].text : fallback;
}

double Flags::number(std::string_view longName, double fallback) const {
    const auto* v = values(longName);
    if (!v || v->empty())
        return fallback;
    // A first value that is not a number gives the fallback rather than an error.
    return (*v)[0].kind == MelArg::Kind::Number ? (*v)[0].number : fallback;
}

int Flags::boolean(MelCall& call, std::string_view longName, bool fallback, bool& out) const {
    const auto* v = values(longName);
    // An absent or valueless flag succeeds with the fallback. An unreadable value fails with a
    // message such as "-visible needs on or off, not maybe".
    if (!v || v->empty()) {
        out = fallback;
        return 1;
    }
    if (!ParseBool((*v)[0], out))
        return call.fail("-" + std::string(longName) + " needs on or off, not " + (*v)[0].text);
    return 1;
}

}  // namespace mayaimpl
