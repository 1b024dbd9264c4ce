// Started by the launch tests with no arguments: reports what it was given into "probe.txt" in its
// working directory (written whole, then renamed into place), then ends.
//
//     pid <pid>
//     pgid <process group>
//     cwd <working directory>
//     argc <count>
//     fds <descriptor> ...    every open descriptor but the one listing them
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char**) {
    std::string report = "pid " + std::to_string(getpid()) + "\npgid " + std::to_string(getpgrp()) + "\n";
    char cwd[4096];
    report += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    report += "argc " + std::to_string(argc) + "\nfds";
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return 1;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(dir))
            continue;
        report += std::string(" ") + e->d_name;
    }
    closedir(dir);
    report += "\n";
    FILE* f = std::fopen("probe.txt.tmp", "w");
    if (!f)
        return 1;
    std::fputs(report.c_str(), f);
    std::fclose(f);
    return std::rename("probe.txt.tmp", "probe.txt") == 0 ? 0 : 1;
}
