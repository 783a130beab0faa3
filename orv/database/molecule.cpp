/*
 * Gives an atom a member set, a stamp and an index, described to an archive in that order after
 * the base atom's fields. Cloning runs the copy constructor, which leaves both containers empty,
 * then fills in the members alone. Setting a stamp reports the change, while the exchanges report
 * nothing.
 */
#include "orv/database/molecule.h"

#include <memory>
#include <new>
#include <utility>

#include "orv/base/error.h"
#include "orv/containers/iterator.h"
#include "orv/core/archive.h"
#include "orv/journal/group_copy.h"

namespace orv {

constinit GClassDescriptor<GMolecule> GMolecule::classDescriptor{"ORV",
                                                                 "GMolecule",
                                                                 "molecule",
                                                                 &GAtom::classDescriptor,
                                                                 1,
                                                                 nullptr,
                                                                 GClassFlags{.flagB = true}};

namespace {
const GClassRegistration registration(GMolecule::classDescriptor);
}  // namespace

GMolecule::GMolecule(const GMolecule& other) : GAtom(other), stamp_(other.stamp_) {}

// The fields go in reverse order of declaration: the index first, then the members.
GMolecule::~GMolecule() = default;

void GMolecule::describe(GArchive& archive) {
    GAtom::describe(archive);
    archive.visitStruct(members_);
    archive.visitLong(stamp_);
    archive.visitStruct(index_);
}

GAtom* GMolecule::clone() const {
    // Owned here until the final release, so a throw from copySetInto destroys the partly filled
    // copy.
    std::unique_ptr<GMolecule> copy(new (std::nothrow) GMolecule(*this));
    if (copy == nullptr) throwInsufficientMemory();
    // The walks that record and collect the members only read them.
    copySetInto(const_cast<GSetMember&>(members_), copy->members_);
    return copy.release();
}

void GMolecule::insertMember(GAtom* atom, GInsertPosition where, GAtom* reference) {
    if (atom == nullptr) return;
    // Needed only for the call: it is dropped on return, so callers do not learn the position.
    GIterator position;
    members_.insertAt(position, atom, where, reference);
}

void GMolecule::setStamp(std::int32_t stamp) {
    if (stamp == stamp_) return;
    // Comes before the store, so a report that throws leaves the old stamp in place.
    beforeChange();
    stamp_ = stamp;
}

void GMolecule::exchangeMembersWith(GMolecule& other) noexcept {
    members_.exchangeContainerWith(other.members_);
}

void GMolecule::exchangeStampAndIndexWith(GMolecule& other) noexcept {
    // Swapped directly, because setStamp would report a change, and a throw from that report would
    // terminate this noexcept function.
    std::swap(stamp_, other.stamp_);
    index_.exchangeContainerWith(other.index_);
}

}  // namespace orv
