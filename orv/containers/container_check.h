#pragma once

#include <cstdint>
#include <string>

namespace orv {

class GAtom;

/// What a container's `verify()` found: whether its structure keeps every invariant and, when
/// it does not, the first problem, naming the node and the numbers that disagree. It has the
/// shape of the AVL algorithms' own check, which the sorted containers run first.
struct GContainerCheck {
    bool ok = true;
    std::string problem;
    /// The nodes the check walked.
    std::uint32_t count = 0;

    explicit operator bool() const noexcept { return ok; }
    /// Records `text` as the problem unless an earlier one is there.
    void fail(const std::string& text);
};

/// Whether a handle of `handleMode` holds in `containerMode`, the mode a container gives its
/// handles: the bits that follow the handle's state (read-only, noticed) and `propagate`, which
/// no container handle takes, are left aside.
bool isHeldInMode(std::uint8_t handleMode, std::uint8_t containerMode) noexcept;

/// "0x…" for an atom, "none" for null: how a check names what it found.
std::string describeAtom(const GAtom* atom);
/// "mode 3": a handle mode in a check's report.
std::string describeMode(std::uint8_t mode);

}  // namespace orv
