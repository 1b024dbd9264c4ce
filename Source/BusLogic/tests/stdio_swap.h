// Test helper: while a StdioSwap lives, this process's standard input and output are two pipes, so
// that a program the courier starts inherits them as its own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "PaintAppProcess.h"

/// The test talks to the started program through HandTo's helper afterwards.
class StdioSwap {
public:
    StdioSwap() {
        std::fflush(stdout);
        int in[2], out[2];
        ok_ = pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0;
        saved_in_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
        saved_out_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
        ok_ = ok_ && saved_in_ >= 0 && saved_out_ >= 0 && dup2(in[0], 0) == 0 && dup2(out[1], 1) == 1;
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~StdioSwap() { Restore(); }
    void Restore() {
        if (saved_in_ < 0)
            return;
        dup2(saved_in_, 0);
        dup2(saved_out_, 1);
        close(saved_in_);
        close(saved_out_);
        saved_in_ = saved_out_ = -1;
    }
    bool Ok() const { return ok_; }
    /// Restores descriptors 0 and 1 and hands the pipe ends to the stand-in helper.
    void HandTo(PaintAppProcess& stand_in) {
        Restore();
        stand_in.Attach(to_, from_);
    }

private:
    bool ok_ = false;
    int saved_in_ = -1, saved_out_ = -1;
    int to_ = -1, from_ = -1;
};
