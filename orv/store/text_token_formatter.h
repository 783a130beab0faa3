#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>

#include "orv/core/value_kind.h"
#include "orv/store/detail/sink_writer.h"
#include "orv/store/detail/token_cursor.h"
#include "orv/store/token_formatter.h"

namespace orv {

/// Writes the human-readable text store.
///
/// Numbers, bools and floating values are separated by one blank from a number before them;
/// after anything that ends a token by itself (a string, a character, a reference, "::", "](")
/// no blank is needed and none is written. Line ends are single line feeds: a text-mode sink
/// turns them into the platform's line ends.
class GTextTokenFormatter : public GTokenFormatter {
public:
    void setSink(GStoreSink* sink) override { writer_.setSink(sink); }
    void setFailed(bool failed) override {
        writer_.deliver();
        writer_.setFailed(failed);
    }
    bool isFailed() const override {
        writer_.deliver();
        return writer_.isFailed();
    }
    void deliver() override { writer_.deliver(); }

    void beginStore() override;
    void endStore() override;
    void classHeader(std::string_view nameSpace, std::string_view name,
                     std::uint16_t version) override;
    void classSeparator() override;
    void beginFields() override;
    void endRecord() override;
    void endHeader() override;

    void putDoubleArray(std::span<const double> values) override;
    void putFloatArray(std::span<const float> values) override;
    void putULongArray(std::span<const std::uint32_t> values) override;
    void putLongArray(std::span<const std::int32_t> values) override;
    void putUIntArray(std::span<const std::uint32_t> values) override;
    void putIntArray(std::span<const std::int32_t> values) override;
    void putUShortArray(std::span<const std::uint16_t> values) override;
    void putShortArray(std::span<const std::int16_t> values) override;
    void putBoolArray(std::span<const bool> values) override;
    void putUCharArray(std::span<const std::uint8_t> values) override;
    void putSCharArray(std::span<const std::int8_t> values) override;

    void putString(std::string_view value) override;
    void putDouble(double value) override;
    void putFloat(float value) override;
    void putULong(std::uint32_t value) override;
    void putLong(std::int32_t value) override;
    void putUInt(std::uint32_t value) override;
    void putInt(std::int32_t value) override;
    void putUShort(std::uint16_t value) override;
    void putShort(std::int16_t value) override;
    void putUChar(std::uint8_t value) override;
    void putSChar(std::int8_t value) override;
    void putBool(bool value) override;
    void putReference(std::uint8_t mode, std::uint32_t number) override;

    void openReferenceArray(std::uint32_t count, std::uint8_t mode) override;
    void closeReferenceArray() override;
    void openCollection(std::uint32_t count, std::uint8_t mode) override;
    void closeCollection(std::uint32_t count) override;
    void openHash(std::uint32_t count, std::uint8_t mode) override;
    void closeHash(std::uint32_t count) override;
    void openMap(std::uint32_t count, bool isMap, std::uint8_t keyMode,
                 std::uint8_t valueMode) override;
    void closeMap(std::uint32_t count) override;

    void openComment() override;
    void commentText(std::string_view text) override;
    void closeComment() override;

    void collectionItem(std::uint8_t mode, std::uint32_t number) override;
    void hashItem(std::int32_t key, std::uint8_t mode, std::uint32_t number) override;
    void mapItem(std::uint8_t keyMode, std::uint32_t keyNumber, std::uint8_t valueMode,
                 std::uint32_t valueNumber) override;

private:
    // Each operation claims room for the longest token it can write, writes the token straight
    // into the buffer and commits it. Everything that can fail happens in the claim, so a token
    // is either whole in the buffer or not there at all, and `noSpace_` changes only once it is
    // committed: a failed operation leaves the formatter as it was.
    detail::TokenCursor startToken(std::size_t most) {
        return detail::TokenCursor(writer_.claim(most));
    }
    void putBlank(detail::TokenCursor& token) const noexcept {
        if (!noSpace_) token.put(' ');
    }
    void putContainerHeader(char kind, std::uint32_t count, std::uint8_t mode);
    /// The opener of kind `K`'s arrays, the count, then each value's text.
    template <GValueKind K, typename ValueText>
    void putArray(std::span<const GValueType<K>> values, ValueText valueText);
    template <std::integral T>
    void putInteger(T value);
    void putNumberText(std::string_view text);
    void closeContainer(std::uint32_t count);
    void emit(const detail::TokenCursor& token, bool noSpaceAfter) noexcept {
        writer_.commit(token.end());
        noSpace_ = noSpaceAfter;
    }
    void emitText(std::string_view text, bool noSpaceAfter);

    // Delivering is not a change the caller sees, so `isFailed` may deliver before it answers.
    mutable detail::SinkWriter writer_;
    // The next number, bool or floating value goes without a blank before it.
    bool noSpace_ = false;
};

}  // namespace orv
