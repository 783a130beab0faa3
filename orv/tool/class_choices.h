#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store_scanner.h"
#include "orv/tool/token_store_writer.h"

namespace orv::storetool {

/// Answers the shared binary forms of a binary store's records from the classes the program
/// has registered, as the store would come out through them.
///
/// When first asked about a record, it reads that record alone into a fresh instance of the
/// record's class (created through the registry, told the versions its class header gives),
/// every reference standing for an atom it does not read; each shared token then gets the
/// answer of the visit that took it: `visitBool` or `visitSChar`, an int or a long array, the
/// modes and the flag of the map the class describes. The instance describes its fields in the
/// order it reads them, so these are the visits that write it out again.
///
/// A record gets no answer when a class of its header is not registered, when its class does
/// not read it whole (a token of another kind than the visit's, fields left over or missing),
/// or, for a map, when the class's map is a map proper where the record's is not: asking then
/// throws `TokenWriteError` at the token, saying so.
class RegisteredClassChoices final : public TokenChoices {
public:
    /// Answers for the binary store in `bytes`, which must outlive this object.
    explicit RegisteredClassChoices(std::string_view bytes);
    ~RegisteredClassChoices() override;

    /// The tokens asked about next are those of the record whose first class entry is at
    /// `offset`.
    void beginRecord(std::uint64_t offset);

    bool byteIsBool(const GStoreToken& token) override;
    bool arrayIsLong(const GStoreToken& token) override;
    void mapModes(const GStoreToken& token, std::uint8_t& keyMode,
                  std::uint8_t& valueMode) override;

    /// What the class took a shared token as.
    struct Answer {
        std::uint64_t offset = 0;
        /// A byte: 1 for a bool. An array: 1 for a long one. A map: its key mode.
        std::uint8_t value = 0;
        std::uint8_t valueMode = 0;
        bool mapFlag = false;
    };

private:
    const Answer& answerAt(const GStoreToken& token);
    void learnRecord();

    GStoreScanner scanner_;
    std::uint64_t record_ = 0;
    bool learned_ = false;
    // Why the record gets no answer; empty when its class read it whole.
    std::string unknown_;
    // In token order, as the writer asks.
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
};

}  // namespace orv::storetool
