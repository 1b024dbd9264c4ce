// The viewer application started on a copy of the engine with the system's format plug-ins, the
// collector and the stand-in format plug-in beside it, for the tests that drive its scene commands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "viewer_app_testing.h"

namespace viewerapptest {

namespace fs = std::filesystem;

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

/// A LightWave 6.0 envelope of (value, time, tension, continuity, bias) keys.
struct EnvelopeKey {
    double value, time, tension = 0, continuity = 0, bias = 0;
};
inline std::string Envelope(const std::vector<EnvelopeKey>& keys) {
    std::ostringstream out;
    out << "{ Envelope\n  " << keys.size() << "\n";
    for (const EnvelopeKey& k : keys)
        out << "  Key " << k.value << " " << k.time << " 0 " << k.tension << " " << k.continuity << " " << k.bias
            << " 0 0 0\n";
    out << "  Behaviors 1 1\n}\n";
    return out.str();
}
/// A 6.0 envelope whose (value, seconds) keys it plays along straight lines, with the behaviours
/// given (before and after its keys).
inline std::string LinearEnvelope(const std::vector<std::pair<double, double>>& keys,
                                  const std::string& behaviours = "1 1") {
    std::ostringstream out;
    out.precision(17);
    out << "{ Envelope\n  " << keys.size() << "\n";
    for (const auto& [value, time] : keys)
        out << "  Key " << value << " " << time << " 3 0 0 0 0 0 0\n";
    out << "  Behaviors " << behaviours << "\n}\n";
    return out.str();
}
/// A 6.0 motion block of its channels' envelopes (texts), after its keyword line.
inline std::string Channels(const std::string& keyword, const std::vector<std::string>& envelopes) {
    std::string out = keyword + "\nNumChannels " + std::to_string(envelopes.size()) + "\n";
    for (size_t c = 0; c < envelopes.size(); ++c)
        out += "Channel " + std::to_string(c) + "\n" + envelopes[c];
    return out;
}
/// The same of envelopes of keys.
inline std::string Motion(const std::string& keyword, const std::vector<std::vector<EnvelopeKey>>& channels) {
    std::vector<std::string> envelopes;
    for (const std::vector<EnvelopeKey>& keys : channels)
        envelopes.push_back(Envelope(keys));
    return Channels(keyword, envelopes);
}

// Whether two lines have the same words, their numbers within tolerance.
inline bool SameLine(const std::string& a, const std::string& b, double tolerance = 1e-5) {
    const std::vector<std::string> x = Words(a), y = Words(b);
    if (x.size() != y.size())
        return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i] == y[i])
            continue;
        char* endX = nullptr;
        char* endY = nullptr;
        const double u = std::strtod(x[i].c_str(), &endX), v = std::strtod(y[i].c_str(), &endY);
        if (*endX != 0 || *endY != 0 || std::abs(u - v) > tolerance)
            return false;
    }
    return true;
}

/// What the scene shows of each node at one time, by name: a camera's eye, line of sight and up; a
/// light's place and the way it shines (then its rotation rows, where asked for); any other node's
/// place and rotation rows. Places come first.
using Shown = std::map<std::string, std::vector<double>>;

/// The count numbers after each place the word stands in the words.
inline std::vector<double> NumbersAfter(const std::vector<std::string>& words, const std::string& word, size_t count) {
    std::vector<double> numbers;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == word)
            for (size_t k = 1; k <= count && i + k < words.size(); ++k)
                numbers.push_back(std::strtod(words[i + k].c_str(), nullptr));
    return numbers;
}

/// Where two showings of the frames given differ by more than 1e-4 (places relative to their size,
/// at least 1, where asked for): "" when nowhere, else the first few places, named.
inline std::string ShownDifferences(const std::vector<Shown>& want, const std::vector<Shown>& got,
                                    const std::vector<int>& frames, bool relativePlaces) {
    if (got.size() != want.size() || want.size() != frames.size())
        return "frames missing";
    std::string out;
    int found = 0;
    for (size_t f = 0; f < want.size(); ++f)
        for (const auto& [name, a] : want[f]) {
            const auto it = got[f].find(name);
            if (it == got[f].end() || it->second.size() != a.size()) {
                if (++found <= 4)
                    out += " " + name + " missing or of another kind;";
                continue;
            }
            const double size =
                relativePlaces ? std::max({1.0, std::fabs(a[0]), std::fabs(a[1]), std::fabs(a[2])}) : 1.0;
            for (size_t i = 0; i < a.size(); ++i)
                if (!(std::fabs(it->second[i] - a[i]) <= 1e-4 * (i < 3 ? size : 1.0)) && ++found <= 4)
                    out += " " + name + " frame " + std::to_string(frames[f]) + " [" + std::to_string(i) + "] " +
                           std::to_string(it->second[i]) + " for " + std::to_string(a[i]) + ";";
        }
    return found > 4 ? out + " and " + std::to_string(found - 4) + " more" : out;
}

// The viewer application started on a copy of the engine with the system's plug-ins and the
// stand-in format plug-in beside it (its types scripted by the test), its standard error in a file.
class ViewerAppScene : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.File("viewer/plugins"));
        fs::copy_file(ORBIX3D_LIBRARY, dir_.File("viewer/Orbix3d.so"));
        for (const char* plugin : {LWOFMT_PLUGIN, XSIFMT_PLUGIN, OXEXT_PLUGIN})
            fs::copy_file(plugin, dir_.File("viewer/plugins/" + fs::path(plugin).filename().string()));
        fs::copy_file(TESTFMT_PLUGIN, dir_.File("viewer/plugins/t.oxd"));
        std::ofstream(dir_.File("viewer/plugins/t.txt")) << "type SCN 801 scn Scene format\n";
        ASSERT_TRUE(app_.Start({"/bin/sh", "-c", "exec \"$0\" --engine \"$1\" 2>>\"$2\"", VIEWERAPP_PROGRAM,
                                dir_.File("viewer/Orbix3d.so"), dir_.File("stderr")}));
        // As long as any answer is awaited: the engine loads under the sanitizers in seconds alone,
        // and took over 10 s beside eight busy loops.
        ASSERT_EQ(app_.ReadLine(30000).rfind("loaded ", 0), 0u);
        ASSERT_EQ(Ask("start wide").rfind("started api=", 0), 0u);
        ASSERT_EQ(Ask("frame 160 120").rfind("frame ", 0), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(Ask("quit"), "bye");
        EXPECT_TRUE(app_.Wait(10000));
        EXPECT_EQ(app_.ExitCode(), 0);
    }
    std::string Ask(const std::string& command) {
        app_.Send(command + "\n");
        return app_.ReadLine(30000);
    }
    // The lines of a listing up to its "end".
    std::vector<std::string> List(const std::string& command) {
        app_.Send(command + "\n");
        std::vector<std::string> lines;
        for (std::string line = app_.ReadLine(30000); line != "end" && !line.empty(); line = app_.ReadLine(30000))
            lines.push_back(line);
        return lines;
    }
    std::string File(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(dir_.File(name)).parent_path());
        std::ofstream(dir_.File(name), std::ios::binary) << text;
        return dir_.File(name);
    }
    // The fixture scene copied into the test's folder.
    std::string Arm() {
        for (const char* name : {"arm.lws", "arm.lwo"})
            fs::copy_file(std::string(VIEWERAPP_TEST_DATA "/") + name, dir_.File(name), fs::copy_options::overwrite_existing);
        return dir_.File("arm.lws");
    }
    std::string Errors() { return ReadText(dir_.File("stderr")); }
    /// The file a save-and-open cycle writes and opens: one of its own each cycle, since opening
    /// the file that is open already reads nothing.
    std::string CycleFile(const std::string& name, int cycle) {
        return dir_.File("cycle" + std::to_string(cycle) + "-" + name);
    }
    /// The numbers after "world" (rotation rows, then translation) of the first node whose line
    /// names it as "<kind> \"<name>\""; empty when no line does.
    std::vector<double> World(const std::string& kind, const std::string& name) {
        for (const std::string& line : List("nodes")) {
            const std::vector<std::string> words = Words(line);
            if (words.size() < 18 || words[2] != kind || words[3] != "\"" + name + "\"" || words[6] != "world")
                continue;
            std::vector<double> numbers;
            for (size_t i = 7; i < 19 && i < words.size(); ++i)
                numbers.push_back(std::strtod(words[i].c_str(), nullptr));
            return numbers;
        }
        return {};
    }
    /// World() at a time of the scene's animation.
    std::vector<double> WorldAt(float time, const std::string& kind, const std::string& name) {
        Ask("time " + std::to_string(time));
        return World(kind, name);
    }
    /// What the scene shows at a time (Shown; the engine's own view camera left out), a light's
    /// rotation rows too where asked for.
    Shown ShownAt(double seconds, bool lightRows = false) {
        Ask("time " + std::to_string(seconds));
        Shown shown;
        for (const std::string& line : List("nodes")) {
            const std::vector<std::string> words = Words(line);
            if (words.size() < 19 || words[6] != "world" || words.back() == "default")
                continue;
            std::vector<double> world;
            for (size_t i = 7; i < 19; ++i)
                world.push_back(std::strtod(words[i].c_str(), nullptr));
            std::vector<double>& numbers = shown[words[3]];
            if (words[2] == "camera") {
                for (const char* part : {"eye", "aim", "up"})
                    for (const double v : NumbersAfter(words, part, 3))
                        numbers.push_back(v);
                continue;
            }
            numbers = {world[9], world[10], world[11]};
            if (words[2] == "light") {
                for (const double v : NumbersAfter(words, "dir", 3))
                    numbers.push_back(v);
                if (!lightRows)
                    continue;
            }
            numbers.insert(numbers.end(), world.begin(), world.begin() + 9);
        }
        return shown;
    }
    /// ShownAt at each of the frames at the rate.
    std::vector<Shown> ShownAtFrames(const std::vector<int>& frames, double rate, bool lightRows = false) {
        std::vector<Shown> shown;
        for (const int frame : frames)
            shown.push_back(ShownAt(frame / rate, lightRows));
        return shown;
    }

    ScratchDir dir_;
    ScopedEnv registry_{"CORVANE_REGISTRY_FILE", dir_.File("registry")};
    ScopedEnv home_{"HOME", dir_.Path()};
    ScopedEnv tmp_{"TMPDIR", dir_.Path()};
    ScopedEnv state_{"XDG_STATE_HOME", dir_.File("state")};
    ChildProcess app_;
};

}  // namespace viewerapptest
