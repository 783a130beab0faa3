#pragma once

#include <cstdint>

namespace orv {

/// Whether the loss of a map member's last pair (its key or value died) is first a change of
/// the atom that owns the member, which keeps the pair when that leaves the owner closed. The
/// map only keeps and describes the setting; its member acts on it.
enum class GPropagation : std::uint8_t { none, toOwner };

/// The setting a stored or positional flag stands for.
constexpr GPropagation propagationFromFlag(bool propagateFlag) noexcept {
    return propagateFlag ? GPropagation::toOwner : GPropagation::none;
}

}  // namespace orv
