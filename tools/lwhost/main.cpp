// lwhost: plays LightWave Modeler for the bridge's modules.
//
//   lwhost [-m module]... [-s script]... [-c "command"]... [-i]
//
// The lines are the language of platform/lightwave/script.cpp; the loop is tools/hostloop.
#include "host_loop.h"
#include "lw_host.h"

int main(int argc, char** argv) {
    hostloop::LineHost host(lwhost::RunScriptLine);
    const int result = host.Main(argc, argv, 'm', "usage: lwhost [-m module]... [-s script]... [-c \"command\"]... [-i]");
    lwhost::Reset();
    return result;
}
