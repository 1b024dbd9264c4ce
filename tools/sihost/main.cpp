// sihost: plays Softimage for the bridge library.
//
//   sihost [-l library]... [-s script]... [-c "command"]... [-i]
//
// The lines are the language of platform/softimage/script.cpp; the loop is tools/hostloop.
#include "host_loop.h"
#include "saa_host.h"

int main(int argc, char** argv) {
    hostloop::LineHost host(sihost::RunScriptLine);
    const int result = host.Main(argc, argv, 'l', "usage: sihost [-l library]... [-s script]... [-c \"command\"]... [-i]");
    sihost::Reset();
    return result;
}
