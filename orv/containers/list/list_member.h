#pragma once

#include <cstdint>

#include "orv/containers/change_record.h"
#include "orv/containers/container_home.h"
#include "orv/containers/list/list_iterator.h"

namespace orv {

class GArchive;
class GPtrList;

/// How an atom has a pointer list as a field: a member that creates the list on first use with
/// its mode and routes element deaths and archive passes between the owning atom and the list.
///
/// A mode with `propagate` keeps the last element of the list when its death leaves the owning
/// atom closed; the list itself never gets `propagate`.
class GListMember : public GContainerHome {
public:
    explicit GListMember(std::uint8_t mode = GMode::normal) noexcept : mode_(mode) {}

    /// A structural visit sees the mode and the link; any other the elements as a collection.
    void describe(GArchive& archive) override;

    /// The list, created (after `beforeChange` on the owning atom) when there is none.
    GPtrList* list();
    /// The list, or null when none has been created; creates nothing.
    GPtrList* existingList() const noexcept;
    void setMode(std::uint8_t mode);
    /// Removes every element with notifications; nothing without a list.
    void clear();
    std::uint32_t count() const noexcept;
    /// At the head of the list; empty without one.
    GListIterator begin() const { return GListIterator(*this); }
    /// The list's insertions, after creating the list if needed.
    bool insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                  std::int32_t argument = 0);
    bool insertAt(GListIterator& result, GAtom* element, GInsertPosition where,
                  GListNode* reference);
    std::uint8_t mode() const noexcept { return mode_; }

protected:
    GContainer* newContainer() const override;
    bool propagatesLoss() const noexcept override { return (mode_ & GMode::propagate) != 0; }

private:
    std::uint8_t mode_;
};

}  // namespace orv
