#pragma once

#include <string>

#include "orv/base/version.h"

namespace orv::storetool {

/// What a program built on the commands calls itself.
struct StoreToolOptions {
    /// The name its messages, usage lines and `--version` give ("shelf-store: FILE: ...").
    std::string program = "orv-store";
    /// What `--version` prints after the name.
    std::string version = ORV_VERSION_STRING;
};

/// Runs the orv-store command line `argv` (its commands, options and exit status are those
/// docs/cli.md gives) and returns the exit status for `main` to return.
///
/// `verify` and `convert` read stores through the persistent classes registered in the
/// program, so a program that links its own classes and calls this from `main` is an
/// orv-store for its own stores. It switches the standard streams to unsynchronised mode and
/// installs the handlers that remove an unfinished output file on SIGINT, SIGTERM and SIGHUP.
int runStoreTool(int argc, char** argv);
/// The same, under the name and version `options` give.
int runStoreTool(int argc, char** argv, const StoreToolOptions& options);

}  // namespace orv::storetool
