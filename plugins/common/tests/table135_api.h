// For the plug-in tests: an engine whose interface table ends at slot 188. It answers 135 from
// GetVersion and passes every call on to the engine; a call of slot 189, which that table does not
// have, fails the test.
#pragma once

#include <gtest/gtest.h>

#include "forwarding_api.h"

class Table135Api final : public ForwardingApi {
public:
    explicit Table135Api(OX_API* real) : ForwardingApi(real) {}

    int GetVersion() override { return 135; }
    int SaveTargetWritten(ox_IOSTREAM*, int) override {
        ++slot189Calls;
        ADD_FAILURE() << "slot 189 called on an engine whose table ends at slot 188";
        return 0;
    }

    int slot189Calls = 0;
};
