#pragma once

#include <span>
#include <typeinfo>

#include "orv/core/archive.h"
#include "orv/graph/atom_closure.h"

namespace orv {

class GIterator;

/// Collects every atom reachable from a set of roots through handles, handle arrays and
/// container elements (and, in structural mode, counted links): roots first in their order,
/// then each atom after the atom that first reached it.
///
/// The walk is a worklist over the closure itself: an atom is described once, and the atoms
/// it reaches are appended behind the walk's position. Nothing recurses along references, so
/// a chain of any length is collected on the default stack.
class GClosureArchive : public GArchive {
public:
    /// Collects into a closure of its own.
    explicit GClosureArchive(GVisitMode visitMode = GVisitMode::contents);
    /// Collects into `result`, which must outlive the archive.
    explicit GClosureArchive(GAtomClosure& result, GVisitMode visitMode = GVisitMode::contents);

    /// Empties the result, then collects from `roots` (null entries are skipped). Each variant
    /// throws g_error(3, "Insufficient Memory") when the closure cannot grow; the result then
    /// holds what was reached so far.
    void collect(std::span<GAtom* const> roots);
    void collect(GAtom* root);
    void collect(GHandleArray& roots);
    /// From the elements of [first, last) in the iterators' order; an empty `last` runs to the
    /// end of the container.
    void collect(GIterator first, const GIterator& last);
    /// From the roots that `gather` hands, at most `count` of them, as
    /// `GAtomClosure::insertGathered` takes them.
    template <class Gather>
    void collectGathered(std::size_t count, Gather&& gather) {
        result_->clear();
        result_->insertGathered(count, gather);
        walk();
    }

    GAtomClosure& result() noexcept { return *result_; }
    /// Whether an atom the last walk described may have a `beforeWrite` or `afterWrite` of its
    /// own; when none may, the writer's hook passes would call nothing but the base's, which do
    /// nothing. Told from each atom's exact class (`GClassInfo::writeHooksAreBase`).
    bool reachedWriteHooks() const noexcept { return reachedWriteHooks_; }
    /// The atom being described; null between atoms.
    GAtom* currentAtom() const noexcept { return current_; }

    GArchive& visitHandle(GAtomPtr& handle) override;
    GArchive& visitHandleArray(GHandleArray& array) override;
    /// Follows the link only in structural mode, where it is how a container is reached.
    GArchive& visitLink(GAtomLink& link) override;
    /// Describes the member as every archive does; the first member of an atom that lies
    /// beyond the lines a prefetch of the atom covers is noted, to guess later atoms' from.
    GArchive& visitStruct(GMember& member) override;
    /// Notes `block` as a member does that it visits with `visitStruct`.
    void noteApartBlock(const void* block) noexcept override;

private:
    // Notes `place` as the current atom's far member when none is noted yet and it lies
    // beyond the lines a prefetch of the atom covers.
    void noteFar(const void* place) noexcept;
    /// Describes every atom of the result from the first on, including those appended meanwhile.
    void walk();
    // Asks `atom`'s class whether its write hooks are the base's, as `walk` does for each atom
    // whose class it has not seen answer yes.
    void noteWriteHooks(const GAtom& atom) noexcept;

    GAtomClosure own_;
    GAtomClosure* result_;
    GAtom* current_ = nullptr;
    // The far member noted for `current_`; null when none is.
    const void* far_ = nullptr;
    // The last class whose write hooks were found to be the base's: most closures hold atoms
    // of few classes, so most atoms are told by one comparison instead of two virtual calls.
    const std::type_info* quietWriter_ = nullptr;
    bool reachedWriteHooks_ = false;
};

}  // namespace orv
