#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "orv/store/file_sink.h"

namespace orv {

/// The hidden file beside `output` that a new store is written to before it replaces `output`
/// whole. It is removed when this object goes, unless `commit` renamed it into place, so a
/// failure leaves neither a partial store nor a temporary file behind.
class TNTemporaryStore {
public:
    /// Creates a fresh file (never one that exists) with the permissions any new file gets;
    /// `created` tells whether that worked and `file().error()` why not.
    TNTemporaryStore(const std::string& output, bool binary);
    ~TNTemporaryStore();
    TNTemporaryStore(const TNTemporaryStore&) = delete;
    TNTemporaryStore& operator=(const TNTemporaryStore&) = delete;

    GFileSink& file() noexcept { return *file_; }
    /// The sink to write the store through: the file, except that a flush only reports whether
    /// the file failed. A store stream flushes after every record, which on a file nobody sees
    /// before `commit` would cost a system call per record for nothing; `file().sync()` flushes
    /// it for good.
    GStoreSink& storeSink() noexcept { return storeSink_; }
    bool created() const noexcept { return created_; }
    /// Renames the file to `output`; gives 0 or the error code.
    int commit(const std::string& output);

private:
    class HeldFlushSink final : public GStoreSink {
    public:
        explicit HeldFlushSink(TNTemporaryStore& store) noexcept : store_(store) {}
        std::size_t read(std::size_t length, void* buffer) override {
            return store_.file().read(length, buffer);
        }
        std::size_t write(std::size_t length, const void* data) override {
            return store_.file().write(length, data);
        }
        bool flush() override { return store_.file().error() == 0; }
        bool close() override { return store_.file().close(); }
        std::int64_t seek(std::int64_t offset, SeekOrigin origin) override {
            return store_.file().seek(offset, origin);
        }
        int error() const noexcept override { return store_.file_->error(); }

    private:
        TNTemporaryStore& store_;
    };

    std::string path_;
    std::unique_ptr<GFileSink> file_;
    HeldFlushSink storeSink_{*this};
    bool created_ = false;
};

/// The error code of a failed file operation; never 0, so a failure cannot read as success.
int failureOf(const GFileSink& file) noexcept;

}  // namespace orv
