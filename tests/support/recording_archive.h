#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orv/store/format_archive.h"

namespace orv::testing {

/// A format archive that writes down every visit it receives as one line of text, such as
/// "ULong 3", "Handle 3 a" (mode and the referent's name) or "BeginCollection 3 2". Container
/// operations are logged and then handed to the base, so their frames and decompositions show
/// too. A reader can be simulated by `replaceULong`, which answers the next count visits with
/// the given values.
class RecordingArchive : public GFormatArchive {
public:
    explicit RecordingArchive(std::uint16_t kind = 1, GVisitMode mode = GVisitMode::contents)
        : GFormatArchive(kind, mode) {}

    GArchive& visitStruct(GMember& member) override;
    GArchive& visitHolder(GAtom*& holder) override;
    GArchive& visitPointer(GAtom*& pointer) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandle(GAtomPtr& handle) override;
    GArchive& visitLongDouble(GLongDouble& value) override;
    GArchive& visitDouble(double& value) override;
    GArchive& visitFloat(float& value) override;
    GArchive& visitBool(bool& value) override;
    GArchive& visitUChar(std::uint8_t& value) override;
    GArchive& visitSChar(std::int8_t& value) override;
    GArchive& visitUShort(std::uint16_t& value) override;
    GArchive& visitShort(std::int16_t& value) override;
    GArchive& visitUInt(std::uint32_t& value) override;
    GArchive& visitInt(std::int32_t& value) override;
    GArchive& visitULong(std::uint32_t& value) override;
    GArchive& visitLong(std::int32_t& value) override;
    GArchive& beginHandleArray(std::uint8_t& mode, std::uint32_t& count) override;
    GArchive& endHandleArray() override;
    GArchive& beginCollection(std::uint8_t& mode, std::uint32_t& count) override;
    GArchive& endCollection() override;
    GArchive& beginHashCollection(std::uint8_t& mode, std::uint32_t& count) override;
    GArchive& endHashCollection() override;
    GArchive& beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode, bool& mapFlag,
                                 std::uint32_t& count) override;
    GArchive& endMapCollection() override;

    /// The log as one string, lines joined by "\n".
    std::string joined() const;

    std::vector<std::string> log;
    /// Values with which the next `visitULong` and `visitUInt` calls overwrite their field, first
    /// one first, as a reader would.
    std::vector<std::uint32_t> replaceCounts;

private:
    void replaceCount(std::uint32_t& value);
};

/// The name of a test atom, "-" for null, "atom" for any other atom.
std::string atomName(const GAtom* atom);

/// The names of `atoms` run together, in order.
std::string atomNames(const std::vector<GAtom*>& atoms);

/// `lines` joined by "\n".
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace orv::testing
