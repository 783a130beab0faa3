#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store_scanner.h"
#include "orv/store/store_sink.h"
#include "orv/store/token_formatter.h"

namespace orv {
class TNProgressLine;
}  // namespace orv

namespace orv::storetool {

/// A token the writer cannot put into its target format exactly; `offset` is the token's.
class TokenWriteError : public std::runtime_error {
public:
    TokenWriteError(std::uint64_t offset, const std::string& what)
        : std::runtime_error(what), offset_(offset) {}
    std::uint64_t offset() const noexcept { return offset_; }

private:
    std::uint64_t offset_;
};

/// What a binary store's tokens leave open for the text store: fields of two kinds that share
/// one binary form but are written differently in text. Only the caller's classes know; a
/// writer asks once per such token, in token order.
class TokenChoices {
public:
    virtual ~TokenChoices() = default;
    /// A byte of tag 9 that holds 0 or 1: true when it is a bool (text: a number), false when
    /// it is a signed 8-bit value (text: a character). Other values of tag 9 are signed bytes.
    virtual bool byteIsBool(const GStoreToken& token) = 0;
    /// A 32-bit value array (tag 18 or 20): true when it is a "long" array (text opener `l`),
    /// false when it is an "int" one (`i`).
    virtual bool arrayIsLong(const GStoreToken& token) = 0;
    /// A map collection with elements that is no map proper (flag 0): its key and value modes
    /// with the propagate bit, which the binary form does not keep and the text markers show.
    virtual void mapModes(const GStoreToken& token, std::uint8_t& keyMode,
                          std::uint8_t& valueMode) = 0;
    // Each may throw `TokenWriteError` for a token it has no answer for, saying why; the writer
    // refuses the token with that reason.
};

/// Writes a store from the tokens of a binary store, one call per token, through the
/// framework's token formatters: the header, the records' class chains, their fields and the
/// container ends come out as the store stream writes them for the same atoms, in the text or
/// the binary form. Nothing is held but the formatter's buffer and the elements of one value
/// array, so a store of any size streams through.
///
/// Tokens come in the order `GStoreScanner` gives them for a binary store (from `beginStore`
/// to `endOfInput`); a caller may also build them itself the same way (a value token carries
/// the binary tag of its kind, an array element the element tag). A text store's tokens (its
/// version token has no tag) do not say the width, sign or kind of their values: they are
/// written to a text store only, each as the text store spells it (a real from its value, a
/// value array by its opener letter), and refused for a binary one.
///
/// `write` throws `TokenWriteError` for a token it cannot write exactly: a text store's token
/// for a binary store, one out of order, a bool array element other than 0 or 1, or, when the
/// target is text and no `TokenChoices` is given, a token of a shared binary form (see
/// `TokenChoices`). What was written before stays in the sink.
class TokenStoreWriter {
public:
    /// Writes `target` to `sink`, which is not owned and must outlive the writer; text goes out
    /// with bare line feeds (a sink such as `GLineEndSink` or a text-mode file turns them into
    /// line ends). `choices`, not owned, may be null.
    TokenStoreWriter(GStoreSink& sink, GStoreFormat target, TokenChoices* choices = nullptr);
    ~TokenStoreWriter();
    TokenStoreWriter(const TokenStoreWriter&) = delete;
    TokenStoreWriter& operator=(const TokenStoreWriter&) = delete;

    void write(const GStoreToken& token);
    /// Hands every buffered token to the sink; done after each record and at `endOfInput`.
    void deliver();
    /// Whether a write to the sink came back short.
    bool isFailed() const;
    GStoreFormat target() const noexcept { return target_; }

private:
    struct Open {
        GStoreTokenKind kind = GStoreTokenKind::endOfInput;
        std::uint32_t count = 0;
        std::uint8_t arrayTag = 0;
        bool isLong = false;
    };

    void value(const GStoreToken& token);
    void open(const GStoreToken& token);
    void close(const GStoreToken& token);
    void element(const GStoreToken& token);
    void putArray();
    void textValue(const GStoreToken& token);
    void textOpen(const GStoreToken& token);
    void textElement(const GStoreToken& token);
    void putTextArray(const GStoreToken& end);
    [[noreturn]] void refuse(const GStoreToken& token, const std::string& what) const;
    /// The choices' answer for a token of a shared form, `shared` describing it; refused with
    /// `shared` and the reason when there are no choices or they have no answer.
    template <class Answer>
    bool ask(const GStoreToken& token, const std::string& shared, Answer answer);

    std::unique_ptr<GTokenFormatter> formatter_;
    GStoreFormat target_;
    TokenChoices* choices_;
    Open open_;
    bool inContainer_ = false;
    // The tokens are a text store's: set by the version token.
    bool textTokens_ = false;
    // The elements of the value array being written, as the scanner gives them.
    std::vector<std::int64_t> integers_;
    std::vector<double> reals_;
};

/// Writes the store in `bytes` token by token to `sink` in `target`, as `TokenStoreWriter` does
/// (a binary store to either format, a text store to text). A shared binary form is answered by
/// `choices` when given, else by the program's registered classes (`RegisteredClassChoices`): a
/// record of registered classes comes out as the store through those classes would. Throws
/// `GStoreError` naming the byte offset at a malformed token or one that cannot be written exactly
/// (for a shared binary form, also the record, its class and why no answer was had); what came
/// before it is in the sink then. Gives false when a write to the sink came back short. `progress`,
/// when given, counts the records written.
bool writeStoreByTokens(std::string_view bytes, GStoreSink& sink, GStoreFormat target,
                        TokenChoices* choices = nullptr, TNProgressLine* progress = nullptr);

}  // namespace orv::storetool
