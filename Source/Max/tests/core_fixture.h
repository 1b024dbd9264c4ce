// Tests that run the adapter's core in the test process: the utility is made (core, courier and
// the main-thread window start) and the library's shut-down ends it.
#pragma once

#include "CvMaxCourier.h"
#include "CvMaxExport.h"
#include "CvMaxMainThread.h"
#include "CvMaxPlugin.h"
#include "max_fixture.h"
#include "scratch_dir.h"

#include <chrono>
#include <functional>

class MaxCoreTest : public MaxAdapterTest {
protected:
    void SetUp() override {
        MaxAdapterTest::SetUp();
        setenv("TMPDIR", dir_.Path().c_str(), 1);
        maxhost::MainWindow();
        // The plug-in's classes and roll-up templates come from this program itself.
        CvMaxSetModuleHandle(reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr)));
        maxhost::AddLinkedClasses("Corvane50", {CvMaxClassDesc(0), ModifierDescriptor()});
        ASSERT_NE(nullptr, CvMaxClassDesc(0)->Create(FALSE));
        courier_ = static_cast<CvMaxCourier*>(CvCourier::Instance());
        ASSERT_NE(nullptr, courier_);
        CvMaxSceneName.SetText("box.max");
        offThreadBefore_ = maxhost::OffThreadCalls();
    }
    void TearDown() override {
        maxhost::CloseUtility();
        CvMaxPluginShutdown();
        CvMaxExportChannelTable.clear();
        CvMaxSceneName.SetText("");
        CvMaxSetMainThreadWait(kCvMaxMainThreadWaitMs);
        MaxAdapterTest::TearDown();
        unsetenv("TMPDIR");
    }
    // The descriptor that makes "Flatmap" modifiers for the host; a test may put its own in.
    virtual ClassDesc* ModifierDescriptor() { return CvMaxClassDesc(1); }
    // Handles the main thread's messages until done() holds or ms pass.
    static bool Serve(const std::function<bool()>& done, int ms = 20000) { return maxhost::PumpUntil(done, ms); }
    int OffThreadCalls() const { return maxhost::OffThreadCalls() - offThreadBefore_; }

    ScratchDir dir_;
    CvMaxCourier* courier_ = nullptr;
    int offThreadBefore_ = 0;
};
