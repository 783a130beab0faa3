/*
 * Supplies the default behaviour of an archive: value, array and reference visits do nothing, a
 * struct visit forwards to the member's own describe, and the container operations break down into
 * the scalar and handle visits. A collection or map begin visits the header and then pushes a
 * frame, the element operations count into the innermost frame, and the matching end pops it, so
 * begins and ends must pair up and nest. A derived archive can therefore follow containers by
 * overriding only the scalar and handle visits.
 */
#include "orv/core/archive.h"

#include <atomic>
#include <new>

#include "orv/base/block_pool.h"
#include "orv/core/class_info.h"
#include "orv/core/handle_mode.h"
#include "orv/core/member.h"

namespace orv {

// One per open container, in a block of the shared pool. A collection keeps its mode byte
// without `propagate` and remembers `propagate` apart; a map keeps both mode bytes as they came
// and its map flag in the same place.
struct GArchive::ContainerFrame {
    // The frame of the enclosing container, or null for the outermost; nested containers form a
    // stack through it.
    ContainerFrame* previous;
    std::uint32_t count;
    // Raised by countElement and reported by peekFrame; nothing here compares it with the count.
    std::uint32_t seen;
    bool flag;
    // Also tells the two kinds of frame apart: 1 is a collection, 2 is a map.
    std::uint32_t modeByteCount;
    std::uint8_t modes[2];
};

namespace {
// Relaxed access is enough because the flag publishes no other data.
std::atomic<bool> valueVisitsAreForced{false};
}  // namespace

bool GArchive::valueVisitsForced() noexcept {
    return valueVisitsAreForced.load(std::memory_order_relaxed);
}

void detail::forceValueVisits(bool forced) noexcept {
    valueVisitsAreForced.store(forced, std::memory_order_relaxed);
}

void GArchive::noteApartBlock(const void*) noexcept {}

// A walk that throws between a begin and its end leaves frames open; their pool blocks are
// returned here.
GArchive::~GArchive() {
    while (frames_ != nullptr) popFrame();
}

GArchive& GArchive::setVisitMode(GVisitMode mode) {
    visitMode_ = mode;
    return *this;
}

std::uint16_t GArchive::classVersion(const GClassInfo& descriptor) {
    return descriptor.version();
}

GArchive& GArchive::setClassNote(std::int32_t, const GClassInfo&, GAtom*) {
    return *this;
}

std::int32_t GArchive::classNote(const GClassInfo&, GAtom*) {
    return 0;
}

void GArchive::checkCount(std::uint32_t, std::uint32_t) {}

GArchive& GArchive::visitStruct(GMember& member) {
    // Passing this archive on makes the member's fields arrive at the same overrides as fields
    // visited directly.
    member.describe(*this);
    return *this;
}

GArchive& GArchive::visitHolder(GAtom*&) {
    return *this;
}
GArchive& GArchive::visitHandleArray(GHandleArray&) {
    return *this;
}
GArchive& GArchive::visitString(std::string&) {
    return *this;
}

GArchive& GArchive::visitLongDoubleArray(GValueArray<GLongDouble>&) {
    return *this;
}
GArchive& GArchive::visitDoubleArray(GValueArray<double>&) {
    return *this;
}
GArchive& GArchive::visitFloatArray(GValueArray<float>&) {
    return *this;
}
GArchive& GArchive::visitBoolArray(GValueArray<bool>&) {
    return *this;
}
GArchive& GArchive::visitUCharArray(GValueArray<std::uint8_t>&) {
    return *this;
}
GArchive& GArchive::visitSCharArray(GValueArray<std::int8_t>&) {
    return *this;
}
GArchive& GArchive::visitUShortArray(GValueArray<std::uint16_t>&) {
    return *this;
}
GArchive& GArchive::visitShortArray(GValueArray<std::int16_t>&) {
    return *this;
}
GArchive& GArchive::visitUIntArray(GValueArray<std::uint32_t>&) {
    return *this;
}
GArchive& GArchive::visitIntArray(GValueArray<std::int32_t>&) {
    return *this;
}
// Takes the same array type as visitUIntArray but is a separate operation, so an archive that
// handles 32-bit values must override both.
GArchive& GArchive::visitULongArray(GValueArray<std::uint32_t>&) {
    return *this;
}
GArchive& GArchive::visitLongArray(GValueArray<std::int32_t>&) {
    return *this;
}

GArchive& GArchive::visitPointer(GAtom*&) {
    return *this;
}
GArchive& GArchive::visitLink(GAtomLink&) {
    return *this;
}
GArchive& GArchive::visitHandle(GAtomPtr&) {
    return *this;
}

GArchive& GArchive::visitLongDouble(GLongDouble&) {
    return *this;
}
GArchive& GArchive::visitDouble(double&) {
    return *this;
}
GArchive& GArchive::visitFloat(float&) {
    return *this;
}
GArchive& GArchive::visitBool(bool&) {
    return *this;
}
GArchive& GArchive::visitUChar(std::uint8_t&) {
    return *this;
}
GArchive& GArchive::visitSChar(std::int8_t&) {
    return *this;
}
GArchive& GArchive::visitUShort(std::uint16_t&) {
    return *this;
}
GArchive& GArchive::visitShort(std::int16_t&) {
    return *this;
}
GArchive& GArchive::visitUInt(std::uint32_t&) {
    return *this;
}
GArchive& GArchive::visitInt(std::int32_t&) {
    return *this;
}
GArchive& GArchive::visitULong(std::uint32_t&) {
    return *this;
}
GArchive& GArchive::visitLong(std::int32_t&) {
    return *this;
}

// Opens no frame, unlike the collection begins, so endHandleArray has nothing to pop and peekFrame
// keeps reporting the enclosing container.
GArchive& GArchive::beginHandleArray(std::uint8_t& mode, std::uint32_t& count) {
    visitUChar(mode);
    visitULong(count);
    return *this;
}

GArchive& GArchive::endHandleArray() {
    return *this;
}

GArchive& GArchive::beginCollection(std::uint8_t& mode, std::uint32_t& count) {
    visitUChar(mode);
    visitULong(count);
    // The frame is pushed after the visits because they may replace the mode and the count; it
    // must record the values the container will follow.
    pushCollectionFrame(mode, count);
    return *this;
}

GArchive& GArchive::endCollection() {
    popFrame();
    return *this;
}

// Decomposed here rather than through `beginCollection`: an archive that overrides both must
// see one begin, not a collection begin behind the hash collection's.
GArchive& GArchive::beginHashCollection(std::uint8_t& mode, std::uint32_t& count) {
    visitUChar(mode);
    visitULong(count);
    pushCollectionFrame(mode, count);
    return *this;
}

GArchive& GArchive::endHashCollection() {
    popFrame();
    return *this;
}

GArchive& GArchive::beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode,
                                       bool& mapFlag, std::uint32_t& count) {
    visitUChar(keyMode);
    visitUChar(valueMode);
    visitBool(mapFlag);
    visitULong(count);
    pushMapFrame(keyMode, valueMode, mapFlag, count);
    return *this;
}

GArchive& GArchive::endMapCollection() {
    popFrame();
    return *this;
}

GArchive& GArchive::visitCollectionElement(GAtomPtr& element) {
    // Counting comes after the visit, so while an element is being visited the frame's seen count
    // is its zero-based index: 0 for the first, 1 for the second.
    visitHandle(element);
    countElement();
    return *this;
}

GArchive& GArchive::visitHashElement(std::int32_t& key, GAtomPtr& element) {
    visitLong(key);
    visitHandle(element);
    countElement();
    return *this;
}

// A key and its value count as one element, so three pairs leave a seen count of 3, not 6.
GArchive& GArchive::visitMapElement(GAtomPtr& key, GAtomPtr& value) {
    visitHandle(key);
    visitHandle(value);
    countElement();
    return *this;
}

void GArchive::noteRefusedEntry(const GRefusedEntry&) noexcept {}

// Touches only the marker bit, leaving the kind intact: a reader's 34 becomes 98 when set and 34
// again when cleared. While it is set, asksForResort is false.
void GArchive::setRestoreFlag(bool restoring) noexcept {
    if (restoring) {
        archiveKind_ = static_cast<std::uint16_t>(archiveKind_ | GArchiveKind::restoreMarker);
        return;
    }
    archiveKind_ = static_cast<std::uint16_t>(archiveKind_ & ~GArchiveKind::restoreMarker);
}

void GArchive::pushCollectionFrame(std::uint8_t mode, std::uint32_t count) {
    // The new frame links to the old top, and frames_ moves only once the frame is built, so a
    // throwing allocation leaves the stack as it was.
    auto* frame = new (sharedPool().allocate(sizeof(ContainerFrame)))
        ContainerFrame{frames_, count,
                       0,       (mode & GMode::propagate) != 0,
                       1,       {static_cast<std::uint8_t>(mode & ~GMode::propagate), 0}};
    frames_ = frame;
}

void GArchive::pushMapFrame(std::uint8_t keyMode, std::uint8_t valueMode, bool mapFlag,
                            std::uint32_t count) {
    // Both mode bytes are stored unsplit, propagate included, because the flag slot is taken by
    // the map flag.
    auto* frame = new (sharedPool().allocate(sizeof(ContainerFrame)))
        ContainerFrame{frames_, count, 0, mapFlag, 2, {keyMode, valueMode}};
    frames_ = frame;
}

GFrameInfo GArchive::peekFrame() const noexcept {
    if (frames_ == nullptr) return {};
    GFrameInfo info;
    info.count = frames_->count;
    info.seen = frames_->seen;
    info.isCollection = frames_->modeByteCount == 1;
    if (info.isCollection) {
        // Joins the propagate bit to the stored mode again, so the caller sees the byte given to
        // pushCollectionFrame.
        info.mode = frames_->flag ? static_cast<std::uint8_t>(frames_->modes[0] | GMode::propagate)
                                  : frames_->modes[0];
        return info;
    }
    info.mode = frames_->modes[0];
    info.valueMode = frames_->modes[1];
    info.mapFlag = frames_->flag;
    return info;
}

void GArchive::countElement() noexcept {
    // An element visited with no container open is simply not counted.
    if (frames_ != nullptr) ++frames_->seen;
}

void GArchive::popFrame() noexcept {
    ContainerFrame* frame = frames_;
    if (frame == nullptr) return;
    // The link must be read before the block is released, since it lives inside that block.
    frames_ = frame->previous;
    frame->~ContainerFrame();
    sharedPool().release(frame);
}

}  // namespace orv
