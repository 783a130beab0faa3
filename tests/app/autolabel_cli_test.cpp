/*
 * Runs the built autolabel program in scratch directories and checks its exit code, its two output
 * streams and the files it leaves. runAutolabel does the common work: it forks, prepares
 * descriptors, directory, umask and limits in the child, executes the program, then drains both
 * pipes before it collects the exit status. standardErrorOf is its counterpart for progress output
 * and can put a pseudo-terminal on standard error. Tables of cases cover odd input, failures and
 * options; later tests cover links, FIFOs, devices, a full file system and signals. A few checks
 * call CompileAutoLabel inside the test process instead. Tests that need special rights skip
 * themselves when they lack them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/auto_label_compiler.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"

namespace orv::testing {
namespace {

using namespace std::string_view_literals;

// The names the program uses when no option gives others. They are relative, and they land in the
// scratch directory because the child changes into it before the program starts.
constexpr const char* kInput = "AutoLbl.dat";
constexpr const char* kOutput = "AutoLabel.dat";

// How to start the program. The default value means no arguments, empty standard input, umask 022
// and no limit on file size. standardInput is a view, so the caller's bytes must last until
// runAutolabel has copied them to a file.
struct RunLimits {
    /// Largest file the program may write, in bytes; none when unset.
    std::optional<rlim_t> fileSize;
    mode_t umask = 022;
    /// The command line after the program's name.
    std::vector<std::string> arguments;
    /// What the program finds on its standard input.
    std::string_view standardInput;
};

// exitCode stays -1 when a pipe could not be made. Otherwise it is the child's exit code, or 128
// plus the signal number when a signal ended it.
struct RunResult {
    int exitCode = -1;
    std::string diagnostics;
    std::string standardOutput;
};

/// Reads both pipes to their ends as the child writes them, so that neither fills up.
void drain(int outPipe, int errPipe, RunResult& result) {
    pollfd pipes[2] = {{outPipe, POLLIN, 0}, {errPipe, POLLIN, 0}};
    std::string* into[2] = {&result.standardOutput, &result.diagnostics};
    int open = 2;
    // Waits without a time limit, and goes on until both pipes have been closed below. Reading one
    // pipe to its end before the other could hang: the child would block on the full pipe that
    // nobody reads.
    while (open > 0 && ::poll(pipes, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            // Checks for any event and not just for POLLIN, because a closed pipe may report a
            // hang-up alone. The read below then gives 0 and leads to the close.
            if (pipes[i].fd < 0 || pipes[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(pipes[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            ::close(pipes[i].fd);
            // poll passes over an entry with a negative descriptor and sets its revents to 0.
            // Without this the finished pipe would be polled again under a number that is already
            // closed.
            pipes[i].fd = -1;
            --open;
        }
    }
}

/// Runs the real autolabel executable in `dir`, with no arguments unless `limits` has some.
/// Standard input is a file of its own scratch directory; standard output and error are pipes,
/// which a file size limit does not cut.
RunResult runAutolabel(const ScratchDir& dir, const RunLimits& limits = {}) {
    // A directory apart from `dir`, so that the input file does not show up in the listings and
    // snapshots the tests take of `dir`.
    const ScratchDir streams;
    streams.write("in", limits.standardInput);
    // The entries point into the strings of `limits.arguments`, which must not change before
    // execv. The list is complete before the fork, so the child has only to use it.
    std::vector<char*> argv{const_cast<char*>("autolabel")};
    for (const std::string& argument : limits.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0) return {};
    if (::pipe(errPipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open((streams / "in").c_str(), O_RDONLY);
        // The child reports trouble in its own set-up by exit code, since it has no other way back
        // to the test: 125 for the input file, 126 for the directory, 127 when the program could
        // not be executed.
        if (in < 0) ::_exit(125);
        ::dup2(in, STDIN_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // The copies made by dup2 are the ones the program needs. The originals are closed so that
        // it does not inherit spare ends of the pipes.
        for (int fd : {in, outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::umask(limits.umask);
        if (limits.fileSize) {
            // Ignored, so that going past the limit fails the write instead of killing the
            // program; an ignored signal stays ignored across exec.
            ::signal(SIGXFSZ, SIG_IGN);
            // Sets the soft and the hard limit to the same value. This happens after the fork, so
            // the test process itself can still write larger files.
            const rlimit limit{*limits.fileSize, *limits.fileSize};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(AUTOLABEL_EXECUTABLE, argv.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent has just closed its own write ends. If it kept them, drain would wait forever,
    // because a pipe reports its end only when the last writer is gone. Draining also comes before
    // waitpid, since a child stuck on a full pipe would not exit.
    RunResult result;
    drain(outPipe[0], errPipe[0], result);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by SIGKILL, signal 9, would give 137. This keeps deaths by signal apart from
    // the low codes the program returns itself.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// The same records that the in-memory tests expect, but with a carriage return before each line
// feed, as the program writes them to its file. END_DATA has no line end after it.
constexpr std::string_view kWorkedExampleStore =
    "BEGIN_DATA  6c![2](!1~!2~)1~\r\n"
    "[TN]ALF:1::\"LBL1\"\"A4\"3'\\0'\"Lot no. \"'\\a'\"\"'\\0'\"$Name \";\r\n"
    "[TN]ALF:1::\"LBL2\"\"A5\"2'3'\"\"'\\0'\"$Date \";\r\n"
    "END_DATA";

TEST(AutolabelTest, TheWorkedExampleComesOutByteForByte) {
    ScratchDir dir;
    dir.write(kInput, "LBL1 A4 \"$Lot no.$ 4 Name\"\r\nLBL2 A5 \"10 Date\"\r\n");
    const RunResult run = runAutolabel(dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.diagnostics, "");
    EXPECT_EQ(dir.read(kOutput), kWorkedExampleStore);
    EXPECT_EQ(dir.listing(), "AutoLabel.dat AutoLbl.dat") << "no temporary file is left";
}

// Runs each input against a directory that already holds an output. A run that stores something
// must replace it, and a run that finds no format must delete it; both count as success and print
// nothing.
TEST(AutolabelTest, EdgeCasesOfTheInput) {
    struct Case {
        const char* name;
        // A view rather than a C string, because one input contains zero bytes. Its literal
        // carries the sv suffix, without which it would end at the first of them.
        std::string_view input;
        /// The store, with line feeds for its line ends; none when no file may exist.
        std::optional<std::string_view> store;
    };
    // A word of 200,000 bytes, and a label with 100,000 blanks before its x. The store keeps the
    // whole word but drops the blanks, leaving the item "$x ". These strings must outlive `cases`,
    // which holds only views of them.
    const std::string longWord(200'000, 'W');
    const std::string longLine = "L " + longWord + " \"" + std::string(100'000, ' ') + "x\"";
    const std::string longStore =
        "BEGIN_DATA  6c![1](!1~)1~\n[TN]ALF:1::\"L\"\"" + longWord + "\"1'\\0'\"$x \";\nEND_DATA";
    // In the expected texts \x14 is one raw byte between the quotes, while \\0 is a backslash and
    // a zero digit as the store spells them. An item's text normally ends in a blank; in the zero
    // byte case "x\0y" leaves "$x" without one, because the text is cut at the zero, before the y
    // and the blank.
    const Case cases[] = {
        {"line end pairs", "A B \"1\"\r\nC D \"x\"\r\n",
         "BEGIN_DATA  6c![2](!1~!2~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"1'\x14'\" \";\n"
         "[TN]ALF:1::\"C\"\"D\"1'\\0'\"$x \";\n"
         "END_DATA"},
        {"lone line feeds", "A B \"1\"\nC D \"x\"\n",
         "BEGIN_DATA  6c![2](!1~!2~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"1'\x14'\" \";\n"
         "[TN]ALF:1::\"C\"\"D\"1'\\0'\"$x \";\n"
         "END_DATA"},
        {"last line without a line end", "A B \"1\"\r\nC D \"x\"",
         "BEGIN_DATA  6c![2](!1~!2~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"1'\x14'\" \";\n"
         "[TN]ALF:1::\"C\"\"D\"1'\\0'\"$x \";\n"
         "END_DATA"},
        {"carriage return inside a line", "A\rB C \"x\"\r\n",
         "BEGIN_DATA  6c![1](!1~)1~\n"
         "[TN]ALF:1::\"A\\rB\"\"C\"1'\\0'\"$x \";\n"
         "END_DATA"},
        {"zero bytes end the stored texts", "A\0Z B \"x\0y\"\n"sv,
         "BEGIN_DATA  6c![1](!1~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"1'\\0'\"$x\";\n"
         "END_DATA"},
        {"lines with fewer than two words are skipped", "\r\n   \r\nONE\r\nA B \"1\"\r\n\tTWO  \n",
         "BEGIN_DATA  6c![1](!1~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"1'\x14'\" \";\n"
         "END_DATA"},
        {"a tab does not end a word", "A\tX B \"x\"\nA\tB\n",
         "BEGIN_DATA  6c![1](!1~)1~\n"
         "[TN]ALF:1::\"A\\tX\"\"B\"1'\\0'\"$x \";\n"
         "END_DATA"},
        {"no closing double quote", "A B \"x y\n",
         "BEGIN_DATA  6c![1](!1~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"2'\\0'\"$x \"'\\0'\"$y \";\n"
         "END_DATA"},
        {"text after the closing double quote is ignored", "A B \"x\" y \"z\"\n",
         "BEGIN_DATA  6c![1](!1~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"1'\\0'\"$x \";\n"
         "END_DATA"},
        {"two lines with the same words", "A B \"x\"\nA B \"x\"\n",
         "BEGIN_DATA  6c![2](!1~!2~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"1'\\0'\"$x \";\n"
         "[TN]ALF:1::\"A\"\"B\"1'\\0'\"$x \";\n"
         "END_DATA"},
        {"white space before the first word and around the label", " \t A B \"  x \t\"\n",
         "BEGIN_DATA  6c![1](!1~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"1'\\0'\"$x \";\n"
         "END_DATA"},
        {"no double quote: the second word is the first item", "A B C\n",
         "BEGIN_DATA  6c![1](!1~)1~\n"
         "[TN]ALF:1::\"A\"\"B\"2'\\0'\"$B \"'\\0'\"$C \";\n"
         "END_DATA"},
        {"a very long line", longLine, longStore},
        {"empty input", "", std::nullopt},
        {"only blank and one-word lines", " \r\nONE\r\n\t\r\nTWO", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write(kInput, c.input);
        dir.write(kOutput, "old output");
        const RunResult run = runAutolabel(dir);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.diagnostics, "");
        if (c.store) {
            EXPECT_EQ(dir.read(kOutput), withLineEndPairs(*c.store));
            EXPECT_EQ(dir.listing(), "AutoLabel.dat AutoLbl.dat");
        } else {
            // The same listing also shows that no temporary file remains when there was nothing to
            // store.
            EXPECT_EQ(dir.listing(), "AutoLbl.dat") << "the old output is deleted";
        }
    }
}

// With no arguments a missing list counts as an empty one: the old store goes and the exit code is
// 0. Under -i or --check the same absence is an error that keeps the old store, as the options
// table shows.
TEST(AutolabelTest, AMissingInputDeletesTheOutputSilently) {
    ScratchDir dir;
    dir.write(kOutput, "old output");
    const RunResult run = runAutolabel(dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.diagnostics, "");
    EXPECT_EQ(dir.listing(), "");
}

// Covers failures to read the input, to write the store and to delete it. Whatever stood at the
// output path must still be there afterwards, and the message must name the path concerned and the
// system's reason.
TEST(AutolabelTest, FailuresLeaveNoPartialFileAndSayWhy) {
    struct Case {
        const char* name;
        std::string_view input;
        bool outputIsDirectory;
        bool inputIsDirectory;
        std::optional<rlim_t> fileSize;
        std::string_view diagnostics;
        std::string_view listing;
    };
    // The limit of 20 bytes cuts the write short within the first line, since "BEGIN_DATA
    // 6c![1](!1~)1~" alone takes 25. The input "ONE" holds no format, so that case reaches the
    // deletion of the output and not its writing.
    const Case cases[] = {
        {"output path is a directory", "A B \"1\"\n", true, false, std::nullopt,
         "autolabel: AutoLabel.dat: Is a directory\n", "AutoLabel.dat AutoLbl.dat"},
        {"the device takes fewer bytes than asked", "A B \"1\"\n", false, false, rlim_t{20},
         "autolabel: AutoLabel.dat: File too large\n", "AutoLabel.dat AutoLbl.dat"},
        {"an output to delete that is a directory", "ONE\n", true, false, std::nullopt,
         "autolabel: AutoLabel.dat: Is a directory\n", "AutoLabel.dat AutoLbl.dat"},
        {"the input cannot be read", "", false, true, std::nullopt,
         "autolabel: AutoLbl.dat: Is a directory\n", "AutoLabel.dat AutoLbl.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.inputIsDirectory) {
            std::filesystem::create_directory(dir / kInput);
        } else {
            dir.write(kInput, c.input);
        }
        if (c.outputIsDirectory) {
            std::filesystem::create_directory(dir / kOutput);
        } else {
            // Written by the test process, which the size limit of the child does not affect.
            dir.write(kOutput, "old output");
        }
        RunLimits limits;
        limits.fileSize = c.fileSize;
        const RunResult run = runAutolabel(dir, limits);
        EXPECT_NE(run.exitCode, 0);
        // Codes 126 and 127 come from the child's set-up, and 128 or more from a signal, so a
        // smaller one speaks for an ordinary exit.
        EXPECT_LT(run.exitCode, 126) << "the program ended by itself";
        EXPECT_EQ(run.diagnostics, c.diagnostics);
        EXPECT_EQ(dir.listing(), c.listing);
        if (!c.outputIsDirectory) {
            EXPECT_EQ(dir.read(kOutput), "old output") << "kept as it was";
        }
    }
}

// Mode 0555 takes away the right to create entries in the directory. Write permission comes back
// straight after the run and before the checks, so that the files in it can be removed again.
TEST(AutolabelTest, AReadOnlyDirectoryGetsNoFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    ScratchDir dir;
    dir.write(kInput, "A B \"1\"\n");
    ::chmod(dir.path().c_str(), 0555);
    const RunResult run = runAutolabel(dir);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.diagnostics, "autolabel: AutoLabel.dat: Permission denied\n");
    EXPECT_EQ(dir.listing(), "AutoLbl.dat");
}

// Calls the compiler function directly, with a stream for its diagnostics. It shows that the
// message repeats the output path exactly as it was passed, here the full one, and that a missing
// parent directory is not created.
TEST(AutolabelTest, AStoreThatCannotBeCreatedIsReported) {
    ScratchDir dir;
    dir.write(kInput, "A B \"1\"\n");
    std::ostringstream diagnostics;
    const std::string output = (dir / "missing" / kOutput).string();
    EXPECT_EQ(CompileAutoLabel((dir / kInput).string(), output, diagnostics), 1);
    EXPECT_EQ(diagnostics.str(), "autolabel: " + output + ": No such file or directory\n");
    EXPECT_EQ(dir.listing(), "AutoLbl.dat");
}

TEST(AutolabelTest, TheStoreGetsThePermissionsOfAPlainNewFile) {
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        ScratchDir dir;
        dir.write(kInput, "A B \"1\"\n");
        RunLimits limits;
        limits.umask = mask;
        ASSERT_EQ(runAutolabel(dir, limits).exitCode, 0);
        struct stat info {};
        ASSERT_EQ(::stat((dir / kOutput).c_str(), &info), 0);
        // A plain new file has mode 0666 less the bits of the umask: 022 gives 0644, 027 gives
        // 0640, 077 gives 0600 and 0 leaves 0666.
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
}

/// Every file under `root` with its bytes, by path relative to it; a directory as "NAME/".
std::map<std::string, std::string> snapshotOf(const ScratchDir& dir) {
    // A map sorts by name, so two snapshots compare equal whatever order the directory was read
    // in. One comparison then catches a leftover file, a missing one and changed bytes.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = entry.path().lexically_relative(dir.path()).string();
        if (entry.is_directory()) {
            // The slash at the end keeps an empty directory from looking like an empty file, and
            // matches the way the tables of cases write directories.
            files[name + "/"] = "";
            continue;
        }
        files[name] = dir.read(name);
    }
    return files;
}

using Files = std::map<std::string, std::string>;

// The smallest useful list: one line, giving one format with one item.
constexpr std::string_view kOneFormat = "A B \"1\"\n";
// Already holds line end pairs, so it can be compared with a file or with standard output as it
// is. It comes to 62 bytes: two lines of 25 with their pairs, and the 8 of END_DATA.
const std::string kOneFormatStore =
    withLineEndPairs("BEGIN_DATA  6c![1](!1~)1~\n[TN]ALF:1::\"A\"\"B\"1'\x14'\" \";\nEND_DATA");
// One line of each kind the diagnostics report, each once.
constexpr std::string_view kFindingsInput =
    "ONE\r\n"
    "A B \"x y\r\n"
    "C D E\r\n"
    "F\tG H \"1\"\r\n"
    "A I \"2\"\r\n"
    "J K \"a\0b\"\r\n"
    "L M \"\x1b\"\r\n"sv;
constexpr std::string_view kFindings =
    "AutoLbl.dat:1:1: warning: line skipped: it has only one word\n"
    "AutoLbl.dat:2:5: warning: label string has no closing double quote\n"
    "AutoLbl.dat:3:3: warning: no double quote: the second word becomes the first item\n"
    "AutoLbl.dat:4:2: warning: tab in the first word: only a blank ends a word\n"
    "AutoLbl.dat:5:1: warning: first word \"A\" used again, first defined on line 2\n"
    "AutoLbl.dat:6:7: warning: zero byte: the stored text ends before it\n"
    "AutoLbl.dat:7:6: warning: non-printable byte 0x1b\n";
// A usage message: the reason, then where to look.
constexpr std::string_view kUsage =
    "autolabel: .+\nUsage: autolabel \\[OPTIONS\\]\n"
    "Try 'autolabel --help' for more information\\.\n";

// Each case states the whole directory before and after the run, so a file that an option should
// have left alone is checked as well as the one it should write.
TEST(AutolabelOptionsTest, CommandLinesAndWhatTheyLeave) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Files before;
        std::string_view standardInput;
        int exitCode;
        std::string standardOutput;
        /// A regular expression for all of standard error.
        std::string diagnostics;
        Files after;
    };
    const Files findingsBefore{{kInput, std::string(kFindingsInput)}, {kOutput, "old"}};
    // The store expected for kFindingsInput is made here by a direct call and not spelled out. The
    // cases that use it thus check that options change what is reported, and not the bytes that
    // are stored.
    ScratchDir reference;
    reference.write(kInput, kFindingsInput);
    std::ostringstream ignored;
    ASSERT_EQ(
        CompileAutoLabel((reference / kInput).string(), (reference / kOutput).string(), ignored),
        0);
    const Files findingsAfter{{kInput, std::string(kFindingsInput)},
                              {kOutput, reference.read(kOutput)}};
    const Files oneBefore{{kInput, std::string(kOneFormat)}, {kOutput, "old"}};
    const Files oneAfter{{kInput, std::string(kOneFormat)}, {kOutput, kOneFormatStore}};
    // Three exit codes appear: 0 for a finished run, even one with warnings; 1 for an error, or
    // for findings under --check; 2 for a command line that is not understood. In the 2 cases the
    // directory stays as it was. --check writes no store, and -q silences findings but neither
    // errors nor the exit code. An input named with -i must exist, even when it is the default
    // name.
    const Case cases[] = {
        {"no arguments report nothing", {}, findingsBefore, "", 0, "", "", findingsAfter},
        {"warnings", {"-W"}, findingsBefore, "", 0, "", std::string(kFindings), findingsAfter},
        {"warnings, long form",
         {"--warnings"},
         findingsBefore,
         "",
         0,
         "",
         std::string(kFindings),
         findingsAfter},
        {"quiet is the plain program", {"-q"}, oneBefore, "", 0, "", "", oneAfter},
        {"check with findings",
         {"--check"},
         findingsBefore,
         "",
         1,
         "",
         std::string(kFindings),
         findingsBefore},
        {"check, clean", {"--check"}, oneBefore, "", 0, "", "", oneBefore},
        {"quiet check", {"--check", "-q"}, findingsBefore, "", 1, "", "", findingsBefore},
        {"quiet wins", {"-W", "-v", "-q"}, findingsBefore, "", 0, "", "", findingsAfter},
        {"quiet still reports errors",
         {"-q", "--check", "-i", "none"},
         {},
         "",
         1,
         "",
         "autolabel: none: No such file or directory\n",
         {}},
        {"a named input that is missing",
         {"-i", "typo.dat"},
         {{kOutput, "old"}},
         "",
         1,
         "",
         "autolabel: typo.dat: No such file or directory\n",
         {{kOutput, "old"}}},
        {"the default list named is an input too",
         {"-i", kInput},
         {{kOutput, "old"}},
         "",
         1,
         "",
         "autolabel: AutoLbl.dat: No such file or directory\n",
         {{kOutput, "old"}}},
        {"check without an input",
         {"--check"},
         {{kOutput, "old"}},
         "",
         1,
         "",
         "autolabel: AutoLbl.dat: No such file or directory\n",
         {{kOutput, "old"}}},
        {"other file names",
         {"-i", "list.txt", "--output", "store.dat"},
         {{"list.txt", std::string(kOneFormat)}, {kOutput, "old"}},
         "",
         0,
         "",
         "",
         {{"list.txt", std::string(kOneFormat)}, {kOutput, "old"}, {"store.dat", kOneFormatStore}}},
        {"joined option arguments",
         {"--input=list.txt", "-ostore.dat"},
         {{"list.txt", std::string(kOneFormat)}},
         "",
         0,
         "",
         "",
         {{"list.txt", std::string(kOneFormat)}, {"store.dat", kOneFormatStore}}},
        {"standard input",
         {"-i", "-", "-W"},
         {},
         "ONE\nA B \"1\"\n",
         0,
         "",
         "<stdin>:1:1: warning: line skipped: it has only one word\n",
         {{kOutput, kOneFormatStore}}},
        {"standard output keeps the old file",
         {"-o", "-"},
         oneBefore,
         "",
         0,
         kOneFormatStore,
         "",
         oneBefore},
        {"standard output with nothing to store",
         {"-o", "-"},
         {{kOutput, "old"}},
         "",
         0,
         "",
         "",
         {{kOutput, "old"}}},
        {"a directory",
         {"-C", "sub"},
         {{"sub/", ""}, {"sub/AutoLbl.dat", std::string(kOneFormat)}},
         "",
         0,
         "",
         "",
         {{"sub/", ""},
          {"sub/AutoLbl.dat", std::string(kOneFormat)},
          {"sub/AutoLabel.dat", kOneFormatStore}}},
        {"a missing directory",
         {"--directory", "missing"},
         oneBefore,
         "",
         1,
         "",
         "autolabel: missing: No such file or directory\n",
         oneBefore},
        {"verbose",
         {"-v"},
         {{kInput, "ONE\n" + std::string(kOneFormat)}},
         "",
         0,
         "",
         "autolabel: formats stored: 1, lines skipped: 1, bytes written: " +
             std::to_string(kOneFormatStore.size()) + ", time: [0-9]+\\.[0-9]{3} s\n",
         {{kInput, "ONE\n" + std::string(kOneFormat)}, {kOutput, kOneFormatStore}}},
        {"verbose check",
         {"--check", "--verbose"},
         oneBefore,
         "",
         0,
         "",
         "autolabel: formats stored: 1, lines skipped: 0, bytes written: 0, time: "
         "[0-9]+\\.[0-9]{3} s\n",
         oneBefore},
        {"version",
         {"--version"},
         oneBefore,
         "",
         0,
         "autolabel " AUTOLABEL_VERSION "\n",
         "",
         oneBefore},
        {"unknown option", {"--nope"}, oneBefore, "", 2, "", std::string(kUsage), oneBefore},
        {"unknown short option", {"-x"}, oneBefore, "", 2, "", std::string(kUsage), oneBefore},
        {"missing argument", {"-i"}, oneBefore, "", 2, "", std::string(kUsage), oneBefore},
        {"missing directory argument",
         {"-W", "-C"},
         oneBefore,
         "",
         2,
         "",
         std::string(kUsage),
         oneBefore},
        {"an operand", {"AutoLbl.dat"}, oneBefore, "", 2, "", std::string(kUsage), oneBefore},
        {"a flag with a value",
         {"--binary=yes"},
         oneBefore,
         "",
         2,
         "",
         std::string(kUsage),
         oneBefore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        for (const auto& [name, bytes] : c.before) {
            // The map yields "sub/" ahead of "sub/AutoLbl.dat", so a directory exists before the
            // files in it are written.
            if (name.ends_with('/')) {
                std::filesystem::create_directory(dir / name);
                continue;
            }
            dir.write(name, bytes);
        }
        RunLimits limits;
        limits.arguments = c.arguments;
        limits.standardInput = c.standardInput;
        const RunResult run = runAutolabel(dir, limits);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.standardOutput, c.standardOutput);
        // regex_match must cover the whole text: an empty pattern demands silence, and one extra
        // line fails the case. The dot does not match a line feed, so the reason in a usage
        // message has to fit on one line.
        EXPECT_TRUE(std::regex_match(run.diagnostics, std::regex(c.diagnostics)))
            << run.diagnostics;
        EXPECT_EQ(snapshotOf(dir), c.after);
    }
}

// Writes the binary store once to a file and once to standard output from the same input, and
// requires equal bytes. The first run's store is read into `store` and serves as the measure for
// the second.
TEST(AutolabelOptionsTest, TheBinaryStoreGoesToAFileOrStandardOutput) {
    ScratchDir dir;
    dir.write(kInput, kOneFormat);
    RunLimits toFile;
    toFile.arguments = {"--binary"};
    const RunResult file = runAutolabel(dir, toFile);
    EXPECT_EQ(file.exitCode, 0);
    EXPECT_EQ(file.diagnostics, "");
    const std::string store = dir.read(kOutput);
    EXPECT_TRUE(store.starts_with("BEGIN_ORVA")) << store;
    // The literal is in two parts so that the E of END_ORVA is not read as a further hex digit of
    // \x03.
    EXPECT_TRUE(
        store.ends_with("\x03"
                        "END_ORVA"))
        << store;
    EXPECT_EQ(store.find("\r\n"), std::string::npos) << "no line end translation";

    RunLimits toOutput;
    toOutput.arguments = {"--binary", "-o", "-"};
    const RunResult output = runAutolabel(dir, toOutput);
    EXPECT_EQ(output.exitCode, 0);
    EXPECT_EQ(output.standardOutput, store);
}

TEST(AutolabelOptionsTest, WarningsLeaveTheStoreAsItWas) {
    // Random lines, compiled with and without warnings: the stores must not differ.
    static constexpr char kAlphabet[] = {'A', 'B', ' ', ' ', '"', '\t', '\r', '\n', '\0', '$', '1'};
    // The fixed seed makes every run of the test use the same inputs. The standard defines the
    // numbers mt19937 yields, and taking remainders avoids the library's distributions, whose
    // results may differ between implementations.
    std::mt19937 random(1215);
    for (int round = 0; round < 20; ++round) {
        // Lengths run from 0 to 59, so the empty input can occur too.
        std::string input(random() % 60, ' ');
        // The array is initialised with single characters and has no hidden zero at its end, so
        // sizeof gives its 11 entries. The blank is listed twice and therefore comes up more
        // often, which makes lines with several words more likely.
        for (char& c : input) c = kAlphabet[random() % sizeof kAlphabet];
        SCOPED_TRACE(::testing::PrintToString(input));
        ScratchDir plain;
        ScratchDir warned;
        plain.write(kInput, input);
        warned.write(kInput, input);
        RunLimits limits;
        limits.arguments = {"-W"};
        EXPECT_EQ(runAutolabel(plain).exitCode, 0);
        EXPECT_EQ(runAutolabel(warned, limits).exitCode, 0);
        // Compares whole directories, so it also covers inputs without a format, where neither run
        // may leave a store.
        EXPECT_EQ(snapshotOf(plain), snapshotOf(warned));
    }
}

/// The options a text names: every word of `text` that starts with a dash, up to a comma, a
/// blank, an equals sign or a backtick.
std::set<std::string> optionsNamedIn(std::string_view text, std::string_view linePrefix) {
    std::set<std::string> options;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(linePrefix)) continue;
        // The first group requires a line start or a separator before the dash, so the inner dash
        // of --no-progress does not start another option. A line "  -i, --input=FILE" yields -i
        // and --input; the equals sign ends the second one.
        const std::regex option("(^|[ ,`])(--?[A-Za-z][A-Za-z-]*)");
        for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
            options.insert((*it)[2]);
    }
    return options;
}

TEST(AutolabelOptionsTest, HelpListsTheOptionsTheManualDocuments) {
    ScratchDir dir;
    RunLimits limits;
    limits.arguments = {"--help"};
    const RunResult help = runAutolabel(dir, limits);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.diagnostics, "");
    EXPECT_EQ(dir.listing(), "") << "help touches nothing";
    // A file that cannot be opened simply gives an empty string here, which the assertion below
    // turns into a failure that shows the path.
    std::ifstream manualFile(AUTOLABEL_MANUAL);
    const std::string manual((std::istreambuf_iterator<char>(manualFile)),
                             std::istreambuf_iterator<char>());
    ASSERT_FALSE(manual.empty()) << AUTOLABEL_MANUAL;
    // The manual goes on with orv-store, whose options are its own.
    const std::string autolabelPart = manual.substr(0, manual.find("\n# orv-store(1)"));
    // Help lists one option per line, indented by two blanks; the manual names each in a line
    // of its own that starts with a backtick.
    const std::set<std::string> inHelp = optionsNamedIn(help.standardOutput, "  -");
    const std::set<std::string> inManual = optionsNamedIn(autolabelPart, "`-");
    // Guards the comparison that follows: if the pattern found nothing in either text, two empty
    // sets would be equal and the test would pass without having compared an option.
    EXPECT_TRUE(inHelp.contains("--version")) << help.standardOutput;
    EXPECT_EQ(inHelp, inManual);
}

// ---- what stands at the output path ----

/// The kind of file at `path`, not following a link.
std::string kindOf(const std::filesystem::path& path) {
    // Uses lstat, so a link whose target is gone still counts as a link. A path that cannot be
    // examined gives "none".
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return "none";
    if (S_ISLNK(status.st_mode)) return "link";
    if (S_ISFIFO(status.st_mode)) return "fifo";
    if (S_ISCHR(status.st_mode)) return "character device";
    if (S_ISREG(status.st_mode)) return "file";
    return "other";
}

// Sends the store through a symbolic link. The target must receive the bytes and keep its mode,
// and the link itself must survive both a run that stores something and one that deletes the
// store.
TEST(AutolabelOutputTest, ALinkIsFollowedAndAFileKeepsItsMode) {
    ScratchDir dir;
    dir.write(kInput, kOneFormat);
    std::filesystem::create_directory(dir / "stores");
    dir.write("stores/current.dat", "old");
    // Mode 0604 differs from the 0644 that a new file gets under the umask of 022, so a target
    // replaced by a fresh file with default permissions would be noticed.
    ASSERT_EQ(::chmod((dir / "stores/current.dat").c_str(), 0604), 0);
    std::filesystem::create_symlink("stores/current.dat", dir / kOutput);
    ASSERT_EQ(runAutolabel(dir).exitCode, 0);
    EXPECT_EQ(kindOf(dir / kOutput), "link");
    EXPECT_EQ(dir.read("stores/current.dat"), kOneFormatStore);
    struct stat status {};
    ASSERT_EQ(::stat((dir / "stores/current.dat").c_str(), &status), 0);
    // The mask 07777 also takes in the set-user-ID, set-group-ID and sticky bits, none of which
    // may appear.
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(dir.listing(), "AutoLabel.dat AutoLbl.dat stores");
    // An input of no label formats removes the store the link names, not the link.
    dir.write(kInput, "ONE\n");
    ASSERT_EQ(runAutolabel(dir).exitCode, 0);
    EXPECT_EQ(kindOf(dir / kOutput), "link");
    // The link now points to nothing, which kindOf can tell because it does not follow it.
    EXPECT_EQ(kindOf(dir / "stores/current.dat"), "none");
}

TEST(AutolabelOutputTest, AFifoGetsTheStoreAndStaysAFifo) {
    ScratchDir dir;
    dir.write(kInput, kOneFormat);
    ASSERT_EQ(::mkfifo((dir / kOutput).c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO normally blocks until the other side opens it too, so the reader needs a
    // thread of its own while runAutolabel waits for the program. Its loop ends when the program
    // closes the FIFO. `received` may be looked at only after the join.
    std::thread reader([&] {
        const int fd = ::open((dir / kOutput).c_str(), O_RDONLY);
        char buffer[256];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
    });
    const RunResult run = runAutolabel(dir);
    reader.join();
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics;
    EXPECT_EQ(received, kOneFormatStore);
    EXPECT_EQ(kindOf(dir / kOutput), "fifo");
    // Nothing to store: a FIFO is not removed either.
    dir.write(kInput, "ONE\n");
    // Nobody reads the FIFO now, so a program that opened it for writing in the usual blocking way
    // would hang here.
    EXPECT_EQ(runAutolabel(dir).exitCode, 0);
    EXPECT_EQ(kindOf(dir / kOutput), "fifo");
}

TEST(AutolabelOutputTest, ADeviceIsWrittenInPlace) {
    ScratchDir dir;
    dir.write(kInput, kOneFormat);
    // A null device of the scratch directory's own: only the superuser may make one.
    if (::mknod((dir / kOutput).c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
    const RunResult run = runAutolabel(dir);
    EXPECT_EQ(run.exitCode, 0) << run.diagnostics;
    // A store written beside the path and renamed over it would have left a regular file here in
    // place of the device.
    EXPECT_EQ(kindOf(dir / kOutput), "character device");
    EXPECT_EQ(dir.listing(), "AutoLabel.dat AutoLbl.dat") << "no temporary file";
}

TEST(AutolabelOutputTest, AFullFileSystemKeepsTheOldStore) {
    ScratchDir dir;
    const std::filesystem::path small = dir / "small";
    std::filesystem::create_directory(small);
    // A file system of 64 KiB: only the superuser of a system that allows it may mount one.
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs " + small.string() + " 2>/dev/null";
    // The user is checked first, so an ordinary user does not even start the mount command.
    if (::geteuid() != 0 || std::system(mount.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // Unmounts when the test is left by whatever path. It is declared after `dir` and so destroyed
    // before it, which means the file system is gone by the time the scratch directory is taken
    // down.
    struct Unmount {
        std::string command;
        ~Unmount() { static_cast<void>(std::system(command.c_str())); }
    } unmount{"umount " + small.string()};
    std::string big;
    // 64 KiB shared among 20,000 formats leaves about 3 bytes for each, far less than a record
    // takes, so the write must run out of space. The list itself lies outside the small file
    // system.
    for (int i = 0; i < 20000; ++i) big += "F" + std::to_string(i) + " A4 \"$Lot$ 4 Name\"\n";
    dir.write(kInput, big);
    dir.write("small/" + std::string(kOutput), "old");
    const std::string output = (small / kOutput).string();
    RunLimits limits;
    limits.arguments = {"-o", output};
    const RunResult run = runAutolabel(dir, limits);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.diagnostics, "autolabel: " + output + ": No space left on device\n");
    EXPECT_EQ(dir.read("small/" + std::string(kOutput)), "old");
    // Exactly one entry may remain, the old store.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(small),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";
}

// Starts the program itself instead of using runAutolabel, because the test has to act while the
// child is still running. Each signal gets a new child and must find the old store in place.
TEST(AutolabelOutputTest, ASignalMidWriteLeavesTheOldStoreAndNoTemporaryFile) {
    ScratchDir dir;
    std::string big;
    // The list is this long so that writing the store lasts long enough for the signal to arrive
    // in the middle of it.
    for (int i = 0; i < 400000; ++i)
        big += "FORMAT" + std::to_string(i) + " A4 \"$Lot no.$ 4 Name 10 Date\"\n";
    dir.write(kInput, big);
    dir.write(kOutput, "old");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            char* argv[] = {const_cast<char*>("autolabel"), nullptr};
            ::execv(AUTOLABEL_EXECUTABLE, argv);
            ::_exit(127);
        }
        // A failed fork gives -1, and kill with -1 would send the signal to every process the test
        // may signal, so the test must stop here.
        ASSERT_GT(child, 0);
        // Sent once the temporary file exists: the store is being written.
        bool writing = false;
        // Gives up after 200,000 looks, which is at least 10 seconds of sleeping at 50
        // microseconds each. A child that ends without the file being seen uses up all the tries.
        for (int tries = 0; tries < 200000 && !writing; ++tries) {
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                writing = writing || entry.path().filename().string().ends_with(".tmp");
            if (!writing) ::usleep(50);
        }
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Comes after waitpid, so the child has been collected even when the test is skipped.
        if (!writing) GTEST_SKIP() << "the store was written before the signal could be sent";
        // Ended by the signal itself, as if nothing had caught it; unless it came too late.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            // The program finished before the signal reached it and replaced the store, so the old
            // one is put back for the next signal.
            dir.write(kOutput, "old");
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(dir.read(kOutput), "old");
        EXPECT_EQ(dir.listing(), "AutoLabel.dat AutoLbl.dat");
    }
}

// ---- progress ----

/// Runs autolabel in `dir` with `arguments`, its standard error on a pseudo-terminal (or on a
/// pipe, without `terminal`); gives what it wrote there.
std::string standardErrorOf(const ScratchDir& dir, const std::vector<std::string>& arguments,
                            bool terminal) {
    std::vector<char*> argv{const_cast<char*>("autolabel")};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int reader = -1;
    int writer = -1;
    if (terminal) {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process. The other side can be opened only after grantpt and unlockpt have prepared it.
        reader = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (reader < 0 || ::grantpt(reader) != 0 || ::unlockpt(reader) != 0) return "no pty";
        writer = ::open(::ptsname(reader), O_RDWR | O_NOCTTY);
    } else {
        int ends[2];
        if (::pipe(ends) != 0) return "no pipe";
        reader = ends[0];
        writer = ends[1];
    }
    // Standard error alone is redirected; standard input and output remain those of the test
    // process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(writer, STDERR_FILENO);
        ::close(writer);
        ::close(reader);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execv(AUTOLABEL_EXECUTABLE, argv.data());
        ::_exit(127);
    }
    ::close(writer);
    // The parent has closed its copy of `writer` by now. As long as it held one, the loop below
    // would not see the end of the output. The child is collected after the reading, so it cannot
    // block on a full buffer.
    std::string written;
    char buffer[4096];
    // A terminal's reader gets EIO once the last writer is gone.
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(got));
    ::close(reader);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << written;
    return written;
}

TEST(AutolabelProgressTest, ALongRunShowsItsProgressOnATerminalOrWhenAsked) {
    ScratchDir dir;
    // A run counts as long from its start here, so a modest list shows the line.
    ::setenv("ORV_PROGRESS_DELAY", "0", 1);
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "FORMAT" + std::to_string(i) + " A4 \"$Lot no.$ 4 Name 10 Date\"\n";
    dir.write(kInput, big);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool terminal;
        bool shown;
    };
    // A terminal shows progress by default and a pipe does not, while --progress and --no-progress
    // overrule either. -q and -W both suppress the line on a terminal.
    const Case cases[] = {
        {"a terminal", {}, true, true},
        {"a pipe", {}, false, false},
        {"a pipe that asks for it", {"--progress"}, false, true},
        {"a terminal that declines it", {"--no-progress"}, true, false},
        {"a quiet run", {"-q"}, true, false},
        {"a run with findings", {"-W"}, true, false},
    };
    // Searched for anywhere in the output, so one such line is enough, whether it came from
    // reading the list or from writing the store.
    const std::regex progress("\r?autolabel: [0-9]+ (lines read|bytes written) \\([0-9]+/s\\)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = standardErrorOf(dir, c.arguments, c.terminal);
        EXPECT_EQ(std::regex_search(written, progress), c.shown) << written;
        if (c.shown) {
            EXPECT_TRUE(written.ends_with("\n")) << "the line is ended";
        }
        EXPECT_EQ(dir.read(kOutput).substr(0, 10), "BEGIN_DATA");
    }
    ::unsetenv("ORV_PROGRESS_DELAY");
    // A few lines, so that even a loaded machine under a sanitizer ends within the first second.
    dir.write(kInput, "SHORT A4 \"$Lot no.$\"\n");
    // Asked on a terminal, where progress would be shown by default, so the silence comes from the
    // short run. The variable had to be unset first, since the child inherits the environment.
    EXPECT_EQ(standardErrorOf(dir, {}, true), "") << "a short run says nothing";
}

}  // namespace
}  // namespace orv::testing
