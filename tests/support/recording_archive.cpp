/*
 * Turns each visit into one line of text appended to `log`, so a test can compare the whole
 * sequence an object's visiting produces. Visits to single values and references end here, while
 * struct and container visits go on to `GFormatArchive` once their line is written. The two
 * unsigned 32-bit visits can also overwrite their field from a shared queue, which lets a test
 * play the part of a reader.
 */
#include "tests/support/recording_archive.h"

#include <sstream>

#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/test_atoms.h"

namespace orv::testing {
namespace {

// Formats through a default stream, so floating values show six significant digits: a double of
// 1234567 logs as "1.23457e+06", and values that differ only beyond that log alike.
template <class T>
std::string line(const char* what, const T& value) {
    std::ostringstream out;
    out << what << ' ' << value;
    return out.str();
}

}  // namespace

// A null atom adds "-", so atoms a, null and b give "a-b".
std::string atomNames(const std::vector<GAtom*>& atoms) {
    std::string result;
    for (GAtom* atom : atoms) result += atomName(atom);
    return result;
}

// The separator goes in front of a line once the result holds text, so none trails: "x" and "y"
// give "x\ny", and no lines give an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string result;
    for (const std::string& line : lines) {
        if (!result.empty()) result += '\n';
        result += line;
    }
    return result;
}

// Null is sorted out first; the cast then tells test atoms, which carry a name, from all others.
std::string atomName(const GAtom* atom) {
    if (atom == nullptr) return "-";
    if (const auto* test = dynamic_cast<const TestAtom*>(atom)) return test->name;
    return "atom";
}

// Takes one value off the front per call, so the queue is shared by `visitUInt` and `visitULong`
// in the order they are called. With an empty queue the field keeps its value.
void RecordingArchive::replaceCount(std::uint32_t& value) {
    if (replaceCounts.empty()) return;
    value = replaceCounts.front();
    replaceCounts.erase(replaceCounts.begin());
}

std::string RecordingArchive::joined() const {
    return joinLines(log);
}

// Logged before the base runs, so that any visits the base makes on this archive land below the
// "Struct" line. The container visits keep the same order.
GArchive& RecordingArchive::visitStruct(GMember& member) {
    log.push_back("Struct");
    return GFormatArchive::visitStruct(member);
}

// The base is not called here, so the referent shows by name only; the same goes for pointers,
// links and handles.
GArchive& RecordingArchive::visitHolder(GAtom*& holder) {
    log.push_back("Holder " + atomName(holder));
    return *this;
}

GArchive& RecordingArchive::visitPointer(GAtom*& pointer) {
    log.push_back("Pointer " + atomName(pointer));
    return *this;
}

// The mode is widened to `int` because a stream would print a one-byte integer as a character; the
// small integer visits do the same.
GArchive& RecordingArchive::visitLink(GAtomLink& link) {
    log.push_back(line("Link", int{link.mode()}) + " " + atomName(link.get()));
    return *this;
}

GArchive& RecordingArchive::visitHandle(GAtomPtr& handle) {
    log.push_back(line("Handle", int{handle.mode()}) + " " + atomName(handle.get()));
    return *this;
}

GArchive& RecordingArchive::visitLongDouble(GLongDouble& value) {
    log.push_back(line("LongDouble", value));
    return *this;
}

GArchive& RecordingArchive::visitDouble(double& value) {
    log.push_back(line("Double", value));
    return *this;
}

GArchive& RecordingArchive::visitFloat(float& value) {
    log.push_back(line("Float", value));
    return *this;
}

GArchive& RecordingArchive::visitBool(bool& value) {
    log.push_back(line("Bool", int{value}));
    return *this;
}

GArchive& RecordingArchive::visitUChar(std::uint8_t& value) {
    log.push_back(line("UChar", int{value}));
    return *this;
}

GArchive& RecordingArchive::visitSChar(std::int8_t& value) {
    log.push_back(line("SChar", int{value}));
    return *this;
}

GArchive& RecordingArchive::visitUShort(std::uint16_t& value) {
    log.push_back(line("UShort", value));
    return *this;
}

GArchive& RecordingArchive::visitShort(std::int16_t& value) {
    log.push_back(line("Short", value));
    return *this;
}

// The line shows the value as it came in, before any replacement: with 5 queued, a field of 2 logs
// "UInt 2" and leaves as 5.
GArchive& RecordingArchive::visitUInt(std::uint32_t& value) {
    log.push_back(line("UInt", value));
    replaceCount(value);
    return *this;
}

GArchive& RecordingArchive::visitInt(std::int32_t& value) {
    log.push_back(line("Int", value));
    return *this;
}

GArchive& RecordingArchive::visitULong(std::uint32_t& value) {
    log.push_back(line("ULong", value));
    replaceCount(value);
    return *this;
}

GArchive& RecordingArchive::visitLong(std::int32_t& value) {
    log.push_back(line("Long", value));
    return *this;
}

GArchive& RecordingArchive::beginHandleArray(std::uint8_t& mode, std::uint32_t& count) {
    log.push_back(line("BeginHandleArray", int{mode}) + " " + std::to_string(count));
    return GFormatArchive::beginHandleArray(mode, count);
}

GArchive& RecordingArchive::endHandleArray() {
    log.push_back("EndHandleArray");
    return GFormatArchive::endHandleArray();
}

// The count is logged as the caller passed it, before the base sees it.
GArchive& RecordingArchive::beginCollection(std::uint8_t& mode, std::uint32_t& count) {
    log.push_back(line("BeginCollection", int{mode}) + " " + std::to_string(count));
    return GFormatArchive::beginCollection(mode, count);
}

GArchive& RecordingArchive::endCollection() {
    log.push_back("EndCollection");
    return GFormatArchive::endCollection();
}

GArchive& RecordingArchive::beginHashCollection(std::uint8_t& mode, std::uint32_t& count) {
    log.push_back(line("BeginHashCollection", int{mode}) + " " + std::to_string(count));
    return GFormatArchive::beginHashCollection(mode, count);
}

GArchive& RecordingArchive::endHashCollection() {
    log.push_back("EndHashCollection");
    return GFormatArchive::endHashCollection();
}

// Key mode, value mode, map flag as 0 or 1, then count: modes 3 and 1 with a false flag and two
// pairs log "BeginMapCollection 3 1 0 2".
GArchive& RecordingArchive::beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode,
                                               bool& mapFlag, std::uint32_t& count) {
    log.push_back(line("BeginMapCollection", int{keyMode}) + " " + std::to_string(valueMode) + " " +
                  std::to_string(int{mapFlag}) + " " + std::to_string(count));
    return GFormatArchive::beginMapCollection(keyMode, valueMode, mapFlag, count);
}

GArchive& RecordingArchive::endMapCollection() {
    log.push_back("EndMapCollection");
    return GFormatArchive::endMapCollection();
}

}  // namespace orv::testing
