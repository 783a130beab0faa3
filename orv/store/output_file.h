#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orv/store/file_sink.h"
#include "orv/store/store_sink.h"

namespace orv {

class GDatabase;

/// A file written so that what stood at its path is never destroyed: the old contents stay
/// whole until the new ones are complete on the device, and a failure leaves them as they were
/// with no temporary file behind.
///
/// What the path names decides how:
/// - a regular file, or nothing yet: the new contents go to a hidden temporary file in the same
///   directory, which `commit` syncs, gives the old file's mode (and owner, where the process
///   may set it), renames over the path and makes durable by syncing the directory. A file with
///   other hard links is replaced the same way: its other names keep the old contents;
/// - a symbolic link: followed (through any chain of links) and its final target written as
///   above, so the link stays a link;
/// - a device, FIFO or socket: opened and written in place, never renamed over;
/// - "-": standard output.
///
/// Every error is an `errno` code, never 0: `error()` after construction, and what `commit`
/// gives.
class GOutputFile {
public:
    /// How the path is written.
    enum class Kind : std::uint8_t { replaced, inPlace, standardOutput };

    /// The name standing for standard output.
    static constexpr std::string_view kStandardOutput = "-";

    /// Prepares `path` for writing with the fopen `mode` ("w" or "wb"; in text mode line feeds
    /// reach the file as carriage return and line feed).
    GOutputFile(const std::string& path, std::string_view mode);
    /// Removes the temporary file unless `commit` renamed it into place.
    ~GOutputFile();
    GOutputFile(const GOutputFile&) = delete;
    GOutputFile& operator=(const GOutputFile&) = delete;

    /// What to write through. A flush only reports whether the file failed while a temporary
    /// file is written: a store stream flushes after every record, which on a file nobody sees
    /// before `commit` would cost a system call a record for nothing.
    GStoreSink& sink() noexcept { return sink_; }
    /// 0, or why the path cannot be written (the temporary file or the target could not be
    /// opened).
    int error() const noexcept { return error_; }
    Kind kind() const noexcept { return kind_; }
    /// The file that is written: the path, or where its links lead.
    const std::string& target() const noexcept { return target_; }
    /// The temporary file while it exists; empty otherwise.
    const std::string& temporaryPath() const noexcept { return temporary_; }

    /// Makes the written contents the path's: flushes, and for a replaced file syncs, keeps the
    /// old mode and owner, renames and syncs the directory. Gives 0 or the error code; after a
    /// failure the old contents are as they were.
    int commit();

private:
    class HeldFlushSink final : public GStoreSink {
    public:
        explicit HeldFlushSink(GOutputFile& output) noexcept : output_(output) {}
        std::size_t read(std::size_t length, void* buffer) override;
        std::size_t write(std::size_t length, const void* data) override;
        bool flush() override;
        bool close() override;
        std::int64_t seek(std::int64_t offset, SeekOrigin origin) override;
        int error() const noexcept override;

    private:
        GOutputFile& output_;
    };

    void openReplacement(std::string_view mode);
    int keepOwnership() const noexcept;
    int fail(int code) noexcept;

    std::string target_;
    std::string temporary_;
    std::unique_ptr<GFileSink> file_;
    HeldFlushSink sink_{*this};
    Kind kind_ = Kind::replaced;
    int error_ = 0;
    // What the replaced file had, to give the new one.
    bool existed_ = false;
    std::uint32_t mode_ = 0;
    std::uint32_t owner_ = 0;
    std::uint32_t group_ = 0;
};

/// Writes `database` as a store to `path` the way `GOutputFile` writes (`mode` "w" for the text
/// store, "wb" for the binary one). Gives 0 or an `errno` code; throws `g_error` when memory
/// runs out, with the old file as it was.
int writeStoreFile(GDatabase& database, const std::string& path, std::string_view mode = "w");

/// Removes the file at `path` the way `GOutputFile` would replace it: a symbolic link is
/// followed and the regular file it ends at removed (the link stays); a device, FIFO or socket
/// is left as it is. Nothing there is no error. Gives 0 or the error code.
int removeOutputFile(const std::string& path);

/// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of the output files being written
/// before the process ends with the signal's usual status. For programs: call once, before
/// writing; a signal handler the program installed itself is replaced.
void removeTemporaryFilesOnSignals();

}  // namespace orv
