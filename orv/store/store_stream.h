#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "orv/database/database_header.h"
#include "orv/store/format_archive.h"
#include "orv/store/token_formatter.h"

namespace orv {

class GAtomClosure;
class GDatabase;
class GFileSink;
class GStoreSink;
class GStreamFormat;

/// Describes a store's header fields to an archive at a format level: once to swizzle their
/// references, once to write them, once to restore them.
using GStoreHeader = std::function<void(GArchive& archive, std::uint16_t level)>;

/// Writes a graph of atoms as one store: every atom reachable from the roots, each as one
/// record, references between them as store numbers, through the text or the binary token
/// formatter onto a sink.
///
/// While the store is written the references inside every written atom hold store numbers;
/// when `write` returns (or throws) each is the same reference again, with the same counts.
class GStoreStream final : public GValueVisits<GStoreStream, GFormatArchive> {
public:
    /// The format version written when no stream format maps the classes.
    static constexpr std::uint16_t kFormatVersion = GFormatLevel::current;

    /// A stream onto a new file sink for `path` opened with `mode` ("w" when empty). When the
    /// file cannot be opened the stream has no sink and `write` answers -1; `sinkError` says why.
    explicit GStoreStream(const std::string& path, std::string_view mode = {});
    /// A stream onto `sink`, which it does not own and which must outlive it; `mode` picks the
    /// formatter only.
    explicit GStoreStream(GStoreSink& sink, std::string_view mode = {});
    ~GStoreStream() override;

    /// Writes the store of the atoms reachable from `roots`, with `header` describing the header
    /// fields (none when empty). -1 without a sink or formatter, 1 when a write or flush came
    /// back short, else 0. Throws g_error(3, "Insufficient Memory") when the closure cannot be
    /// built; every reference is then as it was.
    int write(std::span<GAtom* const> roots, const GStoreHeader& header = {});
    /// Writes `database`: its root molecule's members in their order are the roots, and its
    /// `describe` at the format version is the header. Answers and throws as the general form.
    int write(GDatabase& database);

    /// The class to name in an atom header for `descriptor`: the one the stream format of the
    /// format data maps it to, else the class itself; null for null.
    const GClassInfo* mapClass(const GClassInfo* descriptor) const noexcept;
    /// The stream format of the format data; null when there is none.
    GStreamFormat* streamFormat() const noexcept;
    /// Writes the next stores in `format` (null for the classes' own versions), creating the
    /// format data when there is none. Throws g_error(3, "Insufficient Memory") when it cannot
    /// be created; the stream is then as it was.
    void setStreamFormat(GStreamFormat* format);
    /// The format version the next store is written with: the stream format's, else
    /// `kFormatVersion`.
    std::uint16_t formatVersion() const noexcept;
    /// Keeps the formatter when `binary` matches it, else replaces it with the other kind.
    void selectFormatter(bool binary);
    bool isBinary() const noexcept { return binary_; }
    bool hasSink() const noexcept { return sink_ != nullptr; }
    GTokenFormatter* formatter() const noexcept { return formatter_.get(); }

    /// Flushes and puts the file's data on its device (a sink that is not a file only flushes);
    /// false on failure or without a sink.
    bool sync();
    /// Closes the sink; false when that failed or there was none. Afterwards `write` answers -1.
    bool close();
    /// The `errno` of the file sink's first failure (opening included); 0 when none or when the
    /// sink is not a file.
    int sinkError() const noexcept;

    /// When set, each record is preceded by a comment with its record number.
    bool commentNumbers = false;
    /// When set, each record is preceded by a comment with its atom's class name.
    bool commentClassNames = false;

    GArchive& visitHandleArray(GHandleArray& array) override;
    GArchive& visitString(std::string& value) override;
    /// Holder pointers, plain pointers and counted links are not stored.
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

private:
    friend GValueVisitAccess;

    /// A value through the formatter operation of its kind.
    template <GValueKind K>
    void visitValue(GValueType<K>& value);
    /// An array through the formatter's array operation of its kind; long double arrays are
    /// not stored.
    template <GValueKind K>
    void visitValues(GValueArray<GValueType<K>>& array);
    /// Writes the store of what `collect` gathers into the closure archive it is given.
    template <class Collect>
    int writeCollected(Collect&& collect, const GStoreHeader& header);
    void writeRecords(const GAtomClosure& closure, const GStoreHeader& header);
    void writeAtomHeader(GAtom& atom);
    /// The class entries of the last class whose header was worked out; valid for the write
    /// under way only.
    struct HeaderEntry {
        std::string_view nameSpace;
        std::string_view name;
        std::uint16_t version = 0;
    };
    static constexpr std::size_t kMostCachedEntries = 8;
    struct HeaderCache {
        const GClassInfo* descriptor = nullptr;
        std::size_t count = 0;
        HeaderEntry entries[kMostCachedEntries];
    };
    /// Whether an atom's header follows from its class alone: it has no class entries of its own
    /// and no format data can give it versions of its own.
    bool headerFollowsClass(const GAtom& atom) const noexcept;
    void writeComment(GAtom& atom, std::uint32_t recordNumber);
    /// Delivers the formatter's tokens and flushes the sink; a failed flush marks the store as
    /// lost like a short write.
    void flushSink();

    std::unique_ptr<GTokenFormatter> formatter_;
    std::unique_ptr<GFileSink> fileSink_;
    GStoreSink* sink_ = nullptr;
    bool binary_ = false;
    HeaderCache headerCache_;
};

namespace detail {
/// Test-only: makes every store write call the write hooks of all its atoms, as the full
/// protocol does, even where each is the atom base's own and does nothing.
void forceWriteHooks(bool forced) noexcept;
}  // namespace detail

extern template class GArrayVisits<GStoreStream, GFormatArchive>;
extern template class GValueVisits<GStoreStream, GFormatArchive>;

}  // namespace orv
