#pragma once

#include <cstdint>

#include "core/atom.h"
#include "core/atom_ptr.h"

namespace orv {

class GStreamFormat;

/// What a store stream knows about the versions it writes: the `GStreamFormat` that applies to
/// the whole store, if any.
class GFormatData : public GAtom {
public:
    static GClassDescriptor<GFormatData> classDescriptor;

    GFormatData() noexcept;
    /// Refers to the same stream format.
    GFormatData(const GFormatData& other);

    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GFormatData(*this); }

    /// The version to write of `descriptor`'s class for `atom`: the non-zero version the stream
    /// format lists for it, else the class's own.
    virtual std::uint16_t version(GAtom* atom, const GClassInfo& descriptor);

    GStreamFormat* streamFormat() const noexcept;
    void setStreamFormat(GStreamFormat* format);

private:
    GAtomPtr streamFormat_;
};

}  // namespace orv
