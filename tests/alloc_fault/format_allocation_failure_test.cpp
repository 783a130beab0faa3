// Every allocation of the format classes' workloads is made to fail in turn: each step either
// completes or leaves its lists, maps and counts as they were and raises the documented error,
// and nothing leaks.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "orv/store/format_data.h"
#include "orv/store/stream_format.h"
#include "orv/store/type_sequence.h"
#include "tests/support/allocation_failure.h"
#include "tests/support/recording_archive.h"
#include "tests/support/shape_atoms.h"

namespace orv {
namespace {

using testing::AllocationFailureOutcome;
using testing::elsewhere;
using testing::shapeV1;
using testing::shapeV2;
using Error = AllocationFailureOutcome::Error;

std::string tableOf(const GStreamFormat& format) {
    testing::AllocationFailurePause pause;
    std::string text;
    for (const GNamespaceEntry& nameSpace : format.classTable()) {
        text += nameSpace.nameSpace + '{';
        for (const GClassVersionEntry& entry : nameSpace.classes)
            text +=
                std::string(entry.descriptor->tag()) + ':' + std::to_string(entry.version) + ' ';
        text += '}';
    }
    return text;
}

std::string entriesOf(const GTypeSequence& sequence) {
    testing::AllocationFailurePause pause;
    std::string text;
    for (const GTypeEntry& entry : sequence.entries())
        text += std::string(entry.descriptor->tag()) + ':' + std::to_string(entry.version) + ' ';
    return text;
}

// Each step of a workload, and what the list reads after it: a failed step must leave what the
// step before it left.
template <class State>
struct Steps {
    std::vector<void (*)(State&)> run;
    std::vector<std::string> after;  // after[0] before any step
};

template <class State, class Read>
void sweepSteps(const Steps<State>& steps, Read read) {
    std::size_t failures = 0;
    testing::sweepAllocationFailures(
        [] { return std::make_unique<State>(); },
        [&](std::unique_ptr<State>& state) {
            for (auto step : steps.run) {
                step(*state);
                ++state->done;
            }
        },
        [&](std::unique_ptr<State>& state, const AllocationFailureOutcome& outcome) {
            SCOPED_TRACE("failing allocation " + std::to_string(outcome.failAt));
            if (outcome.error == Error::none) {
                EXPECT_EQ(read(*state), steps.after.back());
                return;
            }
            ++failures;
            // The format classes raise g_error(3); the map under format data lets the
            // standard exception through.
            EXPECT_TRUE(outcome.error == Error::insufficientMemory ||
                        outcome.error == Error::badAlloc)
                << outcome.message;
            EXPECT_EQ(read(*state), steps.after[state->done]) << "step " << state->done;
        });
    EXPECT_GT(failures, 0u);
}

struct FormatState {
    GAtomPtr held{new GStreamFormat};
    std::size_t done = 0;
    GStreamFormat& format() { return static_cast<GStreamFormat&>(*held); }
};

TEST(FormatAllocationFailure, StreamFormatEntriesAreAddedWholeOrNotAtAll) {
    const Steps<FormatState> steps{
        {
            [](FormatState& s) { s.format().setClassVersion(shapeV1, 2); },
            [](FormatState& s) { s.format().setClassVersion(shapeV2, 3); },
            [](FormatState& s) { s.format().setClassVersion(elsewhere, 4); },
            [](FormatState& s) { s.format().setName("a name long enough to need a block"); },
        },
        {"", "TEST{Shp1:2 }", "TEST{Shp2:3 Shp1:2 }", "ELSE{Els:4 }TEST{Shp2:3 Shp1:2 }",
         "ELSE{Els:4 }TEST{Shp2:3 Shp1:2 }a name long enough to need a block"},
    };
    sweepSteps(steps, [](FormatState& s) { return tableOf(s.format()) + s.format().name(); });
}

struct SequenceState {
    GAtomPtr held{new GTypeSequence};
    std::size_t done = 0;
    GTypeSequence& sequence() { return static_cast<GTypeSequence&>(*held); }
};

TEST(FormatAllocationFailure, TypeSequenceEntriesAreAddedWholeOrNotAtAll) {
    const Steps<SequenceState> steps{
        {
            [](SequenceState& s) { s.sequence().setVersion(shapeV1, 2); },
            [](SequenceState& s) { s.sequence().setVersion(shapeV2, 3); },
            [](SequenceState& s) { s.sequence().setVersion(elsewhere, 4); },
        },
        {"", "Shp1:2 ", "Shp2:3 Shp1:2 ", "Els:4 Shp2:3 Shp1:2 "},
    };
    sweepSteps(steps, [](SequenceState& s) { return entriesOf(s.sequence()); });
}

// The first note creates the format data and a's sequence; the second enters b's sequence into
// the format data that exists by then.
struct NoteState {
    testing::RecordingArchive archive;
    GAtomPtr a{new testing::ShapeAtom(1)};
    GAtomPtr b{new testing::ShapeAtom(2)};
    std::size_t done = 0;
};

std::string sequencesOf(NoteState& s) {
    testing::AllocationFailurePause pause;
    GFormatData* data = s.archive.formatData();
    if (data == nullptr) return "no format data";
    std::string text = std::to_string(data->typeSequences().count()) + " sequences:";
    if (data->typeSequence(s.a.get()) != nullptr) text += " a";
    if (data->typeSequence(s.b.get()) != nullptr) text += " b";
    text += " a held " + std::to_string(s.a->accessCount());
    return text;
}

TEST(FormatAllocationFailure, AFailedNoteLeavesNoFormatDataOrSequenceBehind) {
    const Steps<NoteState> steps{
        {
            [](NoteState& s) { s.archive.setClassNote(1, shapeV1, s.a.get()); },
            [](NoteState& s) { s.archive.setClassNote(2, shapeV1, s.b.get()); },
        },
        {"no format data", "1 sequences: a a held 2", "2 sequences: a b a held 2"},
    };
    sweepSteps(steps, sequencesOf);
}

}  // namespace
}  // namespace orv
