#pragma once

#include "orv/journal/journal_buffer.h"
#include "orv/journal/journal_player.h"
#include "orv/journal/journal_recorder.h"

namespace orv {

class GAtom;

/// Copies the field values of one atom into another of the same class: a recorder lays them
/// down in a buffer, a player reads them back into the other atom. The buffer is kept from copy
/// to copy and adapts its size to what the copies need.
class GValueJournal {
public:
    explicit GValueJournal(GJournalMemory memory = mallocJournalMemory())
        : player_(buffer_, &recorder_, &forceReadOnly_), buffer_(memory) {}

    GValueJournal(const GValueJournal&) = delete;
    GValueJournal& operator=(const GValueJournal&) = delete;

    /// Gives `to` the values of `from` (and a clone of `from`'s extension when `to` has none).
    /// Both must be of the same class, else `std::invalid_argument` and nothing changes; both
    /// must be held by the caller throughout. Throws `g_rollback_error` when the buffer cannot
    /// grow, and passes on the errors of the fields being written: `to` may then be partly
    /// copied. The buffer is empty again afterwards, whatever happened.
    void copyState(GAtom& from, GAtom& to);

    /// When set, every reference copied from now on is read-only.
    bool forceReadOnly() const noexcept { return forceReadOnly_; }
    void setForceReadOnly(bool force) noexcept { forceReadOnly_ = force; }

    GJournalPlayer& player() noexcept { return player_; }
    GJournalRecorder& recorder() noexcept { return recorder_; }
    GJournalBuffer& buffer() noexcept { return buffer_; }
    const GJournalBuffer& buffer() const noexcept { return buffer_; }

private:
    GJournalPlayer player_;
    GJournalBuffer buffer_;
    GJournalRecorder recorder_;
    bool forceReadOnly_ = false;
};

}  // namespace orv
