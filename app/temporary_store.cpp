#include "app/temporary_store.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string_view>

#include "orv/store/file_calls.h"

namespace orv {
namespace {

// How often a fresh temporary name is tried when the last one was taken.
constexpr int kTemporaryNameAttempts = 100;

/// A name for a temporary file beside `output`, hidden and unlikely to be taken.
std::string temporaryName(const std::string& output, std::mt19937_64& random) {
    const std::filesystem::path target(output);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(8, 'x');
    for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
    // Appended piece by piece: g++ 12 takes a chain of string additions at -O3 for an
    // overlapping copy (-Wrestrict) and stops a build with warnings as errors.
    std::string name = ".";
    name.append(target.filename().string()).append(".").append(suffix).append(".tmp");
    return (target.parent_path() / name).string();
}

}  // namespace

TNTemporaryStore::TNTemporaryStore(const std::string& output, bool binary) {
    std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    // "x": a file that exists is never overwritten, and the new one gets the permissions any
    // new file gets here.
    const std::string_view mode = binary ? "wbx" : "wx";
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        path_ = temporaryName(output, random);
        file_ = std::make_unique<GFileSink>(path_, mode);
        if (!file_->isFailed() || file_->error() != EEXIST) break;
    }
    created_ = !file_->isFailed();
}

TNTemporaryStore::~TNTemporaryStore() {
    file_.reset();
    if (created_) fileCalls().unlinkFile(path_.c_str());
}

int TNTemporaryStore::commit(const std::string& output) {
    if (fileCalls().renameFile(path_.c_str(), output.c_str()) != 0) return errno;
    created_ = false;
    return 0;
}

int failureOf(const GFileSink& file) noexcept {
    return file.error() != 0 ? file.error() : EIO;
}

}  // namespace orv
