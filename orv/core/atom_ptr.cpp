#include "orv/core/atom_ptr.h"

#include <utility>

#include "orv/core/access.h"
#include "orv/core/atom.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/detail/counted_reference_impl.h"

namespace orv {

template class detail::CountedReference<GAtomPtr>;

// The ring links are all a handle adds to a counted reference.
static_assert(sizeof(GAtomPtr) <= 5 * sizeof(void*), "a handle grew");

namespace {

using detail::AtomInternals;

}  // namespace

GAtomPtr::GAtomPtr(GAtom* atom, std::uint8_t mode, GAtom* holder)
    : CountedReference(atom, mode, holder) {
    if (atom == nullptr) return;
    if (takeAccess() && hasMode(GMode::ringLinked)) linkIntoRing();
}

GAtomPtr::GAtomPtr(const GAtomPtr& other, std::uint8_t mode) : GAtomPtr(other.get(), mode) {}

GAtomPtr::GAtomPtr(GAtomPtr&& other) noexcept : CountedReference(std::move(other)) {
    other.clearNoticed();
    if (other.next_ == nullptr) return;
    // Take the other handle's place in the ring, so the ring order stays as it was.
    if (other.next_ == &other) {
        next_ = prev_ = this;
    } else {
        next_ = other.next_;
        prev_ = other.prev_;
        next_->prev_ = this;
        prev_->next_ = this;
    }
    GAtomPtr*& first = AtomInternals::ring(**this);
    if (first == &other) first = this;
    other.next_ = other.prev_ = nullptr;
}

GAtomPtr::~GAtomPtr() {
    dropReferent();
}

GAtomPtr& GAtomPtr::operator=(const GAtomPtr& other) {
    assign(other);
    return *this;
}

GAtomPtr& GAtomPtr::operator=(GAtomPtr&& other) {
    if (this == &other) return *this;
    assign(other);
    other.assign(nullptr);
    return *this;
}

void GAtomPtr::assign(const GAtomPtr& other) {
    clearNoticed();
    assign(other.get());
}

void GAtomPtr::rebind(GAtom* atom) {
    // Puts back the access and ring place `unbind` took, and nothing more: a handle is left as
    // it was before, so nothing is adopted.
    if (clearPlaceholder()) take<detail::Adoption::none>(atom);
}

void GAtomPtr::unbind(std::uintptr_t placeholder) {
    if (!holdsAtom()) return;
    GAtom& atom = **this;
    leaveRing();
    storePlaceholder(placeholder);
    if (countsAccess()) releaseFor(atom, mode());
}

void GAtomPtr::linkIntoRing() {
    GAtomPtr*& first = AtomInternals::ring(**this);
    if (first == nullptr) {
        next_ = prev_ = this;
    } else {
        next_ = first;
        prev_ = first->prev_;
        prev_->next_ = this;
        first->prev_ = this;
    }
    first = this;
}

void GAtomPtr::unlinkFromRing() noexcept {
    GAtomPtr*& first = AtomInternals::ring(**this);
    if (next_ == this) {
        first = nullptr;
    } else {
        first = next_;
        prev_->next_ = next_;
        next_->prev_ = prev_;
    }
    next_ = prev_ = nullptr;
    clearNoticed();
}

}  // namespace orv
