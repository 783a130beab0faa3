#include "app/auto_label_format.h"

#include <cstddef>

#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<TNAutoLabelFormat> TNAutoLabelFormat::classDescriptor{
    "TN", "TNAutoLabelFormat", "ALF", &GAtom::classDescriptor, 1};

namespace {
const GClassRegistration registration(TNAutoLabelFormat::classDescriptor);
// With the heap's size word a format fills a 160-byte chunk: one format per input line.
static_assert(sizeof(void*) != 8 || sizeof(TNAutoLabelFormat) <= 152, "a label format grew");
}  // namespace

TNAutoLabelFormat::TNAutoLabelFormat() noexcept = default;

TNAutoLabelFormat::TNAutoLabelFormat(const TNAutoLabelFormat& other)
    : GAtom(other),
      firstWord_(other.firstWord_),
      secondWord_(other.secondWord_),
      items_(other.items_) {}

TNAutoLabelFormat::~TNAutoLabelFormat() = default;

GAtom* TNAutoLabelFormat::Items::owner() const noexcept {
    // The class has no virtual base, so the field lies at one offset in every format; both
    // compilers define `offsetof` for such a class, which the standard leaves to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    constexpr std::size_t kOffset = offsetof(TNAutoLabelFormat, items_);
#pragma GCC diagnostic pop
    const char* field = reinterpret_cast<const char*>(this);
    return reinterpret_cast<TNAutoLabelFormat*>(const_cast<char*>(field - kOffset));
}

void TNAutoLabelFormat::describe(GArchive& archive) {
    GAtom::describe(archive);
    archive.visitString(firstWord_);
    archive.visitString(secondWord_);
    archive.visitStruct(items_);
}

void TNAutoLabelFormat::setFirstWord(std::string_view word) {
    if (word == firstWord_) return;
    beforeChange();
    firstWord_.assign(word);
}

void TNAutoLabelFormat::setSecondWord(std::string_view word) {
    if (word == secondWord_) return;
    beforeChange();
    secondWord_.assign(word);
}

}  // namespace orv
