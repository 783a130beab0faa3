/*
 * Forks a child whose three standard streams are tied to files, waits for it, then reads the
 * captured output back into the result. With files instead of pipes, the parent need not drain
 * output while the child runs, however much it writes.
 */
#include "tests/support/program_run.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::testing {

ProgramRun runProgram(const char* executable, const ScratchDir& dir,
                      const std::vector<std::string>& args, std::string_view standardInput,
                      StandardOutput output) {
    // The captured streams live apart, so they never show in `dir`'s listing.
    const ScratchDir capture;
    capture.write("in", standardInput);
    const std::string inPath = (capture / "in").string();
    const std::string outPath = (capture / "out").string();
    const std::string errPath = (capture / "err").string();
    // As a shell started from the search path names it.
    const std::string name = std::filesystem::path(executable).filename().string();
    // `execv` wants a null-terminated array of mutable pointers; these point into `name` and
    // `args`, which outlive the call.
    std::vector<char*> argv{const_cast<char*>(name.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = output == StandardOutput::full
                            ? ::open("/dev/full", O_WRONLY)
                            : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open(inPath.c_str(), O_RDONLY);
        // `_exit` ends the child without running exit handlers or flushing stdio buffers copied
        // from the parent.
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 ||
            ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(126);
        // Closed after the opens, since an earlier close would let one of them be given descriptor
        // 1.
        if (output == StandardOutput::closed) ::close(STDOUT_FILENO);
        // A relative `executable` is looked up from `dir`, as `execv` comes after this.
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::execv(executable, argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ProgramRun run;
    // A child ended by signal 9 gives 128 + 9 = 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = capture.read("out");
    run.err = capture.read("err");
    return run;
}

}  // namespace orv::testing
