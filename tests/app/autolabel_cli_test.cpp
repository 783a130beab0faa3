#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "app/auto_label_compiler.h"
#include "tests/support/scratch_dir.h"

namespace orv::testing {
namespace {

using namespace std::string_view_literals;

constexpr const char* kInput = "AutoLbl.dat";
constexpr const char* kOutput = "AutoLabel.dat";

struct RunLimits {
    /// Largest file the program may write, in bytes; none when unset.
    std::optional<rlim_t> fileSize;
    mode_t umask = 022;
};

struct RunResult {
    int exitCode = -1;
    std::string diagnostics;
};

/// Runs the real autolabel executable with no arguments in `dir`.
RunResult runAutolabel(const ScratchDir& dir, const RunLimits& limits = {}) {
    int errPipe[2];
    if (::pipe(errPipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::umask(limits.umask);
        if (limits.fileSize) {
            // Ignored, so that going past the limit fails the write instead of killing the
            // program; an ignored signal stays ignored across exec.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*limits.fileSize, *limits.fileSize};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execl(AUTOLABEL_EXECUTABLE, "autolabel", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(errPipe[1]);
    RunResult result;
    char buffer[256];
    for (ssize_t got; (got = ::read(errPipe[0], buffer, sizeof buffer)) > 0;)
        result.diagnostics.append(buffer, static_cast<std::size_t>(got));
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

/// The text store's line ends as they reach the file.
std::string withLineEndPairs(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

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

TEST(AutolabelTest, EdgeCasesOfTheInput) {
    struct Case {
        const char* name;
        std::string_view input;
        /// The store, with line feeds for its line ends; none when no file may exist.
        std::optional<std::string_view> store;
    };
    const std::string longWord(200'000, 'W');
    const std::string longLine = "L " + longWord + " \"" + std::string(100'000, ' ') + "x\"";
    const std::string longStore =
        "BEGIN_DATA  6c![1](!1~)1~\n[TN]ALF:1::\"L\"\"" + longWord + "\"1'\\0'\"$x \";\nEND_DATA";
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
            EXPECT_EQ(dir.listing(), "AutoLbl.dat") << "the old output is deleted";
        }
    }
}

TEST(AutolabelTest, AMissingInputDeletesTheOutputSilently) {
    ScratchDir dir;
    dir.write(kOutput, "old output");
    const RunResult run = runAutolabel(dir);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.diagnostics, "");
    EXPECT_EQ(dir.listing(), "");
}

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
    const Case cases[] = {
        {"output path is a directory", "A B \"1\"\n", true, false, std::nullopt,
         "autolabel: AutoLabel.dat: Is a directory\n", "AutoLabel.dat AutoLbl.dat"},
        {"the device takes fewer bytes than asked", "A B \"1\"\n", false, false, rlim_t{20},
         "autolabel: AutoLabel.dat: File too large\n", "AutoLbl.dat"},
        {"the input cannot be read", "", false, true, std::nullopt,
         "autolabel: AutoLbl.dat: Is a directory\n", "AutoLbl.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.inputIsDirectory) {
            std::filesystem::create_directory(dir / kInput);
        } else {
            dir.write(kInput, c.input);
        }
        if (c.outputIsDirectory) std::filesystem::create_directory(dir / kOutput);
        RunLimits limits;
        limits.fileSize = c.fileSize;
        const RunResult run = runAutolabel(dir, limits);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_LT(run.exitCode, 126) << "the program ended by itself";
        EXPECT_EQ(run.diagnostics, c.diagnostics);
        EXPECT_EQ(dir.listing(), c.listing);
    }
}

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
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
    }
}

}  // namespace
}  // namespace orv::testing
