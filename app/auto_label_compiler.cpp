#include "app/auto_label_compiler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <vector>

#include "app/auto_label_database.h"
#include "app/auto_label_format.h"
#include "app/label_diagnostics.h"
#include "app/label_format_tokenizer.h"
#include "app/label_line.h"
#include "app/line_reader.h"
#include "orv/tool/progress_line.h"
#include "orv/base/error.h"
#include "orv/core/atom_ptr.h"
#include "orv/store/file_calls.h"
#include "orv/store/file_sink.h"
#include "orv/store/line_end_sink.h"
#include "orv/store/output_file.h"
#include "orv/store/store_sink.h"
#include "orv/store/store_stream.h"

namespace orv {
namespace {

constexpr std::string_view kProgram = "autolabel";

void report(std::ostream& diagnostics, std::string_view file, std::string_view reason) {
    diagnostics << kProgram << ": " << file << ": " << reason << '\n';
}

std::string reasonOf(int code) {
    return std::strerror(code);
}

/// The name a path goes by in messages.
std::string displayName(const std::string& path, std::string_view standardName) {
    return path == kStandardStream ? std::string(standardName) : path;
}

/// One reading of the input: where its label formats go (none when only checking) and where
/// its findings go (none when nobody looks).
struct ReadPass {
    TNAutoLabelDatabase* database = nullptr;
    TNLabelDiagnostics* lookout = nullptr;
    std::ostream* findingsOut = nullptr;
    std::string inputName;
    TNCompileSummary& summary;
    TNProgressLine* progress = nullptr;
};

void lookAt(const std::string& line, ReadPass& pass) {
    if (pass.lookout == nullptr) return;
    std::vector<TNFinding> findings;
    pass.lookout->check(line, findings);
    pass.summary.findings += findings.size();
    if (pass.findingsOut == nullptr) return;
    for (const TNFinding& finding : findings)
        *pass.findingsOut << FormatFinding(pass.inputName, finding);
}

/// Adds a label format per accepted line of `input` to the pass's database. Gives 0, or the
/// error code of a failed read.
int readLabelFormats(GStoreSink& input, ReadPass& pass) {
    TNLineReader reader(input);
    std::string line;
    if (pass.progress != nullptr) pass.progress->phase("lines read");
    while (reader.next(line)) {
        if (pass.progress != nullptr) pass.progress->advance();
        lookAt(line, pass);
        const auto parts = ParseLabelLine(line);
        if (!parts) {
            ++pass.summary.linesSkipped;
            continue;
        }
        ++pass.summary.formatsStored;
        if (pass.database == nullptr) continue;
        // The handle is the format's only holder until the database takes it.
        GAtomPtr held(new TNAutoLabelFormat(), GMode::normal);
        auto& format = static_cast<TNAutoLabelFormat&>(*held);
        format.setFirstWord(parts->firstWord);
        format.setSecondWord(parts->secondWord);
        ParseLabelFormat(parts->labelString, format.items());
        pass.database->add(held.get(), GInsertPosition::appendIfAbsent);
    }
    return reader.error();
}

/// Passes a store on to a sink, counting the bytes the sink took (on a progress line too).
class CountingSink final : public GStoreSink {
public:
    CountingSink(GStoreSink& sink, TNProgressLine* progress) noexcept
        : sink_(sink), progress_(progress) {}

    std::size_t read(std::size_t length, void* buffer) override {
        return sink_.read(length, buffer);
    }
    std::size_t write(std::size_t length, const void* data) override {
        const std::size_t taken = sink_.write(length, data);
        count_ += taken;
        if (progress_ != nullptr) progress_->advance(taken);
        return taken;
    }
    bool flush() override { return sink_.flush(); }
    bool close() override { return sink_.close(); }
    std::int64_t seek(std::int64_t offset, SeekOrigin origin) override {
        return sink_.seek(offset, origin);
    }
    int error() const noexcept override { return sink_.error(); }

    std::uint64_t count() const noexcept { return count_; }

private:
    GStoreSink& sink_;
    TNProgressLine* progress_;
    std::uint64_t count_ = 0;
};

/// The error code of a failed sink; never 0, so a failure cannot read as success.
int sinkFailure(const GStoreSink& sink) noexcept {
    return sink.error() != 0 ? sink.error() : EIO;
}

std::string_view storeMode(bool binary) noexcept {
    return binary ? "wb" : "w";
}

/// Writes the store of `database` to `sink` and flushes it; gives 0 or an error code, and
/// counts the bytes of a store that was written whole.
int writeStoreTo(GStoreSink& sink, TNAutoLabelDatabase& database, bool binary,
                 std::uint64_t& bytesWritten, TNProgressLine* progress) {
    if (progress != nullptr) progress->phase("bytes written");
    // The bytes as the file holds them: a text store's line feeds as carriage return and line
    // feed.
    CountingSink counted(sink, progress);
    GLineEndSink lineEnds(counted);
    GStoreStream stream(binary ? static_cast<GStoreSink&>(counted) : lineEnds, storeMode(binary));
    if (stream.write(database) != 0 || !sink.flush()) return sinkFailure(sink);
    bytesWritten = counted.count();
    return 0;
}

/// Where a compilation puts its store.
class StoreTarget {
public:
    virtual ~StoreTarget() = default;
    /// The input was read whole and held no label format: an old store goes. Gives 0 (also when
    /// there was none) or an error code.
    virtual int removeOld() { return 0; }
    /// Writes the store of `database` whole; gives 0 or an error code.
    virtual int write(TNAutoLabelDatabase& database, bool binary, std::uint64_t& bytesWritten,
                      TNProgressLine* progress) = 0;
};

class SinkTarget final : public StoreTarget {
public:
    explicit SinkTarget(GStoreSink& sink) : sink_(sink) {}
    int write(TNAutoLabelDatabase& database, bool binary, std::uint64_t& bytesWritten,
              TNProgressLine* progress) override {
        return writeStoreTo(sink_, database, binary, bytesWritten, progress);
    }

private:
    GStoreSink& sink_;
};

/// Standard output: no file is deleted, and a reader of the pipe may have taken part of a store
/// that failed.
class StandardOutputTarget final : public StoreTarget {
public:
    int write(TNAutoLabelDatabase& database, bool binary, std::uint64_t& bytesWritten,
              TNProgressLine* progress) override {
        GFileSink file(stdout, "wb");
        return writeStoreTo(file, database, binary, bytesWritten, progress);
    }
};

/// A store file, written as `GOutputFile` writes: a regular file is replaced whole only once the
/// new store is on the device, a link is followed, a device or FIFO is written in place.
class FileTarget final : public StoreTarget {
public:
    explicit FileTarget(const std::string& path) : path_(path) {}
    int removeOld() override { return removeOutputFile(path_); }
    int write(TNAutoLabelDatabase& database, bool binary, std::uint64_t& bytesWritten,
              TNProgressLine* progress) override {
        // Binary on disk: the line ends of a text store are already in the bytes.
        GOutputFile output(path_, "wb");
        if (output.error() != 0) return output.error();
        std::uint64_t counted = 0;
        if (const int error = writeStoreTo(output.sink(), database, binary, counted, progress);
            error != 0)
            return error;
        if (const int error = output.commit(); error != 0) return error;
        bytesWritten = counted;
        return 0;
    }

private:
    std::string path_;
};

/// Keeps `database` alive until the process ends: its pages go back with the process, far
/// faster than destroying a million atoms, and nothing the process leaves behind differs. The
/// slot keeps it reachable, so a leak checker does not count it as lost; a database left by an
/// earlier compilation is destroyed first, so at most one is ever left.
void leaveToProcessEnd(std::unique_ptr<TNAutoLabelDatabase> database) noexcept {
    // A plain pointer: a static owner would destroy the database at exit after all.
    static TNAutoLabelDatabase* left = nullptr;
    std::unique_ptr<TNAutoLabelDatabase> earlier(left);
    left = database.release();
}

/// The one compile routine: reads `input` (none stands for an input that could not be opened,
/// with `openError` its code, 0 when that is no error) and hands the store to `target`.
int compile(GStoreSink* input, int openError, StoreTarget& target, const TNCompileOptions& options,
            std::ostream& diagnostics, TNCompileSummary& summary) {
    auto held = std::make_unique<TNAutoLabelDatabase>();
    // Whatever way the compilation ends, the database is destroyed here or left to the process.
    struct Disposal {
        std::unique_ptr<TNAutoLabelDatabase>& database;
        bool leave;
        ~Disposal() {
            if (leave) leaveToProcessEnd(std::move(database));
        }
    } disposal{held, options.leaveDatabaseToExit};
    TNAutoLabelDatabase& database = *held;
    TNLabelDiagnostics lookout;
    const bool looking = options.warnings || options.checkOnly;
    ReadPass pass{options.checkOnly ? nullptr : &database,
                  looking ? &lookout : nullptr,
                  options.warnings ? &diagnostics : nullptr,
                  displayName(options.inputPath, "<stdin>"),
                  summary,
                  options.progress};
    int exitCode = 0;
    const int readError = input != nullptr ? readLabelFormats(*input, pass) : openError;
    if (readError != 0) {
        report(diagnostics, pass.inputName, reasonOf(readError));
        exitCode = 1;
    }
    if (options.checkOnly) return exitCode != 0 || summary.findings > 0 ? 1 : 0;
    if (database.isEmpty()) {
        // A read that failed before any label format keeps the old store; a list that holds
        // none stands for no store at all.
        if (exitCode != 0) return exitCode;
        if (const int removeError = target.removeOld(); removeError != 0) {
            report(diagnostics, options.outputPath, reasonOf(removeError));
            return 1;
        }
        return 0;
    }
    // The old store stays until the rename of a whole new one replaces it.
    if (const int writeError =
            target.write(database, options.binary, summary.bytesWritten, options.progress);
        writeError != 0) {
        report(diagnostics, displayName(options.outputPath, "<stdout>"), reasonOf(writeError));
        return 1;
    }
    return exitCode;
}

/// Opens the input named by `options` and compiles it into the output they name.
int compileFiles(const TNCompileOptions& options, std::ostream& diagnostics,
                 TNCompileSummary& summary) {
    FileTarget file(options.outputPath);
    StandardOutputTarget standardOutput;
    StoreTarget& target = options.outputPath == kStandardStream
                              ? static_cast<StoreTarget&>(standardOutput)
                              : static_cast<StoreTarget&>(file);
    if (options.inputPath == kStandardStream) {
        GFileSink input(stdin, "rb");
        return compile(&input, 0, target, options, diagnostics, summary);
    }
    GFileSink input(options.inputPath, "rb");
    if (input.isFailed()) {
        // A missing default list is no error: it stands for no label formats. A list the
        // caller named, or one to check, must be there.
        const bool meant = options.checkOnly || options.inputNamed;
        const int error = input.error() == ENOENT && !meant ? 0 : input.error();
        return compile(nullptr, error, target, options, diagnostics, summary);
    }
    return compile(&input, 0, target, options, diagnostics, summary);
}

/// Runs `body` with a fresh summary; an exception becomes a message and code 1. The summary
/// counts what was done up to the end either way.
template <typename Body>
int guarded(std::ostream& diagnostics, TNCompileSummary* summary, Body body) {
    TNCompileSummary counted;
    int exitCode = 1;
    try {
        exitCode = body(counted);
    } catch (const std::bad_alloc&) {
        // One message for running out of memory, whichever layer noticed it.
        diagnostics << kProgram << ": " << kInsufficientMemoryMessage << '\n';
    } catch (const std::exception& error) {
        diagnostics << kProgram << ": " << error.what() << '\n';
    }
    if (summary != nullptr) *summary = counted;
    return exitCode;
}

}  // namespace

int CompileAutoLabel(const std::string& inputPath, const std::string& outputPath,
                     std::ostream& diagnostics) {
    TNCompileOptions options;
    options.inputPath = inputPath;
    options.outputPath = outputPath;
    return CompileAutoLabel(options, diagnostics);
}

int CompileAutoLabel(const TNCompileOptions& options, std::ostream& diagnostics,
                     TNCompileSummary* summary) {
    return guarded(diagnostics, summary, [&](TNCompileSummary& counted) {
        return compileFiles(options, diagnostics, counted);
    });
}

int CompileAutoLabel(GStoreSink& input, GStoreSink& output, const TNCompileOptions& options,
                     std::ostream& diagnostics, TNCompileSummary* summary) {
    return guarded(diagnostics, summary, [&](TNCompileSummary& counted) {
        SinkTarget target(output);
        return compile(&input, 0, target, options, diagnostics, counted);
    });
}

std::string FormatCompileSummary(const TNCompileSummary& summary, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    return std::string(kProgram) + ": formats stored: " + std::to_string(summary.formatsStored) +
           ", lines skipped: " + std::to_string(summary.linesSkipped) +
           ", bytes written: " + std::to_string(summary.bytesWritten) + ", time: " + time + " s\n";
}

}  // namespace orv
