/*
 * Tests a list of atoms, its nodes, its iterators and the member that wraps it, together with the
 * lower-level algorithm objects. The fixture supplies atoms named by letters, and a list's
 * contents are compared as a string such as "bdf". Changes made through the list reach the
 * attached observers, and a log turns these notices into text lines. Many tests then check the
 * order, the link invariants and the access counts of the atoms, which are one for the fixture's
 * pin plus one per counting handle. A seeded random run compares two lists with standard-library
 * models.
 */
#include "orv/containers/list/ptr_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "orv/containers/list/list_algorithm.h"
#include "orv/containers/list/list_member.h"
#include "orv/core/access.h"
#include "orv/core/archive.h"
#include "orv/core/detail/atom_internals.h"
#include "tests/support/container_fixtures.h"
#include "tests/support/container_invariants.h"
#include "tests/support/recording_archive.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

/// Every change record the three lists of an observer record fire, one line each:
/// "inserted <kind> <element> <reference element> <argument>".
class RecordLog {
public:
    // The callbacks capture this log by address, so it has to outlive whatever can still make the
    // record fire. Attaching to several records is allowed and collects their lines in one log.
    void attach(GObserverRecord& record) {
        struct Named {
            GObserverRecord::List list;
            const char* name;
        };
        for (const Named named : {Named{GObserverRecord::List::inserted, "inserted"},
                                  Named{GObserverRecord::List::beforeRemoval, "before"},
                                  Named{GObserverRecord::List::removed, "removed"}}) {
            GNotifyList& list = GNotifyList::ensure(record.list(named.list), 0);
            const std::string label = std::string(named.name) + " ";
            list.add([this, label](std::int32_t, void* argument) {
                const auto& change = *static_cast<GChangeRecord*>(argument);
                lines.push_back(label + describeRecord(change) + " " +
                                std::to_string(change.argument));
                // The record is copied, because `argument` only points at the sender's. The node
                // pointers in a copy are good for comparing, but the node itself may be gone by
                // then.
                records.push_back(change);
            });
        }
    }
    std::string joined() const { return joinLines(lines); }

    std::vector<std::string> lines;
    std::vector<GChangeRecord> records;
};

class PtrListTest : public ::testing::Test {
protected:
    // The atoms member is built before this runs, so whatever it creates is part of the baseline.
    void SetUp() override { liveAtStart_ = TestAtom::liveCount(); }
    void TearDown() override {
        // The lists go first, so elements that a list was still holding do not count as leaks.
        holds_.clear();
        EXPECT_EQ(TestAtom::liveCount(), liveAtStart_) << "test atoms leaked";
    }

    // The mode is that of the list's elements. The list itself is held in normal mode until the
    // end of the test, so lists made in earlier rounds of a loop still hold their elements.
    GPtrList* make(std::uint8_t mode = GMode::normal) {
        holds_.emplace_back(new GPtrList(mode), GMode::normal);
        return static_cast<GPtrList*>(holds_.back().get());
    }
    GAtom* atom(char name) const { return atoms.pick({name})[0]; }
    // The atom comes back without an owner, so the caller has to put it into a handle.
    static TestAtom* named(const char* name) {
        auto* created = new TestAtom();
        created->name = name;
        return created;
    }
    // A failed assertion leaves this helper but not the calling test.
    void fill(GPtrList& list, const std::string& names) {
        for (const char c : names) {
            GListIterator at;
            ASSERT_TRUE(list.insertAt(at, atom(c), GInsertPosition::atEnd));
        }
    }
    /// The first node of `list` holding `name`, or null.
    GListNode* nodeOf(const GPtrList& list, char name) const {
        for (GListNode* node = list.head(); node != nullptr; node = node->nextNode()) {
            if (node->element().get() == atom(name)) return node;
        }
        return nullptr;
    }
    static std::string order(const GPtrList& list) { return atomNames(elementsInOrder(list)); }

    OrderedAtoms atoms{12};
    RecordLog log;

private:
    std::vector<GAtomPtr> holds_;
    std::int64_t liveAtStart_ = 0;
};

TEST_F(PtrListTest, ClassesRegisterWithTheirTagsAndFlags) {
    struct Case {
        const GClassInfo* descriptor;
        const char* className;
        const char* tag;
        bool flagB;
    };
    // The list registers under the tag "List", unlike the node, whose tag is its class name.
    const Case cases[] = {
        {&GListNode::classDescriptor, "GListNode", "GListNode", true},
        {&GPtrList::classDescriptor, "GPtrList", "List", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        EXPECT_EQ(c.descriptor->namespaceName(), "ORV");
        EXPECT_EQ(c.descriptor->className(), c.className);
        EXPECT_EQ(c.descriptor->tag(), c.tag);
        EXPECT_EQ(c.descriptor->version(), 1);
        EXPECT_EQ(c.descriptor->base(), &GAtom::classDescriptor);
        EXPECT_EQ(c.descriptor->ClassFlagB(), c.flagB);
        EXPECT_TRUE(c.descriptor->isRegistered());
    }
    // The descriptor creates instances without arguments, so these show the defaults: element mode
    // normal and, for a node, no list.
    GAtomPtr list(GPtrList::classDescriptor.CreateInstance(), GMode::normal);
    EXPECT_EQ(static_cast<GPtrList*>(list.get())->elementMode(), GMode::normal);
    GAtomPtr node(GListNode::classDescriptor.CreateInstance(), GMode::normal);
    EXPECT_EQ(static_cast<GListNode*>(node.get())->element().mode(), GMode::normal);
    EXPECT_EQ(static_cast<GListNode*>(node.get())->ownerList(), nullptr);
}

TEST_F(PtrListTest, InsertionsReportTheKindOfTheirPosition) {
    struct Case {
        GInsertPosition where;
        char reference;  // codes 3 and 4
        std::int32_t argument;
        const char* line;
        const char* order;
    };
    // Start: b, d, f; the inserted element is a.
    const Case cases[] = {
        {GInsertPosition::appendIfAbsent, 0, 7, "inserted 1 a - 7", "bdfa"},
        {GInsertPosition::atEnd, 0, 0, "inserted 1 a - 0", "bdfa"},
        {GInsertPosition::atFront, 0, 2, "inserted 2 a - 2", "abdf"},
        {GInsertPosition::after, 'b', 0, "inserted 3 a b 0", "badf"},
        {GInsertPosition::after, 'f', 0, "inserted 3 a f 0", "bdfa"},
        {GInsertPosition::before, 'b', 0, "inserted 4 a b 0", "abdf"},
        {GInsertPosition::before, 'f', 0, "inserted 4 a f 0", "bdaf"},
        {GInsertPosition::atIndex, 0, 0, "inserted 5 a - 0", "abdf"},
        {GInsertPosition::atIndex, 0, 2, "inserted 5 a - 2", "bdaf"},
        {GInsertPosition::atIndex, 0, 3, "inserted 5 a - 3", "bdfa"},
    };
    // An index names the place of the new node, so 2 puts a before f and 3, the count, appends it.
    // The argument also comes through unchanged in the record, as the 7 of `appendIfAbsent` shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("code ") + std::to_string(int(c.where)) + " " + c.order);
        GPtrList* list = make();
        fill(*list, "bdf");
        log.lines.clear();
        log.records.clear();
        log.attach(list->observers());
        GListIterator result;
        // Starting reversed shows that a successful insertion also resets the direction.
        result.setReverse(true);
        bool inserted = false;
        // The last parameter picks the overload: a node for the relative positions, a number for
        // the others.
        if (c.reference != 0) {
            inserted = list->insertAt(result, atom('a'), c.where, nodeOf(*list, c.reference));
        } else {
            inserted = list->insertAt(result, atom('a'), c.where, c.argument);
        }
        EXPECT_TRUE(inserted);
        EXPECT_EQ(log.joined(), c.line);
        EXPECT_EQ(order(*list), c.order);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].node, result.listNode());
        EXPECT_EQ(log.records[0].referenceNode,
                  c.reference == 0 ? nullptr : nodeOf(*list, c.reference));
        EXPECT_EQ(result.list(), list);
        EXPECT_EQ(result.element(), atom('a'));
        EXPECT_FALSE(result.reverse());
        EXPECT_TRUE(checkPtrList(*list));
    }
}

TEST_F(PtrListTest, RefusedInsertionsEmptyTheResultAndSendNothing) {
    GPtrList* list = make();
    GPtrList* other = make();
    fill(*list, "bd");
    fill(*other, "c");
    log.attach(list->observers());
    // The node is held before its removal, so it stays a live object that no longer belongs to a
    // list.
    GListNode* removed = nodeOf(*list, 'd');
    GAtomPtr keepRemoved(removed, GMode::normal);
    list->removeNode(removed);
    log.lines.clear();
    struct Case {
        const char* what;
        GAtom* element;
        GInsertPosition where;
        std::int32_t argument;
        GListNode* reference;
        bool byReference;
    };
    // With one element left, index 1 would still append and 2 is the first that is refused. Both
    // `after` with a number and `before` with a null node fail for lack of a reference, each
    // through its own overload.
    const Case cases[] = {
        {"no element", nullptr, GInsertPosition::atEnd, 0, nullptr, false},
        {"an unknown code", atom('a'), static_cast<GInsertPosition>(6), 0, nullptr, false},
        {"an index above the count", atom('a'), GInsertPosition::atIndex, 2, nullptr, false},
        {"a negative index", atom('a'), GInsertPosition::atIndex, -1, nullptr, false},
        {"after without a reference", atom('a'), GInsertPosition::after, 0, nullptr, false},
        {"before no node", atom('a'), GInsertPosition::before, 0, nullptr, true},
        {"a node of another list", atom('a'), GInsertPosition::after, 0, other->head(), true},
        {"a removed node", atom('a'), GInsertPosition::before, 0, removed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reversed iterator on a node: a refusal empties all three fields.
        GListIterator result(list, list->head(), true);
        const bool inserted = c.byReference
                                  ? list->insertAt(result, c.element, c.where, c.reference)
                                  : list->insertAt(result, c.element, c.where, c.argument);
        EXPECT_FALSE(inserted);
        EXPECT_EQ(result.listNode(), nullptr);
        EXPECT_EQ(result.list(), nullptr);
        EXPECT_FALSE(result.reverse());
        EXPECT_EQ(order(*list), "b");
        EXPECT_TRUE(log.lines.empty());
    }
    EXPECT_TRUE(checkPtrList(*list));
}

TEST_F(PtrListTest, TheFirstNodeAtIndexZeroIsHeadAndTail) {
    GPtrList* list = make();
    GListIterator result;
    // In an empty list index 0 equals the count, so it is accepted, and both ends have to be set
    // to the one node.
    ASSERT_TRUE(list->insertAt(result, atom('a'), GInsertPosition::atIndex, 0));
    EXPECT_EQ(list->head(), result.listNode());
    EXPECT_EQ(list->tail(), result.listNode());
    EXPECT_EQ(list->count(), 1u);
    EXPECT_TRUE(checkPtrList(*list));
}

TEST_F(PtrListTest, RemovalsAlwaysReportKindSix) {
    GPtrList* list = make();
    fill(*list, "abcb");
    log.attach(list->observers());
    // The removals go through the tail, the head twice and the last node, where both ends change
    // at once.
    list->removeNode(list->tail());
    list->removeNode(nodeOf(*list, 'a'));
    list->removeNode(nodeOf(*list, 'b'));
    EXPECT_EQ(order(*list), "c");
    list->removeNode(list->head());
    EXPECT_EQ(log.joined(),
              "before 6 b - 0\nremoved 6 b - 0\nbefore 6 a - 0\nremoved 6 a - 0\n"
              "before 6 b - 0\nremoved 6 b - 0\nbefore 6 c - 0\nremoved 6 c - 0");
    EXPECT_EQ(list->head(), nullptr);
    EXPECT_EQ(list->tail(), nullptr);
    EXPECT_EQ(list->count(), 0u);
    // Null is accepted and ignored: the log stays at two lines for each of the four removals.
    list->removeNode(nullptr);
    EXPECT_EQ(log.lines.size(), 8u);
}

TEST_F(PtrListTest, ARemovedNodeLosesElementLinksAndList) {
    GPtrList* list = make();
    fill(*list, "abc");
    // Without this handle the node would die with its removal and could not be looked at.
    GAtomPtr keep(nodeOf(*list, 'b'), GMode::normal);
    auto* node = static_cast<GListNode*>(keep.get());
    list->removeNode(node);
    EXPECT_EQ(node->element().get(), nullptr);
    EXPECT_EQ(node->nextNode(), nullptr);
    EXPECT_EQ(node->prevNode(), nullptr);
    EXPECT_EQ(node->ownerList(), nullptr);
    EXPECT_EQ(atom('b')->accessCount(), 1) << "only the fixture's pin is left";
    EXPECT_EQ(order(*list), "ac");
    EXPECT_TRUE(checkPtrList(*list));
}

TEST_F(PtrListTest, EraseRangeFollowsTheFirstIteratorsDirection) {
    struct Case {
        const char* what;
        int first;  // index of the first node
        int end;    // index of the end node, -1 for an empty end
        bool reverse;
        const char* left;
    };
    // The end node itself is not erased. Forwards from 1 to 3 takes b and c and leaves "adef";
    // backwards from 3 to 0 takes d, c and b and leaves "aef". An empty end means the end of the
    // list in the direction of the walk.
    const Case cases[] = {
        {"middle forwards", 1, 3, false, "adef"},  {"to the end", 2, -1, false, "ab"},
        {"backwards", 3, 0, true, "aef"},          {"backwards to the front", 2, -1, true, "def"},
        {"an empty range", 2, 2, false, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list is held by the case and not by `make`, because the access counts below would
        // otherwise include the lists of earlier cases.
        GAtomPtr hold(new GPtrList(), GMode::normal);
        auto* list = static_cast<GPtrList*>(hold.get());
        fill(*list, "abcdef");
        log.lines.clear();
        log.attach(list->observers());
        GListIterator first(list, GListAlgorithm::nodeAt(*list, c.first), c.reverse);
        GListIterator end;
        if (c.end >= 0) end = GListIterator(list, GListAlgorithm::nodeAt(*list, c.end));
        list->eraseRange(first, end);
        EXPECT_EQ(order(*list), c.left);
        // An erased node sends two lines; with "adef" left, two nodes of six are gone and four
        // lines are logged.
        EXPECT_EQ(log.lines.size(), 2 * (6 - std::string(c.left).size()));
        EXPECT_TRUE(checkPtrList(*list));
        for (const char e : std::string("abcdef"))
            EXPECT_EQ(atom(e)->accessCount(),
                      1 + std::count(c.left, c.left + std::string(c.left).size(), e));
    }
}

TEST_F(PtrListTest, ClearRemovesFromTheHead) {
    GPtrList* list = make();
    fill(*list, "abc");
    log.attach(list->observers());
    list->clear();
    EXPECT_EQ(log.joined(),
              "before 6 a - 0\nremoved 6 a - 0\nbefore 6 b - 0\nremoved 6 b - 0\n"
              "before 6 c - 0\nremoved 6 c - 0");
    list->clear();
    EXPECT_EQ(log.lines.size(), 6u);
    EXPECT_TRUE(checkPtrList(*list));
}

TEST_F(PtrListTest, StructuralAndContentsDescriptions) {
    GPtrList* list = make();
    fill(*list, "ba");
    // The structural pass writes the element mode, the count and two links to nodes; the contents
    // pass puts one handle per element between collection marks.
    RecordingArchive structure(1, GVisitMode::structural);
    list->describe(structure);
    EXPECT_EQ(structure.joined(), "UChar 3\nLong 2\nLink 1 atom\nLink 1 atom");
    RecordingArchive contents;
    list->describe(contents);
    EXPECT_EQ(contents.joined(),
              "BeginCollection 3 2\nUChar 3\nULong 2\nHandle 3 b\nHandle 3 a\nEndCollection");
    EXPECT_EQ(order(*list), "ba") << "a pass that only reads changes nothing";
    RecordingArchive node(1, GVisitMode::structural);
    // The head has a next node and a list but no previous node, hence the one empty pointer.
    list->head()->describe(node);
    EXPECT_EQ(node.joined(), "Handle 3 b\nLink 1 atom\nPointer -\nPointer atom");
}

TEST_F(PtrListTest, DescribeElementsGrowsAtTheEndAndShrinksFromTheFront) {
    struct Case {
        std::uint32_t count;
        const char* handedOut;
        const char* order;
    };
    // Start: a, b, c. The reader gives the nodes, in order, the elements handed out; nodes left
    // without one are dropped.
    const Case cases[] = {
        {3, "def", "def"}, {5, "defgh", "defgh"}, {5, "de", "de"},
        {1, "g", "g"},     {2, "", ""},           {0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + c.handedOut);
        GAtomPtr hold(new GPtrList(), GMode::normal);
        auto* list = static_cast<GPtrList*>(hold.get());
        fill(*list, "abc");
        GListNode* oldTail = list->tail();
        log.lines.clear();
        log.attach(list->observers());
        // The reader hands out the given atoms in order. With a count of 5 and only d and e to
        // give, the list grows to five nodes, three get nothing and are dropped, and "de" is left.
        ElementReader reader(1, atoms.pick(c.handedOut));
        list->describeElements(c.count, reader);
        EXPECT_EQ(order(*list), c.order);
        EXPECT_TRUE(log.lines.empty()) << "a description notifies nobody";
        EXPECT_TRUE(checkPtrList(*list));
        // With a count of 1 two nodes have to go. The tail's node is the one that stays and
        // receives g.
        if (c.count == 1 && list->head() != nullptr) {
            EXPECT_EQ(list->head(), oldTail) << "nodes leave from the front";
        }
        // No letter repeats in a case, so the count is the pin plus one if the list holds the
        // atom, and elements that were replaced are back at 1.
        for (const char e : std::string("abcdefgh"))
            EXPECT_EQ(atom(e)->accessCount(),
                      1 + (std::string(c.order).find(e) != std::string::npos));
    }
}

TEST_F(PtrListTest, ADyingElementLeavesTheList) {
    GPtrList* list = make(GMode::ringOnly);
    GAtomPtr a(new TestAtom(), GMode::normal);
    GAtomPtr b(new TestAtom(), GMode::normal);
    static_cast<TestAtom*>(a.get())->name = "x";
    static_cast<TestAtom*>(b.get())->name = "y";
    // x goes in twice around y, so its death has to remove two nodes that are not neighbours.
    for (GAtom* element : {a.get(), b.get(), a.get()}) {
        GListIterator at;
        list->insertAt(at, element, GInsertPosition::atEnd);
    }
    log.attach(list->observers());
    a.assign(nullptr);
    // The notices still name x, so they go out while the dying element can be read.
    EXPECT_EQ(log.joined(), "before 6 x - 0\nremoved 6 x - 0\nbefore 6 x - 0\nremoved 6 x - 0");
    EXPECT_EQ(list->count(), 1u);
    EXPECT_EQ(list->head()->element().get(), b.get());
    EXPECT_TRUE(checkPtrList(*list));
}

TEST_F(PtrListTest, ADyingElementOfAMembersListGoesThroughTheMember) {
    GListMember member(GMode::ringOnly);
    EXPECT_EQ(member.count(), 0u);
    EXPECT_EQ(member.begin().listNode(), nullptr);
    RecordingArchive contents;
    member.describe(contents);
    EXPECT_EQ(contents.joined(), "BeginCollection 2 0\nUChar 2\nULong 0\nEndCollection");
    EXPECT_EQ(member.existingList(), nullptr) << "an empty collection creates nothing";
    GAtomPtr a(new TestAtom(), GMode::normal);
    static_cast<TestAtom*>(a.get())->name = "x";
    GListIterator at;
    ASSERT_TRUE(member.insertAt(at, a.get(), GInsertPosition::atEnd));
    // The first insertion has created the list. Here the iterator supplies the reference node and
    // then takes the result, so it ends up on b.
    ASSERT_TRUE(member.insertAt(at, atom('b'), GInsertPosition::before, at.listNode()));
    GPtrList* list = member.existingList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->home(), &member);
    EXPECT_EQ(member.begin().element(), atom('b'));
    RecordLog memberLog;
    // The observers hang on the member's record, not the list's, so the lines show that the
    // removal takes the way through the member.
    memberLog.attach(member.observers());
    a.assign(nullptr);
    EXPECT_EQ(memberLog.joined(), "before 6 x - 0\nremoved 6 x - 0");
    EXPECT_EQ(member.count(), 1u);
    EXPECT_TRUE(checkPtrList(*list));
    member.clear();
    EXPECT_EQ(member.count(), 0u);
}

TEST_F(PtrListTest, CopyToAndClone) {
    GPtrList* list = make();
    GPtrList* target = make();
    fill(*list, "dbad");
    fill(*target, "c");
    // Copying a list to itself or to null does nothing; clearing the target first would otherwise
    // lose the elements.
    list->copyTo(list);
    list->copyTo(nullptr);
    EXPECT_EQ(order(*list), "dbad");
    log.attach(target->observers());
    // The target is cleared before the elements are appended one by one, so the log starts with c
    // leaving and ends with the last d arriving.
    list->copyTo(target);
    EXPECT_EQ(order(*target), "dbad");
    EXPECT_EQ(log.lines.front(), "before 6 c - 0");
    EXPECT_EQ(log.lines.back(), "inserted 1 d - 0");
    GAtomPtr cloneHold(list->clone(), GMode::normal);
    auto* clone = static_cast<GPtrList*>(cloneHold.get());
    EXPECT_EQ(order(*clone), "dbad");
    EXPECT_NE(clone->head(), list->head());
    EXPECT_EQ(clone->elementMode(), list->elementMode());
    EXPECT_TRUE(checkPtrList(*clone));
    EXPECT_TRUE(checkPtrList(*target));
    EXPECT_EQ(atom('d')->accessCount(), 7) << "the fixture's pin and two nodes in each list";
}

TEST_F(PtrListTest, AppendListMovesEveryNodeToTheNewList) {
    struct Case {
        const char* target;
        const char* source;
    };
    const Case cases[] = {{"ab", "cd"}, {"", "cd"}, {"ab", ""}, {"", ""}, {"a", "aba"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + "+" + c.source);
        GPtrList* target = make();
        GPtrList* source = make();
        fill(*target, c.target);
        fill(*source, c.source);
        // The tail is remembered because the nodes themselves move: afterwards the same object is
        // the target's tail.
        GListNode* sourceTail = source->tail();
        log.lines.clear();
        log.attach(target->observers());
        GListAlgorithm::instance().appendList(*target, *source);
        EXPECT_EQ(order(*target), std::string(c.target) + c.source);
        if (sourceTail != nullptr) {
            EXPECT_EQ(target->tail(), sourceTail);
        }
        EXPECT_EQ(target->count(), std::string(c.target).size() + std::string(c.source).size());
        EXPECT_EQ(source->count(), 0u);
        EXPECT_EQ(source->head(), nullptr);
        EXPECT_EQ(source->tail(), nullptr);
        // Every moved node names the list it is in now.
        EXPECT_TRUE(checkPtrList(*target));
        EXPECT_TRUE(checkPtrList(*source));
        // The target's observers are not told of the moved nodes, unlike with insertions.
        EXPECT_TRUE(log.lines.empty());
        // Appending a list to itself must leave it as it was, though a source is otherwise
        // emptied.
        GListAlgorithm::instance().appendList(*target, *target);
        EXPECT_EQ(order(*target), std::string(c.target) + c.source);
    }
}

TEST_F(PtrListTest, AppendListTakesTheNewListsModeAndState) {
    struct Case {
        const char* what;
        bool targetOpen;
        bool sourceOpen;
    };
    const Case cases[] = {{"open into open", true, true},
                          {"closed into open", true, false},
                          {"open into closed", false, true},
                          {"closed into closed", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A pin keeps a list in memory without keeping it open; the normal handles below decide
        // that.
        GAtomPtr targetPin(new GPtrList(GMode::normal), GMode::pin);
        GAtomPtr sourcePin(new GPtrList(GMode::normal | GMode::propagate), GMode::pin);
        auto* target = static_cast<GPtrList*>(targetPin.get());
        auto* source = static_cast<GPtrList*>(sourcePin.get());
        GAtomPtr targetOpen(target, GMode::normal);
        GAtomPtr sourceOpen(source, GMode::normal);
        fill(*target, "ab");
        fill(*source, "cd");
        if (!c.targetOpen) targetOpen.assign(nullptr);
        if (!c.sourceOpen) sourceOpen.assign(nullptr);
        GListAlgorithm::instance().appendList(*target, *source);
        // The target's state alone decides: with a closed target the elements of an open source
        // close as well, and those of a closed source open with an open target.
        for (const char e : std::string("abcd")) EXPECT_EQ(isClosed(*atom(e)), !c.targetOpen) << e;
        for (GListNode* node = target->head(); node != nullptr; node = node->nextNode())
            EXPECT_EQ(isClosed(*node), !c.targetOpen);
        EXPECT_TRUE(checkPtrList(*target));
        // Opening the target again has to reach the moved nodes as well as its own.
        targetOpen.assign(target);
        for (const char e : std::string("abcd")) EXPECT_FALSE(isClosed(*atom(e))) << e;
        EXPECT_TRUE(checkPtrList(*target));
    }
}

TEST_F(PtrListTest, ClosingAndReopeningSwitchEveryNodeAndElement) {
    GAtomPtr pin(new GPtrList(), GMode::pin);
    auto* list = static_cast<GPtrList*>(pin.get());
    {
        // The list is open just as long as this handle lives, so the end of the block closes it
        // with its elements still in it.
        GAtomPtr open(list, GMode::normal);
        fill(*list, "cabc");
    }
    EXPECT_TRUE(isClosed(*list));
    EXPECT_EQ(order(*list), "cabc");
    for (GAtom* element : atoms.pick("abc")) EXPECT_TRUE(isClosed(*element));
    for (GListNode* node = list->head(); node != nullptr; node = node->nextNode())
        EXPECT_TRUE(isClosed(*node));
    {
        GAtomPtr reopen(list, GMode::normal);
        for (GAtom* element : atoms.pick("abc")) EXPECT_FALSE(isClosed(*element));
        for (GListNode* node = list->head(); node != nullptr; node = node->nextNode())
            EXPECT_FALSE(isClosed(*node));
        EXPECT_TRUE(checkPtrList(*list));
        GListIterator at;
        // An element added while the list is open has to follow it when it closes at the end of
        // the block.
        list->insertAt(at, atom('d'), GInsertPosition::atFront);
    }
    EXPECT_TRUE(isClosed(*atom('d')));
    EXPECT_EQ(order(*list), "dcabc");
}

TEST_F(PtrListTest, SetElementModeReachesEveryNode) {
    GPtrList* list = make();
    fill(*list, "abca");
    // Propagate stays with the list, and the node handles get the mode without it.
    list->setElementMode(GMode::counted | GMode::propagate);
    EXPECT_EQ(list->elementMode(), GMode::counted | GMode::propagate);
    for (GListNode* node = list->head(); node != nullptr; node = node->nextNode())
        EXPECT_EQ(node->element().mode(), GMode::counted);
    EXPECT_EQ(atom('a')->accessCount(), 3) << "still counted, out of the ring";
    // Counted handles keep the access but are in no ring, and the fixture's pin is not in it
    // either, which leaves 0. Normal mode below puts the two handles on a back.
    EXPECT_EQ(detail::AtomInternals::ringSize(*atom('a')), 0);
    EXPECT_TRUE(checkPtrList(*list));
    list->setElementMode(GMode::normal);
    EXPECT_EQ(detail::AtomInternals::ringSize(*atom('a')), 2);
}

// A switch that lets an element close removes its node amid the walk; the walk must go on
// from a node that is still there and switch every node left.
TEST_F(PtrListTest, ASwitchThatDropsANodeStillReachesTheNodesAfterIt) {
    struct Case {
        const char* what;
        bool byAppending;
    };
    for (const Case c : {Case{"setElementMode", false}, Case{"appendList", true}}) {
        SCOPED_TRACE(c.what);
        // In the first case the list switches its own elements. In the second an empty ring-only
        // list takes over the nodes of a normal one, whose handles have to change mode on the way.
        GPtrList* list = make(c.byAppending ? GMode::ringOnly : GMode::normal);
        GPtrList* source = c.byAppending ? make(GMode::normal) : list;
        fill(*source, "abc");
        // Declared first: the closes at the end of the case still reach it.
        RecordLog changes;
        changes.attach(list->observers());
        // "b" stays open only through the list: a ring-only holder loses it when it closes.
        std::vector<GAtomPtr> open;
        // The node of b goes at the moment its own handle is switched; a walk that relied on it
        // for its position could not reach c.
        for (GAtom* element : atoms.pick("ac")) open.emplace_back(element, GMode::normal);
        if (c.byAppending) {
            GListAlgorithm::instance().appendList(*list, *source);
        } else {
            list->setElementMode(GMode::ringOnly);
        }
        EXPECT_EQ(order(*list), "ac");
        EXPECT_EQ(list->count(), 2u);
        EXPECT_EQ(list->elementMode(), GMode::ringOnly);
        for (GListNode* node = list->head(); node != nullptr; node = node->nextNode())
            EXPECT_EQ(node->element().mode(), GMode::ringOnly) << atomName(node->element().get());
        EXPECT_EQ(atom('c')->accessCount(), 2) << "the fixture's pin and the test's handle";
        // The removal of b sends two records, before and after; the switch itself sends none.
        ASSERT_EQ(changes.records.size(), 2u) << changes.joined();
        EXPECT_EQ(changes.records[0].element, atom('b'));
        EXPECT_TRUE(checkPtrList(*list));
    }
}

TEST_F(PtrListTest, IteratorsWalkBothWaysAndEmptyOffTheEnds) {
    GPtrList* list = make();
    fill(*list, "abc");
    std::string forwards;
    for (GListIterator it(list); it.listNode() != nullptr; it.step())
        forwards += atomName(it.element());
    EXPECT_EQ(forwards, "abc");
    std::string backwards;
    for (GListIterator it(list, list->tail(), true); it.listNode() != nullptr; it.step())
        backwards += atomName(it.element());
    EXPECT_EQ(backwards, "cba");
    GListIterator last(list, list->tail());
    last.step();
    EXPECT_EQ(last.listNode(), nullptr);
    EXPECT_EQ(last.list(), nullptr);
    GIterator generic = list->begin();
    generic.step();
    EXPECT_EQ(generic.element(), atom('b')) << "a list walks as any container";
    GListIterator onRemoved(list, nodeOf(*list, 'b'));
    // Nothing else holds the node, so it is freed here while the iterator still stands on it.
    list->removeNode(nodeOf(*list, 'b'));
    EXPECT_EQ(onRemoved.listNode(), nullptr) << "the freed node empties the iterator";
    EXPECT_EQ(GListIterator(nullptr).list(), nullptr);
}

TEST_F(PtrListTest, TheAlgorithmAndAccessorObjectsWorkOnAnyList) {
    const GListAlgorithm& algorithm = GListAlgorithm::instance();
    const GListAccessor& ends = GListAccessor::instance();
    const GListNodeAccessor& links = GListNodeAccessor::instance();
    GPtrList* list = make();
    struct Step {
        GInsertPosition where;
        char element;
        int reference;  // index of the reference node for codes 3 and 4, else the index
        bool accepted;
        const char* order;
    };
    // The steps build on one another. Element d goes after index 2 of "acb", which is b, and makes
    // "acbd". The algorithm refuses `appendIfAbsent`, although the list's own `insertAt` takes it.
    const Step steps[] = {
        {GInsertPosition::atEnd, 'b', 0, true, "b"},
        {GInsertPosition::atFront, 'a', 0, true, "ab"},
        {GInsertPosition::atIndex, 'c', 1, true, "acb"},
        {GInsertPosition::after, 'd', 2, true, "acbd"},
        {GInsertPosition::before, 'e', 0, true, "eacbd"},
        {GInsertPosition::appendIfAbsent, 'f', 0, false, "eacbd"},
        {GInsertPosition::atIndex, 'f', 9, false, "eacbd"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.order);
        // The handle owns the node until a link does, so a refused node goes at the end of the
        // round.
        GAtomPtr node(list->createNode(atom(s.element), nullptr, nullptr), GMode::normal);
        auto* listNode = static_cast<GListNode*>(node.get());
        const bool accepted =
            needsReference(s.where)
                ? algorithm.insertRelative(*list, listNode, s.where,
                                           GListAlgorithm::nodeAt(*list, s.reference))
                : algorithm.insert(*list, listNode, s.where, s.reference);
        EXPECT_EQ(accepted, s.accepted);
        EXPECT_EQ(order(*list), s.order);
        EXPECT_EQ(algorithm.count(*list), std::string(s.order).size());
        EXPECT_TRUE(checkPtrList(*list));
    }
    // A position without a reference is refused here and has to go through `insert`.
    EXPECT_FALSE(algorithm.insertRelative(*list, list->head(), GInsertPosition::atEnd, nullptr));
    EXPECT_EQ(ends.headOf(*list), list->head());
    EXPECT_EQ(ends.tailOf(*list), list->tail());
    EXPECT_EQ(ends.countOf(*list), 5u);
    EXPECT_EQ(links.nextOf(list->head()), list->head()->nextNode());
    EXPECT_EQ(links.previousOf(list->tail()), list->tail()->prevNode());

    // The returned handle keeps the node, which has lost its list but, unlike after `removeNode`,
    // still has its element.
    GAtomPtr taken = algorithm.removeAt(*list, 1);
    EXPECT_EQ(static_cast<GListNode*>(taken.get())->element().get(), atom('a'));
    EXPECT_EQ(static_cast<GListNode*>(taken.get())->ownerList(), nullptr);
    // Four nodes are left, so index 4 is one past the last and gives an empty handle.
    EXPECT_EQ(algorithm.removeAt(*list, 4).get(), nullptr);
    EXPECT_EQ(order(*list), "ecbd");
    algorithm.remove(*list, list->tail());
    EXPECT_EQ(order(*list), "ecb");
    EXPECT_TRUE(checkPtrList(*list));

    // Relinking by hand through the accessors: swap the first two nodes.
    GAtomPtr first(list->head(), GMode::normal);
    // The two handles keep both nodes alive while the links that own them are taken apart.
    GAtomPtr second(list->head()->nextNode(), GMode::normal);
    auto* e = static_cast<GListNode*>(first.get());
    auto* c = static_cast<GListNode*>(second.get());
    // The successor of c, here b, must be read before c is linked to e, so the first two steps
    // come before `setNextOf(c, e)`. From "ecb" the swap gives "ceb".
    links.setNextOf(e, c->nextNode());
    links.setPreviousOf(c->nextNode(), e);
    links.setNextOf(c, e);
    links.setPreviousOf(e, c);
    links.setPreviousOf(c, nullptr);
    ends.setHeadOf(*list, c);
    EXPECT_EQ(order(*list), "ceb");
    EXPECT_TRUE(checkPtrList(*list));
    ends.setCountOf(*list, 3);

    algorithm.clear(*list);
    EXPECT_EQ(list->count(), 0u);
    EXPECT_EQ(ends.headOf(*list), nullptr);
    EXPECT_TRUE(checkPtrList(*list));
}

TEST_F(PtrListTest, ObserversHearOfAChangeBeforeTheJournal) {
    TrackingDatabase database;
    // Everything adopted into the database goes before it does.
    GAtomPtr a(named("a"), GMode::normal);
    GAtomPtr b(named("b"), GMode::normal);
    GAtomPtr hold(new GPtrList(), GMode::normal);
    auto* list = static_cast<GPtrList*>(hold.get());
    list->setDatabase(&database);
    list->setFlag(GAtomFlag::journaled);
    std::vector<std::size_t> entriesSeen;
    for (auto which : {GObserverRecord::List::inserted, GObserverRecord::List::removed})
        GNotifyList::ensure(list->observers().list(which), 0).add([&](std::int32_t, void*) {
            entriesSeen.push_back(database.tracker.entries.size());
        });
    for (GAtom* element : {a.get(), b.get()}) {
        GListIterator at;
        list->insertAt(at, element, GInsertPosition::atEnd);
    }
    // Held, so its entries stay: a node's death takes its entries out of the journal.
    GAtomPtr removed(list->head(), GMode::normal);
    list->removeNode(list->head());
    // The two insertions see 0 and 1 entries and the removal sees 2, so an entry is added after
    // the observers have been told.
    EXPECT_EQ(entriesSeen, (std::vector<std::size_t>{0, 1, 2}));
    ASSERT_EQ(database.tracker.entries.size(), 3u);
    auto* removal = dynamic_cast<GContainerRemoveEntry*>(database.tracker.entries[2].get());
    ASSERT_NE(removal, nullptr);
    // The entry keeps the kind `unrecorded`, while observers of a removal are given kind 6.
    EXPECT_EQ(removal->record().kind, GChangeKind::unrecorded);
    EXPECT_EQ(removal->container(), list);
    // The entries go first, then the node and the list, while the database and the vector that the
    // callbacks write to still exist.
    database.tracker.entries.clear();
    removed.assign(nullptr);
    hold.assign(nullptr);
}

TEST_F(PtrListTest, VerifyNamesTheNodeAndTheNumbersThatDisagree) {
    GPtrList* list = make();
    fill(*list, "abc");
    ASSERT_TRUE(list->verify()) << list->verify().problem;
    EXPECT_EQ(list->verify().count, 3u);
    GListNode* first = list->head();
    GListNode* second = first->nextNode();
    // Nodes are counted from 1 in the messages, so the second one is node 2.
    const std::string secondName = "node 2 (" + describeAtom(second) + ")";
    struct Case {
        std::function<void()> spoil;
        std::function<void()> mend;
        std::string problem;
    };
    // Each case breaks one thing on the middle node and puts it back, so the next case starts from
    // an intact list. Mode 11 is normal, 3, with 8 for `notifyOnRelease`. Cutting the next link
    // ends the walk at 2 nodes.
    const Case cases[] = {
        {[&] { second->setPrevNode(nullptr); }, [&] { second->setPrevNode(first); },
         secondName + " names none as its previous node, not " + describeAtom(first)},
        {[&] { second->setOwnerList(nullptr); }, [&] { second->setOwnerList(list); },
         secondName + " names the list none"},
        // A mode that keeps the access, so the element stays where it is.
        {[&] { second->setElementMode(GMode::normal | GMode::notifyOnRelease); },
         [&] { second->setElementMode(GMode::normal); },
         secondName + " holds its element in mode 11, the list's is mode 3"},
        {[&] { second->setNextNode(nullptr); }, [&] { second->setNextNode(list->tail()); },
         "walked 2 nodes, the count is 3"},
    };
    // The last case cuts a link that holds the third node; this handle keeps the node there for
    // the mend.
    GAtomPtr keepThird(list->tail(), GMode::normal);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        c.spoil();
        const GContainerCheck check = list->verify();
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_FALSE(checkPtrList(*list)) << "the test helper reports the same";
        c.mend();
        EXPECT_TRUE(list->verify()) << list->verify().problem;
    }
}

/// Random operations on two lists and standard-library models of them, checked completely
/// after every step.
void runRandomSequence(unsigned seed) {
    // The atoms come first so that they outlive the lists, which are destroyed before them.
    OrderedAtoms atoms(20);
    GAtomPtr holdA(new GPtrList(), GMode::normal);
    GAtomPtr holdB(new GPtrList(), GMode::normal);
    GPtrList* lists[] = {static_cast<GPtrList*>(holdA.get()), static_cast<GPtrList*>(holdB.get())};
    std::list<GAtom*> models[2];
    std::mt19937 random(seed);
    auto nodeAt = [](GPtrList& list, std::size_t index) {
        return GListAlgorithm::nodeAt(list, static_cast<std::uint32_t>(index));
    };
    auto modelAt = [](std::list<GAtom*>& model, std::size_t index) {
        return std::next(model.begin(), static_cast<std::ptrdiff_t>(index));
    };
    for (int step = 0; step < 500; ++step) {
        SCOPED_TRACE(step);
        const std::size_t which = random() % 2;
        GPtrList& list = *lists[which];
        std::list<GAtom*>& model = models[which];
        GAtom* element = atoms[random() % atoms.size()];
        const std::size_t size = model.size();
        switch (random() % 8) {
            case 0:
            case 1:
            case 2: {
                const auto where = static_cast<GInsertPosition>(random() % 6);
                GListIterator result;
                if (needsReference(where)) {
                    if (size == 0) break;
                    const std::size_t index = random() % size;
                    ASSERT_TRUE(list.insertAt(result, element, where, nodeAt(list, index)));
                    auto at = modelAt(model, index);
                    model.insert(where == GInsertPosition::after ? std::next(at) : at, element);
                } else {
                    // Drawn from 0 to size + 1, the index misses by one at times: with 3 elements
                    // 0 to 3 fit and 4 is refused. The other positions accept whatever number
                    // comes.
                    const auto index = static_cast<std::int32_t>(random() % (size + 2));
                    const bool fits = where != GInsertPosition::atIndex ||
                                      static_cast<std::size_t>(index) <= size;
                    ASSERT_EQ(list.insertAt(result, element, where, index), fits);
                    if (!fits) break;
                    if (where == GInsertPosition::atFront) {
                        model.push_front(element);
                    } else if (where == GInsertPosition::atIndex) {
                        model.insert(modelAt(model, static_cast<std::size_t>(index)), element);
                    } else {
                        // `appendIfAbsent` lands here too, and the element is appended even when
                        // the list has it already.
                        model.push_back(element);
                    }
                }
                ASSERT_EQ(result.element(), element);
                break;
            }
            case 3:
                if (size == 0) break;
                {
                    const std::size_t index = random() % size;
                    list.removeNode(nodeAt(list, index));
                    model.erase(modelAt(model, index));
                }
                break;
            case 4: {
                if (size == 0) break;
                std::size_t from = random() % size;
                // The slice is half open. With 5 elements and `from` 2, `to` runs from 2 to 5, so
                // it can be empty or reach the end.
                std::size_t to = from + random() % (size - from + 1);
                // The direction is drawn at random and must not change what is left.
                eraseListSlice(list, from, to, random() % 2 == 1);
                model.erase(modelAt(model, from), modelAt(model, to));
                break;
            }
            case 5: {
                GPtrList& other = *lists[1 - which];
                // The other list is emptied, which `splice` mirrors in its model; that is why both
                // lists are checked after a step.
                GListAlgorithm::instance().appendList(list, other);
                model.splice(model.end(), models[1 - which]);
                break;
            }
            case 6: {
                // The count runs from 0 to 5 and the atoms from 0 to 6, so either can run short.
                // With a count of 5 and two atoms two elements are left; with 2 and six, the first
                // two.
                const std::uint32_t count = random() % 6;
                std::vector<GAtom*> handedOut;
                for (std::size_t i = random() % 7; i > 0; --i)
                    handedOut.push_back(atoms[random() % atoms.size()]);
                ElementReader reader(1, handedOut);
                list.describeElements(count, reader);
                handedOut.resize(std::min<std::size_t>(count, handedOut.size()));
                model.assign(handedOut.begin(), handedOut.end());
                break;
            }
            case 7:
                // A clear comes about once in 80 steps, so the lists have time to grow.
                if (random() % 10 == 0) {
                    list.clear();
                    model.clear();
                }
                break;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(checkPtrList(*lists[i])) << "list " << i;
            ASSERT_EQ(elementsInOrder(*lists[i]),
                      std::vector<GAtom*>(models[i].begin(), models[i].end()))
                << "list " << i;
        }
        for (std::size_t i = 0; i < atoms.size(); ++i) {
            // An atom can be in both lists and several times in each, so occurrences are summed
            // before the pin's 1 is added.
            const auto held = std::count(models[0].begin(), models[0].end(), atoms[i]) +
                              std::count(models[1].begin(), models[1].end(), atoms[i]);
            ASSERT_EQ(atoms[i]->accessCount(), 1 + held) << "element access count";
        }
    }
}

TEST_F(PtrListTest, RandomOperationsMatchAStandardModel) {
    // Fixed seeds make a failure repeatable, and the trace names the seed. A failed assertion ends
    // just the run of that seed.
    for (const unsigned seed : {5u, 23u, 101u}) {
        SCOPED_TRACE(seed);
        runRandomSequence(seed);
    }
}

}  // namespace
}  // namespace orv::testing
