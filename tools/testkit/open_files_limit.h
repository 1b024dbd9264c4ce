// The open-files limit lowered for a scope, to show what a piece of code holds open per item.
#pragma once

#include <sys/resource.h>

#include <algorithm>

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
