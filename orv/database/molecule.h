#pragma once

#include <cstdint>

#include "orv/containers/change_record.h"
#include "orv/containers/keyed/hash_member.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/atom.h"

namespace orv {

/// A group of atoms: a set of members kept in insertion order and held alive by the molecule,
/// a 32-bit stamp, and an index of (key, atom) pairs that keeps no atom alive and loses a pair
/// when its atom dies. A database keeps everything it stores among the members of its root
/// molecule.
class GMolecule : public GAtom {
public:
    static GClassDescriptor<GMolecule> classDescriptor;

    /// No members and no index pairs yet (set and table are created on first use); stamp 1.
    GMolecule() = default;
    /// The `GAtom` copy and the stamp; members and index are not copied, the copy starts empty.
    GMolecule(const GMolecule& other);
    /// Releases the index, then the members, so that those held nowhere else die with it.
    ~GMolecule() override;

    void describe(GArchive& archive) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    /// A deep copy: a molecule with this one's stamp (a copy keeps the stamp of its source) and
    /// an empty index, whose members are copies of this one's members in the same order.
    /// Everything the members reach is copied with them, references among the copies lead to
    /// the copies, and references that leave that group are empty. The caller takes the copy
    /// into a handle at once. Throws g_error(3, "Insufficient Memory") when the molecule cannot be
    /// had, and as `copySetInto`; nothing is left behind then.
    GAtom* clone() const override;

    /// Inserts `atom` into the members at `where` (see `GPtrSet::insertAt`): with
    /// `appendIfAbsent` at the end, or left where it is when it is a member already. A null
    /// atom, or a position the set refuses, changes nothing.
    void insertMember(GAtom* atom, GInsertPosition where = GInsertPosition::appendIfAbsent,
                      GAtom* reference = nullptr);

    GSetMember& members() noexcept { return members_; }
    const GSetMember& members() const noexcept { return members_; }
    /// Pairs of a key and an atom; ring only, no duplicate keys, elements or pairs.
    GHashMember& index() noexcept { return index_; }
    const GHashMember& index() const noexcept { return index_; }
    std::int32_t stamp() const noexcept { return stamp_; }
    /// Stores `stamp`, reporting the change first when it differs.
    void setStamp(std::int32_t stamp);
    /// Exchange the members, or the stamp and the index, with `other`, an open molecule as this
    /// one is: the containers change owners and nothing is taken, released or reported, so
    /// neither can fail. The caller reports the change of both molecules.
    void exchangeMembersWith(GMolecule& other) noexcept;
    void exchangeStampAndIndexWith(GMolecule& other) noexcept;

private:
    GSetMember members_{GMode::normal};
    std::int32_t stamp_ = 1;
    GHashMember index_{GMode::ringOnly, GPairDuplicates::none()};
};

}  // namespace orv
