#include "decode_file.h"

#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "gapless.h"
#include "input_file.h"
#include "mpegaudio.h"
#include "output_file.h"
#include "progress.h"
#include "tags.h"

namespace mpadec {

namespace {

const size_t kReadChunk = 64 * 1024;
// Bytes of a pipe held back from the decoder until the input ends, so that
// tags at the end are recognised before any of their bytes reach it.
const size_t kPipeHoldBack = 64 * 1024;
// More than any frame can be: with this much input and no progress, what is
// held contains no decodable frame start.
const size_t kStallLimit = 64 * 1024;
const size_t kKeepOnStall = 8 * 1024;
const size_t kOutputRoom = 4608 * 16;
// Longest Layer III frame (free format aside, whose length is measured): the
// search for the start of a frame that ended at a known position looks back
// this far.
const size_t kMaxFrameBytes = 2881;
// Damaged frames reported one by one; a file broken throughout says so once.
const int kDamageReports = 20;

struct HandleCloser {
    void operator()(MpegAudioContext *h) const { MpegAudio_DecodeTerm(h); }
};

// The same file reached under two names.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return a != "-" && b != "-" && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
}

class FileDecoder {
public:
    FileDecoder(const std::string &input, const std::string &output, const DecodeOptions &options,
                ProgressMeter &progress)
        : m_input(input), m_output(output), m_options(options), m_progress(progress), m_pcm(kOutputRoom) {}

    DecodeReport Run();

private:
    bool Fill(size_t wanted);
    void Drop(uint64_t n);
    size_t Held() const { return m_buf.size() - m_head; }
    const uint8_t *Data() const { return m_buf.data() + m_head; }
    uint64_t OffsetOf(const uint8_t *p) const { return m_bufOffset + static_cast<uint64_t>(p - m_buf.data()); }

    void SkipLeadingTags();
    void ReadVbrFrame();
    void TrimPipeTail();
    bool Emit(const uint8_t *pcm, size_t bytes);
    bool EmitSilence(size_t bytes);
    bool OpenOutput();
    // After a call that latched an error; false when decoding must stop.
    bool Recover(int32_t fatal, const uint8_t *read, const uint8_t *end, const uint8_t *callStart, size_t *skip);
    void Note(const std::string &text) { m_progress.Message("mpadec: " + m_input + ": " + text); }
    DecodeReport Fail(const std::string &error);

    const std::string m_input, m_output;
    const DecodeOptions m_options;
    ProgressMeter &m_progress;
    DecodeReport m_report;
    InputFile m_in;
    OutputFile m_out;
    bool m_opened = false;
    std::unique_ptr<MpegAudioContext, HandleCloser> m_handle;

    std::vector<uint8_t> m_buf;  // input held; bytes before m_head are used up
    size_t m_head = 0;
    uint64_t m_bufOffset = 0;    // file offset of m_buf[0]
    uint64_t m_readLimit = UINT64_MAX;  // file offset where the audio ends
    bool m_eof = false;
    bool m_tailKnown = false;    // the end of the audio is known and applied

    FoundFrame m_first;
    bool m_firstFound = false;
    size_t m_frameOutput = 4608; // PCM bytes of one frame
    PcmTrimmer m_trimmer;
    bool m_recovering = false;   // reset after damage, no output since
    std::vector<uint8_t> m_pcm;
};

// Reads until wanted bytes are held or the input (or the audio) ends.
bool FileDecoder::Fill(size_t wanted) {
    while (!m_eof && Held() < wanted) {
        if (m_head > 0 && m_head >= m_buf.size() / 2) {
            m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<long>(m_head));
            m_bufOffset += m_head;
            m_head = 0;
        }
        const bool ended = AppendChunk(m_in, m_buf, m_bufOffset + m_buf.size(), m_readLimit, kReadChunk);
        if (m_in.Failed())
            return false;
        if (ended)
            m_eof = true;
    }
    return true;
}

// Uses up n bytes from the head, reading past what is held if need be.
void FileDecoder::Drop(uint64_t n) {
    m_progress.Advance(n, 0, 0);
    if (n <= Held()) {
        m_head += static_cast<size_t>(n);
        return;
    }
    const uint64_t beyond = n - Held();
    m_bufOffset += m_buf.size() + beyond;
    m_buf.clear();
    m_head = 0;
    if (m_in.Seekable() && m_readLimit != UINT64_MAX && m_bufOffset >= m_readLimit) {
        m_eof = true;
        return;
    }
    if (!m_in.Skip(beyond))
        m_eof = true;
}

void FileDecoder::SkipLeadingTags() {
    for (;;) {
        if (!Fill(kId3v2HeaderBytes) || Held() < kId3v2HeaderBytes)
            return;
        const uint64_t bytes = Id3v2TagBytes(Data());
        if (bytes == 0)
            return;
        Drop(bytes);
    }
}

// A Xing/Info or VBRI frame first in the stream describes it; it is taken
// out before the decoder sees it.
void FileDecoder::ReadVbrFrame() {
    if (!Fill(kReadChunk))
        return;
    m_firstFound = FindFirstFrame(Data(), Held(), m_eof, &m_first);
    if (!m_firstFound)
        return;
    m_frameOutput = static_cast<size_t>(m_first.header.samples) * 4;
    const VbrHeader v = ParseVbrHeader(Data() + m_first.offset, m_first.length, m_first.header);
    if (v.kind == VbrHeader::kNone)
        return;
    m_report.vbr = v;
    Drop(m_first.offset + m_first.length);
    if (m_options.gapless) {
        const TrimWindow w = GaplessWindow(v, m_first.header);
        m_trimmer = PcmTrimmer(w);
        m_report.trimmed = w.trims();
    }
}

// A pipe's tags at the end are recognised in what was held back.
void FileDecoder::TrimPipeTail() {
    const uint8_t *data = Data();
    const uint64_t held = Held();
    const ReadAtFn readAt = [data, held](uint64_t offset, void *buffer, size_t n) {
        if (offset > held || n > held - offset)
            return false;
        std::memcpy(buffer, data + offset, n);
        return true;
    };
    const TrailingTags t = FindTrailingTags(readAt, held, false);
    m_buf.resize(m_head + static_cast<size_t>(t.audioEnd));
    m_tailKnown = true;
}

bool FileDecoder::OpenOutput() {
    if (m_opened)
        return true;
    if (m_options.null) {
        m_out.OpenNull();
    } else if (!m_out.Open(m_output)) {
        m_report.error = m_out.error();
        return false;
    }
    m_opened = true;
    if (m_options.raw)
        return true;
    uint8_t header[44];
    MakeWavHeader(header, static_cast<uint32_t>(m_report.rateHz), m_out.Seekable() ? 0 : 0xFFFFFFFFu);
    if (!m_out.Write(header, sizeof header)) {
        m_report.error = m_out.error();
        return false;
    }
    return true;
}

// Writes decoded PCM, the part of it that the gapless window keeps.
bool FileDecoder::Emit(const uint8_t *pcm, size_t bytes) {
    size_t offset = 0, kept = 0;
    m_trimmer.Clip(bytes, &offset, &kept);
    if (kept == 0)
        return true;
    if (!OpenOutput())
        return false;
    if (!m_out.Write(pcm + offset, kept)) {
        m_report.error = m_out.error();
        return false;
    }
    m_report.sampleFrames += static_cast<long long>(kept / 4);
    return true;
}

bool FileDecoder::EmitSilence(size_t bytes) {
    static const uint8_t kZeros[4608] = {};
    while (bytes > 0) {
        const size_t n = bytes < sizeof kZeros ? bytes : sizeof kZeros;
        if (!Emit(kZeros, n))
            return false;
        bytes -= n;
    }
    return true;
}

bool FileDecoder::Recover(int32_t fatal, const uint8_t *read, const uint8_t *end, const uint8_t *callStart,
                          size_t *skip) {
    *skip = 0;
    if (fatal == MPEGAUDIO_E_NOMEMORY) {
        m_report.error = "'" + m_input + "': out of memory";
        return false;
    }
    // A check-word mismatch refuses the frame, which still stands at the
    // read position; the other errors let it through, so it ends there.
    const bool refused = fatal == MPEGAUDIO_E_CRC;
    const uint8_t *frame = read;
    if (refused) {
        while (frame + 1 < end && !(frame[0] == 0xFF && (frame[1] & 0xF0) == 0xF0))
            ++frame;
    } else {
        // The frame that ends at the read position.
        FrameHeaderInfo h;
        const size_t behind = static_cast<size_t>(read - callStart);
        const size_t longest = m_first.freeBytes > 0 ? static_cast<size_t>(m_first.freeBytes) + 4 : kMaxFrameBytes;
        for (size_t back = 4; back <= behind && back <= longest; ++back)
            if (ParseFrameHeader(read - back, &h) &&
                static_cast<size_t>(FrameBytes(h, SameKind(h, m_first.header) ? m_first.freeBytes : 0)) == back) {
                frame = read - back;
                break;
            }
    }
    const long long offset = static_cast<long long>(OffsetOf(frame));
    ++m_report.damaged;
    char where[64];
    std::snprintf(where, sizeof where, "%lld", offset);
    if (m_options.strict) {
        m_report.fatalError = fatal;
        m_report.fatalOffset = offset;
        Note(std::string(FatalErrorName(fatal)) + " in the frame at byte " + where + "; stopped (--strict)");
        return false;
    }
    if (m_report.damaged <= kDamageReports)
        Note(std::string(FatalErrorName(fatal)) + " in the frame at byte " + where + "; skipped");
    if (m_report.damaged == kDamageReports)
        Note("more damaged frames are counted but not reported one by one");
    ++m_report.framesLost;
    if (refused) {
        // Silence in its place keeps the timing.
        if (!EmitSilence(m_frameOutput))
            return false;
        *skip = static_cast<size_t>(frame - read) + 1; // past its sync word
    }
    MpegAudio_DecodeReset(m_handle.get());
    m_recovering = true;
    return true;
}

DecodeReport FileDecoder::Fail(const std::string &error) {
    m_out.Discard();
    m_report.ok = false;
    if (m_report.error.empty())
        m_report.error = error;
    return m_report;
}

DecodeReport FileDecoder::Run() {
    if (!m_options.null && m_output != "-" && SameFile(m_input, m_output))
        return Fail("'" + m_output + "' is the input; not overwriting it");
    if (!m_options.null && m_output == "-" && ::isatty(STDOUT_FILENO) == 1)
        return Fail("not writing audio to a terminal; name an output with -o");
    if (!m_in.Open(m_input))
        return Fail(m_in.error());
    m_handle.reset(MpegAudio_DecodeInit());
    if (!m_handle)
        return Fail("out of memory");
    if (m_in.Seekable()) {
        m_progress.AddTotalBytes(m_in.Size());
        InputFile &in = m_in;
        const TrailingTags t = FindTrailingTags(
            [&in](uint64_t offset, void *buffer, size_t n) { return in.ReadAt(offset, buffer, n); }, m_in.Size(),
            false);
        m_readLimit = t.audioEnd;
        m_tailKnown = true;
        m_progress.Advance(m_in.Size() - t.audioEnd, 0, 0);
    }

    SkipLeadingTags();
    ReadVbrFrame();
    if (m_in.Failed())
        return Fail(m_in.error());
    if (m_firstFound)
        m_report.rateHz = m_first.header.rateHz;

    for (;;) {
        if (!Fill(m_tailKnown ? kReadChunk : kPipeHoldBack + kReadChunk))
            return Fail(m_in.error());
        if (!m_tailKnown && m_eof)
            TrimPipeTail();
        size_t feed = Held();
        if (!m_tailKnown)
            feed = feed > kPipeHoldBack ? feed - kPipeHoldBack : 0;

        const uint8_t *start = Data();
        const uint8_t *read = start;
        const uint8_t *end = start + feed;
        uint8_t *write = m_pcm.data();
        int32_t consumed = 0, produced = 0;
        const int32_t frames = feed > 0 ? MpegAudio_Decode(m_handle.get(), &read, end, &consumed, &write,
                                                           m_pcm.data() + m_pcm.size(), &produced)
                                        : 0;
        size_t used = static_cast<size_t>(read - start);
        size_t written = static_cast<size_t>(write - m_pcm.data());
        const int32_t fatal = MpegAudio_DecodeGetFatalError(m_handle.get());
        if (frames > 0)
            m_report.frames += frames;

        if (written > 0 && !m_opened && !m_firstFound) {
            // The rate of the frames just decoded.
            FoundFrame f;
            if (FindFirstFrame(start, used, true, &f)) {
                m_report.rateHz = f.header.rateHz;
                m_frameOutput = static_cast<size_t>(f.header.samples) * 4;
            } else {
                MpegAudioInfo info = {};
                const uint8_t *p = read;
                if (MpegAudio_DecodeInfo(m_handle.get(), &p, end, &info, nullptr) == 1)
                    m_report.rateHz = info.sampling_rate;
            }
        }
        if (m_recovering && frames > 0) {
            // Frames after a reset whose main data lay before it give no
            // output: silence keeps the timing.
            const size_t expected = static_cast<size_t>(frames) * m_frameOutput;
            if (written < expected) {
                m_report.framesLost += static_cast<long long>((expected - written) / m_frameOutput);
                if (!EmitSilence(expected - written))
                    return Fail(m_report.error);
            }
            if (written > 0)
                m_recovering = false;
        }
        size_t skip = 0;
        if (fatal != 0 && fatal != MPEGAUDIO_E_CRC && frames > 0 &&
            written == static_cast<size_t>(frames) * m_frameOutput) {
            // The frame that latched the error went through: it is the last
            // one written, and its samples are not to be trusted.
            std::memset(m_pcm.data() + written - m_frameOutput, 0, m_frameOutput);
        }
        if (!Emit(m_pcm.data(), written))
            return Fail(m_report.error);
        if (fatal != 0 && !Recover(fatal, read, end, start, &skip))
            return Fail(m_report.error.empty() ? "'" + m_input + "': damaged stream" : m_report.error);
        used += skip;
        m_head += used;
        m_progress.Advance(used, static_cast<uint64_t>(written / 4), m_report.rateHz);
        m_progress.Tick();
        if (frames > 0 || used > 0)
            continue;

        if (m_eof && m_tailKnown)
            break;
        if (Held() >= kStallLimit + (m_tailKnown ? 0 : kPipeHoldBack)) {
            // Nothing decodable in what is held: keep only its tail.
            const size_t drop = feed > kKeepOnStall ? feed - kKeepOnStall : 0;
            m_head += drop;
            m_progress.Advance(drop, 0, 0);
        }
    }

    if (m_report.frames == 0) {
        static const char *const kLayers[4] = {"?", "I", "II", "III"};
        if (m_report.vbr.kind != VbrHeader::kNone)
            return Fail("'" + m_input + "': no audio frames after its " + VbrKindName(m_report.vbr.kind) + " header");
        if (m_firstFound)
            return Fail("'" + m_input + "': none of its frames could be decoded (" + VersionName(m_first.header) +
                        " Layer " + kLayers[m_first.header.layer & 3] +
                        (m_report.damaged > 0 ? "; " + std::to_string(m_report.damaged) + " damaged" : std::string()) +
                        ")");
        return Fail("'" + m_input + "': no MPEG audio frames found");
    }
    // Headers alone in other data, which the decoder steps over as frames
    // without output: no audio there either.
    if (m_report.sampleFrames == 0 && !m_firstFound && m_report.damaged == 0)
        return Fail("'" + m_input + "': no MPEG audio frames found");
    if (!OpenOutput())
        return Fail(m_report.error);
    if (!m_options.raw && m_out.Seekable()) {
        uint8_t header[44];
        const long long bytes = m_report.sampleFrames * 4;
        // Past 4 GiB the sizes are left at their largest (RIFF size = data + 36).
        const long long dataBytes = bytes > 0xFFFFFFD8LL ? 0xFFFFFFD8LL : bytes;
        MakeWavHeader(header, static_cast<uint32_t>(m_report.rateHz), static_cast<uint32_t>(dataBytes));
        if (!m_out.Rewrite(header, sizeof header))
            return Fail(m_out.error());
    }
    if (!m_out.Commit())
        return Fail(m_out.error());
    m_report.ok = true;
    return m_report;
}

} // namespace

const char *FatalErrorName(int32_t code) {
    switch (code) {
    case MPEGAUDIO_E_HUFFMAN:
        return "broken Huffman data";
    case MPEGAUDIO_E_BOUND:
        return "invalid joint-stereo bound";
    case MPEGAUDIO_E_RESERVOIR:
        return "main data beyond the bit reservoir";
    case MPEGAUDIO_E_BLOCKTYPE:
        return "invalid block type";
    case MPEGAUDIO_E_NOMEMORY:
        return "out of memory";
    case MPEGAUDIO_E_OUTPUT:
        return "no room for output";
    case MPEGAUDIO_E_CRC:
        return "CRC mismatch";
    default:
        return "decoding error";
    }
}

DecodeReport DecodeFile(const std::string &input, const std::string &output, const DecodeOptions &options,
                        ProgressMeter &progress) {
    FileDecoder decoder(input, output, options, progress);
    return decoder.Run();
}

} // namespace mpadec
