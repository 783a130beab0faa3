#include "orv/core/atom_link.h"

#include <utility>

#include "orv/core/detail/counted_reference_impl.h"

namespace orv {

template class detail::CountedReference<GAtomLink>;

static_assert(sizeof(GAtomLink) <= 3 * sizeof(void*), "a link grew");

GAtomLink::GAtomLink(GAtom* target, std::uint8_t mode) : CountedReference(target, mode, nullptr) {
    if (target != nullptr) takeAccess();
}

GAtomLink::GAtomLink(const GAtomLink& other, std::uint8_t mode) : GAtomLink(other.get(), mode) {}

GAtomLink::GAtomLink(GAtomLink&& other) noexcept : CountedReference(std::move(other)) {}

GAtomLink::~GAtomLink() {
    dropReferent();
}

void GAtomLink::rebind(GAtom* target) {
    const std::uintptr_t number = placeholder();
    if (!clearPlaceholder()) return;
    try {
        assign(target);
    } catch (...) {
        // The adoption allocates; a link that could not take its target is left standing for
        // its number, as it was.
        storePlaceholder(number);
        throw;
    }
}

void GAtomLink::unbind(std::uintptr_t placeholder) {
    if (!holdsAtom()) return;
    assign(nullptr);
    // A release can reach back and set the link again; it must be empty before the raw value
    // goes in.
    if (*this) assign(nullptr);
    storePlaceholder(placeholder);
}

}  // namespace orv
