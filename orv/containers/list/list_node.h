#pragma once

#include <cstdint>

#include "orv/base/pool_allocated.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"

namespace orv {

class GArchive;
class GPtrList;

/// A node of a `GPtrList`: one element, a counted link to the following node and plain pointers
/// to the preceding node and to the list. Ownership runs forwards: a node lives while its
/// predecessor (or the list's head link) holds it.
class GListNode : public GAtom, public GPoolAllocated {
public:
    static GClassDescriptor<GListNode> classDescriptor;

    /// An empty node: no element (handle mode 3), no neighbours, no list.
    GListNode() noexcept;
    /// A node of `list` on `element`, held in `elementMode` (without `propagate`), between
    /// `previous` and `following`; not linked into the list.
    GListNode(GPtrList* list, GAtom* element, std::uint8_t elementMode, GListNode* previous,
              GListNode* following);
    /// Copies the element as a plain reference; no neighbours, no list.
    GListNode(const GListNode& other);
    ~GListNode() override = default;

    void describe(GArchive& archive) override;
    void onFirstOpen() override;
    bool isOwnedBy(const GAtom* owner) override;
    /// An event about the element goes to the list (which removes the node); any other handle
    /// is the atom's business.
    void onReferentEvent(GReferentEvent& event) override;
    void onReopen() override;
    void onClose() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GListNode(*this); }

    virtual void setElementMode(std::uint8_t mode);

    const GAtomPtr& element() const noexcept { return element_; }
    GListNode* nextNode() const noexcept { return static_cast<GListNode*>(nextNode_.get()); }
    GListNode* prevNode() const noexcept { return static_cast<GListNode*>(prevNode_); }
    GPtrList* ownerList() const noexcept;

    /// Compare first; `beforeChange` on the node only on a change.
    void setNextNode(GListNode* node);
    void setPrevNode(GListNode* node);
    void setOwnerList(GPtrList* list);
    /// Lets go of the element, as a removed node does.
    void releaseElement();

private:
    friend class GPtrList;

    // Destroyed in reverse order: the following node, then the element.
    GAtomPtr element_;
    GAtomLink nextNode_{nullptr, GMode::counted};
    // Plain pointers, kept as atoms so that archives may swizzle them like any pointer field.
    GAtom* prevNode_ = nullptr;
    GAtom* ownerList_ = nullptr;
};

}  // namespace orv
