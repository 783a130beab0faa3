/*
 * Stands between the file layer and the C library: a table of wrappers passes calls on to the real
 * functions until the armed fault strikes. The wrappers share one global state, which holds the
 * countdown, the outcome and the path behind each open stream and descriptor. Opening records a
 * path and closing drops it, so a failure on a bare handle can still be traced to its file. A test
 * constructs the injector, arms it, runs the code, then asks whether the fault fired and on which
 * path.
 */
#include "tests/support/file_faults.h"

#include <cerrno>
#include <cstdio>
#include <map>

namespace orv::testing {
namespace {

struct InjectorState {
    bool armed = false;
    FileFault fault = FileFault::openFails;
    std::uint64_t remaining = 0;
    bool fired = false;
    std::string failedPath;
    // What each open stream and descriptor was opened as, so a failure can name its file.
    std::map<const std::FILE*, std::string> streams;
    std::map<int, std::string> descriptors;
};

// Global because the wrappers are plain functions with no object to carry state. Nothing locks it,
// so the file calls must stay on one thread.
InjectorState g_state;

const FileCalls& real() noexcept {
    return realFileCalls();
}

/// Whether this call, one that `fault` can strike, is the armed one; counts it if so.
bool strikes(FileFault fault) noexcept {
    // A call of another kind returns before the countdown, so only calls matching the armed fault
    // use it up.
    if (!g_state.armed || g_state.fault != fault) return false;
    // With n = 2 the first matching call leaves 1 and passes, and the second reaches 0 and fails.
    // Arming with 0 never gets here, so the unsigned count cannot wrap.
    if (--g_state.remaining > 0) return false;
    // Disarming here makes the fault strike once; later calls, such as the caller's cleanup, reach
    // the C library.
    g_state.armed = false;
    g_state.fired = true;
    return true;
}

bool strikesWrite() noexcept {
    // At most one of the three equals the armed fault, so a write is counted once however many are
    // tried.
    return strikes(FileFault::shortWrite) || strikes(FileFault::noSpace) ||
           strikes(FileFault::writeError);
}

template <class Key>
std::string nameOf(const std::map<Key, std::string>& names, Key key) {
    const auto found = names.find(key);
    return found == names.end() ? std::string() : found->second;
}

void noteFailure(std::string path, int error) {
    g_state.failedPath = std::move(path);
    errno = error;
}

std::FILE* openStream(const char* path, const char* mode) {
    if (strikes(FileFault::openFails)) {
        noteFailure(path, EACCES);
        return nullptr;
    }
    std::FILE* file = real().openStream(path, mode);
    if (file != nullptr) {
        g_state.streams[file] = path;
        // The descriptor is recorded too, because a later sync is given only the number and not
        // the stream.
        g_state.descriptors[::fileno(file)] = path;
    }
    return file;
}

std::size_t readStream(void* buffer, std::size_t size, std::size_t count, std::FILE* file) {
    if (strikes(FileFault::readFails)) {
        noteFailure(nameOf(g_state.streams, static_cast<const std::FILE*>(file)), EIO);
        return 0;
    }
    return real().readStream(buffer, size, count, file);
}

std::size_t writeStream(const void* data, std::size_t size, std::size_t count, std::FILE* file) {
    const FileFault fault = g_state.fault;
    if (!strikesWrite()) return real().writeStream(data, size, count, file);
    const std::string path = nameOf(g_state.streams, static_cast<const std::FILE*>(file));
    if (fault == FileFault::shortWrite) {
        // Half the elements really reach the stream: of 10, 5 are written and 5 returned. The
        // errno of 0 then leaves the caller without a reason.
        const std::size_t taken = real().writeStream(data, size, count / 2, file);
        noteFailure(path, 0);
        return taken;
    }
    noteFailure(path, fault == FileFault::noSpace ? ENOSPC : EIO);
    return 0;
}

int flushStream(std::FILE* file) {
    if (!strikes(FileFault::flushFails)) return real().flushStream(file);
    noteFailure(nameOf(g_state.streams, static_cast<const std::FILE*>(file)), ENOSPC);
    return EOF;
}

int closeStream(std::FILE* file) {
    // The path is copied and both entries are erased before the real close, since the stream may
    // not be passed to fileno afterwards and its number can be reused by the next open.
    const std::string path = nameOf(g_state.streams, static_cast<const std::FILE*>(file));
    g_state.streams.erase(file);
    g_state.descriptors.erase(::fileno(file));
    const int result = real().closeStream(file);
    // The fault is tested after the real close, so an injected failure leaks no descriptor.
    if (!strikes(FileFault::closeFails)) return result;
    noteFailure(path, EIO);
    return EOF;
}

int syncDescriptor(int fd) {
    if (!strikes(FileFault::syncFails)) return 0;
    noteFailure(nameOf(g_state.descriptors, fd), EIO);
    return -1;
}

int openDescriptor(const char* path, int flags) {
    if (strikes(FileFault::openFails)) {
        noteFailure(path, EACCES);
        return -1;
    }
    const int fd = real().openDescriptor(path, flags);
    if (fd >= 0) g_state.descriptors[fd] = path;
    return fd;
}

ssize_t readDescriptor(int fd, void* buffer, std::size_t length) {
    if (!strikes(FileFault::readFails)) return real().readDescriptor(fd, buffer, length);
    noteFailure(nameOf(g_state.descriptors, fd), EIO);
    return -1;
}

int closeDescriptor(int fd) {
    const std::string path = nameOf(g_state.descriptors, fd);
    g_state.descriptors.erase(fd);
    const int result = real().closeDescriptor(fd);
    if (!strikes(FileFault::closeFails)) return result;
    noteFailure(path, EIO);
    return -1;
}

int renameFile(const char* from, const char* to) {
    if (!strikes(FileFault::renameFails)) return real().renameFile(from, to);
    // The target is noted, not the source, and neither file has been touched.
    noteFailure(to, EXDEV);
    return -1;
}

int unlinkFile(const char* path) {
    return real().unlinkFile(path);
}

// The entries are matched by position, so their order must follow the members of FileCalls.
constexpr FileCalls kInjectingCalls{
    openStream,     readStream,     writeStream,     flushStream, closeStream, syncDescriptor,
    openDescriptor, readDescriptor, closeDescriptor, renameFile,  unlinkFile,
};

}  // namespace

const char* fileFaultName(FileFault fault) noexcept {
    switch (fault) {
        case FileFault::openFails:
            return "open fails";
        case FileFault::readFails:
            return "read fails";
        case FileFault::shortWrite:
            return "short write";
        case FileFault::noSpace:
            return "no space left";
        case FileFault::writeError:
            return "write error";
        case FileFault::flushFails:
            return "flush fails";
        case FileFault::syncFails:
            return "sync fails";
        case FileFault::closeFails:
            return "close fails";
        case FileFault::renameFails:
            return "rename fails";
    }
    return "unknown fault";
}

int fileFaultError(FileFault fault) noexcept {
    switch (fault) {
        case FileFault::openFails:
            return EACCES;
        case FileFault::noSpace:
        case FileFault::flushFails:
            return ENOSPC;
        case FileFault::renameFails:
            return EXDEV;
        case FileFault::readFails:
        case FileFault::shortWrite:
        case FileFault::writeError:
        case FileFault::syncFails:
        case FileFault::closeFails:
            return EIO;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about an unhandled one.
    return EIO;
}

// Starts from a blank state, so no paths or results carry over from an earlier injector.
FileFaultInjector::FileFaultInjector() : calls_(kInjectingCalls) {
    g_state = InjectorState();
}

FileFaultInjector::~FileFaultInjector() {
    disarm();
}

// The recorded paths survive re-arming, so a file opened before this call can still be named when
// it fails.
void FileFaultInjector::arm(FileFault fault, std::uint64_t n) noexcept {
    g_state.armed = n > 0;
    g_state.fault = fault;
    g_state.remaining = n;
    g_state.fired = false;
    g_state.failedPath.clear();
}

// Leaves the outcome alone, so fired and failedPath can still be read afterwards.
void FileFaultInjector::disarm() noexcept {
    g_state.armed = false;
}

bool FileFaultInjector::fired() const noexcept {
    return g_state.fired;
}

std::string FileFaultInjector::failedPath() const {
    return g_state.failedPath;
}

}  // namespace orv::testing
