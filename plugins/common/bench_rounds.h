// For the format plug-ins' benchmarks that time a build before beside this one: each round runs in
// a process of its own (with the plug-ins of one build), and the rounds' figures are compared by
// their medians.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

/// The middle of values (of an even count, the upper of the two middle ones); 0 for none.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// Runs command through the shell as one round, which prints its time as a line "seconds <n>": those
/// seconds, or a negative number when the round failed or printed none.
inline double SecondsOfRound(const std::string& command) {
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return -1;
    double seconds = -1;
    char line[256];
    while (std::fgets(line, sizeof line, child))
        if (std::strncmp(line, "seconds ", 8) == 0)
            seconds = std::strtod(line + 8, nullptr);
    return pclose(child) == 0 ? seconds : -1;
}
