// The JSON dump read by a strict third-party parser, against the scanner's own tokens.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "orv/store/store_error.h"
#include "orv/store/store_scanner.h"
#include "orv/tool/store_dump.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/label_formats.h"
#include "tests/support/token_stores.h"

namespace orv::storetool {
namespace {

// Turns base64 digits back into bytes by shifting six bits per digit into `group` and taking out a
// byte whenever at least eight bits are waiting. For "TWE=" the digits are 19, 22 and 4: after the
// second, 12 bits hold 1238, and 1238 >> 4 is 77, 'M'; after the third, 10 bits wait and the next
// byte is 97, 'a'. The '=' ends the loop and the two bits left over are dropped.
std::string decodedBase64(const std::string& digits) {
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : digits) {
        if (c == '=') break;
        group = (group << 6) | static_cast<std::uint32_t>(kDigits.find(c));
        bits += 6;
        if (bits >= 8) {
            // `bits` now counts the low bits still owed to the next byte. The mask cuts off bits
            // already given out, which stay in `group` until later shifts push them off its top.
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return out;
}

/// The bytes of a string member: a string is its UTF-8, anything else must be base64 of bytes
/// that are not.
std::string bytesOf(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    // A failed expectation does not stop the function, so for a value without the member `at`
    // throws next, and the ASSERT_NO_THROW around fromJson reports that too.
    EXPECT_TRUE(value.is_object() && value.size() == 1 && value.contains("base64")) << value;
    return decodedBase64(value.at("base64").get<std::string>());
}

/// One line per value token, in store order, from either side: what it says.
void describe(std::vector<std::string>& out, const nlohmann::json& field) {
    // The line is put together in a fixed order, kind, value, then "#", "m" and "n" parts, and
    // fromScanner must keep the same order and spelling since the lines are compared as plain
    // strings. An integer 5 reads "integer 5" on both sides.
    const std::string kind = field.at("kind").get<std::string>();
    std::string line = kind;
    if (kind == "string") line += " " + bytesOf(field.at("value"));
    if (kind == "integer" || kind == "character")
        line += " " + std::to_string(field.at("value").get<std::int64_t>());
    if (field.contains("ref")) line += " #" + std::to_string(field.at("ref").get<std::uint32_t>());
    if (field.contains("mode")) line += " m" + std::to_string(field.at("mode").get<int>());
    if (field.contains("count")) line += " n" + std::to_string(field.at("count").get<int>());
    // Pushed before the items are visited, so a container comes ahead of what it holds, at any
    // depth, as in the scanner's flat run of tokens.
    out.push_back(line);
    if (field.contains("items"))
        for (const nlohmann::json& item : field.at("items")) describe(out, item);
}

// Reads each line as a JSON document of its own. The value tokens are returned and the class names
// appended to `classes`; a block with neither member adds nothing.
std::vector<std::string> fromJson(const std::string& dump, std::vector<std::string>& classes) {
    std::vector<std::string> out;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        // Strict: bytes that are not UTF-8 or a lone surrogate escape throw here.
        const nlohmann::json block = nlohmann::json::parse(line);
        if (block.contains("classes"))
            for (const nlohmann::json& entry : block.at("classes"))
                classes.push_back(bytesOf(entry.at("namespace")) + "/" + bytesOf(entry.at("tag")));
        if (block.contains("fields"))
            for (const nlohmann::json& field : block.at("fields")) describe(out, field);
    }
    return out;
}

std::vector<std::string> fromScanner(std::string_view store, std::vector<std::string>& classes) {
    std::vector<std::string> out;
    GStoreScanner scanner(store);
    std::string previous;
    bool firstEntry = true;
    for (;;) {
        const GStoreToken& token = scanner.next();
        if (token.kind == GStoreTokenKind::endOfInput) return out;
        // Each record starts afresh: its first entry sets `previous` even when its namespace is
        // empty, so that none is carried over from the record before.
        if (token.kind == GStoreTokenKind::beginFields) firstEntry = true;
        if (token.kind == GStoreTokenKind::classEntry) {
            // An entry that leaves its namespace out has the one of the entry before it.
            if (firstEntry || !token.nameSpace.empty()) previous = std::string(token.nameSpace);
            firstEntry = false;
            classes.push_back(previous + "/" + std::string(token.name));
        }
        // Rests on the order of the enumerators: kinds declared before `integer` stand for no
        // value. The end of a container is left out as well, since the JSON shows it by closing
        // the `items` array.
        if (token.kind < GStoreTokenKind::integer || token.kind == GStoreTokenKind::containerEnd)
            continue;
        std::string line(tokenKindName(token.kind));
        if (token.kind == GStoreTokenKind::string) line += " " + std::string(token.text);
        if (token.kind == GStoreTokenKind::integer || token.kind == GStoreTokenKind::character)
            line += " " + std::to_string(token.integer);
        switch (token.kind) {
            case GStoreTokenKind::hashItem:
            case GStoreTokenKind::mapItem:
            case GStoreTokenKind::reference:
            case GStoreTokenKind::collectionItem:
                line += " #" + std::to_string(token.number);
                break;
            default:
                break;
        }
        // The kinds with a mode are the four that carry a number and four of the containers; a
        // value array has a count but no mode. A member the dump adds or omits for a kind makes
        // the lines differ.
        switch (token.kind) {
            case GStoreTokenKind::hashItem:
            case GStoreTokenKind::mapItem:
            case GStoreTokenKind::reference:
            case GStoreTokenKind::collectionItem:
            case GStoreTokenKind::referenceArray:
            case GStoreTokenKind::collection:
            case GStoreTokenKind::hash:
            case GStoreTokenKind::map:
                line += " m" + std::to_string(token.mode);
                break;
            default:
                break;
        }
        switch (token.kind) {
            case GStoreTokenKind::referenceArray:
            case GStoreTokenKind::valueArray:
            case GStoreTokenKind::collection:
            case GStoreTokenKind::hash:
            case GStoreTokenKind::map:
                line += " n" + std::to_string(token.count);
                break;
            default:
                break;
        }
        out.push_back(line);
    }
}

void expectSameTokens(std::string_view store) {
    std::ostringstream dump;
    dumpStore(store, dump, DumpStyle::json);
    std::vector<std::string> jsonClasses;
    std::vector<std::string> scannerClasses;
    std::vector<std::string> json;
    // `json` is declared outside because the macro runs its statement in a scope of its own. A
    // failure leaves only this helper, so the calling test goes on with its next store.
    ASSERT_NO_THROW(json = fromJson(dump.str(), jsonClasses)) << dump.str();
    // The call also fills `scannerClasses`, so the class comparison has to come after it.
    EXPECT_EQ(json, fromScanner(store, scannerClasses));
    EXPECT_EQ(jsonClasses, scannerClasses);
}

// Every string, number, reference and count reaches a strict parser as the scanner read it,
// bytes that are not UTF-8 included.
TEST(StoreJsonParserTest, AStrictParserReadsEveryTokenOfEveryStore) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        std::mt19937 random(binary ? 91 : 92);
        for (int round = 0; round < 60; ++round)
            expectSameTokens(testing::randomTokenStore(random, binary, 1 + round % 5));
        std::string everyByte = "BYTES \"";
        // An int counts here since a char could not reach 256. The quote and the line ends would
        // close the string or the line, which leaves 252 byte values.
        for (int byte = 1; byte < 256; ++byte)
            if (byte != '"' && byte != '\r' && byte != '\n') everyByte += static_cast<char>(byte);
        everyByte += " 4 x\"\r\n";
        expectSameTokens(testing::compiledStoreOf(everyByte, binary));
    }
    for (const testing::CorpusFile& file : testing::fuzzCorpus("store_reader")) {
        SCOPED_TRACE(file.name);
        // Corpus files may be malformed. One that the dump refuses with a GStoreError is skipped,
        // while any other exception fails the test.
        try {
            std::ostringstream probe;
            dumpStore(file.bytes, probe, DumpStyle::json);
        } catch (const GStoreError&) {
            continue;
        }
        expectSameTokens(file.bytes);
    }
}

// A store cut at any byte still dumps as whole JSON lines: the block the cut falls in is closed
// and marked, so the next file of a dump goes on on a line of its own.
TEST(StoreJsonParserTest, AStoreCutAnywhereLeavesOnlyWholeLines) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        std::mt19937 random(binary ? 93 : 94);
        const std::string store = testing::randomTokenStore(random, binary, 3);
        for (std::size_t cut = 0; cut < store.size(); ++cut) {
            SCOPED_TRACE(cut);
            std::ostringstream dump;
            bool failed = false;
            try {
                dumpStore(std::string_view(store).substr(0, cut), dump, DumpStyle::json);
            } catch (const GStoreError&) {
                failed = true;
            }
            const std::string text = dump.str();
            // A cut before the first block is complete may leave no output at all, which is
            // accepted.
            ASSERT_TRUE(text.empty() || text.ends_with('\n')) << text;
            std::istringstream lines(text);
            std::string line;
            std::size_t cutBlocks = 0;
            bool lastIsCut = false;
            while (std::getline(lines, line)) {
                // With exceptions turned off a bad line comes back as a discarded value, so the
                // assertion can print it.
                const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
                ASSERT_FALSE(parsed.is_discarded()) << line;
                // Overwritten by every line, so after the loop it speaks of the last one alone.
                lastIsCut = parsed.contains("cut");
                if (lastIsCut) ++cutBlocks;
            }
            EXPECT_LE(cutBlocks, 1u);
            // Checked in one direction only: a marked block means the dump threw, but a dump may
            // throw without a marked block, as when the cut leaves none open.
            if (cutBlocks == 1) {
                EXPECT_TRUE(failed);
                EXPECT_TRUE(lastIsCut) << "only the last line is cut short";
            }
        }
    }
}

}  // namespace
}  // namespace orv::storetool
