#include "orv/tool/store_convert.h"

#include <exception>
#include <memory>
#include <ostream>
#include <system_error>

#include "orv/store/output_file.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"
#include "orv/tool/mapped_file.h"
#include "orv/tool/progress_line.h"

namespace orv::storetool {
namespace {

constexpr std::string_view kProgram = "orv-store";

int report(std::ostream& diagnostics, const std::string& file, std::string_view reason) {
    diagnostics << kProgram << ": " << file << ": " << reason << '\n';
    return 1;
}

}  // namespace

std::unique_ptr<LoadedStore> loadStore(const std::string& input, TNProgressLine* progress) {
    const MappedFile file(input);
    auto loaded = std::make_unique<LoadedStore>();
    GStoreReader reader(file.bytes());
    if (progress != nullptr) {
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
                 std::ostream& diagnostics, TNProgressLine* progress) {
    std::unique_ptr<LoadedStore> loaded;
    try {
        loaded = loadStore(input, progress);
    } catch (const std::exception& error) {
        return report(diagnostics, input, error.what());
    }
    GStoreFormat format =
        loaded->format == GStoreFormat::text ? GStoreFormat::binary : GStoreFormat::text;
    if (!to.empty()) format = to == "binary" ? GStoreFormat::binary : GStoreFormat::text;
    try {
        replaceStore(loaded->database, output, format);
    } catch (const std::exception& error) {
        return report(diagnostics, output, error.what());
    }
    return 0;
}

}  // namespace orv::storetool
