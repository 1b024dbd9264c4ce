/*
 * Keeps the process-wide message log. It is a list of top-level entries, created lazily, and each
 * entry may own a list of children. OxLogMessage creates the log on its first parentless message
 * and writes the log file's begin line. Each message it accepts goes to the log file and to the
 * observer. Only top-level entries are recorded in g_issued, so only they are accepted as parents.
 * OxClearMessageLog frees everything, forgets those handles and writes the end line.
 */
#include "ox_message.h"

#include <new>
#include <string>
#include <unordered_set>

#include "ox_engine.h"
#include "ox_list.h"
#include "ox_logfile.h"
#include "ox_text.h"

namespace {

// Top-level entries free their children; the log list frees its entries.
class MessageList : public ox_PTRLIST {
public:
    MessageList() : ox_PTRLIST(10, 50) {}
    ~MessageList() override { DeleteAll(); }
    void FreeItem(void* item) override { delete static_cast<ox_MESSAGE*>(item); }
};

MessageList* g_log = nullptr;
OxMessageObserver g_observer = nullptr;
// The entries handed out as handles: a parent is accepted only from this set, never by probing
// whatever memory a caller's pointer names.
std::unordered_set<const ox_MESSAGE*> g_issued;

ox_MESSAGE* NewEntry(int kind, const char16_t* text) {
    auto* entry = new (std::nothrow) ox_MESSAGE;
    if (!entry)
        return nullptr;
    entry->kind = kind;
    entry->text = DupStringW(text);
    return entry;
}

}  // namespace

// The all-ones address lets callers tell this answer apart from both null and a real entry handle.
ox_MESSAGE* OxMessageNoHandle() { return reinterpret_cast<ox_MESSAGE*>(intptr_t{-1}); }

void ox_MESSAGE::FreeChildren() {
    delete[] text;
    text = nullptr;
    delete children;
    children = nullptr;
}

ox_MESSAGE* OxLogMessage(ox_MESSAGE* parent, int kind, const char16_t* text) {
    if (!OxIsMainThread())
        return nullptr;
    if (!text) {
        OxClearMessageLog();
        return OxMessageNoHandle();
    }
    // While there is no log, nothing has been issued yet, so a non-null parent cannot be valid and
    // fails with null.
    if (!g_log) {
        if (parent)
            return nullptr;
        g_log = new (std::nothrow) MessageList;
        if (!g_log)
            return nullptr;
        OxLogFileWriteBeginEnd(true);
    }
    if (!parent) {
        if (g_log->Count() >= ox_MESSAGE::kMaxTopLevel)
            return nullptr;
        ox_MESSAGE* entry = NewEntry(kind, text);
        // If Add fails, the list never took the entry, so it is deleted here.
        if (!entry || g_log->Add(entry) < 0) {
            delete entry;
            return nullptr;
        }
        g_issued.insert(entry);
        OxLogFileWriteMessage(entry);
        if (g_observer)
            g_observer(kind, entry->text ? entry->text : u"");
        return entry;
    }
    // Children are never recorded in g_issued, so a child cannot become a parent.
    if (parent != OxMessageNoHandle() && g_issued.count(parent)) {
        if (!parent->children)
            parent->children = new (std::nothrow) MessageList;
        if (parent->children && parent->children->Count() < ox_MESSAGE::kMaxChildren) {
            ox_MESSAGE* child = NewEntry(kind, text);
            if (child && parent->children->Add(child) >= 0) {
                OxLogFileWriteMessage(child);
                if (g_observer)
                    g_observer(kind, child->text ? child->text : u"");
            } else {
                delete child;
            }
        }
    }
    return OxMessageNoHandle();
}

ox_MESSAGE* OxLogMessageW(int kind, const char16_t* text) { return OxLogMessage(nullptr, kind, text); }

ox_MESSAGE* OxLogMessageA(int kind, const char* text) {
    if (!text)
        return OxLogMessageW(kind, nullptr);
    // The temporary wide string lives until the full call ends, so c_str() stays valid inside
    // OxLogMessageW.
    return OxLogMessageW(kind, OxToWide(text).c_str());
}

void OxClearMessageLog() {
    if (!g_log || !OxIsMainThread())
        return;
    delete g_log;
    g_log = nullptr;
    // Handles from the freed log must no longer be accepted as parents.
    g_issued.clear();
    OxLogFileWriteBeginEnd(false);
}

const ox_PTRLIST* OxMessageLog() { return g_log; }

// Unlike logging, this call makes no main-thread check.
OxMessageObserver OxSetMessageObserver(OxMessageObserver observer) {
    const OxMessageObserver previous = g_observer;
    g_observer = observer;
    return previous;
}
