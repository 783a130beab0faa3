/*
 * Switches the access held through an atom's handles, links and handle arrays: each reference is
 * suspended when the atom closes and resumed when it reopens. Two shared instances differ only in
 * the flag that picks the direction, so both directions run through the same three visits.
 */
#include "orv/core/access_mode_archive.h"

#include "orv/base/detail/never_destroyed.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"

namespace orv {
namespace {

// Atoms may close during static destruction, after a plain static archive would be gone.
constinit detail::NeverDestroyed<GAccessModeArchive> closeInstance{true, GVisitMode::structural};
constinit detail::NeverDestroyed<GAccessModeArchive> reopenInstance{false, GVisitMode::structural};

}  // namespace

GAccessModeArchive& GAccessModeArchive::closeArchive() noexcept {
    return closeInstance.get();
}

GAccessModeArchive& GAccessModeArchive::reopenArchive() noexcept {
    return reopenInstance.get();
}

GArchive& GAccessModeArchive::visitHandle(GAtomPtr& handle) {
    if (readOnly_) {
        handle.suspendForClose();
    } else {
        handle.resumeAfterReopen();
    }
    return *this;
}

GArchive& GAccessModeArchive::visitLink(GAtomLink& link) {
    if (readOnly_) {
        link.suspendForClose();
    } else {
        link.resumeAfterReopen();
    }
    return *this;
}

GArchive& GAccessModeArchive::visitHandleArray(GHandleArray& array) {
    for (GAtomPtr& entry : array) {
        // Empty entries are passed over here, since visitHandle makes no such check itself.
        if (entry.get() != nullptr) visitHandle(entry);
    }
    return *this;
}

}  // namespace orv
