/*
 * Checks that importing a JSON dump gives back the store it was made from, byte for byte, and that
 * a bad dump is refused with an exact position. The helpers run dump and import in memory: a store
 * is dumped, imported and compared, and for hand-made or converted stores the expected bytes come
 * from writing the tokens directly, without JSON. Inputs are compiled label lists, random token
 * stores with fixed seeds, and the fuzz corpus. The last tests run the program itself in a scratch
 * directory and check its exit code, output, messages and the files left behind.
 */
#include "orv/tool/store_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/line_end_sink.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_error.h"
#include "orv/tool/store_dump.h"
#include "orv/tool/token_store_writer.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/label_formats.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/token_stores.h"

namespace orv::storetool {
namespace {

using testing::ScratchDir;
using namespace std::string_view_literals;

std::string dumped(std::string_view store) {
    std::ostringstream out;
    dumpStore(store, out, DumpStyle::json);
    return out.str();
}

/// The store `json` describes, as `import` writes it to a file.
std::string imported(std::string_view json, std::string_view to = {}) {
    // The callback picks the sink because the format and line ends come from the dump's header.
    // `lineEnds` writes on into `memory`, so the bytes are collected there either way. The cast
    // gives both arms of the conditional the common base type.
    GMemorySink memory;
    GLineEndSink lineEnds(memory);
    JsonInput input(json);
    const bool written = importStore(input, to, [&](GStoreFormat, bool crlf) -> GStoreSink& {
        return crlf ? static_cast<GStoreSink&>(lineEnds) : memory;
    });
    EXPECT_TRUE(written);
    return memory.bytes();
}

// Judges by the first line end alone: `a\r\nb` gives true, `a\nb\r\n` gives false. With no
// newline, or one at index 0, there is no byte before it to look at; without the `end != 0` test
// the index would wrap around.
bool hasCarriageReturns(std::string_view store) {
    const std::size_t end = store.find('\n');
    return end != std::string_view::npos && end != 0 && store[end - 1] == '\r';
}

/// Answers none of the writer's questions: import has no classes to ask.
class NoChoices final : public TokenChoices {
public:
    bool byteIsBool(const GStoreToken& token) override { refuse(token); }
    bool arrayIsLong(const GStoreToken& token) override { refuse(token); }
    void mapModes(const GStoreToken& token, std::uint8_t&, std::uint8_t&) override {
        refuse(token);
    }

private:
    // Being `[[noreturn]]`, this lets the `bool` overrides above end without a return value.
    [[noreturn]] static void refuse(const GStoreToken& token) {
        throw TokenWriteError(token.offset, "no class to ask");
    }
};

/// `store` written token by token in `target`, as the framework's formatters write its tokens:
/// the store itself for one the framework wrote. Text keeps the store's line ends, or gets
/// carriage returns when it was binary.
std::string rewritten(std::string_view store, GStoreFormat target) {
    GMemorySink memory;
    GLineEndSink lineEnds(memory);
    const bool crlf =
        GStoreScanner::detect(store) == GStoreFormat::binary || hasCarriageReturns(store);
    // `crlf` may be true for a binary target as well, so the sink also depends on `target`:
    // carriage returns added to a binary store would change its data.
    GStoreSink& sink =
        target == GStoreFormat::text && crlf ? static_cast<GStoreSink&>(lineEnds) : memory;
    NoChoices none;
    EXPECT_TRUE(writeStoreByTokens(store, sink, target, &none));
    return memory.bytes();
}

GStoreFormat other(GStoreFormat format) {
    return format == GStoreFormat::text ? GStoreFormat::binary : GStoreFormat::text;
}

/// Dumps `store`, imports the dump and expects the store back; again through the dump of the
/// store written back, so that a member the dump drops shows in either.
void expectRoundTrip(const std::string& store) {
    const std::string json = dumped(store);
    const std::string back = imported(json);
    ASSERT_EQ(back, store) << json;
    EXPECT_EQ(dumped(back), json);
}

// Stores the framework writes through its classes: the example list, a generated one and
// labels holding every byte, each in both formats, come back byte for byte.
TEST(OrvStoreImportTest, CompiledStoresComeBackByteForByte) {
    std::ifstream example(ORV_EXAMPLE_INPUT, std::ios::binary);
    const std::string exampleList((std::istreambuf_iterator<char>(example)),
                                  std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as an empty string, and an empty list would prove
    // nothing, so the test stops here.
    ASSERT_FALSE(exampleList.empty());
    std::string everyByte = "BYTES ";
    // The counter is an `int` because an 8-bit one could never reach 256. The unquoted field holds
    // 0x21 to 0xFF without the double quote; the quoted field added below brings in 0x01, spaces
    // and a valid two-byte character next to a lone 0xFF.
    for (int byte = 0x21; byte < 256; ++byte)
        if (byte != '"') everyByte += static_cast<char>(byte);
    everyByte += " \"\x01\x7f\xc3\xa9\xff 4 x\"\r\n";
    for (const std::string& list : {exampleList, testing::generateLabelList(300), everyByte}) {
        for (const bool binary : {false, true}) {
            SCOPED_TRACE(binary ? "binary" : "text");
            expectRoundTrip(testing::compiledStoreOf(list, binary));
        }
    }
}

// Stores of every token kind straight from the formatters, with random values, modes, bytes
// and class chains (fixed seeds), in both formats and with both kinds of line end.
TEST(OrvStoreImportTest, RandomTokenStoresComeBackByteForByte) {
    for (const bool binary : {false, true}) {
        for (const bool crlf : {true, false}) {
            // Line ends matter to text stores alone, so binary runs once: three combinations
            // remain, with seeds 71, 72 and 73.
            if (binary && !crlf) continue;
            std::mt19937 random(binary ? 71 : crlf ? 72 : 73);
            for (int round = 0; round < 200; ++round) {
                SCOPED_TRACE((binary ? "binary round " : "text round ") + std::to_string(round));
                expectRoundTrip(testing::randomTokenStore(random, binary, 1 + round % 6, crlf));
                // A fatal failure inside `expectRoundTrip` ends that helper alone, so without this
                // check the loop would go on to later rounds.
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// The fuzz corpus holds hand-made stores too: each one that scans comes back as the formatters
// write its tokens (the seeds the framework wrote: byte for byte), in its own format and, where
// the tokens decide it, in the other; one the writer refuses, the import refuses as well.
TEST(OrvStoreImportTest, CorpusStoresComeBackAsTheFormattersWriteThem) {
    int exact = 0;
    for (const testing::CorpusFile& file : testing::fuzzCorpus("store_reader")) {
        SCOPED_TRACE(file.name);
        std::string json;
        // Dumping stands alone in this `try`: a `GStoreError` here means the corpus file does not
        // scan and is skipped, while one from the rewriting in the same format below must fail the
        // test.
        try {
            json = dumped(file.bytes);
        } catch (const GStoreError&) {
            continue;
        }
        const GStoreFormat format = GStoreScanner::detect(file.bytes);
        const std::string expected = rewritten(file.bytes, format);
        EXPECT_EQ(imported(json), expected);
        // Files named `bad-` need not match what the formatters would write, so for them the
        // rewritten store is the expected result, not the file itself.
        if (!file.name.starts_with("bad-")) {
            EXPECT_EQ(expected, file.bytes) << "a seed the framework wrote";
            ++exact;
        }
        std::string converted;
        // Conversion can fail because some tokens leave open what the other format needs, a
        // question `NoChoices` answers by throwing. The import faces the same gap and has to
        // report it as `JsonInputError`, not write a guessed value.
        try {
            converted = rewritten(file.bytes, other(format));
        } catch (const GStoreError& error) {
            EXPECT_THROW(imported(json, format == GStoreFormat::text ? "binary" : "text"),
                         JsonInputError)
                << error.what();
            continue;
        }
        EXPECT_EQ(imported(json, format == GStoreFormat::text ? "binary" : "text"), converted);
        EXPECT_EQ(imported(dumped(converted)), converted);
    }
    // Guards against a corpus that is missing or mostly skipped, where the loop would pass without
    // having compared anything.
    EXPECT_GE(exact, 8);
}

// A later layout 1 may add members anywhere; they are passed over, however deep they nest,
// without a stack frame per level.
TEST(OrvStoreImportTest, MembersTheLayoutDoesNotKnowArePassedOver) {
    const std::string store = testing::compiledStoreOf("LBL1 A4 \"$Lot no.$ 4 Name\"\r\n", false);
    std::string json = dumped(store);
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string extra =
        R"("note":{"a":[1,-2.5e3,true,false,null,"x\u00e9",{}],"b":)" + deep + "},";
    // After the members that say what an object is, which come first.
    for (const std::string_view opener : {R"({"layout":1,)"sv, R"({"block":"record",)"sv,
                                          R"({"kind":"string",)"sv, R"({"namespace")"sv}) {
        const std::size_t at = json.find(opener);
        ASSERT_NE(at, std::string::npos) << opener;
        // An opener ending in a comma is stepped over whole, so the unknown members follow the one
        // that names the object. The class entry has no such member, and there the text goes in
        // right after the brace. `extra` ends in a comma itself, so the next member still parses.
        json.insert(at + (opener.ends_with(',') ? opener.size() : 1), extra);
    }
    // The dump ends in `}` and a newline, so two characters from the end is just inside the last
    // object; here the comma has to come first.
    json.insert(json.size() - 2, R"(,"later":[])");
    EXPECT_EQ(imported(json), store) << json.substr(0, 400);
}

// ---- the command ----

struct ImportCase {
    const char* name;
    std::string json;
    /// The whole of standard error.
    std::string err;
    bool toBinary = false;
};

// Leaves the `fields` array open for `header` to fill and close. It is 84 characters long, so the
// first field starts at column 85 and its first member at 86, and changing this text shifts the
// columns in the expected messages below. In the raw string `\r\n` is four characters, a JSON
// escape, not a line end.
constexpr std::string_view kHeader =
    R"({"layout":1,"block":"header","format":"text","version":6,"lineEnd":"\r\n","fields":[)";
constexpr std::string_view kRecord =
    R"({"block":"record","number":1,"classes":[{"namespace":"TN","tag":"ALF","version":1}],"fields":[)";
constexpr std::string_view kEnd = "{\"block\":\"end\"}\n";

std::string header(std::string_view fields) {
    return std::string(kHeader) + std::string(fields) + "]}\n";
}

std::string record(std::string_view fields) {
    return std::string(kRecord) + std::string(fields) + "]}\n";
}

// Has no `lineEnd` member, and `binary` is two characters longer than `text`, so the first field
// starts at column 70: 59 characters come before `"fields":[` and ten make up that part.
std::string binaryHeader(std::string_view fields) {
    return R"({"layout":1,"block":"header","format":"binary","version":6,"fields":[)" +
           std::string(fields) + "]}\n";
}

// Each fault names its line and column, exits with 1 and leaves the old output whole with no
// temporary file beside it.
TEST(OrvStoreImportTest, BadInputIsReportedWhereItIsAndWritesNothing) {
    // A missing member is reported at the start of its field. For the trailing comma the field
    // fills columns 85 to 112, the comma is 113 and the stray `]` is 114. `YWI=` decodes to `ab`,
    // which has to be a plain string, and `/4B=` leaves a nonzero bit after its two bytes where
    // `/4A=` has none. Mode 2 fails because 13 is 8 + 4 + 1. The integer 4294967296 is one past
    // the unsigned 32-bit maximum.
    const std::vector<ImportCase> cases = {
        {"empty input", "", "in.jsonl:1:1: error: expected the dump's header line, an object\n"},
        {"not JSON", "BEGIN_DATA",
         "in.jsonl:1:1: error: expected the dump's header line, an object\n"},
        {"unknown layout",
         R"({"layout":2,"block":"header"})"
         "\n",
         "in.jsonl:1:2: error: layout 2 is not known here (this program reads layout 1)\n"},
        {"no layout",
         R"({"block":"header","format":"text","version":6,"fields":[]})"
         "\n",
         "in.jsonl:1:47: error: \"layout\", \"block\", \"format\" and \"version\" must come "
         "before the header's fields\n"},
        {"cut short", header("") + record(""),
         "in.jsonl:3:1: error: the dump ends before its end line\n"},
        {"after the end", header("") + std::string(kEnd) + "{}",
         "in.jsonl:3:1: error: expected the end of the input, found '{'\n"},
        {"trailing comma", header(R"({"kind":"integer","value":1},)") + std::string(kEnd),
         "in.jsonl:1:114: error: expected a field, found ']'\n"},
        {"lone surrogate", header(R"({"kind":"string","value":"\udcff"})") + std::string(kEnd),
         "in.jsonl:1:111: error: a lone surrogate escape\n"},
        {"raw bytes that are no UTF-8",
         header("{\"kind\":\"string\",\"value\":\"\xff\"}") + std::string(kEnd),
         "in.jsonl:1:111: error: a string holds bytes that are not UTF-8\n"},
        {"base64 of text",
         header(R"({"kind":"string","value":{"base64":"YWI="}})") + std::string(kEnd),
         "in.jsonl:1:110: error: base64 of bytes that are valid UTF-8, which are a string\n"},
        {"base64 with loose bits",
         header(R"({"kind":"string","value":{"base64":"/4B="}})") + std::string(kEnd),
         "in.jsonl:1:111: error: base64 that is not padded standard base64\n"},
        {"kind not first", header(R"({"value":1,"kind":"integer"})") + std::string(kEnd),
         "in.jsonl:1:86: error: a field's first member must be \"kind\"\n"},
        {"unknown kind", header(R"({"kind":"integr","value":1})") + std::string(kEnd),
         "in.jsonl:1:86: error: kind \"integr\" cannot stand as a field\n"},
        {"missing value", header(R"({"kind":"integer"})") + std::string(kEnd),
         "in.jsonl:1:85: error: a field of kind \"integer\" needs \"value\"\n"},
        {"value out of range",
         header(R"({"kind":"integer","value":4294967296})") + std::string(kEnd),
         "in.jsonl:1:111: error: an integer's value 4294967296 out of range (-2147483648 to "
         "4294967295)\n"},
        {"a fraction for an integer",
         header(R"({"kind":"integer","value":1.5})") + std::string(kEnd),
         "in.jsonl:1:111: error: expected an integer's value, a whole number, found 1.5\n"},
        {"mode bits the text store does not show",
         header(R"({"kind":"reference","ref":1,"mode":2})") + std::string(kEnd),
         "in.jsonl:1:113: error: mode 2 has bits a text store does not show (it shows 13)\n"},
        {"count and items differ",
         header(
             R"({"kind":"collection","mode":1,"count":2,"items":[{"kind":"collection item","ref":1,"mode":1}]})") +
             std::string(kEnd),
         "in.jsonl:1:125: error: 1 items where the count is 2\n"},
        {"item of another container",
         header(
             R"({"kind":"hash collection","mode":1,"count":1,"items":[{"kind":"collection item","ref":1,"mode":1}]})") +
             std::string(kEnd),
         "in.jsonl:1:140: error: kind \"collection item\" cannot stand in a hash collection\n"},
        {"record out of order",
         header("") +
             R"({"block":"record","number":2,"classes":[],"fields":[]})"
             "\n" +
             std::string(kEnd),
         "in.jsonl:2:19: error: record 2 where record 1 comes next\n"},
        {"record without a class",
         header("") +
             R"({"block":"record","number":1,"classes":[],"fields":[]})"
             "\n" +
             std::string(kEnd),
         "in.jsonl:2:30: error: a record without a class entry\n"},
        {"member twice", header(R"({"kind":"integer","value":1,"value":2})") + std::string(kEnd),
         "in.jsonl:1:113: error: member \"value\" given twice\n"},
        {"a binary value without its tag",
         binaryHeader(R"({"kind":"integer","value":1})") + std::string(kEnd),
         "in.jsonl:1:70: error: a field of kind \"integer\" needs its binary \"tag\"\n"},
        {"a tag that is no integer's",
         binaryHeader(R"({"kind":"integer","value":1,"tag":21})") + std::string(kEnd),
         "in.jsonl:1:70: error: an integer value of tag 21\n"},
        {"a text dump to a binary store", header("") + std::string(kEnd),
         "in.jsonl:1:75: error: a text store's tokens do not tell the width, sign or kind of "
         "its values\n",
         true},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        dir.write("in.jsonl", c.json);
        dir.write("out.dat", "old");
        std::vector<std::string> args{"import", "in.jsonl", "out.dat"};
        if (c.toBinary) args.insert(args.end(), {"--to", "binary"});
        const testing::ProgramRun run = testing::runProgram(ORV_STORE_EXECUTABLE, dir, args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.read("out.dat"), "old");
        EXPECT_EQ(dir.listing(), "in.jsonl out.dat");
    }
}

TEST(OrvStoreImportTest, TheCommandReadsAFileOrStandardInputAndWritesEitherFormat) {
    // Both stores come from the same list, so `text` also serves as the expected result when the
    // binary dump is converted.
    const std::string text = testing::compiledStoreOf(testing::generateLabelList(20), false);
    const std::string binary = testing::compiledStoreOf(testing::generateLabelList(20), true);
    const ScratchDir dir;
    dir.write("text.jsonl", dumped(text));
    dir.write("binary.jsonl", dumped(binary));
    // Runs the program for cases that must succeed: exit code 0 and nothing on standard error.
    // `in` is fed to standard input, and standard output is returned for the caller to compare.
    const auto run = [&](const std::vector<std::string>& args, std::string_view in = {}) {
        const testing::ProgramRun result = testing::runProgram(ORV_STORE_EXECUTABLE, dir, args, in);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return result.out;
    };
    run({"import", "text.jsonl", "a.dat"});
    EXPECT_EQ(dir.read("a.dat"), text);
    EXPECT_EQ(run({"import", "-", "-"}, dumped(binary)), binary);
    run({"import", "binary.jsonl", "b.dat", "--to", "text"});
    EXPECT_EQ(dir.read("b.dat"), text);
    EXPECT_EQ(dir.listing(), "a.dat b.dat binary.jsonl text.jsonl");
    const testing::ProgramRun bad =
        testing::runProgram(ORV_STORE_EXECUTABLE, dir, {"import", "-", "c.dat"}, "{}");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "<stdin>:1:1: error: the header line names no layout\n");
    // A file that cannot be opened has no line or column to name, so the message carries the
    // program's name and the system's error text instead.
    const testing::ProgramRun missing =
        testing::runProgram(ORV_STORE_EXECUTABLE, dir, {"import", "none.jsonl", "c.dat"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "orv-store: none.jsonl: No such file or directory\n");
    EXPECT_EQ(dir.listing(), "a.dat b.dat binary.jsonl text.jsonl");
}

}  // namespace
}  // namespace orv::storetool
