// What a shell command prints on its standard output, for tests that ask an outside program (an
// image reader, a script) about a file.
#pragma once

#include <cstdio>
#include <string>

/// The command's standard output without its trailing line ends; "" when it cannot be run.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}
