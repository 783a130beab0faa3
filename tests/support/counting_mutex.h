#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "orv/base/detail/kernel_mutex.h"
#include "orv/base/mutex.h"

namespace orv::testing {

/// A mutex that counts how many of its kind are alive; they may die on any thread.
class CountingMutex final : public GMutex {
public:
    CountingMutex() { live().fetch_add(1); }
    /// Stands for a platform that answered `handle` (empty: the platform had no mutex).
    explicit CountingMutex(detail::MutexHandle handle) : GMutex(std::move(handle)) {
        live().fetch_add(1);
    }
    ~CountingMutex() override { live().fetch_sub(1); }

    static std::atomic<std::int64_t>& live() noexcept {
        static std::atomic<std::int64_t> count{0};
        return count;
    }
};

/// A new counting mutex, held by its first reference.
inline GMutexRef makeCountingMutex() {
    return GMutexRef(new CountingMutex());
}

/// A test that fails when counting mutexes outlive it or die twice.
class MutexTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = CountingMutex::live().load(); }
    void TearDown() override {
        EXPECT_EQ(CountingMutex::live().load(), liveAtStart_) << "mutexes leaked or died twice";
    }

private:
    std::int64_t liveAtStart_ = 0;
};

}  // namespace orv::testing
