#include "orv/store/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <vector>

#include "orv/store/file_calls.h"
#include "orv/store/store_stream.h"

namespace orv {
namespace {

// How often a fresh temporary name is tried when the last one was taken.
constexpr int kTemporaryNameAttempts = 100;
// As the system's own limit on a chain of symbolic links.
constexpr int kMostLinksFollowed = 40;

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

/// Follows `path` through its symbolic links to the file they end at (which need not exist).
/// Gives 0 or the error code.
int followLinks(std::string& path) {
    for (int hops = 0; hops <= kMostLinksFollowed; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(status.st_mode)) return 0;
        std::vector<char> target(static_cast<std::size_t>(status.st_size) + 2);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return errno;
        // Grown between the two calls: try again with the new size.
        if (static_cast<std::size_t>(length) >= target.size()) continue;
        const std::filesystem::path link(
            std::string(target.data(), static_cast<std::size_t>(length)));
        path = link.is_absolute() ? link.string()
                                  : (std::filesystem::path(path).parent_path() / link).string();
    }
    return ELOOP;
}

// The temporary files being written, for a signal handler to remove. Fixed slots of fixed size:
// the handler may touch nothing it would have to allocate or lock. A path too long for a slot
// is written all the same, only not removed on a signal.
constexpr std::size_t kPendingSlots = 16;
constexpr std::size_t kPendingPathRoom = 4096;
enum : int { kSlotFree = 0, kSlotFilling = 1, kSlotReady = 2 };
struct PendingFile {
    std::atomic<int> state{kSlotFree};
    char path[kPendingPathRoom];
};
PendingFile pendingFiles[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

/// Holds SIGINT, SIGTERM and SIGHUP back for its life, so that a file is created and noted, or
/// renamed and forgotten, as one step for the handler.
class HeldSignals {
public:
    HeldSignals() noexcept {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_;
};

int notePending(const std::string& path) noexcept {
    if (path.size() >= kPendingPathRoom) return -1;
    for (std::size_t i = 0; i < kPendingSlots; ++i) {
        int expected = kSlotFree;
        if (!pendingFiles[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
        std::memcpy(pendingFiles[i].path, path.c_str(), path.size() + 1);
        pendingFiles[i].state.store(kSlotReady, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void forgetPending(const std::string& path) noexcept {
    for (PendingFile& slot : pendingFiles) {
        if (slot.state.load(std::memory_order_acquire) != kSlotReady) continue;
        if (std::strcmp(slot.path, path.c_str()) == 0) {
            slot.state.store(kSlotFree, std::memory_order_release);
            return;
        }
    }
}

extern "C" void removePendingFilesAndEnd(int signal) {
    for (PendingFile& slot : pendingFiles) {
        if (slot.state.load(std::memory_order_acquire) == kSlotReady) ::unlink(slot.path);
    }
    // The usual end for the signal, as if nothing had caught it.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

/// Syncs the directory holding `path`, so that a rename into it survives a crash. It runs once
/// the new file stands whole in place: a directory that cannot be opened or synced (some file
/// systems refuse) leaves it there, only less durable, so that is not a failure of the write.
void syncDirectoryOf(const std::string& path) noexcept {
    std::string directory;
    try {
        directory = std::filesystem::path(path).parent_path().string();
    } catch (const std::bad_alloc&) {
        return;
    }
    const int fd = fileCalls().openDescriptor(directory.empty() ? "." : directory.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(fileCalls().syncDescriptor(fd));
    fileCalls().closeDescriptor(fd);
}

int failureOf(const GFileSink& file) noexcept {
    return file.error() != 0 ? file.error() : EIO;
}

}  // namespace

GOutputFile::GOutputFile(const std::string& path, std::string_view mode) : target_(path) {
    const std::string_view openMode = mode.empty() ? std::string_view("w") : mode;
    if (path == kStandardOutput) {
        kind_ = Kind::standardOutput;
        file_ = std::make_unique<GFileSink>(stdout, openMode);
        return;
    }
    if (const int error = followLinks(target_); error != 0) {
        fail(error);
        return;
    }
    struct stat status {};
    if (::stat(target_.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            fail(EISDIR);
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            // Renaming over a device or a FIFO would put a file in its place.
            kind_ = Kind::inPlace;
            file_ = std::make_unique<GFileSink>(target_, openMode);
            if (file_->isFailed()) fail(failureOf(*file_));
            return;
        }
        existed_ = true;
        mode_ = status.st_mode & 07777;
        owner_ = status.st_uid;
        group_ = status.st_gid;
    }
    openReplacement(openMode);
}

void GOutputFile::openReplacement(std::string_view mode) {
    std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    // "x": a file that exists is never overwritten, and the new one gets the permissions any new
    // file gets here.
    std::string exclusive(mode);
    exclusive += 'x';
    // A signal between the creation and the note would leave the file behind.
    const HeldSignals held;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        temporary_ = temporaryName(target_, random);
        file_ = std::make_unique<GFileSink>(temporary_, exclusive);
        if (!file_->isFailed() || file_->error() != EEXIST) break;
    }
    if (file_->isFailed()) {
        temporary_.clear();
        fail(failureOf(*file_));
        return;
    }
    notePending(temporary_);
}

GOutputFile::~GOutputFile() {
    file_.reset();
    if (temporary_.empty()) return;
    fileCalls().unlinkFile(temporary_.c_str());
    forgetPending(temporary_);
}

int GOutputFile::fail(int code) noexcept {
    if (error_ == 0) error_ = code != 0 ? code : EIO;
    return error_;
}

int GOutputFile::keepOwnership() const noexcept {
    if (!existed_) return 0;
    // The owner first: changing it may clear the set-id bits the mode then puts back. A process
    // that may not give the file away keeps what it can: the group, else its own.
    if ((owner_ != ::geteuid() || group_ != ::getegid()) &&
        ::chown(temporary_.c_str(), owner_, group_) != 0)
        static_cast<void>(::chown(temporary_.c_str(), static_cast<uid_t>(-1), group_));
    if (::chmod(temporary_.c_str(), mode_) != 0) return errno;
    return 0;
}

int GOutputFile::commit() {
    if (error_ != 0) return error_;
    if (kind_ == Kind::standardOutput) return file_->flush() ? 0 : fail(failureOf(*file_));
    if (kind_ == Kind::inPlace) return file_->close() ? 0 : fail(failureOf(*file_));
    // On the device before the rename, so a crash leaves the old state or the whole new one.
    if (!file_->sync()) return fail(failureOf(*file_));
    if (const int error = keepOwnership(); error != 0) return fail(error);
    if (!file_->close()) return fail(failureOf(*file_));
    {
        // Once renamed, the name is no longer ours to remove.
        const HeldSignals held;
        if (fileCalls().renameFile(temporary_.c_str(), target_.c_str()) != 0) return fail(errno);
        forgetPending(temporary_);
    }
    temporary_.clear();
    syncDirectoryOf(target_);
    return 0;
}

std::size_t GOutputFile::HeldFlushSink::read(std::size_t length, void* buffer) {
    return output_.file_ == nullptr ? 0 : output_.file_->read(length, buffer);
}

std::size_t GOutputFile::HeldFlushSink::write(std::size_t length, const void* data) {
    return output_.file_ == nullptr ? 0 : output_.file_->write(length, data);
}

bool GOutputFile::HeldFlushSink::flush() {
    if (output_.file_ == nullptr) return false;
    // A reader at a FIFO or a terminal wants each record as it comes.
    if (output_.kind_ != Kind::replaced) return output_.file_->flush();
    return output_.file_->error() == 0;
}

bool GOutputFile::HeldFlushSink::close() {
    return output_.file_ != nullptr && output_.file_->close();
}

std::int64_t GOutputFile::HeldFlushSink::seek(std::int64_t offset, SeekOrigin origin) {
    return output_.file_ == nullptr ? -1 : output_.file_->seek(offset, origin);
}

int GOutputFile::HeldFlushSink::error() const noexcept {
    if (output_.file_ == nullptr) return output_.error_ != 0 ? output_.error_ : EBADF;
    return output_.file_->error();
}

int writeStoreFile(GDatabase& database, const std::string& path, std::string_view mode) {
    GOutputFile output(path, mode.find('b') != std::string_view::npos ? "wb" : "w");
    if (output.error() != 0) return output.error();
    GStoreStream stream(output.sink(), mode);
    if (stream.write(database) != 0) {
        const int error = output.sink().error();
        return error != 0 ? error : EIO;
    }
    return output.commit();
}

int removeOutputFile(const std::string& path) {
    std::string target = path;
    if (const int error = followLinks(target); error != 0) return error;
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return 0;
    if (fileCalls().unlinkFile(target.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}

void removeTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = removePendingFilesAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace orv
