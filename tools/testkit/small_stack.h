// Test helper: runs a piece of work on a thread of its own whose stack is as small as the test
// asks (the usual 8 MB of a main thread, or the 1 MB a host may give its threads), so that a test
// shows the work does not go one stack frame deeper per item of a long chain.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

/// Runs work on a new thread with a stack of bytes and waits for it to end; false when no such
/// thread could be started (the work did not run).
inline bool RunOnStack(size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    const bool sized = pthread_attr_setstacksize(&attributes, bytes) == 0;
    pthread_t thread;
    const bool started =
        sized && pthread_create(&thread, &attributes, [](void* arg) -> void* {
            (*static_cast<const std::function<void()>*>(arg))();
            return nullptr;
        }, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    return started;
}
