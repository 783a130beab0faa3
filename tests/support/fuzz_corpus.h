#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orv::testing {

/// One seed or regression input of a fuzz target.
struct CorpusFile {
    std::string name;
    std::string bytes;
};

/// Every file of the corpus folder `name` under `fuzz/corpus`, sorted by name.
std::vector<CorpusFile> fuzzCorpus(const std::string& name);

}  // namespace orv::testing
