// mpadec: decodes an MPEG audio file to a 16-bit stereo WAV file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode_file.h"
#include "frame_scan.h"
#include "mpegaudio.h"

namespace {

const char kUsage[] =
    "usage: mpadec [options] INPUT\n"
    "Decodes an MPEG-1/MPEG-2 audio file (Layer I, II or III) to 16-bit stereo PCM.\n"
    "\n"
    "  -o, --output FILE  write to FILE (default: INPUT with .wav); '-' is standard output\n"
    "      --raw          write headerless interleaved s16le instead of WAV\n"
    "      --info         print the stream's format, frame count and duration; decode nothing\n"
    "  -q, --quiet        print nothing but errors\n"
    "  -h, --help         show this help\n";

struct Options {
    std::string input;
    std::string output;
    bool info = false;
    mpadec::DecodeOptions decode;
};

int Fail(const std::string &message) {
    std::fprintf(stderr, "mpadec: %s\n", message.c_str());
    return 1;
}

std::string DefaultOutput(const std::string &input) {
    const size_t slash = input.find_last_of('/');
    const size_t dot = input.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return input.substr(0, dot) + ".wav";
    return input + ".wav";
}

// 0 on success, 2 on a usage error (message printed).
int ParseArgs(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "mpadec: %s needs a file name\n%s", a.c_str(), kUsage);
                return 2;
            }
            o->output = argv[++i];
        } else if (a == "--raw") {
            o->decode.raw = true;
        } else if (a == "--info") {
            o->info = true;
        } else if (a == "-q" || a == "--quiet") {
            o->decode.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "mpadec: unknown option '%s'\n%s", a.c_str(), kUsage);
            return 2;
        } else if (o->input.empty()) {
            o->input = a;
        } else {
            std::fprintf(stderr, "mpadec: more than one input given ('%s')\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (o->input.empty()) {
        std::fprintf(stderr, "mpadec: no input file\n%s", kUsage);
        return 2;
    }
    if (o->output.empty())
        o->output = DefaultOutput(o->input);
    return 0;
}

int PrintInfo(const std::string &input) {
    std::FILE *f = std::fopen(input.c_str(), "rb");
    if (f == nullptr)
        return Fail("cannot read '" + input + "': " + std::strerror(errno));
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError)
        return Fail("cannot read '" + input + "'");
    const mpadec::StreamSummary s = mpadec::ScanStream(data.data(), data.size());
    if (!s.found)
        return Fail("'" + input + "': no MPEG audio frames found");

    // The first frame's description as the library reads it.
    MpegAudioInfo info = {};
    MpegAudioHeader header = {};
    MpegAudioHandle h = MpegAudio_DecodeInit();
    const uint8_t *p = data.data() + s.firstFrameOffset;
    const bool known = h != nullptr && MpegAudio_DecodeInfo(h, &p, data.data() + data.size(), &info, &header) == 1;
    MpegAudio_DecodeTerm(h);
    const mpadec::FrameHeaderInfo &fh = s.first;
    const int layer = known ? info.layer : fh.layer;
    const int rate = known ? info.sampling_rate : fh.rateHz;
    const int kbps = known ? info.bitrate : fh.kbps;
    const int mode = known ? header.mode : fh.mode;
    const double seconds = rate > 0 ? double(s.samples) / rate : 0.0;
    const long long whole = static_cast<long long>(seconds);

    static const char *const kLayers[4] = {"?", "I", "II", "III"};
    std::printf("file:      %s\n", input.c_str());
    std::printf("format:    %s Layer %s\n", mpadec::VersionName(fh.ID), kLayers[layer & 3]);
    std::printf("rate:      %d Hz\n", rate);
    if (kbps > 0)
        std::printf("bit rate:  %d kbit/s\n", kbps);
    else
        std::printf("bit rate:  free format\n");
    std::printf("mode:      %s\n", mpadec::ModeName(mode));
    std::printf("frames:    %lld\n", s.frames);
    std::printf("duration:  %lld:%02lld.%03lld (%.3f s)\n", whole / 60, whole % 60,
                static_cast<long long>((seconds - double(whole)) * 1000.0), seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (int r = ParseArgs(argc, argv, &options))
        return r;
    if (options.info)
        return PrintInfo(options.input);
    const mpadec::DecodeReport report = mpadec::DecodeFile(options.input, options.output, options.decode);
    if (!report.ok)
        return Fail(report.error);
    if (report.fatalError != 0)
        std::fprintf(stderr, "mpadec: '%s': decoding stopped at byte %lld (error %d)\n", options.input.c_str(),
                     report.fatalOffset, report.fatalError);
    if (!options.decode.quiet && options.output != "-")
        std::fprintf(stderr, "mpadec: %s: %lld frames, %lld sample frames at %d Hz -> %s\n", options.input.c_str(),
                     report.frames, report.pcmBytes / 4, report.rateHz, options.output.c_str());
    return report.fatalError != 0 ? 1 : 0;
}
