#include "app/auto_label_format.h"

#include "orv/core/archive.h"

namespace orv {

constinit GClassDescriptor<TNAutoLabelFormat> TNAutoLabelFormat::classDescriptor{
    "TN", "TNAutoLabelFormat", "ALF", &GAtom::classDescriptor, 1};

namespace {
const GClassRegistration registration(TNAutoLabelFormat::classDescriptor);
}  // namespace

TNAutoLabelFormat::TNAutoLabelFormat() noexcept = default;

TNAutoLabelFormat::TNAutoLabelFormat(const TNAutoLabelFormat& other)
    : GAtom(other),
      firstWord_(other.firstWord_),
      secondWord_(other.secondWord_),
      items_(other.items_) {
    items_.setOwner(this);
}

TNAutoLabelFormat::~TNAutoLabelFormat() = default;

void TNAutoLabelFormat::describe(GArchive& archive) {
    GAtom::describe(archive);
    // A format holds no reference: a kernel walk (the close at every teardown, the adoption of
    // every loaded format) would pass its words and items through untouched.
    if (passesValuesThrough(archive)) return;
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
