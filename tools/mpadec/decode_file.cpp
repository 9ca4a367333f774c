#include "decode_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_scan.h"
#include "mpegaudio.h"
#include "output_file.h"

namespace mpadec {

namespace {

const size_t kReadChunk = 64 * 1024;
// More than any frame can be: with this much input and no progress, what is
// held contains no decodable frame start.
const size_t kStallLimit = 64 * 1024;
const size_t kKeepOnStall = 8 * 1024;
const size_t kOutputRoom = 4608 * 16;

struct HandleCloser {
    void operator()(MpegAudioContext *h) const { MpegAudio_DecodeTerm(h); }
};

struct FileCloser {
    void operator()(std::FILE *f) const {
        if (f != nullptr && f != stdin)
            std::fclose(f);
    }
};

} // namespace

DecodeReport DecodeFile(const std::string &input, const std::string &output, const DecodeOptions &options) {
    DecodeReport report;
    std::unique_ptr<std::FILE, FileCloser> in(input == "-" ? stdin : std::fopen(input.c_str(), "rb"));
    if (!in) {
        report.error = "cannot read '" + input + "': " + std::strerror(errno);
        return report;
    }
    std::unique_ptr<MpegAudioContext, HandleCloser> handle(MpegAudio_DecodeInit());
    if (!handle) {
        report.error = "out of memory";
        return report;
    }

    OutputFile out;
    bool opened = false;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> pcm(kOutputRoom);
    long long offset = 0; // stream offset of buffer[0]
    bool eof = false;

    for (;;) {
        if (!eof && buffer.size() < kReadChunk) {
            const size_t old = buffer.size();
            buffer.resize(old + kReadChunk);
            const size_t got = std::fread(buffer.data() + old, 1, kReadChunk, in.get());
            buffer.resize(old + got);
            if (got == 0) {
                if (std::ferror(in.get())) {
                    report.error = "cannot read '" + input + "': " + std::strerror(errno);
                    out.Discard();
                    return report;
                }
                eof = true;
            }
        }

        const uint8_t *read = buffer.data();
        const uint8_t *end = buffer.data() + buffer.size();
        uint8_t *write = pcm.data();
        int32_t consumed = 0, produced = 0;
        const int32_t frames = MpegAudio_Decode(handle.get(), &read, end, &consumed, &write,
                                                pcm.data() + pcm.size(), &produced);
        const size_t used = static_cast<size_t>(read - buffer.data());
        const size_t written = static_cast<size_t>(write - pcm.data());
        if (frames > 0)
            report.frames += frames;

        if (written > 0) {
            if (!opened) {
                // The rate of the frames just decoded, which lie in the bytes consumed.
                const StreamSummary decoded = ScanStream(buffer.data(), used);
                if (decoded.found) {
                    report.rateHz = decoded.first.rateHz;
                } else {
                    MpegAudioInfo info = {};
                    const uint8_t *p = read;
                    if (MpegAudio_DecodeInfo(handle.get(), &p, end, &info, nullptr) == 1)
                        report.rateHz = info.sampling_rate;
                }
                if (!out.Open(output)) {
                    report.error = out.error();
                    return report;
                }
                opened = true;
                if (!options.raw) {
                    uint8_t header[44];
                    MakeWavHeader(header, static_cast<uint32_t>(report.rateHz), out.Seekable() ? 0 : 0xFFFFFFFFu);
                    if (!out.Write(header, sizeof header)) {
                        report.error = out.error();
                        return report;
                    }
                }
            }
            if (!out.Write(pcm.data(), written)) {
                report.error = out.error();
                return report;
            }
            report.pcmBytes += static_cast<long long>(written);
        }

        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(used));
        offset += static_cast<long long>(used);
        if (frames > 0 || used > 0)
            continue;

        const int32_t fatal = MpegAudio_DecodeGetFatalError(handle.get());
        if (fatal != 0) {
            report.fatalError = fatal;
            report.fatalOffset = offset;
            break;
        }
        if (eof)
            break;
        if (buffer.size() >= kStallLimit) {
            // Nothing decodable in what is held: keep only its tail.
            const size_t drop = buffer.size() - kKeepOnStall;
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(drop));
            offset += static_cast<long long>(drop);
        }
    }

    if (report.frames == 0 || !opened) {
        out.Discard();
        report.error = report.frames == 0 ? "'" + input + "': no MPEG audio frames found"
                                          : "'" + input + "': no audio decoded";
        return report;
    }
    if (!options.raw && out.Seekable()) {
        uint8_t header[44];
        const long long dataBytes = report.pcmBytes > 0xFFFFFFF0LL ? 0xFFFFFFF0LL : report.pcmBytes;
        MakeWavHeader(header, static_cast<uint32_t>(report.rateHz), static_cast<uint32_t>(dataBytes));
        if (!out.Rewrite(header, sizeof header)) {
            report.error = out.error();
            return report;
        }
    }
    if (!out.Commit()) {
        report.error = out.error();
        return report;
    }
    report.ok = true;
    return report;
}

} // namespace mpadec
