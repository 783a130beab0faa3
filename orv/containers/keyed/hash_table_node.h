#pragma once

#include <array>
#include <cstdint>

#include "orv/containers/keyed/pair_node.h"
#include "orv/core/atom_ptr.h"

namespace orv {

class GArchive;
class GHashTable;

/// A pair of a `GHashTable`: a 32-bit key and an element, linked into the table's key index
/// (which owns it) and element index.
class GHashTableNode : public GPairNode {
public:
    static GClassDescriptor<GHashTableNode> classDescriptor;

    /// An empty node: key 0, no element (handle mode 3), no table.
    GHashTableNode() noexcept;
    /// A node of `table` on (key, element), the element held in `elementMode`.
    GHashTableNode(GHashTable* table, std::int32_t key, GAtom* element, std::uint8_t elementMode);
    /// Copies the key and the element (mode 3); no table, no links.
    GHashTableNode(const GHashTableNode& other);

    void describe(GArchive& archive) override;
    void onFirstOpen() override;
    void onReopen() override;
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GHashTableNode(*this); }

    virtual void setElementMode(std::uint8_t mode);
    /// Hands the pair to the archive as a hash element.
    virtual void describePair(GArchive& archive);

    std::int32_t key() const noexcept { return key_; }
    const GAtomPtr& element() const noexcept { return element_; }
    GHashTable* table() const noexcept;

    // What the two-index core reads of a pair.
    std::int32_t recordKey() const noexcept { return key_; }
    GAtom* pairElement() const noexcept { return element_.get(); }
    /// Lets go of the element, as an unlinked node does.
    void releasePair();

protected:
    bool isPairHandle(const GAtomPtr* handle) const noexcept override {
        return handle == &element_;
    }
    void forwardToContainer(GReferentEvent& event) override;

private:
    template <class Node, class Record>
    friend class GPairContainer;

    /// The pair's handles in the order the destructor lets go of them.
    std::array<GAtomPtr*, 1> pairHandles() noexcept { return {&element_}; }

    std::int32_t key_ = 0;
    GAtomPtr element_;
};

}  // namespace orv
