// Replays the reader's fuzz corpus (fuzz/corpus/fuzz_reader) and its kept
// findings (fuzz/corpus/regressions/fuzz_reader-*) through the host session
// the fuzz target runs, so each stays checked in every build.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fuzz/reader_session.h"
#include "test_support.h"

namespace {

// The corpus is found relative to the directory of the test vectors, two levels up.
const std::string kCorpusDir = std::string(MPEGAUDIO_VECTORS_DIR) + "/../../fuzz/corpus";

// A directory that cannot be opened gives an empty list, not an error.
std::vector<std::string> FilesIn(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            // rfind from position 0 tests whether the name starts with the prefix; an empty prefix
            // takes every name.
            if (n[0] != '.' && n != "README" && n.rfind(prefix, 0) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorted, the inputs run the same way everywhere.
    std::sort(names.begin(), names.end());
    return names;
}

void Replay(const std::string &dir, const std::string &prefix) {
    for (const std::string &name : FilesIn(dir, prefix)) {
        const std::vector<uint8_t> input = testing_support::ReadFile(dir + "/" + name);
        // An empty text means that no rule was broken.
        EXPECT_EQ(readerfuzz::RunSession(input.data(), input.size()), "") << dir << "/" << name;
    }
}

TEST(ReaderFuzzRegressions, KeptFindingsKeepToTheHostRules) {
    // Without this check a wrong path would replay nothing and pass.
    EXPECT_FALSE(FilesIn(kCorpusDir + "/regressions", "fuzz_reader-").empty());
    Replay(kCorpusDir + "/regressions", "fuzz_reader-");
}

TEST(ReaderFuzzCorpus, EveryInputKeepsToTheHostRules) { Replay(kCorpusDir + "/fuzz_reader", ""); }

} // namespace
