// Holds a reader's seeks to its continuous read, for one input: the whole
// input is read from memory as floats, then a second reader seeks to every
// STEP-th sample frame and to 50 random ones, reading up to 3456 sample
// frames after each, and every float must be the continuous read's, bit for
// bit. Prints one line: "ok", or "INEXACT" with the first failing seek, how
// many failed, the largest difference (in steps of a 16-bit sample) and the
// damaged frames each reader met.
//
//   seek_check FILE [DROP [STEP [OPTIONS]]]
//
// DROP leading bytes are left out (32 for the corpus of fuzz_api and
// fuzz_layer1..3, 8 for fuzz_reader's: their control bytes); OPTIONS are
// MpegAudioReader_SetOptions bits (2: no gapless trimming). scripts/seek_check.sh
// builds it and runs it over the corpus and the test vectors.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "mpegaudio_reader.h"

namespace {

// Up to `want` sample frames as stereo pairs (a mono sample and 0), across
// format changes; the code reading ended with in *end.
std::vector<float> ReadPairs(MpegAudioReader *r, int64_t want, int64_t *end) {
    std::vector<float> out, buffer(2 * 4096);
    *end = 0;
    for (int64_t got = 0; got < want;) {
        MpegAudioFormat f = {};
        MpegAudioReader_GetFormat(r, &f);
        const int64_t n = MpegAudioReader_ReadFloat(r, buffer.data(), want - got < 4096 ? want - got : 4096);
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED)
            continue;
        if (n <= 0) {
            *end = n;
            break;
        }
        for (int64_t i = 0; i < n; ++i) {
            out.push_back(buffer[size_t(i * f.channels)]);
            out.push_back(f.channels == 2 ? buffer[size_t(2 * i + 1)] : 0.0f);
        }
        got += n;
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: seek_check FILE [DROP [STEP [OPTIONS]]]\n");
        return 2;
    }
    const char *path = argv[1];
    const size_t drop = argc > 2 ? size_t(std::atol(argv[2])) : 0;
    const int64_t step = argc > 3 && std::atoll(argv[3]) > 0 ? std::atoll(argv[3]) : 96;
    const int32_t options = argc > 4 ? std::atoi(argv[4]) : 0;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() <= drop) {
        std::printf("%s: too short\n", path);
        return 0;
    }
    const std::vector<uint8_t> bytes(all.begin() + long(drop), all.end());
    int32_t error = 0;
    MpegAudioReader *whole = MpegAudioReader_OpenMemory(bytes.data(), bytes.size(), &error);
    if (whole == nullptr) {
        std::printf("%s: %s\n", path, MpegAudioReader_ErrorText(error));
        return 0;
    }
    MpegAudioReader_SetOptions(whole, options);
    MpegAudioFormat format = {};
    MpegAudioReader_GetFormat(whole, &format);
    int64_t end = 0;
    const std::vector<float> continuous = ReadPairs(whole, INT64_MAX, &end);
    const int64_t frames = int64_t(continuous.size() / 2);
    const int64_t damaged = MpegAudioReader_GetDamagedCount(whole);
    MpegAudioReader_Close(whole);
    if (frames == 0) {
        std::printf("%s: no samples\n", path);
        return 0;
    }

    MpegAudioReader *r = MpegAudioReader_OpenMemory(bytes.data(), bytes.size(), &error);
    MpegAudioReader_SetOptions(r, options);
    std::vector<int64_t> targets;
    for (int64_t p = 0; p < frames; p += step)
        targets.push_back(p);
    std::mt19937 rng(1);
    for (int i = 0; i < 50; ++i)
        targets.push_back(int64_t(rng() % uint64_t(frames)));
    int failed = 0;
    int64_t firstAt = -1, firstOffset = 0, firstCount = 0;
    double largest = 0;
    for (int64_t p : targets) {
        const int64_t want = frames - p < 3456 ? frames - p : 3456;
        int64_t count = 0, offset = -1, stop = 0;
        if (MpegAudioReader_Seek(r, p) != 0) {
            count = -1;
        } else {
            const std::vector<float> got = ReadPairs(r, want, &stop);
            if (int64_t(got.size()) != 2 * want)
                count = -1;
            for (size_t i = 0; count >= 0 && i < got.size(); ++i)
                if (std::memcmp(&got[i], &continuous[size_t(2 * p) + i], sizeof(float)) != 0) {
                    count += 1;
                    if (offset < 0)
                        offset = int64_t(i / 2);
                    const double d = std::fabs(double(got[i]) - double(continuous[size_t(2 * p) + i])) * 32768.0;
                    largest = d > largest ? d : largest;
                }
        }
        if (count == 0)
            continue;
        if (failed++ == 0) {
            firstAt = p;
            firstOffset = offset;
            firstCount = count;
        }
    }
    std::printf("%s: %d Hz, %d ch, layer %d, version %d, %lld sample frames, %lld damaged (%lld met seeking), end %lld: ",
                path, format.sample_rate, format.channels, format.layer, format.version, (long long)frames,
                (long long)damaged, (long long)MpegAudioReader_GetDamagedCount(r), (long long)end);
    if (failed == 0)
        std::printf("ok\n");
    else
        std::printf("INEXACT, %d of %zu seeks, the first to %lld: %lld values differ from sample frame +%lld on; "
                    "largest difference %.4g\n",
                    failed, targets.size(), (long long)firstAt, (long long)firstCount, (long long)firstOffset, largest);
    MpegAudioReader_Close(r);
    return 0;
}
