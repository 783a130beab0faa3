#pragma once

// File-failure injection: the file layer's C library calls are routed through the injector,
// which makes a chosen one fail the way a full disk, a broken device or a refused rename would.

#include <cstdint>
#include <string>

#include "orv/store/file_calls.h"

namespace orv::testing {

/// A way a file call fails, and which calls it can strike.
enum class FileFault {
    openFails,    // fopen and open: EACCES
    readFails,    // fread and read: EIO
    shortWrite,   // fwrite takes half of what it was given and gives no reason
    noSpace,      // fwrite: ENOSPC
    writeError,   // fwrite: EIO
    flushFails,   // fflush: ENOSPC, the buffered bytes stay unwritten
    syncFails,    // fsync: EIO
    closeFails,   // fclose and close: EIO, the file is closed all the same
    renameFails,  // rename: EXDEV, nothing moves
};

inline constexpr FileFault kEveryFileFault[] = {
    FileFault::openFails, FileFault::readFails,  FileFault::shortWrite,
    FileFault::noSpace,   FileFault::writeError, FileFault::flushFails,
    FileFault::syncFails, FileFault::closeFails, FileFault::renameFails,
};

const char* fileFaultName(FileFault fault) noexcept;
/// The `errno` a caller of the file layer ends up reporting for `fault`; a short write that
/// gives no reason reads as EIO.
int fileFaultError(FileFault fault) noexcept;

/// While it lives, the file layer's calls go through it and pass on to the C library, except
/// the one armed to fail. Only the calls that the armed fault can strike are counted, so every
/// N of a sweep fails a different call. `fsync` succeeds without reaching the device unless
/// armed: durability is not what a sweep looks at, and it would cost a disk flush per run.
/// One injector at a time, on one thread.
class FileFaultInjector {
public:
    FileFaultInjector();
    ~FileFaultInjector();
    FileFaultInjector(const FileFaultInjector&) = delete;
    FileFaultInjector& operator=(const FileFaultInjector&) = delete;

    /// Makes the `n`-th call from now that `fault` can strike fail (1: the next one).
    void arm(FileFault fault, std::uint64_t n) noexcept;
    void disarm() noexcept;
    /// Whether the armed call came (and failed) since `arm`.
    bool fired() const noexcept;
    /// The file the failed call was about ("" when none failed): the path it was opened by, the
    /// target of a rename.
    std::string failedPath() const;

private:
    ScopedFileCalls calls_;
};

}  // namespace orv::testing
