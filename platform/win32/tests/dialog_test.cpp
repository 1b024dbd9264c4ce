#include <gtest/gtest.h>

#include "win32_testing.h"
#include "windows.h"

// Until the dialog manager exists, a modal dialog fails the way Windows reports a dialog that
// could not be created, and the request is kept for tests.
TEST(DialogBoxParam, FailsWithMinusOneAndRecordsTheRequest) {
    win32test::ClearDialogRequests();
    SetLastError(0);
    EXPECT_EQ(-1, DialogBoxParamA(nullptr, "OPTIONS", nullptr, nullptr, 5));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED), GetLastError());
    EXPECT_EQ(-1, DialogBoxParamW(nullptr, MAKEINTRESOURCEW(7), nullptr, nullptr, 0));
    const auto requests = win32test::DialogRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("OPTIONS", requests[0].templateName);
    EXPECT_FALSE(requests[0].wide);
    EXPECT_EQ(5, requests[0].param);
    EXPECT_EQ("#7", requests[1].templateName);
    EXPECT_TRUE(requests[1].wide);
}
