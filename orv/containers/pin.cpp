#include "orv/containers/pin.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "orv/base/error.h"
#include "orv/core/access.h"
#include "orv/core/atom.h"

namespace orv {

GAtomPtr pinAtom(GAtom* atom) {
    return pinAtom(atom, GMode::counted);
}

GAtomPtr pinAtom(GAtom* atom, std::uint8_t openMode) {
    if (atom == nullptr) return GAtomPtr(nullptr, openMode);
    // A dying atom counts as closed: a normal access would run its opening hooks again. An atom
    // nobody has open gets a read-only pin too: a normal one would open it, and its release close
    // it again, which tells every ring-only holder that the atom has gone.
    const bool readOnly = isClosed(*atom) || atom->hasFlag(GAtomFlag::dying) ||
                          atom->accessCount() == atom->readOnlyCount();
    return GAtomPtr(atom, readOnly ? GMode::pin : openMode);
}

GPinArray::~GPinArray() {
    // The closes its holder started (of nodes, say) end first, so the pinned atoms still close
    // together afterwards rather than one by one amid them.
    if (!pins_.empty()) runQueuedWalks();
    while (!pins_.empty()) pins_.pop_back();
}

void GPinArray::releaseInArrayOrder() noexcept {
    if (pins_.empty()) return;
    runQueuedWalks();
    for (GAtomPtr& pin : pins_) {
        // Released here, by the destructor: the moved-from pin is left empty.
        const GAtomPtr released(std::move(pin));
    }
    pins_.clear();
}

void GPinArray::reserve(std::size_t count) {
    try {
        pins_.reserve(count);
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    } catch (const std::length_error&) {
        throwInsufficientMemory();
    }
}

bool GPinArray::tryReserve(std::size_t count) noexcept {
    try {
        pins_.reserve(count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

void GPinArray::makeRoomForOne() {
    if (pins_.size() < pins_.capacity()) return;
    reserve(pins_.empty() ? 4 : pins_.size() * 2);
}

bool GPinArray::holdsAllOpen() const noexcept {
    return std::all_of(pins_.begin(), pins_.end(), [](const GAtomPtr& pin) {
        return pin.hasMode(GMode::counted) && !pin.hasMode(GMode::readOnly);
    });
}

void GPinArray::add(GAtom* atom) {
    if (atom == nullptr) return;
    makeRoomForOne();
    pins_.push_back(pinAtom(atom));
}

void GPinArray::addInState(GAtom* atom, std::uint8_t openMode) {
    if (atom == nullptr) return;
    makeRoomForOne();
    pins_.push_back(pinAtom(atom, openMode));
}

void GPinArray::addWithMode(GAtom* atom, std::uint8_t mode) {
    if (atom == nullptr) return;
    makeRoomForOne();
    pins_.emplace_back(atom, mode);
}

}  // namespace orv
