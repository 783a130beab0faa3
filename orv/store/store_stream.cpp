#include "orv/store/store_stream.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "orv/base/detail/prefetch.h"
#include "orv/base/error.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/database/database.h"
#include "orv/database/molecule.h"
#include "orv/graph/atom_closure.h"
#include "orv/graph/closure_archive.h"
#include "orv/graph/swizzle_archive.h"
#include "orv/graph/unswizzle_archive.h"
#include "orv/store/binary_token_formatter.h"
#include "orv/store/file_sink.h"
#include "orv/store/format_data.h"
#include "orv/store/store_sink.h"
#include "orv/store/stream_format.h"
#include "orv/store/text_token_formatter.h"

namespace orv {
namespace {

// How many records ahead their atoms' memory is asked for, as in the closure walk.
constexpr std::uint32_t kPrefetchDistance = 8;

// A hook call reads little more than the atom's table pointer, so its loop runs further ahead
// and asks for one line only. Written out in each loop: behind a helper of its own the
// optimiser took the hint for a call without effect and dropped it.
constexpr std::uint32_t kHookPrefetchDistance = 16;

std::atomic<bool> writeHooksAreForced{false};

bool asksForBinary(std::string_view mode) noexcept {
    return mode.find('b') != std::string_view::npos;
}

// Namespaces are the same when their names match without regard to ASCII case, as in the
// class registry.
bool sameNamespace(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The store number a reference holds while the store is written; 0 for none.
std::uint32_t storeNumber(const GAtomPtr& handle) noexcept {
    return static_cast<std::uint32_t>(handle.placeholder());
}

template <class T>
std::span<const T> valuesOf(const GValueArray<T>& array) noexcept {
    return {array.data(), array.count()};
}

// The formatter operation that writes a value of each kind. A long double is stored as a
// double.
template <GValueKind K>
void putValue(GTokenFormatter& formatter, GValueType<K> value) {
    if constexpr (K == GValueKind::LongDouble || K == GValueKind::Double)
        formatter.putDouble(value);
    if constexpr (K == GValueKind::Float) formatter.putFloat(value);
    if constexpr (K == GValueKind::Bool) formatter.putBool(value);
    if constexpr (K == GValueKind::UChar) formatter.putUChar(value);
    if constexpr (K == GValueKind::SChar) formatter.putSChar(value);
    if constexpr (K == GValueKind::UShort) formatter.putUShort(value);
    if constexpr (K == GValueKind::Short) formatter.putShort(value);
    if constexpr (K == GValueKind::UInt) formatter.putUInt(value);
    if constexpr (K == GValueKind::Int) formatter.putInt(value);
    if constexpr (K == GValueKind::ULong) formatter.putULong(value);
    if constexpr (K == GValueKind::Long) formatter.putLong(value);
}

// The formatter operation that writes an array of each kind; arrays of long doubles are not
// stored.
template <GValueKind K>
void putValues(GTokenFormatter& formatter, std::span<const GValueType<K>> values) {
    if constexpr (K == GValueKind::Double) formatter.putDoubleArray(values);
    if constexpr (K == GValueKind::Float) formatter.putFloatArray(values);
    if constexpr (K == GValueKind::Bool) formatter.putBoolArray(values);
    if constexpr (K == GValueKind::UChar) formatter.putUCharArray(values);
    if constexpr (K == GValueKind::SChar) formatter.putSCharArray(values);
    if constexpr (K == GValueKind::UShort) formatter.putUShortArray(values);
    if constexpr (K == GValueKind::Short) formatter.putShortArray(values);
    if constexpr (K == GValueKind::UInt) formatter.putUIntArray(values);
    if constexpr (K == GValueKind::Int) formatter.putIntArray(values);
    if constexpr (K == GValueKind::ULong) formatter.putULongArray(values);
    if constexpr (K == GValueKind::Long) formatter.putLongArray(values);
}

}  // namespace

void detail::forceWriteHooks(bool forced) noexcept {
    writeHooksAreForced.store(forced, std::memory_order_relaxed);
}

GStoreStream::GStoreStream(const std::string& path, std::string_view mode)
    : GValueVisits(GArchiveKind::stream, GVisitMode::contents) {
    fileSink_ = std::make_unique<GFileSink>(path, mode.empty() ? std::string_view("w") : mode);
    sink_ = fileSink_.get();
    selectFormatter(asksForBinary(mode));
    if (!fileSink_->isFailed()) return;
    // Kept, closed, so that `sinkError` can still tell why the file could not be opened.
    sink_ = nullptr;
    formatter_->setSink(nullptr);
}

GStoreStream::GStoreStream(GStoreSink& sink, std::string_view mode)
    : GValueVisits(GArchiveKind::stream, GVisitMode::contents), sink_(&sink) {
    selectFormatter(asksForBinary(mode));
}

GStoreStream::~GStoreStream() = default;

void GStoreStream::selectFormatter(bool binary) {
    if (formatter_ != nullptr && binary == binary_) return;
    std::unique_ptr<GTokenFormatter> chosen;
    if (binary) {
        chosen = std::make_unique<GBinaryTokenFormatter>();
    } else {
        chosen = std::make_unique<GTextTokenFormatter>();
    }
    chosen->setSink(sink_);
    formatter_ = std::move(chosen);
    binary_ = binary;
}

bool GStoreStream::sync() {
    if (sink_ == nullptr) return false;
    if (sink_ == fileSink_.get()) return fileSink_->sync();
    return sink_->flush();
}

bool GStoreStream::close() {
    if (sink_ == nullptr) return false;
    GStoreSink* sink = sink_;
    sink_ = nullptr;
    if (formatter_ != nullptr) formatter_->setSink(nullptr);
    return sink->close();
}

GStreamFormat* GStoreStream::streamFormat() const noexcept {
    const GFormatData* data = formatData();
    return data == nullptr ? nullptr : data->streamFormat();
}

void GStoreStream::setStreamFormat(GStreamFormat* format) {
    if (format == nullptr && formatData() == nullptr) return;
    ensureFormatData().setStreamFormat(format);
}

std::uint16_t GStoreStream::formatVersion() const noexcept {
    const GStreamFormat* format = streamFormat();
    return format == nullptr ? kFormatVersion : format->formatVersion();
}

const GClassInfo* GStoreStream::mapClass(const GClassInfo* descriptor) const noexcept {
    GStreamFormat* format = streamFormat();
    if (descriptor == nullptr || format == nullptr) return descriptor;
    const GClassInfo* mapped = format->map(descriptor);
    return mapped == nullptr ? descriptor : mapped;
}

int GStoreStream::sinkError() const noexcept {
    return fileSink_ == nullptr ? 0 : fileSink_->error();
}

void GStoreStream::flushSink() {
    // The record reaches the sink in one write, and is complete there before the flush.
    formatter_->deliver();
    if (!sink_->flush()) formatter_->setFailed(true);
}

template <class Collect>
int GStoreStream::writeCollected(Collect&& collect, const GStoreHeader& header) {
    if (sink_ == nullptr || formatter_ == nullptr) return -1;
    formatter_->setFailed(false);
    // A class registered since the last write may spell a namespace anew.
    headerCache_ = HeaderCache();

    GAtomClosure closure;
    GClosureArchive collector(closure);
    collect(collector);
    // Each hook pass reads every atom once more, from memory on a large store: where every
    // hook is the base's, which does nothing, both passes are left out.
    const bool hooksHeard =
        collector.reachedWriteHooks() || writeHooksAreForced.load(std::memory_order_relaxed);

    for (std::uint32_t i = 0; hooksHeard && i < closure.size(); ++i) {
        if (i + kHookPrefetchDistance < closure.size())
            detail::prefetchLine(closure.at(i + kHookPrefetchDistance));
        setCurrentAtom(closure.at(i));
        closure.at(i)->beforeWrite(*this);
    }
    setCurrentAtom(nullptr);

    writeRecords(closure, header);

    for (std::uint32_t i = 0; hooksHeard && i < closure.size(); ++i) {
        if (i + kHookPrefetchDistance < closure.size())
            detail::prefetchLine(closure.at(i + kHookPrefetchDistance));
        setCurrentAtom(closure.at(i));
        closure.at(i)->afterWrite(*this);
    }
    setCurrentAtom(nullptr);
    return formatter_->isFailed() ? 1 : 0;
}

int GStoreStream::write(std::span<GAtom* const> roots, const GStoreHeader& header) {
    return writeCollected([roots](GClosureArchive& collector) { collector.collect(roots); },
                          header);
}

int GStoreStream::write(GDatabase& database) {
    if (sink_ == nullptr || formatter_ == nullptr) return -1;
    GSetMember& members = database.members();
    // The members hold every root for the whole write; the closure adds its own counts. They are
    // gathered into the closure's own list before any is taken in, as from a list of roots.
    const auto gatherMembers = [&members](GClosureArchive& collector) {
        collector.collectGathered(members.count(), [&members](auto put) {
            for (GIterator it = members.begin(); it.element() != nullptr; it.step())
                put(it.element());
        });
    };
    return writeCollected(gatherMembers, [&database](GArchive& archive, std::uint16_t level) {
        database.describe(archive, level);
    });
}

void GStoreStream::writeRecords(const GAtomClosure& closure, const GStoreHeader& header) {
    const std::uint16_t version = formatVersion();
    // Which atoms the swizzle pass changed: only those are walked again to restore them, so a
    // graph of atoms without references is walked three times instead of four.
    std::vector<bool> swizzled;
    try {
        swizzled.resize(closure.size());
    } catch (const std::bad_alloc&) {
        throwInsufficientMemory();
    }
    GUnswizzleArchive restorer(closure);
    restorer.setRestoreFlag(true);
    // Runs on every path out: a reference left holding a number would be a dangling atom.
    // Handles that were never swizzled are left alone, so a pass cut short restores cleanly.
    const auto restoreAll = [&]() {
        for (std::uint32_t i = 0; i < closure.size(); ++i) {
            if (!swizzled[i]) continue;
            setCurrentAtom(closure.at(i));
            restorer.restore(*closure.at(i));
        }
        setCurrentAtom(nullptr);
        if (header) header(restorer, version);
    };
    try {
        // An atom is swizzled just before its record is written, while its fields are still in
        // the cache from the swizzle walk: on a graph larger than the cache a separate pass over
        // every atom costs as much again as writing them. Only the numbers an atom's own fields
        // take reach its record, and every number is known once the closure is, so the bytes
        // are those of swizzling everything first; all restores still follow all swizzles, so
        // every ring ends in the same order.
        GSwizzleArchive swizzler(closure);
        if (header) header(swizzler, version);

        formatter_->beginStore();
        formatter_->putUShort(version);
        if (header) header(*this, version);
        formatter_->endHeader();
        for (std::uint32_t i = 0; i < closure.size(); ++i) {
            // The block of items or nodes an atom keeps apart from itself is asked for by the
            // swizzle walk, which learns where such blocks lie.
            if (i + kPrefetchDistance < closure.size())
                detail::prefetchObject(closure.at(i + kPrefetchDistance));
            GAtom& atom = *closure.at(i);
            setCurrentAtom(&atom);
            // Marked before the walk, so an atom whose walk throws half-way is restored.
            swizzled[i] = true;
            const std::uint64_t before = swizzler.swizzledCount();
            swizzler.swizzle(atom);
            swizzled[i] = swizzler.swizzledCount() != before;
            writeComment(atom, i + 1);
            setCurrentAtom(&atom);
            writeAtomHeader(atom);
            formatter_->beginFields();
            atom.describeAll(*this);
            formatter_->endRecord();
            flushSink();
        }
        setCurrentAtom(nullptr);
        formatter_->endStore();
        flushSink();
    } catch (...) {
        while (hasOpenFrame()) popFrame();
        restoreAll();
        throw;
    }
    restoreAll();
}

void GStoreStream::writeComment(GAtom& atom, std::uint32_t recordNumber) {
    if (!commentNumbers && !commentClassNames) return;
    formatter_->openComment();
    if (commentNumbers) formatter_->putULong(recordNumber);
    if (commentClassNames) formatter_->commentText(atom.classInfo()->className());
    formatter_->closeComment();
}

bool GStoreStream::headerFollowsClass(const GAtom& atom) const noexcept {
    return atom.extension() == nullptr && formatData() == nullptr;
}

void GStoreStream::writeAtomHeader(GAtom& atom) {
    // Most stores hold many atoms of few classes: without class entries of the atom's own or
    // format data, its header is its class chain's, worked out once per class and write.
    const GClassInfo* const own = atom.classInfo();
    if (own != nullptr && own == headerCache_.descriptor && headerFollowsClass(atom)) {
        for (std::size_t i = 0; i < headerCache_.count; ++i) {
            if (i != 0) formatter_->classSeparator();
            const HeaderEntry& entry = headerCache_.entries[i];
            formatter_->classHeader(entry.nameSpace, entry.name, entry.version);
        }
        return;
    }
    HeaderCache made;
    bool cacheable = own != nullptr && headerFollowsClass(atom);
    bool written = false;
    if (const GAtomExtension* extension = atom.extension()) {
        for (const GClassEntry& entry : extension->classEntries()) {
            if (written) formatter_->classSeparator();
            formatter_->classHeader(entry.nameSpace, entry.name, entry.version);
            written = true;
        }
    }
    const GClassInfo* previous = nullptr;
    for (const GClassInfo* descriptor = own;
         descriptor != nullptr && descriptor != &GAtom::classDescriptor;) {
        const GClassInfo* mapped = mapClass(descriptor);
        if (mapped == nullptr) break;
        if (written) formatter_->classSeparator();
        const std::string_view nameSpace = mapped->spelledNamespaceName();
        const bool showNamespace =
            previous == nullptr || !sameNamespace(nameSpace, previous->namespaceName());
        const HeaderEntry entry{showNamespace ? nameSpace : std::string_view(), mapped->tag(),
                                classVersion(*mapped)};
        formatter_->classHeader(entry.nameSpace, entry.name, entry.version);
        if (made.count == kMostCachedEntries) cacheable = false;
        if (cacheable) made.entries[made.count++] = entry;
        written = true;
        previous = mapped;
        descriptor = mapped->base();
    }
    if (!cacheable) return;
    made.descriptor = own;
    headerCache_ = made;
}

GArchive& GStoreStream::visitHandleArray(GHandleArray& array) {
    formatter_->openReferenceArray(array.count(), array.mode());
    for (GAtomPtr& entry : array) formatter_->putReference(entry.mode(), storeNumber(entry));
    formatter_->closeReferenceArray();
    return *this;
}

GArchive& GStoreStream::visitString(std::string& value) {
    formatter_->putString(value);
    return *this;
}

template <GValueKind K>
void GStoreStream::visitValue(GValueType<K>& value) {
    putValue<K>(*formatter_, value);
}

template <GValueKind K>
void GStoreStream::visitValues(GValueArray<GValueType<K>>& array) {
    putValues<K>(*formatter_, valuesOf(array));
}

template class GArrayVisits<GStoreStream, GFormatArchive>;
template class GValueVisits<GStoreStream, GFormatArchive>;

GArchive& GStoreStream::visitHolder(GAtom*&) {
    return *this;
}
GArchive& GStoreStream::visitPointer(GAtom*&) {
    return *this;
}
GArchive& GStoreStream::visitLink(GAtomLink&) {
    return *this;
}
GArchive& GStoreStream::visitHandle(GAtomPtr& handle) {
    formatter_->putReference(handle.mode(), storeNumber(handle));
    return *this;
}

GArchive& GStoreStream::beginHandleArray(std::uint8_t& mode, std::uint32_t& count) {
    formatter_->openReferenceArray(count, mode);
    return *this;
}
GArchive& GStoreStream::endHandleArray() {
    formatter_->closeReferenceArray();
    return *this;
}

GArchive& GStoreStream::beginCollection(std::uint8_t& mode, std::uint32_t& count) {
    formatter_->openCollection(count, mode);
    pushCollectionFrame(mode, count);
    return *this;
}
GArchive& GStoreStream::endCollection() {
    formatter_->closeCollection(peekFrame().count);
    popFrame();
    return *this;
}

GArchive& GStoreStream::beginHashCollection(std::uint8_t& mode, std::uint32_t& count) {
    formatter_->openHash(count, mode);
    pushCollectionFrame(mode, count);
    return *this;
}
GArchive& GStoreStream::endHashCollection() {
    formatter_->closeHash(peekFrame().count);
    popFrame();
    return *this;
}

GArchive& GStoreStream::beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode,
                                           bool& mapFlag, std::uint32_t& count) {
    formatter_->openMap(count, mapFlag, keyMode, valueMode);
    pushMapFrame(keyMode, valueMode, mapFlag, count);
    return *this;
}
GArchive& GStoreStream::endMapCollection() {
    formatter_->closeMap(peekFrame().count);
    popFrame();
    return *this;
}

GArchive& GStoreStream::visitCollectionElement(GAtomPtr& element) {
    formatter_->collectionItem(element.mode(), storeNumber(element));
    countElement();
    return *this;
}
GArchive& GStoreStream::visitHashElement(std::int32_t& key, GAtomPtr& element) {
    formatter_->hashItem(key, element.mode(), storeNumber(element));
    countElement();
    return *this;
}
GArchive& GStoreStream::visitMapElement(GAtomPtr& key, GAtomPtr& value) {
    formatter_->mapItem(key.mode(), storeNumber(key), value.mode(), storeNumber(value));
    countElement();
    return *this;
}

}  // namespace orv
