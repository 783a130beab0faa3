#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/core/atom_ptr.h"
#include "orv/store/format_archive.h"
#include "orv/store/store_scanner.h"
#include "orv/store/store_stream.h"

namespace orv {

class GDatabase;
class GMolecule;
class GStoreSink;

/// Names a store file to read.
struct GStoreFile {
    std::string path;
};

/// Reads a store (text or binary, told by its first bytes) back into atoms: every record becomes
/// an atom created through the class registry from the first entry of its header, filled by its
/// own `describeAll` with the reader as archive, references resolved from store numbers to the
/// atoms of those records.
///
/// Loading is done in passes over the bytes, never along references: all atoms are created
/// first, then filled one after the other, resolving numbers through a table; so a chain of any
/// length loads on the default stack. Nothing is handed out before the whole store has been
/// read: on any error every atom created is released again (references among them are emptied
/// first, so cycles die too) and the target is as it was.
///
/// While an atom describes itself, `classVersion` answers the version its header recorded for
/// each class of its chain, so a class can read older records.
class GStoreReader : public GValueVisits<GStoreReader, GFormatArchive> {
public:
    /// Reads the store in `bytes`, which must outlive the reader.
    explicit GStoreReader(std::string_view bytes);
    /// Reads the whole file into the reader. Throws `GStoreError` when it cannot be read.
    explicit GStoreReader(const GStoreFile& file);
    /// Reads everything `source` gives from its position on into the reader.
    explicit GStoreReader(GStoreSink& source);
    ~GStoreReader() override;

    GStoreFormat format() const noexcept { return format_; }

    /// Loads the store into `database`: on success its root molecule's members become the
    /// stored members in stored order (those it had before are let go), its stamp and index the
    /// stored ones, and every loaded atom joins it. A loaded atom that no counted reference keeps
    /// alive dies; a store in which one is held through a reference that neither counts nor is
    /// ring-linked (which nothing would empty) is refused. Throws `GStoreError` for a store it
    /// cannot read; `database` is then as it was.
    void read(GDatabase& database);
    /// Loads every record and gives them in store order, held by handles; `header`, when given,
    /// reads the header fields at the stored format level (after every record is filled).
    /// Throws `GStoreError` as `read`; nothing is left alive then.
    std::vector<GAtomPtr> load(const GStoreHeader& header = {});
    /// Empties every reference the atoms hold, then lets go of them: loaded atoms that refer to
    /// one another in cycles die too. Never throws.
    static void release(std::vector<GAtomPtr>& atoms) noexcept;
    /// Told the records filled so far and their total while `read` or `load` fills them, every
    /// 256 records and once at the end: for a program's progress display. Must not throw.
    void setProgress(std::function<void(std::uint64_t filled, std::uint64_t total)> progress) {
        progress_ = std::move(progress);
    }
    /// Test-only: whether `read` may skip staging a header that can only succeed and holds
    /// each record once; on by default. The full path stages such a header too and lets go of
    /// it before anything else runs, and a differential test compares the two.
    static void setReadsHeaderOnce(bool enabled) noexcept;
    /// The format version of the store, known once `read` or `load` has begun.
    std::uint16_t formatVersion() const noexcept { return formatVersion_; }

    std::uint16_t classVersion(const GClassInfo& descriptor) override;
    /// Throws `GStoreError` when the bytes left cannot hold `count` elements.
    void checkCount(std::uint32_t count, std::uint32_t minBytesEach) override;

    GArchive& visitHandleArray(GHandleArray& array) override;
    GArchive& visitString(std::string& value) override;
    /// Holder pointers, plain pointers and counted links are not stored: left as they are.
    GArchive& visitHolder(GAtom*& holder) override;
    GArchive& visitPointer(GAtom*& pointer) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandle(GAtomPtr& handle) override;

    GArchive& beginHandleArray(std::uint8_t& mode, std::uint32_t& count) override;
    GArchive& endHandleArray() override;
    GArchive& beginCollection(std::uint8_t& mode, std::uint32_t& count) override;
    GArchive& endCollection() override;
    GArchive& beginHashCollection(std::uint8_t& mode, std::uint32_t& count) override;
    GArchive& endHashCollection() override;
    GArchive& beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode, bool& mapFlag,
                                 std::uint32_t& count) override;
    GArchive& endMapCollection() override;
    GArchive& visitCollectionElement(GAtomPtr& element) override;
    GArchive& visitHashElement(std::int32_t& key, GAtomPtr& element) override;
    GArchive& visitMapElement(GAtomPtr& key, GAtomPtr& value) override;
    /// Takes note of an entry a container's rules refuse; the read then fails with
    /// `GStoreError` naming the record, the container and the entry.
    void noteRefusedEntry(const GRefusedEntry& entry) noexcept override;

private:
    friend GValueVisitAccess;

    // The first entry a container refused during the current pass, by store numbers, and where
    // that container opened.
    struct Refusal {
        std::uint64_t containerOffset = 0;
        std::string_view rule;
        std::uint32_t elementNumber = 0;
        std::uint32_t keyNumber = 0;
        std::int32_t key = 0;
        bool hasKey = false;
    };
    struct KnownClass {
        std::string nameSpace;
        std::string tag;
        const GClassInfo* info;
    };
    struct VersionEntry {
        const GClassInfo* descriptor;
        std::uint16_t version;
    };

    GStoreReader(std::string owned, bool);

    /// `load`; with `skipsUnfailingHeader`, a header that `headerHoldsEachRecordOnce` is
    /// noted as holding every record instead of being read.
    std::vector<GAtomPtr> loadRecords(const GStoreHeader& header, bool skipsUnfailingHeader);
    /// Whether the header's members are each of the `records` records once, its stamp fits and
    /// its index is empty: a header whose read cannot fail and holds every record through one
    /// counted reference each.
    bool headerHoldsEachRecordOnce(std::size_t records) const;
    void createAtoms(std::vector<GAtomPtr>& atoms);
    /// Whether the header read last holds each of the `records` records through a counted
    /// reference, as the assignments of that pass noted.
    bool headerHoldsEveryRecord(std::size_t records) const noexcept;
    void checkEveryRecordReached(GAtom& header, const std::vector<GAtomPtr>& atoms) const;
    static std::vector<GAtomPtr> unheldAtoms(GAtom& header, const std::vector<GAtomPtr>& atoms);
    /// Throws `GStoreError` when the header or an atom that stays holds one of `unheld` through
    /// a reference that neither counts nor is ring-linked: it would point at a dead atom.
    void checkNoReferenceOutlivesItsReferent(GMolecule& header, const std::vector<GAtomPtr>& atoms,
                                             const std::vector<GAtomPtr>& unheld) const;
    void fillAtoms(std::vector<GAtomPtr>& atoms);
    void readHeader(const GStoreHeader& header);
    /// The class registered under `nameSpace` with `tag`, or null.
    const GClassInfo* lookUpClass(std::string_view nameSpace, std::string_view tag);
    [[noreturn]] void failUnknownClass(std::string_view nameSpace, std::string_view tag);
    /// Throws the error for `refusal_`, in record `record` (1-based), which starts at `from`, or
    /// in the header for 0.
    [[noreturn]] void failRefusedEntry(std::size_t record, std::uint64_t from) const;
    std::uint32_t numberOf(const GAtom* atom) const noexcept;
    void readClassEntries(GStoreScanner& scanner, bool create, std::vector<GAtomPtr>* atoms);
    const GStoreToken& take();
    const GStoreToken& take(GStoreTokenKind kind, std::string_view expected);
    [[noreturn]] void fail(const std::string& what);
    GAtom* resolve(std::uint32_t number);
    /// Resolves `number` into `reference`, which takes the `shownModes` bits of `storedMode`;
    /// with none shown it keeps its own mode, as the elements of a container or an array do.
    void assignReference(GAtomPtr& reference, std::uint32_t number, std::uint8_t storedMode,
                         std::uint8_t shownModes);
    /// The next value, read into a field of kind `K`, or an error when the token does not carry
    /// such a value or its number does not fit.
    template <GValueKind K>
    GValueType<K> readValue();
    // Out of line, so that reading a value builds no message.
    [[noreturn]] void failOutOfRange(std::string_view name);
    [[noreturn]] void failOutOfRange(std::string_view name, std::int64_t value, std::int64_t low,
                                     std::int64_t high);
    template <GValueKind K>
    void visitValue(GValueType<K>& value);
    /// An array of the element type of its kind, each element as `readValue` reads it; long
    /// double arrays are not stored and are left as they are.
    template <GValueKind K>
    void visitValues(GValueArray<GValueType<K>>& array);
    bool beginContainer(GStoreTokenKind kind, std::string_view what, std::uint32_t& count);
    void endContainer();

    std::string owned_;
    std::string_view bytes_;
    GStoreFormat format_;
    std::uint16_t formatVersion_ = 0;
    GStoreScanner* scanner_ = nullptr;
    const std::vector<GAtomPtr>* atoms_ = nullptr;
    // Where each record starts, for errors found after the bytes were scanned.
    std::vector<std::uint64_t> recordOffsets_;
    std::vector<VersionEntry> versions_;
    std::vector<KnownClass> knownClasses_;
    struct OpenContainer {
        // Whether it was opened by a header that an end token closes.
        bool withHeader;
        std::uint64_t offset;
    };
    std::vector<OpenContainer> openContainers_;
    std::optional<Refusal> refusal_;
    // While the staging header is read: which records a counted reference of it was given, and
    // how many. A reference keeps what it was given, as a pass that refuses nothing has run.
    bool notesHeaderHolds_ = false;
    std::vector<bool> heldByHeader_;
    std::size_t heldCount_ = 0;
    std::function<void(std::uint64_t, std::uint64_t)> progress_;
};

extern template class GArrayVisits<GStoreReader, GFormatArchive>;
extern template class GValueVisits<GStoreReader, GFormatArchive>;

}  // namespace orv
