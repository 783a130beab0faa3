#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "orv/store/store_sink.h"

namespace orv {

/// Turns the store stream's visits into bytes on a sink, one token per call, buffered in the
/// formatter until `deliver`.
///
/// Sizes follow the store, not the host: "long" and "int" values are 32 bits, "short" values
/// 16, characters 8. References arrive as a mode byte and a store number (0 for none); a
/// formatter keeps only the mode bits its store shows. Counts and lengths are 32-bit in the
/// store.
class GTokenFormatter {
public:
    virtual ~GTokenFormatter() = default;

    /// The sink is not owned and must outlive every later call; null writes nothing. Tokens
    /// still buffered for the old sink are delivered to it first.
    virtual void setSink(GStoreSink* sink) = 0;
    /// The failed flag is set by any short write and cleared only here. Buffered tokens are
    /// delivered first, so a short write of theirs is not cleared away unseen.
    virtual void setFailed(bool failed) = 0;
    /// Delivers buffered tokens first, so that the answer covers every token written so far.
    virtual bool isFailed() const = 0;
    /// Hands every token written since the last delivery to the sink in one write. Tokens wait
    /// in the formatter until this, until its buffer fills, or until the sink changes; the
    /// store stream delivers once per record, before it flushes the sink.
    virtual void deliver() = 0;

    virtual void beginStore() = 0;
    virtual void endStore() = 0;
    /// One class entry of an atom header. An empty namespace is left out. Both texts travel
    /// with an 8-bit length: a longer one is cut to 255 bytes and marks the formatter failed.
    virtual void classHeader(std::string_view nameSpace, std::string_view name,
                             std::uint16_t version) = 0;
    virtual void classSeparator() = 0;
    virtual void beginFields() = 0;
    virtual void endRecord() = 0;
    virtual void endHeader() = 0;

    // Arrays hold at most 2^32 - 1 elements, as the value arrays that feed them.
    virtual void putDoubleArray(std::span<const double> values) = 0;
    virtual void putFloatArray(std::span<const float> values) = 0;
    virtual void putULongArray(std::span<const std::uint32_t> values) = 0;
    virtual void putLongArray(std::span<const std::int32_t> values) = 0;
    virtual void putUIntArray(std::span<const std::uint32_t> values) = 0;
    virtual void putIntArray(std::span<const std::int32_t> values) = 0;
    virtual void putUShortArray(std::span<const std::uint16_t> values) = 0;
    virtual void putShortArray(std::span<const std::int16_t> values) = 0;
    virtual void putBoolArray(std::span<const bool> values) = 0;
    virtual void putUCharArray(std::span<const std::uint8_t> values) = 0;
    virtual void putSCharArray(std::span<const std::int8_t> values) = 0;

    /// Any bytes; the text form ends at the first zero byte, the binary form keeps them all.
    virtual void putString(std::string_view value) = 0;
    /// A value that is not finite is stored as zero.
    virtual void putDouble(double value) = 0;
    /// A value that is not finite is stored as zero.
    virtual void putFloat(float value) = 0;
    virtual void putULong(std::uint32_t value) = 0;
    virtual void putLong(std::int32_t value) = 0;
    virtual void putUInt(std::uint32_t value) = 0;
    virtual void putInt(std::int32_t value) = 0;
    virtual void putUShort(std::uint16_t value) = 0;
    virtual void putShort(std::int16_t value) = 0;
    virtual void putUChar(std::uint8_t value) = 0;
    virtual void putSChar(std::int8_t value) = 0;
    virtual void putBool(bool value) = 0;
    virtual void putReference(std::uint8_t mode, std::uint32_t number) = 0;

    virtual void openReferenceArray(std::uint32_t count, std::uint8_t mode) = 0;
    virtual void closeReferenceArray() = 0;
    /// `mode` is the mode the container gives its elements.
    virtual void openCollection(std::uint32_t count, std::uint8_t mode) = 0;
    /// `count` is the count its open was given: an empty collection has nothing to close.
    virtual void closeCollection(std::uint32_t count) = 0;
    virtual void openHash(std::uint32_t count, std::uint8_t mode) = 0;
    virtual void closeHash(std::uint32_t count) = 0;
    /// `isMap` marks a map proper, whose header shows both modes as propagating.
    virtual void openMap(std::uint32_t count, bool isMap, std::uint8_t keyMode,
                         std::uint8_t valueMode) = 0;
    virtual void closeMap(std::uint32_t count) = 0;

    /// Comments are for readers of the text store; the binary store drops them whole.
    virtual void openComment() = 0;
    virtual void commentText(std::string_view text) = 0;
    virtual void closeComment() = 0;

    virtual void collectionItem(std::uint8_t mode, std::uint32_t number) = 0;
    virtual void hashItem(std::int32_t key, std::uint8_t mode, std::uint32_t number) = 0;
    virtual void mapItem(std::uint8_t keyMode, std::uint32_t keyNumber, std::uint8_t valueMode,
                         std::uint32_t valueNumber) = 0;
};

}  // namespace orv
