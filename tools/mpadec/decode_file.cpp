#include "decode_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numeric>

#include "input.h"
#include "output_file.h"
#include "platform.h"
#include "progress.h"
#include "sample_source.h"

namespace mpadec {

namespace {

// Asked for at a time: a source hands out what it holds, up to this (one
// reader 4096 sample frames, the parallel pieces whole runs of theirs).
const int64_t kChunkFrames = 1 << 16;
// Damaged frames reported one by one; a file broken throughout says so once.
const int64_t kDamageReports = 20;

// What the reader is asked for: 24-bit samples are made from floats.
SampleType ReadType(OutputType type) {
    return type == OutputType::kInt16 ? SampleType::kInt16 : type == OutputType::kInt32 ? SampleType::kInt32
                                                                                        : SampleType::kFloat;
}

std::string Seconds(long long sampleFrames, int rateHz) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", rateHz > 0 ? double(sampleFrames) / rateHz : 0.0);
    return text;
}

std::string FormatName(int rateHz, int channels) {
    return std::to_string(rateHz) + " Hz " + (channels == 1 ? "mono" : "stereo");
}

// The output's samples written at their place, as the readers' rings hold
// them (ParallelSource::Delivery::kPlace).
class PlacedSamples : public SamplePlacer {
public:
    PlacedSamples(SampleWriter &writer, const OutputFile &out) : m_writer(writer), m_out(out) {}
    bool Place(int64_t at, const void *pcm, int64_t frames) override {
        if (m_writer.WriteAt(at, pcm, frames))
            return true;
        m_error = m_out.ErrorText(errno);
        return false;
    }
    void Pages(int64_t *period, int64_t *phase) const override {
        // The first sample frame whose bytes begin a page, if any does.
        const uint64_t kPage = 4096, frameBytes = m_writer.Format().FrameBytes();
        *period = 1;
        *phase = 0;
        for (uint64_t at = 0; at < kPage; ++at)
            if ((m_writer.DataStart() + at * frameBytes) % kPage == 0) {
                *phase = int64_t(at);
                *period = int64_t(kPage / std::gcd(frameBytes, kPage));
                return;
            }
    }
    // Read once a piece that failed is handed out, after its last Place.
    const std::string &error() const { return m_error; }

private:
    SampleWriter &m_writer;
    const OutputFile &m_out;
    std::string m_error;
};

class FileDecoder {
public:
    FileDecoder(const std::string &input, const std::string &output, const DecodeOptions &options,
                ProgressMeter &progress)
        : m_input(input), m_output(output), m_options(options), m_progress(progress) {}

    DecodeReport Run();
    // The stream, begun with one channel, went on with two where the
    // output could start again: Run failed, to be run again with two.
    bool Widen() const { return m_widen; }
    // Takes up where a run that ended in Widen left the progress and the
    // damage reports, so that the run again repeats neither.
    void ContinueFrom(const FileDecoder &first) {
        m_again = true;
        m_bytesAdvanced = first.m_bytesAdvanced;
        m_damageSeen = first.m_damageSeen;
    }

private:
    bool OpenOutput();
    // The channels written where the options leave them to the stream.
    int32_t ChooseChannels(int32_t first);
    // Sets the range from the options and moves to its start: by seeking,
    // or on an input that cannot seek by reading up to it.
    bool GoToStart();
    // The error for a start beyond the stream's total sample frames
    // (-1: not told).
    bool PastTheEnd(int64_t total);
    // Follows the reader's format where nothing is written yet; false
    // where that asks for Widen.
    bool TakeFormat();
    // Writes the header, once.
    bool Begin();
    // pcm null: frames written at their place by the readers.
    bool Write(const void *pcm, int64_t frames);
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
    SampleSettings m_samples;               // the type read and the channels set
    OutputFile m_out;
    SampleWriter m_writer{m_out};
    std::unique_ptr<PlacedSamples> m_placed; // where the ranges' samples are written at their place
    std::unique_ptr<SampleSource> m_source;   // the reader itself, or readers of its ranges
    bool m_opened = false;
    bool m_begun = false;        // the header is written
    bool m_watching = false;     // channels left to the stream, to see whether two follow one
    bool m_widen = false;
    bool m_again = false;        // a run after one that ended in Widen

    int64_t m_length = -1;       // sample frames in all, when known
    int64_t m_start = 0;         // the sample frame the output begins at
    int64_t m_want = -1;         // sample frames to write at most; -1: to the end
    int64_t m_outLength = -1;    // sample frames the output holds, when known up front
    uint64_t m_takenAtStart = 0; // standard input: bytes taken by the time the start was reached
    int m_rate = 0;              // of the samples now read
    int m_outChannels = 0;       // read and written
    double m_seconds = 0;        // of the samples written
    int64_t m_damageSeen = 0;
    uint64_t m_bytesAdvanced = 0; // input bytes given to the progress meter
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
    return true;
}

int32_t FileDecoder::ChooseChannels(int32_t first) {
    // Two channels from the start hold every part. One: kept to the end
    // where what is written cannot be taken back (a pipe either side);
    // else the stream's own are read, and a part with two makes the whole
    // output two-channel, decoded again.
    if (first == 2 || m_again)
        return 2;
    // A file's header scan tells at open whether any part has two, where
    // nothing but the channels changes.
    int32_t most = 0;
    int64_t changes = -1;
    MpegAudioFormat f = {};
    MpegAudioReader_GetFormat(m_reader, &f);
    if (f.length >= 0 && MpegAudioReader_GetStreamFormats(m_reader, &most, &changes) == 0 && changes == 0 && most > 0)
        return most == 2 ? 2 : 0;
    m_watching = !m_in.IsStdin() && m_out.Seekable();
    return m_watching ? 0 : 1;
}

bool FileDecoder::Begin() {
    if (m_begun)
        return true;
    // The length up front when the reader knows it; else patched at the
    // end, or left unknown where the output cannot seek.
    const PcmFormat format{m_options.type, static_cast<uint32_t>(m_rate), static_cast<uint16_t>(m_outChannels)};
    if (!OpenOutput() || !m_writer.Begin(format, m_options.raw, m_outLength)) {
        if (m_report.error.empty())
            m_report.error = m_writer.error();
        return false;
    }
    m_begun = true;
    return true;
}

bool FileDecoder::Write(const void *pcm, int64_t frames) {
    if (!Begin())
        return false;
    if (!(pcm == nullptr && frames > 0 ? m_writer.Placed(frames) : m_writer.Write(pcm, frames))) {
        m_report.error = m_writer.error();
        return false;
    }
    m_report.sampleFrames += frames;
    m_seconds += double(frames) / m_rate;
    return true;
}

void FileDecoder::ReportDamage() {
    const int64_t count = m_source->DamagedCount();
    // (A run again meets the first run's damaged frames again: told once.)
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
    const int outChannels = f.channels;
    if (m_watching && outChannels != m_outChannels && f.sample_rate == m_rate) {
        m_widen = true;
        return false;
    }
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
    m_outChannels = outChannels;
    if (m_begun)
        m_writer.Reformat(PcmFormat{m_options.type, static_cast<uint32_t>(m_rate), static_cast<uint16_t>(m_outChannels)});
    return true;
}

bool FileDecoder::TakeFormat() {
    MpegAudioFormat f = {};
    m_source->GetFormat(&f);
    m_rate = m_report.rateHz = f.sample_rate;
    if (m_watching && f.channels != m_outChannels) {
        m_widen = true;
        return false;
    }
    m_outChannels = m_report.channels = f.channels;
    return true;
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
            if (!TakeFormat())
                return false;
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
    using Delivery = ParallelSource::Delivery;
    if (ParallelSource::PieceFrames(m_outLength, m_options.threads, Delivery::kHandOut) >= m_outLength)
        return true;
    // The samples go nowhere, or they are written at their place in the
    // file as the readers decode them, where every sample frame takes the
    // same bytes; else they are handed out in order.
    Delivery delivery = Delivery::kHandOut;
    int32_t most = 0;
    int64_t changes = -1;
    if (m_options.null) {
        delivery = Delivery::kDrop;
    } else if (m_out.Seekable() && MpegAudioReader_GetStreamFormats(m_reader, &most, &changes) == 0 && changes == 0 &&
               (m_samples.channels != 0 || most == 1)) {
        // The header first, and out of the stream's buffer, before any
        // samples are written behind it.
        if (!Begin() || !m_out.Flush()) {
            if (m_report.error.empty())
                m_report.error = m_out.error();
            return false;
        }
        m_placed.reset(new PlacedSamples(m_writer, m_out));
        delivery = Delivery::kPlace;
    }
    int32_t code = 0;
    ParallelSource *parallel = ParallelSource::Create(m_reader, m_samples, m_start, m_outLength, m_want < 0,
                                                      m_options.threads, delivery, m_placed.get(), &code);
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
    m_source.reset(); // no reader writes to the output any more
    m_out.Discard();
    m_report.ok = false;
    if (m_report.error.empty())
        m_report.error = error;
    return m_report;
}

DecodeReport FileDecoder::Run() {
    if (!m_options.null && m_output != "-" && SameFile(m_input, m_output))
        return Fail("'" + m_output + "' is the input; not overwriting it");
    if (!m_options.null && m_output == "-" && IsTerminal(stdout))
        return Fail("not writing audio to a terminal; name an output with -o");
    if (!m_in.Open(m_input))
        return Fail(m_in.error());
    m_reader = m_in.reader();
    const int32_t flags = (m_options.gapless ? 0 : MPEGAUDIO_READER_NO_GAPLESS) |
                          (m_options.strict ? MPEGAUDIO_READER_STRICT : 0);
    const int32_t set = MpegAudioReader_SetOptions(m_reader, flags);
    if (set != 0)
        return Fail(m_in.Describe(set));
    // Where the output goes decides the channels where the stream does.
    if (!OpenOutput())
        return Fail(m_report.error);
    MpegAudioFormat f = {};
    MpegAudioReader_GetFormat(m_reader, &f);
    m_samples.type = ReadType(m_options.type);
    m_samples.channels = m_options.channels != 0 ? m_options.channels : ChooseChannels(f.channels);
    // Before the format is taken: the channel setting is part of it.
    m_source.reset(new ReaderSource(m_reader, m_samples));
    MpegAudioReader_GetFormat(m_reader, &f);
    m_length = m_report.length = f.length;
    m_rate = m_report.rateHz = m_report.timeRateHz = f.sample_rate;
    m_outChannels = m_report.channels = f.channels;
    m_report.ranged = m_options.start.has_value() || m_options.duration.has_value();
    if (!m_again)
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
            const bool followed = m_start > 0 && m_report.sampleFrames == 0 ? TakeFormat() : FormatChanged();
            if (!followed)
                return Fail(m_report.error);
            continue;
        }
        if (n == ParallelSource::kPlaceFailed && m_placed)
            return Fail(m_placed->error());
        if (n < 0)
            return Fail(m_in.Describe(n));
        if (!Write(pcm, n))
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
    // Nothing read: a header of no samples.
    if (!m_begun && !Write(nullptr, 0))
        return Fail(m_report.error);
    if (!m_writer.Finish())
        return Fail(m_writer.error());
    if (!m_out.Commit())
        return Fail(m_out.error());
    m_report.ok = true;
    return m_report;
}

} // namespace

DecodeReport DecodeFile(const std::string &input, const std::string &output, const DecodeOptions &options,
                        ProgressMeter &progress) {
    std::unique_ptr<FileDecoder> decoder(new FileDecoder(input, output, options, progress));
    DecodeReport report = decoder->Run();
    if (!decoder->Widen())
        return report;
    // The first run's reader closed before the second opens its own.
    std::unique_ptr<FileDecoder> again(new FileDecoder(input, output, options, progress));
    again->ContinueFrom(*decoder);
    decoder.reset();
    return again->Run();
}

} // namespace mpadec
