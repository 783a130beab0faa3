/*
 * Answers which version number a store writes for a class, preferring an optional stream format's
 * list over the class's own number. The format is kept in a handle whose holder is this atom, and
 * replacing it announces the change first.
 */
#include "store/format_data.h"

#include "store/stream_format.h"

namespace orv {

// Initialised before any dynamic initialisation runs, so the registration below is handed a
// finished descriptor.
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

// The new handle takes this atom as its holder; the source's handle keeps its own.
GFormatData::GFormatData(const GFormatData& other)
    : GAtom(other), streamFormat_(other.streamFormat_.get(), GMode::normal, this) {}

std::uint16_t GFormatData::version(GAtom*, const GClassInfo& descriptor) {
    if (GStreamFormat* format = streamFormat()) {
        // Zero means the format does not list the class, so it falls through to the descriptor.
        if (const std::uint16_t listed = format->classVersion(descriptor)) return listed;
    }
    return descriptor.version();
}

GStreamFormat* GFormatData::streamFormat() const noexcept {
    return static_cast<GStreamFormat*>(streamFormat_.get());
}

void GFormatData::setStreamFormat(GStreamFormat* format) {
    if (format == streamFormat()) return;
    // Called while the old format is still in place, and not at all when the format stays the
    // same.
    beforeChange();
    streamFormat_.assign(format);
}

}  // namespace orv
