// maxhost: plays 3ds max for the bridge's plug-ins.
//
//   maxhost [-p plugin]... [-s script]... [-c "command"]... [-i]
//
// The lines are the language of platform/max/script.cpp; the loop is tools/hostloop.
#include "host_loop.h"
#include "max_host.h"

int main(int argc, char** argv) {
    hostloop::LineHost host(maxhost::RunScriptLine);
    const int result = host.Main(argc, argv, 'p', "usage: maxhost [-p plugin]... [-s script]... [-c \"command\"]... [-i]");
    maxhost::Reset();
    return result;
}
