// The host program's small language: one command a line, words or double-quoted texts.
//
//   model <name>                        point <model> <x> <y> <z>
//   material <name> <r> <g> <b>         polygon <model> <material or 0> <point numbers...>
//   texture <name> <picture>            local <material> <texture>      global <model> <texture>
//   light <name>                        select <ids...>                 translate <model> <x> <y> <z>
//   init <result>                       fail <SAA function>
//   factors <texture> <diffuse> <roughness> <reflection> <transparency>
//   load <library>                      call <export> [item]            fire <item> <event>
//   press <control id>                  print                           calls
//   choose <path>                       cancel                          answer <box answers...>
//   boxes
//
// Words are split as hostkit::SplitWords does. Element ids are what the building commands print. "press" clicks a control of the active
// dialog, so it reaches a bridge's modal dialog while that runs; "choose" picks a path in the
// active file dialog (the program's location, a returned map's picture) and "cancel" ends the
// active dialog as its Cancel button does. "answer" gives the next message boxes their answers
// (1 OK, 2 Cancel, 6 Yes, 7 No; unanswered ones take their first button), "boxes" lists those
// shown so far with their answers.
#include "si_internal.h"
#include "hostkit.h"
#include "win32_testing.h"
#include "win32_ui_testing.h"
#include "windows.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace sihost {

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
    std::string answer;
    const std::string& verb = w[0];
    const std::vector<double> n = hostkit::NumbersAfterVerb<double>(w);
    auto numbers = [&](size_t from, size_t count) { return hostkit::AllNumbers(n, from, count); };
    if (verb == "model" && w.size() == 2) {
        answer = std::to_string(AddModel(w[1]));
    } else if (verb == "light" && w.size() == 2) {
        answer = std::to_string(AddLight(w[1]));
    } else if (verb == "material" && w.size() == 5 && numbers(1, 3)) {
        answer = std::to_string(AddMaterial(w[1], float(n[1]), float(n[2]), float(n[3])));
    } else if (verb == "texture" && w.size() == 3) {
        answer = std::to_string(AddTexture(w[1], w[2]));
    } else if (verb == "point" && w.size() == 5 && numbers(0, 4)) {
        const int p = AddPoint(uint32_t(n[0]), n[1], n[2], n[3]);
        if (p < 0)
            return refuse("no model " + w[1]);
        answer = std::to_string(p);
    } else if (verb == "polygon" && w.size() >= 6 && numbers(0, w.size() - 1)) {
        std::vector<int> points;
        for (size_t i = 2; i < n.size(); ++i)
            points.push_back(int(n[i]));
        const int p = AddPolygon(uint32_t(n[0]), points, uint32_t(n[1]));
        if (p < 0)
            return refuse("bad polygon: " + line);
        answer = std::to_string(p);
    } else if ((verb == "local" || verb == "global") && w.size() == 3 && numbers(0, 2)) {
        const int ok = verb == "local" ? AddLocalTexture(uint32_t(n[0]), uint32_t(n[1]))
                                       : AddGlobalTexture(uint32_t(n[0]), uint32_t(n[1]));
        if (!ok)
            return refuse("bad relation: " + line);
    } else if (verb == "select" && numbers(0, w.size() - 1)) {
        std::vector<uint32_t> ids;
        for (double v : n)
            ids.push_back(uint32_t(v));
        Select(ids);
    } else if (verb == "translate" && w.size() == 5 && numbers(0, 4)) {
        if (!SetTranslation(uint32_t(n[0]), float(n[1]), float(n[2]), float(n[3])))
            return refuse("no model " + w[1]);
    } else if (verb == "factors" && w.size() == 6 && numbers(0, 5)) {
        if (!SetTextureFactors(uint32_t(n[0]), float(n[1]), float(n[2]), float(n[3]), float(n[4])))
            return refuse("no texture " + w[1]);
    } else if (verb == "init" && w.size() == 2 && numbers(0, 1)) {
        ScriptInitResult(int(n[0]));
    } else if (verb == "fail" && w.size() == 2) {
        FailNextCall(w[1]);
    } else if (verb == "load" && w.size() == 2) {
        if (!LoadBridge(w[1]))
            return refuse("cannot load " + w[1]);
    } else if (verb == "call" && (w.size() == 2 || (w.size() == 3 && w[2] == "item"))) {
        uintptr_t item = 0;
        answer = std::to_string(CallExport(w[1], w.size() == 3, &item));
        if (item)
            answer += " item " + std::to_string(item);
    } else if (verb == "fire" && w.size() == 3 && numbers(0, 2)) {
        answer = std::to_string(FireEvent(uintptr_t(n[0]), int(n[1])));
    } else if (verb == "press" && w.size() == 2 && numbers(0, 1)) {
        HWND dialog = GetActiveWindow();
        HWND control = dialog ? GetDlgItem(dialog, int(n[0])) : nullptr;
        if (!control)
            return refuse("no control " + w[1] + " in an active dialog");
        win32test::Click(control);
    } else if (verb == "choose" && w.size() == 2) {
        HWND dialog = GetActiveWindow();
        if (!dialog || !win32test::ChooseFilePath(dialog, w[1]))
            return refuse("no file dialog is open that takes " + w[1]);
    } else if (verb == "cancel" && w.size() == 1) {
        HWND dialog = GetActiveWindow();
        char cls[16] = {};
        if (!dialog || !GetClassNameA(dialog, cls, sizeof cls) || std::string(cls) != "#32770")
            return refuse("no dialog is open");
        SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    } else if (verb == "answer" && w.size() >= 2 && numbers(0, w.size() - 1)) {
        std::vector<int> answers;
        for (double v : n)
            answers.push_back(int(v));
        win32test::ScriptMessageBoxAnswers(answers);
    } else if (verb == "boxes" && w.size() == 1) {
        std::ostringstream o;
        for (const auto& b : win32test::MessageBoxLog())
            o << "\"" << b.caption << "\" \"" << b.text << "\" answer " << b.answer << "\n";
        answer = o.str();
    } else if (verb == "print" && w.size() == 1) {
        answer = Printout();
    } else if (verb == "calls" && w.size() == 1) {
        std::ostringstream o;
        for (const CallRecord& c : Calls())
            o << c.function << " " << c.result << "\n";
        answer = o.str();
    } else {
        return refuse("unknown command: " + line);
    }
    if (out)
        *out = answer;
    return 1;
}

}  // namespace sihost
