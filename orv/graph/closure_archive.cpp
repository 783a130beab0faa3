#include "orv/graph/closure_archive.h"

#include <typeinfo>

#include "orv/base/detail/prefetch.h"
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

// Atoms made one after another usually have their far members (item blocks, node blocks)
// made one after another too, a fixed distance apart. The walk learns of an atom's far member
// only once it is inside it, too late to ask for it; after two equal steps between the far
// members of consecutive atoms, the one a few atoms on is asked for where that step puts it.
// A wrong guess costs a wasted load and nothing else.
class FarMemberStrides {
public:
    void follow(const void* member) noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(member);
        const std::uintptr_t stride = at - last_;
        const bool steady = member != nullptr && last_ != 0 && stride == stride_;
        stride_ = member != nullptr && last_ != 0 ? stride : 0;
        last_ = member != nullptr ? at : 0;
        if (steady && stride != 0)
            detail::prefetchObject(reinterpret_cast<const void*>(at + kStrideAhead * stride));
    }

private:
    static constexpr std::uintptr_t kStrideAhead = 4;
    std::uintptr_t last_ = 0;
    std::uintptr_t stride_ = 0;
};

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
    FarMemberStrides strides;
    // Indexed, not iterated: the closure grows while it is walked.
    try {
        for (std::uint32_t i = 0; i < result_->size(); ++i) {
            // Its atoms lie wherever they were allocated, and the walk itself is too short to
            // hide the wait for each from memory.
            if (i + kPrefetchDistance < result_->size())
                detail::prefetchObject(result_->at(i + kPrefetchDistance));
            current_ = result_->at(i);
            currentIndex_ = i;
            current_->describeAll(*this);
            strides.follow(result_->farMember(i));
        }
    } catch (...) {
        current_ = nullptr;
        throw;
    }
    current_ = nullptr;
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
    if (current_ == nullptr || result_->farMember(currentIndex_) != nullptr) return;
    const auto atom = reinterpret_cast<std::uintptr_t>(current_);
    const auto at = reinterpret_cast<std::uintptr_t>(place);
    if (at < atom || at - atom >= detail::kPrefetchedBytes)
        result_->noteFarMember(currentIndex_, place);
}

GArchive& GClosureArchive::visitStruct(GMember& member) {
    noteFar(&member);
    return GArchive::visitStruct(member);
}

void GClosureArchive::noteApartBlock(const void* block) noexcept {
    if (block != nullptr) noteFar(block);
}

GArchive& GClosureArchive::visitLink(GAtomLink& link) {
    if (visitMode() == GVisitMode::structural) result_->insert(link.get());
    return *this;
}

}  // namespace orv
