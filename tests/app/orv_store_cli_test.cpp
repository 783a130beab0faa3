/*
 * Runs the built orv-store program on small stores and compares its exit code, both outputs and
 * the files it leaves with expected values. Most stores come from the library's own writer: a
 * build function fills a GDatabase, storeOf writes it as text or binary and returns the bytes, a
 * test puts them into a ScratchDir, and runTool starts the program there. A few stores are spelled
 * out or cut by hand to give exact bytes, faults or very long chains. Builders must give the same
 * labels each time they run, because tests call them again to make the expected bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "app/label_item.h"
#include "orv/containers/iterator.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/core/atom_ptr.h"
#include "orv/database/database.h"
#include "orv/database/molecule.h"
#include "orv/store/store_stream.h"
#include "tests/support/graph_atoms.h"
#include "tests/support/json_value.h"
#include "tests/support/label_formats.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_dir.h"

namespace orv::testing {
namespace {

using namespace std::string_view_literals;

using ToolRun = ProgramRun;

/// Runs the real orv-store executable with `args` in `dir`, `standardInput` on its standard
/// input.
ToolRun runTool(const ScratchDir& dir, const std::vector<std::string>& args,
                std::string_view standardInput = {}) {
    // The macro names the built program, so a test sees just what a shell would: an exit code, the
    // two outputs and the files in dir.
    return runProgram(ORV_STORE_EXECUTABLE, dir, args, standardInput);
}

// The order of the two calls decides the record numbers, LBL1 as record 1 and LBL2 as record 2.
// The worked-example constants below spell out exactly these two formats, so a change here has to
// be carried into all of them.
void buildWorkedExample(GDatabase& database) {
    addLabelFormat(database, "LBL1", "A4", "$Lot no.$ 4 Name");
    addLabelFormat(database, "LBL2", "A5", "10 Date");
}

/// Empties the `handle` of every graph atom along the chain from each member, so that cycles
/// of counted handles do not keep the atoms alive after the database goes.
void breakGraphCycles(GDatabase& database) {
    // The walk needs no list of visited atoms: a handle is emptied before the walk moves on, so
    // coming back to an atom finds a null handle and ends the chain. For an atom that refers to
    // itself, the first pass empties the handle and the second stops.
    for (GIterator it = database.members().begin(); it.element() != nullptr; it.step()) {
        GAtomPtr next(it.element());
        while (auto* graph = dynamic_cast<GraphAtom*>(next.get())) {
            // The second handle takes hold of the following atom before the link to it is emptied;
            // without it that atom could lose its last owner and be gone before the walk reaches
            // it.
            GAtomPtr after(graph->handle.get());
            graph->handle = nullptr;
            next = after.get();
        }
    }
}

/// The bytes of `database`'s store in the text or the binary format, as the writer makes them.
std::string storeOf(const std::function<void(GDatabase&)>& build, bool binary) {
    // The directory lasts for this call alone, so the bytes are returned by value and nothing of
    // the store stays on disk.
    const ScratchDir dir;
    {
        // The inner scope ends the database and the stream before the file is read, and so lets go
        // of the atoms before the function returns. The tests that compare GraphAtom::liveCount()
        // rely on that.
        GDatabase database;
        build(database);
        GStoreStream stream((dir / "store").string(), binary ? "wb" : "w");
        EXPECT_EQ(stream.write(database), 0);
        EXPECT_TRUE(stream.close());
        // This has to follow the write: it empties the very handles that the store records as
        // references.
        breakGraphCycles(database);
    }
    return dir.read("store");
}

// Fields stand side by side with no separator, so 3'\0'"Lot no. " is the integer 3, the character
// 0 and a string. The integer after the two words counts the character and string pairs that
// follow: three in the first record, two in the second. The doubled backslashes put a backslash
// and a letter or digit into the store, not a control byte.
constexpr std::string_view kWorkedExampleText =
    "BEGIN_DATA  6c![2](!1~!2~)1~\r\n"
    "[TN]ALF:1::\"LBL1\"\"A4\"3'\\0'\"Lot no. \"'\\a'\"\"'\\0'\"$Name \";\r\n"
    "[TN]ALF:1::\"LBL2\"\"A5\"2'3'\"\"'\\0'\"$Date \";\r\n"
    "END_DATA";

// Tests cut this text at "record 2", "\nrecord 1", "\nrecord 2" and "\nend" to make the expected
// output of partial dumps, so those places must stay findable. A character is shown as its code
// and its glyph, as in 51 '3'.
constexpr std::string_view kWorkedExampleDump =
    "store text version 6\n"
    "\n"
    "header\n"
    "  collection mode=0x01 count=2\n"
    "    collection item #1 mode=0x01\n"
    "    collection item #2 mode=0x01\n"
    "  container end\n"
    "  integer 1\n"
    "  empty container\n"
    "\n"
    "record 1 [TN]ALF:1\n"
    "  string \"LBL1\"\n"
    "  string \"A4\"\n"
    "  integer 3\n"
    "  character 0 '\\x00'\n"
    "  string \"Lot no. \"\n"
    "  character 7 '\\x07'\n"
    "  string \"\"\n"
    "  character 0 '\\x00'\n"
    "  string \"$Name \"\n"
    "\n"
    "record 2 [TN]ALF:1\n"
    "  string \"LBL2\"\n"
    "  string \"A5\"\n"
    "  integer 2\n"
    "  character 51 '3'\n"
    "  string \"\"\n"
    "  character 0 '\\x00'\n"
    "  string \"$Date \"\n"
    "\n"
    "end\n";

// The binary store keeps the ring bit of the modes and the index as a hash collection of none;
// characters are unsigned 8-bit integers there.
constexpr std::string_view kWorkedExampleBinaryDump =
    "store binary version 6\n"
    "\n"
    "header\n"
    "  collection mode=0x03 count=2\n"
    "    collection item #1 mode=0x03\n"
    "    collection item #2 mode=0x03\n"
    "  container end\n"
    "  integer 1\n"
    "  hash collection mode=0x02 count=0\n"
    "  container end\n"
    "\n"
    "record 1 [TN]ALF:1\n"
    "  string \"LBL1\"\n"
    "  string \"A4\"\n"
    "  integer 3\n"
    "  integer 0\n"
    "  string \"Lot no. \"\n"
    "  integer 7\n"
    "  string \"\"\n"
    "  integer 0\n"
    "  string \"$Name \"\n"
    "\n"
    "record 2 [TN]ALF:1\n"
    "  string \"LBL2\"\n"
    "  string \"A5\"\n"
    "  integer 2\n"
    "  integer 51\n"
    "  string \"\"\n"
    "  integer 0\n"
    "  string \"$Date \"\n"
    "\n"
    "end\n";

// The sizes add up from the text above: 30 bytes of header, 57 and 42 bytes for the two records
// with their line ends, and 8 for END_DATA, 137 in all. The header's two references are the two
// members; the records hold none.
constexpr std::string_view kWorkedExampleStats =
    "format: text 6\n"
    "size: 137 bytes\n"
    "header: 30 bytes, 2 references (0 null)\n"
    "records: 2 records, 99 bytes, 0 references (0 null)\n"
    "class [TN]ALF: 2 records, 99 bytes, 0 references (0 null)\n"
    "end: 8 bytes\n";

/// `text` with the first `from` replaced by `to`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    // Works on a copy, so several faulty stores can be made from one good text.
    std::string out(text);
    const std::size_t at = out.find(from);
    // A function that returns a value can't use the ASSERT macros, so a missing pattern is
    // reported as a failure and the text goes back unchanged.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
}

// How an expected output is compared: whole where the wording is settled here, by its start or by
// a part where the rest, such as the reason after a byte offset, is left open.
enum class Match { exact, prefix, contains };

// The table test calls this once for standard output and once for standard error, each with its
// own way of matching.
bool matches(const std::string& actual, std::string_view expected, Match how) {
    switch (how) {
        case Match::exact:
            return actual == expected;
        case Match::prefix:
            return actual.starts_with(expected);
        case Match::contains:
            return actual.find(expected) != std::string::npos;
    }
    // Each enumerator returns above; this line gives the function a result for a value outside
    // them.
    return false;
}

// One run of the program and what it must leave behind. The table fills the members by position,
// so a new member or another order here means going through each row.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    /// Files in the directory before the run: name and bytes.
    std::vector<std::pair<std::string, std::string>> files;
    // In the table, 0 is success, 1 a file or store the command could not handle, and 2 a command
    // line it could not accept.
    int exitCode;
    std::string out;
    Match outMatch;
    std::string err;
    // Faults reported by verify are expected in out, since they are that command's result; the
    // other commands report theirs on standard error after "orv-store: ".
    Match errMatch;
    /// The directory's entries afterwards, sorted; no temporary file may be among them.
    std::string listing;
    /// A file whose bytes are checked afterwards, and the bytes.
    std::optional<std::pair<std::string, std::string>> after;
};

// Compared by containment, because the usage line may come after a message about the wrong
// argument.
constexpr const char* kUsage = "Usage: orv-store ";

TEST(OrvStoreCliTest, ArgumentsAndFilesGiveTheirExitCodeOutputAndFiles) {
    const std::string text(kWorkedExampleText);
    // Fatal on purpose: the faulty stores below are cut and patched out of this text, so if the
    // writer gave other bytes their failures would mean nothing.
    ASSERT_EQ(storeOf(buildWorkedExample, false), text);
    const std::string binary = storeOf(buildWorkedExample, true);
    // Record 3 does not exist: the reader refuses the reference.
    const std::string dangling = replaced(text, "!2~)", "!3~)");
    // The pattern goes on to "LBL2" because replaced() takes the first match; the class alone
    // would be found in record 1. Here record 2 gets the unknown class and record 1 keeps its own.
    const std::string unknownClass = replaced(text, "[TN]ALF:1::\"LBL2\"", "[XX]ALF:1::\"LBL2\"");
    // Keeps 20 bytes of record 2, which end inside its second string, just after A5 and before the
    // closing quote. Record 1 is whole, so the dump can print it before it meets the fault.
    const std::string truncated = text.substr(0, text.find("[TN]ALF:1::\"LBL2") + 20);
    // Makes a pair of file name and bytes, used both for the files put in place and for the file
    // checked afterwards.
    const auto in = [](std::string name, const std::string& bytes) {
        return std::pair<std::string, std::string>(std::move(name), bytes);
    };
    // A row holds one expectation for each output, so the run of verify on d.dat and s.dat stands
    // here three times, to check its start, the named fault and its last line. Offset 22 in the
    // u.dat row is the place of the reference !3~: 12 bytes of BEGIN_DATA and blanks, 2 of 6c, 4
    // of ![2], the bracket and the 3 bytes of !1~ come before it. Columns count from one, hence
    // 23.
    const CliCase cases[] = {
        {"dump text",
         {"dump", "s.dat"},
         {in("s.dat", text)},
         0,
         std::string(kWorkedExampleDump),
         Match::exact,
         "",
         Match::exact,
         "s.dat",
         std::nullopt},
        {"dump binary",
         {"dump", "b.dat"},
         {in("b.dat", binary)},
         0,
         std::string(kWorkedExampleBinaryDump),
         Match::exact,
         "",
         Match::exact,
         "b.dat",
         std::nullopt},
        {"dump of a missing file",
         {"dump", "none.dat"},
         {},
         1,
         "",
         Match::exact,
         "orv-store: none.dat: No such file or directory\n",
         Match::exact,
         "",
         std::nullopt},
        {"dump of a directory",
         {"dump", "."},
         {},
         1,
         "",
         Match::exact,
         "orv-store: .: Is a directory\n",
         Match::exact,
         "",
         std::nullopt},
        {"dump prints up to the fault",
         {"dump", "t.dat"},
         {in("t.dat", truncated)},
         1,
         std::string(kWorkedExampleDump.substr(0, kWorkedExampleDump.find("record 2"))),
         Match::prefix,
         "orv-store: t.dat: byte offset ",
         Match::prefix,
         "t.dat",
         std::nullopt},
        {"dump of no store",
         {"dump", "x.dat"},
         {in("x.dat", "LBL1 A4 \"x\"\n")},
         1,
         "",
         Match::exact,
         "orv-store: x.dat: byte offset 0: ",
         Match::prefix,
         "x.dat",
         std::nullopt},
        {"dump of an empty file",
         {"dump", "e.dat"},
         {in("e.dat", "")},
         1,
         "",
         Match::exact,
         "orv-store: e.dat: byte offset 0: ",
         Match::prefix,
         "e.dat",
         std::nullopt},
        {"stats",
         {"stats", "s.dat"},
         {in("s.dat", text)},
         0,
         std::string(kWorkedExampleStats),
         Match::exact,
         "",
         Match::exact,
         "s.dat",
         std::nullopt},
        {"verify good stores",
         {"verify", "s.dat", "b.dat"},
         {in("s.dat", text), in("b.dat", binary)},
         0,
         "s.dat: ok\nb.dat: ok\n",
         Match::exact,
         "",
         Match::exact,
         "b.dat s.dat",
         std::nullopt},
        {"verify goes on past a bad store",
         {"verify", "d.dat", "s.dat"},
         {in("s.dat", text), in("d.dat", dangling)},
         1,
         "d.dat: byte offset ",
         Match::prefix,
         "",
         Match::exact,
         "d.dat s.dat",
         std::nullopt},
        {"verify names the dangling reference",
         {"verify", "d.dat", "s.dat"},
         {in("s.dat", text), in("d.dat", dangling)},
         1,
         "beyond the last record",
         Match::contains,
         "",
         Match::exact,
         "d.dat s.dat",
         std::nullopt},
        {"verify ends with the good store",
         {"verify", "d.dat", "s.dat"},
         {in("s.dat", text), in("d.dat", dangling)},
         1,
         "\ns.dat: ok\n",
         Match::contains,
         "",
         Match::exact,
         "d.dat s.dat",
         std::nullopt},
        {"verify a store of an unknown class checks its structure",
         {"verify", "u.dat"},
         {in("u.dat", unknownClass)},
         0,
         "u.dat: ok (structure only; no class for [XX]ALF)\n",
         Match::exact,
         "",
         Match::exact,
         "u.dat",
         std::nullopt},
        {"verify refuses a fault of an unknown class's store",
         {"verify", "u.dat"},
         {in("u.dat", replaced(unknownClass, "!2~)", "!3~)"))},
         1,
         "u.dat: byte offset 22 (line 1, column 23): store number 3 is beyond the last record "
         "(2)\n",
         Match::exact,
         "",
         Match::exact,
         "u.dat",
         std::nullopt},
        {"verify a missing file",
         {"verify", "none.dat"},
         {},
         1,
         "none.dat: No such file or directory\n",
         Match::exact,
         "",
         Match::exact,
         "",
         std::nullopt},
        {"convert text to binary",
         {"convert", "s.dat", "o.dat"},
         {in("s.dat", text)},
         0,
         "",
         Match::exact,
         "",
         Match::exact,
         "o.dat s.dat",
         in("o.dat", binary)},
        {"convert binary to text",
         {"convert", "b.dat", "o.dat"},
         {in("b.dat", binary)},
         0,
         "",
         Match::exact,
         "",
         Match::exact,
         "b.dat o.dat",
         in("o.dat", text)},
        {"convert to the same format",
         {"convert", "s.dat", "o.dat", "--to", "text"},
         {in("s.dat", text)},
         0,
         "",
         Match::exact,
         "",
         Match::exact,
         "o.dat s.dat",
         in("o.dat", text)},
        {"convert replaces the output",
         {"convert", "s.dat", "o.dat", "--to=binary"},
         {in("s.dat", text), in("o.dat", "old")},
         0,
         "",
         Match::exact,
         "",
         Match::exact,
         "o.dat s.dat",
         in("o.dat", binary)},
        {"convert in place",
         {"convert", "s.dat", "s.dat"},
         {in("s.dat", text)},
         0,
         "",
         Match::exact,
         "",
         Match::exact,
         "s.dat",
         in("s.dat", binary)},
        {"convert a bad store keeps the output",
         {"convert", "d.dat", "o.dat"},
         {in("d.dat", dangling), in("o.dat", "old")},
         1,
         "",
         Match::exact,
         "orv-store: d.dat: byte offset ",
         Match::prefix,
         "d.dat o.dat",
         in("o.dat", "old")},
        {"convert an unknown class",
         {"convert", "u.dat", "o.dat"},
         {in("u.dat", unknownClass)},
         1,
         "",
         Match::exact,
         "it converts only through its classes; no class for [XX]ALF\n",
         Match::contains,
         "u.dat",
         std::nullopt},
        {"convert into a missing directory",
         {"convert", "s.dat", "no/o.dat"},
         {in("s.dat", text)},
         1,
         "",
         Match::exact,
         "orv-store: no/o.dat: No such file or directory\n",
         Match::exact,
         "s.dat",
         std::nullopt},
        {"no command", {}, {}, 2, "", Match::exact, kUsage, Match::contains, "", std::nullopt},
        {"unknown command",
         {"frob", "s.dat"},
         {},
         2,
         "",
         Match::exact,
         "orv-store: unknown command 'frob'\n",
         Match::prefix,
         "",
         std::nullopt},
        {"unknown option",
         {"dump", "--bogus", "s.dat"},
         {},
         2,
         "",
         Match::exact,
         kUsage,
         Match::contains,
         "",
         std::nullopt},
        {"missing file",
         {"dump"},
         {},
         2,
         "",
         Match::exact,
         kUsage,
         Match::contains,
         "",
         std::nullopt},
        {"missing output",
         {"convert", "s.dat"},
         {in("s.dat", text)},
         2,
         "",
         Match::exact,
         kUsage,
         Match::contains,
         "s.dat",
         std::nullopt},
        {"unknown format",
         {"convert", "s.dat", "o.dat", "--to", "xml"},
         {in("s.dat", text)},
         2,
         "",
         Match::exact,
         kUsage,
         Match::contains,
         "s.dat",
         std::nullopt},
        {"a flag with a value",
         {"dump", "--json=yes", "s.dat"},
         {in("s.dat", text)},
         2,
         "",
         Match::exact,
         kUsage,
         Match::contains,
         "s.dat",
         std::nullopt},
        {"version",
         {"--version"},
         {},
         0,
         "orv-store ",
         Match::prefix,
         "",
         Match::exact,
         "",
         std::nullopt},
        {"help names the commands",
         {"--help"},
         {},
         0,
         "convert",
         Match::contains,
         "",
         Match::exact,
         "",
         std::nullopt},
        {"help of a command",
         {"convert", "--help"},
         {},
         0,
         "--to",
         Match::contains,
         "",
         Match::exact,
         "",
         std::nullopt},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own directory, so the listing shows only the row's files and what this
        // run made of them.
        const ScratchDir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        const ToolRun run = runTool(dir, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(matches(run.out, c.out, c.outMatch)) << "stdout: " << run.out;
        EXPECT_TRUE(matches(run.err, c.err, c.errMatch)) << "stderr: " << run.err;
        // Compares the whole listing, so an output file that should not have been made, or a
        // leftover one, fails the row.
        EXPECT_EQ(dir.listing(), c.listing);
        // Rows that convert give the exact bytes of the target; for a failed conversion those are
        // the old ones, which shows that the target was not touched.
        if (c.after) {
            EXPECT_EQ(dir.read(c.after->first), c.after->second);
        }
    }
}

// The three arguments of one addLabelFormat call, kept as data so that the store and the strings
// expected from it are made from the same list.
struct LabelSpec {
    std::string first;
    std::string second;
    const char* label;
};

/// Label formats with every byte in their words, and words from a fixed seed.
std::vector<LabelSpec> awkwardLabels() {
    // Holds the bytes 1 to 255 once each; zero is left out.
    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte) everyByte += static_cast<char>(byte);
    // Sequences that look like UTF-8 and are not: an overlong zero, an encoded surrogate, a
    // truncated sequence, and one past U+10FFFF.
    std::vector<LabelSpec> specs{
        {everyByte, "\xC0\x80\xED\xA0\x80\xE2\x82\xF4\x90\x80\x80", "1 x"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"\\", "$a$ 4 b"},
    };
    // The fixed seed matters beyond repeatable runs: one test calls this function several times,
    // for the stores and for the expected strings, and they must agree. The standard fixes the
    // sequence of mt19937, so the words are the same on each platform.
    std::mt19937 random(20261215);
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 0 to 11, so empty words can occur, and the bytes below from 1 to 255.
        // The order of the draws is part of the result: another draw in between changes all the
        // later words.
        std::string word(random() % 12, ' ');
        for (char& c : word) c = static_cast<char>(1 + random() % 255);
        specs.push_back({word, std::to_string(i), "10 Date"});
    }
    return specs;
}

// Fits the build parameter of storeOf and adds the 42 labels in list order, which expectedStrings
// follows.
void buildAwkwardLabels(GDatabase& database) {
    for (const LabelSpec& spec : awkwardLabels())
        addLabelFormat(database, spec.first, spec.second, spec.label);
}

/// The strings of every record's fields, in store order, read back from the JSON dump.
std::vector<std::string> jsonStrings(const std::string& dump) {
    // Takes one JSON object per line and keeps the strings in the order of the output. The values
    // go through storeBytes, so the result can be compared with the bytes that went into the
    // store.
    std::vector<std::string> strings;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const JsonValue block = parseJson(line);
        // The header and end lines are JSON blocks too, but they hold none of the strings looked
        // for.
        if (block["block"].text != "record") continue;
        for (const JsonValue& field : block["fields"].items)
            if (field["kind"].text == "string") strings.push_back(storeBytes(field["value"]));
    }
    return strings;
}

/// The strings each label format describes, in its field order: both words, then each item's
/// text.
std::vector<std::string> expectedStrings(const std::vector<LabelSpec>& specs) {
    // Integers and characters are left out, as in jsonStrings. For the first worked label the list
    // would be LBL1, A4, "Lot no. ", an empty string and "$Name ", five strings out of nine
    // fields.
    std::vector<std::string> strings;
    for (const LabelSpec& spec : specs) {
        strings.push_back(spec.first);
        strings.push_back(spec.second);
        TNLabelItemArray items;
        // Uses the program's own tokenizer, so this checks how strings travel through store and
        // dump, not how a label is split into items.
        ParseLabelFormat(spec.label, items);
        for (const TNLabelItem& item : items) strings.push_back(item.text);
    }
    return strings;
}

// Goes through the JSON by meaning and not by its bytes, so the order of keys and the spacing are
// left open.
TEST(OrvStoreCliTest, JsonDumpOfTheWorkedExampleParsesBack) {
    const ScratchDir dir;
    dir.write("s.dat", kWorkedExampleText);
    const ToolRun run = runTool(dir, {"dump", "--json", "s.dat"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<JsonValue> blocks;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) blocks.push_back(parseJson(line));
    // Header, two records and end make four lines. The check is fatal because the lines below
    // index blocks by position.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0]["layout"].number, 1);
    EXPECT_EQ(blocks[0]["block"].text, "header");
    EXPECT_EQ(blocks[0]["format"].text, "text");
    EXPECT_EQ(blocks[0]["version"].number, 6);
    // The first header field is the member collection; its second item must refer to record 2.
    const JsonValue& members = blocks[0]["fields"][0];
    EXPECT_EQ(members["kind"].text, "collection");
    ASSERT_EQ(members["items"].items.size(), 2u);
    EXPECT_EQ(members["items"][1]["ref"].number, 2);
    EXPECT_EQ(blocks[0]["fields"][1]["value"].number, 1);
    EXPECT_EQ(blocks[3]["block"].text, "end");
    // Block i is record i, since the header takes index 0.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(blocks[i]["block"].text, "record");
        EXPECT_EQ(blocks[i]["number"].number, static_cast<double>(i));
        EXPECT_EQ(blocks[i]["classes"][0]["namespace"].text, "TN");
        EXPECT_EQ(blocks[i]["classes"][0]["tag"].text, "ALF");
        EXPECT_EQ(blocks[i]["classes"][0]["version"].number, 1);
    }
    // Field 4 follows the two words, the count 3 and the first character; field 5 is the character
    // 7 that comes after that string.
    EXPECT_EQ(blocks[1]["fields"][4]["value"].text, "Lot no. ");
    EXPECT_EQ(blocks[1]["fields"][5]["kind"].text, "character");
    EXPECT_EQ(blocks[1]["fields"][5]["value"].number, 7);
    // In record 2 the character of the first pair is field 3, and JSON gives it as the number 51.
    EXPECT_EQ(blocks[2]["fields"][3]["value"].number, 51);
}

// One list serves both formats, because the strings of a dump must not depend on how the store was
// written.
TEST(OrvStoreCliTest, JsonDumpKeepsEveryByteOfEveryString) {
    const std::vector<std::string> expected = expectedStrings(awkwardLabels());
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const ScratchDir dir;
        dir.write("s.dat", storeOf(buildAwkwardLabels, binary));
        const ToolRun run = runTool(dir, {"dump", "--json", "s.dat"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(jsonStrings(run.out), expected);
    }
}

// Without --to, convert changes to the other format, so two runs in a row come back to the first
// one.
TEST(OrvStoreCliTest, ConvertingBothWaysGivesTheSameBytesBack) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "from binary" : "from text");
        const ScratchDir dir;
        const std::string original = storeOf(buildAwkwardLabels, binary);
        dir.write("a.dat", original);
        EXPECT_EQ(runTool(dir, {"convert", "a.dat", "b.dat"}).exitCode, 0);
        // The middle file is checked against the writer's own output as well; two conversions that
        // undo each other's mistakes would otherwise pass.
        EXPECT_EQ(dir.read("b.dat"), storeOf(buildAwkwardLabels, !binary));
        EXPECT_EQ(runTool(dir, {"convert", "b.dat", "c.dat"}).exitCode, 0);
        EXPECT_EQ(dir.read("c.dat"), original);
        EXPECT_EQ(dir.listing(), "a.dat b.dat c.dat");
    }
}

// Counts lines that hold the text, not occurrences: a line with two of them counts once. getline
// drops the line end, so a needle with a newline in it finds nothing.
std::size_t countLines(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find(needle) != std::string::npos) ++count;
    return count;
}

// The tool knows no test classes: graph, stats and dump go through the scanner alone, and the
// reader refuses the store.
TEST(OrvStoreCliTest, AHyphenIsStandardInputOrOutputAndALinkStaysALink) {
    const std::string text(kWorkedExampleText);
    const std::string binary = storeOf(buildWorkedExample, true);
    ScratchDir dir;
    // With a hyphen for both names the store comes in on standard input and the converted bytes go
    // out on standard output, where they are compared whole.
    const ToolRun converted = runTool(dir, {"convert", "-", "-"}, text);
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(converted.out, binary);
    EXPECT_EQ(dir.listing(), "") << "no file named -";
    const ToolRun dumped = runTool(dir, {"dump", "-"}, text);
    EXPECT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_EQ(dumped.out, kWorkedExampleDump);
    const ToolRun verified = runTool(dir, {"verify", "-"}, binary);
    // verify names its input by the argument it was given, here the hyphen.
    EXPECT_EQ(verified.out, "-: ok\n");

    // The link's target holds other bytes first, so the check below can tell a rewritten target
    // from an untouched one.
    dir.write("current.dat", "old");
    // The target is given by a relative name, which is resolved from the directory that holds the
    // link.
    std::filesystem::create_symlink("current.dat", dir / "link.dat");
    dir.write("text.dat", text);
    const ToolRun toLink = runTool(dir, {"convert", "text.dat", "link.dat"});
    EXPECT_EQ(toLink.exitCode, 0) << toLink.err;
    // Replacing the link itself by a new file would give the right bytes under link.dat, but would
    // leave current.dat old and fail here.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.dat"));
    EXPECT_EQ(dir.read("current.dat"), binary);
    EXPECT_EQ(dir.listing(), "current.dat link.dat text.dat");
}

TEST(OrvStoreCliTest, ConvertAndVerifyShowTheirProgressWhenAsked) {
    // A store of a few thousand records, counted as a long run from its start.
    const std::string store = storeOf(
        [](GDatabase& database) {
            for (int i = 0; i < 3000; ++i)
                addLabelFormat(database, "F" + std::to_string(i), "A4", "$Lot$ 4 Name");
        },
        false);
    ScratchDir dir;
    dir.write("s.dat", store);
    ::setenv("ORV_PROGRESS_DELAY", "0", 1);
    // Progress goes to standard error, so standard output must still be the bare result line that
    // other programs read.
    const ToolRun verified = runTool(dir, {"--progress", "verify", "s.dat"});
    const ToolRun converted = runTool(dir, {"--progress", "convert", "s.dat", "b.dat"});
    // The delay variable is still set for this run, so what silences it is the lack of --progress
    // and not the delay.
    const ToolRun quiet = runTool(dir, {"verify", "s.dat"});
    ::unsetenv("ORV_PROGRESS_DELAY");
    EXPECT_EQ(verified.out, "s.dat: ok\n");
    // The builder counts from 0 to 2999, hence 3000 records.
    EXPECT_NE(verified.err.find("orv-store: 3000 records read ("), std::string::npos)
        << verified.err;
    EXPECT_TRUE(verified.err.ends_with("\n"));
    EXPECT_NE(converted.err.find("orv-store: 3000 records read ("), std::string::npos)
        << converted.err;
    EXPECT_EQ(converted.exitCode, 0);
    EXPECT_EQ(quiet.err, "") << "standard error is no terminal here";
}

TEST(OrvStoreCliTest, GraphAndStatsOfAStoreOfUnknownClasses) {
    // Taken before the first store is built and compared at the end, so graph atoms that other
    // tests leave alive do not count here.
    const std::int64_t liveAtStart = GraphAtom::liveCount();
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const ScratchDir dir;
        dir.write("g.dat", storeOf(buildEveryReferenceKind, binary));
        const ToolRun graph = runTool(dir, {"graph", "g.dat"});
        ASSERT_EQ(graph.exitCode, 0) << graph.err;
        EXPECT_TRUE(graph.out.starts_with("digraph store {\n"));
        EXPECT_TRUE(graph.out.ends_with("}\n"));
        EXPECT_EQ(countLines(graph.out, "[label="), 5u) << graph.out;
        // Thirteen edges with three from the header leave ten that start at records, the number of
        // references looked for in the stats below.
        EXPECT_EQ(countLines(graph.out, " -> "), 13u) << graph.out;
        EXPECT_EQ(countLines(graph.out, "header -> "), 3u);
        EXPECT_EQ(countLines(graph.out, "r4 -> r4;"), 1u) << "d refers to itself";

        const ToolRun stats = runTool(dir, {"stats", "g.dat"});
        ASSERT_EQ(stats.exitCode, 0) << stats.err;
        EXPECT_NE(stats.out.find("records: 4 records, "), std::string::npos) << stats.out;
        EXPECT_NE(stats.out.find(", 10 references (1 null)\n"), std::string::npos) << stats.out;
        EXPECT_EQ(countLines(stats.out, "class "), 2u) << stats.out;

        const ToolRun dump = runTool(dir, {"dump", "g.dat"});
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_EQ(countLines(dump.out, "record "), 4u);

        const ToolRun verify = runTool(dir, {"verify", "g.dat"});
        EXPECT_EQ(verify.exitCode, 0);
        EXPECT_EQ(verify.out, "g.dat: ok (structure only; no class for [TEST]Graph)\n");

        // Only a binary store converts by its tokens; what it gives is the writer's text.
        const ToolRun convert = runTool(dir, {"convert", "g.dat", "o.dat"});
        // The text store is refused with exit code 1 while the binary one goes through, so the
        // expected code depends on the format of the input.
        EXPECT_EQ(convert.exitCode, binary ? 0 : 1) << convert.err;
        if (binary) {
            // Built afresh as text and compared whole, which needs the builder to give the same
            // graph on each call.
            EXPECT_EQ(dir.read("o.dat"), storeOf(buildEveryReferenceKind, false));
        }
    }
    EXPECT_EQ(GraphAtom::liveCount(), liveAtStart) << "graph atoms leaked";
}

/// A map of the framework, as its class is made, pairing graph atoms (a class the tool lacks).
void buildMapOfGraphs(GDatabase& database) {
    // The map is the one member added to the database; the graph atoms get into the store only
    // because the map refers to them.
    GAtomPtr map(new GPtrMap(), GMode::normal);
    // The handles in this vector keep the atoms alive until the map has taken them in; they go
    // when the function returns.
    std::vector<GAtomPtr> graphs;
    // With the map's own record the 1200 atoms make the 1201 records that the progress line must
    // report.
    for (int i = 0; i < 1200; ++i) graphs.emplace_back(new GraphAtom("g"), GMode::normal);
    for (std::size_t i = 0; i < graphs.size(); ++i)
        static_cast<GPtrMap&>(*map).insert(graphs[i].get(), graphs[(i + 1) % graphs.size()].get());
    // Each atom is a key and also the value of the one before it; the remainder makes atom 1199
    // point back to atom 0. The ring lies in the map's pairs and sets no atom's own handle, so
    // there is no chain for breakGraphCycles to undo.
    database.add(map.get());
}

// The map's header shows modes the binary form does not keep; the tool's own map class says
// them, so the store converts by its tokens, counting the records it writes.
TEST(OrvStoreCliTest, ConvertByTokensAsksTheToolsOwnClassesWhatTheTokensLeaveOpen) {
    const std::int64_t liveAtStart = GraphAtom::liveCount();
    const ScratchDir dir;
    {
        // Both from one database: the map's order is its atoms' addresses.
        GDatabase database;
        // storeOf can't serve here: it would build a second database, whose atoms have other
        // addresses and so another order in the map.
        buildMapOfGraphs(database);
        for (const auto& [name, mode] : {std::pair{"m.dat", "wb"}, std::pair{"t.dat", "w"}}) {
            GStoreStream stream((dir / name).string(), mode);
            EXPECT_EQ(stream.write(database), 0);
            EXPECT_TRUE(stream.close());
        }
    }
    ::setenv("ORV_PROGRESS_DELAY", "0", 1);
    // Both --to and --tokens are given, so neither the target format nor the way of converting is
    // left to the program's choice.
    const ToolRun convert =
        runTool(dir, {"--progress", "convert", "m.dat", "o.dat", "--to", "text", "--tokens"});
    ::unsetenv("ORV_PROGRESS_DELAY");
    EXPECT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_NE(convert.err.find("orv-store: 1201 records written ("), std::string::npos)
        << convert.err;
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message instead of two stores of
    // 1201 records.
    EXPECT_TRUE(dir.read("o.dat") == dir.read("t.dat")) << "not the writer's text";
    EXPECT_EQ(GraphAtom::liveCount(), liveAtStart) << "graph atoms leaked";
}

// ---- diff, schema, selections and graphs ----

/// Label formats named by `names`, in that order, each with one item.
std::function<void(GDatabase&)> labelsNamed(std::vector<std::string> names) {
    // The list is moved into the returned function, which owns it and can be called more than
    // once. The records differ in their first string alone: the second is "A4" each time and the
    // item is the same.
    return [names = std::move(names)](GDatabase& database) {
        for (const std::string& name : names) addLabelFormat(database, name, "A4", "3 Name");
    };
}

// Since these labels differ in nothing but the name, a diff can line up the members only by
// reading that string.
const std::vector<std::string> kSevenLabels{"L1", "L2", "L3", "L4", "L5", "L6", "L7"};

// Takes the list by value, so the shared constant stays as it is. The position may run from 0 up
// to the size of the list; 7 on the seven labels appends.
std::vector<std::string> with(std::vector<std::string> names, std::size_t at, std::string name) {
    names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), std::move(name));
    return names;
}

/// The lines of a unified diff that start with `mark` and are no file heading.
std::vector<std::string> changedLines(const std::string& diff, char mark) {
    // The mark stays on the returned lines. The headings "---" and "+++" begin with the same
    // marks, so they are filtered out by their three characters.
    std::vector<std::string> lines;
    std::istringstream in(diff);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(mark) && !line.starts_with("---") && !line.starts_with("+++"))
            lines.push_back(line);
    return lines;
}

TEST(OrvStoreDiffTest, ALabelPutInFirstIsOneAddedRecordAndAMemberCount) {
    // Putting the new label first is the hard case: each of the seven old records gets a number
    // one higher, and a diff that went by record numbers would show them all as changed.
    const std::string seven = storeOf(labelsNamed(kSevenLabels), false);
    const std::string eight = storeOf(labelsNamed(with(kSevenLabels, 0, "NEW")), false);
    const ScratchDir dir;
    dir.write("a.dat", seven);
    dir.write("b.dat", eight);
    const ToolRun run = runTool(dir, {"diff", "a.dat", "b.dat"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // The hunk starts with the version line, a blank line and the header line, then the changed
    // count and three unchanged items: 7 lines of the first dump. The second has the new item as
    // well, which makes 8.
    EXPECT_TRUE(run.out.starts_with("--- a.dat\n+++ b.dat\n@@ -1,7 +1,8 @@\n")) << run.out;
    EXPECT_EQ(changedLines(run.out, '-'),
              std::vector<std::string>{"-  collection mode=0x01 count=7"})
        << run.out;
    // Eleven lines: the new count, the new item, a blank line, the record heading and its seven
    // fields. Records are named by their path from the members, here member[0], and not by their
    // number.
    EXPECT_EQ(changedLines(run.out, '+'),
              (std::vector<std::string>{
                  "+  collection mode=0x01 count=8", "+    collection item member[0] mode=0x01",
                  "+", "+record member[0] [TN]ALF:1", "+  string \"NEW\"", "+  string \"A4\"",
                  "+  integer 2", "+  character 6 '\\x06'", "+  string \" \"",
                  "+  character 0 '\\x00'", "+  string \"$Name \""}))
        << run.out;
    // The other way round the record is one the first store alone has.
    const ToolRun back = runTool(dir, {"diff", "b.dat", "a.dat"});
    // A difference gives exit code 1 in either direction.
    EXPECT_EQ(back.exitCode, 1);
    EXPECT_NE(back.out.find("\n-record old:member[0] [TN]ALF:1\n"), std::string::npos) << back.out;
    EXPECT_TRUE(changedLines(back.out, '+') ==
                std::vector<std::string>{"+  collection mode=0x01 count=7"})
        << back.out;
}

// Two lists of label names, the members of the first and the second store, and how many whole
// records the diff between them shows on each side.
struct DiffCase {
    const char* name;
    std::vector<std::string> first;
    std::vector<std::string> second;
    /// How many records the diff adds, removes (lines "+record", "-record").
    std::size_t added;
    std::size_t removed;
};

TEST(OrvStoreDiffTest, MembersAreAlignedOnWhatTheirRecordsHold) {
    // In the row "all new" no name is shared, and yet just one record counts as added: A and B are
    // shown as changed into two of the new ones, which leaves one of the three over.
    const DiffCase cases[] = {
        {"same", kSevenLabels, kSevenLabels, 0, 0},
        {"one in the middle", kSevenLabels, with(kSevenLabels, 4, "X"), 1, 0},
        {"one at the end", kSevenLabels, with(kSevenLabels, 7, "X"), 1, 0},
        {"one taken out", with(kSevenLabels, 2, "X"), kSevenLabels, 0, 1},
        {"all new", {"A", "B"}, {"C", "D", "E"}, 1, 0},
        {"from none", {}, {"A", "B"}, 2, 0},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchDir dir;
        dir.write("a.dat", storeOf(labelsNamed(c.first), false));
        dir.write("b.dat", storeOf(labelsNamed(c.second), false));
        const ToolRun run = runTool(dir, {"diff", "a.dat", "b.dat"});
        // Exit code 0 is kept for equal stores, and the output must then be empty.
        EXPECT_EQ(run.exitCode, c.first == c.second ? 0 : 1) << run.err;
        EXPECT_EQ(countLines(run.out, "+record "), c.added) << run.out;
        EXPECT_EQ(countLines(run.out, "-record "), c.removed) << run.out;
        if (run.exitCode == 0) {
            EXPECT_EQ(run.out, "");
        }
    }
}

/// A text store of one member at the head of a chain of `length` records of a class no
/// program knows, record i holding its name and a reference to record i + 1.
std::string chainStore(std::uint32_t length, std::uint32_t renamed) {
    // The header holds one member, the reference to record 1; the other records are reached only
    // along the chain. chainStore(2, 0) gives one record with "n" and a reference to 2, then one
    // with "n" and 0.
    std::string store = "BEGIN_DATA  6c![1](!1~)1~\r\n";
    // The count starts at 1, so a value of 0 for renamed changes no record. The last record refers
    // to 0, which ends the chain.
    for (std::uint32_t i = 1; i <= length; ++i)
        store += "[XX]NODE:1::\"" + std::string(i == renamed ? "renamed" : "n") + "\"!" +
                 std::to_string(i == length ? 0 : i + 1) + ";\r\n";
    return store + "END_DATA";
}

TEST(OrvStoreDiffTest, AChainOfAMillionRecordsIsWalkedWithoutRecursion) {
    // A walk that called itself for each reference would need a million nested calls at this
    // length.
    constexpr std::uint32_t kLength = 1000000;
    const ScratchDir dir;
    dir.write("a.dat", chainStore(kLength, 0));
    dir.write("b.dat", chainStore(kLength, 4));
    const ToolRun run = runTool(dir, {"diff", "a.dat", "b.dat"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // A step repeated along the chain is counted, so the names stay short.
    EXPECT_EQ(changedLines(run.out, '-'), std::vector<std::string>{"-  string \"n\""}) << run.out;
    EXPECT_EQ(changedLines(run.out, '+'), std::vector<std::string>{"+  string \"renamed\""});
    // Record 1 is member[0], and its reference is field[1], after the name. Three such steps lead
    // to record 4, the renamed one, and are written as *3.
    EXPECT_NE(run.out.find(" record member[0].field[1]*3 [XX]NODE:1\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(runTool(dir, {"diff", "a.dat", "a.dat"}).exitCode, 0);
}

TEST(OrvStoreDiffTest, TroubleIsExitTwo) {
    const ScratchDir dir;
    dir.write("s.dat", kWorkedExampleText);
    // The 30 bytes of the header and 10 of the first record, so the store breaks off within the
    // record's class heading.
    dir.write("t.dat", std::string(kWorkedExampleText.substr(0, 40)));
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"diff", "s.dat", "none.dat"}, "orv-store: none.dat: No such file or directory\n"},
        {{"diff", "t.dat", "s.dat"}, "orv-store: t.dat: byte offset "},
        {{"diff", "s.dat"}, kUsage},
    };
    // For diff, exit code 1 already means that the stores differ, so a file it can't read has to
    // give 2, where dump and verify give 1.
    for (const Case& c : cases) {
        const ToolRun run = runTool(dir, c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
    // Standard input against a file: the same store, so no difference.
    EXPECT_EQ(runTool(dir, {"diff", "-", "s.dat"}, kWorkedExampleText).exitCode, 0);
}

TEST(OrvStoreDiffTest, GitShowsAVersionedStoreAsItsDump) {
    // The test needs a git on the machine and is skipped without one, so that its absence is no
    // failure.
    if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no git here";
    const ScratchDir dir;
    const std::string tool = ORV_STORE_EXECUTABLE;
    // Each call starts a new shell, so each changes into the directory again. Output is thrown
    // away; the return value tells whether the command worked.
    const auto git = [&](const std::string& args) {
        return std::system(
            ("cd '" + dir.path().string() + "' && git " + args + " > /dev/null 2>&1").c_str());
    };
    ASSERT_EQ(git("init -q ."), 0);
    // Name and address are set in this repository alone, since a commit needs them and the machine
    // may have none configured.
    ASSERT_EQ(git("config user.email t@example.invalid"), 0);
    ASSERT_EQ(git("config user.name t"), 0);
    // Git runs the textconv command with the name of a file to show and compares what it prints.
    // The attribute file written next ties *.dat to this setting.
    ASSERT_EQ(git("config diff.orvstore.textconv '" + tool + " dump'"), 0);
    dir.write(".gitattributes", "*.dat diff=orvstore\n");
    dir.write("AutoLabel.dat", storeOf(labelsNamed(kSevenLabels), false));
    ASSERT_EQ(git("add . && git commit -qm one"), 0);
    dir.write("AutoLabel.dat", storeOf(labelsNamed(with(kSevenLabels, 0, "NEW")), false));
    ASSERT_EQ(git("commit -qam two"), 0);
    // Does not go through the helper above, because that discards the output, and here the diff
    // itself is wanted.
    ASSERT_EQ(std::system(
                  ("cd '" + dir.path().string() + "' && git diff HEAD~1 HEAD > diff.txt").c_str()),
              0);
    const std::string diff = dir.read("diff.txt");
    EXPECT_NE(diff.find("\n+  string \"NEW\"\n"), std::string::npos) << diff;
    EXPECT_NE(diff.find("\n-  collection mode=0x01 count=7\n+  collection mode=0x01 count=8\n"),
              std::string::npos)
        << diff;
    EXPECT_EQ(diff.find("Binary files"), std::string::npos) << diff;
}

TEST(OrvStoreCliTest, DumpShowsTheRecordsAskedFor) {
    const ScratchDir dir;
    dir.write("s.dat", kWorkedExampleText);
    dir.write("g.dat", storeOf(buildEveryReferenceKind, false));
    // Runs from the blank line before record 2 up to the blank line before the end, so the rows
    // below can put it between the version line and "\nend\n".
    const std::string record2 = std::string(kWorkedExampleDump.substr(
        kWorkedExampleDump.find("\nrecord 2"),
        kWorkedExampleDump.find("\nend") - kWorkedExampleDump.find("\nrecord 2")));
    const std::string first = "store text version 6\n";
    // Choosing by --record or --class leaves the header out, while --head keeps it. The end line
    // appears only if the scan got that far: asking for record 1 or a head count stops early and
    // prints none, while a class with no records, or record 3, reads to the end.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } cases[] = {
        // Record 2 is the last: the scan comes to the end.
        {{"dump", "--record", "2", "s.dat"}, 0, first + record2 + "\nend\n"},
        {{"dump", "--record", "1", "s.dat"},
         0,
         std::string(kWorkedExampleDump.substr(0, kWorkedExampleDump.find("\nrecord 2")))
             .replace(first.size(), kWorkedExampleDump.find("\nrecord 1") - first.size(), "")},
        {{"dump", "--class", "[tn]ALF", "--record", "2", "s.dat"}, 0, first + record2 + "\nend\n"},
        {{"dump", "--class", "XX", "s.dat"}, 0, first + "\nend\n"},
        {{"dump", "--head", "1", "s.dat"},
         0,
         std::string(kWorkedExampleDump.substr(0, kWorkedExampleDump.find("\nrecord 2")))},
        {{"dump", "--head", "0", "s.dat"},
         0,
         std::string(kWorkedExampleDump.substr(0, kWorkedExampleDump.find("\nrecord 1")))},
        {{"dump", "--record", "3", "s.dat"}, 1, first + "\nend\n"},
        {{"dump", "--record", "0", "s.dat"}, 2, ""},
        {{"dump", "s.dat", "s.dat"},
         0,
         "==> s.dat <==\n" + std::string(kWorkedExampleDump) + "\n==> s.dat <==\n" +
             std::string(kWorkedExampleDump)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ToolRun run = runTool(dir, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    const ToolRun missing = runTool(dir, {"dump", "--record", "3", "s.dat"});
    // Record 3 is a valid number that this store does not have, so it is an error with exit code
    // 1; record 0 is refused as an argument with 2.
    EXPECT_EQ(missing.err, "orv-store: s.dat: no record 3: the store has 2 records\n");
    // JSON: one object per record the selection names, a file line before each store.
    const ToolRun json = runTool(dir, {"dump", "--json", "--class", "ALF", "s.dat", "g.dat"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    std::vector<std::string> blocks;
    std::istringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) {
        const JsonValue block = parseJson(line);
        // File blocks have their name joined on, which gives "files.dat" for the block "file" with
        // the name s.dat.
        blocks.push_back(block["block"].text +
                         (block["block"].text == "file" ? block["name"].text : ""));
    }
    // The scan of both files comes to the store end: each part ends with its end line.
    EXPECT_EQ(blocks, (std::vector<std::string>{"files.dat", "record", "record", "end", "fileg.dat",
                                                "end"}));
}

TEST(OrvStoreCliTest, SchemaListsTheFieldKindsOfEachClass) {
    const ScratchDir dir;
    dir.write("s.dat", kWorkedExampleText);
    dir.write("b.dat", storeOf(buildWorkedExample, true));
    const ToolRun run = runTool(dir, {"schema", "s.dat"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The version line lists the nine fields of record 1. Record 2 has one character and string
    // pair less, hence 7 fields, and is reported with the record it differs from.
    EXPECT_EQ(run.out,
              "[TN]ALF: 2 records, version 1\n"
              "  version 1: string, string, integer, character, string, character, string, "
              "character, string\n"
              "  differs: s.dat record 2 has 7 fields where there are 9 in s.dat record 1\n");
    // The binary store writes characters as integers: its first record differs from the text's.
    const ToolRun both = runTool(dir, {"schema", "s.dat", "b.dat"});
    // Records of the same class are counted together over all the files given, two from each.
    EXPECT_TRUE(both.out.starts_with("[TN]ALF: 4 records, version 1\n")) << both.out;
    const ToolRun two =
        runTool(dir, {"schema", "b.dat", "-"}, storeOf(buildEveryReferenceKind, false));
    EXPECT_EQ(two.exitCode, 0) << two.err;
    // The heading may say "record" or "records", and a line can match only one of the two, so the
    // sum counts each class once: one from b.dat and two from standard input.
    EXPECT_EQ(countLines(two.out, " records, version") + countLines(two.out, " record, version"),
              3u)
        << two.out;
}

TEST(OrvStoreCliTest, GraphDrawsPartOfABigStoreAndSaysWhatItLeftOut) {
    const ScratchDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("F" + std::to_string(i));
    // These labels do not refer to one another; the header's references are the only ones that
    // could be drawn.
    dir.write("k.dat", storeOf(labelsNamed(names), false));
    dir.write("g.dat", storeOf(buildEveryReferenceKind, false));
    const ToolRun graph = runTool(dir, {"graph", "k.dat"});
    ASSERT_EQ(graph.exitCode, 0) << graph.err;
    EXPECT_EQ(countLines(graph.out, " [label=\"#"), 50u);
    // The label shows the record's first three fields. The doubled backslash leaves \n in the DOT
    // text, where it means a line break within the label.
    EXPECT_NE(graph.out.find("r1 [label=\"#1 [TN]ALF\\n\\\"F0\\\" \\\"A4\\\" 2\"];"),
              std::string::npos)
        << graph.out.substr(0, 400);
    // Of 1000 records 50 are drawn, so 950 are left out, and with them the 950 references from the
    // header.
    EXPECT_NE(
        graph.out.find("label=\"950 records and 950 references left out (--max-records 50)\""),
        std::string::npos);
    EXPECT_EQ(countLines(graph.out, "subgraph cluster_"), 1u);
    // A limit of 0 means none, so the whole store is drawn.
    const ToolRun all = runTool(dir, {"graph", "--max-records", "0", "k.dat"});
    EXPECT_EQ(countLines(all.out, " [label=\"#"), 1000u);
    EXPECT_EQ(all.out.find("omitted"), std::string::npos);
    // From record 4, which refers to itself, nothing further; depth 0 draws the root alone.
    const ToolRun rooted = runTool(dir, {"graph", "--root", "1", "--depth", "0", "g.dat"});
    EXPECT_EQ(rooted.exitCode, 0) << rooted.err;
    EXPECT_EQ(countLines(rooted.out, " [label=\"#"), 1u) << rooted.out;
    // With a root given, the drawing starts from that record and the header is not shown.
    EXPECT_EQ(rooted.out.find("header"), std::string::npos);
    // The graph store has four records, so there is no record 9 to start from.
    EXPECT_EQ(runTool(dir, {"graph", "--root", "9", "g.dat"}).exitCode, 1);
}

TEST(OrvStoreCliTest, DotRendersTheGraphsWithinTheDefaultLimits) {
    // Skipped where Graphviz is not installed.
    if (std::system("dot -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no dot here";
    const ScratchDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("F" + std::to_string(i));
    dir.write("k.dat", storeOf(labelsNamed(names), false));
    const std::string tool = ORV_STORE_EXECUTABLE;
    const std::string compile =
        std::string(AUTOLABEL_EXECUTABLE) + " -i '" + ORV_EXAMPLE_INPUT + "' -o example.dat";
    // The commands run after this change of directory, so the paths in the macros must be absolute
    // ones.
    const std::string in = "cd '" + dir.path().string() + "' && ";
    ASSERT_EQ(std::system((in + compile).c_str()), 0);
    for (const char* store : {"example.dat", "k.dat"}) {
        SCOPED_TRACE(store);
        // The && lets dot run only if graph succeeded, and the exit status of the whole line then
        // covers both programs.
        const std::string draw =
            in + "'" + tool + "' graph " + store + " > g.dot && dot -Tsvg g.dot > g.svg";
        ASSERT_EQ(std::system(draw.c_str()), 0);
        const std::string svg = dir.read("g.svg");
        EXPECT_NE(svg.find("<svg"), std::string::npos);
        EXPECT_NE(svg.find("[TN]ALF"), std::string::npos);
    }
}

TEST(OrvStoreCliTest, HelpListsTheCommandsAndOptionsTheManualDocuments) {
    std::ifstream manualFile(AUTOLABEL_MANUAL);
    const std::string manual((std::istreambuf_iterator<char>(manualFile)),
                             std::istreambuf_iterator<char>());
    // Begins at the heading of the program's own chapter, so that command tables earlier in the
    // manual are not read. Without that heading substr throws, which fails the test.
    const std::string part = manual.substr(manual.find("\n# orv-store(1)"));
    ASSERT_GT(part.size(), 100u);
    const ScratchDir dir;
    const ToolRun help = runTool(dir, {"--help"});
    ASSERT_EQ(help.exitCode, 0);
    // The manual's command table gives each command with the words its help line says.
    const std::regex row("\\| `([a-z]+)` \\| ([^|]+) \\|");
    // Gathers the commands found, so that the last check also notices a table row that is missing
    // or no longer fits the pattern.
    std::set<std::string> inManual;
    for (std::sregex_iterator it(part.begin(), part.end(), row), end; it != end; ++it) {
        const std::string command = (*it)[1];
        std::string words = (*it)[2];
        inManual.insert(command);
        // The blanks on both sides make sure the command stands as a word of its own in the
        // listing and not as part of another.
        EXPECT_NE(help.out.find("  " + command + " "), std::string::npos) << command;
        EXPECT_NE(help.out.find(words), std::string::npos) << words;
        // Every option of the command is spelled out in the manual.
        const ToolRun commandHelp = runTool(dir, {command, "--help"});
        const std::regex option("  (--[a-z-]+)");
        // Looks for the option with the opening backtick only, because the manual may go on with a
        // value before the closing one.
        for (std::sregex_iterator o(commandHelp.out.begin(), commandHelp.out.end(), option), e;
             o != e; ++o)
            EXPECT_NE(part.find("`" + (*o)[1].str()), std::string::npos)
                << command << " " << (*o)[1];
    }
    // A new command has to be added here as well as to the manual's table and the help text.
    EXPECT_EQ(inManual, (std::set<std::string>{"convert", "diff", "dump", "graph", "import",
                                               "schema", "stats", "verify"}));
}

// Help and version are the programs' output like any other: a standard output that is closed
// or full makes the run fail with a message, where a shell would otherwise see success.
TEST(StandardOutputTest, HelpAndVersionFailWhenStandardOutputCannotTakeThem) {
    // The path starts the program, and the name is what it puts in front of its messages.
    struct Program {
        const char* executable;
        const char* name;
    };
    const Program programs[] = {{AUTOLABEL_EXECUTABLE, "autolabel"},
                                {ORV_STORE_EXECUTABLE, "orv-store"}};
    ScratchDir dir;
    for (const Program& program : programs) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(program.name) + " " + option);
            // The same option must work with an ordinary output first; only then does the failure
            // below come from the output and not from the option.
            EXPECT_EQ(runProgram(program.executable, dir, {option}).exitCode, 0);
            for (const StandardOutput output : {StandardOutput::closed, StandardOutput::full}) {
                const ProgramRun run = runProgram(program.executable, dir, {option}, {}, output);
                EXPECT_EQ(run.exitCode, 1)
                    << (output == StandardOutput::closed ? "closed" : "full");
                // The message is compared whole, and it can still be seen because it goes to
                // standard error.
                EXPECT_EQ(run.err, std::string(program.name) + ": standard output: write failed\n");
            }
        }
    }
}

}  // namespace
}  // namespace orv::testing
