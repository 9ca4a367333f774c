// The shared library loads in several places of one process, each copy with
// its own state, and decodes the same through every copy.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpegaudio.h"
#include "test_support.h"

namespace {

// One loaded module and the three entry points looked up in it. The pointer types come from the
// declarations in mpegaudio.h through decltype, so a changed signature there reaches these calls
// as well.
struct LoadedCopy {
    void *module = nullptr;
    decltype(&MpegAudio_DecodeInit) init = nullptr;
    decltype(&MpegAudio_DecodeTerm) term = nullptr;
    decltype(&MpegAudio_Decode) decode = nullptr;
};

LoadedCopy Load(const std::string &path) {
    LoadedCopy c;
    // RTLD_LOCAL keeps one copy's symbols out of the lookups of the next, and RTLD_NOW makes an
    // unresolved symbol fail here instead of at the first call.
    c.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (c.module == nullptr)
        return c;
    c.init = reinterpret_cast<decltype(c.init)>(dlsym(c.module, "MpegAudio_DecodeInit"));
    c.term = reinterpret_cast<decltype(c.term)>(dlsym(c.module, "MpegAudio_DecodeTerm"));
    c.decode = reinterpret_cast<decltype(c.decode)>(dlsym(c.module, "MpegAudio_Decode"));
    return c;
}

std::vector<uint8_t> DecodeAll(const LoadedCopy &c, const std::vector<uint8_t> &stream) {
    // There is one decode call and no loop, so the comparison covers at most the 4 MiB (1 << 22
    // bytes) that fit here.
    std::vector<uint8_t> out(1 << 22);
    MpegAudioHandle h = c.init();
    const uint8_t *read = stream.data();
    uint8_t *write = out.data();
    int32_t consumed = 0, produced = 0;
    c.decode(h, &read, stream.data() + stream.size(), &consumed, &write, out.data() + out.size(), &produced);
    c.term(h);
    out.resize(static_cast<size_t>(write - out.data()));
    return out;
}

TEST(SharedLibrary, TwoCopiesInOneProcessDecodeAlike) {
    const std::string dir = ::testing::TempDir();
    std::vector<LoadedCopy> copies;
    for (int i = 0; i < 2; ++i) {
        // Each copy needs a file of its own, because dlopen hands back the same module when it is
        // given the same file twice.
        const std::string path = dir + "mpegaudio_copy" + std::to_string(i) + ".so";
        std::ifstream src(MPEGAUDIO_SHARED_LIBRARY, std::ios::binary);
        std::ofstream dst(path, std::ios::binary);
        dst << src.rdbuf();
        // Closing flushes the stream; without it dlopen could map a file whose tail is still in
        // the buffer.
        dst.close();
        copies.push_back(Load(path));
        ASSERT_NE(copies.back().module, nullptr) << dlerror();
        ASSERT_NE(copies.back().decode, nullptr);
        // The mapping outlives the directory entry, so the file can go as soon as it is loaded.
        std::remove(path.c_str());
    }
    ASSERT_NE(copies[0].decode, copies[1].decode); // really two copies
    const std::vector<uint8_t> stream = testing_support::ReadVector("l1-fl1.bit");
    const std::vector<uint8_t> a = DecodeAll(copies[0], stream);
    const std::vector<uint8_t> b = DecodeAll(copies[1], stream);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    for (LoadedCopy &c : copies)
        EXPECT_EQ(dlclose(c.module), 0);
}

} // namespace
