#include "core/atom.h"

#include <utility>

#include "core/atom_database.h"
#include "core/atom_ptr.h"
#include "core/holder_walks.h"
#include "core/process_notifications.h"
#include "store/access_mode_archive.h"
#include "store/adopt_archive.h"
#include "store/holder_fixup_archive.h"

namespace orv {

constinit GClassDescriptor<GAtom> GAtom::classDescriptor{"ORV", "GAtom", "Bs", nullptr, 1};

namespace {
const GClassRegistration registration(GAtom::classDescriptor);
}  // namespace

GAtom::GAtom(const GAtom& other)
    : extension_(other.extension_ ? other.extension_->clone() : nullptr) {}

GAtom::~GAtom() {
    extension_.reset();
    committedList_.reset();
    closedList_.reset();
}

void GAtom::setDatabase(GAtomDatabase* database) {
    // The database check ends the recursion through cycles; a null database would never set it.
    if (database_ != nullptr || database == nullptr) return;
    database = database->reportTarget();
    database_ = database;
    try {
        GAdoptArchive adopt(*database);
        describeAll(adopt);
    } catch (...) {
        // Not reported, so not counted: a database that counts its atoms would otherwise hear
        // this atom's death without having heard its adoption.
        database_ = nullptr;
        throw;
    }
    database->adopted(*this);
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
    // The describing bit marks the atoms on the current chain of questions, so a cycle of
    // holders ends instead of asking round for ever.
    if (hasFlag(GAtomFlag::describing)) {
        clearFlag(GAtomFlag::describing);
        return this == owner;
    }
    setFlag(GAtomFlag::describing);
    bool owned = false;
    if (GAtomPtr* first = ring_) {
        GAtomPtr* handle = first;
        do {
            GAtom* holder = handle->holder();
            if (handle->hasMode(GMode::counted) && holder != nullptr &&
                (holder == owner || holder->isOwnedBy(owner))) {
                owned = true;
                break;
            }
            handle = handle->next();
        } while (handle != first);
    }
    clearFlag(GAtomFlag::describing);
    return owned;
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
    if (committedList_) committedList_->fire(argument);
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
    if (extension_) extension_->describe(archive);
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
    if (extension_) return extension;
    extension_ = std::move(extension);
    if (!hasFlag(GAtomFlag::opened)) fixHolders();
    return nullptr;
}

}  // namespace orv
