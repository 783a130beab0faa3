#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::testing {

/// One seed or regression input of a fuzz target.
struct CorpusFile {
    std::string name;
    std::string bytes;
};

/// Every file of the corpus folder `name` under `fuzz/corpus`, sorted by name.
std::vector<CorpusFile> fuzzCorpus(const std::string& name);

/// Feeds every file of the corpus folder `name` to `entry`, the body of its fuzz target; a
/// `std::logic_error` it throws fails the test with the file's name. Fails too when the folder
/// holds no file.
void replayFuzzCorpus(const std::string& name, const std::function<void(std::string_view)>& entry);

}  // namespace orv::testing
