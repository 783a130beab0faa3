#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "orv/core/atom_database.h"
#include "orv/core/atom_extension.h"
#include "orv/core/class_info.h"
#include "orv/core/member.h"
#include "orv/core/notify_list.h"

namespace orv {

class GArchive;
class GAtomDatabase;
class GAtomPtr;

namespace detail {
struct AtomInternals;
struct DatabaseFields;
}  // namespace detail

/// State bits of an atom.
struct GAtomFlag {
    static constexpr std::uint16_t opened = 0x0001;        ///< opened at least once; never cleared
    static constexpr std::uint16_t dying = 0x0002;         ///< destruction has begun
    static constexpr std::uint16_t changed = 0x0004;       ///< changed since the last commit
    static constexpr std::uint16_t quiet = 0x0008;         ///< takes no part in change propagation
    static constexpr std::uint16_t forcedClosed = 0x0010;  ///< counts as closed whatever its counts
    static constexpr std::uint16_t journaled = 0x0080;     ///< committed at least once
    static constexpr std::uint16_t inChangeList = 0x0100;  ///< in the change tracker's list
    static constexpr std::uint16_t notifyingChange = 0x0200;  ///< a change walk is running
    static constexpr std::uint16_t notifyingClose = 0x0400;   ///< a close walk is running
    static constexpr std::uint16_t detaching = 0x0800;        ///< the ring is being emptied
    static constexpr std::uint16_t describing = 0x1000;       ///< a walk over the fields is running
    static constexpr std::uint16_t ownershipWalk = 0x2000;    ///< met by a running `isOwnedBy`
    /// Listed by a change tracker that counts it among the atoms whose commit hook is heard.
    static constexpr std::uint16_t heardCommit = 0x4000;
    /// A closure that holds the atom keeps its number in the atom's idle walk link.
    static constexpr std::uint16_t numbered = 0x8000;
};

/// The base of every persistent object.
///
/// An atom lives while counted accesses taken through handles and links exist and dies when the
/// last one goes; nobody deletes it directly. It describes its fields to any `GArchive` through
/// `describe`, and every walk over its references (adoption, holder fix-up, closing, reopening)
/// is such a description.
class GAtom {
public:
    static GClassDescriptor<GAtom> classDescriptor;

    GAtom() noexcept = default;
    /// A fresh atom: counts, flags, database, ring and lists are not copied; the extension is
    /// cloned.
    GAtom(const GAtom& other);
    GAtom& operator=(const GAtom&) = delete;
    virtual ~GAtom();

    /// Adopts this atom, and depth first everything it reaches through counted references that
    /// has no database yet, into `database`; reports each after what it reaches. Does nothing when
    /// the atom already has a database. Runs as a loop, so a chain of any length is adopted on
    /// the default stack; called inside a running adoption, the base call joins that walk.
    /// Throws `std::bad_alloc` when the walk's stack cannot grow, and passes on what a
    /// description or the database throws; every atom whose adoption had begun but was not
    /// reported is then without a database again.
    virtual void setDatabase(GAtomDatabase* database);
    /// Visits the atom's fields. Overrides call their base first, then visit their own fields in
    /// declaration order.
    virtual void describe(GArchive& archive);
    /// Runs once, at the first normal access: fixes holders and fires the first-opened list.
    virtual void onFirstOpen();
    /// Called by the store writer before and after it writes the store that holds this atom.
    virtual void beforeWrite(GArchive& stream);
    virtual void afterWrite(GArchive& stream);
    /// Whether `owner` holds this atom through a counted handle, directly or through the
    /// holders of its own holders. Runs as a loop; called inside a running search for the same
    /// owner, the base call only adds this atom to it and answers false, so an override must
    /// hand back the base's (or another atom's) answer unchanged. Throws `std::bad_alloc` when
    /// the worklist cannot grow; no atom keeps the search's mark then.
    virtual bool isOwnedBy(const GAtom* owner);
    /// A referent held through a normal or uncounted handle has closed, changed or is dying.
    virtual void onReferentEvent(GReferentEvent& event);
    /// Fires `committedList` with `argument`, unless `deferToDatabase` is set and the atom has a
    /// database.
    virtual void onCommitted(void* argument, bool deferToDatabase);
    /// Switches every reference the atom holds back to normal access.
    virtual void onReopen();
    /// Switches every reference the atom holds to read-only access.
    virtual void onClose();
    /// A referent held through a read-only handle is dying or closing.
    virtual void onReadOnlyReferentEvent(GReferentEvent& event);
    virtual const GClassInfo* classInfo() const;
    /// A new atom of the same class made by the copy constructor; the caller takes it into a
    /// handle at once.
    virtual GAtom* clone() const;

    /// Visits the fields and then the extension's; the entry point of every walk.
    void describeAll(GArchive& archive);
    /// Reports the atom to its database before one of its persistent fields changes.
    void beforeChange();
    /// Sets every back-pointer, handle holder and link holder in the fields to this atom.
    void fixHolders();
    /// Takes `extension` unless the atom has one already, in which case it is handed back.
    /// Throws `std::bad_alloc` when the atom's side block cannot be made; the atom is unchanged.
    std::unique_ptr<GAtomExtension> setExtension(std::unique_ptr<GAtomExtension> extension);
    GAtomExtension* extension() const noexcept { return hasSide_ ? sideExtension() : nullptr; }

    /// The database the atom belongs to; null without one, or once that database is gone.
    GAtomDatabase* database() const noexcept {
        return database_ == nullptr ? nullptr : database_->liveDatabase();
    }
    /// Where the atom's reports go: the database, or the stand-in it handed out, which stays
    /// behind when the database goes first.
    GAtomDatabase* reportTarget() const noexcept { return database_; }
    std::int32_t accessCount() const noexcept { return accessCount_; }
    std::int32_t readOnlyCount() const noexcept { return readOnlyCount_; }
    std::uint16_t flags() const noexcept { return flags_; }
    bool hasFlag(std::uint16_t bits) const noexcept { return (flags_ & bits) != 0; }
    void setFlag(std::uint16_t bits) noexcept {
        flags_ = static_cast<std::uint16_t>(flags_ | bits);
    }
    void clearFlag(std::uint16_t bits) noexcept {
        flags_ = static_cast<std::uint16_t>(flags_ & ~bits);
    }
    /// The handle a ring walk visits first (the newest), or null.
    GAtomPtr* ring() const noexcept { return ring_; }

    /// Fired when the atom closes, with the atom as argument; created on demand by clients.
    /// Throws `std::bad_alloc` when the atom's side block cannot be made.
    std::unique_ptr<GNotifyList>& closedList();
    /// Fired by `onCommitted`; created on demand by clients. Throws as `closedList`.
    std::unique_ptr<GNotifyList>& committedList();
    /// The lists if a client made them, null otherwise; asking never creates anything.
    GNotifyList* existingClosedList() const noexcept {
        return hasSide_ ? sideClosedList() : nullptr;
    }
    GNotifyList* existingCommittedList() const noexcept {
        return hasSide_ ? sideCommittedList() : nullptr;
    }
    /// Whether some atom of the process has made its side block (an extension, a closed or a
    /// committed list): while none has, no atom has a committed list.
    static bool anySideBlock() noexcept;

private:
    friend struct detail::AtomInternals;
    friend struct detail::DatabaseFields;

    // What few atoms have (an extension, the two notify lists) lives in a block kept in a
    // process-wide table by address and made on first use, so that every atom, container nodes
    // included, is four words smaller. `hasSide_` says whether the table holds one.
    struct Side;
    struct SideTable;
    static SideTable& sideTable();
    Side& side();
    Side* findSide() const noexcept;
    // Most atoms have no side block: the accessors ask the flag inline and the table only for
    // the few that have one, which teardown walks over many atoms would otherwise pay for.
    GAtomExtension* sideExtension() const noexcept;
    GNotifyList* sideClosedList() const noexcept;
    GNotifyList* sideCommittedList() const noexcept;

    GAtomPtr* ring_ = nullptr;
    // Links of a change tracker's list; valid while `inChangeList` is set. Never copied.
    GAtom* changeNext_ = nullptr;
    GAtom* changePrev_ = nullptr;
    // A close, reopen or destruction waiting its turn is queued through the atom itself, so a
    // cascade runs as a loop and queueing never allocates. Never copied. Idle while no step
    // waits: an atom a closure holds open cannot be queued, so the closure keeps its number here
    // meanwhile (flag `numbered`) instead of in a table of its own.
    GAtom* walkNext_ = nullptr;
    // The scalars come last, the database beside the flags `beforeChange` reads with it: a
    // derived class's first small field then fits in the padding after them.
    GAtomDatabase* database_ = nullptr;
    std::int32_t accessCount_ = 0;
    std::int32_t readOnlyCount_ = 0;
    std::uint16_t flags_ = 0;
    // The step a queued close, reopen or destruction waits for (see `walkNext_`). Never copied.
    std::uint8_t walkStep_ = 0;
    bool hasSide_ = false;
};

template <class T>
bool GClassDescriptor<T>::commitHookIsBase(const GAtom& atom) const noexcept {
    // A hook `T` declares, or one it cannot show, counts as its own. A class derived from `T`
    // that kept `T`'s descriptor may have a hook of its own, so the atom's exact class is asked.
    constexpr bool kInherited = [] {
        if constexpr (requires { &T::onCommitted; }) {
            return std::is_same_v<decltype(&T::onCommitted), void (GAtom::*)(void*, bool)>;
        } else {
            return false;
        }
    }();
    return kInherited && typeid(atom) == typeid(T);
}

template <class T>
bool GClassDescriptor<T>::adoptHookIsBase(const GAtom& atom) const noexcept {
    // As for the commit hook: an override `T` declares or cannot show is its own.
    constexpr bool kInherited = [] {
        if constexpr (requires { &T::setDatabase; }) {
            return std::is_same_v<decltype(&T::setDatabase), void (GAtom::*)(GAtomDatabase*)>;
        } else {
            return false;
        }
    }();
    return kInherited && typeid(atom) == typeid(T);
}

template <class T>
bool GClassDescriptor<T>::writeHooksAreBase(const GAtom& atom) const noexcept {
    // As for the commit hook, for both of the writer's hooks.
    constexpr bool kInherited = [] {
        if constexpr (requires {
                          &T::beforeWrite;
                          &T::afterWrite;
                      }) {
            using Hook = void (GAtom::*)(GArchive&);
            return std::is_same_v<decltype(&T::beforeWrite), Hook> &&
                   std::is_same_v<decltype(&T::afterWrite), Hook>;
        } else {
            return false;
        }
    }();
    return kInherited && typeid(atom) == typeid(T);
}

}  // namespace orv
