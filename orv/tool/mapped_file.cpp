/*
 * Turns a path into one contiguous run of bytes. A non-empty regular file is mapped, an empty one
 * gives no bytes, a directory is refused, and other kinds are read to their end into `copy_`.
 * `data_` and `size_` describe either source, while `mapping_` is set for a mapping alone and so
 * tells the destructor whether there is something to unmap.
 */
#include "orv/tool/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "orv/store/file_calls.h"

namespace orv::storetool {
namespace {

[[noreturn]] void failWith(int code) {
    throw std::system_error(code, std::generic_category());
}

/// Closes the descriptor it opened on every way out; the mapping outlives it. "-" stands for
/// standard input, which stays open.
class Descriptor {
public:
    explicit Descriptor(const std::string& path)
        : fd_(path == "-" ? STDIN_FILENO
                          : fileCalls().openDescriptor(path.c_str(), O_RDONLY | O_CLOEXEC)),
          owned_(path != "-") {}
    ~Descriptor() {
        if (fd_ >= 0 && owned_) fileCalls().closeDescriptor(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
    bool owned_;
};

}  // namespace

MappedFile::MappedFile(const std::string& path) {
    const Descriptor fd(path);
    if (fd.get() < 0) failWith(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) failWith(errno);
    if (S_ISDIR(status.st_mode)) failWith(EISDIR);
    if (S_ISREG(status.st_mode)) {
        size_ = static_cast<std::size_t>(status.st_size);
        // An empty file cannot be mapped; it is simply no bytes.
        if (size_ == 0) return;
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (mapped == MAP_FAILED) failWith(errno);
        // No step after a successful mapping may throw: a constructor that throws never runs the
        // destructor, and the mapping would stay.
        mapping_ = mapped;
        data_ = static_cast<const char*>(mapped);
        return;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = fileCalls().readDescriptor(fd.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // A signal arrived before any byte was read, so the same read is simply tried again.
            if (errno == EINTR) continue;
            failWith(errno);
        }
        copy_.append(buffer, static_cast<std::size_t>(got));
    }
    // Taken only after the last append, since a growing string may move its buffer.
    data_ = copy_.data();
    size_ = copy_.size();
}

MappedFile::~MappedFile() {
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

}  // namespace orv::storetool
