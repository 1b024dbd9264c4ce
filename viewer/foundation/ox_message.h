// The message log: the engine's errors, warnings and notes as top-level entries that may carry
// children. Only the engine's main thread adds to it; every entry is also a line of the log file.
#pragma once

#include <cstdint>

class ox_PTRLIST;

enum OxMessageKind { kOxMessageNormal = 0, kOxMessageFatal = 1, kOxMessageWarning = 2, kOxMessageCommentary = 3 };

struct ox_MESSAGE {
    static constexpr uint32_t kMagic = 0xF1F2F3F4;
    static constexpr int kMaxTopLevel = 5000;
    static constexpr int kMaxChildren = 5001;

    ox_MESSAGE() = default;
    ~ox_MESSAGE() { FreeChildren(); }
    ox_MESSAGE(const ox_MESSAGE&) = delete;
    ox_MESSAGE& operator=(const ox_MESSAGE&) = delete;
    /// Frees the text and, recursively, every child and the child list.
    void FreeChildren();

    uint32_t magic = kMagic;
    int32_t kind = 0;
    char16_t* text = nullptr;         // owned
    ox_PTRLIST* children = nullptr;   // of ox_MESSAGE, owned; null until the first child
};

/// What OxLogMessage answers besides an entry and null: a null text, or a child message.
ox_MESSAGE* OxMessageNoHandle();

/// Adds a message. On any thread but the main thread: null, nothing done. A null text clears the
/// whole log and answers OxMessageNoHandle(). Without a parent: the new entry (a handle to pass as
/// a parent later), or null beyond 5000 entries. With a parent: a child is added when the parent is
/// an entry this log handed out (and it has at most 5000 children); the answer is
/// OxMessageNoHandle() either way. A parent while the log is empty: null.
ox_MESSAGE* OxLogMessage(ox_MESSAGE* parent, int kind, const char16_t* text);
ox_MESSAGE* OxLogMessageW(int kind, const char16_t* text);
ox_MESSAGE* OxLogMessageA(int kind, const char* text);
/// Frees every entry and the log; writes the "End" line to the log file when there was a log.
void OxClearMessageLog();
/// The top-level entries (of ox_MESSAGE), or null while the log is empty. Main thread only.
const ox_PTRLIST* OxMessageLog();
/// Told every message the log takes (entries and children alike) as it comes, on the main thread.
using OxMessageObserver = void (*)(int kind, const char16_t* text);
/// Installs the observer (null removes it); returns the previous one.
OxMessageObserver OxSetMessageObserver(OxMessageObserver observer);
