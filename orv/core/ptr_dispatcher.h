#pragma once

#include "orv/core/atom.h"
#include "orv/core/class_info.h"
#include "orv/core/member.h"

namespace orv {

/// The holder named by the handle of every `GDispatchedPtr`: it passes each referent event on to
/// the pointer that embeds the event's handle. It has no fields of its own; the one instance is
/// `sharedDispatcher()`.
class GPtrDispatcher : public GAtom {
public:
    static GClassDescriptor<GPtrDispatcher> classDescriptor;

    /// Calls the embedding pointer's `onReferentEvent`; an event without a handle is ignored.
    void onReferentEvent(GReferentEvent& event) override;
    /// Calls the embedding pointer's `onReadOnlyReferentEvent`; an event without a handle is
    /// ignored.
    void onReadOnlyReferentEvent(GReferentEvent& event) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GPtrDispatcher(*this); }
};

/// A second dispatcher class that behaves as `GPtrDispatcher`; registered so stores can name it,
/// never instantiated by the framework itself.
class GDynPtrDispatcher : public GAtom {
public:
    static GClassDescriptor<GDynPtrDispatcher> classDescriptor;

    void onReferentEvent(GReferentEvent& event) override;
    void onReadOnlyReferentEvent(GReferentEvent& event) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GDynPtrDispatcher(*this); }
};

}  // namespace orv
