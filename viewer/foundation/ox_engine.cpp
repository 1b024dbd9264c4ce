/*
 * Keeps two process-wide settings in atomics, so any thread may set or read them: the recorded
 * main thread, checked against the caller's id, and a replaceable function that supplies numbered
 * texts.
 */
#include "ox_engine.h"

#include <atomic>
#include <thread>

static std::atomic<std::thread::id> g_mainThread{};
static std::atomic<OxLanguageTextFn> g_languageTexts{nullptr};

void OxSetMainThread() { g_mainThread.store(std::this_thread::get_id()); }

int OxIsMainThread() {
    std::thread::id main = g_mainThread.load();
    return main != std::thread::id() && main == std::this_thread::get_id();
}

OxLanguageTextFn OxSetLanguageTextSource(OxLanguageTextFn source) { return g_languageTexts.exchange(source); }

const char16_t* OxLanguageText(int id) {
    OxLanguageTextFn source = g_languageTexts.load();
    return source ? source(id) : nullptr;
}
