// mayahost: plays the Maya host for the bridge's plug-ins. See RunHostProgram in
// platform/maya/maya_host.h for the options.
#include "maya_host.h"

int main(int argc, char** argv) {
    return mayahost::RunHostProgram(argc, argv);
}
