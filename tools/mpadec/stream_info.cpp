#include "stream_info.h"

#include <cstdint>
#include <vector>

#include "frame_scan.h"
#include "gapless.h"
#include "input_file.h"
#include "tags.h"
#include "vbr_header.h"

namespace mpadec {

namespace {

// Enough of the audio's start to find its first frames.
const size_t kProbeBytes = 64 * 1024;

int Fail(const std::string &message) {
    std::fprintf(stderr, "mpadec: %s\n", message.c_str());
    return 1;
}

// Tag text as it may be shown on a terminal: no control characters.
std::string Printable(const std::string &s) {
    std::string out;
    for (unsigned char c : s)
        out.push_back(c < 0x20 || c == 0x7F ? '?' : char(c));
    return out;
}

std::string Duration(double seconds) {
    const long long millis = static_cast<long long>(seconds * 1000.0 + 0.5);
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld (%.3f s)", millis / 60000, millis / 1000 % 60,
                  millis % 1000, double(millis) / 1000.0);
    return text;
}

} // namespace

int PrintStreamInfo(const std::string &input, std::FILE *out) {
    InputFile in;
    if (!in.Open(input))
        return Fail(in.error());

    TagText text;
    std::vector<std::string> tags;
    uint64_t audioEnd = UINT64_MAX;
    if (in.Seekable()) {
        const TrailingTags t = FindTrailingTags(
            [&in](uint64_t offset, void *buffer, size_t n) { return in.ReadAt(offset, buffer, n); }, in.Size(),
            true);
        audioEnd = t.audioEnd;
        if (t.apev2)
            tags.push_back("APEv2");
        if (t.lyrics3)
            tags.push_back("Lyrics3v2");
        if (t.id3v2)
            tags.push_back("ID3v2 (appended)");
        if (t.id3v1)
            tags.push_back("ID3v1");
        text = t.text;
    }

    // Tags at the start; their text comes before that of the tags at the end.
    TagText leading;
    std::vector<std::string> leadingTags;
    uint8_t header[kId3v2HeaderBytes];
    size_t got = in.Read(header, sizeof header);
    while (got == sizeof header && Id3v2TagBytes(header) != 0) {
        leadingTags.push_back("ID3v2." + std::to_string(header[3]));
        if (!ReadId3v2(header, in, &leading))
            break;
        got = in.Read(header, sizeof header);
    }
    leading.Complete(text);
    text = leading;
    tags.insert(tags.begin(), leadingTags.begin(), leadingTags.end());

    // The first frames.
    const uint64_t audioStart = in.Position() - got;
    std::vector<uint8_t> probe(header, header + got);
    if (got == sizeof header) {
        probe.resize(kProbeBytes);
        const size_t more = in.Read(probe.data() + got, kProbeBytes - got);
        probe.resize(got + more);
    }
    if (in.Failed())
        return Fail(in.error());
    if (audioEnd != UINT64_MAX && audioStart + probe.size() > audioEnd)
        probe.resize(audioStart < audioEnd ? static_cast<size_t>(audioEnd - audioStart) : 0);
    const bool probeIsAll = probe.size() < kProbeBytes || (audioEnd != UINT64_MAX && audioStart + probe.size() >= audioEnd);
    FoundFrame first;
    if (!FindFirstFrame(probe.data(), probe.size(), probeIsAll, &first))
        return Fail("'" + input + "': no MPEG audio frames found");
    const FrameHeaderInfo &h = first.header;
    const VbrHeader vbr = ParseVbrHeader(probe.data() + first.offset, first.length, h);

    long long frames = 0;
    double seconds = 0;
    std::string framesFrom;
    uint64_t audioBytes = 0;
    bool variable = vbr.kind == VbrHeader::kXing || vbr.kind == VbrHeader::kVbri;
    // A file much shorter than its header says was cut: count what is there.
    const bool cut = vbr.hasBytes && audioEnd != UINT64_MAX && (audioEnd - audioStart) < vbr.bytes / 2;
    if (vbr.hasFrames && !cut) {
        frames = vbr.frames;
        framesFrom = std::string(" (") + VbrKindName(vbr.kind) + " header)";
        const TrimWindow w = GaplessWindow(vbr, h);
        const double samples = w.keep != UINT64_MAX ? double(w.keep) : double(frames) * h.samples;
        seconds = samples / h.rateHz;
        audioBytes = vbr.hasBytes ? vbr.bytes : 0;
    } else {
        // Count them; a tag frame is left out of the count.
        const size_t skip = vbr.kind != VbrHeader::kNone ? first.offset + first.length : 0;
        std::vector<uint8_t> rest(probe.begin() + static_cast<long>(skip), probe.end());
        const FrameCount c = CountFrames(in, std::move(rest), audioStart + skip, audioEnd);
        if (c.readError)
            return Fail(in.error().empty() ? "cannot read '" + input + "'" : in.error());
        frames = c.frames;
        framesFrom = " (counted)";
        seconds = c.found ? double(c.samples) / h.rateHz : 0.0;
        audioBytes = c.bytes;
        variable = variable || c.variable;
    }

    static const char *const kLayers[4] = {"?", "I", "II", "III"};
    std::fprintf(out, "file:      %s\n", input.c_str());
    std::fprintf(out, "format:    %s Layer %s\n", VersionName(h), kLayers[h.layer & 3]);
    std::fprintf(out, "rate:      %d Hz\n", h.rateHz);
    if (variable) {
        if (audioBytes > 0 && seconds > 0)
            std::fprintf(out, "bit rate:  variable, %.0f kbit/s average\n", double(audioBytes) * 8 / seconds / 1000);
        else
            std::fprintf(out, "bit rate:  variable\n");
    } else if (h.kbps > 0) {
        std::fprintf(out, "bit rate:  %d kbit/s\n", h.kbps);
    } else {
        std::fprintf(out, "bit rate:  free format, %d kbit/s\n", FreeFormatKbps(h, first.freeBytes));
    }
    std::fprintf(out, "mode:      %s\n", ModeName(h.mode));
    std::fprintf(out, "frames:    %lld%s\n", frames, framesFrom.c_str());
    std::fprintf(out, "duration:  %s\n", Duration(seconds).c_str());
    if (vbr.hasLame)
        std::fprintf(out, "encoder:   %s (delay %d, padding %d samples)\n",
                     vbr.encoder.empty() ? "unknown" : vbr.encoder.c_str(), vbr.delay, vbr.padding);
    else if (vbr.lameCrcMismatch)
        std::fprintf(out, "encoder:   tag damaged (check word mismatch); delay and padding unknown\n");
    if (!tags.empty()) {
        std::string list;
        for (const std::string &t : tags)
            list += (list.empty() ? "" : ", ") + t;
        std::fprintf(out, "tags:      %s\n", list.c_str());
    }
    if (!text.title.empty())
        std::fprintf(out, "title:     %s\n", Printable(text.title).c_str());
    if (!text.artist.empty())
        std::fprintf(out, "artist:    %s\n", Printable(text.artist).c_str());
    if (!text.album.empty())
        std::fprintf(out, "album:     %s\n", Printable(text.album).c_str());
    return 0;
}

} // namespace mpadec
