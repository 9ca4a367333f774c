// Tags that real files carry around their audio are cut out before the
// decoder sees them: the output equals that of the bare stream, even when
// the tags hold bytes that would decode as frames. --info shows their text.
#include <random>

#include "mpadec_harness.h"

using namespace mpadec_test;

namespace {

// 49 frames of 48 bytes: MPEG-1 Layer I, 32 kbit/s, 32 kHz, mono.
const char kStream[] = "l1-fl4.bit";

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes SyncSafe(uint32_t n) {
    return {uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F), uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
}

Bytes Be32(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }
Bytes Le32(uint32_t n) { return {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}; }

// Three whole frames of the stream: fed to the decoder, they would decode.
Bytes Bait() {
    const Bytes s = ReadBytes(VectorPath(kStream));
    return Bytes(s.begin(), s.begin() + 3 * 48);
}

Bytes Frame(int major, const std::string &id, const Bytes &data, uint8_t formatFlags = 0) {
    if (major == 2) {
        const uint32_t n = static_cast<uint32_t>(data.size());
        return Concat({Text(id), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}, data});
    }
    const uint32_t n = static_cast<uint32_t>(data.size());
    return Concat({Text(id), major == 4 ? SyncSafe(n) : Be32(n), {0, formatFlags}, data});
}

Bytes Latin1(const std::string &s) { return Concat({{0}, Text(s)}); }

// ID3v2 unsynchronisation: a zero after every 0xFF that a sync-like byte
// or a zero follows, and after a final 0xFF.
Bytes Unsynchronise(const Bytes &in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0))
            out.push_back(0);
    }
    return out;
}

Bytes Id3v2(int major, uint8_t flags, const Bytes &body) {
    return Concat({Text("ID3"), {uint8_t(major), 0, flags}, SyncSafe(static_cast<uint32_t>(body.size())), body});
}

Bytes Padding(size_t n) { return Bytes(n, 0); }

// A tag of the usual kind: title, artist, a private frame with frames in it.
Bytes Id3v23() {
    return Id3v2(3, 0,
                 Concat({Frame(3, "TIT2", Latin1("Plain Title")), Frame(3, "TPE1", Latin1("Plain Artist")),
                         Frame(3, "PRIV", Concat({Text("bait"), {0}, Bait()})), Padding(200)}));
}

Bytes Id3v24WithFooter() {
    const Bytes body = Concat({Frame(4, "TIT2", Concat({{3}, Text("Ti\xC3\xBCtel \xE2\x99\xAA")})),
                               // A data-length indicator before the text.
                               Frame(4, "TPE1", Concat({SyncSafe(11), {3}, Text("Footer Man")}), 0x01),
                               Frame(4, "PRIV", Concat({Text("bait"), {0}, Bait()}))});
    const Bytes head = Id3v2(4, 0x10, body);
    const Bytes footer = Concat({Text("3DI"), {4, 0, 0x10}, SyncSafe(static_cast<uint32_t>(body.size()))});
    return Concat({head, footer});
}

Bytes Id3v23Unsynchronised() {
    // A title with 0xFF in it and frames in a private frame: stuffed.
    const Bytes body = Concat({Frame(3, "TIT2", Concat({{0}, Text("Unsync \xFF")})),
                               Frame(3, "TPE1", Latin1("Stuffed")),
                               Frame(3, "PRIV", Concat({Text("bait"), {0}, Bait()}))});
    return Id3v2(3, 0x80, Unsynchronise(body));
}

Bytes Id3v24Unsynchronised() {
    // ID3v2.4 stuffs frame by frame, and says so in each frame's flags.
    const Bytes title = Unsynchronise(Concat({{0}, Text("Four \xFF\xFF")}));
    const Bytes bait = Unsynchronise(Concat({Text("bait"), {0}, Bait()}));
    return Id3v2(4, 0, Concat({Frame(4, "TIT2", title, 0x02), Frame(4, "TPE1", Latin1("Frame Stuffer")),
                               Frame(4, "PRIV", bait, 0x02)}));
}

Bytes Id3v23Extended() {
    // Extended header of 6 bytes (flags, padding size) after its size field.
    const Bytes ext = Concat({Be32(6), {0, 0}, Be32(0)});
    return Id3v2(3, 0x40, Concat({ext, Frame(3, "TIT2", Latin1("Extended")), Frame(3, "TPE1", Latin1("Header")),
                                  Frame(3, "PRIV", Concat({Text("bait"), {0}, Bait()}))}));
}

Bytes Id3v22Utf16() {
    // UTF-16 with a byte-order mark (little-endian): "Zw\u00F6lf".
    const Bytes title = {1, 0xFF, 0xFE, 'Z', 0, 'w', 0, 0xF6, 0, 'l', 0, 'f', 0, 0, 0};
    return Id3v2(2, 0, Concat({Frame(2, "TT2", title), Frame(2, "TP1", Latin1("Two Two")),
                               Frame(2, "PIC", Concat({{0}, Text("JPG"), {3, 0}, Bait()}))}));
}

// A picture frame bigger than the read chunks, before the text frames.
Bytes Id3v23BigPicture() {
    std::mt19937 rng(7);
    Bytes picture = Concat({{0}, Text("image/jpeg"), {0, 3, 0}});
    for (int i = 0; i < 300000; ++i)
        picture.push_back(uint8_t(rng()));
    const Bytes bait = Bait();
    for (int i = 0; i < 50; ++i)
        picture.insert(picture.begin() + 1000 + i * 5000, bait.begin(), bait.end());
    return Id3v2(3, 0, Concat({Frame(3, "APIC", picture), Frame(3, "TIT2", Latin1("After The Picture")),
                               Frame(3, "TPE1", Latin1("Big"))}));
}

Bytes Id3v1(const std::string &title, const std::string &artist) {
    Bytes t = Text("TAG");
    Bytes field(30, 0);
    std::copy(title.begin(), title.end(), field.begin());
    t.insert(t.end(), field.begin(), field.end());
    std::fill(field.begin(), field.end(), 0);
    std::copy(artist.begin(), artist.end(), field.begin());
    t.insert(t.end(), field.begin(), field.end());
    // Album, year and comment hold a whole frame.
    Bytes rest = Bait();
    rest.resize(65, 0);
    t.insert(t.end(), rest.begin(), rest.end());
    return t;  // 128 bytes
}

Bytes ApeItem(const std::string &key, const Bytes &value, uint32_t flags = 0) {
    return Concat({Le32(static_cast<uint32_t>(value.size())), Le32(flags), Text(key), {0}, value});
}

Bytes ApeTag(bool withHeader) {
    const Bytes items = Concat({ApeItem("Title", Text("Ape Title")), ApeItem("ARTIST", Text("Ape Artist")),
                                ApeItem("Cover Art (Front)", Concat({Text("x.jpg"), {0}, Bait()}), 2)});
    const uint32_t size = static_cast<uint32_t>(items.size() + 32);
    auto block = [&](uint32_t flags) {
        return Concat({Text("APETAGEX"), Le32(2000), Le32(size), Le32(3), Le32(flags), Padding(8)});
    };
    const uint32_t hasHeader = withHeader ? 0x80000000u : 0;
    return Concat({withHeader ? block(hasHeader | 0x20000000u) : Bytes(), items, block(hasHeader)});
}

Bytes Lyrics3() {
    const Bytes content = Concat({Text("LYRICSBEGIN"), Text("IND00002"), Text("10"), Text("LYR00144"), Bait()});
    char size[8];
    std::snprintf(size, sizeof size, "%06zu", content.size());
    return Concat({content, Text(size), Text("LYRICS200")});
}

Bytes AppendedId3v24() {
    const Bytes body = Concat({Frame(4, "PRIV", Concat({Text("bait"), {0}, Bait()}))});
    return Concat({Id3v2(4, 0x10, body), Text("3DI"), {4, 0, 0x10}, SyncSafe(static_cast<uint32_t>(body.size()))});
}

struct TagCase {
    const char *name;
    Bytes (*before)();
    Bytes (*after)();
    const char *title;   // as --info shows it; nullptr: no title line
    const char *artist;
};

Bytes None() { return Bytes(); }
Bytes TwoId3v2() { return Concat({Id3v23(), Id3v23Extended()}); }
Bytes EndId3v1() { return Id3v1("One Title", "One Artist"); }
Bytes EndApe() { return ApeTag(true); }
Bytes EndApeNoHeader() { return ApeTag(false); }
Bytes EndApeId3v1() { return Concat({ApeTag(true), Id3v1("Shadowed", "Shadowed")}); }
Bytes EndLyricsId3v1() { return Concat({Lyrics3(), Id3v1("Lyrical", "Singer")}); }
Bytes EndAppendedId3v2() { return AppendedId3v24(); }
Bytes EndEverything() { return Concat({AppendedId3v24(), ApeTag(true), Lyrics3(), Id3v1("All", "Of Them")}); }

const TagCase kCases[] = {
    {"Id3v23", Id3v23, None, "Plain Title", "Plain Artist"},
    {"Id3v24Footer", Id3v24WithFooter, None, "Ti\xC3\xBCtel \xE2\x99\xAA", "Footer Man"},
    {"Id3v23Unsync", Id3v23Unsynchronised, None, "Unsync \xC3\xBF", "Stuffed"},
    {"Id3v24Unsync", Id3v24Unsynchronised, None, "Four \xC3\xBF\xC3\xBF", "Frame Stuffer"},
    {"Id3v23Extended", Id3v23Extended, None, "Extended", "Header"},
    {"Id3v22Utf16", Id3v22Utf16, None, "Zw\xC3\xB6lf", "Two Two"},
    {"Id3v23BigPicture", Id3v23BigPicture, None, "After The Picture", "Big"},
    {"TwoId3v2", TwoId3v2, None, "Plain Title", "Plain Artist"},
    {"Id3v1", None, EndId3v1, "One Title", "One Artist"},
    {"ApeWithHeader", None, EndApe, "Ape Title", "Ape Artist"},
    {"ApeFooterOnly", None, EndApeNoHeader, "Ape Title", "Ape Artist"},
    {"ApeThenId3v1", None, EndApeId3v1, "Ape Title", "Ape Artist"},
    {"Lyrics3ThenId3v1", None, EndLyricsId3v1, "Lyrical", "Singer"},
    {"AppendedId3v24", None, EndAppendedId3v2, nullptr, nullptr},
    {"AllAtTheEnd", None, EndEverything, "Ape Title", "Ape Artist"},
    {"BothEnds", Id3v24WithFooter, EndApeId3v1, "Ti\xC3\xBCtel \xE2\x99\xAA", "Footer Man"},
};

void PrintTo(const TagCase &c, std::ostream *os) { *os << c.name; }

class Tags : public ::testing::TestWithParam<TagCase> {
protected:
    // Writes the bare and the tagged stream; returns their paths.
    void SetUp() override {
        const Bytes stream = ReadBytes(VectorPath(kStream));
        ASSERT_EQ(stream.size(), 49u * 48u);
        bare = dir / "bare.mp1";
        tagged = dir / "tagged.mp1";
        WriteBytes(bare, stream);
        WriteBytes(tagged, Concat({GetParam().before(), stream, GetParam().after()}));
        const RunResult r = RunMpadec({"-q", "--raw", bare, "-o", dir / "bare.pcm"});
        ASSERT_EQ(r.status, 0) << r.err;
        expected = ReadBytes(dir / "bare.pcm");
        ASSERT_EQ(expected.size(), 49u * 384u * 2u);  // mono
    }

    TempDir dir;
    std::string bare, tagged;
    Bytes expected;
};

TEST_P(Tags, OutputIsExactlyTheBareStreams) {
    const RunResult r = RunMpadec({"-q", "--raw", tagged, "-o", dir / "tagged.pcm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadBytes(dir / "tagged.pcm") == expected);
}

TEST_P(Tags, FromAPipeToo) {
    RunOptions pipe;
    pipe.stdinPipeFile = tagged;
    const RunResult r = RunMpadec({"-q", "--raw", "-", "-o", dir / "piped.pcm"}, pipe);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadBytes(dir / "piped.pcm") == expected);
    // The text as from the file: the tags at the end lie within the last 32 KiB.
    const RunResult info = RunMpadec({"--info", "-"}, pipe);
    ASSERT_EQ(info.status, 0) << info.err;
    const char *title = GetParam().title;
    EXPECT_EQ(info.out.find(std::string("title:     ") + (title != nullptr ? title : "") + "\n") != std::string::npos,
              title != nullptr)
        << info.out;
}

TEST_P(Tags, InfoShowsTheirTextAndCountsOnlyFrames) {
    const RunResult r = RunMpadec({"--info", tagged});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frames:    49\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("duration:  0:00.588"), std::string::npos) << r.out;
    const TagCase &c = GetParam();
    if (c.title != nullptr) {
        EXPECT_NE(r.out.find(std::string("title:     ") + c.title + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("artist:    ") + c.artist + "\n"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out.find("title:"), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Mpadec, Tags, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TagCase> &i) { return std::string(i.param.name); });

TEST(TagsAlone, AFileOfTagsOnlyHasNoAudio) {
    TempDir dir;
    WriteBytes(dir / "tags.mp3", Concat({Id3v23(), Id3v1("Nothing", "Here")}));
    const RunResult r = RunMpadec({dir / "tags.mp3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no MPEG audio frames"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "tags.wav"));
}

} // namespace
