/*
 * Tests the members through which an object owns a tree container it may not have yet. A query or
 * a refused insertion leaves the container absent; the first accepted insertion creates it, and
 * from then on its home points back to the member, which carries notifications, database and
 * ownership up to the owner. Several tests keep a handle on the container past detach or the
 * member's end, to show that this link is cut. Others let an element lose its last pin and follow
 * the event through the owner to the removal of the node.
 */
#include "orv/containers/tree/container_member.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/containers/tree/set_member.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "orv/core/atom_link.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/recording_archive.h"
#include "tests/support/recording_database.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// An atom with a set member, as a molecule has; counts the events it is sent.
class Owner : public GAtom {
public:
    explicit Owner(std::uint8_t mode = GMode::normal) : members(mode) {}
    // The member has to be visited here after the base part, so that an archive walking the owner
    // also reaches what the member holds.
    void describe(GArchive& archive) override {
        GAtom::describe(archive);
        archive.visitStruct(members);
    }
    // The override itself does nothing but count, so the handling of the event, here the removal
    // of a dying element, is left to the base call.
    void onReferentEvent(GReferentEvent& event) override {
        ++events;
        GAtom::onReferentEvent(event);
    }

    GSetMember members;
    int events = 0;
};

class ContainerMemberTest : public ::testing::Test {
protected:
    // Runs after the fixture's eight atoms are built and TearDown runs before they go, so both
    // counts include them. A difference means that an atom made in a test body outlived it.
    void SetUp() override { liveAtStart_ = TestAtom::liveCount(); }
    void TearDown() override { EXPECT_EQ(TestAtom::liveCount(), liveAtStart_); }

    // Letters follow the index, and the index follows the address order: atoms[0] is a and
    // atoms[7] is h.
    OrderedAtoms atoms{8};
    NotificationLog log;

private:
    std::int64_t liveAtStart_ = 0;
};

TEST_F(ContainerMemberTest, QueriesCreateNothing) {
    GSetMember member;
    EXPECT_EQ(member.count(), 0u);
    EXPECT_FALSE(member.contains(atoms[0]));
    EXPECT_EQ(member.begin().node(), nullptr);
    // Describing is a query too: the empty member writes a complete collection with count 0, in
    // the opening line and again as the ULong, without making a container for it.
    RecordingArchive contents;
    member.describe(contents);
    EXPECT_EQ(contents.joined(), "BeginCollection 3 0\nUChar 3\nULong 0\nEndCollection");
    EXPECT_EQ(member.existingContainer(), nullptr);
    // With no container there is nothing to empty or let go, and neither call may create one just
    // to do so.
    member.clear();
    member.detach();
    EXPECT_EQ(member.existingContainer(), nullptr);
}

TEST_F(ContainerMemberTest, ADetachedContainerNoLongerNotifiesThroughTheMember) {
    GAtomPtr kept(nullptr, GMode::normal);
    {
        GSetMember member;
        // Attached to the member before a container exists; the container made by the next line
        // has to find these observers through its home.
        log.attach(member.observers(), "member ");
        member.insertElement(atoms[0]);
        // This handle keeps the container alive once the member lets go; without it the checks
        // after the block would have nothing to look at.
        kept.assign(member.existingContainer());
        member.detach();
        EXPECT_EQ(static_cast<GAvlTree*>(kept.get())->home(), nullptr);
        EXPECT_EQ(member.existingContainer(), nullptr);
    }
    // The member is gone; a notification through a stale home would read freed memory.
    auto* set = static_cast<GPtrSet*>(kept.get());
    log.attach(set->observers(), "set ");
    set->insertElement(atoms[1]);
    set->removeElement(atoms[0]);
    // One insertion went through the member and has its prefix; what follows the detach has the
    // set's prefix alone. Removing a from the list a, b is reported as kind 2, the first position,
    // with no reference.
    EXPECT_EQ(log.joined(),
              "member inserted 1 a -\nset inserted 1 b -\nset before 2 a -\nset removed 2 a -");
}

TEST_F(ContainerMemberTest, MembersCreateTheirContainerOnFirstUse) {
    struct Case {
        const GClassInfo* created;
        GContainerMember* member;
    };
    // The same mode goes to three kinds of member, so that the loop can tell which part of it
    // reaches the container.
    GTreeMember tree(GMode::ringOnly | GMode::propagate);
    GSetMember set(GMode::ringOnly | GMode::propagate);
    GMultisetMember multiset(GMode::ringOnly | GMode::propagate);
    for (const Case c :
         {Case{&GAvlTree::classDescriptor, &tree}, Case{&GPtrSet::classDescriptor, &set},
          Case{&GPtrMultiset::classDescriptor, &multiset}}) {
        // A null element is refused before the container is made, so a failed insertion leaves the
        // member as empty as it was.
        EXPECT_FALSE(c.member->insertElement(nullptr).inserted);
        EXPECT_EQ(c.member->existingContainer(), nullptr);
        EXPECT_TRUE(c.member->insertElement(atoms[1]).inserted);
        GAvlTree* container = c.member->existingContainer();
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->classInfo(), c.created);
        EXPECT_EQ(container->home(), c.member);
        // The propagate flag concerns the member and stays there: from ringOnly | propagate the
        // container gets ringOnly, while the member's own mode still has both.
        EXPECT_EQ(container->elementMode(), GMode::ringOnly);
        EXPECT_EQ(c.member->mode(), GMode::ringOnly | GMode::propagate);
        EXPECT_TRUE(c.member->contains(atoms[1]));
        EXPECT_EQ(c.member->count(), 1u);
        // A later change of mode has to reach a container that already exists, not just the next
        // one created.
        c.member->setMode(GMode::normal);
        EXPECT_EQ(container->elementMode(), GMode::normal);
    }
}

TEST_F(ContainerMemberTest, TheOwnerHearsOfTheContainerAndOwnsIt) {
    RecordingDatabase database;
    GAtomPtr ownerHold(new Owner(), GMode::normal);
    auto* owner = static_cast<Owner*>(ownerHold.get());
    owner->setDatabase(&database);
    // Drops what setDatabase itself reported, so that the first change read below comes from the
    // insertion.
    database.entries.clear();
    // Adopted into the database with the set, so it must die before the database does.
    GAtomPtr element(new TestAtom(), GMode::pin);
    owner->members.insertElement(element.get());
    EXPECT_EQ(database.atoms(RecordingDatabase::Report::changed).front(), owner);
    EXPECT_EQ(owner->members.owner(), owner);
    GAvlTree* set = owner->members.existingContainer();
    // The container was created after the owner joined the database, so it must have taken the
    // database over from the owner. Ownership is likewise found by going up from the set, and even
    // from its root node, to the owner.
    EXPECT_EQ(set->database(), &database);
    EXPECT_TRUE(set->isOwnedBy(owner));
    EXPECT_TRUE(set->root()->isOwnedBy(owner));
    GAtomPtr other(new TestAtom(), GMode::normal);
    EXPECT_FALSE(set->isOwnedBy(other.get()));
    // The member's handle was the one holding the set, so the pointer above must not be used after
    // this call.
    owner->members.detach();
    EXPECT_EQ(owner->members.count(), 0u);
}

TEST_F(ContainerMemberTest, AnElementThatDiesIsRemovedThroughTheOwner) {
    GAtomPtr ownerHold(new Owner(GMode::ringOnly), GMode::normal);
    auto* owner = static_cast<Owner*>(ownerHold.get());
    std::vector<GAtomPtr> elements;
    for (int i = 0; i < 3; ++i) {
        // With ringOnly the tree does not keep its elements alive; the pins in this vector do.
        elements.emplace_back(new TestAtom(), GMode::pin);
        static_cast<TestAtom*>(elements.back().get())->name = std::string(1, char('x' + i));
        owner->members.insertElement(elements.back().get());
    }
    log.attach(owner->members.observers(), "home ");
    // Takes away the pin on y, while z's handle moves down one place and z lives on. The death of
    // y sends the owner one event, and the log names x, the element before y, as the reference.
    elements.erase(elements.begin() + 1);
    EXPECT_EQ(owner->events, 1);
    EXPECT_EQ(log.joined(), "home before 4 y x\nhome removed 4 y x");
    EXPECT_EQ(atomNames(elementsInOrder(*owner->members.existingContainer())), "xz");
    EXPECT_TRUE(checkContainer(*owner->members.existingContainer()));
}

TEST_F(ContainerMemberTest, AMemberWithoutOwnerTakesTheEventItself) {
    GSetMember member(GMode::ringOnly);
    GAtomPtr element(new TestAtom(), GMode::pin);
    member.insertElement(element.get());
    // Nobody else holds the element, so it dies here, and with no owner to ask the member must
    // drop the node on its own.
    element.assign(nullptr);
    EXPECT_EQ(member.count(), 0u);
}

TEST_F(ContainerMemberTest, PropagateKeepsTheLastElementOfAClosedOwner) {
    GAtomPtr ownerPin(new Owner(GMode::ringOnly | GMode::propagate), GMode::pin);
    auto* owner = static_cast<Owner*>(ownerPin.get());
    // The owner is open only through this holder, which lets go when the owner changes.
    GAtomPtr holderHold(new TestAtom(), GMode::normal);
    auto* holder = static_cast<TestAtom*>(holderHold.get());
    holder->handle.assign(owner);
    GAtomPtr element(new TestAtom(), GMode::pin);
    owner->members.insertElement(element.get());
    element.assign(nullptr);
    EXPECT_TRUE(isClosed(*owner));
    // The holder let go while the change was being passed on, which closed the owner before the
    // node was removed, so the node stays. In the next test an extra link keeps the owner open,
    // and the same steps end with a count of 0.
    EXPECT_EQ(owner->members.count(), 1u);
    EXPECT_EQ(holder->handle.get(), nullptr);
}

TEST_F(ContainerMemberTest, PropagateStillRemovesWhenTheOwnerStaysOpen) {
    GAtomPtr ownerPin(new Owner(GMode::ringOnly | GMode::propagate), GMode::pin);
    auto* owner = static_cast<Owner*>(ownerPin.get());
    // A link is in no ring, so the owner's change walk leaves it, and the owner open.
    GAtomLink keepOpen(owner, GMode::counted);
    GAtomPtr holderHold(new TestAtom(), GMode::normal);
    auto* holder = static_cast<TestAtom*>(holderHold.get());
    holder->handle.assign(owner);
    GAtomPtr element(new TestAtom(), GMode::pin);
    owner->members.insertElement(element.get());
    element.assign(nullptr);
    EXPECT_EQ(holder->events.size(), 1u) << "the owner's change reached its holder";
    EXPECT_FALSE(isClosed(*owner));
    EXPECT_EQ(owner->members.count(), 0u);
}

TEST_F(ContainerMemberTest, AssignFromCopiesInIterationOrder) {
    GSetMember source;
    GSetMember target(GMode::ringOnly);
    for (const char c : std::string("dbc")) source.insertElement(atoms.pick({c})[0]);
    // Puts h into the target first, so that the result dbc also proves that the old content was
    // replaced and not added to.
    target.insertElement(atoms[7]);
    target.assignFrom(source);
    EXPECT_EQ(atomNames(elementsInOrder(*target.existingContainer())), "dbc");
    // Assigning a member to itself must not clear the source before it is read; the three elements
    // stay.
    target.assignFrom(target);
    EXPECT_EQ(target.count(), 3u);
    GSetMember copy(GMode::normal, source);
    EXPECT_EQ(atomNames(elementsInOrder(*copy.existingContainer())), "dbc");
    GSetMember empty;
    target.assignFrom(empty);
    EXPECT_EQ(target.count(), 0u);
    // Assigning a set to itself through its own elements keeps them alive across the clear.
    GAtomPtr only(new TestAtom(), GMode::pin);
    GSetMember a;
    GSetMember b;
    a.insertElement(only.get());
    b.insertElement(only.get());
    // From here on the nodes in a and b alone keep the element alive.
    only.assign(nullptr);
    a.assignFrom(b);
    EXPECT_EQ(a.count(), 1u);
}

TEST_F(ContainerMemberTest, DestroyingTheMemberClearsTheHome) {
    GAtomPtr keep(nullptr, GMode::normal);
    {
        GSetMember member;
        member.insertElement(atoms[0]);
        keep.assign(member.existingContainer());
    }
    // The container outlives its member with its element intact, but its home must be null, since
    // the member it pointed to no longer exists.
    EXPECT_EQ(static_cast<GAvlTree*>(keep.get())->home(), nullptr);
    EXPECT_EQ(static_cast<GAvlTree*>(keep.get())->count(), 1u);
}

TEST_F(ContainerMemberTest, DescribeOfAMember) {
    GMultisetMember member;
    member.insertElement(atoms[1]);
    member.insertElement(atoms[1]);
    RecordingArchive contents;
    member.describe(contents);
    EXPECT_EQ(contents.joined(),
              "BeginCollection 3 2\nUChar 3\nULong 2\nHandle 3 b\nHandle 3 b\nEndCollection");
    // A contents visit lists both entries for b, whereas the structural one stops at the link to
    // the container and names no element.
    RecordingArchive structure(1, GVisitMode::structural);
    member.describe(structure);
    EXPECT_EQ(structure.joined(), "UChar 3\nLink 1 atom");
}

TEST_F(ContainerMemberTest, IteratorsStepInBothOrdersAndDirections) {
    GSetMember member;
    for (const char c : std::string("cadb")) member.insertElement(atoms.pick({c})[0]);
    struct Case {
        bool reverse;
        bool sorted;
        const char* expected;
    };
    for (const Case c : {Case{false, false, "cadb"}, Case{true, false, "bdac"},
                         Case{false, true, "abcd"}, Case{true, true, "dcba"}}) {
        GAvlTree* set = member.existingContainer();
        // The start has to agree with both flags, because stepping goes on from there. For the
        // insertions c, a, d, b, reverse and sorted begins at d, the largest, and reverse alone
        // begins at b, the latest.
        GAvlTreeNode* start = c.reverse ? (c.sorted ? set->lastSorted() : set->last())
                                        : (c.sorted ? set->firstSorted() : set->first());
        std::string walked;
        GIterator it(set, start, c.reverse, c.sorted);
        while (it.node() != nullptr) {
            walked += atomName(it.element());
            it.step();
        }
        EXPECT_EQ(walked, c.expected);
        EXPECT_EQ(it.container(), nullptr) << "stepping off the end empties the container too";
        // A further step on an iterator that has run off the end must be accepted and do nothing.
        it.step();
    }
    GIterator first(member);
    EXPECT_EQ(first.element(), atoms[2]);
    // Building an iterator from the member also leaves the container's cursor on the node it
    // starts at.
    EXPECT_EQ(member.existingContainer()->cursor(), first.node());
    GIterator copy = first;
    EXPECT_TRUE(copy == first);
    // Removes c while two iterators stand on its node; they are tied to the node and must not be
    // left pointing to freed memory.
    member.existingContainer()->removeElement(atoms[2]);
    EXPECT_EQ(first.node(), nullptr) << "the freed node empties the iterator";
    EXPECT_EQ(first.element(), nullptr);
}

}  // namespace
}  // namespace orv::testing
