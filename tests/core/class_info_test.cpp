/*
 * Checks the registry of class descriptors: namespaces matched without regard to case, the chain
 * of classes in each namespace, the list of descriptors per class, kinship between descriptors and
 * creation of instances. A descriptor enters the registry when a GClassRegistration is made for it
 * and leaves when that object is destroyed, so tests steer the order through scopes and optionals.
 * The registry is shared by the whole program, which is why counts are compared with an earlier
 * value and each test must leave nothing registered.
 */
#include "orv/core/class_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::TestAtom;

// Classes of these tests' own, so that registering and unregistering their descriptors never
// disturbs the descriptors the program registered at start-up.
class RegBase : public GAtom {};
class RegDerived : public RegBase {};
class RegOther : public GAtom {};

// These are built at compile time and join no list by themselves. Their namespace is spelled in
// three different ways across the descriptors, so that registering them together also tests the
// matching without case.
constinit GClassDescriptor<RegBase> regBase{"RegTest", "RegBase", "RB", &GAtom::classDescriptor, 1};
constinit GClassDescriptor<RegDerived> regDerived{"REGTEST", "RegDerived", "RD", &regBase, 2};
// A second and a third descriptor standing for RegBase, as a newer version of a class would.
constinit GClassDescriptor<RegBase> regBaseV2{"regtest", "RegBase", "RB", &GAtom::classDescriptor,
                                              2};
constinit GClassDescriptor<RegBase> regBaseV3{"RegTest", "RegBase", "RB", &GAtom::classDescriptor,
                                              3};
// The base is null although the C++ class derives from GAtom. IsKindOf follows the descriptors'
// links, so this one is not of GAtom's kind.
constinit GClassDescriptor<RegOther> regOther{"RegOther", "RegOther", "RO", nullptr, 1};

// Alias pairs: aliasA names aliasB; aliasB derives from aliasBase; aliasChild derives from
// aliasA.
constinit GClassInfo aliasBase{"RegTest", "AliasBase", "AB", nullptr, 1};
constinit GClassInfo aliasB{"RegTest", "AliasB", "B", &aliasBase, 1};
// The alias is named on this side alone; `aliasB` knows nothing of it, yet kinship must hold in
// both directions.
constinit GClassInfo aliasA{"RegTest", "AliasA", "A", nullptr, 1, &aliasB};
constinit GClassInfo aliasChild{"RegTest", "AliasChild", "AC", &aliasA, 1};

// Uses GClassInfo itself, without a C++ class behind it, so it has no registration list and
// creates a plain GAtom. The two flags differ so that a mix-up would show.
constinit GClassInfo bare{"RegTest", "Bare", "Br", nullptr, 1, nullptr, GClassFlags{false, true}};

// Lists a namespace's classes from the most recently registered one. `ns` must not be null, so
// callers check the result of find first.
std::vector<const GClassInfo*> chainOf(const GClassNamespace* ns) {
    std::vector<const GClassInfo*> chain;
    for (const GClassInfo* info = ns->firstClass(); info != nullptr; info = info->nextInNamespace())
        chain.push_back(info);
    return chain;
}

std::vector<const GClassInfo*> listNewestFirst(const GClassInfoList& list) {
    std::vector<const GClassInfo*> order;
    for (const GClassInfo* info = list.newest(); info != nullptr; info = info->next())
        order.push_back(info);
    return order;
}

// Walks the opposite way from listNewestFirst. The two use separate links, so a removal that mends
// one direction alone shows up when both are compared.
std::vector<const GClassInfo*> listOldestFirst(const GClassInfoList& list) {
    std::vector<const GClassInfo*> order;
    for (const GClassInfo* info = list.oldest(); info != nullptr; info = info->previous())
        order.push_back(info);
    return order;
}

// Includes the namespaces the program registered at start-up, so the number means something just
// as a difference.
std::size_t namespaceCount() {
    std::size_t count = 0;
    for (const GClassNamespace* ns = GClassNamespace::first(); ns != nullptr; ns = ns->next())
        ++count;
    return count;
}

TEST(ClassRegistry, ProgramClassesAreRegisteredUnderTheirNamespaces) {
    ASSERT_NE(GClassNamespace::find("ORV"), nullptr);
    ASSERT_NE(GClassNamespace::find("TEST"), nullptr);
    EXPECT_EQ(GAtom::classDescriptor.namespaceNode(), GClassNamespace::find("orv"));
    EXPECT_EQ(TestAtom::classDescriptor.namespaceNode(), GClassNamespace::find("Test"));
    EXPECT_EQ(GAtom::classDescriptor.className(), "GAtom");
    EXPECT_EQ(GAtom::classDescriptor.tag(), "Bs");
    EXPECT_EQ(GAtom::classDescriptor.base(), nullptr);
    // Holds because every registration in the other tests ends with its scope; one left over would
    // make this fail.
    EXPECT_EQ(GClassNamespace::find("RegTest"), nullptr) << "test descriptors leaked";
}

TEST(ClassRegistry, NamespacesMatchWithoutCaseAndKeepTheFirstSpelling) {
    const std::size_t before = namespaceCount();
    {
        const GClassRegistration first(regBase);
        // "REGTEST" must land in the namespace "RegTest" made just before, so the count rises by
        // one for two descriptors, and the name keeps the spelling that came first.
        const GClassRegistration second(regDerived);  // "REGTEST"
        EXPECT_EQ(namespaceCount(), before + 1);
        GClassNamespace* ns = GClassNamespace::find("rEgTeSt");
        ASSERT_NE(ns, nullptr);
        EXPECT_EQ(ns->name(), "RegTest");
        EXPECT_EQ(ns->copyName(), "RegTest");
        EXPECT_EQ(regBase.namespaceNode(), ns);
        EXPECT_EQ(regDerived.namespaceNode(), ns);
        EXPECT_EQ(GClassNamespace::first(), ns) << "a new namespace goes to the head of the list";
    }
    EXPECT_EQ(GClassNamespace::find("RegTest"), nullptr);
    EXPECT_EQ(namespaceCount(), before);
    // The descriptors outlive their registrations, so their links must be cleared on leaving for
    // them to be registered again by a later test.
    EXPECT_FALSE(regBase.isRegistered());
    EXPECT_EQ(regBase.nextInNamespace(), nullptr);
}

TEST(ClassRegistry, CaseFoldingIsAsciiOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The bracket and brace, the at sign and backquote, and the two high bytes each differ by
    // 0x20, just as "A" and "a" do, but are not ASCII letters. Folding by that bit alone would
    // wrongly make them equal.
    const Case cases[] = {
        {"ORV", "orv", true},    {"RegTest", "REGTEST", true},
        {"", "", true},          {"ORV", "ORV2", false},
        {"[", "{", false},       {"@", "`", false},
        {"\xC4", "\xE4", false}, {"\xC4", "\xC4", true},
        {"ORV", "OR", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }
}

TEST(ClassRegistry, NamespaceChainIsNewestFirstAndSurvivesAnyRemovalOrder) {
    // Optionals let the test end each registration at a chosen moment, in an order that nested
    // scopes could not give.
    std::optional<GClassRegistration> base(std::in_place, regBase);
    std::optional<GClassRegistration> derived(std::in_place, regDerived);
    std::optional<GClassRegistration> plain(std::in_place, bare);
    GClassNamespace* ns = GClassNamespace::find("RegTest");
    ASSERT_NE(ns, nullptr);
    EXPECT_EQ(chainOf(ns), (std::vector<const GClassInfo*>{&bare, &regDerived, &regBase}));

    derived.reset();  // from the middle
    EXPECT_EQ(chainOf(ns), (std::vector<const GClassInfo*>{&bare, &regBase}));
    EXPECT_FALSE(regDerived.isRegistered());
    plain.reset();  // the head
    EXPECT_EQ(chainOf(ns), (std::vector<const GClassInfo*>{&regBase}));
    EXPECT_EQ(GClassNamespace::find("RegTest"), ns) << "the namespace lives while a class is left";
    base.reset();
    // Looks the namespace up again instead of using `ns`, because the node goes with its last
    // class.
    EXPECT_EQ(GClassNamespace::find("RegTest"), nullptr);
}

TEST(ClassRegistry, NamespaceInTheMiddleOfTheListIsUnlinked) {
    std::optional<GClassRegistration> first(std::in_place, regBase);    // "RegTest"
    std::optional<GClassRegistration> second(std::in_place, regOther);  // "RegOther"
    ASSERT_EQ(GClassNamespace::first()->name(), "RegOther");
    // The list runs RegOther, RegTest, then the program's namespaces. Finding "ORV" afterwards
    // shows that RegOther was joined to what lay behind the removed one.
    first.reset();
    EXPECT_EQ(GClassNamespace::find("RegTest"), nullptr);
    EXPECT_EQ(GClassNamespace::first()->name(), "RegOther");
    EXPECT_NE(GClassNamespace::find("ORV"), nullptr);
    second.reset();
    EXPECT_EQ(GClassNamespace::find("RegOther"), nullptr);
    EXPECT_NE(GClassNamespace::find("ORV"), nullptr);
    EXPECT_NE(GClassNamespace::find("TEST"), nullptr);
}

TEST(ClassRegistry, ClassListLinksNewestToOldest) {
    // The list belongs to the class, not to a registration, so it can be fetched while it is still
    // empty.
    GClassInfoList* list = regBase.RegistrationList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(regBaseV2.RegistrationList(), list) << "one list per class";
    EXPECT_NE(regDerived.RegistrationList(), list);
    ASSERT_EQ(list->newest(), nullptr);

    std::optional<GClassRegistration> v1(std::in_place, regBase);
    EXPECT_EQ(list->newest(), &regBase);
    EXPECT_EQ(list->oldest(), &regBase);
    std::optional<GClassRegistration> v2(std::in_place, regBaseV2);
    std::optional<GClassRegistration> v3(std::in_place, regBaseV3);
    using Order = std::vector<const GClassInfo*>;
    EXPECT_EQ(listNewestFirst(*list), (Order{&regBaseV3, &regBaseV2, &regBase}));
    EXPECT_EQ(listOldestFirst(*list), (Order{&regBase, &regBaseV2, &regBaseV3}));

    struct Step {
        std::optional<GClassRegistration>* leaving;
        Order newestFirst;
    };
    // Middle, then newest, then the last one.
    const Step steps[] = {
        {&v2, {&regBaseV3, &regBase}},
        {&v3, {&regBase}},
        {&v1, {}},
    };
    for (const Step& step : steps) {
        step.leaving->reset();
        EXPECT_EQ(listNewestFirst(*list), step.newestFirst);
        // The expected order is given once and reversed for the other walk: {V3, V1} must read as
        // {V1, V3} from the oldest end.
        Order reversed(step.newestFirst.rbegin(), step.newestFirst.rend());
        EXPECT_EQ(listOldestFirst(*list), reversed);
    }
    EXPECT_EQ(list->newest(), nullptr);
    EXPECT_EQ(list->oldest(), nullptr);
    for (const GClassInfo* info : {&regBase, &regBaseV2, &regBaseV3}) {
        EXPECT_EQ(info->next(), nullptr);
        EXPECT_EQ(info->previous(), nullptr);
    }
}

TEST(ClassRegistry, OldestLeavingFirstMovesTheOldestEnd) {
    std::optional<GClassRegistration> v1(std::in_place, regBase);
    std::optional<GClassRegistration> v2(std::in_place, regBaseV2);
    // Removing the oldest while a newer one stays is the case the steps above leave out: the
    // oldest end must move from `regBase` to `regBaseV2`, which then has no neighbour on either
    // side.
    v1.reset();
    GClassInfoList* list = regBase.RegistrationList();
    EXPECT_EQ(list->newest(), &regBaseV2);
    EXPECT_EQ(list->oldest(), &regBaseV2);
    EXPECT_EQ(regBaseV2.next(), nullptr);
    EXPECT_EQ(regBaseV2.previous(), nullptr);
}

TEST(ClassRegistry, BareDescriptorJoinsItsNamespaceWithoutAList) {
    const GClassRegistration registration(bare);
    EXPECT_EQ(bare.RegistrationList(), nullptr);
    EXPECT_TRUE(bare.isRegistered());
    EXPECT_EQ(bare.namespaceNode(), GClassNamespace::find("RegTest"));
    EXPECT_FALSE(bare.ClassFlagA());
    EXPECT_TRUE(bare.ClassFlagB());
    EXPECT_FALSE(GAtom::classDescriptor.ClassFlagB());
}

TEST(ClassRegistry, IsKindOf) {
    struct Case {
        const GClassInfo* tested;
        const GClassInfo* candidate;
        bool kindOf;
        const char* why;
    };
    // None of this test's own descriptors is registered here, so the answers come from base and
    // alias links alone. For `aliasChild` against `aliasB`, the search goes up to `aliasA` and
    // finds `aliasB` as its alias. For `aliasA` against `aliasBase` it fails, since reaching
    // `aliasBase` would mean going on from the alias to its base.
    const Case cases[] = {
        {&GAtom::classDescriptor, &GAtom::classDescriptor, true, "reflexive"},
        {&regDerived, &regDerived, true, "reflexive"},
        {&regDerived, &regBase, true, "direct base"},
        {&regDerived, &GAtom::classDescriptor, true, "base of the base"},
        {&regBase, &regDerived, false, "a base is not of its derived kind"},
        {&GAtom::classDescriptor, &regBase, false, "the root derives from nothing"},
        {&TestAtom::classDescriptor, &GAtom::classDescriptor, true, "test atom is an atom"},
        {&TestAtom::classDescriptor, &regBase, false, "unrelated classes"},
        {&regBaseV2, &regBase, false, "two descriptors of one class are not aliases"},
        {&regOther, &GAtom::classDescriptor, false, "no base given"},
        {&GAtom::classDescriptor, nullptr, false, "no candidate"},
        {&aliasA, &aliasB, true, "own alias"},
        {&aliasB, &aliasA, true, "the other side names this one"},
        {&aliasChild, &aliasB, true, "alias of a base"},
        {&aliasA, &aliasBase, false, "the alias's base chain is not searched"},
        {&aliasBase, &aliasA, false, "a base is not of its derived's alias kind"},
        {&aliasB, &aliasChild, false, "alias does not reach derived classes"},
    };
    for (const Case& c : cases) {
        // The row without a candidate has no class name to print, so the message uses "null" there
        // instead of following the pointer.
        EXPECT_EQ(c.tested->IsKindOf(c.candidate), c.kindOf)
            << c.tested->className() << " of "
            << (c.candidate ? std::string(c.candidate->className()) : "null") << ": " << c.why;
    }
}

// Takes the number of live TestAtoms when the fixture is built and compares it in TearDown, after
// the test's local handles are gone, so an instance left alive fails the test.
class CreateInstance : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(TestAtom::liveCount(), liveBefore_); }

private:
    std::int64_t liveBefore_ = TestAtom::liveCount();
};

TEST_F(CreateInstance, BareDescriptorCreatesAPlainAtom) {
    const GAtomPtr atom(bare.CreateInstance());
    ASSERT_NE(atom.get(), nullptr);
    const GAtom& created = *atom;
    // Applied to a reference to a polymorphic object, typeid gives the dynamic type, so this
    // demands exactly GAtom, where a dynamic_cast would also accept a derived class.
    EXPECT_EQ(typeid(created), typeid(GAtom));
    EXPECT_EQ(atom->classInfo(), &GAtom::classDescriptor);
    EXPECT_EQ(atom->accessCount(), 1) << "a new instance comes with no accesses of its own";
}

TEST_F(CreateInstance, ClassDescriptorCreatesItsClass) {
    const std::int64_t before = TestAtom::liveCount();
    {
        const GAtomPtr atom(TestAtom::classDescriptor.CreateInstance());
        ASSERT_NE(dynamic_cast<TestAtom*>(atom.get()), nullptr);
        EXPECT_EQ(atom->classInfo(), &TestAtom::classDescriptor);
        EXPECT_EQ(atom->accessCount(), 1);
        EXPECT_EQ(TestAtom::liveCount(), before + 1);
    }
    EXPECT_EQ(TestAtom::liveCount(), before);
    // `regDerived` is not registered at this point, so creating an instance must work from the
    // descriptor alone.
    const GAtomPtr derived(regDerived.CreateInstance());
    const GAtom& created = *derived;
    EXPECT_EQ(typeid(created), typeid(RegDerived));
}

}  // namespace
}  // namespace orv
