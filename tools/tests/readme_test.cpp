// The README's "by hand" sections, run as written (readme_steps.h): one entry per section says
// which terminal runs what, which of the section's blocks and quoted commands go where, and what
// the answers must show. Adding a section is one more entry; an entry whose section does not run
// yet carries the reason instead.
//
// Under ctest the sections run with this build's programs: build/release of the folder they run in
// is a link to this build. tools/tests/readme-by-hand.sh runs them from a fresh clone instead,
// builds and all, through the variable CORVANE_README_CLONE.
#include "readme_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "scratch_dir.h"

namespace {

using namespace readme;

// Reads the whole file as bytes; a path that cannot be opened gives an empty string, not an error,
// which is why callers check the text for emptiness.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The (u, v) of each map vertex in maxhost's answer to "eval <node> <channel>", sorted.
std::vector<std::pair<double, double>> EvalUVs(const std::string& answer) {
    // The first line of the answer is a header and is skipped. Each later line is read as three
    // numbers, of which the third is dropped, and reading stops at the first word that is not a
    // number. Sorting lets two answers compare equal whatever order their vertices are listed in.
    std::vector<std::pair<double, double>> uvs;
    std::istringstream in(answer);
    std::string line;
    std::getline(in, line);  // faces ... channel ... verts ... faces ...
    for (double u, v, w; in >> u >> v >> w;)
        uvs.emplace_back(u, v);
    std::sort(uvs.begin(), uvs.end());
    return uvs;
}

// The map vertices of terminal 2's first "eval box 1" (before the round trip), moved by (du, dv).
Check MovedSinceTheFirstEval(double du, double dv) {
    // Compares with the oldest "eval box 1" answer terminal 2 has in the transcript (front, not
    // back). Its UVs are shifted and sorted again, because the shift can change their order. For
    // example, (0.5, 0.5) moved by (0.25, -0.1) must show up as (0.75, 0.4), each coordinate
    // within 1e-5.
    return Check{[du, dv](const Transcript& t, const std::string& answer) -> std::string {
                     const auto earlier = t.Answers(2, "eval box 1");
                     if (earlier.empty())
                         return "no earlier \"eval box 1\" to compare with";
                     auto moved = EvalUVs(earlier.front());
                     for (auto& [u, v] : moved)
                         u += du, v += dv;
                     std::sort(moved.begin(), moved.end());
                     const auto now = EvalUVs(answer);
                     // An empty answer never passes, so two answers without vertices do not count
                     // as the same. The sizes must agree before the pairs are compared one by one.
                     bool same = !now.empty() && now.size() == moved.size();
                     for (size_t i = 0; same && i < now.size(); ++i)
                         same = std::abs(now[i].first - moved[i].first) < 1e-5 &&
                                std::abs(now[i].second - moved[i].second) < 1e-5;
                     return same ? "" : "the UVs are not those of the first \"eval box 1\" moved by the change";
                 },
                 {}};
}

// The answer equals the one the same line got last time.
Check AsLastTime(int terminal, const std::string& line) {
    // Takes the most recent answer the transcript holds for that line and terminal, and asks for
    // exact equality of the whole text, numbers included.
    return Check{[terminal, line](const Transcript& t, const std::string& answer) -> std::string {
                     const auto earlier = t.Answers(terminal, line);
                     if (earlier.empty())
                         return "no earlier \"" + line + "\" to compare with";
                     return answer == earlier.back() ? "" : "it differs from the earlier answer:\n" + earlier.back();
                 },
                 {}};
}

// Whether two words agree: numbers within 1e-5 (a float printed by another build may differ in
// its last digit), other words exactly.
bool WordsAgree(const std::string& a, const std::string& b) {
    // Identical words agree at once. Otherwise both must parse completely as numbers and lie
    // within 1e-5 of each other. So "0.7071068" and "0.70710677" agree, while "1x" and "1" do not,
    // because strtod stops before the end of "1x".
    if (a == b)
        return true;
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
    // The emptiness tests matter because strtod on "" consumes nothing and ends at the terminator
    // with value 0. Without them, "" and "0" would agree.
    return !a.empty() && !b.empty() && *endA == 0 && *endB == 0 && std::abs(x - y) <= 1e-5;
}

// A line of the answer has the words of the quoted line, its numbers within 1e-5.
Check ShowsNearly(Text line) {
    // Each line of the answer is split into words the same way as the expected line, so spacing
    // does not matter. A line passes only if it has the same number of words and every pair agrees
    // by WordsAgree. The quote is passed on in texts, so the entry's validation also asks for it
    // to stand in the section.
    const std::string expected = line.text;
    return Check{[expected](const Transcript&, const std::string& answer) -> std::string {
                     std::istringstream want(expected);
                     const std::vector<std::string> words{std::istream_iterator<std::string>(want), {}};
                     std::istringstream lines(answer);
                     for (std::string l; std::getline(lines, l);) {
                         std::istringstream in(l);
                         const std::vector<std::string> got{std::istream_iterator<std::string>(in), {}};
                         if (got.size() == words.size() && std::equal(got.begin(), got.end(), words.begin(), WordsAgree))
                             return "";
                     }
                     return "no line of it is, within 1e-5, \"" + expected + "\"";
                 },
                 {line}};
}

// These are checked through ShowsNearly, so their numbers need only agree within 1e-5. kArmTurned
// is the line expected after "time 1".
const char kArmAtRest[] = "node 0 mesh \"Arm\" parent -1 world 1 0 0 0 1 0 0 0 1 1 0 1 points 8 faces 6 corners 24 uvs 0";
const char kArmTurned[] =
    "node 0 mesh \"Arm\" parent -1 world 0.7071068 -0.70710677 0 0.70710677 0.7071068 0 0 0 1 0.7071068 -0.70710677 1 "
    "points 8 faces 6 corners 24 uvs 0";
// Used with Shows. The "..." leave the node index and the numbers before "points" free, so the
// line matches wherever a reopened file places the node; the names and counts must match exactly.
const char kSomeArm[] = "node ... mesh \"Arm\" ... points 8 faces 6 corners 24 uvs 0";
const char kSomeHand[] = "node ... mesh \"Hand\" ... points 8 faces 6 corners 24 uvs 0";

// Each entry names its section by the exact heading text, gives the program each terminal runs,
// and lists steps that run in order. A Quote must stand in the section; a Literal need not.
const Entry kSections[] = {
    {"The 3ds max round trip by hand",
     nullptr,
     {{1, Program::kApplication}, {2, Program::kHost}},
     {
         Await(1, Literal("ready Tessara ...")),
         TypeBlock(2, 1),
         Await(1, Quote("document MaxUnsaveFile0 models 1 faces 12 ... shader boxPaint ...")),
         TypeBlock(1, 2),
         Until(2, Quote("stack box"), {FirstLine(Quote("modifier 0x5c71f6f6 0x395b79d7"))}),
         Type(2, Quote("eval box 1"), {MovedSinceTheFirstEval(0.25, -0.1)}),
         Type(2, Quote("counters"), {FirstLine(Quote("redraws 1 views 1 off-thread 0"))}),
         Type(2, Quote("save box.max")),
         Type(2, Quote("open box.max")),
         Type(2, Quote("stack box"), {FirstLine(Quote("modifier 0x5c71f6f6 0x395b79d7"))}),
         Type(2, Quote("eval box 1"), {AsLastTime(2, "eval box 1")}),
         Quit(2),
         Quit(1),
     }},
    {"The LightWave round trip by hand",
     nullptr,
     {{1, Program::kApplication}, {2, Program::kHost}},
     {
         Await(1, Literal("ready Tessara ...")),
         TypeBlock(2, 1),
         Await(1, Quote("lw-load 1268542540 lightwave.tsr parts 1 triangles 2 vertices 4 materials 2")),
         TypeBlock(1, 2),
         Type(2, Quote("press \"Retrieve textures\"")),
         Type(2, Quote("press \"Retrieve UVs\"")),
         Type(2, Quote("layers")),
         Type(2, Quote("maps")),
         Type(2, Quote("print")),
         Quit(2),
         Quit(1),
     }},
    {"The Softimage round trip by hand",
     nullptr,
     {{1, Program::kApplication}, {2, Program::kHost}},
     {
         Await(1, Literal("ready Tessara ...")),
         TypeBlock(2, 1),
         Await(1, Quote("si-calling")),
         Await(1, Quote("si-block 1 3 1 1 maps 0 ...")),
         TypeBlock(1, 2),
         Await(1, Quote("si-ack")),
         Until(2, Literal("echo"), {Shows(Literal("0"))}),  // the answer of "call TSRAUpdate", once the dialog closed
         Quit(2),
         Quit(1),
     }},
    {"Open a scene and save it in another format",
     nullptr,
     {{1, Program::kHost}},
     {
         TypeBlock(1, 1),
         Type(1, Quote("nodes"), {ShowsNearly(Quote(kArmAtRest)), Shows(Literal("node ... camera \"\" ... default"))}),
         Type(1, Quote("time 1"), {FirstLine(Quote("time 1"))}),
         Type(1, Quote("nodes"), {ShowsNearly(Quote(kArmTurned))}),
         Type(1, Quote("save /tmp/arm/arm.xsi"), {FirstLine(Quote("result 1"))}),
         Type(1, Quote("save /tmp/arm/whole.lwo"), {FirstLine(Quote("result 1"))}),
         Type(1, Quote("setopt lws SaveVersion 2"), {FirstLine(Quote("result 1"))}),
         Type(1, Quote("save /tmp/arm/arm.lws"), {FirstLine(Quote("result 1"))}),
         Type(1, Quote("open /tmp/arm/arm.xsi"), {FirstLine(Quote("result 1"))}),
         Type(1, Quote("nodes"), {Shows(Quote(kSomeArm)), Shows(Quote(kSomeHand))}),
         Type(1, Quote("open /tmp/arm/whole.lwo"), {FirstLine(Quote("result 1"))}),
         Type(1, Quote("nodes"), {Shows(Quote(kSomeArm)), Shows(Quote(kSomeHand))}),
         Type(1, Quote("open /tmp/arm/arm.lws"), {FirstLine(Quote("result 1"))}),
         Type(1, Quote("nodes"), {Shows(Quote(kSomeArm)), Shows(Quote(kSomeHand)), ShowsNearly(Quote(kArmAtRest))}),
         Type(1, Quote("materials"), {Shows(Literal("material \"Arm\" diffuse 0.8 0.4 0.1 ..."))}),
         Quit(1),
     }},
};

}  // namespace

namespace readme {

// gtest finds PrintTo by argument-dependent lookup, so it must sit in namespace readme beside
// Entry. It prints just the title in a failure message.
void PrintTo(const Entry& entry, std::ostream* out) {
    *out << "\"" << entry.title << "\"";
}

}  // namespace readme

namespace {

// Keeps only letters and digits, because gtest allows only alphanumerics and underscores in
// parameter names. "The 3ds max round trip by hand" becomes "The3dsmaxroundtripbyhand".
std::string TestName(const testing::TestParamInfo<Entry>& info) {
    std::string name;
    for (const char* c = info.param.title; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

class ReadmeSection : public testing::TestWithParam<Entry> {};

// The README comes from the clone when CORVANE_README_CLONE is set, else from the source tree. A
// disabled entry still has its section read, so a renamed or removed section fails even while the
// entry is skipped.
TEST_P(ReadmeSection, RunsAsWritten) {
    const Entry& entry = GetParam();
    const char* clone = std::getenv("CORVANE_README_CLONE");
    Options options;
    options.readme = ReadText(clone ? std::string(clone) + "/README.md" : std::string(CORVANE_SOURCE_DIR "/README.md"));
    ASSERT_FALSE(options.readme.empty());
    if (entry.disabled) {
        Section section;
        std::string error;
        EXPECT_EQ(1, ReadSection(options.readme, entry.title, &section, &error)) << error;
        GTEST_SKIP() << entry.disabled;
    }
    // dir owns this test's scratch folder; both the run's files and, without a clone, the root lie
    // under it.
    ScratchDir dir;
    options.scratch = dir.File("run");
    // With a clone, the root is the clone itself and every line runs, builds included. Otherwise
    // the root is an empty folder that is created here before Run, with build and source given so
    // that Run can link them in.
    if (clone) {
        options.root = clone;
        options.asWritten = true;
    } else {
        options.root = dir.File("root");
        options.build = CORVANE_BUILD_DIR;
        options.source = CORVANE_SOURCE_DIR;
        std::filesystem::create_directories(options.root);
    }
    // An empty report means the section ran as written. Otherwise the report, which holds every
    // terminal's output, becomes the failure message.
    const std::string report = readme::Run(entry, options);
    EXPECT_TRUE(report.empty()) << report;
}

// Each element of kSections becomes one RunsAsWritten case, named by TestName.
INSTANTIATE_TEST_SUITE_P(Readme, ReadmeSection, testing::ValuesIn(kSections), TestName);

// Every "by hand" section of the README has an entry, and every entry fits its section.
TEST(ReadmeEntries, CoverEveryByHandSectionAndFitIt) {
    // Reads the source tree's README, even when a clone is set. A heading counts as a "by hand"
    // section when the line starts with "## " and contains " by hand" anywhere; the title is what
    // follows "## ".
    const std::string text = ReadText(CORVANE_SOURCE_DIR "/README.md");
    std::istringstream lines(text);
    int sections = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) != 0 || line.find(" by hand") == std::string::npos)
            continue;
        ++sections;
        const std::string title = line.substr(3);
        const bool listed = std::any_of(std::begin(kSections), std::end(kSections),
                                        [&](const Entry& e) { return title == e.title; });
        EXPECT_TRUE(listed) << "no entry runs the README's section \"" << title << "\"";
    }
    // Keeps the loop from passing trivially should no heading match at all.
    EXPECT_GT(sections, 0);
    for (const Entry& entry : kSections) {
        SCOPED_TRACE(entry.title);
        // Disabled entries skip Validate, so their steps may rely on words the section does not
        // say yet; RunsAsWritten still asks that their section reads.
        if (!entry.disabled) {
            EXPECT_EQ("", Validate(entry, text));
        }
    }
}

// The harness reads what the section says: its blocks and terminals, and the quotes an entry
// relies on. A section whose words change no longer fits its entry.
TEST(ReadmeSteps, ReadsASectionAndNoticesWhenItsWordsChange) {
    // A small README. An "Other" section before and a "Next" section after check that only the
    // named section is taken. Its shell block has a setup line with a trailing comment and two
    // terminals, and the span "stack\nb" wraps across lines.
    const std::string text =
        "# Title\n\n## Other\n\n```sh\n# terminal 1: no\nfalse\n```\n\n"
        "## Trying it by hand\n\nBuild it:\n\n```sh\nmake x   # builds\n\n# terminal 1: the application\n"
        "app --name A\n\n# terminal 2: the host\nhost -i\n```\n\nIn the host, type\n\n```\nbox b\nselect b\n```\n\n"
        "The application reports `document b models 1 ...`; then `stack\nb` shows it.\n\n## Next\n\n```\nnot this\n```\n";
    Section s;
    std::string error;
    ASSERT_EQ(1, ReadSection(text, "Trying it by hand", &s, &error)) << error;
    // The setup keeps the line's trailing comment. Blank lines and the terminal comments are not
    // setup; each "# terminal N:" maps to the command on the line after it.
    EXPECT_EQ((std::vector<std::string>{"make x   # builds"}), s.setup);
    EXPECT_EQ((std::map<int, std::string>{{1, "app --name A"}, {2, "host -i"}}), s.terminals);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"box b", "select b"}}), s.blocks);
    EXPECT_TRUE(Quotes(s, "stack b"));  // a code span may wrap
    EXPECT_FALSE(Quotes(s, "stack"));
    EXPECT_EQ(0, ReadSection(text, "Missing", &s, &error));

    // An entry that uses only what the section says validates to "".
    const Entry fits = {"Trying it by hand", nullptr, {{1, Program::kApplication}, {2, Program::kHost}},
                        {TypeBlock(2, 1), Await(1, Quote("document b models 1 ...")), Type(2, Quote("stack b"))}};
    EXPECT_EQ("", Validate(fits, text));
    // Each misfit breaks a single rule: a quote the text lacks, block 2 of a one-block section,
    // terminal 3 that the shell block never starts, a check's quote the text lacks, and a title
    // with no section.
    const struct {
        const char* what;
        Entry entry;
    } kMisfits[] = {
        {"words the section does not say", {"Trying it by hand", nullptr, {{2, Program::kHost}}, {Type(2, Quote("stack c"))}}},
        {"a block it does not have", {"Trying it by hand", nullptr, {{2, Program::kHost}}, {TypeBlock(2, 2)}}},
        {"a terminal it does not start", {"Trying it by hand", nullptr, {{3, Program::kHost}}, {}}},
        {"a check's words it does not say",
         {"Trying it by hand", nullptr, {{2, Program::kHost}}, {Type(2, Quote("stack b"), {Shows(Quote("nothing"))})}}},
        {"a section it does not have", {"Trying it by eye", nullptr, {}, {}}},
    };
    for (const auto& m : kMisfits) {
        SCOPED_TRACE(m.what);
        EXPECT_NE("", Validate(m.entry, text));
    }
}

// "..." stands for any text, also none. The pattern is bound to the line's start and, without a
// trailing "...", to its end: "si-ack" fails on "si-ack 2", and "ready Tessara" fails where "ready
// Tessara..." matches.
TEST(ReadmeSteps, PatternsStandForAnyTextWhereTheyHaveDots) {
    const struct {
        const char* line;
        const char* pattern;
        bool matches;
    } kCases[] = {
        {"document A models 1 faces 12 uv 0,1 shader p colour 1", "document A models 1 faces 12 ... shader p ...", true},
        {"document A models 1 faces 12 shader q", "document A models 1 faces 12 ... shader p ...", false},
        {"ready Tessara 1 42", "ready Tessara", false},
        {"ready Tessara 1 42", "ready Tessara...", true},
        {"si-ack", "si-ack", true},
        {"si-ack 2", "si-ack", false},
        {"x si-ack", "...si-ack...", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.pattern);
        EXPECT_EQ(c.matches, Matches(c.line, c.pattern));
    }
}

// The /tmp paths a section names move into the run's own folder; other paths, and words that only
// start like /tmp, stay.
TEST(ReadmeSteps, TmpPathsBecomeTheRunsOwn) {
    // Paths move into "/R" only where "/tmp" begins a word after a space, quote, '=', ':' or the
    // line's start. So "/tmpfiles", "/var/tmp/x", "$PWD/tmp/y" and "a/tmp/z" stay as they are.
    const struct {
        const char* line;
        const char* moved;
    } kCases[] = {
        {"mkdir -p /tmp/w && rm -f /tmp/w/red.pic", "mkdir -p /R/w && rm -f /R/w/red.pic"},
        {"texture redmap /tmp/w/red", "texture redmap /R/w/red"},
        {"regedit set \"$key\" \"Temp Directory\" /tmp/lw-exchange", "regedit set \"$key\" \"Temp Directory\" /R/lw-exchange"},
        {"cd /tmp; ls '/tmp/x y' TMPDIR=/tmp", "cd /R; ls '/R/x y' TMPDIR=/R"},
        {"ls /tmpfiles /var/tmp/x $PWD/tmp/y a/tmp/z", "ls /tmpfiles /var/tmp/x $PWD/tmp/y a/tmp/z"},
        {"/tmp", "/R"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.moved, MoveTmpPaths(c.line, "/R"));
    }
}

}  // namespace
