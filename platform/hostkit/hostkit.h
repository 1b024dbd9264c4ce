// Small pieces the host stand-ins (platform/lightwave, platform/softimage, platform/max,
// platform/maya) share: calling into a plug-in without letting its exceptions through, looking for
// leaks before a plug-in goes, splitting command lines into words and reading their numbers.
#pragma once

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <string>
#include <vector>

// LeakSanitizer's interface: defined when the process runs under it, null otherwise.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace hostkit {

/// Under LeakSanitizer, reports what leaked so far while the plug-in about to be unloaded is still
/// in the process: once it is gone, the report at the process's end cannot name its functions.
/// Does nothing otherwise; the process's own check at its end still runs and decides.
inline void CheckLeaksBeforeUnload() {
    if (&__lsan_do_recoverable_leak_check)
        __lsan_do_recoverable_leak_check();
}

/// Runs fn, a call into a plug-in. An exception leaving it stops here: log(what + the reason) is
/// called and the result is false.
template <class Fn, class Log>
bool Guarded(const std::string& what, Fn&& fn, Log&& log) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        log(what + ": exception: " + e.what());
    } catch (...) {
        log(what + ": exception");
    }
    return false;
}

/// Splits a command line into words at blanks and tabs; a double-quoted text is one word and may
/// hold blanks, \" and \\. False for an unterminated quote, a quote inside a word or after a closing
/// quote, or a backslash before anything else. Never hands text to a shell.
inline bool SplitWords(const std::string& text, std::vector<std::string>* words) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        std::string word;
        if (text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i >= text.size() || (text[i] != '"' && text[i] != '\\'))
                        return false;
                    word += text[i++];
                    continue;
                }
                word += c;
            }
            if (!closed || (i < text.size() && text[i] != ' ' && text[i] != '\t'))
                return false;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
                if (text[i] == '"')
                    return false;
                word += text[i++];
            }
        }
        words->push_back(word);
    }
    return true;
}

/// The words after the first (a script line's verb) read whole as numbers, locale-independent;
/// NaN where a word is not one.
template <class T>
std::vector<T> NumbersAfterVerb(const std::vector<std::string>& words) {
    std::vector<T> numbers;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& text = words[i];
        T value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        const bool whole = !text.empty() && ec == std::errc() && end == text.data() + text.size();
        numbers.push_back(whole ? value : std::numeric_limits<T>::quiet_NaN());
    }
    return numbers;
}

/// True when numbers holds count numbers from index from on, none of them NaN.
template <class T>
bool AllNumbers(const std::vector<T>& numbers, size_t from, size_t count) {
    if (numbers.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (std::isnan(numbers[i]))
            return false;
    return true;
}

}  // namespace hostkit
