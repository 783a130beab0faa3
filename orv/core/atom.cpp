#include "orv/core/atom.h"

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "orv/base/detail/never_destroyed.h"
#include "orv/core/access_mode_archive.h"
#include "orv/core/adopt_archive.h"
#include "orv/core/atom_database.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/detail/atom_internals.h"
#include "orv/core/detail/inline_stack.h"
#include "orv/core/holder_fixup_archive.h"
#include "orv/core/holder_walks.h"
#include "orv/core/process_notifications.h"

namespace orv {

constinit GClassDescriptor<GAtom> GAtom::classDescriptor{"ORV", "GAtom", "Bs", nullptr, 1};

namespace {
const GClassRegistration registration(GAtom::classDescriptor);

using detail::AtomInternals;

class AdoptionWalk;
class OwnershipWalk;

// The walk running on this thread, which nested calls join instead of recursing.
constinit thread_local AdoptionWalk* activeAdoption = nullptr;
constinit thread_local OwnershipWalk* activeOwnership = nullptr;

/// An adoption run as a loop over an explicit stack of frames, in the order the recursive
/// definition gives: depth first, each atom reported after everything it reaches.
///
/// While a frame's atom is described, every `setDatabase` its fields make only collects the
/// referent; the loop then hands each collected referent to its own (virtual) `setDatabase`,
/// whose base call opens the next frame instead of recursing. A `setDatabase` override that
/// adopts other atoms itself runs those adoptions as walks of their own, to completion.
class AdoptionWalk {
public:
    explicit AdoptionWalk(GAtomDatabase& database) noexcept : database_(database) {}
    AdoptionWalk(const AdoptionWalk&) = delete;
    AdoptionWalk& operator=(const AdoptionWalk&) = delete;

    /// Adopts `root` and everything it reaches. On failure every atom whose adoption had begun
    /// but was not reported is left without a database again, as an unwinding recursion would.
    void run(GAtom& root) {
        AdoptionWalk* const outer = activeAdoption;
        activeAdoption = this;
        try {
            open(root);
            loop();
        } catch (...) {
            for (const Frame& frame : frames_) AtomInternals::database(*frame.atom) = nullptr;
            activeAdoption = outer;
            throw;
        }
        activeAdoption = outer;
    }

    /// Takes over a `setDatabase` call made inside this walk; false for a call the walk did not
    /// expect, which then runs as a walk of its own.
    bool takeOver(GAtom& atom, GAtomDatabase& database) {
        if (&database != &database_) return false;
        if (collecting_) {
            found_.push_back(&atom);
            return true;
        }
        if (&atom != expected_) return false;
        expected_ = nullptr;
        open(atom);
        return true;
    }

private:
    struct Frame {
        GAtom* atom;
        std::size_t begin;  // the frame's referents in `found_` start here
        std::size_t next;   // and this is the next one to adopt
    };

    void open(GAtom& atom) {
        // Room first: a frame that cannot be recorded must not leave the atom adopted.
        frames_.reserveOneMore();
        AtomInternals::database(atom) = &database_;
        frames_.push_back({&atom, found_.size(), found_.size()});
        collecting_ = true;
        try {
            GAdoptArchive adopt(database_);
            atom.describeAll(adopt);
        } catch (...) {
            collecting_ = false;
            throw;
        }
        collecting_ = false;
    }

    void loop() {
        while (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.next < found_.size()) {
                GAtom* referent = found_[top.next++];
                if (referent->reportTarget() != nullptr) continue;
                expected_ = referent;
                referent->setDatabase(&database_);
                expected_ = nullptr;
                continue;
            }
            GAtom& done = *top.atom;
            found_.shrinkTo(top.begin);
            frames_.pop_back();
            database_.adopted(done);
        }
    }

    GAtomDatabase& database_;
    // Most adoptions reach a handful of atoms: these stay on the stack for them.
    detail::InlineStack<Frame, 8> frames_;
    detail::InlineStack<GAtom*, 16> found_;
    GAtom* expected_ = nullptr;
    bool collecting_ = false;
};

/// `isOwnedBy` as a search over an explicit worklist of holders. A holder's own (virtual)
/// `isOwnedBy` is still asked, so containers can answer for their nodes; its base call only
/// adds the atom to the worklist of the search already running.
class OwnershipWalk {
public:
    explicit OwnershipWalk(const GAtom* owner) noexcept : owner_(owner) {}
    OwnershipWalk(const OwnershipWalk&) = delete;
    OwnershipWalk& operator=(const OwnershipWalk&) = delete;
    ~OwnershipWalk() {
        for (GAtom* atom : visited_) atom->clearFlag(GAtomFlag::ownershipWalk);
    }

    const GAtom* owner() const noexcept { return owner_; }

    /// Queues `atom` unless the search has met it already.
    void offer(GAtom& atom) {
        if (atom.hasFlag(GAtomFlag::ownershipWalk)) return;
        visited_.reserveOneMore();
        pending_.reserveOneMore();
        atom.setFlag(GAtomFlag::ownershipWalk);
        visited_.push_back(&atom);
        pending_.push_back(&atom);
    }

    bool run(GAtom& start) {
        OwnershipWalk* const outer = activeOwnership;
        activeOwnership = this;
        struct Restore {
            OwnershipWalk* outer;
            ~Restore() { activeOwnership = outer; }
        } restore{outer};
        offer(start);
        while (!pending_.empty()) {
            GAtom& atom = *pending_.back();
            pending_.pop_back();
            if (holdersReach(atom)) return true;
        }
        return false;
    }

private:
    bool holdersReach(GAtom& atom) {
        GAtomPtr* const first = atom.ring();
        if (first == nullptr) return false;
        GAtomPtr* handle = first;
        do {
            GAtom* holder = handle->holder();
            if (handle->hasMode(GMode::counted) && holder != nullptr &&
                (holder == owner_ ||
                 (!holder->hasFlag(GAtomFlag::ownershipWalk) && holder->isOwnedBy(owner_))))
                return true;
            handle = handle->next();
        } while (handle != first);
        return false;
    }

    const GAtom* owner_;
    detail::InlineStack<GAtom*, 16> visited_;
    detail::InlineStack<GAtom*, 16> pending_;
};

}  // namespace

struct GAtom::Side {
    std::unique_ptr<GAtomExtension> extension;
    std::unique_ptr<GNotifyList> closedList;
    std::unique_ptr<GNotifyList> committedList;
};

// The side blocks of all atoms that have one. Atoms of different threads may make and drop
// theirs at once, so the table is locked; a block's own contents belong to its atom's thread.
struct GAtom::SideTable {
    std::mutex mutex;
    std::unordered_map<const GAtom*, std::unique_ptr<Side>> blocks;
};

GAtom::SideTable& GAtom::sideTable() {
    // Never destroyed: atoms of static storage may die after it would.
    static detail::NeverDestroyed<SideTable> table;
    return table.get();
}

GAtom::GAtom(const GAtom& other) {
    if (const GAtomExtension* extension = other.extension()) side().extension = extension->clone();
}

GAtom::~GAtom() {
    if (!hasSide_) return;
    std::unique_ptr<Side> block;
    decltype(SideTable::blocks) emptied;
    {
        SideTable& table = sideTable();
        std::lock_guard lock(table.mutex);
        auto found = table.blocks.find(this);
        block = std::move(found->second);
        table.blocks.erase(found);
        // The last block takes the buckets along: an empty table holds no memory, so nothing
        // of it outlives the atoms that needed it.
        if (table.blocks.empty()) table.blocks.swap(emptied);
    }
    // Outside the lock: an extension's or a list's destructor may reach other atoms' blocks.
    block->extension.reset();
    block->committedList.reset();
    block->closedList.reset();
}

GAtom::Side& GAtom::side() {
    if (hasSide_) return *findSide();
    auto block = std::make_unique<Side>();
    Side& made = *block;
    SideTable& table = sideTable();
    std::lock_guard lock(table.mutex);
    table.blocks.emplace(this, std::move(block));
    hasSide_ = true;
    return made;
}

GAtom::Side* GAtom::findSide() const noexcept {
    if (!hasSide_) return nullptr;
    SideTable& table = sideTable();
    std::lock_guard lock(table.mutex);
    return table.blocks.find(this)->second.get();
}

GAtomExtension* GAtom::sideExtension() const noexcept {
    const Side* block = findSide();
    return block == nullptr ? nullptr : block->extension.get();
}

std::unique_ptr<GNotifyList>& GAtom::closedList() {
    return side().closedList;
}

std::unique_ptr<GNotifyList>& GAtom::committedList() {
    return side().committedList;
}

GNotifyList* GAtom::sideClosedList() const noexcept {
    const Side* block = findSide();
    return block == nullptr ? nullptr : block->closedList.get();
}

bool GAtom::anySideBlock() noexcept {
    SideTable& table = sideTable();
    std::lock_guard lock(table.mutex);
    return !table.blocks.empty();
}

GNotifyList* GAtom::sideCommittedList() const noexcept {
    const Side* block = findSide();
    return block == nullptr ? nullptr : block->committedList.get();
}

void GAtom::setDatabase(GAtomDatabase* database) {
    // The database check ends the walk through cycles; a null database would never set it.
    if (database_ != nullptr || database == nullptr) return;
    database = database->reportTarget();
    if (AdoptionWalk* walk = activeAdoption; walk != nullptr && walk->takeOver(*this, *database))
        return;
    AdoptionWalk walk(*database);
    walk.run(*this);
}

void GAtom::describe(GArchive&) {
    clearFlag(GAtomFlag::describing);
}

void GAtom::onFirstOpen() {
    fixHolders();
    if (GNotifyList* list = processNotifyList(GProcessEvent::firstOpened)) list->fire(this);
}

void GAtom::beforeWrite(GArchive&) {}

void GAtom::afterWrite(GArchive&) {}

bool GAtom::isOwnedBy(const GAtom* owner) {
    // An atom whose fields are being described counts as already asked about: a question that
    // reaches it ends there instead of asking round for ever.
    if (hasFlag(GAtomFlag::describing)) {
        clearFlag(GAtomFlag::describing);
        return this == owner;
    }
    if (OwnershipWalk* walk = activeOwnership; walk != nullptr && walk->owner() == owner) {
        walk->offer(*this);
        return false;
    }
    OwnershipWalk walk(owner);
    return walk.run(*this);
}

void GAtom::onReferentEvent(GReferentEvent& event) {
    if (event.member != nullptr) {
        event.member->onReferentEvent(event);
        return;
    }
    if (event.handle == nullptr) return;
    GAtomPtr& handle = *event.handle;
    if (handle.hasMode(GMode::propagate) && !handle.hasMode(GMode::readOnly) && accessCount_ != 0) {
        // The pin keeps this atom alive through its own change walk; dropping it last may
        // destroy the atom, so nothing may follow it.
        GAtomPtr pin(this, GMode::pin);
        propagateChange(this);
        handle.assign(nullptr);
        return;
    }
    handle.assign(nullptr);
}

void GAtom::onCommitted(void* argument, bool deferToDatabase) {
    if (deferToDatabase && database() != nullptr) return;
    if (GNotifyList* list = existingCommittedList()) list->fire(argument);
}

void GAtom::onReopen() {
    describeAll(GAccessModeArchive::reopenArchive());
}

void GAtom::onClose() {
    describeAll(GAccessModeArchive::closeArchive());
}

void GAtom::onReadOnlyReferentEvent(GReferentEvent& event) {
    if (event.member != nullptr) {
        event.member->onReadOnlyReferentEvent(event);
        return;
    }
    if (event.handle != nullptr) event.handle->assign(nullptr);
}

const GClassInfo* GAtom::classInfo() const {
    return &classDescriptor;
}

GAtom* GAtom::clone() const {
    return new GAtom(*this);
}

void GAtom::describeAll(GArchive& archive) {
    const bool wasDescribing = hasFlag(GAtomFlag::describing);
    setFlag(GAtomFlag::describing);
    describe(archive);
    if (GAtomExtension* extension = this->extension()) extension->describe(archive);
    if (wasDescribing) {
        setFlag(GAtomFlag::describing);
    } else {
        clearFlag(GAtomFlag::describing);
    }
}

void GAtom::beforeChange() {
    if (database_ == nullptr || hasFlag(GAtomFlag::changed | GAtomFlag::inChangeList)) return;
    database_->changed(*this);
}

void GAtom::fixHolders() {
    GHolderFixupArchive fixup;
    fixup.fix(*this);
}

std::unique_ptr<GAtomExtension> GAtom::setExtension(std::unique_ptr<GAtomExtension> extension) {
    if (this->extension() != nullptr) return extension;
    side().extension = std::move(extension);
    if (!hasFlag(GAtomFlag::opened)) fixHolders();
    return nullptr;
}

}  // namespace orv
