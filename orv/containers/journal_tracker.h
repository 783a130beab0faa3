#pragma once

#include <memory>

namespace orv {

class GJournalEntry;

/// What the containers need of a change tracker: whether it records, where recorded entries
/// go, and how an entry whose node has gone leaves it.
class GJournalTracker {
public:
    /// Whether containers should hand over journal entries now.
    virtual bool isRecording() const = 0;
    /// Takes `entry` over; the tracker destroys it when it is done with it.
    virtual void takeEntry(std::unique_ptr<GJournalEntry> entry) = 0;
    /// The entry's node has gone: the tracker lets go of `entry` without destroying it, since the
    /// entry destroys itself right after this returns.
    virtual void forget(GJournalEntry& entry) = 0;

protected:
    ~GJournalTracker() = default;
};

}  // namespace orv
