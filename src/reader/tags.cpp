/*
 * Measures ID3v2, APEv2 and ID3v1 tags and decodes their text fields to UTF-8. At the front of the
 * input, TagBytesAt recognises a tag from its first bytes and ReadTag then consumes it from the
 * window; at the back, FindTrailingTags peels tags off one by one and returns where the rest ends.
 * Both paths fill a TagText in which the first non-empty value of a field stays, so the order of
 * reading decides which tag wins. Sizes found in the input are checked against the bytes left
 * before they are used.
 */
#include "reader/tags.h"

#include <cstring>
#include <vector>

#include "reader/byte_window.h"

namespace mpareader {

namespace {

// The values index TagText::field, so they must stay below kTagFields.
enum Field { kTitle, kArtist, kAlbum, kYear, kTrack, kGenre, kComment };

// Text items longer than this are not read (no title is that long).
const uint32_t kMaxTextItem = 64 * 1024;

// ID3v1 genres 0..79; later numbers are shown as they are.
const char *const kGenres[80] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
};

// Seven bits count in each byte, the top one is dropped: 00 00 02 01 gives 2 * 128 + 1 = 257.
uint32_t SyncSafe(const uint8_t *p) {
    return (uint32_t(p[0] & 0x7F) << 21) | (uint32_t(p[1] & 0x7F) << 14) | (uint32_t(p[2] & 0x7F) << 7) |
           uint32_t(p[3] & 0x7F);
}
uint32_t Be32(const uint8_t *p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint32_t Le32(const uint8_t *p) { return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }

// Writes one code point as one to four bytes: 0xE9 becomes C3 A9. Surrogates are not checked for
// here; Utf16ToUtf8 replaces them before it calls.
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

// Latin-1 codes equal the first 256 code points, so each byte can go to AppendUtf8 as it is.
std::string Latin1ToUtf8(const uint8_t *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n && p[i] != 0; ++i)
        AppendUtf8(&s, p[i]);
    return s;
}

// Stops at a NUL; *used is the bytes taken including the NUL.
std::string Utf16ToUtf8(const uint8_t *p, size_t n, bool bigEndian, size_t *used = nullptr) {
    std::string s;
    size_t i = 0;
    // Takes whole 16-bit units only; an odd byte at the end is left out and not counted in *used.
    for (; i + 1 < n; i += 2) {
        uint32_t c = bigEndian ? (uint32_t(p[i]) << 8 | p[i + 1]) : (uint32_t(p[i + 1]) << 8 | p[i]);
        if (c == 0) {
            i += 2;
            break;
        }
        // A high surrogate needs the next unit to make a character, so four bytes must be left.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
            const uint32_t lo = bigEndian ? (uint32_t(p[i + 2]) << 8 | p[i + 3]) : (uint32_t(p[i + 3]) << 8 | p[i + 2]);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // takes the second unit.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                // The unit after it is not consumed, so it is decoded on its own in the next
                // round.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            // A low surrogate with no high one before it, or a high one with no full unit after
            // it.
            c = 0xFFFD;
        }
        AppendUtf8(&s, c);
    }
    if (used != nullptr)
        *used = i < n ? i : n;
    return s;
}

// UTF-8 as given, up to a NUL, with invalid sequences replaced, so every
// text handed out is valid UTF-8.
std::string CleanUtf8(const uint8_t *p, size_t n, size_t *used = nullptr) {
    std::string s;
    size_t i = 0;
    while (i < n && p[i] != 0) {
        const uint8_t b = p[i];
        // The lead byte's high bits give the length of the sequence; 0 marks a byte that cannot
        // begin one, such as a stray continuation byte.
        size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        if (ok) {
            s.append(reinterpret_cast<const char *>(p + i), len);
            i += len;
        } else {
            // Moves on by one byte only, so that a good character right after the bad byte is
            // kept: C3 41 gives U+FFFD and then "A".
            AppendUtf8(&s, 0xFFFD);
            i += 1;
        }
    }
    if (used != nullptr)
        *used = i < n ? i + 1 : n;
    return s;
}

// One string of an ID3v2 text in encoding enc; *used is the bytes it took
// with its terminator.
std::string DecodeId3String(uint8_t enc, const uint8_t *p, size_t n, size_t *used) {
    // Encoding 0 is Latin-1, 1 is UTF-16 with a byte order mark, 2 is big-endian UTF-16 without
    // one and 3 is UTF-8. In each case *used stays within n, which Id3FrameValue relies on when it
    // subtracts it.
    switch (enc) {
    case 0: {
        size_t len = 0;
        while (len < n && p[len] != 0)
            ++len;
        *used = len < n ? len + 1 : n;
        return Latin1ToUtf8(p, len);
    }
    case 1:
        // The mark is no part of the text, but its two bytes count in *used.
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
            std::string s = Utf16ToUtf8(p + 2, n - 2, true, used);
            *used += 2;
            return s;
        }
        if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
            std::string s = Utf16ToUtf8(p + 2, n - 2, false, used);
            *used += 2;
            return s;
        }
        // Without a mark the text is taken as little-endian.
        return Utf16ToUtf8(p, n, false, used);
    case 2:
        return Utf16ToUtf8(p, n, true, used);
    case 3:
        return CleanUtf8(p, n, used);
    // An unknown encoding uses up all the bytes, so nothing after it is taken for text either.
    default:
        *used = n;
        return std::string();
    }
}

// "(17)", "(17)Rock", "17" give the ID3v1 genre name; other text as it is.
std::string GenreName(const std::string &s) {
    size_t i = 0;
    const bool paren = !s.empty() && s[0] == '(';
    if (paren)
        ++i;
    int n = 0;
    const size_t digitsFrom = i;
    // The bound on n keeps a long run of digits from overflowing: "12345" stops at 1234 with a
    // digit left over, and the text is returned unchanged.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 1000)
        n = n * 10 + (s[i++] - '0');
    const bool digits = i > digitsFrom;
    if (!digits)
        return s;
    if (paren && (i >= s.size() || s[i] != ')'))
        return s;
    if (paren)
        ++i;
    if (i < s.size() && paren)
        return s.substr(i); // "(17)Rock": the refinement
    // Only a number that fills the whole text is looked up: "17" and "(17)" give "Rock", while "17
    // Rock" stays as it is.
    if (i == s.size() && n < 80)
        return kGenres[n];
    return s;
}

// The first non-empty value of a field stays; a later one does not replace it. Genres go through
// GenreName whichever tag they come from.
void Store(TagText *text, int field, const std::string &value) {
    if (!value.empty() && text->field[field].empty())
        text->field[field] = field == kGenre ? GenreName(value) : value;
}

// Three-letter ids are those of ID3v2.2, four-letter ones those of 2.3 and 2.4. -1 tells the
// caller to skip the frame.
int Id3FieldOf(const char *id) {
    static const struct {
        const char *id;
        int field;
    } kIds[] = {{"TIT2", kTitle}, {"TT2", kTitle}, {"TPE1", kArtist}, {"TP1", kArtist}, {"TALB", kAlbum},
                {"TAL", kAlbum},  {"TYER", kYear}, {"TYE", kYear},    {"TDRC", kYear},   {"TRCK", kTrack},
                {"TRK", kTrack},  {"TCON", kGenre}, {"TCO", kGenre},  {"COMM", kComment}, {"COM", kComment}};
    for (const auto &k : kIds)
        if (!std::strcmp(id, k.id))
            return k.field;
    return -1;
}

// The value of an ID3v2 text or comment frame (after its flags' extra bytes).
std::string Id3FrameValue(int field, const std::vector<uint8_t> &d) {
    if (d.empty())
        return std::string();
    const uint8_t enc = d[0];
    const uint8_t *p = d.data() + 1;
    size_t n = d.size() - 1;
    size_t used = 0;
    if (field == kComment) {
        // Language, then a description, then the text.
        if (n < 3)
            return std::string();
        p += 3;
        n -= 3;
        // The description is decoded only to learn its length, so that p can move to the text
        // after it.
        DecodeId3String(enc, p, n, &used);
        p += used;
        n -= used;
    }
    // Decoding stops at the first NUL, so of several values in one frame the first is kept.
    std::string value = DecodeId3String(enc, p, n, &used);
    // TDRC carries a whole timestamp; its year is four digits (a cut
    // elsewhere could split a character).
    if (field == kYear && value.size() > 4 && value[0] >= '0' && value[0] <= '9' && value[1] >= '0' &&
        value[1] <= '9' && value[2] >= '0' && value[2] <= '9' && value[3] >= '0' && value[3] <= '9')
        value.resize(4);
    return value;
}

// Drops the NUL after every stuffed 0xFF.
void Resynchronise(std::vector<uint8_t> *data) {
    // Works in place, as out never gets ahead of i. Only one NUL goes with each 0xFF: FF 00 00
    // becomes FF 00.
    size_t out = 0;
    for (size_t i = 0; i < data->size(); ++i) {
        (*data)[out++] = (*data)[i];
        if ((*data)[i] == 0xFF && i + 1 < data->size() && (*data)[i + 1] == 0x00)
            ++i;
    }
    data->resize(out);
}

// The bytes of a tag body from the window, in order, at most `size` of
// them; whole-tag unsynchronisation (ID3v2.2 and 2.3) is undone on the way.
class BodyReader {
public:
    // m_left counts bytes as stored in the tag, while Read and Skip count them after the stuffed
    // NULs are gone; the two differ only when unsync is set.
    BodyReader(CByteWindow &w, uint64_t size, bool unsync) : m_w(w), m_left(size), m_unsync(unsync) {}

    bool Read(uint8_t *out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int b = Next();
            if (b < 0)
                return false;
            // m_lastFF lives on between calls, so a stuffed NUL is dropped even when its 0xFF
            // ended the Read before. FF 00 FB fills two bytes of out and takes three from the
            // body.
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
            if (n > m_left)
                return false;
            m_w.Skip(n);
            m_left -= n;
            return true;
        }
        // How many stored bytes make up n is known only by going through them, so the data is read
        // and thrown away.
        uint8_t scratch[1024];
        while (n > 0) {
            const size_t want = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
            if (!Read(scratch, want))
                return false;
            n -= want;
        }
        return true;
    }
    // Leaves the window after the whole body.
    void Finish() {
        // What is left is counted in stored bytes, so this lands right after the body even when
        // parsing stopped halfway.
        m_w.Skip(m_left);
        m_left = 0;
    }

private:
    // One stored byte, or -1 when the body or the input is used up.
    int Next() {
        if (m_left == 0 || m_w.Ensure(1) == 0)
            return -1;
        const uint8_t b = m_w.Data()[0];
        m_w.Advance(1);
        m_left -= 1;
        return b;
    }

    CByteWindow &m_w;
    uint64_t m_left;
    bool m_unsync;
    bool m_lastFF = false;
};

// The whole size of the tag whose header is at p, or 0 when there is none; p must have 10 bytes. A
// stored size of 257 gives 267, or 277 with a footer.
uint64_t Id3v2Bytes(const uint8_t *p) {
    if (p[0] != 'I' || p[1] != 'D' || p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF)
        return 0;
    // Size bytes have their top bit clear in a real header, so a set one means these bytes merely
    // look like a tag.
    for (int i = 6; i < 10; ++i)
        if (p[i] & 0x80)
            return 0;
    // The footer flag exists from ID3v2.4 on, and the stored size does not include the footer.
    const bool footer = p[3] >= 4 && (p[5] & 0x10) != 0;
    return 10 + uint64_t(SyncSafe(p + 6)) + (footer ? 10 : 0);
}

// An APEv2 header (not footer): "APETAGEX", version, size of items and
// footer, item count, flags with bit 29 set.
uint64_t ApeHeaderBytes(const uint8_t *p) {
    if (std::memcmp(p, "APETAGEX", 8) != 0)
        return 0;
    const uint32_t flags = Le32(p + 20);
    const uint32_t size = Le32(p + 12);
    // The size covers the 32-byte footer, so less than 32 cannot be right. ReadTag counts on this
    // when it takes header and footer off the total.
    if ((flags & 0x20000000u) == 0 || size < 32)
        return 0;
    return 32 + uint64_t(size);
}

// Reads the frames into text and leaves the window `bytes` further on, whichever way it returns.
// The count may come from the header or from Id3v2BytesByFrames, so it need not agree with the
// size the header states.
void ReadId3v2(CByteWindow &w, uint64_t bytes, TagText *text) {
    if (bytes < 10) {
        w.Skip(bytes);
        return;
    }
    uint8_t header[10];
    std::memcpy(header, w.Data(), 10);
    w.Advance(10);
    const int major = header[3];
    const uint8_t flags = header[5];
    const uint64_t bodyBytes = bytes - 10;
    if (major < 2 || major > 4) {
        w.Skip(bodyBytes);
        return;
    }
    const bool footer = major >= 4 && (flags & 0x10) != 0;
    const bool tagUnsync = (flags & 0x80) != 0;
    if (bodyBytes < (footer ? 10u : 0u)) { // a size found from the frames: no room for the footer
        w.Skip(bodyBytes);
        return;
    }
    // In ID3v2.4 frame sizes count stored bytes, so the stuffing must stay in while frames are
    // walked and is undone per frame below. In 2.2 and 2.3 it is undone here, before sizes are
    // applied.
    BodyReader body(w, bodyBytes - (footer ? 10 : 0), tagUnsync && major < 4);
    if ((flags & 0x40) && major >= 3) {
        uint8_t ext[4];
        if (!body.Read(ext, 4)) {
            body.Finish();
            w.Skip(footer ? 10 : 0);
            return;
        }
        // With a stored size of 6, version 2.3 has 6 more bytes to pass and 2.4 only 2, as the 4
        // just read are among them.
        const uint32_t extBytes = major == 3 ? Be32(ext) : SyncSafe(ext);
        // ID3v2.3 counts the size field out, ID3v2.4 in.
        const uint32_t rest = major == 3 ? extBytes : (extBytes >= 4 ? extBytes - 4 : 0);
        body.Skip(rest);
    }
    // ID3v2.2 has a 3-byte id and a 3-byte size; later versions have a 4-byte id, a 4-byte size
    // and 2 bytes of flags.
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
            size = Be32(fh + 4);
            compressed = (fh[9] & 0x80) != 0;
            encrypted = (fh[9] & 0x40) != 0;
            grouped = (fh[9] & 0x20) != 0;
        } else {
            // ID3v2.4 keeps frame sizes in seven-bit bytes, unlike 2.3, and has its flags at other
            // bits.
            size = SyncSafe(fh + 4);
            grouped = (fh[9] & 0x40) != 0;
            compressed = (fh[9] & 0x08) != 0;
            encrypted = (fh[9] & 0x04) != 0;
            frameUnsync = tagUnsync || (fh[9] & 0x02) != 0;
            lengthIndicator = (fh[9] & 0x01) != 0;
        }
        const int field = Id3FieldOf(id);
        // The size is checked before the vector is made, so a wild size costs no memory.
        // Compressed and encrypted frames are passed over, not decoded.
        if (field < 0 || !text->field[field].empty() || compressed || encrypted || size > kMaxTextItem) {
            // A frame that claims more than the body still holds ends the walk, since no next
            // frame can be found.
            if (!body.Skip(size))
                break;
            continue;
        }
        std::vector<uint8_t> data(size);
        if (!body.Read(data.data(), size))
            break;
        if (frameUnsync)
            Resynchronise(&data);
        // A group byte and a four-byte length can stand before the text, 5 bytes when both are
        // there. The limit to the data's size keeps the erase within the vector.
        size_t skip = (grouped ? 1 : 0) + (lengthIndicator ? 4 : 0);
        if (skip > data.size())
            skip = data.size();
        data.erase(data.begin(), data.begin() + static_cast<long>(skip));
        Store(text, field, Id3FrameValue(field, data));
    }
    // Each way out of the loop comes here, so padding or a broken frame does not shift what is
    // read after the tag.
    body.Finish();
    w.Skip(footer ? 10 : 0);
}

// Compares exactly, so the key must be in lower case; ReadApeItems sees to that.
int ApeFieldOf(const char *key) {
    static const struct {
        const char *key;
        int field;
    } kKeys[] = {{"title", kTitle}, {"artist", kArtist}, {"album", kAlbum},     {"year", kYear},
                 {"track", kTrack}, {"genre", kGenre},   {"comment", kComment}};
    for (const auto &k : kKeys)
        if (!std::strcmp(key, k.key))
            return k.field;
    return -1;
}

// The items of an APEv2 tag, pulled in order by read (false at their end).
template <class ReadFn, class SkipFn>
void ReadApeItems(uint32_t count, uint64_t itemBytes, ReadFn read, SkipFn skip, TagText *text) {
    // An item takes at least 9 bytes: 4 for the value's size, 4 for flags and the NUL after the
    // key. The count alone is not enough to go by, so both limits hold.
    uint64_t left = itemBytes;
    for (uint32_t i = 0; i < count && left >= 9; ++i) {
        uint8_t head[8];
        if (!read(head, 8))
            return;
        left -= 8;
        const uint32_t valueBytes = Le32(head);
        const uint32_t flags = Le32(head + 4);
        char key[256];
        size_t keyLen = 0;
        for (;;) {
            uint8_t c;
            if (left == 0 || !read(&c, 1))
                return;
            --left;
            if (c == 0)
                break;
            // Leaves room for the closing NUL; a key over 255 bytes ends the reading.
            if (keyLen == sizeof key - 1)
                return;
            // APE keys are matched without regard to case, so ASCII capitals are lowered here.
            key[keyLen++] = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        key[keyLen] = 0;
        // Checked before the value is read or skipped, so that taking valueBytes off left cannot
        // wrap.
        if (valueBytes > left)
            return;
        const int field = ApeFieldOf(key);
        // Bits 1 and 2 of the flags give the kind of value, 0 being UTF-8 text. Flags of 2 mean
        // binary data, which is skipped.
        const bool isText = ((flags >> 1) & 3) == 0;
        if (field >= 0 && isText && text->field[field].empty() && valueBytes <= kMaxTextItem) {
            std::vector<uint8_t> value(valueBytes);
            if (valueBytes > 0 && !read(value.data(), valueBytes))
                return;
            // Several values are separated by NULs: keep the first.
            Store(text, field, CleanUtf8(value.data(), value.size()));
        } else if (!skip(valueBytes)) {
            return;
        }
        left -= valueBytes;
    }
}

// ID3v1 fields have a fixed width and are filled up with spaces or NULs, which are cut off here
// before decoding.
std::string TrimLatin1(const uint8_t *p, size_t n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0))
        --n;
    return Latin1ToUtf8(p, n);
}

// b holds the whole 128-byte block. Its values go into a TagText of their own first, so that
// Complete fills only the fields text still lacks.
void ReadId3v1(const uint8_t *b, TagText *text) {
    TagText t;
    t.field[kTitle] = TrimLatin1(b + 3, 30);
    t.field[kArtist] = TrimLatin1(b + 33, 30);
    t.field[kAlbum] = TrimLatin1(b + 63, 30);
    t.field[kYear] = TrimLatin1(b + 93, 4);
    // ID3v1.1: a zero byte before the last comment byte makes that the track.
    const bool v11 = b[125] == 0 && b[126] != 0;
    t.field[kComment] = TrimLatin1(b + 97, v11 ? 28 : 30);
    if (v11)
        t.field[kTrack] = std::to_string(b[126]);
    // A genre number without a name in the table leaves the field empty.
    if (b[127] < 80)
        t.field[kGenre] = kGenres[b[127]];
    text->Complete(t);
}

} // namespace

void TagText::Complete(const TagText &other) {
    for (int i = 0; i < kTagFields; ++i)
        if (field[i].empty())
            field[i] = other.field[i];
}

// Measures an ID3v2 tag by walking its frames instead of taking the size in its header. With one
// 20-byte frame in a 2.3 tag the walk goes from 10 to 40, and if no frame id stands there the tag
// is 40 bytes long. The window is put back where it was before returning.
uint64_t Id3v2BytesByFrames(CByteWindow &w, uint64_t end) {
    const uint64_t start = w.Position();
    const uint64_t all = end > start ? end - start : 0;
    // Gives n bytes at an offset from the tag's start, or null when they cross the end or cannot
    // be had. It moves the window, so what is needed from an earlier pointer is taken out before
    // the next call.
    auto at = [&](uint64_t offset, size_t n) -> const uint8_t * {
        return offset + n <= all && w.SeekTo(start + offset) && w.Ensure(n) == n ? w.Data() : nullptr;
    };
    // Holds unless the walk meets something that is not a frame: the tag then reaches to the end.
    uint64_t bytes = all;
    const uint8_t *header = at(0, 10);
    if (header != nullptr && header[3] >= 2 && header[3] <= 4) {
        const int major = header[3];
        const bool extended = (header[5] & 0x40) != 0 && major >= 3;
        uint64_t offset = 10;
        if (extended) {
            const uint8_t *ext = at(offset, 4);
            // The 2.3 size leaves out its own 4 bytes, so they are added; the 2.4 size has them
            // in.
            const uint32_t extBytes = ext == nullptr ? 0 : major == 3 ? Be32(ext) + 4 : SyncSafe(ext);
            offset += extBytes;
        }
        const size_t headBytes = major == 2 ? 6 : 10;
        for (;;) {
            const uint8_t *fh = at(offset, headBytes);
            if (fh == nullptr)
                break; // the input ends inside a frame header: the tag reaches it
            bool id = true;
            for (size_t i = 0; i < (major == 2 ? 3u : 4u); ++i)
                id = id && ((fh[i] >= 'A' && fh[i] <= 'Z') || (fh[i] >= '0' && fh[i] <= '9'));
            if (!id) {
                bytes = offset; // padding, or what follows the tag
                break;
            }
            const uint64_t size = major == 2   ? (uint64_t(fh[3]) << 16) | (uint64_t(fh[4]) << 8) | fh[5]
                                  : major == 3 ? Be32(fh + 4)
                                               : SyncSafe(fh + 4);
            offset += headBytes + size;
            if (offset > all)
                break; // a frame cut off by the end: its bytes are the tag's
        }
    }
    // The walk moved the window, but the caller still has to read the tag from its start.
    w.SeekTo(start);
    return bytes;
}

// The size of the tag that begins at p, or 0 when none is recognised. Too few bytes for a header
// also give 0, so the caller should offer as many as it can.
uint64_t TagBytesAt(const uint8_t *p, size_t n) {
    if (n >= 10 && p[0] == 'I') {
        const uint64_t b = Id3v2Bytes(p);
        if (b != 0)
            return b;
    }
    if (n >= 32 && p[0] == 'A')
        return ApeHeaderBytes(p);
    if (n >= 3 && p[0] == 'T' && p[1] == 'A' && p[2] == 'G')
        return 128;
    return 0;
}

// Takes a tag of `bytes` bytes from the window. For ID3v2 the count may differ from the header's
// own, so only the kind is tested; an APE header must match it exactly.
void ReadTag(CByteWindow &w, uint64_t bytes, TagText *text) {
    const size_t held = w.Ensure(kTagProbeBytes);
    const uint8_t *p = w.Data();
    if (held >= 10 && Id3v2Bytes(p) != 0) {
        ReadId3v2(w, bytes, text);
        return;
    }
    if (held >= 32 && ApeHeaderBytes(p) == bytes) {
        const uint32_t count = Le32(p + 16);
        w.Advance(32);
        // Cannot wrap, as ApeHeaderBytes accepts no total below 64. A stored size of 100 gives 132
        // bytes in all and 68 for the items.
        uint64_t left = bytes - 32 - 32; // items, then the footer
        auto read = [&](uint8_t *out, size_t n) {
            if (n > left || w.Ensure(n) < n)
                return false;
            std::memcpy(out, w.Data(), n);
            w.Advance(n);
            left -= n;
            return true;
        };
        auto skip = [&](uint64_t n) {
            if (n > left)
                return false;
            w.Skip(n);
            left -= n;
            return true;
        };
        ReadApeItems(count, left, read, skip, text);
        // read and skip lower left as they go, so this reaches the tag's end even when the items
        // broke off early.
        w.Skip(left + 32);
        return;
    }
    if (bytes == 128 && w.Ensure(128) == 128) {
        ReadId3v1(w.Data(), text);
        w.Advance(128);
        return;
    }
    // Nothing known, but the bytes are still passed so that reading goes on behind them.
    w.Skip(bytes);
}

// Returns the offset at which the trailing tags begin, or size when there are none. APE items go
// straight into text; ID3v2 tags are only noted in id3v2, last one first, with their text left
// unread.
uint64_t FindTrailingTags(const ReadAtFn &readAt, uint64_t size, TagText *text, std::vector<TagSpan> *id3v2) {
    uint64_t end = size;
    // Held back until the end, so that values from APE tags come before these, which are cut to 30
    // bytes.
    TagText id3v1;
    bool haveId3v1 = false;
    uint8_t b[128];
    if (end >= 128 && readAt(end - 128, b, 128) && std::memcmp(b, "TAG", 3) == 0) {
        ReadId3v1(b, &id3v1);
        haveId3v1 = true;
        end -= 128;
        // The extended ID3v1 block that some taggers put before it.
        if (end >= 227 && readAt(end - 227, b, 4) && std::memcmp(b, "TAG+", 4) == 0)
            end -= 227;
    }
    // Tags can be stacked in varying order, so the search starts over after each find. It ends
    // because each find lowers end by at least 15 bytes.
    for (bool changed = true; changed;) {
        changed = false;
        uint8_t f[32];
        if (end >= 32 && readAt(end - 32, f, 32) && std::memcmp(f, "APETAGEX", 8) == 0) {
            const uint32_t tagBytes = Le32(f + 12); // items and footer
            const uint32_t count = Le32(f + 16);
            const uint32_t flags = Le32(f + 20);
            // Bit 31 says there is a header too, which tagBytes leaves out: 100 then makes 132 in
            // total.
            const uint64_t total = uint64_t(tagBytes) + ((flags & 0x80000000u) ? 32 : 0);
            if (tagBytes >= 32 && total <= end) {
                // Starts at the first item, past the header if there is one; itemsEnd keeps the
                // footer from being read as an item.
                uint64_t at = end - tagBytes;
                const uint64_t itemsEnd = end - 32;
                auto read = [&](uint8_t *out, size_t n) {
                    if (n > itemsEnd - at || !readAt(at, out, n))
                        return false;
                    at += n;
                    return true;
                };
                auto skip = [&](uint64_t n) {
                    if (n > itemsEnd - at)
                        return false;
                    at += n;
                    return true;
                };
                ReadApeItems(count, itemsEnd - at, read, skip, text);
                // The tag is dropped as a whole, even when its items could not all be read.
                end -= total;
                changed = true;
                continue;
            }
        }
        // The block ends in six decimal digits and "LYRICS200", 15 bytes together. The digits
        // count what comes before them, so "000100" makes a block of 115 bytes.
        if (end >= 15 && readAt(end - 15, f, 15) && std::memcmp(f + 6, "LYRICS200", 9) == 0) {
            uint64_t lyricsBytes = 0;
            bool digits = true;
            for (int i = 0; i < 6; ++i) {
                digits = digits && f[i] >= '0' && f[i] <= '9';
                lyricsBytes = lyricsBytes * 10 + uint64_t(f[i] - '0');
            }
            const uint64_t total = lyricsBytes + 15;
            // digits is tested first, as other characters make lyricsBytes meaningless. The
            // opening word must also be found where the size points.
            if (digits && total <= end && readAt(end - total, f, 11) && std::memcmp(f, "LYRICSBEGIN", 11) == 0) {
                end -= total;
                changed = true;
                continue;
            }
        }
        if (end >= 10 && readAt(end - 10, f, 10) && std::memcmp(f, "3DI", 3) == 0 && f[3] != 0xFF &&
            f[4] != 0xFF && !((f[6] | f[7] | f[8] | f[9]) & 0x80)) {
            // The footer's size leaves out both header and footer, 10 bytes each: 257 makes 277.
            const uint64_t total = uint64_t(SyncSafe(f + 6)) + 20;
            if (total <= end) {
                if (id3v2 != nullptr)
                    id3v2->push_back(TagSpan{end - total, total});
                end -= total;
                changed = true;
            }
        }
    }
    if (haveId3v1)
        text->Complete(id3v1);
    return end;
}

} // namespace mpareader
