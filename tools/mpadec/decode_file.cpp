#include "decode_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "input.h"
#include "output_file.h"
#include "progress.h"
#include "sample_source.h"

namespace mpadec {

namespace {

const int64_t kChunkFrames = 4096;
// Damaged frames reported one by one; a file broken throughout says so once.
const int64_t kDamageReports = 20;
// Past 4 GiB the WAV sizes are left at their largest (RIFF size = data + 36).
const long long kMaxWavData = 0xFFFFFFD8LL;

// The same file reached under two names.
bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return a != "-" && b != "-" && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && S_ISREG(sa.st_mode);
}

bool BigEndianHost() {
    const uint16_t one = 1;
    return *reinterpret_cast<const uint8_t *>(&one) == 0;
}

uint32_t WavDataBytes(long long bytes) { return static_cast<uint32_t>(bytes > kMaxWavData ? kMaxWavData : bytes); }

std::string Seconds(long long sampleFrames, int rateHz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", rateHz > 0 ? double(sampleFrames) / rateHz : 0.0);
    return text;
}

std::string FormatName(int rateHz, int channels) {
    return std::to_string(rateHz) + " Hz " + (channels == 1 ? "mono" : "stereo");
}

class FileDecoder {
public:
    FileDecoder(const std::string &input, const std::string &output, const DecodeOptions &options,
                ProgressMeter &progress)
        : m_input(input), m_output(output), m_options(options), m_progress(progress) {}

    DecodeReport Run();

private:
    bool OpenOutput();
    // Sets the range from the options and moves to its start: by seeking,
    // or on an input that cannot seek by reading up to it.
    bool GoToStart();
    // The error for a start beyond the stream's total sample frames
    // (-1: not told).
    bool PastTheEnd(int64_t total);
    // Follows the reader's format where nothing is written yet.
    void TakeFormat();
    bool Write(const int16_t *pcm, int64_t frames);
    // Decodes the range with several readers when the options ask for
    // threads and the input allows it.
    bool UseParallel();
    // Reports the damaged frames met since the last call.
    void ReportDamage();
    void UpdateProgress(int64_t frames, bool done);
    // Read met a new format; false when the output cannot follow it.
    bool FormatChanged();
    void Note(const std::string &text) { m_progress.Message("mpadec: " + m_input + ": " + text); }
    DecodeReport Fail(const std::string &error);

    const std::string m_input, m_output;
    const DecodeOptions m_options;
    ProgressMeter &m_progress;
    DecodeReport m_report;
    Input m_in;
    MpegAudioReader *m_reader = nullptr;
    std::unique_ptr<SampleSource> m_source; // the reader itself, or readers of its ranges
    const SampleSettings m_samples;         // as written: 16-bit, the stream's channels
    OutputFile m_out;
    bool m_opened = false;

    int64_t m_length = -1;       // sample frames in all, when known
    int64_t m_start = 0;         // the sample frame the output begins at
    int64_t m_want = -1;         // sample frames to write at most; -1: to the end
    int64_t m_outLength = -1;    // sample frames the output holds, when known up front
    uint64_t m_takenAtStart = 0; // standard input: bytes taken by the time the start was reached
    int m_rate = 0;              // of the samples now read
    int m_channels = 0;          // the stream's, now
    int m_outChannels = 0;       // written, now
    double m_seconds = 0;        // of the samples written
    int64_t m_damageSeen = 0;
    uint64_t m_bytesAdvanced = 0; // input bytes given to the progress meter
    int16_t m_pcm[2 * kChunkFrames] = {};
};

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
    // The length up front when the reader knows it; else patched at the
    // end, or left unknown where the output cannot seek.
    uint32_t dataBytes = m_out.Seekable() ? 0 : 0xFFFFFFFFu;
    if (m_outLength >= 0)
        dataBytes = WavDataBytes(m_outLength * m_outChannels * 2);
    uint8_t header[44];
    MakeWavHeader(header, static_cast<uint32_t>(m_rate), static_cast<uint16_t>(m_outChannels), dataBytes);
    if (!m_out.Write(header, sizeof header)) {
        m_report.error = m_out.error();
        return false;
    }
    return true;
}

bool FileDecoder::Write(const int16_t *pcm, int64_t frames) {
    if (!OpenOutput())
        return false;
    int64_t samples = frames * m_channels;
    const bool widen = m_channels == 1 && m_outChannels == 2;
    if (widen || BigEndianHost()) {
        std::copy(pcm, pcm + samples, m_pcm);
        pcm = m_pcm;
    }
    if (widen) {
        // In place, from the back.
        for (int64_t i = frames - 1; i >= 0; --i)
            m_pcm[2 * i] = m_pcm[2 * i + 1] = m_pcm[i];
        samples = frames * 2;
    }
    if (BigEndianHost()) {
        for (int64_t i = 0; i < samples; ++i) {
            const uint16_t v = static_cast<uint16_t>(m_pcm[i]);
            m_pcm[i] = static_cast<int16_t>(v << 8 | v >> 8);
        }
    }
    if (!m_out.Write(pcm, static_cast<size_t>(samples) * 2)) {
        m_report.error = m_out.error();
        return false;
    }
    m_report.sampleFrames += frames;
    m_seconds += double(frames) / m_rate;
    return true;
}

void FileDecoder::ReportDamage() {
    const int64_t count = m_source->DamagedCount();
    for (; m_damageSeen < count; ++m_damageSeen) {
        const std::string where =
            "damaged frame at byte " + std::to_string(m_source->DamagedOffset(m_damageSeen));
        // Strict reading counts the frame it stops at while the Read still
        // delivers the samples before it; the next Read fails.
        if (m_options.strict) {
            Note(where + "; stopped (--strict)");
            m_damageSeen = count;
            break;
        }
        if (m_damageSeen < kDamageReports)
            Note(where + "; skipped");
        if (m_damageSeen + 1 == kDamageReports)
            Note("more damaged frames are counted but not reported one by one");
    }
    m_report.damaged = count;
}

void FileDecoder::UpdateProgress(int64_t frames, bool done) {
    // Input bytes stand for the progress, so that files of a batch weigh
    // by their size: a file counts its share by the samples written out of
    // those its range holds; standard input, where they are not known up
    // front, by the bytes the reader took since the range began out of
    // those after it; a pipe, whose size is not known, what the reader took.
    uint64_t at = m_bytesAdvanced;
    const uint64_t size = m_in.Size();
    double fraction = -1;
    if (m_outLength > 0)
        fraction = double(m_report.sampleFrames) / double(m_outLength);
    else if (m_in.IsStdin() && size > m_takenAtStart)
        fraction = double(m_in.BytesTaken() - m_takenAtStart) / double(size - m_takenAtStart);
    if (m_in.IsStdin() && size == 0)
        at = m_in.BytesTaken();
    else if (done)
        at = size;
    else if (fraction >= 0)
        at = static_cast<uint64_t>(double(size) * std::min(fraction, 1.0));
    const uint64_t bytes = at > m_bytesAdvanced ? at - m_bytesAdvanced : 0;
    m_bytesAdvanced += bytes;
    m_progress.Advance(bytes, static_cast<uint64_t>(frames), m_rate);
    m_progress.Tick();
}

bool FileDecoder::FormatChanged() {
    MpegAudioFormat f = {};
    m_source->GetFormat(&f);
    const int outChannels = m_options.stereo ? 2 : f.channels;
    if (f.sample_rate != m_rate || outChannels != m_outChannels) {
        char at[96];
        // Where it stands in the stream, as --start counts.
        const double before = m_report.timeRateHz > 0 ? double(m_start) / m_report.timeRateHz : 0.0;
        std::snprintf(at, sizeof at, "at sample frame %lld (%.3f s)",
                      static_cast<long long>(m_start) + m_report.sampleFrames, before + m_seconds);
        const std::string change = std::string("the format changes ") + at + " from " +
                                   FormatName(m_rate, m_outChannels) + " to " + FormatName(f.sample_rate, outChannels);
        if (!m_options.raw && !m_options.null) {
            m_report.error = "'" + m_input + "': " + change + "; one WAV file cannot hold both (--raw writes on)";
            return false;
        }
        Note(change + (m_options.raw ? "; the raw output goes on" : "; decoding goes on"));
    }
    m_rate = f.sample_rate;
    m_channels = f.channels;
    m_outChannels = outChannels;
    return true;
}

void FileDecoder::TakeFormat() {
    MpegAudioFormat f = {};
    m_source->GetFormat(&f);
    m_rate = m_report.rateHz = f.sample_rate;
    m_channels = f.channels;
    m_outChannels = m_report.channels = m_options.stereo ? 2 : f.channels;
}

bool FileDecoder::PastTheEnd(int64_t total) {
    m_report.error = "'" + m_input + "': --start " + m_options.start->text + " (sample frame " +
                     std::to_string(m_start) + ") is past the end";
    if (total >= 0)
        m_report.error += " (" + std::to_string(total) + " sample frames, " + Seconds(total, m_report.timeRateHz) + ")";
    return false;
}

bool FileDecoder::GoToStart() {
    // Times count in sample frames at the stream's first rate.
    const int rate = m_report.timeRateHz;
    m_start = m_options.start ? m_options.start->SampleFrames(rate) : 0;
    m_want = m_options.duration ? m_options.duration->SampleFrames(rate) : -1;
    m_report.startFrame = m_start;
    if (m_length >= 0) {
        if (m_start > m_length)
            return PastTheEnd(m_length);
        const int64_t rest = m_length - m_start;
        m_outLength = m_want >= 0 && m_want < rest ? m_want : rest;
    }
    if (m_start == 0)
        return true;
    const int32_t sought = MpegAudioReader_Seek(m_reader, m_start);
    if (sought == MPEGAUDIO_READER_E_RANGE)
        return PastTheEnd(m_length);
    if (sought != MPEGAUDIO_READER_E_NOSEEK) {
        if (sought != 0)
            m_report.error = m_in.Describe(sought);
        return sought == 0;
    }
    // Standard input: the samples before the start are decoded and dropped.
    int64_t at = 0;
    while (at < m_start) {
        const void *pcm = nullptr;
        const int64_t n = m_source->Next(&pcm, std::min(kChunkFrames, m_start - at));
        ReportDamage();
        if (n == 0)
            return PastTheEnd(at);
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED) {
            TakeFormat();
            continue;
        }
        if (n < 0) {
            m_report.error = m_in.Describe(n);
            return false;
        }
        at += n;
        m_progress.Tick();
    }
    m_takenAtStart = m_in.BytesTaken();
    return true;
}

bool FileDecoder::UseParallel() {
    // The range must be known up front and the input a file: each reader
    // seeks to its own pieces.
    if (m_options.threads < 2 || m_in.IsStdin() || m_outLength <= 0)
        return true;
    if (ParallelSource::PieceFrames(m_outLength, m_options.threads) >= m_outLength)
        return true;
    int32_t code = 0;
    ParallelSource *parallel =
        ParallelSource::Create(m_reader, m_samples, m_start, m_outLength, m_want < 0, m_options.threads, &code);
    if (parallel == nullptr) {
        // An input that cannot be opened again is read by its one reader.
        if (code == MPEGAUDIO_READER_E_NOSEEK)
            return true;
        m_report.error = m_in.Describe(code);
        return false;
    }
    m_source.reset(parallel);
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
    m_reader = m_in.reader();
    const int32_t flags = (m_options.gapless ? 0 : MPEGAUDIO_READER_NO_GAPLESS) |
                          (m_options.strict ? MPEGAUDIO_READER_STRICT : 0);
    const int32_t set = MpegAudioReader_SetOptions(m_reader, flags);
    if (set != 0)
        return Fail(m_in.Describe(set));
    // Before the format is taken: the channel setting is part of it.
    m_source.reset(new ReaderSource(m_reader, m_samples));
    MpegAudioFormat f = {};
    MpegAudioReader_GetFormat(m_reader, &f);
    m_length = m_report.length = f.length;
    m_rate = m_report.rateHz = m_report.timeRateHz = f.sample_rate;
    m_channels = f.channels;
    m_outChannels = m_report.channels = m_options.stereo ? 2 : f.channels;
    m_report.ranged = m_options.start.has_value() || m_options.duration.has_value();
    m_progress.AddTotalBytes(m_in.Size());
    if (!GoToStart() || !UseParallel())
        return Fail(m_report.error);

    bool atEnd = false;
    for (int64_t left = m_want; left != 0;) {
        const void *pcm = nullptr;
        const int64_t n = m_source->Next(&pcm, left > 0 ? std::min(left, kChunkFrames) : kChunkFrames);
        ReportDamage();
        if (n == 0) {
            atEnd = true;
            break;
        }
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED) {
            // A change before the range is none of the output's.
            if (m_start > 0 && m_report.sampleFrames == 0)
                TakeFormat();
            else if (!FormatChanged())
                return Fail(m_report.error);
            continue;
        }
        if (n < 0)
            return Fail(m_in.Describe(n));
        if (!Write(static_cast<const int16_t *>(pcm), n))
            return Fail(m_report.error);
        if (left > 0)
            left -= n;
        UpdateProgress(n, false);
    }
    UpdateProgress(0, true);
    m_source.reset(); // the readers of the ranges stop

    MpegAudioStreamInfo info = {};
    MpegAudioReader_GetStreamInfo(m_reader, &info);
    m_report.frames = info.frames;
    m_report.trimmed = m_options.gapless && info.encoder_delay >= 0;
    // (Frames are all counted once the length is known or the end was read.)
    if (info.frames == 0 && (atEnd || m_length >= 0))
        return Fail("'" + m_input + "': no audio frames after its Xing/Info/VBRI header");
    if (!OpenOutput())
        return Fail(m_report.error);
    if (!m_options.raw && m_out.Seekable()) {
        uint8_t header[44];
        MakeWavHeader(header, static_cast<uint32_t>(m_report.rateHz), static_cast<uint16_t>(m_report.channels),
                      WavDataBytes(m_report.sampleFrames * m_report.channels * 2));
        if (!m_out.Rewrite(header, sizeof header))
            return Fail(m_out.error());
    }
    if (!m_out.Commit())
        return Fail(m_out.error());
    m_report.ok = true;
    return m_report;
}

} // namespace

DecodeReport DecodeFile(const std::string &input, const std::string &output, const DecodeOptions &options,
                        ProgressMeter &progress) {
    FileDecoder decoder(input, output, options, progress);
    return decoder.Run();
}

} // namespace mpadec
