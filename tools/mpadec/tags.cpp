/*
 * Finds how far the metadata reaches at both ends of a file and picks title, artist and album out
 * of it as UTF-8. A leading ID3v2 tag is read forwards through BodyReader, which keeps reads
 * within the declared body and hides whole-body unsynchronisation. Trailing tags are peeled off
 * backwards through a random-access callback, each one found moving the end of the audio down.
 * Text from several sources is merged by letting the first non-empty value of each field stand.
 */
#include "tags.h"

#include <cstring>
#include <vector>

#include "input_file.h"

namespace mpadec {

namespace {

// Text frames longer than this are not read (no title is that long).
const uint32_t kMaxTextFrame = 64 * 1024;

// Seven bits per byte, the top bit ignored: 00 00 02 01 is 2 * 128 + 1 = 257. The result stays
// below 2^28.
uint32_t SyncSafe(const uint8_t *p) {
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           uint32_t(p[3] & 0x7F);
}

uint32_t Be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t Le32(const uint8_t *p) { return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }

// Picks one to four bytes by the size of the code point. For example 0xE9 becomes C3 A9: the top
// bits 3 go into the lead byte and the low six bits 0x29 into the second.
void AppendUtf8(std::string *s, uint32_t c) {
    if (c < 0x80) {
        s->push_back(char(c));
    } else if (c < 0x800) {
        s->push_back(char(0xC0 | (c >> 6)));
        s->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        s->push_back(char(0xE0 | (c >> 12)));
        s->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        s->push_back(char(0x80 | (c & 0x3F)));
    } else {
        s->push_back(char(0xF0 | (c >> 18)));
        s->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        s->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        s->push_back(char(0x80 | (c & 0x3F)));
    }
}

std::string Latin1ToUtf8(const uint8_t *p, size_t n) {
    std::string s;
    // A Latin-1 byte is its own Unicode code point, so no table is needed. Text ends at the first
    // NUL or after n bytes.
    for (size_t i = 0; i < n && p[i] != 0; ++i)
        AppendUtf8(&s, p[i]);
    return s;
}

std::string Utf16ToUtf8(const uint8_t *p, size_t n, bool bigEndian) {
    std::string s;
    // Takes two bytes at a time, so an odd last byte is ignored.
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t c = bigEndian ? (uint32_t(p[i]) << 8 | p[i + 1]) : (uint32_t(p[i + 1]) << 8 | p[i]);
        if (c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
            const uint32_t lo = bigEndian ? (uint32_t(p[i + 2]) << 8 | p[i + 3]) : (uint32_t(p[i + 3]) << 8 | p[i + 2]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Joins a surrogate pair, ten bits from each half: D83D DE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600. The extra step of i consumes the second half.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            // Reached by a low half that no high half consumed, or a high half with no whole unit
            // after it; both become the replacement character.
            c = 0xFFFD;
        }
        AppendUtf8(&s, c);
    }
    return s;
}

// Drops the NUL after every stuffed 0xFF.
void Resynchronise(std::vector<uint8_t> *data) {
    // Works in place, since the write index never passes the read index. FF 00 E0 becomes FF E0,
    // and FF 00 00 becomes FF 00 because one NUL is dropped per FF.
    size_t out = 0;
    for (size_t i = 0; i < data->size(); ++i) {
        (*data)[out++] = (*data)[i];
        if ((*data)[i] == 0xFF && i + 1 < data->size() && (*data)[i + 1] == 0x00)
            ++i;
    }
    data->resize(out);
}

// The text of an ID3v2 text frame: encoding byte, then the first value.
std::string DecodeTextFrame(const std::vector<uint8_t> &d) {
    if (d.empty())
        return std::string();
    const uint8_t *p = d.data() + 1;
    const size_t n = d.size() - 1;
    switch (d[0]) {
    case 0:
        return Latin1ToUtf8(p, n);
    case 1:
        // The byte order mark chooses the order and is left out of the text. Without a mark the
        // text is taken as little-endian.
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
            return Utf16ToUtf8(p + 2, n - 2, true);
        if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
            return Utf16ToUtf8(p + 2, n - 2, false);
        return Utf16ToUtf8(p, n, false);
    case 2:
        return Utf16ToUtf8(p, n, true);
    case 3: {
        // Already UTF-8, so the bytes are copied as they are, up to the first NUL.
        size_t len = 0;
        while (len < n && p[len] != 0)
            ++len;
        return std::string(reinterpret_cast<const char *>(p), len);
    }
    default:
        return std::string();
    }
}

// The bytes of a tag body, read in order; whole-tag unsynchronisation (ID3v2.2
// and 2.3) is undone on the way.
class BodyReader {
public:
    BodyReader(InputFile &in, uint64_t size, bool unsync) : m_in(in), m_left(size), m_unsync(unsync) {}

    // Reads n bytes of the (resynchronised) body; false when it ends first.
    bool Read(uint8_t *out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int b = Next();
            if (b < 0)
                return false;
            // Drops the NUL stuffed after an FF, and n counts only bytes that are kept. Because
            // m_lastFF outlives the call, a pair split between two reads is still recognised.
            if (m_unsync && m_lastFF && b == 0) {
                m_lastFF = false;
                b = Next();
                if (b < 0)
                    return false;
            }
            m_lastFF = b == 0xFF;
            out[i] = uint8_t(b);
        }
        return true;
    }

    bool Skip(uint64_t n) {
        if (!m_unsync) {
            // Use what is buffered, then move the input itself.
            const size_t buffered = m_fill - m_pos;
            const uint64_t fromBuffer = n < buffered ? n : buffered;
            m_pos += static_cast<size_t>(fromBuffer);
            n -= fromBuffer;
            if (n > m_left)
                return false;
            m_left -= n;
            return n == 0 || m_in.Skip(n);
        }
        // The number of stuffed NULs in the range is unknown beforehand, so the bytes have to be
        // read and thrown away to count n correctly.
        uint8_t scratch[4096];
        while (n > 0) {
            const size_t want = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
            if (!Read(scratch, want))
                return false;
            n -= want;
        }
        return true;
    }

    // Leaves the input after the whole body.
    bool Finish() {
        // The input already stands past the buffered bytes, so they are dropped and only the
        // unfetched rest is skipped. Call this once, as the last operation: m_left is not reduced
        // here.
        m_pos = m_fill;
        return m_left == 0 || m_in.Skip(m_left);
    }

    bool AtEnd() { return m_pos == m_fill && m_left == 0; }

private:
    int Next() {
        if (m_pos == m_fill) {
            if (m_left == 0)
                return -1;
            // Capped at what remains of the body, so buffering never swallows bytes that follow
            // the tag.
            const size_t want = m_left < sizeof m_buf ? static_cast<size_t>(m_left) : sizeof m_buf;
            m_fill = m_in.Read(m_buf, want);
            m_pos = 0;
            m_left -= m_fill;
            if (m_fill < want)
                m_left = 0;
            if (m_fill == 0)
                return -1;
        }
        return m_buf[m_pos++];
    }

    InputFile &m_in;
    // Body bytes not yet fetched from the input; those waiting in m_buf are no longer counted.
    uint64_t m_left;
    bool m_unsync;
    bool m_lastFF = false;
    uint8_t m_buf[4096];
    size_t m_pos = 0, m_fill = 0;
};

// An empty value is ignored and a field already set is kept, so the first useful frame wins. Both
// the four-letter identifiers and the three-letter ones of ID3v2.2 are accepted.
void StoreText(const char *id, std::string value, TagText *text) {
    if (value.empty())
        return;
    if (!std::strcmp(id, "TIT2") || !std::strcmp(id, "TT2")) {
        if (text->title.empty())
            text->title = value;
    } else if (!std::strcmp(id, "TPE1") || !std::strcmp(id, "TP1")) {
        if (text->artist.empty())
            text->artist = value;
    } else if (!std::strcmp(id, "TALB") || !std::strcmp(id, "TAL")) {
        if (text->album.empty())
            text->album = value;
    }
}

// Keep this list in step with StoreText: a frame missing here is skipped before its text is ever
// read.
bool Wanted(const char *id) {
    static const char *const kIds[] = {"TIT2", "TPE1", "TALB", "TT2", "TP1", "TAL"};
    for (const char *k : kIds)
        if (!std::strcmp(id, k))
            return true;
    return false;
}

// ID3v1 fields have a fixed width and are padded with spaces or NULs, which are removed from the
// end first.
std::string TrimLatin1(const uint8_t *p, size_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0))
        --n;
    return Latin1ToUtf8(p, n);
}

// The APEv2 items (title, artist, album) of the items region [begin, end).
void ReadApeItems(const ReadAtFn &readAt, uint64_t begin, uint64_t end, uint32_t count, TagText *text) {
    uint64_t pos = begin;
    // The smallest item takes 9 bytes: two 4-byte numbers and the NUL of an empty key. The count
    // comes from the tag, so the region's end also bounds the loop.
    for (uint32_t i = 0; i < count && pos + 9 <= end; ++i) {
        uint8_t head[8];
        if (!readAt(pos, head, 8))
            return;
        const uint32_t valueBytes = Le32(head);
        const uint32_t flags = Le32(head + 4);
        // The key: printable ASCII up to a NUL, at most 255 bytes.
        char key[256];
        size_t keyLen = 0;
        uint64_t q = pos + 8;
        for (;;) {
            uint8_t c;
            if (q >= end || !readAt(q, &c, 1))
                return;
            ++q;
            if (c == 0)
                break;
            // Leaves room for the terminating NUL; a longer key ends the parsing.
            if (keyLen == sizeof key - 1)
                return;
            // Folded to lower case so that keys match whatever their capitals.
            key[keyLen++] = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        key[keyLen] = 0;
        // q is at most end here, so the subtraction cannot wrap. A value reaching beyond the
        // region ends the parsing and keeps what was found so far.
        if (valueBytes > end - q)
            return;
        // Bits 1 and 2 of the flags give the kind of value, and 0 is text. Binary or external
        // values are stepped over like unknown keys.
        const bool isText = ((flags >> 1) & 3) == 0;
        std::string *field = nullptr;
        if (!std::strcmp(key, "title"))
            field = &text->title;
        else if (!std::strcmp(key, "artist"))
            field = &text->artist;
        else if (!std::strcmp(key, "album"))
            field = &text->album;
        if (field != nullptr && field->empty() && isText && valueBytes <= kMaxTextFrame) {
            std::string value(valueBytes, '\0');
            if (readAt(q, &value[0], valueBytes)) {
                // Several values are separated by NULs: keep the first.
                value.resize(std::strlen(value.c_str()));
                *field = value;
            }
        }
        pos = q + valueBytes;
    }
}

} // namespace

// Works field by field, so the result may combine a title from one tag with an album from another.
void TagText::Complete(const TagText &other) {
    if (title.empty())
        title = other.title;
    if (artist.empty())
        artist = other.artist;
    if (album.empty())
        album = other.album;
}

uint64_t Id3v2TagBytes(const uint8_t *p) {
    if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF)
        return 0;
    // Size bytes never have the top bit set in a real header, which helps to reject audio data
    // that happens to contain the letters ID3.
    for (int i = 6; i < 10; ++i)
        if (p[i] & 0x80)
            return 0;
    const bool footer = p[3] >= 4 && (p[5] & 0x10) != 0;
    // Size bytes 00 00 02 01 give 10 + 257 = 267, or 277 with a footer, because the stored size
    // covers neither header nor footer.
    return kId3v2HeaderBytes + SyncSafe(p + 6) + (footer ? 10 : 0);
}

bool ReadId3v2(const uint8_t *header, InputFile &in, TagText *text) {
    if (Id3v2TagBytes(header) == 0)
        return false;
    const int major = header[3];
    const uint8_t flags = header[5];
    const bool footer = major >= 4 && (flags & 0x10) != 0;
    const uint32_t bodyBytes = SyncSafe(header + 6);
    if (major < 2 || major > 4) {
        // An unknown version: its extent is all that can be used.
        return in.Skip(bodyBytes + (footer ? 10 : 0));
    }
    const bool tagUnsync = (flags & 0x80) != 0;
    // ID3v2.4 unsynchronises frame by frame; earlier versions the whole body.
    BodyReader body(in, bodyBytes, tagUnsync && major < 4);

    if ((flags & 0x40) && major >= 3) {
        uint8_t ext[4];
        if (!body.Read(ext, 4))
            return body.Finish();
        // A stored 6 means 6 more bytes in ID3v2.3, but only 2 more in ID3v2.4, where the 4 bytes
        // just read are included.
        const uint32_t extBytes = major == 3 ? Be32(ext) : SyncSafe(ext);
        // ID3v2.3 counts the size field out, ID3v2.4 in.
        const uint32_t rest = major == 3 ? extBytes : (extBytes >= 4 ? extBytes - 4 : 0);
        if (!body.Skip(rest))
            return body.Finish();
    }

    // ID3v2.2 frame headers are a 3-byte identifier and a 3-byte size without flags; later
    // versions use 4 and 4 plus two flag bytes.
    const size_t headBytes = major == 2 ? 6 : 10;
    for (;;) {
        uint8_t fh[10];
        if (!body.Read(fh, headBytes) || fh[0] == 0)
            break; // the end, or padding
        char id[5] = {0, 0, 0, 0, 0};
        std::memcpy(id, fh, major == 2 ? 3 : 4);
        uint32_t size;
        bool compressed = false, encrypted = false, frameUnsync = false, lengthIndicator = false, grouped = false;
        if (major == 2) {
            size = (uint32_t(fh[3]) << 16) | (uint32_t(fh[4]) << 8) | fh[5];
        } else if (major == 3) {
            // A plain big-endian number here, but sync-safe in ID3v2.4: 00 00 02 01 means 513 in
            // this branch and 257 in the next.
            size = Be32(fh + 4);
            compressed = (fh[9] & 0x80) != 0;
            encrypted = (fh[9] & 0x40) != 0;
            grouped = (fh[9] & 0x20) != 0;
        } else {
            size = SyncSafe(fh + 4);
            grouped = (fh[9] & 0x40) != 0;
            compressed = (fh[9] & 0x08) != 0;
            encrypted = (fh[9] & 0x04) != 0;
            // In ID3v2.4 the tag's own flag stands for all its frames, and a single frame can also
            // set it for itself.
            frameUnsync = tagUnsync || (fh[9] & 0x02) != 0;
            lengthIndicator = (fh[9] & 0x01) != 0;
        }
        // Unwanted frames, pictures included, are stepped over without being loaded. The size
        // limit also bounds the allocation below, as size comes straight from the file.
        if (!Wanted(id) || compressed || encrypted || size > kMaxTextFrame) {
            if (!body.Skip(size))
                break;
            continue;
        }
        std::vector<uint8_t> data(size);
        if (!body.Read(data.data(), size))
            break;
        if (frameUnsync)
            Resynchronise(&data);
        // A group byte and a 4-byte length may precede the text. They are cut off only after
        // resynchronising, and the cut is limited to the data so that a very short frame becomes
        // empty.
        size_t skip = (grouped ? 1 : 0) + (lengthIndicator ? 4 : 0);
        if (skip > data.size())
            skip = data.size();
        data.erase(data.begin(), data.begin() + static_cast<long>(skip));
        StoreText(id, DecodeTextFrame(data), text);
    }
    // Every way out of the loop arrives here, so the input is moved past padding and unread frames
    // before the footer is skipped.
    if (!body.Finish())
        return false;
    return !footer || in.Skip(10);
}

TrailingTags FindTrailingTags(const ReadAtFn &readAt, uint64_t size, bool wantText) {
    TrailingTags t;
    uint64_t end = size;
    // Held apart until the end, so that it fills only the fields APEv2 left empty.
    TagText id3v1Text;
    uint8_t b[227];
    // An ID3v1 tag is looked for only in the last 128 bytes of the file, hence before the loop.
    // Its text fields are 30 bytes each, at offsets 3, 33 and 63.
    if (end >= 128 && readAt(end - 128, b, 128) && std::memcmp(b, "TAG", 3) == 0) {
        t.id3v1 = true;
        if (wantText) {
            id3v1Text.title = TrimLatin1(b + 3, 30);
            id3v1Text.artist = TrimLatin1(b + 33, 30);
            id3v1Text.album = TrimLatin1(b + 63, 30);
        }
        end -= 128;
        // The extended ID3v1 block that some taggers put before it.
        if (end >= 227 && readAt(end - 227, b, 4) && std::memcmp(b, "TAG+", 4) == 0)
            end -= 227;
    }
    // Trailing tags can be stacked in varying order, so the search starts over after each one
    // removed. It ends because each removal lowers end by at least 15 bytes.
    for (bool changed = true; changed;) {
        changed = false;
        uint8_t f[32];
        if (end >= 32 && readAt(end - 32, f, 32) && std::memcmp(f, "APETAGEX", 8) == 0) {
            const uint32_t tagBytes = Le32(f + 12);  // items and footer
            const uint32_t count = Le32(f + 16);
            const uint32_t flags = Le32(f + 20);
            // The stored size leaves out the optional 32-byte header, which the top flag bit
            // announces. A size of 200 with a header removes 232 bytes, while the items fill the
            // 168 bytes from end - 200 to end - 32.
            const uint64_t total = uint64_t(tagBytes) + ((flags & 0x80000000u) ? 32 : 0);
            // At least 32 keeps the start of the items from passing their end and makes end
            // shrink; the upper bound keeps end from going below zero.
            if (tagBytes >= 32 && total <= end) {
                t.apev2 = true;
                if (wantText)
                    ReadApeItems(readAt, end - tagBytes, end - 32, count, &t.text);
                end -= total;
                changed = true;
                continue;
            }
        }
        // The trailer is six decimal digits followed by the nine-character marker, 15 bytes
        // together.
        if (end >= 15 && readAt(end - 15, f, 15) && std::memcmp(f + 6, "LYRICS200", 9) == 0) {
            uint64_t lyricsBytes = 0;
            bool digits = true;
            for (int i = 0; i < 6; ++i) {
                digits = digits && f[i] >= '0' && f[i] <= '9';
                lyricsBytes = lyricsBytes * 10 + uint64_t(f[i] - '0');
            }
            // The digits count from LYRICSBEGIN up to themselves, so 000120 gives 135 bytes in
            // all. The opening marker must stand exactly there; otherwise the trailer is not
            // believed. A sum built from non-digits is discarded through the digits flag.
            const uint64_t total = lyricsBytes + 15;
            if (digits && total <= end && readAt(end - total, f, 11) && std::memcmp(f, "LYRICSBEGIN", 11) == 0) {
                t.lyrics3 = true;
                end -= total;
                changed = true;
                continue;
            }
        }
        if (end >= 10 && readAt(end - 10, f, 10) && std::memcmp(f, "3DI", 3) == 0 && f[3] != 0xFF &&
            f[4] != 0xFF && !((f[6] | f[7] | f[8] | f[9]) & 0x80)) {
            // The footer of an appended ID3v2 tag mirrors its header, and the stored size excludes
            // both, hence 20 more: 257 gives 277. Only the extent is used; no text is read from
            // such a tag.
            const uint64_t total = uint64_t(SyncSafe(f + 6)) + 20;
            if (total <= end) {
                t.id3v2 = true;
                end -= total;
                changed = true;
            }
        }
    }
    t.audioEnd = end;
    t.text.Complete(id3v1Text);
    return t;
}

} // namespace mpadec
