#pragma once

#include <cstddef>

namespace orv::testing {

/// While one lives, every global allocation comes from one arena, restarted at its base, and
/// frees inside the arena are ignored: two runs of one workload that allocate in the same order
/// get the same addresses, so containers ordered by address take the same shapes in both. The
/// program that links this replaces the global allocation functions.
class ReplayedAddresses {
public:
    ReplayedAddresses() noexcept;
    ~ReplayedAddresses();
    ReplayedAddresses(const ReplayedAddresses&) = delete;
    ReplayedAddresses& operator=(const ReplayedAddresses&) = delete;

    /// Allocations made while one lives come from the heap, so that what a test keeps from a
    /// run (its transcript) outlives the arena's restart.
    class Pause {
    public:
        Pause() noexcept;
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        bool wasReplaying_;
    };
};

}  // namespace orv::testing
