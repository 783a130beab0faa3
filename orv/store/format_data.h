#pragma once

#include <cstdint>

#include "orv/containers/keyed/map_member.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"

namespace orv {

class GStreamFormat;
class GTypeSequence;

/// What a store stream knows about the versions it writes: which atom has which
/// `GTypeSequence`, and the `GStreamFormat` that applies to the whole store, if any. Neither is
/// described to an archive, so format data never writes itself into a store.
class GFormatData : public GAtom {
public:
    static GClassDescriptor<GFormatData> classDescriptor;

    GFormatData() noexcept;
    /// Refers to the same stream format and the same type sequences.
    GFormatData(const GFormatData& other);

    /// Fixes the holders of the type sequences' map too, which the description leaves out.
    void onFirstOpen() override;
    void onClose() override;
    void onReopen() override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new GFormatData(*this); }

    /// The version to write of `descriptor`'s class for `atom`: the non-zero version the stream
    /// format lists for it, else the non-zero version of the entry of `atom`'s type sequence
    /// that answers for it, else the class's own.
    virtual std::uint16_t version(GAtom* atom, const GClassInfo& descriptor);
    /// Stores `value` as the note of the entry of `atom`'s type sequence that answers for
    /// `descriptor`, entering an empty sequence for `atom` when it has none (which has no entry,
    /// so nothing is stored then); nothing happens for a null atom. Throws g_error(3, "Insufficient
    /// Memory") with nothing entered when the sequence cannot be made.
    virtual void setNote(GAtom* atom, const GClassInfo& descriptor, std::int32_t value);
    /// The note of the entry of `atom`'s type sequence that answers for `descriptor`; 0 when
    /// there is no such entry or no such sequence.
    virtual std::int32_t getNote(GAtom* atom, const GClassInfo& descriptor);

    /// `atom`'s type sequence; null when it has none. Creates nothing.
    GTypeSequence* typeSequence(const GAtom* atom);
    /// `atom`'s type sequence, an empty one entered for it when it has none. Throws g_error(3,
    /// "Insufficient Memory") with nothing entered when it cannot be made, and
    /// std::invalid_argument for a null atom.
    GTypeSequence& addTypeSequence(GAtom* atom);
    /// The map from atoms to their type sequences; both held counted and ring-linked.
    GMapMember& typeSequences() noexcept { return typeSequences_; }

    GStreamFormat* streamFormat() const noexcept;
    void setStreamFormat(GStreamFormat* format);

private:
    GMapMember typeSequences_{GMode::normal, GMode::normal};
    GAtomPtr streamFormat_;
};

}  // namespace orv
