#pragma once

#include <memory>
#include <string>

#include "store/file_sink.h"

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
    bool created() const noexcept { return created_; }
    /// Renames the file to `output`; gives 0 or the error code.
    int commit(const std::string& output);

private:
    std::string path_;
    std::unique_ptr<GFileSink> file_;
    bool created_ = false;
};

/// The error code of a failed file operation; never 0, so a failure cannot read as success.
int failureOf(const GFileSink& file) noexcept;

}  // namespace orv
