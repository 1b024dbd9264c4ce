// Shared helpers of the adapter tests: the test plays 3ds max in its own process on a new scene,
// with its own shared-memory namespace; materials the test makes are held until it ends.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "max_host.h"
#include "win32_testing.h"

class MaxAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        setenv("CORVANE_SHM_NAMESPACE",
               (std::string("max-") + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(getpid())).c_str(),
               1);
        maxhost::Reset();
        win32test::ClearMessageBoxLog();
    }
    void TearDown() override {
        for (MtlBase* m : held_)
            m->DropReference();
        held_.clear();
        maxhost::Reset();
        win32test::ClearMessageBoxLog();
        unsetenv("CORVANE_SHM_NAMESPACE");
    }

    // Keeps a material (or map) alive until the test ends.
    template <class T>
    T* Hold(T* m) {
        m->AddReference();
        held_.push_back(m);
        return m;
    }
    StdMat2* Standard(const char* name) {
        StdMat2* m = Hold(NewDefaultStdMat());
        m->SetName(name);
        return m;
    }
    Mtl* Composite(unsigned long classA, const char* name, int slots) {
        return Hold(maxhost::NewCompositeMaterial(classA, name, slots));
    }
    // A library of count entries, with the given materials at their indices and fillers elsewhere.
    void Library(int count, const std::vector<std::pair<int, MtlBase*>>& at) {
        std::vector<MtlBase*> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(Standard(("filler" + std::to_string(i)).c_str()));
        for (const auto& [index, m] : at)
            entries[static_cast<size_t>(index)] = m;
        maxhost::SetLibrary(entries);
    }

    std::vector<MtlBase*> held_;
};
