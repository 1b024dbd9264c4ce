#include "CvI8N.h"

#include "CvCommon.h"
#include "CvIO.h"
#include "CvInstallPaths.h"
#include "SafeSave.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Lines longer than this are cut (the key list) or split (the language file).
constexpr size_t kMaxLine = 600;

struct StringTable {
    bool started = false;
    std::set<std::string> keys;                  // byte-wise order
    std::map<std::string, std::string> texts;    // byte-wise order
    std::string language;
};

StringTable& Table() {
    static StringTable table;
    return table;
}

void Report(int line, const char* message) {
    CvAssert(line, __FILE__, 0, 1, message, "CvI8N");
}

// The whole content of a resource meta path; false when it does not open.
bool ReadResource(const char* meta, std::string* out) {
    UIString path;
    CvFileNameForMeta(path, meta);
    CvIO in;
    if (!in.Open(path, CVIO_READ))
        return false;
    char block[4096];
    for (int n; (n = in.Read(block, sizeof block)) > 0;)
        out->append(block, static_cast<size_t>(n));
    return true;
}

}  // namespace

int CvStartupI8N() {
    StringTable& t = Table();
    if (t.started)
        Report(__LINE__, "CvStartupI8N called twice in succession!");
    t.started = true;
    std::string content;
    if (!ReadResource("StringTable:AuthoritativeStringList", &content))
        return 1;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (line.size() >= kMaxLine) {
            Report(__LINE__, "Excessively long string found in ST_AuthEnglishStrings.txt by CvStartupStringtable()!\n");
            line.resize(kMaxLine - 1);
        }
        while (!line.empty() && (line.back() == '\0' || line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (!line.empty())
            t.keys.insert(line);
    }
    return 1;
}

int CvShutdownStringtable() {
    StringTable& t = Table();
    if (!t.started)
        Report(__LINE__, "CvShutdownStringtable called twice!");
    UIString path;
    CvFileNameForMeta(path, "StringTable:AuthoritativeStringList");
    // Without a resource folder the name is relative: the list is not written into whatever
    // folder the host runs in.
    if (!path.IsAbsolutePath()) {
        t.keys.clear();
        t.started = false;
        return 1;
    }
    std::string text;
    for (const std::string& key : t.keys)
        text += key + "\r\n";
    std::string error;
    (void)CvSaveThroughTemporary(
        path,
        [&](CvIO& out) {
            return text.empty() || out.Write(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size())
                       ? 1
                       : 0;
        },
        &error);
    t.keys.clear();
    t.started = false;
    return 1;
}

int CvLoadLanguageStringtable(const char* language) {
    StringTable& t = Table();
    t.language = language ? language : "";
    t.texts.clear();
    std::string content;
    if (!ReadResource(("StringTable:" + t.language).c_str(), &content))
        return 1;
    size_t pos = 0;
    while (pos < content.size()) {
        // A line ends after a CR or LF, after kMaxLine characters, or at the end.
        std::string line;
        while (pos < content.size() && line.size() < kMaxLine) {
            const char c = content[pos++];
            line.push_back(c);
            if (c == '\r' || c == '\n')
                break;
        }
        const size_t bar = line.rfind('|');
        if (bar == std::string::npos || bar == 0)
            continue;
        if (line.find('|') != bar)
            Report(__LINE__, "Multiple string breaks found in .txt stringtable!");
        // Only a line end is dropped: the last line of a file without one keeps its last letter.
        std::string text = line.substr(bar + 1);
        if (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        t.texts.emplace(line.substr(0, bar), std::move(text));  // a later line with the same key is ignored
    }
    return 1;
}

int CvForgetLanguageStringtable() {
    StringTable& t = Table();
    t.language.clear();
    t.texts.clear();
    return 1;
}

int CvI8NLookup(const char* key, const char** text, int* size) {
    static const char kEmpty[] = "";
    if (!key || !*key) {
        *text = kEmpty;
        *size = 0;
        return 1;
    }
    StringTable& t = Table();
    t.keys.insert(key);
    auto it = t.texts.find(key);
    if (it == t.texts.end())
        it = t.texts.emplace(key, std::string("[") + key + "]").first;
    *text = it->second.c_str();
    *size = static_cast<int>(it->second.size() + 1);
    return 1;
}

CvI8NText::CvI8NText() {
    SetKey("");
}

CvI8NText::CvI8NText(const char* key) {
    SetKey(key);
}

int CvI8NText::SetKey(const char* key) {
    const char* text = nullptr;
    int size = 0;
    CvI8NLookup(key, &text, &size);
    SetText(text);
    return 1;
}
