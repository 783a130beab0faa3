#pragma once

namespace orv {

class GAtomClosure;
class GHandleArray;
class GPtrSet;
class GSetMember;

/// Copies every atom of `sources` (a new instance of its class with its values) so that
/// references between the sources lead to the copies, and references that leave the group
/// (handles, links and plain pointers to atoms outside it) are empty in the copies. `copies`
/// receives one reference per source, in the sources' iteration order, in its own mode; it is
/// left as it was when the copy fails.
///
/// Throws g_error(3, "Insufficient Memory") when an instance or an array cannot be had and
/// `g_rollback_error` when the journal cannot grow; the copies made so far die then (unless
/// something they were given holds them), and the sources and `copies` are as they were.
/// Nothing recurses along the references, so a chain of any length is copied on the default
/// stack.
void copyGroup(GPtrSet& sources, GHandleArray& copies);
/// The same over the atoms of a closure, numbered by their place in it.
void copyGroup(const GAtomClosure& sources, GHandleArray& copies);

/// Copies everything reachable from `source`'s elements (the elements first, in their order,
/// then what they reach), then makes the copies of `source`'s own elements, in their order, the
/// elements of `target`. The other copies live on through the references the inserted ones
/// hold. Throws as `copyGroup`, and passes on the set's errors when the copies cannot be
/// inserted; `target` keeps its elements then and the copies die.
void copySetInto(GSetMember& source, GSetMember& target);
/// The same between two sets.
void copySetInto(GPtrSet& source, GPtrSet& target);

}  // namespace orv
