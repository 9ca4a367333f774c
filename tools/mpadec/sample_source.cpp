#include "sample_source.h"

#include <algorithm>

namespace mpadec {

namespace {

// As many offsets as a reader keeps (MpegAudioReader_GetDamagedOffset).
const size_t kDamagedKept = 1024;
// Sample frames per Read into a piece.
const int64_t kReadFrames = 4096;
// Sample frames read before a piece and dropped: eight of the longest
// frames, more than a damaged frame's effect on the frames after it
// reaches (the bit reservoir, the overlap).
const int64_t kLeadFrames = 8 * 1152;

bool SameFormat(const MpegAudioFormat &a, const MpegAudioFormat &b) {
    return a.sample_rate == b.sample_rate && a.channels == b.channels && a.layer == b.layer && a.version == b.version;
}

} // namespace

int64_t ReadAs(MpegAudioReader *reader, SampleType type, void *pcm, int64_t frames) {
    switch (type) {
    case SampleType::kInt32:
        return MpegAudioReader_ReadInt32(reader, static_cast<int32_t *>(pcm), frames);
    case SampleType::kFloat:
        return MpegAudioReader_ReadFloat(reader, static_cast<float *>(pcm), frames);
    case SampleType::kInt16:
        break;
    }
    return MpegAudioReader_Read(reader, static_cast<int16_t *>(pcm), frames);
}

ReaderSource::ReaderSource(MpegAudioReader *reader, const SampleSettings &settings)
    : m_reader(reader), m_type(settings.type) {
    MpegAudioReader_SetChannels(reader, settings.channels);
}

int64_t ReaderSource::Next(const void **pcm, int64_t frames) {
    *pcm = m_pcm;
    return ReadAs(m_reader, m_type, m_pcm, std::min(frames, kChunk));
}

int64_t ParallelSource::PieceFrames(int64_t count, int threads, Delivery delivery) {
    // Pieces handed out are held in memory, two per thread: about twelve
    // seconds at 44.1 kHz. Else four times that: the lead and the seek's
    // priming before each piece (a dozen frames) cost about 1% more
    // decoding in place of 3%.
    const int64_t kLongest = delivery == Delivery::kHandOut ? 1 << 19 : 1 << 21;
    const int64_t perThread = 4;
    const int64_t parts = perThread * std::max(threads, 1);
    return std::max<int64_t>(1, std::min(kLongest, (count + parts - 1) / parts));
}

namespace {

// Piece boundaries: pieces of the longest length while much is left, then
// ever shorter ones (down to an eighth of it), so that the threads run out
// of work at about the same time.
std::vector<int64_t> Cut(int64_t count, int threads, ParallelSource::Delivery delivery) {
    const int64_t longest = ParallelSource::PieceFrames(count, threads, delivery);
    const int64_t shortest = std::max<int64_t>(1, longest / 8);
    const int64_t share = 2 * std::max(threads, 1);
    std::vector<int64_t> begins;
    for (int64_t at = 0; at < count;) {
        begins.push_back(at);
        const int64_t rest = count - at;
        at += std::min(rest, std::max(shortest, std::min(longest, (rest + share - 1) / share)));
    }
    begins.push_back(count);
    return begins;
}

// kPlace: the bytes of each worker's ring, told to Next a quarter at a
// time (512 KiB writes: the system's cost per byte is least with large
// ones); with room for several, a worker seldom waits for Next to write.
const size_t kRingBytes = 2 << 20;
const int64_t kTellParts = 4;

} // namespace

ParallelSource *ParallelSource::Create(MpegAudioReader *first, const SampleSettings &settings, int64_t start,
                                       int64_t count, bool toEnd, int threads, Delivery delivery,
                                       SamplePlacer *placer, int32_t *error) {
    ParallelSource *s = new ParallelSource;
    s->m_settings = settings;
    s->m_start = start;
    s->m_count = count;
    s->m_toEnd = toEnd;
    s->m_delivery = delivery;
    s->m_placer = placer;
    if (delivery == Delivery::kPlace)
        placer->Pages(&s->m_period, &s->m_phase);
    s->m_begins = Cut(count, threads, delivery);
    s->m_pieces = int64_t(s->m_begins.size()) - 1;
    MpegAudioReader_GetFormat(first, &s->m_format);
    // A length told by a Xing/LAME frame leaves the seek index empty: one
    // walk of the headers by first fills it for every reader opened again,
    // where each would walk them itself.
    const int32_t sought = MpegAudioReader_Seek(first, start + count);
    if (sought != 0) {
        *error = sought;
        delete s;
        return nullptr;
    }
    const int workers = static_cast<int>(std::min<int64_t>(std::max(threads, 1), s->m_pieces));
    // Pieces in flight per worker: one being decoded, one done and waiting
    // to be handed out where the pieces hold their samples; else more (a
    // piece is then its reports), so that one piece slower than the rest
    // (its processor shared) holds up no other worker.
    s->m_slots.resize((delivery == Delivery::kHandOut ? 2 : 8) * size_t(workers));
    if (delivery == Delivery::kHandOut) {
        const size_t longest = size_t(PieceFrames(count, threads, delivery));
        for (Piece &p : s->m_slots)
            p.pcm.reset(new int32_t[(2 * longest * SampleBytes(settings.type) + 3) / 4]);
    }
    s->m_workers.reserve(size_t(workers));
    // Each worker starts as soon as its reader is open, while the next
    // ones open (one at a time: OpenAgain reads first).
    for (int i = 0; i < workers; ++i) {
        MpegAudioReader *r = MpegAudioReader_OpenAgain(first, error);
        if (r == nullptr) {
            delete s; // stops the workers started
            return nullptr;
        }
        s->m_workers.emplace_back(new Worker);
        Worker &w = *s->m_workers.back();
        w.reader = r;
        w.scratch.resize(2 * size_t(kReadFrames)); // room for the widest type
        MpegAudioReader_SetChannels(r, settings.channels);
        if (delivery == Delivery::kPlace) {
            // (One sample frame size throughout: the first's.)
            MpegAudioFormat f = {};
            MpegAudioReader_GetFormat(r, &f);
            w.frameBytes = size_t(std::max(f.channels, 1)) * SampleBytes(settings.type);
            // (Whole pages of the output in it: see Decode.)
            const int64_t frames = std::max<int64_t>(kReadFrames, int64_t(kRingBytes / w.frameBytes));
            w.ringFrames = std::max(s->m_period, frames / s->m_period * s->m_period);
            w.ring.resize((size_t(w.ringFrames) * w.frameBytes + 3) / 4);
        }
        s->m_threads.emplace_back([s, &w] { s->Work(w); });
    }
    *error = 0;
    return s;
}

ParallelSource::~ParallelSource() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread &t : m_threads)
        t.join();
    for (const std::unique_ptr<Worker> &w : m_workers)
        MpegAudioReader_Close(w->reader);
}

void ParallelSource::Work(Worker &w) {
    const int64_t slots = static_cast<int64_t>(m_slots.size());
    for (;;) {
        int64_t k = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stop || m_nextPiece >= m_pieces)
                return;
            k = m_nextPiece++;
            // The slot is free once the piece before in it is handed out.
            m_changed.wait(lock, [&] { return m_stop || k < m_current + slots; });
            if (m_stop)
                return;
        }
        Piece &piece = m_slots[size_t(k % slots)];
        Decode(w, k, piece);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            piece.number = k;
            piece.done = true;
        }
        m_changed.notify_all();
    }
}

void *ParallelSource::Target(Worker &w, Piece &piece, size_t at, int64_t *room) {
    switch (m_delivery) {
    case Delivery::kHandOut:
        *room = kReadFrames;
        return SampleAt(piece, at);
    case Delivery::kDrop:
        break;
    case Delivery::kPlace: {
        int64_t placed = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (w.filled - w.placed == w.ringFrames) {
                // Full: what it can to Next, and wait for room.
                Tell(w, piece, TellWhat::kPages);
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return m_stop || w.filled - w.placed < w.ringFrames; });
            }
            placed = w.placed;
        }
        const int64_t i = w.filled % w.ringFrames;
        // (Stopped: read over what is there; nothing is written any more.)
        const int64_t used = std::min(w.filled - placed, w.ringFrames - 1);
        *room = std::min(kReadFrames, w.ringFrames - std::max(i, used));
        return reinterpret_cast<uint8_t *>(w.ring.data()) + size_t(i) * w.frameBytes;
    }
    }
    *room = kReadFrames;
    return w.scratch.data();
}

void ParallelSource::Tell(Worker &w, Piece &piece, TellWhat what) {
    // (A count of the ring's frames that the period divides is a page's
    // beginning: see Decode.)
    const int64_t end = what == TellWhat::kAll ? w.filled : w.filled - w.filled % m_period;
    if (end <= w.told || (what == TellWhat::kQuarter && end - w.told < w.ringFrames / kTellParts))
        return;
    // In at most two parts: up to the ring's end, then from its start.
    while (w.told < end) {
        const int64_t i = w.told % w.ringFrames;
        const int64_t n = std::min(end - w.told, w.ringFrames - i);
        m_parts.push_back(Part{&w, &piece, w.pieceAt + (w.told - w.pieceFilled), n, w.told, true});
        piece.unplaced += 1;
        w.told += n;
    }
}

void ParallelSource::Decode(Worker &w, int64_t k, Piece &piece) {
    MpegAudioReader *reader = w.reader;
    const SampleType type = m_settings.type;
    piece.items.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        piece.placeFailed = false;
        piece.unplaced = 0;
    }
    const int64_t begin = m_start + PieceBegin(k);
    const int64_t end = m_start + PieceBegin(k + 1);
    int64_t left = end - begin;
    Item item = {};
    // Read from a little before the piece: a damaged frame there is then
    // read as one reader reads it (the decoder starts afresh behind it),
    // where a seek's priming would decode through it. Not from before the
    // range: one reader seeks to its start and meets nothing before it.
    const int64_t lead = std::min(begin - m_start, kLeadFrames);
    const int32_t sought = MpegAudioReader_Seek(reader, begin - lead);
    if (sought != 0) {
        item.kind = Item::kError;
        item.value = sought;
        piece.items.push_back(item);
        return;
    }
    for (int64_t skipped = 0; skipped < lead;) {
        const int64_t n = ReadAs(reader, type, w.scratch.data(), std::min(lead - skipped, kReadFrames));
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED)
            continue;
        if (n <= 0)
            break; // met again below
        skipped += n;
    }
    // Damaged frames met before the piece, which the piece before met too:
    // handing out counts each once.
    for (const int64_t damaged = MpegAudioReader_GetDamagedCount(reader); w.damageSeen < damaged; ++w.damageSeen) {
        item.kind = Item::kDamage;
        item.value = MpegAudioReader_GetDamagedOffset(reader, w.damageSeen);
        piece.items.push_back(item);
    }
    w.pieceAt = begin - m_start;
    if (m_delivery == Delivery::kPlace && m_period > 1) {
        // The ring's frames passed over up to where a count the period
        // divides falls on a page of the output: the writes then begin and
        // end on pages, but for the piece's first and last.
        const int64_t skip = ((w.pieceAt - m_phase - w.filled) % m_period + m_period) % m_period;
        if (skip > 0) {
            {
                // (The piece before told all it read.)
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stop || w.filled + skip - w.placed <= w.ringFrames; });
                m_parts.push_back(Part{&w, &piece, 0, skip, w.told, false});
                piece.unplaced += 1;
                w.filled += skip;
                w.told += skip;
            }
            m_changed.notify_all();
        }
    }
    w.pieceFilled = w.filled;
    bool formatTold = false;
    size_t at = 0;
    while (left > 0) {
        int64_t room = 0;
        void *to = Target(w, piece, at, &room);
        const int64_t n = ReadAs(reader, type, to, std::min(left, room));
        const int64_t damaged = MpegAudioReader_GetDamagedCount(reader);
        for (; w.damageSeen < damaged; ++w.damageSeen) {
            item.kind = Item::kDamage;
            item.value = MpegAudioReader_GetDamagedOffset(reader, w.damageSeen);
            piece.items.push_back(item);
        }
        if (n == MPEGAUDIO_READER_FORMAT_CHANGED || !formatTold) {
            item.kind = Item::kFormat;
            MpegAudioReader_GetFormat(reader, &item.format);
            piece.items.push_back(item);
            formatTold = true;
            if (n == MPEGAUDIO_READER_FORMAT_CHANGED)
                continue;
        }
        if (n <= 0) {
            item.kind = n == 0 ? Item::kEnd : Item::kError;
            item.value = n;
            piece.items.push_back(item);
            break;
        }
        MpegAudioFormat f = {};
        MpegAudioReader_GetFormat(reader, &f);
        at += size_t(n * f.channels);
        left -= n;
        if (m_delivery == Delivery::kPlace) {
            w.filled += n;
            if (w.filled - w.told >= w.ringFrames / kTellParts) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    Tell(w, piece, TellWhat::kQuarter);
                }
                m_changed.notify_all();
            }
        }
        // Runs of one layout are handed out whole: fewer, larger writes.
        Item *back = piece.items.empty() ? nullptr : &piece.items.back();
        if (back != nullptr && back->kind == Item::kSamples && back->channels == f.channels) {
            back->value += n;
            continue;
        }
        item.kind = Item::kSamples;
        item.value = n;
        item.at = at - size_t(n * f.channels);
        item.channels = f.channels;
        piece.items.push_back(item);
    }
    // (Next hands the piece out once it has written all of it.)
    if (m_delivery == Delivery::kPlace) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Tell(w, piece, TellWhat::kAll);
    }
    if (left > 0)
        return; // ended early
    // Formats that begin where the piece ends (some last no sample): one
    // reader reports each before the next piece's first sample, which
    // this reader reads now; the next piece begins with the last of them.
    // The last piece, when the caller reads to the end, reads up to it.
    const bool last = k + 1 == m_pieces;
    if (last && !m_toEnd)
        return;
    for (;;) {
        const int64_t n = ReadAs(reader, type, w.scratch.data(), 1);
        for (const int64_t damaged = MpegAudioReader_GetDamagedCount(reader); w.damageSeen < damaged; ++w.damageSeen) {
            item.kind = Item::kDamage;
            item.value = MpegAudioReader_GetDamagedOffset(reader, w.damageSeen);
            piece.items.push_back(item);
        }
        if (n != MPEGAUDIO_READER_FORMAT_CHANGED) {
            if (last && n <= 0) {
                item.kind = n == 0 ? Item::kEnd : Item::kError;
                item.value = n;
                piece.items.push_back(item);
            }
            return;
        }
        item.kind = Item::kFormat;
        MpegAudioReader_GetFormat(reader, &item.format);
        piece.items.push_back(item);
    }
}

int64_t ParallelSource::DamagedOffset(int64_t index) const {
    return index >= 0 && index < static_cast<int64_t>(m_damaged.size()) ? m_damaged[size_t(index)] : -1;
}

int64_t ParallelSource::Next(const void **pcm, int64_t frames) {
    const int64_t slots = static_cast<int64_t>(m_slots.size());
    while (m_current < m_pieces) {
        Piece &piece = m_slots[size_t(m_current % slots)];
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_changed.wait(lock, [&] {
                    return !m_parts.empty() || (piece.done && piece.number == m_current && piece.unplaced == 0);
                });
                if (m_parts.empty())
                    break;
                // Samples of any piece, written while this one is not ready.
                const Part p = m_parts.front();
                m_parts.pop_front();
                lock.unlock();
                const uint8_t *from = reinterpret_cast<const uint8_t *>(p.worker->ring.data()) +
                                      size_t(p.from % p.worker->ringFrames) * p.worker->frameBytes;
                const bool placed = !p.write || m_placer->Place(p.at, from, p.frames);
                lock.lock();
                p.worker->placed += p.frames;
                p.piece->unplaced -= 1;
                p.piece->placeFailed |= !placed;
                m_changed.notify_all();
            }
            if (piece.placeFailed)
                return kPlaceFailed;
        }
        while (m_item < piece.items.size()) {
            const Item &it = piece.items[m_item];
            switch (it.kind) {
            case Item::kDamage:
                ++m_item;
                // Offsets grow along the input: one met again is one told.
                if (it.value >= 0 && it.value <= m_lastDamage)
                    continue;
                m_lastDamage = std::max(m_lastDamage, it.value);
                if (m_damaged.size() < kDamagedKept)
                    m_damaged.push_back(it.value);
                m_damagedCount += 1;
                continue;
            case Item::kFormat:
                ++m_item;
                if (SameFormat(it.format, m_format))
                    continue;
                m_format = it.format;
                return MPEGAUDIO_READER_FORMAT_CHANGED;
            case Item::kSamples: {
                const int64_t n = std::min(frames, it.value - m_within);
                *pcm = m_delivery == Delivery::kHandOut ? SampleAt(piece, it.at + size_t(m_within * it.channels))
                                                        : nullptr;
                m_within += n;
                if (m_within == it.value) {
                    m_within = 0;
                    ++m_item;
                }
                return n;
            }
            case Item::kEnd:
                // The stream ended before its length: nothing after it.
                m_current = m_pieces;
                return 0;
            case Item::kError:
                return it.value;
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            piece.done = false;
            m_current += 1;
            m_item = 0;
        }
        m_changed.notify_all();
    }
    return 0;
}

} // namespace mpadec
