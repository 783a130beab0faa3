#pragma once

#include <cstdint>

namespace orv {

/// Mode bits of handles (`GAtomPtr`), links (`GAtomLink`) and container elements.
struct GMode {
    /// The reference holds one counted access on its atom.
    static constexpr std::uint8_t counted = 0x01;
    /// The handle joins its atom's ring (never while it is both counted and read-only).
    static constexpr std::uint8_t ringLinked = 0x02;
    /// Losing or changing the referent counts as a change of the holder.
    static constexpr std::uint8_t propagate = 0x04;
    /// Releasing the normal access propagates a change of the referent first.
    static constexpr std::uint8_t notifyOnRelease = 0x08;
    /// The counted access is read-only: it keeps the atom alive without opening it.
    static constexpr std::uint8_t readOnly = 0x10;
    /// Set by no operation; the close walk passes over handles that carry it.
    static constexpr std::uint8_t closeWalkSkip = 0x20;
    /// The holder has been sent an event about this handle.
    static constexpr std::uint8_t noticed = 0x40;

    /// A plain pointer: no access, no ring.
    static constexpr std::uint8_t plain = 0;
    /// In the ring only: the holder hears about the referent without keeping it alive.
    static constexpr std::uint8_t ringOnly = ringLinked;
    /// The usual field and stack handle.
    static constexpr std::uint8_t normal = counted | ringLinked;
    /// Keeps an atom alive without opening it.
    static constexpr std::uint8_t pin = counted | readOnly;
};

/// `mode` with `bits` cleared.
constexpr std::uint8_t withoutBits(std::uint8_t mode, std::uint8_t bits) noexcept {
    return static_cast<std::uint8_t>(mode & ~bits);
}

/// True when a reference of mode `mode` belongs in its atom's ring.
constexpr bool belongsInRing(std::uint8_t mode) noexcept {
    constexpr std::uint8_t pinned = GMode::counted | GMode::readOnly;
    return (mode & GMode::ringLinked) != 0 && (mode & pinned) != pinned;
}

}  // namespace orv
