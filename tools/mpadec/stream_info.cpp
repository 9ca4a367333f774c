/*
 * Opens the input, asks its reader for format, stream facts and tags, and prints them as labelled
 * lines without reading samples. Everything comes from one Input, which stays open until the last
 * tag is printed. Whether the length is known steers the report: without it, sizes, frame counts,
 * duration and segments are left out. Small helpers turn durations, version codes and tag text
 * into printable form.
 */
#include "stream_info.h"

#include <cstdint>

#include "input.h"

namespace mpadec {

namespace {

// Tag text as it may be shown on a terminal: no control characters.
std::string Printable(const char *s) {
    std::string out;
    for (; *s != 0; ++s) {
        // Where char is signed, bytes from 0x80 up would be negative and compare below 0x20;
        // unsigned, they pass unchanged and multi-byte text stays whole.
        const unsigned char c = static_cast<unsigned char>(*s);
        out.push_back(c < 0x20 || c == 0x7F ? '?' : char(c));
    }
    return out;
}

std::string Duration(double seconds) {
    // Rounded to whole milliseconds before splitting, so a carry reaches the minutes: 59.9996
    // gives 60000 and prints 1:00.000 (60.000 s). Minutes are not folded into hours.
    const long long millis = static_cast<long long>(seconds * 1000.0 + 0.5);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld (%.3f s)", millis / 60000, millis / 1000 % 60,
                  millis % 1000, double(millis) / 1000.0);
    return text;
}

const char *VersionName(int32_t version) {
    return version == 10 ? "MPEG-1" : version == 20 ? "MPEG-2" : version == 25 ? "MPEG-2.5" : "MPEG-?";
}

} // namespace

int PrintStreamInfo(const std::string &input, const DecodeOptions &options, std::FILE *out) {
    Input in;
    if (!in.Open(input)) {
        std::fprintf(stderr, "mpadec: %s\n", in.error().c_str());
        return 1;
    }
    MpegAudioFormat f = {};
    MpegAudioStreamInfo s = {};
    MpegAudioReader_GetFormat(in.reader(), &f);
    MpegAudioReader_GetStreamInfo(in.reader(), &s);
    // A negative length means unknown; zero is a known length.
    const bool known = f.length >= 0;

    // Entry 0 also catches odd values: the mask below keeps the index within the four entries.
    static const char *const kLayers[4] = {"?", "I", "II", "III"};
    std::fprintf(out, "file:      %s\n", input.c_str());
    std::fprintf(out, "format:    %s Layer %s\n", VersionName(f.version), kLayers[f.layer & 3]);
    std::fprintf(out, "rate:      %d Hz\n", f.sample_rate);
    std::fprintf(out, "channels:  %d (%s)\n", f.channels, f.channels == 1 ? "mono" : "stereo");
    if (options.type != OutputType::kInt16 || options.channels != 0 || options.raw) {
        const int32_t channels = options.channels != 0 ? options.channels : f.channels;
        std::string text = std::string(OutputTypeName(options.type)) + (options.raw ? " raw" : " WAV") +
                           (channels == 1 ? ", mono" : ", stereo");
        if (channels != f.channels)
            text += channels == 1 ? " (the two channels mixed)" : " (the one channel in both)";
        if (known) {
            // Sample data only, without a header: 1000 sample frames in stereo at two bytes a
            // sample make 4000.
            const int64_t bytes = f.length * channels * OutputBytes(options.type);
            text += ", " + std::to_string(bytes) + " bytes of samples";
            if (!options.raw && WavHeader(PcmFormat{options.type, uint32_t(f.sample_rate), uint16_t(channels)},
                                          bytes, true).IsRf64(bytes))
                text += " (RF64: over 4 GiB)";
        }
        std::fprintf(out, "output:    %s\n", text.c_str());
    }
    // The order matters: an unknown length comes first, as no figure is printed then, and free
    // format is named even if the stream is variable too.
    if (!known)
        std::fprintf(out, "bit rate:  %s\n", s.vbr ? "variable" : "unknown (the input cannot seek)");
    else if (s.free_format)
        std::fprintf(out, "bit rate:  free format, %d kbit/s\n", s.bitrate);
    else if (s.vbr)
        std::fprintf(out, "bit rate:  variable, %d kbit/s average\n", s.bitrate);
    else
        std::fprintf(out, "bit rate:  %d kbit/s\n", s.bitrate);
    if (known) {
        std::fprintf(out, "frames:    %lld\n", static_cast<long long>(s.frames));
        std::fprintf(out, "length:    %lld samples\n", static_cast<long long>(f.length));
        const double seconds = f.sample_rate > 0 ? double(f.length) / f.sample_rate : 0;
        std::fprintf(out, "duration:  %s\n", Duration(seconds).c_str());
        std::fprintf(out, "segments:  %d\n", s.segments);
    } else {
        std::fprintf(out, "length:    unknown (the input cannot seek)\n");
    }
    // A delay of zero or more prints the line even without a name; a negative one leaves just the
    // name, if there is one. The precision stops printing at the array's size, so the name needs
    // no terminator.
    if (s.encoder_delay >= 0)
        std::fprintf(out, "encoder:   %.*s (delay %d, padding %d samples)\n", int(sizeof s.encoder),
                     s.encoder[0] != 0 ? s.encoder : "unknown", s.encoder_delay, s.encoder_padding);
    else if (s.encoder[0] != 0)
        std::fprintf(out, "encoder:   %.*s\n", int(sizeof s.encoder), s.encoder);

    static const struct {
        int32_t field;
        const char *label;
    } kFields[] = {{MPEGAUDIO_TAG_TITLE, "title:     "}, {MPEGAUDIO_TAG_ARTIST, "artist:    "},
                   {MPEGAUDIO_TAG_ALBUM, "album:     "}, {MPEGAUDIO_TAG_YEAR, "year:      "},
                   {MPEGAUDIO_TAG_TRACK, "track:     "}, {MPEGAUDIO_TAG_GENRE, "genre:     "},
                   {MPEGAUDIO_TAG_COMMENT, "comment:   "}};
    // Printed in table order; a field with a null text gets no line.
    for (const auto &t : kFields)
        if (const char *text = MpegAudioReader_GetTag(in.reader(), t.field))
            std::fprintf(out, "%s%s\n", t.label, Printable(text).c_str());
    return 0;
}

} // namespace mpadec
