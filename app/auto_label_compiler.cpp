#include "app/auto_label_compiler.h"

#include <algorithm>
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
#include "app/temporary_store.h"
#include "core/atom_ptr.h"
#include "core/error.h"
#include "store/detail/file_calls.h"
#include "store/file_sink.h"
#include "store/store_sink.h"
#include "store/store_stream.h"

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
    while (reader.next(line)) {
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

/// Opens the input and reads it; gives 0 or an error code. A missing file is no error unless
/// `missingIsError`.
int readInput(const std::string& path, bool missingIsError, ReadPass& pass) {
    if (path == kStandardStream) {
        GFileSink input(stdin, "rb");
        return readLabelFormats(input, pass);
    }
    GFileSink input(path, "rb");
    if (input.isFailed()) return input.error() == ENOENT && !missingIsError ? 0 : input.error();
    return readLabelFormats(input, pass);
}

/// Passes everything on to a file sink and counts the bytes that reach the file.
class CountingSink final : public GStoreSink {
public:
    explicit CountingSink(GFileSink& file) : file_(file) {}

    std::size_t read(std::size_t length, void* buffer) override {
        return file_.read(length, buffer);
    }
    std::size_t write(std::size_t length, const void* data) override {
        const std::size_t taken = file_.write(length, data);
        count_ += taken;
        // A text file stores each line feed it took as two bytes.
        if (file_.isText()) {
            const auto* bytes = static_cast<const char*>(data);
            count_ += static_cast<std::uint64_t>(std::count(bytes, bytes + taken, '\n'));
        }
        return taken;
    }
    bool flush() override { return file_.flush(); }
    bool close() override { return file_.close(); }
    std::int64_t seek(std::int64_t offset, SeekOrigin origin) override {
        return file_.seek(offset, origin);
    }
    int error() const noexcept override { return file_.error(); }

    std::uint64_t count() const noexcept { return count_; }

private:
    GFileSink& file_;
    std::uint64_t count_ = 0;
};

std::string_view storeMode(bool binary) noexcept {
    return binary ? "wb" : "w";
}

/// Writes the store of `database` to `output` through a temporary file; gives 0 or an error
/// code, and counts the bytes of a store that was written whole.
int writeStore(TNAutoLabelDatabase& database, const std::string& output, bool binary,
               std::uint64_t& bytesWritten) {
    TNTemporaryStore temporary(output, binary);
    GFileSink& file = temporary.file();
    if (!temporary.created()) return failureOf(file);
    CountingSink counted(file);
    GStoreStream stream(counted, storeMode(binary));
    if (stream.write(database) != 0) return failureOf(file);
    // On the device before the rename, so a crash leaves the old state or the whole store.
    if (!file.sync() || !file.close()) return failureOf(file);
    if (const int error = temporary.commit(output); error != 0) return error;
    bytesWritten = counted.count();
    return 0;
}

/// Writes the store of `database` to standard output; gives 0 or an error code. A reader of
/// the pipe may have taken part of a store that failed.
int writeStandardOutput(TNAutoLabelDatabase& database, bool binary, std::uint64_t& bytesWritten) {
    GFileSink file(stdout, storeMode(binary));
    CountingSink counted(file);
    GStoreStream stream(counted, storeMode(binary));
    if (stream.write(database) != 0 || !file.flush()) return failureOf(file);
    bytesWritten = counted.count();
    return 0;
}

int compile(const TNCompileOptions& options, std::ostream& diagnostics, TNCompileSummary& summary) {
    TNAutoLabelDatabase database;
    TNLabelDiagnostics lookout;
    const bool looking = options.warnings || options.checkOnly;
    ReadPass pass{options.checkOnly ? nullptr : &database, looking ? &lookout : nullptr,
                  options.warnings ? &diagnostics : nullptr,
                  displayName(options.inputPath, "<stdin>"), summary};
    int exitCode = 0;
    if (const int readError = readInput(options.inputPath, options.checkOnly, pass);
        readError != 0) {
        report(diagnostics, pass.inputName, reasonOf(readError));
        exitCode = 1;
    }
    if (options.checkOnly) return exitCode != 0 || summary.findings > 0 ? 1 : 0;
    const bool toStandardOutput = options.outputPath == kStandardStream;
    if (database.isEmpty()) {
        // A read that failed before any label format keeps the old store; a list that holds
        // none stands for no store at all.
        if (toStandardOutput || exitCode != 0) return exitCode;
        if (detail::fileCalls().unlinkFile(options.outputPath.c_str()) == 0) return 0;
        const int error = errno;
        if (error == ENOENT) return 0;
        report(diagnostics, options.outputPath, reasonOf(error));
        return 1;
    }
    // The old store stays until the rename of a whole new one replaces it.
    const int writeError =
        toStandardOutput
            ? writeStandardOutput(database, options.binary, summary.bytesWritten)
            : writeStore(database, options.outputPath, options.binary, summary.bytesWritten);
    if (writeError != 0) {
        report(diagnostics, displayName(options.outputPath, "<stdout>"), reasonOf(writeError));
        return 1;
    }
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
    TNCompileSummary counted;
    try {
        const int exitCode = compile(options, diagnostics, counted);
        if (summary != nullptr) *summary = counted;
        return exitCode;
    } catch (const std::bad_alloc&) {
        // One message for running out of memory, whichever layer noticed it.
        diagnostics << kProgram << ": " << kInsufficientMemoryMessage << '\n';
    } catch (const std::exception& error) {
        diagnostics << kProgram << ": " << error.what() << '\n';
    }
    if (summary != nullptr) *summary = counted;
    return 1;
}

std::string FormatCompileSummary(const TNCompileSummary& summary, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    return std::string(kProgram) + ": formats stored: " + std::to_string(summary.formatsStored) +
           ", lines skipped: " + std::to_string(summary.linesSkipped) +
           ", bytes written: " + std::to_string(summary.bytesWritten) + ", time: " + time + " s\n";
}

}  // namespace orv
