#include "windows.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "printable.h"
#include "text_internal.h"
#include "win32_testing.h"

namespace {

struct DebugSink {
    std::mutex mutex;
    bool capturing = false;
    std::string captured;
};

DebugSink& Sink() {
    static DebugSink* sink = new DebugSink;  // used by shutdown code after static destructors ran
    return *sink;
}

void Emit(const std::string& text) {
    DebugSink& s = Sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.capturing) {
        s.captured += text;
        return;
    }
    if (text.empty())
        return;
    // A debugger shows each message on a line of its own, whether or not it ends with one. Most
    // writers escaped the names they put in already, and their messages go as they are; one with
    // anything left to escape (a control byte, a line feed before its end, a bidirectional control,
    // a broken byte) goes escaped whole, so that it neither acts on the terminal nor forges a line.
    std::string_view message = text;
    if (message.back() == '\n')
        message.remove_suffix(1);
    std::fputs((printable::LineOnce(message) + "\n").c_str(), stderr);
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    Emit(text ? text : "");
}

void OutputDebugStringW(LPCWSTR text) {
    Emit(win32::Utf16ToUtf8(text));
}

namespace win32test {

void CaptureDebugOutput(bool on) {
    std::lock_guard<std::mutex> lock(Sink().mutex);
    Sink().capturing = on;
}

std::string TakeDebugOutput() {
    std::lock_guard<std::mutex> lock(Sink().mutex);
    std::string out;
    out.swap(Sink().captured);
    return out;
}

}  // namespace win32test
