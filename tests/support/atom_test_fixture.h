#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "orv/core/atom_ptr.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {

/// A test that fails when test atoms outlive it, or die more often than they were made.
class AtomTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart_ = TestAtom::liveCount(); }
    void TearDown() override {
        EXPECT_EQ(TestAtom::liveCount(), liveAtStart_) << "test atoms leaked or died twice";
    }

    /// A new test atom with `name` and no access yet: take it into a handle at once.
    static TestAtom* named(const char* name) {
        auto* atom = new TestAtom();
        atom->name = name;
        return atom;
    }

    /// A new test atom with `name`, held by a counted handle.
    static GAtomPtr makeAtom(const char* name) { return GAtomPtr(named(name)); }

    static TestAtom& as(const GAtomPtr& handle) { return static_cast<TestAtom&>(*handle); }

private:
    std::int64_t liveAtStart_ = 0;
};

}  // namespace orv::testing
