#include "tests/support/fuzz_corpus.h"

#include <algorithm>

#include "tests/support/file_bytes.h"

namespace orv::testing {

std::vector<CorpusFile> fuzzCorpus(const std::string& name) {
    std::vector<CorpusFile> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(ORV_FUZZ_CORPUS) / name)) {
        if (!entry.is_regular_file()) continue;
        files.push_back({entry.path().filename().string(), readFileBytes(entry.path())});
    }
    std::sort(files.begin(), files.end(),
              [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
    return files;
}

}  // namespace orv::testing
