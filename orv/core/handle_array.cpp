#include "orv/core/handle_array.h"

#include <algorithm>
#include <new>
#include <utility>

#include "orv/base/error.h"

namespace orv {

GHandleArray::GHandleArray(std::uint32_t count, std::uint8_t mode) : mode_(mode) {
    entries_ = makeEntries(count);
    count_ = count;
}

namespace {

// First to last: in an array of a chain whose links point forward, each atom then dies while
// its successor is still held here, so no death reaches down the chain. Each entry goes through
// a handle's own destructor, so a release that propagates a change still does.
void releaseFirstToLast(GAtomPtr* entries, std::uint32_t count) noexcept {
    for (std::uint32_t i = 0; i < count; ++i) GAtomPtr gone(std::move(entries[i]));
}

}  // namespace

GHandleArray::~GHandleArray() {
    releaseFirstToLast(entries_.get(), count_);
}

std::unique_ptr<GAtomPtr[]> GHandleArray::makeEntries(std::uint32_t count) const {
    if (count == 0) return nullptr;
    std::unique_ptr<GAtomPtr[]> entries(new (std::nothrow) GAtomPtr[count]);
    if (!entries) throwInsufficientMemory();
    for (std::uint32_t i = 0; i < count; ++i) {
        entries[i].setMode(mode_);
        entries[i].setHolder(holder_);
    }
    return entries;
}

void GHandleArray::resize(std::uint32_t count, bool keepReferences) {
    std::unique_ptr<GAtomPtr[]> entries = makeEntries(count);
    if (keepReferences) {
        for (std::uint32_t i = 0; i < std::min(count, count_); ++i) entries[i].assign(entries_[i]);
    }
    // The new entries hold their atoms before the old ones let go of them.
    std::swap(entries, entries_);
    releaseFirstToLast(entries.get(), count_);
    count_ = count;
}

void GHandleArray::setMode(std::uint8_t mode) {
    mode_ = mode;
    for (GAtomPtr& entry : *this) entry.setMode(mode);
}

void GHandleArray::setHolder(GAtom* holder) noexcept {
    holder_ = holder;
    for (GAtomPtr& entry : *this) entry.setHolder(holder);
}

void GHandleArray::assignFrom(const GHandleArray& other) {
    if (this == &other) return;
    resize(other.count_, false);
    for (std::uint32_t i = 0; i < count_; ++i) entries_[i].assign(other.entries_[i]);
}

}  // namespace orv
