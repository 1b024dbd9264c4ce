// What the test plug-in saw, read by the tests through its export TestRecord.
#pragma once

#include "windows.h"

#include <vector>

struct TestPluginRecord {
    int attaches = 0, detaches = 0;
    int creates = 0, begins = 0, ends = 0, deletes = 0;
    int initialValue = -1;
    bool wrongClassIsNull = false;
    HWND missingTemplatePage = reinterpret_cast<HWND>(1);
    std::vector<int> commands, commandNotifications;
};
