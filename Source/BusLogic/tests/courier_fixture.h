// Shared by the courier tests: each test gets its own folder (TMPDIR, so its own transfer
// directory), its own registry file and its own shared-memory namespace, so that parallel runs and
// the stand-in processes it starts never meet another test's. The process's courier is made
// through the host factory with a recording test courier, and everything is shut down afterwards.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Connection.h"
#include "Courier.h"
#include "CvChunkStream.h"
#include "CvCommon.h"
#include "CvTransferEngine.h"
#include "MediaProject.h"
#include "NameService.h"
#include "PaintAppProcess.h"
#include "PaintScene.h"
#include "SceneCV3.h"
#include "SceneIO.h"
#include "wait.h"
#include "win32_testing.h"

/// The host courier of the tests: records every host operation and hands out `project`.
class TestCourier : public CvCourier {
public:
    TestCourier() : CvCourier("ExporterMaya") {}

    struct Received {
        std::string document;
        int32_t items = 0;
        std::unique_ptr<MediaProject> project;
    };

    MediaProject* GetMediaProject(const UIString& document, int32_t items, int selected_only,
                                  int32_t request) override {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back({Text(document), items, selected_only, request});
        changed.notify_all();
        return project.get();
    }
    int AcceptUpdate(const UIString& document, int32_t& items, int32_t& out_value) override {
        std::lock_guard<std::mutex> lock(mutex);
        updates.push_back(Text(document));
        items &= accept_items;
        out_value = 99;  // never travels
        return accept;
    }
    int DocumentChanged(std::unique_ptr<MediaProject> p, const UIString& document, int32_t items,
                        int32_t extra) override {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++applying;
            max_applying = std::max(max_applying, applying);
            changed.notify_all();
            changed.wait(lock, [&] { return !hold_changes; });
            --applying;
            EXPECT_EQ(0, extra);
            changes.push_back({Text(document), items, std::move(p)});
        }
        changed.notify_all();
        return 1;
    }
    int ImportReceived(std::unique_ptr<MediaProject> p, const UIString& document) override {
        std::lock_guard<std::mutex> lock(mutex);
        imports.push_back({Text(document), 0, std::move(p)});
        changed.notify_all();
        return 1;
    }
    int WindowToFront() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++fronts;
        changed.notify_all();
        return 1;
    }

    /// Waits until pred (called under the mutex) holds.
    template <class Pred>
    bool WaitUntil(Pred pred, int timeout_ms = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
    }
    void ReleaseChanges() {
        std::lock_guard<std::mutex> lock(mutex);
        hold_changes = false;
        changed.notify_all();
    }

    static std::string Text(const UIString& s) { return s.Text() ? s.Text() : ""; }

    struct Request {
        std::string document;
        int32_t items;
        int selected_only;
        int32_t request;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<MediaProject> project;
    int accept = 1;
    int32_t accept_items = -1;
    bool hold_changes = false;
    int applying = 0;
    int max_applying = 0;
    int fronts = 0;
    std::vector<Request> requests;
    std::vector<std::string> updates;
    std::vector<Received> changes;
    std::vector<Received> imports;
};

class CourierTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string tag = std::to_string(getpid()) + "-" + info->name();
        const char* tmp = std::getenv("TMPDIR");
        dir_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("courier-test-" + tag);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        std::filesystem::create_directories(dir_, ec);
        Save("TMPDIR", dir_.string());
        Save("XDG_RUNTIME_DIR", "");  // the private folder in the test's own TMPDIR
        Save("CORVANE_REGISTRY_FILE", (dir_ / "registry").string());
        win32test::ForgetRegistry();
        RegisterSceneCV3();
        SceneIOInitialize();
        signal(SIGPIPE, SIG_IGN);  // a stand-in that died must fail the test, not end the program
    }

    void TearDown() override {
        CvRunShutdownCallbacks();
        for (auto& [name, value] : saved_env_) {
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        win32test::ForgetRegistry();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void Save(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_env_[name] = {old != nullptr, old ? old : ""};
        setenv(name.c_str(), value.c_str(), 1);
    }

    /// Makes the process's courier through the host factory: a TestCourier.
    TestCourier* StartCourier() {
        EXPECT_EQ(1, CvCreateCourier());
        auto* courier = dynamic_cast<TestCourier*>(CvCourier::Instance());
        EXPECT_NE(nullptr, courier);
        return courier;
    }

    /// Waits until this process has claimed its name-service slot; returns it.
    static int OwnSlot() {
        int slot = 0;
        WaitFor([&] { return Connection::Instance()->GetOwnIndex(&slot) && slot > 0; }, 5000);
        return slot;
    }

    static std::string TransferPath() {
        UIString path;
        CvGetTransferPath(path);
        return path.Text() ? path.Text() : "";
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
    std::map<std::string, std::pair<bool, std::string>> saved_env_;
};
