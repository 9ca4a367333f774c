// Replays the fuzz corpora (fuzz/corpus/<target>) and the kept findings
// (fuzz/corpus/regressions, each named after the target that found it)
// through the same host session the fuzz targets run, so every input that
// once broke a rule, or that reaches code the fuzzing found, stays checked in
// every build, sanitized or not.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fuzz/host_session.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;

const std::string kCorpusDir = std::string(MPEGAUDIO_VECTORS_DIR) + "/../../fuzz/corpus";

std::vector<std::string> FilesIn(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' && std::string(e->d_name) != "README")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The options of the target a corpus or a finding belongs to.
fuzzhost::SessionOptions OptionsFor(const std::string &target) {
    fuzzhost::SessionOptions options;
    for (int layer = 1; layer <= 3; ++layer)
        if (target.rfind("fuzz_layer" + std::to_string(layer), 0) == 0) {
            options.profile = fuzzhost::kDecode;
            options.forceLayer = layer;
        }
    return options;
}

void Replay(const std::string &dir, const std::string &target) {
    const std::vector<std::string> files = FilesIn(dir);
    for (const std::string &name : files) {
        const std::vector<uint8_t> input = ReadFile(dir + "/" + name);
        const std::string fault =
            fuzzhost::RunSession(input.data(), input.size(), OptionsFor(target.empty() ? name : target));
        EXPECT_EQ(fault, "") << dir << "/" << name;
    }
}

TEST(FuzzRegressions, KeptFindingsKeepToTheHostRules) {
    const std::vector<std::string> files = FilesIn(kCorpusDir + "/regressions");
    EXPECT_FALSE(files.empty());
    Replay(kCorpusDir + "/regressions", "");
}

class FuzzCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzCorpus, EveryInputKeepsToTheHostRules) { Replay(kCorpusDir + "/" + GetParam(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus,
                         ::testing::Values("fuzz_api", "fuzz_layer1", "fuzz_layer2", "fuzz_layer3"));

} // namespace
