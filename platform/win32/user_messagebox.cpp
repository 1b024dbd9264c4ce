/*
 * Stands in for message boxes: no window is ever shown. Each call takes its answer from the next
 * queued test handler if one is queued, else from the next scripted answer, else from the style's
 * default button. Every box is logged, and one escaped line is printed to stderr. One mutex guards
 * the log, the answer script and the handler queue, and the win32test functions read and reset
 * them under it.
 */
#include "windows.h"

#include <cstdio>
#include <deque>
#include <iterator>
#include <mutex>

#include "printable.h"
#include "text_internal.h"
#include "win32_testing.h"

namespace {

struct BoxState {
    std::mutex mutex;
    std::vector<win32test::MessageBoxRecord> log;
    std::deque<int> script;
    std::deque<win32test::MessageBoxHandler> handlers;
};

BoxState& Boxes() {
    // Deliberately never freed; the object outlives every static destructor that may show a box.
    static BoxState* state = new BoxState;  // outlives every static destructor that may show a box
    return *state;
}

// Rows follow MB_TYPEMASK values 0 to 5 and columns the default button. MB_YESNO (4) with
// MB_DEFBUTTON2 (0x100 >> 8 = 1) gives IDNO, and out-of-range values fall back to row or column 0.
int DefaultAnswer(UINT style) {
    static const int kButtons[][3] = {
        {IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDCANCEL},     {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},      {IDYES, IDNO, IDNO},            {IDRETRY, IDCANCEL, IDCANCEL},
    };
    UINT type = style & MB_TYPEMASK;
    if (type > 5)
        type = 0;
    UINT def = (style & MB_DEFMASK) >> 8;
    if (def > 2)
        def = 0;
    return kButtons[type][def];
}

int ShowBox(HWND owner, std::string text, std::string caption, UINT style) {
    BoxState& s = Boxes();
    int answer;
    win32test::MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // A queued handler takes precedence over scripted answers and is used for exactly one box.
        if (!s.handlers.empty()) {
            handler = std::move(s.handlers.front());
            s.handlers.pop_front();
        }
    }
    if (handler) {
        // Listed as it shows, answered as it closes; the handler runs outside the lock, as it may
        // show boxes of its own.
        size_t at = 0;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            at = s.log.size();
            s.log.push_back({owner, caption, text, style, 0});
        }
        answer = handler({owner, caption, text, style, 0});
        std::lock_guard<std::mutex> lock(s.mutex);
        // The index check covers a log cleared while the handler ran; in that case the answer is
        // not recorded.
        if (at < s.log.size())
            s.log[at].answer = answer;
    } else {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.script.empty()) {
            answer = s.script.front();
            s.script.pop_front();
        } else {
            answer = DefaultAnswer(style);
        }
        s.log.push_back({owner, caption, text, style, answer});
    }
    // A box's text often carries a peer's or a file's words: shown on one line, escaped.
    std::fprintf(stderr, "[MessageBox] %s\n", printable::Line(caption + ": " + text).c_str());
    return answer;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    // A null text shows as empty and a null caption as "Error", as in Windows.
    return ShowBox(owner, text ? text : "", caption ? caption : "Error", style);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
    return ShowBox(owner, win32::Utf16ToUtf8(text), caption ? win32::Utf16ToUtf8(caption) : "Error", style);
}

namespace win32test {

std::vector<MessageBoxRecord> MessageBoxLog() {
    std::lock_guard<std::mutex> lock(Boxes().mutex);
    return Boxes().log;
}

void ClearMessageBoxLog() {
    std::lock_guard<std::mutex> lock(Boxes().mutex);
    Boxes().log.clear();
}

void ScriptMessageBoxAnswers(std::vector<int> answers) {
    std::lock_guard<std::mutex> lock(Boxes().mutex);
    Boxes().script.assign(answers.begin(), answers.end());
}

void ScriptMessageBoxHandlers(std::vector<MessageBoxHandler> handlers) {
    std::lock_guard<std::mutex> lock(Boxes().mutex);
    Boxes().handlers.assign(std::make_move_iterator(handlers.begin()), std::make_move_iterator(handlers.end()));
}

}  // namespace win32test
