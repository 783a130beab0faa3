// The three archives behind the kernel's walks, driven directly rather than through the atom
// operations that use them.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "orv/core/access_mode_archive.h"
#include "orv/core/adopt_archive.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/core/handle_mode.h"
#include "orv/core/holder_fixup_archive.h"
#include "tests/support/atom_test_fixture.h"
#include "tests/support/recording_database.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::RecordingDatabase;
using testing::TestAtom;
using testing::TestMember;

// Supplies atoms whose holders can be wiped and a database for the adopt walk, so each archive can
// be run alone on a known state.
class KernelArchiveTest : public testing::AtomTest {
protected:
    // The first opening of an atom fixed its holders already; forget them so a walk must set
    // them again.
    static void clearHolders(TestAtom& atom) {
        // `back` is a bare pointer to the atom itself, so it is cleared by plain assignment.
        // `pointer` is left alone, since the fixup is not meant to change it.
        atom.back = nullptr;
        atom.member.handle.setHolder(nullptr);
        atom.handles.setHolder(nullptr);
        atom.link.setHolder(nullptr);
        atom.handle.setHolder(nullptr);
    }

    // Outlives every atom that reports to it.
    RecordingDatabase database;
};

TEST_F(KernelArchiveTest, HolderFixupPointsEveryReferenceAtTheAtom) {
    GAtomPtr referent = makeAtom("r");
    GAtomPtr holder = makeAtom("t");
    TestAtom& t = as(holder);
    t.member.handle = referent.get();
    // Only the middle entry is used, which lets the check below see that empty entries are given
    // the holder too.
    t.handles.resize(3);
    t.handles[1] = referent.get();
    t.link = referent.get();
    t.handle = referent.get();
    t.pointer = referent.get();
    clearHolders(t);

    GHolderFixupArchive fixup;
    EXPECT_EQ(fixup.archiveKind(), 128);
    EXPECT_EQ(fixup.visitMode(), GVisitMode::structural);
    fixup.fix(t);

    EXPECT_EQ(t.back, &t);
    EXPECT_EQ(t.member.handle.holder(), &t) << "members are descended into";
    EXPECT_EQ(t.handles.holder(), &t);
    for (const GAtomPtr& entry : t.handles) EXPECT_EQ(entry.holder(), &t);
    EXPECT_EQ(t.link.holder(), &t);
    EXPECT_EQ(t.handle.holder(), &t);
    EXPECT_EQ(t.pointer, referent.get()) << "a plain pointer is not a back-pointer";
    // The archive knows its current atom only while a walk is running; a leftover here could end
    // up as the holder in a later walk.
    EXPECT_EQ(fixup.currentAtom(), nullptr);
    EXPECT_EQ(t.handle.get(), referent.get());
    // One access is the test's own handle; the others come from `member.handle`, `handles[1]`,
    // `link` and `handle`. The plain pointer adds none, which makes 5.
    EXPECT_EQ(referent->accessCount(), 5) << "fixing holders takes or drops no access";
}

TEST_F(KernelArchiveTest, HolderFixupPointsAMemberAtTheOwnerItIsGiven) {
    GAtomPtr referent = makeAtom("r");
    GAtomPtr holder = makeAtom("t");
    TestAtom& t = as(holder);
    TestMember loose;  // not visited by t's description
    loose.handle = referent.get();
    t.handle = referent.get();
    clearHolders(t);

    GHolderFixupArchive fixup;
    // The owner is passed in because the member alone cannot tell which atom it belongs to. The
    // atom's own fields are not visited, so its cleared `handle` stays without a holder.
    fixup.fixMember(t, loose);
    EXPECT_EQ(loose.handle.holder(), &t);
    EXPECT_EQ(t.handle.holder(), nullptr) << "only the member is walked";
    EXPECT_EQ(fixup.currentAtom(), nullptr);
}

// Fixes the atom behind every plain pointer as it meets it, so one walk nests inside another.
class NestingFixup : public GHolderFixupArchive {
public:
    GArchive& visitPointer(GAtom*& pointer) override {
        // Starts a second walk on the same archive while the outer one is still in the middle of
        // its fields. The archive has to put the outer atom back afterwards, or the fields that
        // follow would be given the inner atom as holder.
        if (pointer != nullptr) fix(*pointer);
        return *this;
    }
};

TEST_F(KernelArchiveTest, HolderFixupReturnsToTheOuterAtomAfterANestedOne) {
    GAtomPtr outerHandle = makeAtom("outer");
    GAtomPtr innerHandle = makeAtom("inner");
    TestAtom& outer = as(outerHandle);
    TestAtom& inner = as(innerHandle);
    outer.pointer = &inner;
    clearHolders(outer);
    clearHolders(inner);

    NestingFixup fixup;
    fixup.fix(outer);
    EXPECT_EQ(inner.back, &inner);
    EXPECT_EQ(inner.handle.holder(), &inner);
    EXPECT_EQ(inner.link.holder(), &inner);
    // The pointer comes before the link and the handle in the outer atom's fields.
    EXPECT_EQ(outer.link.holder(), &outer);
    EXPECT_EQ(outer.handle.holder(), &outer);
    EXPECT_EQ(outer.back, &outer);
    EXPECT_EQ(fixup.currentAtom(), nullptr);
}

// Throws at the first plain pointer it meets, inside whatever atom it is fixing.
class ThrowingFixup : public GHolderFixupArchive {
public:
    // Leaves the walk by an exception while an atom is current, so the archive has to forget that
    // atom during unwinding.
    GArchive& visitPointer(GAtom*&) override { throw std::runtime_error("describe failed"); }
};

TEST_F(KernelArchiveTest, HolderFixupForgetsTheAtomsOfAWalkThatThrew) {
    GAtomPtr referent = makeAtom("r");
    GAtomPtr holderHandle = makeAtom("t");
    TestAtom& t = as(holderHandle);
    t.pointer = referent.get();
    TestMember loose;

    ThrowingFixup fixup;
    EXPECT_THROW(fixup.fix(t), std::runtime_error);
    EXPECT_EQ(fixup.currentAtom(), nullptr);

    // A later member walk sees its own owner, not the atom the failed walk stopped in.
    loose.handle = referent.get();
    // The owner is deliberately a different atom from the one whose walk failed. Had `t` been left
    // as the current atom, the loose handle could show it as holder in place of the referent.
    fixup.fixMember(as(referent), loose);
    EXPECT_EQ(loose.handle.holder(), referent.get());
    EXPECT_EQ(fixup.currentAtom(), nullptr);
}

TEST_F(KernelArchiveTest, AdoptFollowsOnlyCountedReferences) {
    struct Case {
        std::uint8_t mode;
        bool adopted;
    };
    // The first three modes take an access on the referent and the last two do not; adoption is
    // expected to follow exactly that line.
    const Case cases[] = {
        {GMode::normal, true},    {GMode::counted, true}, {GMode::pin, true},
        {GMode::ringOnly, false}, {GMode::plain, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode});
        // Declared ahead of the atoms in the loop body, so it is destroyed after them and they can
        // still report to it while they die.
        RecordingDatabase db;
        GAtomPtr viaHandle = makeAtom("handle");
        GAtomPtr viaArray = makeAtom("array");
        GAtomPtr holder = makeAtom("t");
        TestAtom& t = as(holder);
        // The modes are set before the references are assigned, so each referent is taken in the
        // mode under test. In the array, entry 0 stays empty and must simply be skipped.
        t.handle.setMode(c.mode);
        t.handle = viaHandle.get();
        t.handles.setMode(c.mode);
        t.handles.resize(2);
        t.handles[1] = viaArray.get();

        GAdoptArchive adopt(db);
        EXPECT_EQ(adopt.archiveKind(), 128);
        t.describeAll(adopt);
        // The array's referent comes first because the atom's description visits `handles` before
        // `handle`. For uncounted modes the list is empty and neither referent gets a database.
        const std::vector<GAtom*> expected =
            c.adopted ? std::vector<GAtom*>{viaArray.get(), viaHandle.get()}
                      : std::vector<GAtom*>{};
        EXPECT_EQ(db.atoms(RecordingDatabase::Report::adopted), expected);
        EXPECT_EQ(viaHandle->database(), c.adopted ? &db : nullptr);
        EXPECT_EQ(viaArray->database(), c.adopted ? &db : nullptr);
        EXPECT_EQ(t.database(), nullptr) << "the archive adopts what the atom reaches, not it";
    }
}

TEST_F(KernelArchiveTest, AdoptTakesLinksAndMembersButNotPlainPointers) {
    GAtomPtr viaLink = makeAtom("link");
    GAtomPtr viaMember = makeAtom("member");
    GAtomPtr viaPointer = makeAtom("pointer");
    GAtomPtr viaBack = makeAtom("back");
    GAtomPtr deeper = makeAtom("deeper");
    GAtomPtr holder = makeAtom("t");
    TestAtom& t = as(holder);
    t.link = viaLink.get();
    t.member.handle = viaMember.get();
    t.pointer = viaPointer.get();
    t.back = viaBack.get();
    // This atom is two steps away from `t`, so it is adopted only if the archive goes on into what
    // a newly adopted atom refers to.
    as(viaLink).handle = deeper.get();

    GAdoptArchive adopt(database);
    t.describeAll(adopt);
    // What a referent reaches is reported before the referent itself.
    EXPECT_EQ(database.atoms(RecordingDatabase::Report::adopted),
              (std::vector<GAtom*>{viaMember.get(), deeper.get(), viaLink.get()}));
    EXPECT_EQ(viaPointer->database(), nullptr);
    EXPECT_EQ(viaBack->database(), nullptr);

    // An atom that has a database already is not adopted again.
    database.entries.clear();
    // Adopted atoms now have a database, which stops the walk at each of them. That is what keeps
    // a second pass from reporting them again.
    t.describeAll(adopt);
    EXPECT_TRUE(database.entries.empty());
}

TEST_F(KernelArchiveTest, AccessModeInstancesAreTheCloseAndReopenWalks) {
    GAccessModeArchive& close = GAccessModeArchive::closeArchive();
    GAccessModeArchive& reopen = GAccessModeArchive::reopenArchive();
    EXPECT_TRUE(close.readOnly());
    EXPECT_FALSE(reopen.readOnly());
    for (GAccessModeArchive* archive : {&close, &reopen}) {
        EXPECT_EQ(archive->archiveKind(), 128);
        EXPECT_EQ(archive->visitMode(), GVisitMode::structural);
    }
    // Each call hands back the same shared instance, not a fresh archive.
    EXPECT_EQ(&GAccessModeArchive::closeArchive(), &close);
}

TEST_F(KernelArchiveTest, AccessModeSwitchesHandlesLinksAndArrayEntries) {
    GAtomPtr viaHandle = makeAtom("handle");
    GAtomPtr viaLink = makeAtom("link");
    GAtomPtr viaArray = makeAtom("array");
    GAtomPtr viaMember = makeAtom("member");
    GAtomPtr holder = makeAtom("t");
    TestAtom& t = as(holder);
    t.handle = viaHandle.get();
    t.link = viaLink.get();
    t.handles.resize(2);
    // Entry 1 stays empty, to show that the walk switches used entries only.
    t.handles[0] = viaArray.get();
    t.member.handle = viaMember.get();
    const GAtomPtr* referents[] = {&viaHandle, &viaLink, &viaArray, &viaMember};

    struct Pass {
        GAccessModeArchive* archive;
        bool readOnly;
    };
    // Each archive runs twice in a row, because a repeated switch must not count twice: the
    // read-only count goes 1, 1, 0, 0. The order matters, since each pass starts from the state
    // the one before it left.
    const Pass passes[] = {
        {&GAccessModeArchive::closeArchive(), true},
        {&GAccessModeArchive::closeArchive(), true},  // already read-only: nothing changes
        {&GAccessModeArchive::reopenArchive(), false},
        {&GAccessModeArchive::reopenArchive(), false},
    };
    for (const Pass& pass : passes) {
        t.describeAll(*pass.archive);
        EXPECT_EQ(t.handle.hasMode(GMode::readOnly), pass.readOnly);
        EXPECT_EQ(t.link.hasMode(GMode::readOnly), pass.readOnly);
        EXPECT_EQ(t.member.handle.hasMode(GMode::readOnly), pass.readOnly);
        EXPECT_EQ(t.handles[0].hasMode(GMode::readOnly), pass.readOnly);
        EXPECT_FALSE(t.handles[1].hasMode(GMode::readOnly)) << "only used entries switch";
        for (const GAtomPtr* referent : referents) {
            // One access is the test's handle and the other is the reference from `t`. Switching
            // changes the kind of that access and never the total, so 2 holds in all four passes.
            EXPECT_EQ((*referent)->accessCount(), 2);
            EXPECT_EQ((*referent)->readOnlyCount(), pass.readOnly ? 1 : 0);
        }
        EXPECT_EQ(t.handle.isInRing(), !pass.readOnly) << "a read-only counted handle leaves it";
    }
}

TEST_F(KernelArchiveTest, AccessModeArchiveWithContentsModeBehavesTheSame) {
    GAtomPtr referent = makeAtom("r");
    GAtomPtr holder = makeAtom("t");
    TestAtom& t = as(holder);
    t.handle = referent.get();
    // Built by hand because the shared instances use the structural visit mode. The handles must
    // switch just the same when the archive asks for contents.
    GAccessModeArchive close(true, GVisitMode::contents);
    EXPECT_EQ(close.visitMode(), GVisitMode::contents);
    t.describeAll(close);
    EXPECT_EQ(referent->readOnlyCount(), 1);
    GAccessModeArchive reopen(false, GVisitMode::contents);
    t.describeAll(reopen);
    EXPECT_EQ(referent->readOnlyCount(), 0);
    // After closing and reopening, the test's handle and the one in `t` are still the only
    // accesses, so the round trip neither took nor lost one.
    EXPECT_EQ(referent->accessCount(), 2);
}

}  // namespace
}  // namespace orv
