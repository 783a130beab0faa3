#include "app/auto_label_compiler.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string_view>

#include "app/auto_label_database.h"
#include "app/auto_label_format.h"
#include "app/label_format_tokenizer.h"
#include "app/label_line.h"
#include "app/line_reader.h"
#include "core/atom_ptr.h"
#include "store/file_sink.h"
#include "store/store_stream.h"

namespace orv {
namespace {

constexpr std::string_view kProgram = "autolabel";
// How often a fresh temporary name is tried when the last one was taken.
constexpr int kTemporaryNameAttempts = 100;

void report(std::ostream& diagnostics, std::string_view file, std::string_view reason) {
    diagnostics << kProgram << ": " << file << ": " << reason << '\n';
}

std::string reasonOf(int code) {
    return std::strerror(code);
}

/// Adds a label format per accepted line of `path` to `database`. Gives 0, or the error code of
/// a failed open or read; a missing file is not an error.
int readLabelFormats(const std::string& path, TNAutoLabelDatabase& database) {
    GFileSink input(path, "rb");
    if (input.isFailed()) return input.error() == ENOENT ? 0 : input.error();
    TNLineReader reader(input);
    std::string line;
    while (reader.next(line)) {
        const auto parts = ParseLabelLine(line);
        if (!parts) continue;
        // The handle is the format's only holder until the database takes it.
        GAtomPtr held(new TNAutoLabelFormat(), GMode::normal);
        auto& format = static_cast<TNAutoLabelFormat&>(*held);
        format.setFirstWord(parts->firstWord);
        format.setSecondWord(parts->secondWord);
        ParseLabelFormat(std::string(parts->labelString), format.items());
        database.add(held.get(), GInsertPosition::appendIfAbsent);
    }
    return reader.error();
}

/// A name for a temporary file beside `output`, hidden and unlikely to be taken.
std::string temporaryName(const std::string& output, std::mt19937_64& random) {
    const std::filesystem::path target(output);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(8, 'x');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    return (target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp"))
        .string();
}

/// The temporary file a store is written to; removed when it goes, unless it was renamed into
/// place.
class TemporaryStore {
public:
    explicit TemporaryStore(const std::string& output) {
        std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            path_ = temporaryName(output, random);
            // "x": a file that exists is never overwritten, and the new one gets the
            // permissions any new file gets here.
            stream_ = std::make_unique<GStoreStream>(path_, "wx");
            if (stream_->hasSink() || stream_->sinkError() != EEXIST) break;
        }
        created_ = stream_->hasSink();
    }
    ~TemporaryStore() {
        stream_.reset();
        if (created_) ::unlink(path_.c_str());
    }
    TemporaryStore(const TemporaryStore&) = delete;
    TemporaryStore& operator=(const TemporaryStore&) = delete;

    GStoreStream& stream() noexcept { return *stream_; }
    bool created() const noexcept { return created_; }
    /// Renames the file to `output`; gives 0 or the error code.
    int commit(const std::string& output) {
        if (std::rename(path_.c_str(), output.c_str()) != 0) return errno;
        created_ = false;
        return 0;
    }

private:
    std::string path_;
    std::unique_ptr<GStoreStream> stream_;
    bool created_ = false;
};

/// The error code of a failed stream operation; never 0, so a failure cannot read as success.
int failureOf(const GStoreStream& stream) noexcept {
    return stream.sinkError() != 0 ? stream.sinkError() : EIO;
}

/// Writes the store of `database` to `output` through a temporary file; gives 0 or an error
/// code.
int writeStore(TNAutoLabelDatabase& database, const std::string& output) {
    TemporaryStore temporary(output);
    GStoreStream& stream = temporary.stream();
    if (!temporary.created()) return failureOf(stream);
    if (stream.write(database) != 0) return failureOf(stream);
    // On the device before the rename, so a crash leaves the old state or the whole store.
    if (!stream.sync() || !stream.close()) return failureOf(stream);
    return temporary.commit(output);
}

int compile(const std::string& inputPath, const std::string& outputPath,
            std::ostream& diagnostics) {
    TNAutoLabelDatabase database;
    int exitCode = 0;
    if (const int readError = readLabelFormats(inputPath, database); readError != 0) {
        report(diagnostics, inputPath, reasonOf(readError));
        exitCode = 1;
    }
    ::unlink(outputPath.c_str());
    if (database.isEmpty()) return exitCode;
    if (const int writeError = writeStore(database, outputPath); writeError != 0) {
        report(diagnostics, outputPath, reasonOf(writeError));
        return 1;
    }
    return exitCode;
}

}  // namespace

int CompileAutoLabel(const std::string& inputPath, const std::string& outputPath,
                     std::ostream& diagnostics) {
    try {
        return compile(inputPath, outputPath, diagnostics);
    } catch (const std::exception& error) {
        diagnostics << kProgram << ": " << error.what() << '\n';
        return 1;
    }
}

}  // namespace orv
