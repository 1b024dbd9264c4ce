// The host program's small language: one command a line, words or double-quoted texts.
//
//   load <library>                 unload                      classes
//   utility <class name>           close                       rollups
//   click <roll-up> <id>           type <roll-up> <id> <text>  spin <roll-up> <id> <value>
//   check <roll-up> <id> <0|1>     text <roll-up> <id>         value <roll-up> <id>
//   answer <box answers...>        boxes                       counters
//   file <name>                    print
//
// Words are split as hostkit::SplitWords does; nothing reaches a shell. "click" and the other
// control commands act on the open roll-ups, so they also reach a page while a modal box runs.
#include "max_internal.h"

#include "hostkit.h"
#include "win32_testing.h"

#include <charconv>
#include <sstream>

namespace maxhost {

namespace {

bool Int(const std::string& text, int* out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

std::string Hex(unsigned long v) {
    std::ostringstream o;
    o << "0x" << std::hex << v;
    return o.str();
}

}  // namespace

int RunScriptLine(const std::string& line, std::string* out) {
    auto refuse = [&](const std::string& why) {
        if (out)
            *out = why;
        return 0;
    };
    std::vector<std::string> w;
    if (!hostkit::SplitWords(line, &w))
        return refuse("bad quoting: " + line);
    if (w.empty() || w[0][0] == '#')
        return 1;
    const std::string& verb = w[0];
    std::ostringstream answer;
    int id = 0, value = 0;
    const bool control = w.size() >= 3 && Int(w[2], &id);
    if (verb == "load" && w.size() == 2) {
        std::string error;
        if (!LoadPlugin(w[1], &error))
            return refuse(error);
        const PluginInfo p = Plugins().back();
        answer << "\"" << p.description << "\" classes " << p.classes << " version " << Hex(p.version);
    } else if (verb == "unload" && w.size() == 1) {
        UnloadPlugins();
    } else if (verb == "classes" && w.size() == 1) {
        for (const DescriptorInfo& d : Descriptors())
            answer << "\"" << d.className << "\" super " << Hex(d.superClass) << " class (" << Hex(d.classA) << ", "
                   << Hex(d.classB) << ") category \"" << d.category << "\" internal \"" << d.internalName << "\"\n";
    } else if (verb == "utility" && w.size() == 2) {
        if (!OpenUtility(w[1]))
            return refuse("cannot open utility " + w[1]);
    } else if (verb == "close" && w.size() == 1) {
        if (!CloseUtility())
            return refuse("no utility open");
    } else if (verb == "rollups" && w.size() == 1) {
        for (const RollupInfo& r : Rollups())
            answer << "\"" << r.title << "\" template " << r.templateName << " category " << r.category << "\n";
    } else if (verb == "click" && w.size() == 3 && control) {
        if (!Click(w[1], id))
            return refuse("no control " + w[2] + " on " + w[1]);
    } else if (verb == "type" && w.size() == 4 && control) {
        if (!TypeAndCommit(w[1], id, w[3]))
            return refuse("no control " + w[2] + " on " + w[1]);
    } else if (verb == "spin" && w.size() == 4 && control && Int(w[3], &value)) {
        if (!Spin(w[1], id, value))
            return refuse("no spinner " + w[2] + " on " + w[1]);
    } else if (verb == "check" && w.size() == 4 && control && Int(w[3], &value)) {
        if (!Check(w[1], id, value != 0))
            return refuse("no control " + w[2] + " on " + w[1]);
    } else if (verb == "text" && w.size() == 3 && control) {
        answer << "\"" << ControlText(w[1], id) << "\"";
    } else if (verb == "value" && w.size() == 3 && control) {
        answer << SpinnerValue(w[1], id);
    } else if (verb == "answer" && w.size() >= 2) {
        std::vector<int> answers;
        for (size_t i = 1; i < w.size(); ++i) {
            if (!Int(w[i], &value))
                return refuse("bad answer " + w[i]);
            answers.push_back(value);
        }
        win32test::ScriptMessageBoxAnswers(answers);
    } else if (verb == "boxes" && w.size() == 1) {
        for (const auto& b : win32test::MessageBoxLog())
            answer << "\"" << b.caption << "\" \"" << b.text << "\" answer " << b.answer
                   << (b.owner && b.owner == MainWindow() ? " owner 3DSMAX" : "") << "\n";
    } else if (verb == "counters" && w.size() == 1) {
        answer << "redraws " << CompleteRedraws() << " views " << ViewRedraws() << " off-thread "
               << OffThreadCalls();
    } else if (verb == "file" && w.size() == 2) {
        SetCurFileName(w[1]);
    } else if (verb == "print" && w.size() == 1) {
        answer << "utility \"" << OpenUtilityName() << "\"\n";
        for (const RollupInfo& r : Rollups())
            answer << "rollup \"" << r.title << "\"\n";
    } else {
        return refuse("unknown command: " + line);
    }
    if (out)
        *out = answer.str();
    return 1;
}

}  // namespace maxhost
