/*
 * Hands an element search over to the subclass's own `probe`.
 */
#include "orv/containers/probe.h"

namespace orv {

// A null `element` reaches `probe` unchecked.
std::int32_t GElementProbe::apply(const GAtom* element) const {
    return probe(element);
}

}  // namespace orv
