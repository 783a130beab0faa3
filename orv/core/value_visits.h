#pragma once

#include "orv/core/archive.h"
#include "orv/core/value_array.h"
#include "orv/core/value_kind.h"

namespace orv {

// How an archive implements the typed visits of `GArchive` once instead of once per type: it
// derives from one of the adapters below, naming itself as `Derived`, and supplies a template
// over the value kinds. The virtual interface stays as it is, so describe operations call
// `visitLong` as ever and an archive derived further may still override any single visit.
//
//     class GMyArchive : public GValueVisits<GMyArchive> {
//         friend GValueVisitAccess;
//         template <GValueKind K> void visitValue(GValueType<K>& value);
//         template <GValueKind K> void visitValues(GValueArray<GValueType<K>>& array);
//     };
//
// The visits are defined outside the class templates, so an archive whose templates live in
// its source file declares its adapters `extern template` in its header and instantiates them
// in that source file: nowhere else is one of its visits instantiated without its templates.

template <class Derived, class Base = GArchive>
class GArrayVisits;
template <class Derived, class Base = GArchive>
class GValueVisits;

/// How the adapters reach an archive's templates: an archive that keeps them private lets this
/// class in, and only the adapters may use it.
class GValueVisitAccess {
    template <class Derived, class Base>
    friend class GArrayVisits;
    template <class Derived, class Base>
    friend class GValueVisits;

    template <GValueKind K, class Derived>
    static void visitValue(Derived& archive, GValueType<K>& value) {
        archive.template visitValue<K>(value);
    }
    template <GValueKind K, class Derived>
    static void visitValues(Derived& archive, GValueArray<GValueType<K>>& array) {
        archive.template visitValues<K>(array);
    }
};

/// The twelve value-array visits of `Base`, each reaching `Derived::visitValues<K>` for its
/// kind. `Base` is `GArchive` or an archive derived from it.
template <class Derived, class Base>
class GArrayVisits : public Base {
public:
    using Base::Base;

    GArchive& visitLongDoubleArray(GValueArray<GLongDouble>& array) override;
    GArchive& visitDoubleArray(GValueArray<double>& array) override;
    GArchive& visitFloatArray(GValueArray<float>& array) override;
    GArchive& visitBoolArray(GValueArray<bool>& array) override;
    GArchive& visitUCharArray(GValueArray<std::uint8_t>& array) override;
    GArchive& visitSCharArray(GValueArray<std::int8_t>& array) override;
    GArchive& visitUShortArray(GValueArray<std::uint16_t>& array) override;
    GArchive& visitShortArray(GValueArray<std::int16_t>& array) override;
    GArchive& visitUIntArray(GValueArray<std::uint32_t>& array) override;
    GArchive& visitIntArray(GValueArray<std::int32_t>& array) override;
    GArchive& visitULongArray(GValueArray<std::uint32_t>& array) override;
    GArchive& visitLongArray(GValueArray<std::int32_t>& array) override;

private:
    template <GValueKind K>
    GArchive& reachArray(GValueArray<GValueType<K>>& array) {
        GValueVisitAccess::visitValues<K>(static_cast<Derived&>(*this), array);
        return *this;
    }
};

/// The twelve scalar visits of `Base`, each reaching `Derived::visitValue<K>` for its kind, and
/// the twelve value-array visits as `GArrayVisits` gives them.
template <class Derived, class Base>
class GValueVisits : public GArrayVisits<Derived, Base> {
public:
    using GArrayVisits<Derived, Base>::GArrayVisits;

    GArchive& visitLongDouble(GLongDouble& value) override;
    GArchive& visitDouble(double& value) override;
    GArchive& visitFloat(float& value) override;
    GArchive& visitBool(bool& value) override;
    GArchive& visitUChar(std::uint8_t& value) override;
    GArchive& visitSChar(std::int8_t& value) override;
    GArchive& visitUShort(std::uint16_t& value) override;
    GArchive& visitShort(std::int16_t& value) override;
    GArchive& visitUInt(std::uint32_t& value) override;
    GArchive& visitInt(std::int32_t& value) override;
    GArchive& visitULong(std::uint32_t& value) override;
    GArchive& visitLong(std::int32_t& value) override;

private:
    template <GValueKind K>
    GArchive& reach(GValueType<K>& value) {
        GValueVisitAccess::visitValue<K>(static_cast<Derived&>(*this), value);
        return *this;
    }
};

template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitLongDoubleArray(GValueArray<GLongDouble>& array) {
    return reachArray<GValueKind::LongDouble>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitDoubleArray(GValueArray<double>& array) {
    return reachArray<GValueKind::Double>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitFloatArray(GValueArray<float>& array) {
    return reachArray<GValueKind::Float>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitBoolArray(GValueArray<bool>& array) {
    return reachArray<GValueKind::Bool>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitUCharArray(GValueArray<std::uint8_t>& array) {
    return reachArray<GValueKind::UChar>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitSCharArray(GValueArray<std::int8_t>& array) {
    return reachArray<GValueKind::SChar>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitUShortArray(GValueArray<std::uint16_t>& array) {
    return reachArray<GValueKind::UShort>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitShortArray(GValueArray<std::int16_t>& array) {
    return reachArray<GValueKind::Short>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitUIntArray(GValueArray<std::uint32_t>& array) {
    return reachArray<GValueKind::UInt>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitIntArray(GValueArray<std::int32_t>& array) {
    return reachArray<GValueKind::Int>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitULongArray(GValueArray<std::uint32_t>& array) {
    return reachArray<GValueKind::ULong>(array);
}
template <class Derived, class Base>
GArchive& GArrayVisits<Derived, Base>::visitLongArray(GValueArray<std::int32_t>& array) {
    return reachArray<GValueKind::Long>(array);
}

template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitLongDouble(GLongDouble& value) {
    return reach<GValueKind::LongDouble>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitDouble(double& value) {
    return reach<GValueKind::Double>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitFloat(float& value) {
    return reach<GValueKind::Float>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitBool(bool& value) {
    return reach<GValueKind::Bool>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitUChar(std::uint8_t& value) {
    return reach<GValueKind::UChar>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitSChar(std::int8_t& value) {
    return reach<GValueKind::SChar>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitUShort(std::uint16_t& value) {
    return reach<GValueKind::UShort>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitShort(std::int16_t& value) {
    return reach<GValueKind::Short>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitUInt(std::uint32_t& value) {
    return reach<GValueKind::UInt>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitInt(std::int32_t& value) {
    return reach<GValueKind::Int>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitULong(std::uint32_t& value) {
    return reach<GValueKind::ULong>(value);
}
template <class Derived, class Base>
GArchive& GValueVisits<Derived, Base>::visitLong(std::int32_t& value) {
    return reach<GValueKind::Long>(value);
}

}  // namespace orv
