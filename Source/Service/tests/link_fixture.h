// Shared by the name-service and connection tests: a raw view of the name-service block to plant
// slots in. Each test's shared-memory namespace is its own (tools/testkit/test_state_guard.cpp).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "CvCommon.h"
#include "CvIOMemory.h"
#include "NameService.h"
#include "wait.h"

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(1, CvSharedMemoryName(kNameServiceURL, &posix_name_));
    }
    void TearDown() override {
        writer_.reset();
        if (raw_)
            munmap(raw_, kCvSharedMemoryWindow);
    }

    // The first window of the block, mapped directly (the block must exist).
    uint8_t* Block() {
        if (!raw_) {
            int fd = shm_open(posix_name_.c_str(), O_RDWR | O_CLOEXEC, 0);
            EXPECT_GE(fd, 0);
            if (fd < 0)
                return nullptr;
            void* p = mmap(nullptr, kCvSharedMemoryWindow, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            close(fd);
            raw_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        }
        return raw_;
    }
    uint8_t* Slot(int index) { return Block() + kNameServiceHeaderSize + kNameServiceSlotSize * index; }
    // Writes a slot as its owner would, with a heartbeat `age_ms` old: encoded aside, then written
    // through the name service a word at a time. Never encoded in place: Encode clears the slot
    // before it fills it, and a connection looking for a free slot meanwhile would take one whose
    // owner stays (a test planting live slots over and over saw it claim slot 180, then 22).
    void Plant(int index, const char* name, uint32_t age_ms, const char* url = "tcp://127.0.0.1:256") {
        NameServiceEntry e;
        e.SetName(name);
        e.SetURL(url);
        e.heartbeat = CvTickCount() - age_ms;
        uint8_t slot[kNameServiceSlotSize];
        e.Encode(slot);
        std::call_once(writer_made_, [this] { writer_ = std::make_unique<NameService>(); });
        EXPECT_EQ(1, writer_->WriteEntry(slot, index)) << "slot " << index;
    }

    std::string posix_name_;
    uint8_t* raw_ = nullptr;
    // The block as the owners of the planted slots write it (made by the first Plant: the block
    // exists by then).
    std::once_flag writer_made_;
    std::unique_ptr<NameService> writer_;
};
