#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "orv/core/archive.h"
#include "orv/core/value_array.h"

namespace orv {

/// The value types an archive visits one at a time and as value arrays, in the order of its
/// operations. They are named after the visits (`Long` for `visitLong` and `visitLongArray`),
/// not after the C++ types: a long and an int are both 32 bits wide, and stores still tell
/// them apart.
enum class GValueKind : std::uint8_t {
    LongDouble,
    Double,
    Float,
    Bool,
    UChar,
    SChar,
    UShort,
    Short,
    UInt,
    Int,
    ULong,
    Long,
};

inline constexpr std::size_t kValueKindCount = 12;

constexpr std::size_t kindIndex(GValueKind kind) noexcept {
    return static_cast<std::size_t>(kind);
}

/// A set of value kinds, one bit for each.
using GValueKinds = std::uint16_t;

constexpr GValueKinds kindBit(GValueKind kind) noexcept {
    return static_cast<GValueKinds>(1U << kindIndex(kind));
}

/// The C++ types of the kinds, in the kinds' order.
using GValueTypes =
    std::tuple<GLongDouble, double, float, bool, std::uint8_t, std::int8_t, std::uint16_t,
               std::int16_t, std::uint32_t, std::int32_t, std::uint32_t, std::int32_t>;
static_assert(std::tuple_size_v<GValueTypes> == kValueKindCount, "one C++ type per value kind");

/// The C++ type of a field of kind `K`, as its visit takes it.
template <GValueKind K>
using GValueType = std::tuple_element_t<kindIndex(K), GValueTypes>;

/// Calls the scalar visit of `archive` for kind `K`: `visitTyped<GValueKind::Long>(a, x)` is
/// `a.visitLong(x)`, a virtual call like any other visit.
template <GValueKind K>
GArchive& visitTyped(GArchive& archive, GValueType<K>& value) {
    if constexpr (K == GValueKind::LongDouble) return archive.visitLongDouble(value);
    if constexpr (K == GValueKind::Double) return archive.visitDouble(value);
    if constexpr (K == GValueKind::Float) return archive.visitFloat(value);
    if constexpr (K == GValueKind::Bool) return archive.visitBool(value);
    if constexpr (K == GValueKind::UChar) return archive.visitUChar(value);
    if constexpr (K == GValueKind::SChar) return archive.visitSChar(value);
    if constexpr (K == GValueKind::UShort) return archive.visitUShort(value);
    if constexpr (K == GValueKind::Short) return archive.visitShort(value);
    if constexpr (K == GValueKind::UInt) return archive.visitUInt(value);
    if constexpr (K == GValueKind::Int) return archive.visitInt(value);
    if constexpr (K == GValueKind::ULong) return archive.visitULong(value);
    if constexpr (K == GValueKind::Long) return archive.visitLong(value);
}

}  // namespace orv
