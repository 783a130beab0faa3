/*
 * Gives a test its own directory on disk and takes it away afterwards. The constructor creates the
 * directory and stores its path, the file helpers resolve names against that path, and the
 * destructor reopens permissions before it deletes the tree.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tests/support/file_bytes.h"

namespace orv::testing {

ScratchDir::ScratchDir() {
    // `mkdtemp` replaces the six X's in place, so it needs a writable string that then holds the
    // real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // A test may have taken write permission away; give it back so everything can go.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        // Deleting an entry needs write permission on its parent directory, so only directories
        // change. The iterator descends on its next step, after this call.
        if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0700);
    }
    ::chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ScratchDir::read(std::string_view name) const {
    return readFileBytes(path_ / name);
}

bool ScratchDir::exists(std::string_view name) const {
    std::error_code ignored;
    return std::filesystem::exists(path_ / name, ignored);
}

std::string ScratchDir::listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare against a fixed
    // string, so files b and a give "a b".
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) joined += ' ';
        joined += name;
    }
    return joined;
}

}  // namespace orv::testing
