// The MTL library reader.
#include "SceneMTL.h"

#include "CvColor.h"
#include "CvCommon.h"
#include "CvIO.h"
#include "CvScene.h"
#include "ObjText_internal.h"
#include "Shader.h"
#include "ShaderNode.h"
#include "UIString.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A file that has named no material in this many bytes of lines other than comments and blank
// lines is not a material library.
constexpr int64_t kMtlDataWindow = 2048;

struct MapKeyword {
    const char* keyword;
    const char* attribute;
};
const MapKeyword kMapKeywords[] = {
    {"map_kd", "DiffuseColor"},   {"map_ks", "SpecularColor"},    {"map_ka", "AmbientColor"},
    {"map_d", "Opacity"},         {"map_bump", "Bump"},           {"bump", "Bump"},
    {"map_ns", "SpecularExponent"}, {"disp", "Displacement"},     {"refl", "Reflection"},
};
const MapKeyword kColorKeywords[] = {
    {"kd", "DiffuseColor"},
    {"ks", "SpecularColor"},
    {"ka", "AmbientColor"},
};

bool IsSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The next word at or after *p (separators space, tab, line feed, carriage return); *p moves past
// it. Empty at the end of the text.
std::string_view NextWord(const char** p) {
    const char* s = *p;
    while (*s && IsSeparator(*s))
        ++s;
    const char* e = s;
    while (*e && !IsSeparator(*e))
        ++e;
    *p = e;
    return std::string_view(s, static_cast<size_t>(e - s));
}

bool StartsNumber(std::string_view word) {
    return !word.empty() && (word[0] == '.' || (word[0] >= '0' && word[0] <= '9'));
}

// A colour channel as a byte: 255 v rounded to nearest, clamped to 0..255. Rounding, not
// truncation, makes the value the writer prints for a byte read back as that byte; truncation
// lowered colours a step on every save.
int ChannelByte(double v) {
    if (!(v > 0.0))
        return 0;
    if (v >= 1.0)
        return 255;
    return static_cast<int>(std::lround(v * 255.0));
}

// "Kd r [g [b]]": a missing green and blue repeat red, a missing blue repeats green. A line whose
// first value is not a plain non-negative number is ignored.
void ReadColor(Shader* material, const char* attribute, const char* data) {
    const char* p = data;
    std::string_view first = NextWord(&p);
    if (!StartsNumber(first))
        return;
    const double red = CvAtoF(first.data());
    double green = red;
    double blue = red;
    std::string_view second = NextWord(&p);
    if (StartsNumber(second)) {
        green = CvAtoF(second.data());
        std::string_view third = NextWord(&p);
        blue = StartsNumber(third) ? CvAtoF(third.data()) : green;
    }
    material->GetRootNode()->SetColorARGB(attribute,
                                          CvPackARGB32Ints(ChannelByte(red), ChannelByte(green), ChannelByte(blue), 255));
}

// How many argument words a map option takes: -o, -s and -t up to three numbers, -mm up to two,
// the other options of the format one word of any kind. *numeric tells whether the arguments must
// be numbers; *known whether the option is one of the format's.
int OptionArity(std::string_view option, bool* numeric, bool* known) {
    *numeric = true;
    *known = true;
    if (option == "-o" || option == "-s" || option == "-t")
        return 3;
    if (option == "-mm")
        return 2;
    *numeric = false;
    static constexpr std::string_view kOneWord[] = {"-blendu", "-blendv", "-bm",      "-boost",
                                                    "-cc",     "-clamp",  "-imfchan", "-texres", "-type"};
    *known = std::find(std::begin(kOneWord), std::end(kOneWord), option) != std::end(kOneWord);
    return 1;
}

// An option word after the file name: '-' and letters only. Files write options there too, ones we
// do not know among them ("-colorspace linear"); a word such as "-b.png" still belongs to the name.
bool IsMapOption(std::string_view word) {
    if (word.size() < 2 || word[0] != '-')
        return false;
    for (char c : word.substr(1)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

bool IsNumberWord(std::string_view word) { return IsOBJNumber(word.data(), word.size()); }

// The index of the first word after the arguments of the option words[i], taken as many as they
// may be: a known option's as OptionArity says, an unknown option's the next word (when that is
// no option word) and any numbers after it.
size_t ArgumentsEnd(const std::vector<std::string_view>& words, size_t i) {
    bool numeric = false, known = false;
    const int arity = OptionArity(words[i], &numeric, &known);
    size_t j = i + 1;
    if (known) {
        for (int k = 0; k < arity && j < words.size() && (!numeric || IsNumberWord(words[j])); ++k)
            ++j;
        return j;
    }
    if (j < words.size() && !IsMapOption(words[j]))
        ++j;
    while (j < words.size() && IsNumberWord(words[j]))
        ++j;
    return j;
}

// The file name of a map line, in place: from the first word that is no option or option argument
// up to the next option word (whatever follows it are its arguments and further options), trimmed;
// nullptr when the line holds only options. Names may hold spaces. An option of another program
// takes one word and any numbers after it, but never a word after which only option words and
// their arguments remain: that word begins the name ("-unknown tex.png -bm 1", "-zz 1 2 tex.png").
char* MapFileName(char* data) {
    std::vector<std::string_view> words;
    for (const char* p = data;;) {
        const std::string_view word = NextWord(&p);
        if (word.empty())
            break;
        words.push_back(word);
    }
    // optionsOnly[i]: words i and on are option words and their arguments only (none included).
    // Worked out from the end, so that a line of many options costs one pass.
    std::vector<char> optionsOnly(words.size() + 1, 1);
    for (size_t i = words.size(); i-- > 0;)
        optionsOnly[i] = words[i][0] == '-' && optionsOnly[ArgumentsEnd(words, i)];
    size_t i = 0;
    while (i < words.size() && words[i][0] == '-') {
        bool numeric = false, known = false;
        (void)OptionArity(words[i], &numeric, &known);
        if (known) {
            i = ArgumentsEnd(words, i);
            continue;
        }
        size_t j = i + 1;
        if (j < words.size() && !IsMapOption(words[j]) && !optionsOnly[j + 1])
            ++j;
        while (j > i + 1 && j < words.size() && IsNumberWord(words[j]) && !optionsOnly[j + 1])
            ++j;
        i = j;
    }
    if (i == words.size())
        return nullptr;
    char* name = data + (words[i].data() - data);
    for (size_t k = i + 1; k < words.size(); ++k) {
        if (IsMapOption(words[k])) {
            data[words[k].data() - data] = 0;
            break;
        }
    }
    return TrimOBJText(name);
}

void ReadMap(Shader* material, const char* attribute, char* data, const UIString& baseFolder) {
    const char* name = MapFileName(data);
    if (!name || !*name)
        return;
    ShaderNode* root = material->GetRootNode();
    // A value the attribute already has (usually the colour line before the map) scales the
    // image; a value that is no colour gives 0.
    uint32_t multiplier = 0;
    const ShaderValue* before = root->FindValue(attribute);
    if (before && !before->GetColorARGB(&multiplier))
        multiplier = 0;

    ShaderNode* image = material->AddNode();
    image->SetString("BaseType", "Image");
    const UIString file(name);
    if (file.IsAbsolutePath()) {
        UIString leaf, folder;
        file.FileName(leaf);
        file.DirectoryWithSlash(folder);
        image->SetUIString("FileName", leaf);
        image->SetUIString("BasePathName", folder);
    } else {
        image->SetUIString("FileName", file);
        image->SetUIString("BasePathName", baseFolder);
    }
    if (before)
        image->SetColorARGB("ColorMultiplier", multiplier);
    root->SetNodeRef(attribute, image, "OutColor");
    UIString shown;
    if (!root->GetUIText("Name", shown))
        root->SetUIText("Name", file);
}

}  // namespace

int ReadOBJMaterialLibrary(CvScene* scene, CvIO* stream, Progress*) {
    if (!scene || !stream || !stream->IsOpen())
        return 0;
    UIString scenePath;
    scene->GetFilePath(scenePath);
    const UIString baseFolder(ObjFolderOf(scenePath.Text() ? scenePath.Text() : "").c_str());

    ObjLine line;
    ObjLineSource source(*stream);
    Shader* material = nullptr;
    int64_t dataBytes = 0;
    for (int64_t got; (got = ReadOBJLine(source, line)) > 0;) {
        if (ObjLineHoldsData(line.Data()))
            dataBytes += got;
        if (!material && dataBytes >= kMtlDataWindow)
            return 0;
        char keyword[16];
        char* data = nullptr;
        if (!ObjKeyword(line.Data(), keyword, sizeof keyword, &data))
            continue;
        if (std::strcmp(keyword, "newmtl") == 0) {
            char* name = TrimOBJText(data);
            UnderscoreOBJName(name);
            if (*name)
                material = scene->FindShader(name, 1);
            continue;
        }
        if (!material)
            continue;
        bool done = false;
        for (const MapKeyword& k : kColorKeywords) {
            if (std::strcmp(keyword, k.keyword) == 0) {
                ReadColor(material, k.attribute, data);
                done = true;
                break;
            }
        }
        if (done)
            continue;
        for (const MapKeyword& k : kMapKeywords) {
            if (std::strcmp(keyword, k.keyword) == 0) {
                ReadMap(material, k.attribute, data, baseFolder);
                break;
            }
        }
        // "Ns", "d" and every other keyword have no effect.
    }
    return material ? 1 : 0;
}
