/*
 * Supplies the address order that containers fall back on and the public compare step, which hands
 * over to the virtual compareValues of the concrete class.
 */
#include "orv/containers/comparator.h"

#include <compare>

namespace orv {

std::int32_t compareAddresses(const GAtom* a, const GAtom* b) noexcept {
    // The standard total order of pointers, which holds across unrelated objects too.
    const std::strong_ordering order = std::compare_three_way{}(a, b);
    if (order < 0) return -1;
    if (order > 0) return 1;
    return 0;
}

std::int32_t GComparator::compare(const GAtom* a, const GAtom* b) const {
    return compareValues(a, b);
}

std::unique_ptr<GComparator> GElementComparator::clone() const {
    return std::make_unique<GElementComparator>(*this);
}

std::unique_ptr<GComparator> cloneOrAddressOrder(const GComparator* comparator) {
    // The caller keeps its own comparator, since the container gets a clone; with null, a fresh
    // address-order comparator comes back, so the result is usable without a check.
    if (comparator != nullptr) return comparator->clone();
    return std::make_unique<GElementComparator>();
}

std::int32_t GElementComparator::compareValues(const GAtom* a, const GAtom* b) const {
    return compareAddresses(a, b);
}

}  // namespace orv
