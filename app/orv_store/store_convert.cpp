#include "app/orv_store/store_convert.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "app/orv_store/mapped_file.h"
#include "store/store_reader.h"
#include "store/store_stream.h"

namespace orv::storetool {
namespace {

// How often a fresh temporary name is tried when the last one was taken.
constexpr int kTemporaryNameAttempts = 100;

/// The temporary file the new store goes to; removed when it goes unless it was renamed into
/// place, so a failure leaves nothing behind.
class TemporaryStore {
public:
    TemporaryStore(const std::string& output, bool binary) {
        std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
        const std::filesystem::path target(output);
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
            std::string suffix(8, 'x');
            for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
            path_ =
                (target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp"))
                    .string();
            // "x": an existing file is never overwritten.
            stream_ = std::make_unique<GStoreStream>(path_, binary ? "wbx" : "wx");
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
    /// Renames the file to `output`; 0 or the error code.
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

int writeStore(GDatabase& database, const std::string& output, bool binary) {
    TemporaryStore temporary(output, binary);
    GStoreStream& stream = temporary.stream();
    if (!temporary.created()) return failureOf(stream);
    if (stream.write(database) != 0) return failureOf(stream);
    // On the device before the rename, so a crash leaves the old file or the whole store.
    if (!stream.sync() || !stream.close()) return failureOf(stream);
    return temporary.commit(output);
}

}  // namespace

std::unique_ptr<LoadedStore> loadStore(const std::string& input) {
    const MappedFile file(input);
    auto loaded = std::make_unique<LoadedStore>();
    GStoreReader reader(file.bytes());
    reader.read(loaded->database);
    loaded->format = reader.format();
    return loaded;
}

void replaceStore(GDatabase& database, const std::string& output, GStoreFormat format) {
    if (const int error = writeStore(database, output, format == GStoreFormat::binary); error != 0)
        throw std::system_error(error, std::generic_category());
}

}  // namespace orv::storetool
