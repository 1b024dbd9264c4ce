// The open-files limit lowered for a scope, to show what a piece of code holds open per item, or
// what it does once no descriptor is left.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

class OpenFilesLimit {
public:
    explicit OpenFilesLimit(rlim_t files) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = std::min(files, saved_.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~OpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    OpenFilesLimit(const OpenFilesLimit&) = delete;
    OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

private:
    rlimit saved_{};
};

/// No descriptor can be made in this process while it lives (open, socket, accept fail with
/// EMFILE): the limit is lowered to the lowest free number, and every number below it that another
/// thread frees meanwhile is held. What was open stays usable.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() : limit_(LowestFree()) {
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            held_.push_back(fd);
    }
    ~NoDescriptorLeft() {
        for (const int fd : held_)
            close(fd);
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;

private:
    static rlim_t LowestFree() {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return fd >= 0 ? static_cast<rlim_t>(fd) : 0;
    }

    OpenFilesLimit limit_;
    std::vector<int> held_;
};
