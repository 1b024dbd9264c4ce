#include "CvThread.h"

#include "CvCommon.h"

#include <pthread.h>

sigset_t CvBlockQuitSignals::Signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

CvBlockQuitSignals::CvBlockQuitSignals() {
    const sigset_t signals = Signals();
    pthread_sigmask(SIG_BLOCK, &signals, &before_);
}

CvBlockQuitSignals::~CvBlockQuitSignals() {
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

CvThread::~CvThread() {
    Wait();
    if (thread_.joinable())
        thread_.detach();  // only when the thread destroys its own record
}

void CvThread::Wait() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void CvThread::Run() {
    const int result = entry_(this);
    exit_code_.store(result, std::memory_order_release);
    // Last touch of the record: once the flag reads 0 the owner may delete it.
    running_.store(0, std::memory_order_release);
}

int CvThread::Start(EntryFunction entry) {
    if (!entry || IsRunning())
        return 0;
    Wait();  // the previous run has returned; collect its thread
    entry_ = entry;
    exit_code_.store(0);
    running_.store(1, std::memory_order_release);
    const CvBlockQuitSignals blocked;  // for the new thread; this one's mask comes back below
    try {
        thread_ = std::thread(&CvThread::Run, this);
    } catch (...) {
        running_.store(0);
        CvFatalError("Couldn't create thread\n");
    }
    return 1;
}

int CvThread::RequestStop() {
    stop_.store(1, std::memory_order_release);
    return 1;
}
