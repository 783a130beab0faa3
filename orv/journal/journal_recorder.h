#pragma once

#include <cstdint>
#include <string>

#include "orv/core/archive.h"
#include "orv/core/value_visits.h"

namespace orv {

class GJournalBuffer;

/// Records every value an atom describes into a journal buffer, in the order it is visited:
/// scalars in whole 4-byte slots, strings up to their first zero byte with that zero, arrays
/// as their count and elements, handles and links as their atom and their mode without
/// `noticed`. Holder pointers are not recorded. Handle arrays and containers are recorded as
/// their mode byte, their count and each element as a handle.
///
/// A string is recorded as a zero-terminated text: bytes after its first zero byte are not
/// recorded, and a copy ends there.
class GJournalRecorder : public GValueVisits<GJournalRecorder> {
public:
    GJournalRecorder() noexcept : GValueVisits(GArchiveKind::recorder, GVisitMode::contents) {}

    /// Records into `buffer` from now on, until `detach`.
    void attach(GJournalBuffer& buffer) noexcept { buffer_ = &buffer; }
    void detach() noexcept { buffer_ = nullptr; }
    GJournalBuffer* buffer() const noexcept { return buffer_; }

    // Every visit throws `g_rollback_error` when the buffer cannot grow, and
    // `std::logic_error` when no buffer is attached.

    GArchive& visitHandleArray(GHandleArray& array) override;
    GArchive& visitString(std::string& value) override;

    GArchive& visitPointer(GAtom*& pointer) override;
    GArchive& visitLink(GAtomLink& link) override;
    GArchive& visitHandle(GAtomPtr& handle) override;

private:
    friend GValueVisitAccess;

    GJournalBuffer& target();
    template <GValueKind K>
    void visitValue(GValueType<K>& value);
    template <GValueKind K>
    void visitValues(GValueArray<GValueType<K>>& array);
    template <class T>
    GArchive& record(const T& value);
    void recordReference(GAtom* atom, std::uint8_t mode);

    GJournalBuffer* buffer_ = nullptr;
};

extern template class GArrayVisits<GJournalRecorder>;
extern template class GValueVisits<GJournalRecorder>;

}  // namespace orv
