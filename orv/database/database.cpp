#include "orv/database/database.h"

#include <new>
#include <typeinfo>

#include "orv/base/block_pool.h"
#include "orv/base/error.h"
#include "orv/base/mutex_lock.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/archive.h"
#include "orv/database/database_header.h"
#include "orv/database/molecule.h"

namespace orv {

GDatabase::GDatabase()
    : tracker_(std::make_unique<GChangeTracker>(this)), anchor_(new detail::DatabaseAnchor(*this)) {
    rootMolecule();
}

GDatabase::~GDatabase() {
    // The tracker's destruction commits, and a commit hook that throws cannot escape it.
    tracker_.reset();
    // The dying atoms still report here (an installed override's tracker must hear of them);
    // the anchor detaches only afterwards.
    root_.assign(nullptr);
    sharedPool().releaseCachedBlocks();
    mutex_.reset();
    anchor_.reset();
}

void GDatabase::endTracking() {
    commitAndEndTracking();
}

void GDatabase::removed(GAtom& atom) {
    if (GChangeTracker* tracker = currentTracker()) tracker->removed(atom);
}

void GDatabase::adopted(GAtom& atom) {
    if (GChangeTracker* tracker = currentTracker()) tracker->adopted(atom);
}

void GDatabase::changed(GAtom& atom) {
    if (GChangeTracker* tracker = currentTracker()) tracker->changed(atom);
}

bool GDatabase::reportsAreQuiet() noexcept {
    return typeid(*this) == typeid(GDatabase) && currentTracker() == nullptr;
}

GMolecule* GDatabase::rootMolecule() {
    if (GAtom* existing = root_.get()) return static_cast<GMolecule*>(existing);
    auto* molecule = new GMolecule();
    // Held at once, so that a failure while opening or adopting it cannot leak it.
    GAtomPtr hold(molecule, GMode::pin);
    root_.assign(molecule);
    molecule->setDatabase(anchor_.get());
    return molecule;
}

void GDatabase::releaseRoot() {
    root_.assign(nullptr);
}

void GDatabase::replaceRoot(GMolecule& molecule) {
    GAtom* copy = molecule.clone();
    // Held at once, so that the copy outlives the old root's release and a failed adoption.
    GAtomPtr hold(copy, GMode::pin);
    if (root_) releaseRoot();
    root_.assign(copy);
    copy->setDatabase(anchor_.get());
}

void GDatabase::describe(GArchive& archive, std::uint16_t level) {
    describeDatabaseHeader(headerStage_ != nullptr ? *headerStage_ : *rootMolecule(), archive,
                           level);
}

void GDatabase::loadHeader(GArchive& archive, std::uint16_t level) {
    if (level < GFormatLevel::members) {
        describe(archive, level);
        return;
    }
    const bool hadRoot = root_.get() != nullptr;
    GMolecule* root = rootMolecule();
    auto* made = new (std::nothrow) GMolecule();
    if (made == nullptr) {
        if (!hadRoot) releaseRoot();
        throwInsufficientMemory();
    }
    // Held at once; if anything below throws, the stand-in dies with all it read, reporting
    // its death, and the root has not been touched.
    GAtomPtr stage(made, GMode::normal);
    try {
        made->setDatabase(anchor_.get());
        headerStage_ = made;
        describe(archive, level);
        headerStage_ = nullptr;
        // The last step that may fail: the root's change is told before its contents move.
        root->beforeChange();
    } catch (...) {
        headerStage_ = nullptr;
        stage.assign(nullptr);
        if (!hadRoot) releaseRoot();
        throw;
    }
    exchangeDatabaseHeaders(*root, *made, level);
    // The stand-in dies with what the root had.
    stage.assign(nullptr);
}

GMutexRef GDatabase::sharedMutex() {
    // Every call takes the process lock, not only the first: `mutex_` is read and replaced here,
    // and reading it unlocked while another thread creates or redirects it would be a data race.
    GMutexLock lock(processLock().get());
    if (!mutex_) mutex_ = GMutexRef();
    mutex_ = mutex_->resolveMutex();
    return mutex_;
}

void GDatabase::add(GAtom* atom, GInsertPosition where, GAtom* reference) {
    if (atom == nullptr) return;
    rootMolecule()->insertMember(atom, where, reference);
}

bool GDatabase::isEmpty() const noexcept {
    const GAtom* root = root_.get();
    return root == nullptr || static_cast<const GMolecule*>(root)->members().count() == 0;
}

GSetMember& GDatabase::members() {
    return rootMolecule()->members();
}

GChangeTracker* GDatabase::currentTracker() const noexcept {
    if (trackerOverride_ != nullptr) return trackerOverride_->tracker;
    return tracker_.get();
}

GDatabase* GDatabase::of(const GAtom& atom) noexcept {
    const auto* anchor = dynamic_cast<const detail::DatabaseAnchor*>(atom.reportTarget());
    return anchor == nullptr ? nullptr : anchor->database();
}

void GDatabase::commitAndEndTracking() {
    if (!tracker_) return;
    tracker_->commit();
    // Null before the tracker goes, so that nothing reports to it while it is destroyed.
    tracker_.reset();
}

}  // namespace orv
