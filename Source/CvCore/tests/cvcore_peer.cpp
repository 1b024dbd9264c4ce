// Second process for the stream tests. Writes "ready" (and what it made) on stdout once its part is
// done, then holds on to it until stdin closes, so the test decides how long it lives.
//
//   cvcore_peer shm-hold <memory url> <text>     create the memory stream and write the text
//   cvcore_peer connect <tcp url> [uid] [text]   drop to uid (when given and not -1), connect, write
//                                                the text, then wait for stdin to close
#include "CvIO.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static void WaitForStdinToClose() {
    char c;
    while (read(0, &c, 1) > 0) {
    }
}

static int ShmHold(const char* url, const char* text) {
    CvIO stream;
    if (!stream.Open(url, CVIO_CREATE))
        return 2;
    const int n = static_cast<int>(std::strlen(text));
    if (stream.Write(text, n) != n)
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    WaitForStdinToClose();
    return 0;
}

static int Connect(const char* url, int uid, const char* text) {
    if (uid >= 0 && setuid(static_cast<uid_t>(uid)) != 0)
        return 4;
    CvIO stream;
    if (!stream.Open(url, CVIO_UPDATE))
        return 2;
    const int n = static_cast<int>(std::strlen(text));
    if (n && (stream.Write(text, n) != n || !stream.Flush()))
        return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    WaitForStdinToClose();
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "shm-hold") == 0)
        return ShmHold(argv[2], argv[3]);
    if (argc >= 3 && std::strcmp(argv[1], "connect") == 0)
        return Connect(argv[2], argc >= 4 ? std::atoi(argv[3]) : -1, argc >= 5 ? argv[4] : "");
    std::fprintf(stderr, "usage: cvcore_peer shm-hold URL TEXT | connect URL [UID] [TEXT]\n");
    return 1;
}
