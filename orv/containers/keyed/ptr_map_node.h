#pragma once

#include <array>
#include <cstdint>

#include "orv/containers/keyed/pair_node.h"
#include "orv/core/atom_ptr.h"

namespace orv {

class GArchive;
class GPtrMap;

/// A pair of a `GPtrMap`: a key atom and a value atom, linked into the map's key index (which
/// owns the node) and value index.
class GPtrMapNode : public GPairNode {
public:
    static GClassDescriptor<GPtrMapNode> classDescriptor;

    /// An empty node: no key, no value (both handles mode 3), no map.
    GPtrMapNode() noexcept;
    /// A node of `map` on (key, value), held in `keyMode` and `valueMode` without `propagate`.
    GPtrMapNode(GPtrMap* map, GAtom* key, GAtom* value, std::uint8_t keyMode,
                std::uint8_t valueMode);
    /// Copies the key and the value (both mode 3); no map, no links.
    GPtrMapNode(const GPtrMapNode& other);

    void describe(GArchive& archive) override;
    void onFirstOpen() override;
    void onReopen() override;
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GPtrMapNode(*this); }

    /// Hands the pair to the archive as a map element.
    virtual void describePair(GArchive& archive);

    const GAtomPtr& key() const noexcept { return key_; }
    const GAtomPtr& value() const noexcept { return value_; }
    GPtrMap* map() const noexcept;
    /// Neighbours in the value index; null at the ends.
    GPtrMapNode* valuePredecessor() const;
    GPtrMapNode* valueSuccessor() const;

    // What the two-index core reads of a pair: the key atom and, as the element, the value.
    GAtom* recordKey() const noexcept { return key_.get(); }
    GAtom* pairElement() const noexcept { return value_.get(); }
    /// Lets go of the key and the value, as an unlinked node does.
    void releasePair();

protected:
    bool isPairHandle(const GAtomPtr* handle) const noexcept override {
        return handle == &key_ || handle == &value_;
    }
    void forwardToContainer(GReferentEvent& event) override;
    /// A pair loses its key and its value together.
    void releaseAfterDeath(GAtomPtr& handle) override;

private:
    template <class Node, class Record>
    friend class GPairContainer;

    /// The pair's handles in the order the destructor lets go of them.
    std::array<GAtomPtr*, 2> pairHandles() noexcept { return {&value_, &key_}; }

    GAtomPtr key_;
    GAtomPtr value_;
};

}  // namespace orv
