/*
 * Loads a corpus folder into memory and runs a fuzz target's body over it as an ordinary test,
 * tracing each input by file name.
 */
#include "tests/support/fuzz_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/file_bytes.h"

namespace orv::testing {

std::vector<CorpusFile> fuzzCorpus(const std::string& name) {
    std::vector<CorpusFile> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(ORV_FUZZ_CORPUS) / name)) {
        // Subfolders are skipped, not descended into.
        if (!entry.is_regular_file()) continue;
        files.push_back({entry.path().filename().string(), readFileBytes(entry.path())});
    }
    // Directory order is unspecified; sorting makes replays repeatable.
    std::sort(files.begin(), files.end(),
              [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
    return files;
}

void replayFuzzCorpus(const std::string& name, const std::function<void(std::string_view)>& entry) {
    const std::vector<CorpusFile> corpus = fuzzCorpus(name);
    EXPECT_FALSE(corpus.empty()) << "the corpus folder " << name << " is empty";
    for (const CorpusFile& file : corpus) {
        SCOPED_TRACE(file.name);
        try {
            entry(file.bytes);
        } catch (const std::logic_error& failure) {
            // Non-fatal, so the remaining files still run; other exception types leave the loop.
            ADD_FAILURE() << failure.what();
        }
    }
}

}  // namespace orv::testing
