/*
 * Finds the version and the note of a class for a given atom, using a map from atoms to type
 * sequences and, for versions, a store-wide stream format that is asked first. Lookups enter
 * nothing in the map; storing a note does when the atom has no sequence yet. The map and the
 * stream format handle follow the atom through closing and reopening.
 */
#include "orv/store/format_data.h"

#include <cassert>
#include <stdexcept>

#include "orv/base/error.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/core/holder_fixup_archive.h"
#include "orv/store/stream_format.h"
#include "orv/store/type_sequence.h"

namespace orv {

// Being constinit, the descriptor is ready before any dynamic initialization runs, so the
// registration below can refer to it.
constinit GClassDescriptor<GFormatData> GFormatData::classDescriptor{"ORV",
                                                                     "GFormatData",
                                                                     "GFormData",
                                                                     &GAtom::classDescriptor,
                                                                     1,
                                                                     nullptr,
                                                                     GClassFlags{.flagB = true}};

namespace {
const GClassRegistration registration(GFormatData::classDescriptor);
}  // namespace

GFormatData::GFormatData() noexcept : streamFormat_(nullptr, GMode::normal, this) {}

// The stream format handle is built from the raw pointer with this copy as its last argument, not
// the source object.
GFormatData::GFormatData(const GFormatData& other)
    : GAtom(other),
      typeSequences_(other.typeSequences_, GMode::normal, GMode::normal, false, false, false,
                     false),
      streamFormat_(other.streamFormat_.get(), GMode::normal, this) {}

void GFormatData::onFirstOpen() {
    GAtom::onFirstOpen();
    // Without its owner as holder, the map could not report a change of the format data.
    GHolderFixupArchive fixup;
    fixup.fixMember(*this, typeSequences_);
}

void GFormatData::onClose() {
    GAtom::onClose();
    streamFormat_.suspendForClose();
    typeSequences_.toReadOnly();
}

void GFormatData::onReopen() {
    GAtom::onReopen();
    streamFormat_.resumeAfterReopen();
    typeSequences_.toNormal();
}

// Zero means no answer, so the search moves on: 0 from the stream format and 3 from the sequence
// give 3. A null atom can still get the stream format's version.
std::uint16_t GFormatData::version(GAtom* atom, const GClassInfo& descriptor) {
    if (GStreamFormat* format = streamFormat()) {
        if (const std::uint16_t listed = format->classVersion(descriptor)) return listed;
    }
    if (GTypeSequence* sequence = typeSequence(atom)) {
        if (const std::uint16_t own = sequence->version(descriptor)) return own;
    }
    return descriptor.version();
}

void GFormatData::setNote(GAtom* atom, const GClassInfo& descriptor, std::int32_t value) {
    // Returning here keeps a null atom from reaching addTypeSequence, which throws for one.
    if (atom == nullptr) return;
    addTypeSequence(atom).setNote(descriptor, value);
}

std::int32_t GFormatData::getNote(GAtom* atom, const GClassInfo& descriptor) {
    GTypeSequence* sequence = typeSequence(atom);
    // A missing sequence and a stored note of 0 look the same to the caller.
    return sequence == nullptr ? 0 : sequence->note(descriptor);
}

GTypeSequence* GFormatData::typeSequence(const GAtom* atom) {
    if (atom == nullptr) return nullptr;
    // The cast is unchecked, so code that changes the map through typeSequences() must enter only
    // GTypeSequence values.
    return static_cast<GTypeSequence*>(GPtrMap::valueAt(typeSequences_.find(atom)));
}

GTypeSequence& GFormatData::addTypeSequence(GAtom* atom) {
    if (atom == nullptr) throw std::invalid_argument("a type sequence needs an atom");
    if (GTypeSequence* existing = typeSequence(atom)) return *existing;
    GAtomPtr created(GTypeSequence::classDescriptor.CreateInstance(), GMode::normal);
    if (!created) throwInsufficientMemory();
    // The handle keeps the new sequence alive until the map holds it, and frees it if the
    // map cannot take it.
    [[maybe_unused]] const GInsertResult result = typeSequences_.insertElement(atom, created.get());
    assert(result.inserted && "an atom without a sequence was refused one");
    // The reference outlives the local handle because the map holds the sequence by now.
    return static_cast<GTypeSequence&>(*created);
}

GStreamFormat* GFormatData::streamFormat() const noexcept {
    return static_cast<GStreamFormat*>(streamFormat_.get());
}

void GFormatData::setStreamFormat(GStreamFormat* format) {
    // Setting the same format again is no change, so beforeChange is not called; otherwise it runs
    // while the old format is still in place.
    if (format == streamFormat()) return;
    beforeChange();
    streamFormat_.assign(format);
}

}  // namespace orv
