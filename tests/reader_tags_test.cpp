// Tags around and inside the audio: their text comes out as UTF-8 from every
// ID3 encoding and layout, and none of their bytes becomes sound, even when
// they hold whole frames of the stream they sit in: the samples are those of
// the stream without them.
#include "reader_harness.h"

using namespace reader_test;
using testing_support::ReadVector;

namespace {

// ---- Tag bytes ----

Bytes SyncSafe(uint32_t n) {
    // Seven bits go in each byte, so the top bit stays clear and no size byte can look like the
    // 0xFF of a frame sync. 300 gives 0, 0, 2, 44. Only 28 bits fit; higher ones are dropped.
    return {uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
}
Bytes Be32(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }
Bytes Le32(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

// Decodes by the lead byte alone and checks nothing, so the input has to be well-formed UTF-8 with
// no sequence cut short at the end.
std::vector<uint32_t> CodePoints(const std::string &utf8) {
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t b = uint8_t(utf8[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The lead byte gives its low bits and each following byte six more: C3 A9 starts as 3 and
        // becomes 3 << 6 | 0x29 = 0xE9.
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (int k = 1; k < n; ++k)
            c = c << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        cps.push_back(c);
        i += size_t(n);
    }
    return cps;
}

// Text of a frame in each ID3v2 encoding, from UTF-8, with its encoding byte.
Bytes Latin1(const std::string &s) {
    // The leading 0 is the ID3v2 encoding byte for Latin-1. Callers that want bare text skip it,
    // as Id3v1 does. A code point above 0xFF would lose its high bits, so only text that Latin-1
    // can hold belongs here.
    Bytes b = {0};
    for (uint32_t c : CodePoints(s))
        b.push_back(uint8_t(c));
    return b;
}
Bytes Utf16Units(const std::string &s, bool bigEndian) {
    Bytes b;
    // Writes one 16-bit unit in the chosen byte order; the casts keep the low eight bits of
    // whichever half comes first.
    auto unit = [&](uint32_t u) {
        b.push_back(uint8_t(bigEndian ? u >> 8 : u));
        b.push_back(uint8_t(bigEndian ? u : u >> 8));
    };
    for (uint32_t c : CodePoints(s)) {
        if (c >= 0x10000) {
            // Code points past 16 bits take a surrogate pair. U+1F600 less 0x10000 is 0xF600: its
            // upper bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return b;
}
Bytes Utf16Bom(const std::string &s, bool bigEndian) {
    // The byte order mark has to agree with the order of the units behind it, so one flag picks
    // both.
    return Concat({{1}, bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE}, Utf16Units(s, bigEndian)});
}
// Encoding 2 is big-endian without a byte order mark, so the text starts right behind the encoding
// byte.
Bytes Utf16Be(const std::string &s) { return Concat({{2}, Utf16Units(s, true)}); }
Bytes Utf8(const std::string &s) { return Concat({{3}, Text(s)}); }

// A comment: encoding, language, a description (its terminator in the
// encoding's width), then the text.
Bytes Comment(const Bytes &description, const Bytes &text) {
    // Encodings 1 and 2 use 16-bit units, where a single zero byte can be half of a character;
    // their terminator is therefore two zeros.
    const bool wide = description[0] == 1 || description[0] == 2;
    // Both arguments come with their own encoding byte, but the frame holds one for both. It is
    // taken from the description and cut from the text, so the two must be in the same encoding.
    // With UTF-16 each part keeps its own byte order mark.
    return Concat({{description[0]}, Text("eng"), Bytes(description.begin() + 1, description.end()),
                   wide ? Bytes{0, 0} : Bytes{0}, Bytes(text.begin() + 1, text.end())});
}

Bytes Frame(int major, const std::string &id, const Bytes &data, uint8_t flags = 0) {
    // The size counts the data as passed in, without the frame header. Data that is already
    // unsynchronised is therefore counted with its inserted zeros.
    const uint32_t n = uint32_t(data.size());
    // ID3v2.2 frames have a three-letter id, a three-byte size and no flag bytes, so the flags
    // argument has no effect here.
    if (major == 2)
        return Concat({Text(id), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, data});
    // ID3v2.4 sizes are sync-safe and ID3v2.3 sizes plain. They agree up to 127 and part at 128,
    // which is 0, 0, 1, 0 in one and 0, 0, 0, 128 in the other. The frames that carry bait are
    // longer than that, so reading one in the other's way misses the next frame. The flags go in
    // the second of the two flag bytes.
    return Concat({Text(id), major == 4 ? SyncSafe(n) : Be32(n), {0, flags}, data});
}

Bytes Id3v2(int major, uint8_t flags, const Bytes &body) {
    // The size leaves out the ten header bytes. It counts the body as stored, so padding, an
    // extended header and unsynchronisation zeros must already be in it.
    return Concat({Text("ID3"), {uint8_t(major), 0, flags}, SyncSafe(uint32_t(body.size())), body});
}

// ID3v2.4 with a footer: the header's copy with "3DI" behind the body.
Bytes Id3v24WithFooter(const Bytes &body) {
    // Flag 0x10 announces the footer, but the size in both copies is the body's alone. The whole
    // tag is the body plus twenty bytes, and a reader that skips by the size only would stop in
    // front of "3DI".
    return Concat({Id3v2(4, 0x10, body), Text("3DI"), {4, 0, 0x10}, SyncSafe(uint32_t(body.size()))});
}

// A zero after every 0xFF that a byte of 0xE0 or more or a zero follows,
// and after a last 0xFF.
Bytes Unsynchronise(const Bytes &in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        // The test looks at the input, not at what has been written. FF FB becomes FF 00 FB, and
        // FF 00 becomes FF 00 00, so that undoing it does not remove a zero that belongs to the
        // data. Each 0xFF in a run gets its own zero, which doubles the run in the bait.
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0))
            out.push_back(0);
    }
    return out;
}

Bytes Id3v1(const std::string &title, const std::string &artist, const std::string &album,
            const std::string &year, const std::string &comment, int track, uint8_t genre) {
    // Fields have a fixed width: shorter text is filled with zeros and longer text cut. The
    // encoding byte from Latin1 is dropped, as ID3v1 has no place for one.
    auto field = [](const std::string &s, size_t n) {
        const Bytes latin1 = Latin1(s);
        Bytes b(latin1.begin() + 1, latin1.end());
        b.resize(n, 0);
        return b;
    };
    Bytes c = field(comment, 30);
    // A track number takes the last two comment bytes: a zero at 28 marks its presence and 29
    // holds it, which leaves 28 characters. With track 0 the comment keeps all thirty.
    if (track > 0) {
        c[28] = 0;
        c[29] = uint8_t(track);
    }
    // The parts add up to the fixed 128 bytes: 3 + 30 + 30 + 30 + 4 + 30 + 1.
    return Concat({Text("TAG"), field(title, 30), field(artist, 30), field(album, 30), field(year, 4), c, {genre}});
}

struct ApeItem {
    std::string key;
    Bytes value;
    uint32_t flags; // 2: binary
};

// APEv2 items, then a footer; a header in front when withHeader.
Bytes Ape(const std::vector<ApeItem> &items, bool withHeader) {
    Bytes body;
    // Each item is the value's size, its flags, the key with a terminating zero, then the value.
    // The size covers the value only, so a reader has to find the end of the key by its zero.
    for (const ApeItem &i : items)
        body = Concat({body, Le32(uint32_t(i.value.size())), Le32(i.flags), Text(i.key), {0}, i.value});
    // The size covers the items and the 32-byte footer, never the header, so it is the same with
    // and without one.
    const uint32_t size = uint32_t(body.size()) + 32;
    const uint32_t count = uint32_t(items.size());
    auto block = [&](bool header) {
        // Bit 31 says that the tag has a header and bit 29 that this block is it. With a header
        // the front block gets 0xA0000000 and the footer 0x80000000; a lone footer gets 0.
        const uint32_t flags = (withHeader ? 0x80000000u : 0) | (header ? 0x20000000u : 0);
        return Concat({Text("APETAGEX"), Le32(2000), Le32(size), Le32(count), Le32(flags), Bytes(8, 0)});
    };
    return Concat({withHeader ? block(true) : Bytes(), body, block(false)});
}

Bytes Lyrics3v2(const std::string &lyrics) {
    // Each field is a three-letter id, a five-digit length and its data: IND holds two characters,
    // LYR the lyrics. "words" becomes LYR00005words. The lyrics must stay below 100000 characters,
    // or the count of padding zeros would wrap around.
    std::string fields = "IND0000210LYR" + std::string(5 - std::to_string(lyrics.size()).size(), '0') +
                         std::to_string(lyrics.size()) + lyrics;
    const std::string body = "LYRICSBEGIN" + fields;
    // The six digits behind the body count everything from LYRICSBEGIN up to themselves, which
    // lets a reader at the end of the tag step back to its start. For "words" that is 11 + 10 + 8
    // + 5 = 34, written 000034.
    std::string size = std::to_string(body.size());
    size = std::string(6 - size.size(), '0') + size;
    return Text(body + size + "LYRICS200");
}

// ---- Streams ----

// 49 frames of 48 bytes, Layer I, 32 kHz mono.
const char kLayer1[] = "l1-fl4.bit";
// 30 frames, Layer III, 44.1 kHz stereo; main data across frames.
const char kLayer3[] = "l3-hecommon.bit";

// Whole frames of the stream, bytes that decode if they reach the decoder,
// and a run of 0xFF.
Bytes Bait(const Bytes &stream) {
    // Frames 2 to 5 are copied, the start of frame 6 being the end of the range, so the stream
    // needs at least seven frames. Taken from the stream itself, they match its format, and a
    // reader that scans through tag bytes would find a believable run of frames.
    const std::vector<FrameAt> frames = WalkFrames(stream);
    return Concat({Bytes(stream.begin() + long(frames[2].offset), stream.begin() + long(frames[6].offset)),
                   Bytes(300, 0xFF)});
}

// ---- Text ----

struct Fields {
    // The order is that of the indices ExpectFields passes to MpegAudioReader_GetTag, 0 for the
    // title to 6 for the comment. A null pointer means that the reader must report no such field,
    // which is not the same as an empty string.
    const char *title, *artist, *album, *year, *track, *genre, *comment;
};

void ExpectFields(MpegAudioReader *r, const Fields &f) {
    const char *want[7] = {f.title, f.artist, f.album, f.year, f.track, f.genre, f.comment};
    // No check here is fatal, so one run reports every wrong field and the caller still goes on to
    // compare the samples.
    for (int i = 0; i < 7; ++i) {
        const char *got = MpegAudioReader_GetTag(r, i);
        if (want[i] == nullptr) {
            EXPECT_EQ(got, nullptr) << "field " << i << ": " << got;
        } else if (got == nullptr) {
            ADD_FAILURE() << "field " << i << " missing, want " << want[i];
        } else {
            EXPECT_STREQ(got, want[i]) << "field " << i;
        }
    }
}

// The last character is U+00FF, the single byte 0xFF in Latin-1. At the end of a frame it
// exercises the unsynchronisation rule for a last 0xFF.
const char kCafe[] = "Caf\xC3\xA9 \xC3\xBF";                        // Latin-1 can hold it, 0xFF included
// The literal is split before the "e" because a hex escape takes every hex digit that follows, and
// \x9Fe would be one escape.
const char kWide[] = "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"; // a surrogate pair in UTF-16

struct TextCase {
    const char *name;
    // A function rather than finished bytes, because the bait is cut from the stream under test
    // and so differs from one vector to the next.
    Bytes (*tag)(const Bytes &bait);
    Fields fields;
};

// Lets a failing test print the case's name instead of the raw bytes of the structure.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

Bytes V22(const Bytes &bait) {
    // The artist and the album hold the same text in opposite byte orders. The genre "(17)" is a
    // reference to the numbered list and must come out as "Rock". The twenty zeros at the end are
    // padding, which must not be taken for a frame.
    return Id3v2(2, 0, Concat({Frame(2, "TT2", Latin1(kCafe)), Frame(2, "TP1", Utf16Bom(kWide, false)),
                               Frame(2, "TAL", Utf16Bom(kWide, true)), Frame(2, "TYE", Latin1("1999")),
                               Frame(2, "TRK", Latin1("3/12")), Frame(2, "TCO", Latin1("(17)")),
                               Frame(2, "PIC", Concat({{0}, Text("JPG"), {3, 0}, bait})),
                               Frame(2, "COM", Comment(Latin1("desc"), Latin1("two two"))), Bytes(20, 0)}));
}

Bytes V23(const Bytes &bait) {
    // The picture comes first, so the text behind it is found only if the whole bait is stepped
    // over by the frame's size. In "(17)Rock & Roll" the words win over the number.
    return Id3v2(3, 0,
                 Concat({Frame(3, "APIC", Concat({{0}, Text("image/jpeg"), {0, 3, 0}, bait})),
                         Frame(3, "TIT2", Utf16Bom(kWide, true)), Frame(3, "TPE1", Utf16Bom(kWide, false)),
                         Frame(3, "TALB", Latin1(kCafe)), Frame(3, "TYER", Latin1("2003")),
                         Frame(3, "TRCK", Latin1("5")), Frame(3, "TCON", Latin1("(17)Rock & Roll")),
                         Frame(3, "COMM", Comment(Utf16Bom("about", false), Utf16Bom(kWide, false))),
                         Bytes(100, 0)}));
}

Bytes V24(const Bytes &bait) {
    // The genre is a bare "17" without parentheses and still has to become "Rock"; of the TDRC
    // timestamp only the year 2004 is expected.
    return Id3v2(4, 0,
                 Concat({Frame(4, "TIT2", Utf8(kWide)), Frame(4, "TPE1", Utf16Be(kWide)),
                         Frame(4, "PRIV", Concat({Text("owner"), {0}, bait})), Frame(4, "TALB", Latin1(kCafe)),
                         Frame(4, "TDRC", Latin1("2004-05-06T07:08")), Frame(4, "TRCK", Utf8("9")),
                         Frame(4, "TCON", Latin1("17")), Frame(4, "COMM", Comment(Utf8("d"), Utf8(kWide)))}));
}

// Whole-tag unsynchronisation (ID3v2.3): 0xFF in the text and in the BOM.
Bytes V23Unsync(const Bytes &bait) {
    // The frames are built first and the whole body unsynchronised afterwards, so their sizes
    // count the original bytes while the tag's size counts the inserted zeros too. The zeros have
    // to be removed before the frames are walked. The BOM FF FE is stored as FF 00 FE.
    const Bytes body = Concat({Frame(3, "TIT2", Latin1(kCafe)), Frame(3, "TPE1", Utf16Bom(kCafe, false)),
                               Frame(3, "PRIV", Concat({Text("x"), {0}, bait})), Frame(3, "TALB", Latin1("\xC3\xBF"))});
    return Id3v2(3, 0x80, Unsynchronise(body));
}

// ID3v2.4 unsynchronises frame by frame and says so in each frame.
Bytes V24FrameUnsync(const Bytes &bait) {
    // Here each frame's data is unsynchronised before Frame measures it, so the size includes the
    // inserted zeros. Flag 0x02 marks such frames; the album has no flag and must come out
    // unchanged beside them.
    return Id3v2(4, 0,
                 Concat({Frame(4, "TIT2", Unsynchronise(Latin1(kCafe)), 0x02),
                         Frame(4, "PRIV", Unsynchronise(Concat({Text("x"), {0}, bait})), 0x02),
                         Frame(4, "TPE1", Unsynchronise(Utf16Bom(kWide, false)), 0x02),
                         Frame(4, "TALB", Latin1("plain"))}));
}

// The tag's flag in ID3v2.4 means every frame is unsynchronised.
Bytes V24TagUnsync(const Bytes &bait) {
    // Only the tag's flag 0x80 is set and the frames' own flags stay 0, so a reader that looks at
    // the frame flags alone would leave the inserted zeros in the text.
    return Id3v2(4, 0x80,
                 Concat({Frame(4, "TIT2", Unsynchronise(Latin1(kCafe))),
                         Frame(4, "PRIV", Unsynchronise(Concat({Text("x"), {0}, bait}))),
                         Frame(4, "TPE1", Unsynchronise(Utf16Bom(kWide, true)))}));
}

// An extended header (with a check word: ten bytes of it) before the frames.
Bytes V23Extended(const Bytes &bait) {
    // In ID3v2.3 the size is a plain number that leaves out its own four bytes: 2 of flags, 4 of
    // padding size and 4 of check word make 10, and the first frame starts 14 bytes in.
    const Bytes ext = Concat({Be32(10), {0x80, 0}, Be32(0), Be32(0x12345678)});
    return Id3v2(3, 0x40, Concat({ext, Frame(3, "TIT2", Latin1("extended")),
                                  Frame(3, "PRIV", Concat({Text("x"), {0}, bait})), Frame(3, "TPE1", Latin1("three"))}));
}

Bytes V24Extended(const Bytes &bait) {
    // In ID3v2.4 the size is sync-safe and counts itself: 4 bytes of size, one for the number of
    // flag bytes and one of flags make 6. Read by the ID3v2.3 rule, the first frame would be
    // looked for four bytes too late.
    const Bytes ext = Concat({SyncSafe(6), {1, 0}});
    return Id3v2(4, 0x40, Concat({ext, Frame(4, "TIT2", Latin1("extended")),
                                  Frame(4, "PRIV", Concat({Text("x"), {0}, bait})), Frame(4, "TPE1", Latin1("four"))}));
}

Bytes V24Footer(const Bytes &bait) {
    return Id3v24WithFooter(Concat({Frame(4, "TIT2", Utf8(kWide)), Frame(4, "PRIV", Concat({Text("x"), {0}, bait})),
                                    Frame(4, "TPE1", Latin1("footer"))}));
}

// A group byte and a data length before the text; compressed and encrypted
// frames are not read.
Bytes V24FrameFlags(const Bytes &bait) {
    // Eight bytes, as the encoding byte counts: that is the data length written in front of the
    // title, while the frame's own size is 13 with the group byte and the four length bytes.
    const Bytes title = Latin1("grouped");
    return Id3v2(4, 0,
                 Concat({Frame(4, "TIT2", Concat({{7}, SyncSafe(uint32_t(title.size())), title}), 0x41),
                         Frame(4, "TPE1", Concat({SyncSafe(40), Bytes(30, 0x78)}), 0x09),
                         Frame(4, "TALB", Bytes(20, 0x55), 0x04), Frame(4, "PRIV", bait),
                         Frame(4, "TYER", Latin1("2000"))}));
}

// The names become part of the test names through the generator below, so they must be unique and
// hold only letters, digits and underscores.
const TextCase kTextCases[] = {
    {"Id3v22", V22, {kCafe, kWide, kWide, "1999", "3/12", "Rock", "two two"}},
    {"Id3v23", V23, {kWide, kWide, kCafe, "2003", "5", "Rock & Roll", kWide}},
    {"Id3v24", V24, {kWide, kWide, kCafe, "2004", "9", "Rock", kWide}},
    {"Id3v23Unsync", V23Unsync, {kCafe, kCafe, "\xC3\xBF", nullptr, nullptr, nullptr, nullptr}},
    {"Id3v24FrameUnsync", V24FrameUnsync, {kCafe, kWide, "plain", nullptr, nullptr, nullptr, nullptr}},
    {"Id3v24TagUnsync", V24TagUnsync, {kCafe, kWide, nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"Id3v23Extended", V23Extended, {"extended", "three", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"Id3v24Extended", V24Extended, {"extended", "four", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"Id3v24Footer", V24Footer, {kWide, "footer", nullptr, nullptr, nullptr, nullptr, nullptr}},
    {"Id3v24FrameFlags", V24FrameFlags, {"grouped", nullptr, nullptr, "2000", nullptr, nullptr, nullptr}},
};

class Id3v2Text : public ::testing::TestWithParam<TextCase> {};

// In front of a stream: the text as UTF-8, the samples the bare stream's.
TEST_P(Id3v2Text, ReadAsUtf8AndNeverHeard) {
    TempDir dir;
    for (const char *name : {kLayer1, kLayer3}) {
        SCOPED_TRACE(name);
        const Bytes stream = ReadVector(name);
        // The reference comes from the same reader on the untouched stream, so these tests show
        // that a tag changes nothing, not that the decoding itself is right.
        const Output bare = ReadBytes(stream);
        const Bytes file = Concat({GetParam().tag(Bait(stream)), stream});
        // Each feed gets its own seed, and the same number goes to Open and ReadAll, so a failing
        // feed runs the same way each time.
        uint32_t seed = 0;
        for (Feed feed : kAllFeeds) {
            SCOPED_TRACE(FeedName(feed));
            Opened o;
            Open(&o, feed, file, dir / name, ++seed);
            ASSERT_NE(o.reader, nullptr);
            // The fields are checked before any samples are read: a tag in front must be complete
            // as soon as the reader is open.
            ExpectFields(o.reader, GetParam().fields);
            const Output out = ReadAll(o.reader, seed);
            EXPECT_EQ(out.end, 0);
            // Compared as a truth value, so that a mismatch does not print every sample.
            EXPECT_TRUE(out.pcm == bare.pcm);
            // Only a seekable feed has to know the length. For the others the value is compared
            // with itself and so holds whatever it is.
            EXPECT_EQ(out.formats[0].length, Seekable(feed) ? bare.frames : out.formats[0].length);
            // Tag bytes must not be counted as damaged audio either, even where the sound comes
            // out right.
            EXPECT_EQ(MpegAudioReader_GetDamagedCount(o.reader), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, Id3v2Text, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

// ---- Tags around the audio ----

struct AroundCase {
    const char *name;
    Bytes (*before)(const Bytes &bait);
    Bytes (*after)(const Bytes &bait);
    Fields fields;
    bool inOrderToo; // found without looking at the end: a pipe reads it the same
};

void PrintTo(const AroundCase &c, std::ostream *os) { *os << c.name; }

Bytes None(const Bytes &) { return {}; }
// The comment is exactly thirty characters, so it fills its field without a terminating zero, and
// track 0 leaves its last two bytes alone.
Bytes V10(const Bytes &) { return Id3v1(kCafe, "artist one", "album one", "2001", "a comment of thirty characters", 0, 17); }
// Track 7 shortens the comment field to 28 characters, and genre 255 means none, so no genre is
// expected.
Bytes V11(const Bytes &) { return Id3v1("title", "artist", "album", "1984", "short", 7, 255); }
std::vector<ApeItem> ApeItems(const Bytes &bait) {
    // The keys differ in case on purpose of the lookup, which must ignore it. The first Genre is
    // empty and must not claim the field: the second one, "Ambient", is expected. The cover is
    // marked binary and holds the bait.
    return {{"Title", Text(kWide), 0},      {"ARTIST", Text("ape artist"), 0}, {"Album", Text("ape album"), 0},
            {"Cover Art (Front)", bait, 2}, {"Year", Text("1977"), 0},          {"Track", Text("4/9"), 0},
            {"Genre", {}, 0},               {"Genre", Text("Ambient"), 0},      {"Comment", Text("ape comment"), 0}};
}
Bytes ApeEndWithHeader(const Bytes &bait) { return Ape(ApeItems(bait), true); }
Bytes ApeEndFooterOnly(const Bytes &bait) { return Ape(ApeItems(bait), false); }
Bytes ApeStart(const Bytes &bait) { return Ape(ApeItems(bait), true); }
Bytes LyricsThenV1(const Bytes &) {
    // The empty album, year and comment are fields of zeros and must be reported as missing, not
    // as empty strings.
    return Concat({Lyrics3v2("some words\r\nmore words"), Id3v1("lyrical", "singer", "", "", "", 0, 255)});
}
Bytes LyricsAlone(const Bytes &) { return Lyrics3v2("only the lyrics"); }
Bytes V24AtEnd(const Bytes &bait) {
    return Id3v24WithFooter(Concat({Frame(4, "TIT2", Latin1("appended")), Frame(4, "PRIV", bait)}));
}
Bytes EverythingAtEnd(const Bytes &bait) {
    // ID3v1 is outermost and ID3v2 innermost, so each tag comes to light only once the one behind
    // it has been measured and stepped over. The ID3v2 title wins, APEv2 supplies the other
    // fields, and nothing of ID3v1 shows, its track 2 and genre 0 included.
    return Concat({V24AtEnd(bait), ApeEndFooterOnly(bait), Lyrics3v2("words"),
                   Id3v1("v1 title", "v1 artist", "v1 album", "1960", "v1", 2, 0)});
}
// ID3v2 gives the title, APEv2 the artist, ID3v1 the album.
Bytes V2Title(const Bytes &) { return Id3v2(3, 0, Frame(3, "TIT2", Latin1("v2 title"))); }
Bytes ApeAndV1(const Bytes &) {
    // The APE title loses to the ID3v2 one, its artist beats that of ID3v1, and the album comes
    // from ID3v1 because neither of the others has one.
    return Concat({Ape({{"Title", Text("ape title"), 0}, {"Artist", Text("ape artist"), 0}}, false),
                   Id3v1("v1 title", "v1 artist", "v1 album", "", "", 0, 255)});
}
// Two tags in front: the first one's fields win, the second fills in.
Bytes TwoId3v2(const Bytes &bait) {
    return Concat({Id3v2(3, 0, Concat({Frame(3, "TIT2", Latin1("first")), Frame(3, "PRIV", bait)})),
                   Id3v2(4, 0, Concat({Frame(4, "TIT2", Latin1("second")), Frame(4, "TPE1", Latin1("second"))}))});
}

// The last value is false where a tag can be recognised only from its end, such as an APE tag
// without a header: in reading order its items come before anything that names them.
const AroundCase kAround[] = {
    {"Id3v1", None, V10, {kCafe, "artist one", "album one", "2001", nullptr, "Rock", "a comment of thirty characters"}, true},
    {"Id3v11", None, V11, {"title", "artist", "album", "1984", "7", nullptr, "short"}, true},
    {"ApeAtEndWithHeader", None, ApeEndWithHeader, {kWide, "ape artist", "ape album", "1977", "4/9", "Ambient", "ape comment"}, true},
    {"ApeAtEndFooterOnly", None, ApeEndFooterOnly, {kWide, "ape artist", "ape album", "1977", "4/9", "Ambient", "ape comment"}, false},
    {"ApeAtStart", ApeStart, None, {kWide, "ape artist", "ape album", "1977", "4/9", "Ambient", "ape comment"}, true},
    {"Lyrics3ThenId3v1", None, LyricsThenV1, {"lyrical", "singer", nullptr, nullptr, nullptr, nullptr, nullptr}, false},
    {"Lyrics3Alone", None, LyricsAlone, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, false},
    {"Id3v24AtEnd", None, V24AtEnd, {"appended", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, false},
    {"EverythingAtEnd", None, EverythingAtEnd, {"appended", "ape artist", "ape album", "1977", "4/9", "Ambient", "ape comment"}, false},
    {"Precedence", V2Title, ApeAndV1, {"v2 title", "ape artist", "v1 album", nullptr, nullptr, nullptr, nullptr}, false},
    {"TwoId3v2", TwoId3v2, None, {"first", "second", nullptr, nullptr, nullptr, nullptr, nullptr}, true},
};

class TagsAround : public ::testing::TestWithParam<AroundCase> {};

TEST_P(TagsAround, TextFoundAndNoByteHeard) {
    const AroundCase &c = GetParam();
    TempDir dir;
    for (const char *name : {kLayer1, kLayer3}) {
        SCOPED_TRACE(name);
        const Bytes stream = ReadVector(name);
        const Output bare = ReadBytes(stream);
        const Bytes bait = Bait(stream);
        // The bait is cut from the same stream that the tags surround, so its frames agree with
        // the audio next to them and cannot be told apart by format.
        const Bytes file = Concat({c.before(bait), stream, c.after(bait)});
        uint32_t seed = 0;
        for (Feed feed : kAllFeeds) {
            // Without a size the end is not looked at: tags found only from
            // there are not found, and their bytes are read as any others.
            const bool sized = feed != Feed::kPiecesSeek && feed != Feed::kPiecesPipe;
            if (!sized && !c.inOrderToo)
                continue;
            SCOPED_TRACE(FeedName(feed));
            Opened o;
            Open(&o, feed, file, dir / name, ++seed);
            ASSERT_NE(o.reader, nullptr);
            // Without a size only the samples are compared, for tags in front as well.
            if (sized)
                ExpectFields(o.reader, c.fields);
            const Output out = ReadAll(o.reader, seed);
            EXPECT_EQ(out.end, 0);
            EXPECT_TRUE(out.pcm == bare.pcm);
            EXPECT_EQ(MpegAudioReader_GetDamagedCount(o.reader), 0);
            if (Seekable(feed)) {
                // The length must leave the tags out, even though their bait holds whole frames
                // that a count over the file would add.
                EXPECT_EQ(out.formats[0].length, bare.frames);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tags, TagsAround, ::testing::ValuesIn(kAround),
                         [](const ::testing::TestParamInfo<AroundCase> &info) { return std::string(info.param.name); });

// ---- Tags inside the audio ----

struct InsideCase {
    const char *name;
    Bytes (*tag)(const Bytes &bait);
};

Bytes Id3v1Inside(const Bytes &) { return Id3v1("inside", "", "", "", "", 0, 1); }
Bytes ApeInside(const Bytes &bait) { return Ape({{"Cover Art (Front)", bait, 2}}, true); }

// The ID3v2 and APE builders are those of the tests above. Only the sound is checked here, so no
// expected fields are given.
const InsideCase kInside[] = {
    {"Id3v23", V23},         {"Id3v23Unsync", V23Unsync}, {"Id3v24FrameUnsync", V24FrameUnsync},
    {"Id3v24Footer", V24Footer}, {"Id3v22", V22},          {"Id3v1", Id3v1Inside},
    {"ApeWithHeader", ApeInside},
};

// Between two frames in the middle of the stream, and between every frame.
TEST(TagsInside, NeverHeardBetweenFrames) {
    TempDir dir;
    for (const char *name : {kLayer1, kLayer3}) {
        const Bytes stream = ReadVector(name);
        const Output bare = ReadBytes(stream);
        const std::vector<FrameAt> frames = WalkFrames(stream);
        const Bytes bait = Bait(stream);
        for (const InsideCase &c : kInside) {
            SCOPED_TRACE(std::string(name) + " " + c.name);
            const Bytes tag = c.tag(bait);
            // The offset is a frame's first byte, so the insertion splits no frame. In the Layer
            // III stream, main data may reach back across this point, so the decoder must keep
            // what it has from the frames before the tag.
            const size_t middle = frames[frames.size() / 2].offset;
            Bytes once = stream;
            once.insert(once.begin() + long(middle), tag.begin(), tag.end());
            Bytes everywhere;
            for (size_t i = 0; i < frames.size(); ++i) {
                // A tag goes before each frame, the first included, so no two frames touch and the
                // reader cannot rely on seeing the next header right behind a frame. Only the
                // frames' own bytes are copied from the stream.
                everywhere = Concat({everywhere, tag});
                everywhere.insert(everywhere.end(), stream.begin() + long(frames[i].offset),
                                  stream.begin() + long(frames[i].offset + frames[i].bytes));
            }
            uint32_t seed = 0;
            for (const Bytes *file : {&once, &everywhere}) {
                for (Feed feed : kAllFeeds) {
                    SCOPED_TRACE(FeedName(feed));
                    Opened o;
                    ++seed;
                    // The seed keeps counting over both files and all feeds, which gives each
                    // opening of a case its own path.
                    Open(&o, feed, *file, dir / (std::string(c.name) + std::to_string(seed)), seed);
                    ASSERT_NE(o.reader, nullptr);
                    const Output out = ReadAll(o.reader, seed);
                    EXPECT_EQ(out.end, 0);
                    EXPECT_EQ(out.frames, bare.frames);
                    EXPECT_TRUE(out.pcm == bare.pcm);
                    EXPECT_EQ(MpegAudioReader_GetDamagedCount(o.reader), 0);
                    if (Seekable(feed)) {
                        EXPECT_EQ(out.formats[0].length, bare.frames);
                    }
                }
            }
        }
    }
}

// An ID3v2 tag that declares more bytes than the input holds. Where the end
// is known, the tag's frames tell where it really ends and the audio behind
// it is read, its frames' bytes never heard; a frame the end cuts off leaves
// nothing to find. A pipe cannot know the size is wrong and finds no audio,
// nor does any input behind an APE header of the same kind.
TEST(TagsLongerThanTheFile, AudioBehindTheRealEndIsFound) {
    TempDir dir;
    const Bytes stream = ReadVector(kLayer3);
    const Output bare = ReadBytes(stream);
    const Bytes bait = Bait(stream);
    // These frames state their true sizes; only the tag header around them lies, so walking them
    // leads to the first audio frame. The picture holds the bait, which a plain search for a frame
    // sync would hit first.
    const Bytes frames = Concat(
        {Frame(3, "TIT2", Latin1("long")), Frame(3, "APIC", Concat({{0}, Text("image/png"), {0, 3, 0}, bait}))});
    // Like Id3v2 but with the size given by the caller. 1 << 20 is stored as 0, 64, 0, 0; the
    // cases hold only while that is more than the file has left.
    auto claiming = [](uint32_t size, const Bytes &body) {
        return Concat({Text("ID3"), {3, 0, 0}, SyncSafe(size), body});
    };
    struct Case {
        const char *name;
        Bytes file;
        bool found; // where the input's end is known
    };
    // In the third case the last frame claims 1 << 24 bytes, past the end of the file, so no frame
    // boundary marks where the audio starts. The APE header has no items behind it to walk at all.
    const Case cases[] = {
        {"frames", Concat({claiming(1 << 20, frames), stream}), true},
        {"frames and padding", Concat({claiming(1 << 20, Concat({frames, Bytes(64, 0)})), stream}), true},
        {"a frame cut off by the end", Concat({claiming(1 << 20, Concat({frames, Text("APIC"), Be32(1 << 24), {0, 0}})), stream}), false},
        {"an APE header",
         Concat({Text("APETAGEX"), Le32(2000), Le32(1 << 20), Le32(1), Le32(0xA0000000u), Bytes(8, 0), stream}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t seed = 0;
        for (Feed feed : kAllFeeds) {
            SCOPED_TRACE(FeedName(feed));
            Opened o;
            Open(&o, feed, c.file, dir / "long", ++seed);
            // A pipe fails in every case, as it cannot compare the claimed size with the input's.
            // The error must say that there is no audio, and with no reader open there is nothing
            // more to check.
            if (!c.found || feed == Feed::kPiecesPipe) {
                EXPECT_EQ(o.reader, nullptr);
                EXPECT_EQ(o.error, MPEGAUDIO_READER_E_NOAUDIO) << MpegAudioReader_ErrorText(o.error);
                continue;
            }
            ASSERT_NE(o.reader, nullptr) << MpegAudioReader_ErrorText(o.error);
            // Field 0 is the title: the text of the tag is kept although its size was wrong.
            EXPECT_STREQ(MpegAudioReader_GetTag(o.reader, 0), "long");
            const Output out = ReadAll(o.reader, seed);
            EXPECT_EQ(out.end, 0);
            EXPECT_TRUE(out.pcm == bare.pcm);
            EXPECT_EQ(MpegAudioReader_GetDamagedCount(o.reader), 0);
        }
    }
}

// A file that is a tag and nothing else holds no audio, whatever the tag holds.
TEST(TagsOnly, NoAudio) {
    // The bait holds four whole frames, so a reader that searched inside the tags would open these
    // files as short streams.
    const Bytes bait = Bait(ReadVector(kLayer1));
    for (const Bytes &file : {V23(bait), V24Footer(bait), Ape(ApeItems(bait), true), V10(bait)}) {
        int32_t error = 0;
        MpegAudioReader *r = MpegAudioReader_OpenMemory(file.data(), file.size(), &error);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(error, MPEGAUDIO_READER_E_NOAUDIO);
        // Releases the reader should the open succeed against expectation, since the check above
        // does not stop the test.
        MpegAudioReader_Close(r);
    }
}

} // namespace
