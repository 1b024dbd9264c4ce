#include "CvIOMemory.h"
#include "CvIOMemory_internal.h"

#include "CvCommon.h"

#include <endian.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

static constexpr size_t kLengthViewSize = 4096;
static constexpr uint64_t kDataOffset = 4;  // the length word comes first
// How long an open keeps trying while another process holds the object exclusively (it is
// starting the object afresh, which takes a moment).
static std::atomic<int> g_lock_patience_ms{2000};
// How often an open tries again when the object it opened was removed before it held it.
static constexpr int kOpenRounds = 16;

static bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

static void AppendSanitised(std::string* out, const char* text) {
    for (; *text; ++text)
        out->push_back(IsNameChar(*text) ? *text : '_');
}

int CvSharedMemoryName(const char* name, std::string* out) {
    if (!name || !out)
        return 0;
    if (std::strncmp(name, "memory:", 7) == 0) {
        name += 7;
        while (*name == '/')
            ++name;
    }
    if (!*name)
        return 0;
    std::string result = "/cv-" + std::to_string(geteuid()) + "-";
    const char* ns = std::getenv(kCvSharedMemoryNamespaceVariable);
    if (ns && *ns) {
        AppendSanitised(&result, ns);
        result.push_back('-');
    }
    AppendSanitised(&result, name);
    // Longer names would be cut by the system or refused; two long names must never meet.
    if (result.size() - 1 > NAME_MAX)
        return 0;
    *out = std::move(result);
    return 1;
}

// The object must be a regular object of this user; a loose mode on our own object is tightened.
static bool CheckOwner(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)
        return false;
    return true;
}

static bool HasFullSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == kCvSharedMemorySize;
}

// Takes the shared "in use" lock on the object. An object that nobody holds is new or left over
// from processes that are gone: a creator starts it afresh (zeroed, full size), anyone else treats
// it as missing.
static bool HoldObject(int fd, CvSharedAccess access) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_lock_patience_ms.load());
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (access != CvSharedAccess::kCreate) {
                flock(fd, LOCK_UN);
                return false;
            }
            if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(kCvSharedMemorySize)) != 0) {
                flock(fd, LOCK_UN);
                return false;
            }
            // Turning the exclusive lock into a shared one may let another process in between; it
            // then finds the object unheld and starts it afresh itself, before anyone wrote to it.
            if (flock(fd, LOCK_SH | LOCK_NB) == 0 && HasFullSize(fd))
                return true;
        } else if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            if (HasFullSize(fd))
                return true;
            // Held only by someone who looked and left: not started yet.
            flock(fd, LOCK_UN);
            if (access != CvSharedAccess::kCreate)
                return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            flock(fd, LOCK_UN);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int CvSharedMappingSetLockPatienceForTesting(int ms) {
    return g_lock_patience_ms.exchange(ms);
}

// 1 while the object open on fd still has its name: the last user of an object removes it as it
// closes, and one that opened the name just before holds an object nobody else will ever find.
static bool StillNamed(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// The mappings open in this process, for a process that must end at once (CvSharedMemoryLeave): a
// list through the mappings themselves, so that nothing of it is made or freed (a mapping may close
// during the exit, and a plug-in's copy of this code is unloaded with nothing left behind).
constinit static std::mutex g_open_mutex;
constinit static CvSharedMapping* g_open_first = nullptr;

// The last user removes the object, as the named mappings this code was designed for vanish with
// theirs: nobody else holds the shared lock when ours becomes the exclusive one. A forked child
// shares its parent's lock and leaves it alone.
static void RemoveIfLast(int fd, const std::string& name, pid_t opener) {
    if (!name.empty() && opener == getpid() && flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd))
        shm_unlink(name.c_str());
}

void CvSharedMemoryLeave() {
    std::lock_guard<std::mutex> lock(g_open_mutex);
    for (const CvSharedMapping* mapping = g_open_first; mapping; mapping = mapping->next_open_)
        mapping->RemoveIfLastUser();
}

void CvSharedMapping::Listed(bool open) {
    std::lock_guard<std::mutex> lock(g_open_mutex);
    if (open) {
        prev_open_ = nullptr;
        next_open_ = g_open_first;
        if (g_open_first)
            g_open_first->prev_open_ = this;
        g_open_first = this;
        return;
    }
    (prev_open_ ? prev_open_->next_open_ : g_open_first) = next_open_;
    if (next_open_)
        next_open_->prev_open_ = prev_open_;
    prev_open_ = next_open_ = nullptr;
}

void CvSharedMapping::RemoveIfLastUser() const {
    if (fd_ >= 0)
        RemoveIfLast(fd_, name_, opener_);
}

int CvSharedMapping::Open(const char* url, CvSharedAccess access) {
    Close();
    std::string name;
    if (!CvSharedMemoryName(url, &name))
        return 0;
    int flags = (access != CvSharedAccess::kRead ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (access == CvSharedAccess::kCreate)
        flags |= O_CREAT;
    // Each round opens what the name holds now; an object removed under us (see Close) is given up
    // and the name opened again. Removing takes the last user's lock, which every open waits for,
    // so a round only repeats while other processes close and open the object as we do.
    for (int round = 0;; ++round) {
        fd_ = shm_open(name.c_str(), flags, 0600);
        if (fd_ < 0)
            return 0;
        if (!CheckOwner(fd_)) {
            // Someone else made the object under our name: say whose it is and how to get rid of it.
            const std::string path = "/dev/shm" + name;
            CvNoteRefusal(path.c_str(), "a shared-memory object of this user",
                          ("remove it (rm " + path + ") or ask its owner to").c_str());
            Close();
            return 0;
        }
        if (!HoldObject(fd_, access)) {
            Close();
            return 0;
        }
        if (StillNamed(fd_))
            break;
        Close();
        if (round + 1 >= kOpenRounds)
            return 0;
    }
    name_ = std::move(name);
    opener_ = getpid();
    Listed(/*open=*/true);
    writable_ = access != CvSharedAccess::kRead;
    const int prot = writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
    void* view = mmap(nullptr, kLengthViewSize, prot, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) {
        Close();
        return 0;
    }
    length_view_ = static_cast<uint8_t*>(view);
    if (access == CvSharedAccess::kCreate)
        SetLength(0);
    if (!Seek(0, 4)) {
        Close();
        return 0;
    }
    return 1;
}

void CvSharedMapping::Close() {
    if (window_)
        munmap(window_, kCvSharedMemoryWindow);
    if (length_view_)
        munmap(length_view_, kLengthViewSize);
    if (fd_ >= 0) {
        if (opener_)
            Listed(/*open=*/false);
        RemoveIfLast(fd_, name_, opener_);
        close(fd_);  // drops the flock as well
    }
    window_ = nullptr;
    length_view_ = nullptr;
    fd_ = -1;
    name_.clear();
    opener_ = 0;
    window_base_ = 0;
    position_ = 0;
    writable_ = false;
}

uint32_t CvSharedMapping::Length() const {
    if (!length_view_)
        return 0;
    uint32_t raw =
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(length_view_)).load(std::memory_order_relaxed);
    return le32toh(raw);
}

void CvSharedMapping::SetLength(uint32_t length) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(length_view_))
        .store(htole32(length), std::memory_order_relaxed);
}

int CvSharedMapping::MapWindowFor(uint64_t position) {
    const uint64_t offset = position + kDataOffset;
    if (offset >= kCvSharedMemorySize)
        return 0;
    const uint64_t base = offset & ~(kCvSharedMemoryWindow - 1);
    if (window_ && base == window_base_)
        return 1;
    if (window_)
        munmap(window_, kCvSharedMemoryWindow);
    window_ = nullptr;
    const int prot = writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
    void* view = mmap(nullptr, kCvSharedMemoryWindow, prot, MAP_SHARED, fd_, static_cast<off_t>(base));
    if (view == MAP_FAILED)
        return 0;
    window_ = static_cast<uint8_t*>(view);
    window_base_ = base;
    return 1;
}

int CvSharedMapping::Seek(int64_t offset, int whence) {
    if (!IsOpen())
        return 0;
    int64_t target = static_cast<int64_t>(position_);
    if (whence == 4)
        target = offset;
    else if (whence == 0)
        target = static_cast<int64_t>(position_) + offset;
    else if (whence == 2)
        target = Length();
    if (target < 0 || static_cast<uint64_t>(target) + kDataOffset >= kCvSharedMemorySize)
        return 0;
    if (!MapWindowFor(static_cast<uint64_t>(target)))
        return 0;
    position_ = static_cast<uint64_t>(target);
    return 1;
}

size_t CvSharedMapping::Read(void* buffer, size_t n) {
    if (!IsOpen() || !buffer)
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        const uint64_t length = Length();
        if (position_ >= length || !MapWindowFor(position_))
            break;
        const uint64_t in_window = window_base_ + kCvSharedMemoryWindow - (position_ + kDataOffset);
        const uint64_t piece = std::min<uint64_t>({n - done, length - position_, in_window});
        std::memcpy(out + done, window_ + (position_ + kDataOffset - window_base_), piece);
        done += piece;
        position_ += piece;
    }
    return done;
}

size_t CvSharedMapping::Write(const void* data, size_t n) {
    if (!IsOpen() || !writable_ || !data)
        return 0;
    const auto* in = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < n && MapWindowFor(position_)) {
        const uint64_t in_window = window_base_ + kCvSharedMemoryWindow - (position_ + kDataOffset);
        const uint64_t piece = std::min<uint64_t>(n - done, in_window);
        std::memcpy(window_ + (position_ + kDataOffset - window_base_), in + done, piece);
        done += piece;
        position_ += piece;
    }
    if (position_ > Length())
        SetLength(static_cast<uint32_t>(position_));
    return done;
}
