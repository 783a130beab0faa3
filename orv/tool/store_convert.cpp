/*
 * Converts and verifies stores along two routes: through the classes, by way of a database, or
 * straight from the tokens of the input's bytes. `convertStore` and `verifyStore` both check the
 * structure first, and the unregistered class it may report rules out the route through the
 * classes. The helpers signal failure by exceptions, which these two functions turn into a
 * diagnostic line with exit code 1 or into a failed outcome.
 */
#include "orv/tool/store_convert.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <ostream>
#include <system_error>

#include "orv/store/output_file.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"
#include "orv/tool/mapped_file.h"
#include "orv/tool/progress_line.h"
#include "orv/tool/store_structure.h"
#include "orv/tool/token_store_writer.h"

namespace orv::storetool {
namespace {

// Gives the exit code itself, so that a caller can print the reason and leave in one return
// statement.
int report(std::ostream& diagnostics, std::string_view program, const std::string& file,
           std::string_view reason) {
    diagnostics << program << ": " << file << ": " << reason << '\n';
    return 1;
}

/// The structure of `bytes`, or the fault that a read through the classes reports when each
/// class met before the fault is registered: the reader's words stay those of such a store.
/// Throws `GStoreError`.
StoreStructure structureOf(const std::string& input, std::string_view bytes,
                           TNProgressLine* progress) {
    // Filled in place, so what the check noted before throwing can still be read in the handler.
    StoreStructure found;
    try {
        checkStoreStructure(bytes, found, progress);
    } catch (const GStoreError&) {
        if (!found.unregisteredClass.empty()) throw;
        // Expected to throw the reader's own error in place of the caught one; if the read
        // succeeds after all, the rethrow below still reports the structure fault.
        loadStore(input, progress);
        throw;
    }
    return found;
}

/// Writes `bytes`, a binary store, by its tokens to `output` in `format`, replacing it whole.
void writeByTokens(std::string_view bytes, const std::string& output, GStoreFormat format,
                   TNProgressLine* progress) {
    GOutputFile file(output, format == GStoreFormat::binary ? "wb" : "w");
    if (file.error() != 0) throw std::system_error(file.error(), std::generic_category());
    if (!writeStoreByTokens(bytes, file.sink(), format, nullptr, progress)) {
        // Code 0 would make the exception's message speak of success, so a failure without a code
        // is given as EIO.
        const int error = file.sink().error();
        throw std::system_error(error != 0 ? error : EIO, std::generic_category());
    }
    // Reached only when the write succeeded, so a partly written store is never committed.
    if (const int error = file.commit(); error != 0)
        throw std::system_error(error, std::generic_category());
}

}  // namespace

std::unique_ptr<LoadedStore> loadStore(const std::string& input, TNProgressLine* progress) {
    const MappedFile file(input);
    auto loaded = std::make_unique<LoadedStore>();
    GStoreReader reader(file.bytes());
    if (progress != nullptr) {
        // Restarts the count, because `reach` ignores totals below the current one: with 5000 left
        // from an earlier phase, `reach(10)` would add nothing.
        progress->phase("records read");
        reader.setProgress(
            [progress](std::uint64_t filled, std::uint64_t) { progress->reach(filled); });
    }
    reader.read(loaded->database);
    loaded->format = reader.format();
    return loaded;
}

void replaceStore(GDatabase& database, const std::string& output, GStoreFormat format) {
    // The store replaces what stood at the path only once it is whole on the device.
    if (const int error =
            writeStoreFile(database, output, format == GStoreFormat::binary ? "wb" : "w");
        error != 0)
        throw std::system_error(error, std::generic_category());
}

int convertStore(const std::string& input, const std::string& output, std::string_view to,
                 std::ostream& diagnostics, TNProgressLine* progress, ConvertPath path,
                 std::string_view program) {
    std::unique_ptr<MappedFile> file;
    StoreStructure structure;
    GStoreFormat from = GStoreFormat::text;
    try {
        file = std::make_unique<MappedFile>(input);
        from = GStoreScanner::detect(file->bytes());
        structure = structureOf(input, file->bytes(), progress);
    } catch (const std::exception& error) {
        return report(diagnostics, program, input, error.what());
    }
    // Without `to` the format flips, text to binary or binary to text. A given `to` wins even if
    // it equals the input's format, and any word other than "binary" means text.
    GStoreFormat format = from == GStoreFormat::text ? GStoreFormat::binary : GStoreFormat::text;
    if (!to.empty()) format = to == "binary" ? GStoreFormat::binary : GStoreFormat::text;
    const bool byTokens = path == ConvertPath::tokens || !structure.unregisteredClass.empty();
    // Refused before the output is opened, and whatever the target format is, text to text
    // included.
    if (byTokens && from == GStoreFormat::text) {
        const std::string missing = structure.unregisteredClass.empty()
                                        ? std::string()
                                        : "; no class for " + structure.unregisteredClass;
        return report(diagnostics, program, input,
                      "a text store keeps neither the ring-linked mode bit of its references "
                      "nor the width of its numbers: it converts only through its classes" +
                          missing);
    }
    if (byTokens) {
        // The exception's type picks the file to name: a `GStoreError` is about the input's
        // content, while others, such as the `std::system_error` of a failed write, are put down
        // to the output.
        try {
            writeByTokens(file->bytes(), output, format, progress);
        } catch (const GStoreError& error) {
            return report(diagnostics, program, input, error.what());
        } catch (const std::exception& error) {
            return report(diagnostics, program, output, error.what());
        }
        return 0;
    }
    // `loadStore` maps the input for itself, so this mapping is released first instead of being
    // held beside the database.
    file.reset();
    std::unique_ptr<LoadedStore> loaded;
    try {
        loaded = loadStore(input, progress);
    } catch (const std::exception& error) {
        return report(diagnostics, program, input, error.what());
    }
    // Kept apart from the load above so that a failure here names the output and not the input.
    try {
        replaceStore(loaded->database, output, format);
    } catch (const std::exception& error) {
        return report(diagnostics, program, output, error.what());
    }
    return 0;
}

VerifyOutcome verifyStore(const std::string& input, TNProgressLine* progress) {
    try {
        const MappedFile file(input);
        const StoreStructure structure = structureOf(input, file.bytes(), progress);
        // Still a success: without the class the full read cannot be done, so the text tells that
        // only the structure was checked.
        if (!structure.unregisteredClass.empty())
            return {true, "ok (structure only; no class for " + structure.unregisteredClass + ")"};
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    try {
        // The database is dropped at once; what counts is whether reading it throws.
        loadStore(input, progress);
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    return {true, "ok"};
}

}  // namespace orv::storetool
