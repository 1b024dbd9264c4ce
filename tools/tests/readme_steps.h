// Runs the README's "by hand" sections as a person would. A section's shell block is run line by
// line, each "# terminal N:" command in it is started in a terminal of its own (a shell whose
// input and output are held here), and the section's plain blocks and quoted commands are typed
// into the terminals an entry names, with what the section says they show checked. Everything
// typed and awaited is read from README.md itself, so the README cannot drift from what runs.
//
// Two ways to run:
// - with a build: the folder given as the root holds build/release as a link to that build, so
//   the section's commands run as written without a second build, and links to the checkout's
//   folders, whose files the section may open; its cmake line is left out, and its ninja line is checked
//   instead (the targets exist, and they make every file of build/release the section runs);
// - from a fresh clone: the root is the clone, and every line runs as written, builds included.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace readme {

/// One "by hand" section, read from the README's text.
struct Section {
    std::string title;
    std::string text;                              // heading to the next "## " heading
    std::vector<std::string> setup;                // the shell block's lines before the terminals
    std::map<int, std::string> terminals;          // "# terminal N: ..." -> the command after it
    std::vector<std::vector<std::string>> blocks;  // the plain blocks (lines to type), in order
};

/// Finds "## title" and reads its first shell block and its plain blocks. 0 with the reason when
/// there is no such section or its shell block names no terminal.
int ReadSection(const std::string& readme, const std::string& title, Section* out, std::string* error);

/// Whether the section shows text as a code span (`text`).
bool Quotes(const Section& section, const std::string& text);

/// Whether line matches pattern: "..." in the pattern stands for any text (also none), the rest
/// must stand in the line in that order, from the line's start.
bool Matches(const std::string& line, const std::string& pattern);

/// What a terminal's program is, which says when a typed line is done.
enum class Program {
    kApplication,  // the paint application: every command ends with "ok <command>" or "failed <command>"
    kHost,         // a host program of tools/hostloop: "echo <marker>" after the line marks its end
};

/// Text a step types or waits for: a quote must stand in the section as a code span; a literal
/// is the harness's own (what the section takes for granted, as a program's "ready" line).
struct Text {
    std::string text;
    bool quoted = false;
};
Text Quote(std::string text);
Text Literal(std::string text);

/// The lines typed into each terminal and what each answered, oldest first.
struct Transcript {
    std::map<int, std::vector<std::pair<std::string, std::string>>> typed;
    /// The answers to that line in that terminal, oldest first.
    std::vector<std::string> Answers(int terminal, const std::string& line) const;
};

/// What an answer must show. test gives "" when the answer (with the transcript so far) shows it,
/// else what is wrong; texts are the section's words it relies on.
struct Check {
    std::function<std::string(const Transcript& transcript, const std::string& answer)> test;
    std::vector<Text> texts;
};
/// A line of the answer matches the pattern ("..." standing for any text).
Check Shows(Text pattern);
/// The answer's first line matches the pattern.
Check FirstLine(Text pattern);

struct Step {
    enum Kind { kTypeBlock, kType, kAwait, kUntil, kShell, kQuit } kind = kType;
    int terminal = 0;
    int block = 0;              // kTypeBlock: 1 for the section's first plain block
    Text text;                  // kType and kUntil: the line; kAwait: a line's pattern; kShell: the command
    std::vector<Check> checks;  // kType and kUntil: what the answer must show
};
/// Types every line of a plain block; each must be taken (an application's "ok").
Step TypeBlock(int terminal, int block);
Step Type(int terminal, Text line, std::vector<Check> checks = {});
/// Waits for a line of the terminal's output that matches, after the one the last wait found.
Step Await(int terminal, Text pattern);
/// Types the line again until its answer passes the checks (what a person does who waits for a
/// change to arrive).
Step Until(int terminal, Text line, std::vector<Check> checks);
/// Runs a command in a shell of its own with the section's environment, to its end (exit code 0).
Step Shell(Text command);
/// Types "quit" and waits for the program to end with exit code 0.
Step Quit(int terminal);

struct Entry {
    const char* title;
    const char* disabled;  // null when the section runs; otherwise why it does not yet
    std::map<int, Program> programs;
    std::vector<Step> steps;
};

struct Options {
    std::string readme;      // the README's text
    std::string root;        // the folder the section's commands run in
    bool asWritten = false;  // a fresh clone: the cmake and ninja lines run as well
    std::string build;       // not as written: the build that the root's build/release links to
    std::string source;      // not as written: the checkout whose folders (but build/) the root links to
    std::string scratch;     // the harness's own files, and the terminals' TMPDIR under it
    int waitMs = 60000;      // the longest wait for one answer or line
};

/// The line with every path under /tmp it names (a word that is "/tmp" or starts with "/tmp/",
/// after a space, a quote, '=' or ':') moved into folder: "/tmp/w/red" becomes folder + "/w/red".
/// The sections name fixed files in /tmp, easy to type; two runs at once (several checkouts, or
/// CI and a person) must not write and remove each other's.
std::string MoveTmpPaths(const std::string& line, const std::string& folder);

/// Runs the entry's section; "" when it ran as written and showed what it says, else a report
/// of what went wrong with every terminal's output. Every process started is ended. The paths
/// under /tmp that the section's lines name are the run's own, in options.scratch (MoveTmpPaths).
std::string Run(const Entry& entry, const Options& options);

/// Checks an entry against the section without running it: the section exists and reads, each
/// block number is one of its blocks, each quote stands in it, each terminal is started by it.
/// "" or what does not fit.
std::string Validate(const Entry& entry, const std::string& readme);

}  // namespace readme
