#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

#include "orv/core/value_array.h"

namespace orv {

class GAtom;
class GAtomLink;
class GAtomPtr;
class GClassInfo;
class GHandleArray;
class GMember;

/// How an archive meets a container embedded in an atom.
enum class GVisitMode : std::int32_t {
    /// As a collection of element references (begin, elements, end).
    contents = 0,
    /// As its mode byte and its owning link.
    structural = 1,
};

/// What an archive is for; containers read it to decide how a visit may treat them. The values
/// are bits: a kind may combine them, and the restore marker rides on top of a kind.
struct GArchiveKind {
    /// Collects the atoms a store or a copy reaches; the value journal's recorder shares it.
    static constexpr std::uint16_t closure = 1;
    static constexpr std::uint16_t recorder = 1;
    /// Puts references back after they were replaced by store numbers.
    static constexpr std::uint16_t unswizzle = 2;
    /// Replaces references by store numbers.
    static constexpr std::uint16_t swizzle = 4;
    /// Writes a store.
    static constexpr std::uint16_t stream = 9;
    /// Plays recorded values back into atoms.
    static constexpr std::uint16_t player = 16;
    /// Reads a store into fresh atoms: it puts references in, so sorted containers re-sort, and
    /// no observer hears of the filling.
    static constexpr std::uint16_t reader = 32 | unswizzle;
    /// The adoption, access-mode and holder fix-up walks of the kernel.
    static constexpr std::uint16_t kernelWalk = 128;
    /// Set on a restoring pass so that tree containers keep their order.
    static constexpr std::uint16_t restoreMarker = 0x40;
    /// The bits of the kinds that swizzle or restore references or write a store.
    static constexpr std::uint16_t rewritesReferences = unswizzle | swizzle | 8;
};

/// What `peekFrame` tells of the innermost open container.
struct GFrameInfo {
    /// A collection's mode byte as it came in, or a map's key mode.
    std::uint8_t mode = 0;
    /// A map's value mode; 0 for collections.
    std::uint8_t valueMode = 0;
    /// A map's flag; false for collections.
    bool mapFlag = false;
    std::uint32_t count = 0;
    std::uint32_t seen = 0;
    bool isCollection = false;
};

/// An entry a sorted container's re-sort leaves out because the container's own rules refuse
/// it (a repeated element, key or pair where they are not allowed); see
/// `GArchive::noteRefusedEntry`.
struct GRefusedEntry {
    /// The rule, as a phrase that completes "allows no ...": "repeated keys", "repeated
    /// elements", "repeated values" or "repeated pairs".
    std::string_view rule;
    /// The entry's element (a map's value); alive while the note is taken.
    GAtom* element = nullptr;
    /// A map entry's key atom; null for the other containers.
    GAtom* keyAtom = nullptr;
    /// A table entry's key, when `hasKey`.
    std::int32_t key = 0;
    bool hasKey = false;
};

/// The one visitor through which every persistent object describes its fields.
///
/// A describe operation calls, field by field and always in the same order, the operation that
/// matches the field's type, passing the field itself; each archive gives the operations a
/// meaning and may change the field (a reader, a reference swizzler). Every visit does nothing
/// by default and returns the archive; the container operations decompose into scalar visits
/// and keep a stack of open containers.
class GArchive {
public:
    constexpr GArchive(std::uint16_t kind, GVisitMode visitMode) noexcept
        : archiveKind_(kind), visitMode_(visitMode) {}
    /// Releases every container still open.
    virtual ~GArchive();

    GArchive(const GArchive&) = delete;
    GArchive& operator=(const GArchive&) = delete;

    virtual GArchive& setVisitMode(GVisitMode mode);
    /// The version of `descriptor`'s class this archive reads or writes; the class's own here.
    virtual std::uint16_t classVersion(const GClassInfo& descriptor);
    /// Records a per-object note for a class; ignored here.
    virtual GArchive& setClassNote(std::int32_t value, const GClassInfo& descriptor, GAtom* atom);
    /// A per-object note for a class; 0 here.
    virtual std::int32_t classNote(const GClassInfo& descriptor, GAtom* atom);

    /// A count read from this archive that a field is about to build on, each element taking at
    /// least `minBytesEach` bytes of the archive's input: a reader throws when the rest of its
    /// input cannot hold that many. Does nothing here.
    virtual void checkCount(std::uint32_t count, std::uint32_t minBytesEach);

    /// An embedded member: describes it to this archive.
    virtual GArchive& visitStruct(GMember& member);
    /// A plain pointer field that holds the atom it belongs to.
    virtual GArchive& visitHolder(GAtom*& holder);
    virtual GArchive& visitHandleArray(GHandleArray& array);
    virtual GArchive& visitString(std::string& value);

    virtual GArchive& visitLongDoubleArray(GValueArray<GLongDouble>& array);
    virtual GArchive& visitDoubleArray(GValueArray<double>& array);
    virtual GArchive& visitFloatArray(GValueArray<float>& array);
    virtual GArchive& visitBoolArray(GValueArray<bool>& array);
    virtual GArchive& visitUCharArray(GValueArray<std::uint8_t>& array);
    virtual GArchive& visitSCharArray(GValueArray<std::int8_t>& array);
    virtual GArchive& visitUShortArray(GValueArray<std::uint16_t>& array);
    virtual GArchive& visitShortArray(GValueArray<std::int16_t>& array);
    virtual GArchive& visitUIntArray(GValueArray<std::uint32_t>& array);
    virtual GArchive& visitIntArray(GValueArray<std::int32_t>& array);
    virtual GArchive& visitULongArray(GValueArray<std::uint32_t>& array);
    virtual GArchive& visitLongArray(GValueArray<std::int32_t>& array);

    /// A plain, uncounted atom pointer.
    virtual GArchive& visitPointer(GAtom*& pointer);
    virtual GArchive& visitLink(GAtomLink& link);
    virtual GArchive& visitHandle(GAtomPtr& handle);

    virtual GArchive& visitLongDouble(GLongDouble& value);
    virtual GArchive& visitDouble(double& value);
    virtual GArchive& visitFloat(float& value);
    virtual GArchive& visitBool(bool& value);
    virtual GArchive& visitUChar(std::uint8_t& value);
    virtual GArchive& visitSChar(std::int8_t& value);
    virtual GArchive& visitUShort(std::uint16_t& value);
    virtual GArchive& visitShort(std::int16_t& value);
    virtual GArchive& visitUInt(std::uint32_t& value);
    virtual GArchive& visitInt(std::int32_t& value);
    virtual GArchive& visitULong(std::uint32_t& value);
    virtual GArchive& visitLong(std::int32_t& value);

    // The begin operations take the container's header by reference: a reader replaces the
    // count (and may replace the modes), and the container then follows what it was given.

    /// The mode byte, then the count.
    virtual GArchive& beginHandleArray(std::uint8_t& mode, std::uint32_t& count);
    virtual GArchive& endHandleArray();
    /// The mode byte and the count, then opens a collection frame.
    virtual GArchive& beginCollection(std::uint8_t& mode, std::uint32_t& count);
    virtual GArchive& endCollection();
    virtual GArchive& beginHashCollection(std::uint8_t& mode, std::uint32_t& count);
    virtual GArchive& endHashCollection();
    /// The two mode bytes, the map flag and the count, then opens a map frame.
    virtual GArchive& beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode,
                                         bool& mapFlag, std::uint32_t& count);
    virtual GArchive& endMapCollection();
    virtual GArchive& visitCollectionElement(GAtomPtr& element);
    virtual GArchive& visitHashElement(std::int32_t& key, GAtomPtr& element);
    virtual GArchive& visitMapElement(GAtomPtr& key, GAtomPtr& value);
    /// Told by a container's re-sort after this archive's pass, once for every entry it leaves
    /// out, while the entry's atoms are still alive. A re-sort keeps the container's rules
    /// whole, and by default the entry is simply dropped; an archive that must lose nothing
    /// (the store reader) takes note here and refuses the pass once the container's describe
    /// has returned. It must not throw: the container is between two states.
    virtual void noteRefusedEntry(const GRefusedEntry& entry) noexcept;

    /// Whether this archive is exactly one of the framework's walks whose value visits do
    /// nothing (the closure and the swizzle walk): a member whose fields are values only, of
    /// classes it knows exactly, may then leave them unvisited, since nothing could tell. Decided
    /// by the archive's exact class, so a class derived from those walks, which may hear values,
    /// is told false. A test-only switch forces false everywhere (`detail::forceValueVisits`).
    bool ignoresValues() const noexcept {
        return ignoresValuesAsClass_ != nullptr && typeid(*this) == *ignoresValuesAsClass_ &&
               !valueVisitsForced();
    }

    std::uint16_t archiveKind() const noexcept { return archiveKind_; }
    GVisitMode visitMode() const noexcept { return visitMode_; }
    /// False for the archives that swizzle or restore references or write a store: a visit by
    /// them must not reorder a container.
    bool isPlainVisit() const noexcept {
        return (archiveKind_ & GArchiveKind::rewritesReferences) == 0;
    }
    /// Whether a sorted container must re-sort itself after this pass: the pass put references
    /// back (they may now compare differently) or played recorded ones into nodes laid out for
    /// their count, in the order they were recorded; and it is not the writer's restore, which
    /// keeps every order as it was.
    bool asksForResort() const noexcept {
        return (archiveKind_ & (GArchiveKind::unswizzle | GArchiveKind::player)) != 0 &&
               (archiveKind_ & GArchiveKind::restoreMarker) == 0;
    }
    /// Sets or clears the restore marker in the low byte of the kind.
    void setRestoreFlag(bool restoring) noexcept;

    void pushCollectionFrame(std::uint8_t mode, std::uint32_t count);
    void pushMapFrame(std::uint8_t keyMode, std::uint8_t valueMode, bool mapFlag,
                      std::uint32_t count);
    /// The innermost open container, or a default `GFrameInfo` when none is open.
    GFrameInfo peekFrame() const noexcept;
    bool hasOpenFrame() const noexcept { return frames_ != nullptr; }
    /// Counts one element of the innermost container.
    void countElement() noexcept;
    /// Closes the innermost container; nothing happens when none is open.
    void popFrame() noexcept;

    /// A member that keeps part of its fields in a block apart from its atom tells the walk
    /// where, when it leaves those fields unvisited for `ignoresValues`; ignored here.
    virtual void noteApartBlock(const void* block) noexcept;

protected:
    /// Said by a framework walk whose value visits all do nothing, with its own class: only an
    /// archive of exactly that class answers `ignoresValues`.
    void setIgnoresValues(const std::type_info& exactClass) noexcept {
        ignoresValuesAsClass_ = &exactClass;
    }

private:
    struct ContainerFrame;
    static bool valueVisitsForced() noexcept;

    std::uint16_t archiveKind_;
    GVisitMode visitMode_;
    ContainerFrame* frames_ = nullptr;
    const std::type_info* ignoresValuesAsClass_ = nullptr;
};

namespace detail {
/// Test-only: makes `ignoresValues` false for every archive, so that members visit all their
/// values as the full protocol does.
void forceValueVisits(bool forced) noexcept;
}  // namespace detail

}  // namespace orv
