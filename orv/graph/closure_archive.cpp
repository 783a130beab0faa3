/*
 * Gathers the atoms reachable from given roots into a closure that serves as both result and work
 * queue. Each collect empties the result, inserts the roots and starts the walk, which describes
 * the atoms by index. Describing an atom calls back into the visit methods, which append the atoms
 * its references lead to. An atom already present is not appended again, so cycles end and the
 * walk stops once its index reaches the size.
 */
#include "orv/graph/closure_archive.h"

#include <typeinfo>

#include "orv/base/detail/prefetch.h"
#include "orv/base/detail/stride_prefetch.h"
#include "orv/containers/iterator.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"

namespace orv {
namespace {

// How many atoms ahead of the walk their memory is asked for: far enough to cover the wait for
// memory with the describe walks of the atoms between.
constexpr std::uint32_t kPrefetchDistance = 8;

}  // namespace

GClosureArchive::GClosureArchive(GVisitMode visitMode)
    : GArchive(GArchiveKind::closure, visitMode), result_(&own_) {
    setIgnoresValues(typeid(GClosureArchive));
}

GClosureArchive::GClosureArchive(GAtomClosure& result, GVisitMode visitMode)
    : GArchive(GArchiveKind::closure, visitMode), result_(&result) {
    setIgnoresValues(typeid(GClosureArchive));
}

void GClosureArchive::collect(std::span<GAtom* const> roots) {
    result_->clear();
    result_->insertAll(roots);
    walk();
}

void GClosureArchive::collect(GAtom* root) {
    // The old result lets go of its atoms here, before the root is taken in, so the root must be
    // held by something else.
    result_->clear();
    result_->insert(root);
    walk();
}

void GClosureArchive::collect(GHandleArray& roots) {
    result_->clear();
    for (GAtomPtr& root : roots) result_->insert(root.get());
    walk();
}

void GClosureArchive::collect(GIterator first, const GIterator& last) {
    result_->clear();
    for (; first.node() && !(first == last); first.step()) result_->insert(first.element());
    walk();
}

void GClosureArchive::walk() {
    detail::StridePrefetch strides;
    reachedWriteHooks_ = false;
    // Indexed, not iterated: the closure grows while it is walked.
    try {
        // With root A referring to B and B back to A, the size grows from 1 to 2 at i = 0 and
        // stays 2 at i = 1, which ends the walk.
        for (std::uint32_t i = 0; i < result_->size(); ++i) {
            // Its atoms lie wherever they were allocated, and the walk itself is too short to
            // hide the wait for each from memory.
            if (i + kPrefetchDistance < result_->size())
                detail::prefetchObject(result_->at(i + kPrefetchDistance));
            current_ = result_->at(i);
            far_ = nullptr;
            current_->describeAll(*this);
            if (!reachedWriteHooks_ && &typeid(*current_) != quietWriter_)
                noteWriteHooks(*current_);
            strides.follow(far_);
        }
    } catch (...) {
        current_ = nullptr;
        throw;
    }
    current_ = nullptr;
}

void GClosureArchive::noteWriteHooks(const GAtom& atom) noexcept {
    const GClassInfo* descriptor = atom.classInfo();
    // An atom without a class descriptor counts as having hooks, so the flag errs toward running
    // the hook passes.
    if (descriptor != nullptr && descriptor->writeHooksAreBase(atom)) {
        quietWriter_ = &typeid(atom);
        return;
    }
    reachedWriteHooks_ = true;
}

GArchive& GClosureArchive::visitHandle(GAtomPtr& handle) {
    result_->insert(handle.get());
    return *this;
}

GArchive& GClosureArchive::visitHandleArray(GHandleArray& array) {
    for (GAtomPtr& entry : array) result_->insert(entry.get());
    return *this;
}

void GClosureArchive::noteFar(const void* place) noexcept {
    if (current_ == nullptr || far_ != nullptr) return;
    const auto atom = reinterpret_cast<std::uintptr_t>(current_);
    const auto at = reinterpret_cast<std::uintptr_t>(place);
    // A place below the atom is far as well; above it, offset kPrefetchedBytes is the first that
    // counts as far and kPrefetchedBytes - 1 the last that does not.
    if (at < atom || at - atom >= detail::kPrefetchedBytes) far_ = place;
}

GArchive& GClosureArchive::visitStruct(GMember& member) {
    noteFar(&member);
    return GArchive::visitStruct(member);
}

void GClosureArchive::noteApartBlock(const void* block) noexcept {
    if (block != nullptr) noteFar(block);
}

GArchive& GClosureArchive::visitLink(GAtomLink& link) {
    // In contents mode an atom that only links lead to stays out of the result.
    if (visitMode() == GVisitMode::structural) result_->insert(link.get());
    return *this;
}

}  // namespace orv
