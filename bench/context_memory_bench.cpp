// Memory per decoding context, counted through the library's allocator,
// and the server pattern: many contexts on different streams, fed one frame
// each in turn, against one context decoding the same streams alone.
// A plain program: prints its figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/memory.h"
#include "layer12/layer1_decoder.h"
#include "layer12/layer2_decoder.h"
#include "layer3/layer3_decoder.h"
#include "mpegaudio.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes up to frames frames one by one; returns those decoded.
int32_t DecodeFrames(MpegAudioHandle h, const std::vector<uint8_t> &s, int32_t frames, std::vector<uint8_t> &out) {
    const uint8_t *read = s.data();
    const uint8_t *end = s.data() + s.size();
    int32_t n = 0;
    for (; n < frames; ++n) {
        uint8_t *write = out.data();
        int32_t consumed = 0, produced = 0;
        if (MpegAudio_DecodeOne(h, &read, end, &consumed, &write, out.data() + out.size(), &produced) <= 0)
            break;
    }
    return n;
}

void ContextBytes(const char *name, const std::vector<uint8_t> &s) {
    const int32_t kContexts = 10000;
    std::vector<uint8_t> out(4608);
    std::vector<MpegAudioHandle> handles(kContexts);
    AllocHooks::ResetCounters();
    int32_t frames = 0;
    for (auto &h : handles) {
        h = MpegAudio_DecodeInit();
        frames += DecodeFrames(h, s, 4, out);
    }
    const int64_t bytes = AllocHooks::AllocatedBytes();
    const int32_t blocks = AllocHooks::LiveBlocks();
    for (auto h : handles)
        MpegAudio_DecodeTerm(h);
    std::printf("%-18s %8lld bytes/context in %5.2f blocks (%d frames each)\n", name,
                static_cast<long long>(bytes / kContexts), static_cast<double>(blocks) / kContexts,
                frames / kContexts);
}

struct Stream {
    const uint8_t *begin;
    const uint8_t *end;
    const uint8_t *read;
    MpegAudioHandle h;
};

struct Run {
    double frames;
    double seconds;
};

// The streams' contexts fed one frame each in turn, rounds times.
Run Feed(std::vector<Stream> &streams, int32_t rounds) {
    std::vector<uint8_t> out(4608);
    long long frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int32_t r = 0; r < rounds; ++r) {
        for (Stream &s : streams) {
            uint8_t *write = out.data();
            int32_t consumed = 0, produced = 0;
            if (MpegAudio_DecodeOne(s.h, &s.read, s.end, &consumed, &write, out.data() + out.size(), &produced) > 0) {
                ++frames;
            } else {
                MpegAudio_DecodeReset(s.h);
                s.read = s.begin;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {static_cast<double>(frames), seconds};
}

// label: one line for the stream (the per-stream form) in place of the
// two-line summary.
void ServerPattern(const std::vector<std::string> &paths, int32_t contexts, const char *label = nullptr) {
    std::vector<std::vector<uint8_t>> files;
    for (const std::string &p : paths) {
        std::vector<uint8_t> d = ReadFile(p);
        if (d.size() > 4096)
            files.push_back(std::move(d));
    }
    if (files.empty()) {
        if (label == nullptr)
            std::printf("server pattern: no streams (run bench/make_streams.sh)\n");
        return;
    }
    // Every context starts at its own point of its file.
    std::vector<Stream> many(contexts);
    for (int32_t i = 0; i < contexts; ++i) {
        const std::vector<uint8_t> &f = files[static_cast<size_t>(i) % files.size()];
        const size_t offset = (static_cast<size_t>(i) * 7919u) % (f.size() / 2);
        many[i] = {f.data() + offset, f.data() + f.size(), f.data() + offset, MpegAudio_DecodeInit()};
    }
    // The same frames, each stream alone: a context of its own, warmed up
    // with two frames, then its frames one after another.
    std::vector<Stream> alone(many);
    for (Stream &a : alone)
        a.h = MpegAudio_DecodeInit();
    Feed(many, 2); // warm up
    // Passes of each kind in turn, so that both see the same load on a
    // shared machine; the fastest pass of each counts.
    const int32_t kRounds = 10;
    const int32_t kPasses = 7;
    double server = 0;
    double single = 0;
    for (int32_t pass = 0; pass < kPasses; ++pass) {
        const Run run = Feed(many, kRounds);
        server = std::max(server, run.frames / run.seconds);
        double frames = 0;
        double seconds = 0;
        for (Stream &a : alone) {
            std::vector<Stream> one(1, a);
            Feed(one, 2);
            const Run r = Feed(one, kRounds);
            a = one[0];
            frames += r.frames;
            seconds += r.seconds;
        }
        single = std::max(single, frames / seconds);
    }
    for (Stream &a : alone)
        MpegAudio_DecodeTerm(a.h);
    // What a frame costs more among the others than alone: the misses of a
    // context whose state (and stream) left the caches since its last
    // frame. The ratio falls as the decoding itself gets faster even where
    // this stays the same.
    const double extra = 1e6 / server - 1e6 / single;
    if (label != nullptr) {
        std::printf("%-22s %8.0f %8.0f %6.3f %6.2f\n", label, server, single, server / single, extra);
    } else {
        std::printf("server pattern: %d contexts over %zu files, one frame each in turn: %.0f frames/s\n", contexts,
                    files.size(), server);
        std::printf("single stream (the same frames, each stream alone): %.0f frames/s; server/single %.3f\n",
                    single, server / single);
        std::printf("a frame among the others: %.2f us more than alone\n", extra);
    }
    for (Stream &s : many)
        MpegAudio_DecodeTerm(s.h);
}

} // namespace

// argv[1]: another directory of benchmark streams; --each after it: only the
// server pattern at 1000 contexts, every stream on its own (which of them
// lose where the contexts share the caches).
int main(int argc, char **argv) {
    const std::string vectors = MPEGAUDIO_VECTORS_DIR;
    const std::string streams = argc > 1 ? argv[1] : MPEGAUDIO_BENCH_STREAMS_DIR;
    const bool each = argc > 2 && std::string(argv[2]) == "--each";
    const char *const names[] = {"l3-128.mp3",      "l3-320.mp3",           "l3-vbr.mp3", "l3-lsf-64.mp3",
                                 "l3-mono-64.mp3",  "l3-tonal-128.mp3",     "l3-transient-128.mp3",
                                 "l2-192.mp2",      "l2-lsf-96.mp2",        "l2-mono-96.mp2", "l1-384.mp1"};
    if (each) {
        std::printf("1000 contexts on one stream   server   single  ratio  extra (frames/s; us per frame)\n");
        for (const char *n : names)
            ServerPattern({streams + "/" + n}, 1000, n);
        return 0;
    }
    std::printf("decoder objects: Layer I %zu, Layer II %zu, Layer III %zu bytes\n", sizeof(CLayer1Decoder),
                sizeof(CLayer2Decoder), sizeof(CLayer3Decoder));
    ContextBytes("Layer I", ReadFile(vectors + "/l1-fl1.bit"));
    ContextBytes("Layer II", ReadFile(vectors + "/l2-fl10.bit"));
    ContextBytes("Layer III", ReadFile(vectors + "/l3-compl.bit"));
    ContextBytes("Layer III MPEG-2", ReadFile(vectors + "/M2L3_compl24.bit"));
    std::vector<std::string> paths;
    for (const char *n : names)
        paths.push_back(streams + "/" + n);
    // A few hundred contexts' state fits the processor's cache, a thousand
    // do not.
    for (int32_t contexts : {300, 1000})
        ServerPattern(paths, contexts);
    return 0;
}
