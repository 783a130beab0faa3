/*
 * Exercises GHandleArray against atoms whose access counts the fixture can read. The tests fill
 * arrays, resize them, change their mode or holder, or copy one into another, then compare the
 * entries and the counts with what the operation should leave. The fixture's own handles keep the
 * four atoms alive throughout, so a lost or doubled release by an array shows as a wrong number,
 * not as a dead atom. Fixed scenarios come first; the last test runs random operations on two
 * arrays beside a plain model and compares both after each step.
 */
#include "orv/core/handle_array.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "orv/core/handle_mode.h"
#include "tests/support/test_atoms.h"

namespace orv {
namespace {

using testing::TestAtom;

// Four atoms, each kept open by a handle of the test's own, so the arrays' accesses can be read
// off the counts: every atom's accessCount is 1 plus its references from arrays.
class HandleArrayTest : public ::testing::Test {
protected:
    HandleArrayTest() {
        for (GAtomPtr& keeper : keepers_) keeper.assign(new TestAtom());
    }
    // A test's local arrays are destroyed before this runs, so the keepers hold the last accesses
    // and dropping them must kill the atoms. A higher live count here means that some array kept
    // an access it should have released.
    void TearDown() override {
        for (GAtomPtr& keeper : keepers_) keeper.assign(nullptr);
        EXPECT_EQ(TestAtom::liveCount(), liveBefore_);
    }

    GAtom* atom(std::size_t i) const { return keepers_[i].get(); }
    std::int32_t accesses(std::size_t i) const { return atom(i)->accessCount() - 1; }
    // Nothing is subtracted here, unlike in `accesses`: the keepers are not read-only handles and
    // add nothing to this count.
    std::int32_t readOnly(std::size_t i) const { return atom(i)->readOnlyCount(); }

    // Lists what the entries refer to whether or not they count as accesses; an empty entry
    // appears as null, so positions are compared too.
    std::vector<GAtom*> referents(const GHandleArray& array) const {
        std::vector<GAtom*> result;
        for (std::uint32_t i = 0; i < array.count(); ++i) result.push_back(array[i].get());
        return result;
    }

private:
    // Initialized before the constructor body makes the four atoms, so it is the count that
    // teardown must return to.
    std::int64_t liveBefore_ = TestAtom::liveCount();
    std::array<GAtomPtr, 4> keepers_;
};

TEST_F(HandleArrayTest, ConstructsEmptyEntriesWithTheMode) {
    const GHandleArray array(3, GMode::pin);
    EXPECT_EQ(array.count(), 3u);
    EXPECT_EQ(array.mode(), GMode::pin);
    EXPECT_EQ(array.holder(), nullptr);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(array[i].get(), nullptr);
        EXPECT_EQ(array[i].mode(), GMode::pin);
        EXPECT_EQ(array[i].holder(), nullptr);
    }
    const GHandleArray none;
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.mode(), GMode::normal);
}

TEST_F(HandleArrayTest, ResizeKeepsOrDropsReferences) {
    GHandleArray array(3, GMode::normal);
    for (std::uint32_t i = 0; i < 3; ++i) array[i] = atom(i);
    EXPECT_EQ(accesses(0) + accesses(1) + accesses(2), 3);

    array.resize(2);
    EXPECT_EQ(referents(array), (std::vector<GAtom*>{atom(0), atom(1)}));
    EXPECT_EQ(accesses(2), 0) << "the cut entry let go";
    EXPECT_EQ(accesses(0), 1);

    // Growing from 2 to 4 has to carry the first two references over with no net change in their
    // counts, and fill the rest with empty entries in the array's mode.
    array.resize(4);
    EXPECT_EQ(referents(array), (std::vector<GAtom*>{atom(0), atom(1), nullptr, nullptr}));
    EXPECT_EQ(array[3].mode(), GMode::normal);
    EXPECT_EQ(accesses(0), 1) << "kept references are not counted twice";

    // Entries 0 and 1 would fit in the new size, yet without keeping they are emptied as well.
    // This tells the call apart from a plain shrink to 2.
    array.resize(2, false);
    EXPECT_EQ(referents(array), (std::vector<GAtom*>{nullptr, nullptr}));
    EXPECT_EQ(accesses(0), 0);
    EXPECT_EQ(accesses(1), 0);

    array[0] = atom(3);
    array.resize(0);
    EXPECT_EQ(array.count(), 0u);
    EXPECT_EQ(accesses(3), 0);
}

TEST_F(HandleArrayTest, DestroyingTheArrayReleasesItsAtoms) {
    const std::int64_t before = TestAtom::liveCount();
    {
        GHandleArray array(2, GMode::normal);
        // No keeper holds this atom, so its accesses are the two entries alone, and it dies only
        // if the destructor releases both.
        array[0] = new TestAtom();
        array[1] = array[0].get();
        EXPECT_EQ(array[0]->accessCount(), 2);
        EXPECT_EQ(TestAtom::liveCount(), before + 1);
    }
    EXPECT_EQ(TestAtom::liveCount(), before);
}

TEST_F(HandleArrayTest, SetModeMovesTheAccesses) {
    GHandleArray array(2, GMode::normal);
    array[0] = atom(0);
    array[1] = atom(1);
    // The access is moved, not added: each atom still has one from the array, but it now counts as
    // read-only too.
    array.setMode(GMode::pin);
    EXPECT_EQ(array.mode(), GMode::pin);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(array[i].mode(), GMode::pin);
        EXPECT_EQ(accesses(i), 1);
        EXPECT_EQ(readOnly(i), 1);
    }
    array.resize(3);
    EXPECT_EQ(array[2].mode(), GMode::pin) << "new entries take the stored mode";

    // Ring-only entries take no access, so both array counts fall to 0 and the atoms live on
    // through the keepers alone.
    array.setMode(GMode::ringOnly);
    EXPECT_EQ(accesses(0), 0);
    EXPECT_EQ(readOnly(0), 0);
    EXPECT_EQ(array[0].get(), atom(0)) << "an uncounted entry still refers to its atom";
    EXPECT_TRUE(array[0].isInRing());

    array.setMode(GMode::normal);
    EXPECT_EQ(accesses(1), 1);
    EXPECT_EQ(readOnly(1), 0);
}

TEST_F(HandleArrayTest, SetHolderReachesEveryEntryAndLaterOnes) {
    GHandleArray array(2, GMode::normal);
    // Entry 0 stays empty so that the holder is seen to reach unused entries as well as used ones.
    array[1] = atom(1);
    array.setHolder(atom(0));
    EXPECT_EQ(array.holder(), atom(0));
    EXPECT_EQ(array[0].holder(), atom(0));
    EXPECT_EQ(array[1].holder(), atom(0));
    // The array remembers its holder and gives it to entries made later, just as it does with its
    // mode.
    array.resize(3);
    EXPECT_EQ(array[2].holder(), atom(0));
    array.setHolder(nullptr);
    for (const GAtomPtr& entry : array) EXPECT_EQ(entry.holder(), nullptr);
}

TEST_F(HandleArrayTest, AssignFromTakesTheOtherArraysReferencesInItsOwnMode) {
    GHandleArray source(3, GMode::normal);
    source[0] = atom(0);
    source[2] = atom(2);
    GHandleArray target(1, GMode::pin);
    target[0] = atom(3);

    // The target has to grow from 1 entry to 3 and drop atom 3. Atom 0 is then counted by the
    // source's normal entry and the target's pinned one: 2 accesses, 1 of them read-only.
    target.assignFrom(source);
    EXPECT_EQ(referents(target), (std::vector<GAtom*>{atom(0), nullptr, atom(2)}));
    EXPECT_EQ(target.mode(), GMode::pin);
    EXPECT_EQ(target[0].mode(), GMode::pin);
    EXPECT_EQ(accesses(0), 2);
    EXPECT_EQ(readOnly(0), 1);
    EXPECT_EQ(accesses(3), 0) << "the old reference was dropped";

    // Assigning an array to itself must change nothing; emptying the target before reading the
    // source would lose every reference.
    target.assignFrom(target);
    EXPECT_EQ(referents(target), (std::vector<GAtom*>{atom(0), nullptr, atom(2)}));
    EXPECT_EQ(accesses(0), 2);
}

// Random operations on two arrays checked against a model of which atom each entry holds; the
// atoms' counts must match the model after every step.
TEST_F(HandleArrayTest, RandomOperationsKeepTheCountsRight) {
    struct Model {
        std::vector<int> entries;  // atom index or -1
        bool pinned = false;
    };
    // Fixed seeds make each run repeat exactly, so the seed and step printed by a failure are
    // enough to reach it again.
    for (unsigned seed : {3u, 4u, 5u}) {
        std::mt19937 random(seed);
        std::array<GHandleArray, 2> arrays;
        std::array<Model, 2> models;

        for (int step = 0; step < 600; ++step) {
            const std::size_t which = random() % 2;
            GHandleArray& array = arrays[which];
            Model& model = models[which];
            switch (random() % 5) {
                case 0: {
                    const std::uint32_t count = random() % 6;
                    const bool keep = random() % 4 != 0;
                    array.resize(count, keep);
                    // Blanks the old entries before the resize, as the array does when it keeps
                    // nothing: [0, 2, 1] resized to 2 becomes [-1, -1], not [0, 2].
                    if (!keep) model.entries.assign(model.entries.size(), -1);
                    model.entries.resize(count, -1);
                    break;
                }
                case 1:
                case 2: {
                    if (model.entries.empty()) break;
                    const std::size_t index = random() % model.entries.size();
                    // Gives -1 to 3, where -1 stands for assigning null and the others are indexes
                    // of the fixture's atoms.
                    const int referent = static_cast<int>(random() % 5) - 1;
                    array[static_cast<std::uint32_t>(index)] =
                        referent < 0 ? nullptr : atom(static_cast<std::size_t>(referent));
                    model.entries[index] = referent;
                    break;
                }
                case 3:
                    model.pinned = !model.pinned;
                    array.setMode(model.pinned ? GMode::pin : GMode::normal);
                    break;
                case 4:
                    array.assignFrom(arrays[1 - which]);
                    // Only the entries are copied; `pinned` stays as it was because the target
                    // keeps its own mode.
                    model.entries = models[1 - which].entries;
                    break;
            }
            // An atom may sit in several entries and in both arrays. Twice in a pinned array and
            // once in a normal one gives 3 accesses, of which 2 are read-only.
            for (std::size_t i = 0; i < 4; ++i) {
                std::int32_t expectedAccesses = 0;
                std::int32_t expectedReadOnly = 0;
                for (std::size_t a = 0; a < 2; ++a) {
                    for (int entry : models[a].entries) {
                        if (entry != static_cast<int>(i)) continue;
                        ++expectedAccesses;
                        if (models[a].pinned) ++expectedReadOnly;
                    }
                }
                ASSERT_EQ(accesses(i), expectedAccesses) << "seed " << seed << " step " << step;
                ASSERT_EQ(readOnly(i), expectedReadOnly) << "seed " << seed << " step " << step;
            }
            // Counts alone would not notice two swapped entries, so each position and its mode are
            // compared as well.
            for (std::size_t a = 0; a < 2; ++a) {
                ASSERT_EQ(arrays[a].count(), models[a].entries.size());
                for (std::uint32_t e = 0; e < arrays[a].count(); ++e) {
                    const int entry = models[a].entries[e];
                    ASSERT_EQ(arrays[a][e].get(),
                              entry < 0 ? nullptr : atom(static_cast<std::size_t>(entry)));
                    ASSERT_EQ(arrays[a][e].mode(), models[a].pinned ? GMode::pin : GMode::normal);
                }
            }
        }
    }
}

}  // namespace
}  // namespace orv
