// The host program's small language: one command a line, words or double-quoted texts.
//
//   load <module>                      activate <class> <name> [version]
//   product <value>                    object <file> [unsaved name]
//   surface <name> [r g b]             texture <surface> <channel>
//   point <x> <y> <z> [layer]          polygon <FACE|PTCH> <surface> <selected 0|1> <point ids...>
//   command <Modeler command text>     press <button label>
//   answer <0|1>...                    print
//   maps                               layers
#include "lw_internal.h"

#include "printable.h"

#include <charconv>
#include <sstream>
#include <string_view>

namespace lwhost {

namespace {

// A name or text the scene, a panel or a plug-in holds, shown on the answer's one line: escaped
// where it holds anything a terminal would act on or a line feed.
std::string Shown(std::string_view text) {
    return printable::LineOnce(text);
}

// Parses the whole text as a decimal integer, or as hexadecimal after a 0x or 0X prefix, so 0x1F
// gives 31. Trailing characters, an empty text or a value out of range for long long all fail.
bool Int(const std::string& text, long long* out) {
    const char* end = text.data() + text.size();
    int base = 10;
    const char* p = text.data();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        p += 2;
    }
    auto [stop, ec] = std::from_chars(p, end, *out, base);
    return ec == std::errc() && stop == end;
}

// Parses the whole text as a decimal number with std::from_chars, so 1.5 passes while 1.5x or an
// empty text fails.
bool Real(const std::string& text, double* out) {
    auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && stop == text.data() + text.size();
}

// Builds the print answer in groups: commands with their results, messages with their texts and
// answer, panels with their controls, monitors, then the host log. Each group keeps the order its
// accessor returns, and every text passes through Shown.
std::string Print() {
    std::ostringstream o;
    for (const CommandRecord& c : Commands())
        o << "command " << Shown(c.text) << " -> " << c.result << "\n";
    for (const MessageRecord& m : Messages()) {
        o << "message " << m.kind;
        for (const std::string& t : m.texts)
            o << " \"" << Shown(t) << "\"";
        o << " -> " << m.answer << "\n";
    }
    for (const PanelState& p : Panels()) {
        o << "panel \"" << Shown(p.title) << "\" " << p.width << "x" << p.height << " open " << p.open << "\n";
        for (const ControlState& c : p.controls)
            o << "  " << c.type << " \"" << Shown(c.label) << "\" at " << c.x << "," << c.y << "\n";
    }
    for (const MonitorRecord& m : Monitors())
        o << "monitor \"" << Shown(m.title) << "\" \"" << Shown(m.caption) << "\" " << m.steps << "/" << m.total
          << (m.done ? " done" : "") << "\n";
    for (const std::string& l : HostLog())
        o << "log " << Shown(l) << "\n";
    return o.str();
}

// Every texture map's values: "map <name> <point> <polygon> <u> <v>".
std::string Maps() {
    std::ostringstream o;
    for (const auto& [id, m] : lwimpl::State().object.vmaps)
        for (const auto& [key, uv] : m.values)
            o << "map " << Shown(m.name) << " " << key.first << " " << key.second << " " << uv[0] << " " << uv[1] << "\n";
    return o.str();
}

// Every texture layer: "layer <surface> <channel> projection <p> map <name> image <file>".
std::string Layers() {
    // Surfaces come in the order they were added. A vertex map or image id that is not found,
    // including 0, prints as -, and texture or layer ids that cannot be found are skipped.
    std::ostringstream o;
    const lwimpl::Host& h = lwimpl::State();
    for (uintptr_t s : h.object.surfaceOrder) {
        const lwimpl::Surface& surface = h.object.surfaces.at(s);
        for (const auto& [channel, texture] : surface.textures) {
            auto layers = h.object.textures.find(texture);
            if (layers == h.object.textures.end())
                continue;
            for (uintptr_t id : layers->second) {
                auto l = h.object.layers.find(id);
                if (l == h.object.layers.end())
                    continue;
                auto map = h.object.vmaps.find(l->second.vmap);
                auto image = h.images.find(l->second.image);
                o << "layer " << Shown(surface.name) << " " << channel << " projection " << l->second.projection
                  << " map " << (map == h.object.vmaps.end() ? "-" : Shown(map->second.name)) << " image "
                  << (image == h.images.end() ? "-" : Shown(image->second.path)) << "\n";
            }
        }
    }
    return o.str();
}

}  // namespace

// Runs one script line. It returns 1 with the verb's answer in out, which is empty for verbs
// without one, or 0 with a reason. Blank lines and lines whose first word starts with # return 1
// and leave out as it was. A known verb with the wrong number of words, or product with a bad
// number, falls through to unknown command.
int RunScriptLine(const std::string& line, std::string* out) {
    std::string answer;
    auto refuse = [&](const std::string& why) {
        if (out)
            *out = why;
        return 0;
    };
    std::vector<std::string> w;
    if (!lwimpl::Tokenize(line, &w))
        return refuse("bad quoting: " + line);
    if (w.empty() || w[0][0] == '#')
        return 1;
    const std::string& verb = w[0];
    long long n = 0;
    // Also the surface colour: a surface given only a name gets 0.8 grey.
    double x[3] = {0.8, 0.8, 0.8};
    if (verb == "load" && w.size() == 2) {
        std::string error;
        if (!LoadModule(w[1], &error))
            return refuse(error);
    } else if (verb == "activate" && (w.size() == 3 || w.size() == 4)) {
        if (w.size() == 4 && !Int(w[3], &n))
            return refuse("bad version: " + w[3]);
        // Without a version word the activation asks for version 3; the answer is the activation's
        // result.
        answer = std::to_string(Activate(w[1], w[2], w.size() == 4 ? static_cast<int>(n) : 3));
    } else if (verb == "product" && w.size() == 2 && Int(w[1], &n)) {
        SetProductInfo(static_cast<uint32_t>(n));
    } else if (verb == "object" && (w.size() == 2 || w.size() == 3)) {
        // Unnamed is the unsaved name when none is given.
        NewObject(w[1], w.size() == 3 ? w[2] : "Unnamed");
    } else if (verb == "surface" && (w.size() == 2 || w.size() == 5)) {
        for (size_t i = 2; i < w.size(); ++i)
            if (!Real(w[i], &x[i - 2]))
                return refuse("bad colour: " + w[i]);
        AddSurface(w[1], x[0], x[1], x[2]);
    } else if (verb == "texture" && w.size() == 3) {
        if (!AddTextureLayer(w[1], w[2]))
            return refuse("no surface " + w[1]);
    } else if (verb == "point" && (w.size() == 4 || w.size() == 5)) {
        for (int i = 0; i < 3; ++i)
            if (!Real(w[1 + i], &x[i]))
                return refuse("bad coordinate: " + w[1 + i]);
        long long layer = 1;
        if (w.size() == 5 && !Int(w[4], &layer))
            return refuse("bad layer: " + w[4]);
        answer = std::to_string(AddPoint(x[0], x[1], x[2], static_cast<int>(layer)));
    } else if (verb == "polygon" && w.size() >= 7) {
        std::vector<int> points;
        for (size_t i = 4; i < w.size(); ++i) {
            if (!Int(w[i], &n))
                return refuse("bad point id: " + w[i]);
            points.push_back(static_cast<int>(n));
        }
        const int id = AddPolygon(points, w[2], w[3] == "1", w[1]);
        if (!id)
            return refuse("a point id the object does not hold");
        answer = std::to_string(id);
    } else if (verb == "command" && w.size() >= 2) {
        // The Modeler text is taken raw from after the verb instead of from the split words, so
        // its quoting reaches the Modeler tokenizer intact.
        const size_t at = line.find(w[0]) + w[0].size();
        answer = std::to_string(RunCommand(line.substr(line.find_first_not_of(" \t", at))));
    } else if (verb == "press" && w.size() == 2) {
        if (!PressButton(w[1]))
            return refuse("no button " + w[1]);
    } else if (verb == "answer" && w.size() >= 2) {
        std::vector<int> answers;
        for (size_t i = 1; i < w.size(); ++i)
            answers.push_back(w[i] == "0" ? 0 : 1);
        ScriptAnswers(answers);
    } else if (verb == "print" && w.size() == 1) {
        answer = Print();
    } else if (verb == "maps" && w.size() == 1) {
        answer = Maps();
    } else if (verb == "layers" && w.size() == 1) {
        answer = Layers();
    } else {
        return refuse("unknown command: " + line);
    }
    if (out)
        *out = answer;
    return 1;
}

}  // namespace lwhost
