#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace orv::testing {

/// What a run of a program gave.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Where a run's standard output goes.
enum class StandardOutput {
    captured,  ///< into `ProgramRun::out`
    closed,    ///< nowhere: the descriptor is closed
    full,      ///< to /dev/full, where every write fails for lack of room
};

/// Runs `executable` with `args` in `dir`, `standardInput` on its standard input, and gives its
/// exit code (128 + the signal when one ended it) and what it wrote.
ProgramRun runProgram(const char* executable, const ScratchDir& dir,
                      const std::vector<std::string>& args, std::string_view standardInput = {},
                      StandardOutput output = StandardOutput::captured);

}  // namespace orv::testing
