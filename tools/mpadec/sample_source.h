// Where FileDecoder takes its samples from: one reader reading the input in
// order, or several readers decoding ranges of it at once, handed out in
// the order and with the format changes and damage reports of one reader.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mpegaudio_reader.h"

namespace mpadec {

// What the samples are read as: the Read call of the type, and the
// channel setting (MpegAudioReader_SetChannels, 0: the stream's), applied
// to every reader the source reads with.
enum class SampleType { kInt16, kInt32, kFloat };
struct SampleSettings {
    SampleType type = SampleType::kInt16;
    int32_t channels = 0;
};
inline size_t SampleBytes(SampleType type) { return type == SampleType::kInt16 ? 2 : 4; }
// MpegAudioReader_Read, _ReadInt32 or _ReadFloat into pcm.
int64_t ReadAs(MpegAudioReader *reader, SampleType type, void *pcm, int64_t frames);

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // As the Read of the settings' type, up to `frames` sample frames; *pcm
    // points at them (interleaved, the format's channels, int16_t, int32_t
    // or float) until the next call.
    virtual int64_t Next(const void **pcm, int64_t frames) = 0;
    // The format after a MPEGAUDIO_READER_FORMAT_CHANGED.
    virtual void GetFormat(MpegAudioFormat *format) const = 0;
    virtual int64_t DamagedCount() const = 0;
    virtual int64_t DamagedOffset(int64_t index) const = 0;
};

// The reader itself. The settings' channels are set on it at once, so
// that GetFormat tells them before the first read.
class ReaderSource : public SampleSource {
public:
    ReaderSource(MpegAudioReader *reader, const SampleSettings &settings);
    int64_t Next(const void **pcm, int64_t frames) override;
    void GetFormat(MpegAudioFormat *format) const override { MpegAudioReader_GetFormat(m_reader, format); }
    int64_t DamagedCount() const override { return MpegAudioReader_GetDamagedCount(m_reader); }
    int64_t DamagedOffset(int64_t index) const override { return MpegAudioReader_GetDamagedOffset(m_reader, index); }

private:
    // Four of the longest frames (twelve Layer I, eight of MPEG-2 Layer III):
    // where nothing is trimmed no frame is split between two reads, which
    // the reader would decode as floats and convert.
    static constexpr int64_t kChunk = 4 * 1152;
    MpegAudioReader *m_reader;
    SampleType m_type;
    int32_t m_pcm[2 * kChunk] = {}; // room for the widest type
};

// Where a ParallelSource writes the samples its readers decode: each at its
// place in one output, out of order.
class SamplePlacer {
public:
    virtual ~SamplePlacer() = default;
    // frames sample frames that begin `at` sample frames into the range.
    // False on a write error.
    virtual bool Place(int64_t at, const void *pcm, int64_t frames) = 0;
    // The sample frames `at` (at % period == phase) that begin a page of
    // the output: writes that begin and end there cost the system least
    // (half of what others do). Period 1: any.
    virtual void Pages(int64_t *period, int64_t *phase) const {
        *period = 1;
        *phase = 0;
    }
};

// Sample frames [start, start + count) of `first`'s input, cut into pieces
// that `threads` readers opened again on it (MpegAudioReader_OpenAgain)
// decode at once, each piece by seeking to its start, a bounded number of
// pieces ahead of the one handed out. Handed out in order, the samples are
// those of one reader reading from start on: formats change where they
// change for it, and damaged frames met by two readers (the frame at a
// piece's end is also the one before the next piece) are counted once, by
// their offsets, which grow along the input. Each reader reads a few frames
// before its piece (none before the range, where one reader seeks too) and
// drops them, so that a damaged frame just before a piece is read, not
// primed through: a seek past one keeps its timing but not the decoder
// state that reading through it leaves (see the reader's Seek). Where a
// damaged frame's effect reached further than that, the samples there would
// differ from one reader's.
class ParallelSource : public SampleSource {
public:
    // What becomes of the samples. kHandOut: Next hands them out. kDrop:
    // the output takes none (--null). kPlace: each reader decodes into a
    // small ring of its own, and Next writes what the rings hold through a
    // placer as soon as it is there, in any order, while it waits for the
    // piece it hands out: no piece of memory per thread written and read
    // again far beyond the cache, and one thread writing (the system
    // writes one file one call at a time). With either, Next tells their
    // count in order with *pcm null. kPlace needs one sample frame size
    // throughout (the channels set, or a stream of one channel count).
    enum class Delivery { kHandOut, kDrop, kPlace };

    // Opens the readers; null with *error set (a reader error code) when
    // that fails. `first` is sought to the range's end (its seek index then
    // covers the range, and the readers take it) and not used after.
    // toEnd: the caller reads on to the end of the stream (what lies
    // between the range's last sample and the end is then reported too).
    static ParallelSource *Create(MpegAudioReader *first, const SampleSettings &settings, int64_t start,
                                  int64_t count, bool toEnd, int threads, Delivery delivery, SamplePlacer *placer,
                                  int32_t *error);
    ~ParallelSource() override;

    // Next's code for a failed Place: what failed is the placer's to tell.
    // It is told at the start of the piece whose samples it held (the
    // output is then given up).
    static constexpr int64_t kPlaceFailed = -1000;

    int64_t Next(const void **pcm, int64_t frames) override;
    void GetFormat(MpegAudioFormat *format) const override { *format = m_format; }
    int64_t DamagedCount() const override { return m_damagedCount; }
    int64_t DamagedOffset(int64_t index) const override;

    // The longest piece for a range of count sample frames and a number of
    // threads: several pieces per thread, so that none waits long at the
    // end, and none longer than some seconds of audio, so that the pieces
    // in flight stay small where they are held. (The last pieces are
    // shorter.)
    static int64_t PieceFrames(int64_t count, int threads, Delivery delivery);

private:
    ParallelSource() = default;

    struct Item {
        enum Kind { kSamples, kFormat, kDamage, kEnd, kError } kind;
        int64_t value = 0;     // samples: sample frames; damage: offset; error: the code
        size_t at = 0;         // samples: where they start in the piece's pcm, in samples
        int32_t channels = 0;  // samples: per sample frame
        MpegAudioFormat format = {};
    };
    struct Piece {
        int64_t number = -1; // the piece it holds; -1: none
        bool done = false;
        int64_t unplaced = 0; // kPlace: its parts in m_parts
        bool placeFailed = false;
        std::vector<Item> items;
        // kHandOut: samples of the type, packed (two int16_t to an
        // element); left unset, so that each worker's first writes place
        // the pages.
        std::unique_ptr<int32_t[]> pcm;
    };
    // A worker's own: its reader and the memory it decodes into where the
    // samples are not kept in the piece.
    struct Worker {
        MpegAudioReader *reader = nullptr;
        int64_t damageSeen = 0;        // of the reader's count, put into pieces
        std::vector<int32_t> scratch;  // kReadFrames of the widest type: leads, dropped samples
        // kPlace: a ring the samples are read into and written from. In
        // sample frames this worker has read in all: those before `placed`
        // are written (Next moves it, under m_mutex), those before `told`
        // are in m_parts, those before `filled` read.
        std::vector<int32_t> ring;
        int64_t ringFrames = 0;
        size_t frameBytes = 0;
        int64_t placed = 0, told = 0, filled = 0;
        int64_t pieceAt = 0, pieceFilled = 0; // the piece's first sample frame: in the range, in filled
    };

    // Piece k's first sample frame, in the range; k = m_pieces: count.
    int64_t PieceBegin(int64_t k) const { return m_begins[size_t(k)]; }
    void Work(Worker &w);
    // Piece k into piece.
    void Decode(Worker &w, int64_t k, Piece &piece);
    // Where the worker's next read goes, and the most it may read there.
    void *Target(Worker &w, Piece &piece, size_t at, int64_t *room);
    // kPlace: puts what the worker has read since the last call into
    // m_parts, for Next to write (under m_mutex): all of it, or up to the
    // last page it reaches (and then only a quarter of the ring or more).
    enum class TellWhat { kAll, kPages, kQuarter };
    void Tell(Worker &w, Piece &piece, TellWhat what);
    // Sample i of the piece's pcm.
    uint8_t *SampleAt(Piece &piece, size_t i) const {
        return reinterpret_cast<uint8_t *>(piece.pcm.get()) + i * SampleBytes(m_settings.type);
    }

    int64_t m_start = 0, m_count = 0, m_pieces = 0;
    std::vector<int64_t> m_begins;
    bool m_toEnd = false;
    SampleSettings m_settings;
    Delivery m_delivery = Delivery::kHandOut;
    SamplePlacer *m_placer = nullptr;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<std::thread> m_threads;
    std::vector<Piece> m_slots; // piece k in slot k % size

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // kPlace: samples in the workers' rings for Next to write.
    struct Part {
        Worker *worker;
        Piece *piece;
        int64_t at, frames; // in the range
        int64_t from;       // in what the worker read
        bool write;         // else ring space passed over
    };
    int64_t m_period = 1, m_phase = 0; // the placer's Pages
    std::deque<Part> m_parts;
    int64_t m_nextPiece = 0; // for the workers to take
    int64_t m_current = 0;   // handed out now
    bool m_stop = false;

    // Handing out, on the caller's thread.
    size_t m_item = 0;       // in the current piece
    int64_t m_within = 0;    // sample frames of the current item handed out
    MpegAudioFormat m_format = {};
    std::vector<int64_t> m_damaged; // the first kDamagedKept offsets, as a reader keeps them
    int64_t m_damagedCount = 0;
    int64_t m_lastDamage = -1;
};

} // namespace mpadec
