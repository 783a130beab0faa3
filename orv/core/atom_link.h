#pragma once

#include <cstdint>

#include "orv/core/detail/counted_reference.h"
#include "orv/core/handle_mode.h"

namespace orv {

class GAtom;

/// A counted link: a reference that always holds a counted access on its non-null target and
/// never joins a ring. Of its mode only `readOnly` (which kind of access) and `notifyOnRelease`
/// (propagate a change of the target when the normal access goes) matter. The target, holder,
/// mode and access are those every counted reference has, as a handle's are.
class GAtomLink : public detail::CountedReference<GAtomLink> {
public:
    explicit GAtomLink(GAtom* target = nullptr, std::uint8_t mode = GMode::counted);
    GAtomLink(const GAtomLink& other, std::uint8_t mode);
    /// A link on `other`'s target with `other`'s mode.
    GAtomLink(const GAtomLink& other) : GAtomLink(other, other.mode()) {}
    /// Takes over `other`'s target and access; `other` is left empty with its mode.
    GAtomLink(GAtomLink&& other) noexcept;
    ~GAtomLink();

    GAtomLink& operator=(const GAtomLink& other) {
        assign(other);
        return *this;
    }
    GAtomLink& operator=(GAtom* target) {
        assign(target);
        return *this;
    }

    /// Takes `target` (adopting it into the holder's database), then releases the old target.
    using CountedReference::assign;
    void assign(const GAtomLink& other) { assign(other.get()); }
    /// Replaces a placeholder left by `unbind` with `target`, as `assign` does. Does nothing on
    /// an empty link.
    void rebind(GAtom* target);
    /// Releases the target and stores the non-reference value `placeholder` in its place.
    void unbind(std::uintptr_t placeholder);
    /// Exchanges targets with `other`, a link of the same mode and access (a link never joins a
    /// ring): nothing is taken, released, adopted or told, so it cannot fail.
    void exchange(GAtomLink& other) noexcept { exchangeReferents(other); }

private:
    friend class detail::CountedReference<GAtomLink>;

    static constexpr bool kCountsEveryMode = true;
    void leaveRing() noexcept {}
    void joinRing(std::uint8_t) noexcept {}
};

extern template class detail::CountedReference<GAtomLink>;

}  // namespace orv
