// What the test plug-in saw, read by the tests through its export TestRecord.
#pragma once

#include "max/maxtypes.h"
#include "windows.h"

#include <array>
#include <string>

#include <vector>

struct TestPluginRecord {
    int attaches = 0, detaches = 0;
    int creates = 0, begins = 0, ends = 0, deletes = 0;
    int initialValue = -1;
    bool wrongClassIsNull = false;
    HWND missingTemplatePage = reinterpret_cast<HWND>(1);
    std::vector<int> commands, commandNotifications;

    // The test modifier: new ones take these UVs and faces, and write them into channel.
    int channel = 3;
    std::vector<Point3> uvs;
    std::vector<std::array<int, 3>> faces;
    std::vector<int> evaluations;  // the serial number of each modifier run, in order
    std::string saved, loaded;     // the bytes each Save wrote and each Load read
    int edits = 0, editEnds = 0;
};
