#include "ConnectionInbox_internal.h"
#include "Connection_internal.h"

#include "CvCommon.h"
#include "CvIOMemory.h"
#include "CvIOSocket.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>

namespace {

// What a connection's bytes may cost before its message is handled. A peer sends each message on a
// connection of its own and ends its side once the message is sent, so the end of the stream marks
// the end of the message; nothing of it is handled before then.
constexpr size_t kMostMessageBytes = 4 * 1024 * 1024;
// Bytes all connections being read or waiting for their turn hold at most; a connection whose
// bytes would go beyond is dropped. A message waiting for its turn counts kHeldMessageCost more,
// about what keeping it costs beside its bytes (its stream, its place among the turns, where it
// came from), so that empty messages are bounded too.
constexpr size_t kMostHeldBytes = 64 * 1024 * 1024;
constexpr size_t kHeldMessageCost = 512;
constexpr size_t kReadPiece = 256 * 1024;
constexpr int kReadsPerWake = 4;
// Reads a connection whose time ran out gets to take in what came meanwhile: 4 MiB.
constexpr int kReadsAtDeadline = 16;

// How long the reading thread waits before it tries again after its wait on the connections failed.
constexpr auto kPollRetry = std::chrono::milliseconds(100);
// The reading thread took this much longer between two looks at its connections than its waits
// for them: this process did not run (it was stopped, or the machine starved it), and the
// connections it watched are given that time back.
constexpr auto kUnseenAfter = std::chrono::milliseconds(250);

constexpr const char* kSenderGaveUp = "the sender had given up waiting before it was taken (this process was late)";

std::atomic<int> g_read_deadline_ms{0};  // 0: kConnectionReadDeadlineMs
std::atomic<size_t> g_most_waiting{0};   // 0: kMostWaitingConnections
std::atomic<int> g_quit_wait_ms{0};      // 0: kQuitWaitMs
std::atomic<int> g_still_waiting_ms{0};  // 0: kStillWaitingMs
std::atomic<int> g_failing_poll{0};      // a test's error for the next poll; 0: none
std::atomic<size_t> g_turns_waiting{0};  // the turns every keeper of this process holds, for tests
constexpr size_t kMostWaitingConnections = 512;
constexpr int kQuitWaitMs = 10000;
constexpr int kStillWaitingMs = 60000;

int ReadDeadline() {
    const int ms = g_read_deadline_ms.load(std::memory_order_relaxed);
    return ms > 0 ? ms : kConnectionReadDeadlineMs;
}

// A message read whole, served to the receive callback as a stream: its reads give the bytes in
// order and then nothing; the connection it came on is already closed.
class HeldMessage final : public CvIO {
public:
    /// held counts the bytes of every message still held (and kHeldMessageCost each, counted here);
    /// they leave it with the message.
    HeldMessage(std::vector<uint8_t> bytes, std::atomic<size_t>* held) : bytes_(std::move(bytes)), held_(held) {
        *held_ += kHeldMessageCost;
        SetByteOrder(kStreamByteOrder);
    }
    ~HeldMessage() override { *held_ -= bytes_.size() + kHeldMessageCost; }
    HeldMessage(const HeldMessage&) = delete;
    HeldMessage& operator=(const HeldMessage&) = delete;
    int Read(void* buffer, int n) override {
        if (!open_ || !buffer || n <= 0)
            return 0;
        // An empty message holds no storage at all: nothing to copy from.
        const size_t count = std::min(static_cast<size_t>(n), bytes_.size() - pos_);
        if (count == 0)
            return 0;
        std::memcpy(buffer, bytes_.data() + pos_, count);
        pos_ += count;
        return static_cast<int>(count);
    }
    int Write(const void*, int) override { return 0; }
    int CanWrite() override { return 0; }
    int IsOpen() override { return open_ ? 1 : 0; }
    int Close() override {
        open_ = false;
        return 1;
    }

private:
    std::vector<uint8_t> bytes_;
    std::atomic<size_t>* held_;
    size_t pos_ = 0;
    bool open_ = true;
};

// A pending connection on an accepted stream, its deadline counted from now.
PendingReader::Pending NewPending(std::unique_ptr<CvIO> stream) {
    PendingReader::Pending p;
    const UIString url = stream->GetURL();
    p.fd = CvURLNumber(url.Text());
    p.address = CvAcceptedPeer(url.Text());
    if (p.address.empty())
        p.address = "an unknown address";
    p.stream = std::move(stream);
    p.accepted = std::chrono::steady_clock::now();
    p.deadline = p.accepted + std::chrono::milliseconds(ReadDeadline());
    return p;
}

// Where a connection came from, for a line: its address, and the sender its bytes name.
std::string From(const PendingReader::Pending& p) {
    const std::string& sender = p.verdict.sender;
    return p.address + (sender.empty() ? "" : " (" + sender + ")");
}

// A reset came on the connection since our end went out (it leaves an error behind; an orderly close
// does not).
bool ResetSince(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0;
}

// Closes the connection so that its sender learns at once that its message was not taken.
void CloseWithReset(PendingReader::Pending& p) {
    if (p.stream)
        p.stream->CloseWithReset();
    p.stream.reset();
}

int Poll(std::vector<pollfd>& polled, int wait_ms) {
    if (const int error = g_failing_poll.exchange(0)) {
        errno = error;
        return -1;
    }
    return poll(polled.data(), polled.size(), wait_ms);
}

// A point in time as the user's clock shows it: 16:02:09.
std::string ClockTime(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    char text[16] = {};
    if (!localtime_r(&t, &local) || std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0)
        return "an unknown time";
    return text;
}

const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Ends the process as the signal's default action does, so that whoever started it sees it ended
// by that signal. Called only for a signal whose disposition the host had left at the default.
[[noreturn]] void EndBy(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + signal);
}

// How long the lines of a signal's end may take to write: a reader who stopped reading (a full
// pipe, a terminal held with Ctrl+S) costs the user no more than this.
constexpr auto kMostLinesWait = std::chrono::milliseconds(1000);

// Writes the text to standard error without waiting on anyone: not on a lock (the debug log's, the
// stdio stream's) held by a thread that is itself stuck writing there, nor past kMostLinesWait on a
// reader who does not read. What does not go by then is dropped. A pipe or terminal is written
// through a description of its own, non-blocking: the flag must not reach the one this process
// shares with whoever started it.
void WriteStandardErrorBounded(const std::string& text) {
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0)
        return;
    int fd = STDERR_FILENO;
    int own = -1;
    if (!S_ISREG(st.st_mode)) {
        own = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // A pipe nobody reads any more (ENXIO): nothing would see the lines.
        if (own < 0 && S_ISFIFO(st.st_mode) && errno == ENXIO)
            return;
        if (own >= 0)
            fd = own;
    }
    const bool socket = own < 0 && S_ISSOCK(st.st_mode);
    const auto deadline = std::chrono::steady_clock::now() + kMostLinesWait;
    for (size_t at = 0; at < text.size();) {
        // Without a non-blocking description only what fits once writable is written: one pipe
        // buffer's worth at most, which a writable pipe takes whole.
        const size_t piece = own < 0 && !socket ? std::min<size_t>(text.size() - at, PIPE_BUF) : text.size() - at;
        if (own < 0 && !socket) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd writable{fd, POLLOUT, 0};
            if (left.count() <= 0 || poll(&writable, 1, static_cast<int>(left.count())) <= 0 ||
                (writable.revents & (POLLERR | POLLHUP | POLLNVAL)))
                break;
        }
        const ssize_t n = socket ? send(fd, text.data() + at, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : write(fd, text.data() + at, piece);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd writable{fd, POLLOUT, 0};
        if (left.count() <= 0 || poll(&writable, 1, static_cast<int>(left.count())) < 0)
            break;
    }
    if (own >= 0)
        close(own);
}

// The disposition is the default action (the process ends), neither a handler nor ignored.
bool DefaultAction(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) ? action.sa_sigaction == nullptr : action.sa_handler == SIG_DFL;
}

// The small file of /proc at `path` (its first 4 KiB); "" when it cannot be read.
std::string ProcText(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
}

// The thread waits in sigwait (or sigtimedwait, sigwaitinfo): the signals it waits for read as
// unblocked in its SigBlk meanwhile, and are the host's, taken there.
bool InSignalWait(const std::string& task) {
    const std::string call = ProcText(task + "/syscall");
    int number = -1;
    if (std::from_chars(call.data(), call.data() + call.size(), number).ec != std::errc())
        return false;
#ifdef SYS_rt_sigtimedwait_time64
    if (number == SYS_rt_sigtimedwait_time64)
        return true;
#endif
    return number == SYS_rt_sigtimedwait;
}

// Whether some thread of the process leaves `signal` unblocked: one the host started or runs on
// (this library's own threads block it, CvBlockQuitSignals). Where every thread blocks it, the host
// takes it itself (sigwait, signalfd) or wants it held. Read from /proc (each thread's SigBlk); where
// that cannot be read, from the calling thread's own mask.
bool SomeThreadLeavesOpen(int signal) {
    const auto open_here = [signal] {
        sigset_t mask;
        return pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0 && !sigismember(&mask, signal);
    };
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return open_here();
    bool read_any = false;
    bool open = false;
    while (dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + task->d_name;
        const std::string status = ProcText(path + "/status");  // "" when the thread ended meanwhile
        const size_t at = status.find("\nSigBlk:\t");
        if (at == std::string::npos)
            continue;
        uint64_t blocked = 0;
        const char* first = status.data() + at + 9;
        if (std::from_chars(first, status.data() + status.size(), blocked, 16).ec != std::errc())
            continue;
        read_any = true;
        if (!(blocked >> (signal - 1) & 1) && !InSignalWait(path)) {
            open = true;
            break;
        }
    }
    closedir(tasks);
    return read_any ? open : open_here();
}

// SIGTERM and SIGINT while a quit waits for a handler: the user's way out of a quit that will not
// end. Taken only where the host left them to the default action (they would end the process at
// once) and some thread of the host leaves them unblocked: a handler of the library's stands in
// for the default during the wait and hands each to a thread of its own, which names what is left
// unhandled, removes the shared memory this process is the last to hold and ends the process by
// the signal. A signal the host handles, ignores or blocks in all its threads (to take it with
// sigwait or signalfd) stays the host's: the library never sees it. Process-wide, since a signal
// is: every quit waiting at once shares the handler and the thread.
class QuitSignalWatch {
public:
    // One for each copy of this code: a plug-in's goes, descriptors and all, as its host unloads it.
    static QuitSignalWatch& Get() {
        static QuitSignalWatch watch;
        return watch;
    }
    ~QuitSignalWatch() {
        g_signal_pipe.store(-1);
        if (watcher_.joinable())
            watcher_.detach();  // a quit still waits as the process exits: it goes with it
        if (watcher_wake_ >= 0)
            close(watcher_wake_);
        for (const int fd : signals_)
            if (fd >= 0)
                close(fd);
    }
    QuitSignalWatch(const QuitSignalWatch&) = delete;
    QuitSignalWatch& operator=(const QuitSignalWatch&) = delete;

    /// The keeper's quit begins to wait: the signals taken from now on (kTerm, kInt), none when
    /// neither can be.
    int Join(TurnKeeper* keeper) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Ready())
            return 0;
        for (int i = 0; i < 2; ++i) {
            if (taken_ & (1 << i))
                continue;
            struct sigaction before {};
            if (sigaction(kSignals[i], nullptr, &before) != 0 || !DefaultAction(before) ||
                !SomeThreadLeavesOpen(kSignals[i]))
                continue;
            struct sigaction ours {};
            ours.sa_handler = &OnSignal;
            ours.sa_flags = SA_RESTART;
            sigfillset(&ours.sa_mask);
            if (sigaction(kSignals[i], &ours, nullptr) == 0)
                taken_ |= 1 << i;
        }
        if (!taken_)
            return 0;
        if (!watcher_.joinable()) {
            // Its own wake: a watcher still ending as a new quit starts one must not take the new one's.
            const int wake = eventfd(0, EFD_CLOEXEC);
            if (wake < 0) {
                HandBack();
                return 0;
            }
            try {
                const CvBlockQuitSignals blocked;  // the watcher never takes them itself
                watcher_ = std::thread([this, wake] { Watch(wake); });
                watcher_wake_ = wake;
            } catch (...) {
                close(wake);
                HandBack();
                return 0;
            }
        }
        keepers_.push_back(keeper);
        return taken_;
    }

    /// The keeper's quit waits no more: the last one hands the signals back to the default.
    void Leave(TurnKeeper* keeper) {
        std::thread watcher;
        int wake = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::erase(keepers_, keeper);
            if (!keepers_.empty())
                return;
            HandBack();
            watcher.swap(watcher_);
            std::swap(wake, watcher_wake_);
        }
        const uint64_t one = 1;
        if (watcher.joinable() && write(wake, &one, sizeof one) == sizeof one)
            watcher.join();
        else if (watcher.joinable())
            watcher.detach();  // an eventfd write fails only on overflow
        if (wake >= 0)
            close(wake);
        // A signal the handler took as the wait ended is the user's all the same.
        unsigned char signal = 0;
        if (read(signals_[0], &signal, 1) == 1)
            End(signal);
    }

    static constexpr int kTerm = 1;
    static constexpr int kInt = 2;

private:
    static constexpr int kSignals[2] = {SIGTERM, SIGINT};

    QuitSignalWatch() = default;

    // The pipe the handler writes to, made once and kept: a handler may still be running on
    // another thread as the last wait hands the signals back.
    bool Ready() {
        if (signals_[0] < 0 && pipe2(signals_, O_CLOEXEC | O_NONBLOCK) != 0)
            signals_[0] = signals_[1] = -1;
        g_signal_pipe.store(signals_[1]);
        return signals_[0] >= 0;
    }

    // Under the mutex. Puts the default back where the library's handler still stands (a host that
    // set its own meanwhile keeps it).
    void HandBack() {
        for (int i = 0; i < 2; ++i) {
            if (!(taken_ & (1 << i)))
                continue;
            struct sigaction now {};
            if (sigaction(kSignals[i], nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
                now.sa_handler == &OnSignal) {
                struct sigaction fallback {};
                fallback.sa_handler = SIG_DFL;
                sigaction(kSignals[i], &fallback, nullptr);
            }
        }
        taken_ = 0;
    }

    static void OnSignal(int signal) {
        const int saved = errno;
        const unsigned char byte = static_cast<unsigned char>(signal);
        const int fd = g_signal_pipe.load();
        if (fd >= 0 && write(fd, &byte, 1) != 1) {
            // Full: a signal is already on its way to the watcher.
        }
        errno = saved;
    }

    void Watch(int wake) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a closed standard error is no end
        for (;;) {
            pollfd fds[2] = {{signals_[0], POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            unsigned char signal = 0;
            if (fds[0].revents && read(signals_[0], &signal, 1) == 1)
                End(signal);
            if (fds[1].revents)
                return;
        }
    }

    // The shared memory goes first: whatever the lines then meet, nothing of it is left.
    [[noreturn]] void End(int signal) {
        CvSharedMemoryLeave();
        std::string lines;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (TurnKeeper* keeper : keepers_)
                lines += keeper->LeftUnhandled(SignalName(signal));
        }
        WriteStandardErrorBounded(lines);
        EndBy(signal);
    }

    static inline std::atomic<int> g_signal_pipe{-1};

    std::mutex mutex_;
    int taken_ = 0;  // kTerm, kInt: the library's handler stands for them
    std::vector<TurnKeeper*> keepers_;
    int signals_[2] = {-1, -1};
    std::thread watcher_;
    int watcher_wake_ = -1;  // the watcher's wake (an eventfd)
};

// Takes the signals for one quit's wait (QuitSignalWatch).
class QuitSignals {
public:
    explicit QuitSignals(TurnKeeper* keeper) : keeper_(keeper), taken_(QuitSignalWatch::Get().Join(keeper)) {}
    ~QuitSignals() {
        if (taken_)
            QuitSignalWatch::Get().Leave(keeper_);
    }
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    /// What the waiting line offers: the signals that end the process now.
    std::string Offer() const {
        const bool term = taken_ & QuitSignalWatch::kTerm;
        const bool interrupt = taken_ & QuitSignalWatch::kInt;
        if (!term && !interrupt)
            return "";
        return std::string("; ") + (term ? "SIGTERM" : "") + (term && interrupt ? " or " : "") +
               (interrupt ? "SIGINT (Ctrl+C)" : "") + " ends the process now, leaving it unhandled";
    }

private:
    TurnKeeper* keeper_;
    int taken_;
};

}  // namespace

size_t MostWaiting() {
    const size_t most = g_most_waiting.load(std::memory_order_relaxed);
    return most ? most : kMostWaitingConnections;
}

std::chrono::milliseconds QuitWait() {
    const int ms = g_quit_wait_ms.load(std::memory_order_relaxed);
    return std::chrono::milliseconds(ms > 0 ? ms : kQuitWaitMs);
}

std::chrono::milliseconds StillWaitingRepeat() {
    const int ms = g_still_waiting_ms.load(std::memory_order_relaxed);
    return std::chrono::milliseconds(ms > 0 ? ms : kStillWaitingMs);
}

bool TurnKeeper::Hand(uint64_t turn, std::unique_ptr<CvIO> message, ConnectionReceiveCallback callback, void* user,
                      std::string from, bool held) {
    const bool waits = held && message != nullptr;
    std::unique_ptr<CvIO> replaced;  // deleted once the lock is let go
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || turn < given_up_)
        return false;
    const size_t before = ready_.size();
    auto it = ready_.try_emplace(turn).first;
    replaced = std::move(it->second.message);
    it->second = Ready{std::move(message), callback, user, std::move(from), waits, turn};
    if (!it->second.message) {
        // A dropped turn joins the dropped turns beside it: drops waiting behind a turn that has
        // not run cost one entry a run of them, not one each.
        const auto after = std::next(it);
        if (after != ready_.end() && !after->second.message && after->first == turn + 1) {
            it->second.last = after->second.last;
            ready_.erase(after);
        }
        if (it != ready_.begin()) {
            const auto ahead = std::prev(it);
            if (!ahead->second.message && ahead->second.last + 1 == turn) {
                ahead->second.last = it->second.last;
                ready_.erase(it);
            }
        }
    }
    if (ready_.size() >= before)
        g_turns_waiting += ready_.size() - before;
    else
        g_turns_waiting -= before - ready_.size();
    if (!runner_) {
        runner_ = std::make_unique<Runner>();
        runner_->keeper = this;
        runner_->Start(Run);
    }
    wake_.notify_all();
    return true;
}

void TurnKeeper::Release(uint64_t turn) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ready_.find(turn);
    if (it != ready_.end())
        it->second.held = false;
    wake_.notify_all();
}

std::map<uint64_t, TurnKeeper::Ready>::iterator TurnKeeper::Runnable() {
    next_ = std::max(next_, given_up_);
    auto it = ready_.find(next_);
    return it == ready_.end() || it->second.held ? ready_.end() : it;
}

void TurnKeeper::FinishBefore(uint64_t end, std::chrono::milliseconds most, bool quitting) {
    std::vector<Ready> not_run;
    bool waited_out = false;
    const auto still_running = [&] { return running_ && next_ - 1 < end; };
    const auto finished = [&] { return (next_ >= end || given_up_ >= end) && !still_running(); };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() == runner_id_)
            return;
        quitting = quitting && !finished();
    }
    // Taken with the keeper's lock let go: a signal's lines take it.
    std::optional<QuitSignals> signals;
    if (quitting)
        signals.emplace(this);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!settled_.wait_for(lock, most, finished)) {
            waited_out = true;
            given_up_ = std::max(given_up_, end);
            for (auto it = ready_.begin(); it != ready_.end() && it->first < end;) {
                const uint64_t last = it->second.last;
                if (it->second.message)
                    not_run.push_back(std::move(it->second));
                it = ready_.erase(it);
                --g_turns_waiting;
                // The dropped turns of a run that goes past the end stay dropped: nothing else
                // will end them.
                if (last >= end) {
                    ready_.emplace(end, Ready{nullptr, nullptr, nullptr, {}, false, last});
                    ++g_turns_waiting;
                }
            }
            wake_.notify_all();
        }
    }
    for (const Ready& ready : not_run)
        CvDebugLog(("CvConnection: the message taken from " + ready.from + " was not handled: its turn had not come " +
                    std::to_string(most.count()) + " ms after this process began to quit\n")
                       .c_str());
    not_run.clear();
    // The callback running is let finish: whoever replaced it may rely on it having returned. Past
    // the wait, a handler that does not return would leave the process waiting without a word: it
    // is named, with the time it began, where the user looks, now and then.
    const std::string offer = signals ? signals->Offer() : "";
    std::unique_lock<std::mutex> lock(mutex_);
    while (waited_out && still_running()) {
        const std::string line = "CvConnection: still waiting to quit for the handler of the message taken from " +
                                 running_from_ + ", running since " + ClockTime(running_since_) + " (" +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now() - running_since_)
                                                    .count()) +
                                 " s)" + offer + "\n";
        lock.unlock();
        CvDebugLog(line.c_str());
        lock.lock();
        settled_.wait_for(lock, StillWaitingRepeat(), [&] { return !still_running(); });
    }
    settled_.wait(lock, [&] { return !still_running(); });
}

std::string TurnKeeper::LeftUnhandled(const char* signal) {
    std::string lines;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string ended = std::string("CvConnection: ") + signal + " ended the process while it waited to quit: ";
    if (running_)
        lines += ended + "the handler of the message taken from " + running_from_ + ", running since " +
                 ClockTime(running_since_) + ", did not return\n";
    for (const auto& [turn, ready] : ready_)
        if (ready.message)
            lines += ended + "the message taken from " + ready.from + " was not handled\n";
    return lines;
}

void TurnKeeper::Stop() {
    FinishBefore(taken_.load(), QuitWait(), /*quitting=*/true);
    std::unique_ptr<Runner> runner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        runner.swap(runner_);
    }
    wake_.notify_all();
    runner.reset();  // waits for the thread
    std::map<uint64_t, Ready> left;
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(ready_);
    g_turns_waiting -= left.size();
}

int TurnKeeper::Run(CvThread* record) {
    TurnKeeper& keeper = *static_cast<Runner*>(record)->keeper;
    std::unique_lock<std::mutex> lock(keeper.mutex_);
    keeper.runner_id_ = std::this_thread::get_id();
    for (;;) {
        keeper.wake_.wait(lock, [&keeper] { return keeper.stopping_ || keeper.Runnable() != keeper.ready_.end(); });
        if (keeper.stopping_)
            return 0;
        auto it = keeper.Runnable();
        Ready ready = std::move(it->second);
        keeper.ready_.erase(it);
        --g_turns_waiting;
        keeper.next_ = ready.last + 1;
        keeper.running_ = true;
        keeper.running_from_ = ready.from;
        keeper.running_since_ = std::chrono::system_clock::now();
        lock.unlock();
        if (ready.message && ready.callback)
            ready.callback(ready.message.get(), ready.user);
        ready.message.reset();
        lock.lock();
        keeper.running_ = false;
        keeper.settled_.notify_all();
    }
}

PendingReader::PendingReader(TurnKeeper& keeper, std::atomic<size_t>& held)
    : keeper_(keeper), held_(held), scratch_(kReadPiece) {}

void PendingReader::Refuse(std::unique_ptr<CvIO> stream, const std::string& why) {
    Pending p = NewPending(std::move(stream));
    Reset(p, why);
}

void PendingReader::Add(std::unique_ptr<CvIO> stream, uint64_t turn, ConnectionReceiveCallback callback, void* user,
                        ConnectionMessageCheck check) {
    Pending p = NewPending(std::move(stream));
    p.turn = turn;
    p.callback = callback;
    p.user = user;
    p.check = check;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return Drop(p, "the endpoint stopped before it was read");
    if (!runner_) {
        if (pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            wake_fds_[0] = wake_fds_[1] = -1;
            return Drop(p, std::string("it cannot be read (") + std::strerror(errno) + ")");
        }
        runner_ = std::make_unique<Runner>();
        runner_->reader = this;
        runner_->Start(Run);
    }
    p.counted = true;
    ++reading_;
    added_.push_back(std::move(p));
    Wake();
}

void PendingReader::Wake() {
    const char byte = 1;
    if (wake_fds_[1] >= 0 && write(wake_fds_[1], &byte, 1) < 0) {
        // The pipe is full: the reader is already due to wake.
    }
}

void PendingReader::Stop(bool for_good) {
    std::unique_ptr<Runner> runner;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        runner.swap(runner_);
        Wake();
    }
    stopped_.notify_all();
    runner.reset();  // waits for the thread, which drops what it watches
    std::lock_guard<std::mutex> lock(mutex_);
    for (Pending& p : added_)
        Drop(p, "the endpoint stopped before it was read whole");
    added_.clear();
    for (int& fd : wake_fds_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    stopping_ = for_good;
}

void PendingReader::Reset(Pending& p, const std::string& why) {
    CvDebugLog(("CvConnection: dropped the connection from " + From(p) + ": " + why + "\n").c_str());
    held_ -= p.bytes.size();
    p.bytes.clear();
    CloseWithReset(p);
    Settled(p);
}

void PendingReader::Drop(Pending& p, const std::string& why) {
    Reset(p, why);
    (void)keeper_.Hand(p.turn, nullptr, nullptr, nullptr, {}, false);
}

void PendingReader::Settled(Pending& p) {
    if (p.counted)
        --reading_;
    p.counted = false;
}

void PendingReader::Take(Pending& p) {
    auto message = std::make_unique<HeldMessage>(std::move(p.bytes), &held_);
    p.bytes.clear();
    if (!keeper_.Hand(p.turn, std::move(message), p.callback, p.user, From(p), /*held=*/true))
        return Drop(p, "this process stopped taking messages before its turn");
    // The end of our side is the sender's receipt; the message runs only once that end went out on
    // a connection still whole. A sender that gave up waiting resets the connection, and the bytes
    // it sent, their end too, can still be read after that: its reset, come before our end, fails
    // the end (the connection is closed), and one come since leaves its error. A reset that crosses
    // our end on the way cannot be told apart from a sender closing after it.
    if (!p.stream->HalfClose() || ResetSince(p.fd))
        return Drop(p, kSenderGaveUp);
    keeper_.Release(p.turn);
    Settled(p);
    p.stream.reset();
}

bool PendingReader::ReadSome(Pending& p, int most_reads) {
    // A few reads a wake-up (a message and the end of its stream usually come together), but no
    // more: a peer that keeps sending must not keep the thread from the others.
    for (int reads = 0; reads < most_reads; ++reads) {
        const ssize_t r = recv(p.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (r < 0) {
            Drop(p, std::string("the connection broke (") + std::strerror(errno) + ")");
            return true;
        }
        p.bytes.insert(p.bytes.end(), scratch_.begin(), scratch_.begin() + r);
        held_ += static_cast<size_t>(r);
        const bool ended = r == 0;
        if (p.check)
            p.check(p.bytes.data(), p.bytes.size(), ended, &p.verdict);
        if (p.verdict.refused) {
            Drop(p, p.verdict.why);
            return true;
        }
        if (p.bytes.size() > kMostMessageBytes) {
            Drop(p, "more than " + std::to_string(kMostMessageBytes) + " bytes");
            return true;
        }
        // Bytes are counted as they come; a message of none costs its holding alone. The end of a
        // message whose bytes were let in is let in too, so a bound exactly filled still takes them.
        const bool over = ended ? p.bytes.empty() && held_ + kHeldMessageCost > kMostHeldBytes : held_ > kMostHeldBytes;
        if (over) {
            Drop(p, "the connections waiting hold more than " + std::to_string(kMostHeldBytes) + " bytes");
            return true;
        }
        if (ended) {
            Take(p);
            return true;
        }
    }
    return false;
}

void PendingReader::AfterFailedPoll(std::vector<Pending>& watched, int error) {
    rlimit limit{};
    if (error == EINVAL && getrlimit(RLIMIT_NOFILE, &limit) == 0 && watched.size() + 1 > limit.rlim_cur) {
        // The descriptor limit was lowered below what is watched: the newest give way.
        const size_t keep = limit.rlim_cur > 1 ? static_cast<size_t>(limit.rlim_cur) - 1 : 0;
        while (watched.size() > keep) {
            Drop(watched.back(), "more connections are being read than this process may wait on (" +
                                     std::to_string(limit.rlim_cur) + " descriptors)");
            watched.pop_back();
        }
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait_for(lock, kPollRetry, [this] { return stopping_; });
}

int PendingReader::Run(CvThread* record) {
    PendingReader& reader = *static_cast<Runner*>(record)->reader;
    std::vector<Pending> watched;
    std::vector<pollfd> polled;
    bool poll_failing = false;
    auto looked = std::chrono::steady_clock::now();  // the last look at the connections
    std::chrono::milliseconds waited{0};             // how much of the time since was waiting
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(reader.mutex_);
            if (reader.stopping_)
                break;
            for (Pending& p : reader.added_)
                watched.push_back(std::move(p));
            reader.added_.clear();
        }
        const auto now = std::chrono::steady_clock::now();
        const auto unseen = std::chrono::duration_cast<std::chrono::milliseconds>(now - looked) - waited;
        if (unseen > kUnseenAfter) {
            for (Pending& p : watched) {
                if (p.accepted < looked) {
                    p.deadline += unseen;
                    p.unseen += unseen;
                }
            }
        }
        looked = now;
        std::erase_if(watched, [&](Pending& p) {
            if (p.fd <= 0) {
                reader.Drop(p, "its descriptor is unknown");
                return true;
            }
            if (now < p.deadline)
                return false;
            // What came while nobody looked counts: the message may be whole by now.
            if (reader.ReadSome(p, kReadsAtDeadline))
                return true;
            const std::string late =
                p.unseen.count() ? ", not counting " + std::to_string(p.unseen.count()) + " ms this process did not run"
                                 : "";
            reader.Drop(p, "not sent whole within " + std::to_string(ReadDeadline()) + " ms of its accept" + late + " (" +
                               std::to_string(p.bytes.size()) + " bytes came)");
            return true;
        });
        polled.assign(1, pollfd{reader.wake_fds_[0], POLLIN, 0});
        auto next = now + std::chrono::hours(1);
        for (const Pending& p : watched) {
            polled.push_back(pollfd{p.fd, POLLIN, 0});
            next = std::min(next, p.deadline);
        }
        const auto wait = std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, 1000);
        // A wait that ran past its time-out counts as its time-out: the rest is time not run.
        const auto waited_since = [](std::chrono::steady_clock::time_point began, std::chrono::milliseconds most) {
            return std::min(most, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began));
        };
        const auto poll_began = std::chrono::steady_clock::now();
        const int polled_ready = Poll(polled, static_cast<int>(wait));
        waited = waited_since(poll_began, std::chrono::milliseconds(wait));
        if (polled_ready < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            // Never a deaf link: the connections stay watched, and the wait is tried again.
            if (!poll_failing)
                CvDebugLog(("CvConnection: waiting for the connections being read failed (" +
                            std::string(std::strerror(error)) + "); trying again\n")
                               .c_str());
            poll_failing = true;
            const auto pause_began = std::chrono::steady_clock::now();
            reader.AfterFailedPoll(watched, error);
            waited += waited_since(pause_began, kPollRetry);
            continue;
        }
        poll_failing = false;
        if (polled[0].revents) {
            char discard[64];
            while (read(reader.wake_fds_[0], discard, sizeof discard) > 0) {
            }
        }
        std::vector<bool> settled(watched.size(), false);
        for (size_t i = 0; i < watched.size(); ++i)
            if (polled[i + 1].revents)
                settled[i] = reader.ReadSome(watched[i], kReadsPerWake);
        size_t i = 0;
        std::erase_if(watched, [&](const Pending&) { return settled[i++]; });
    }
    for (Pending& p : watched)
        reader.Drop(p, "the endpoint stopped before it was read whole");
    return 0;
}

void ConnectionSetReadDeadlineForTesting(int ms) {
    g_read_deadline_ms.store(ms > 0 ? ms : 0);
}

void ConnectionSetMostWaitingForTesting(size_t count) {
    g_most_waiting.store(count);
}

int ConnectionSetQuitWait(int ms) {
    const int previous = static_cast<int>(QuitWait().count());
    g_quit_wait_ms.store(ms > 0 ? ms : 0);
    return previous;
}

void ConnectionSetQuitWaitForTesting(int ms) {
    (void)ConnectionSetQuitWait(ms);
}

size_t ConnectionTurnsWaitingForTesting() {
    return g_turns_waiting.load();
}

void ConnectionSetStillWaitingRepeatForTesting(int ms) {
    g_still_waiting_ms.store(ms > 0 ? ms : 0);
}

void ConnectionFailNextPollForTesting(int error) {
    g_failing_poll.store(error);
}
