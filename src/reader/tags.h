// Metadata tags: where they are, how long, and their text. ID3v2 may start
// anywhere (with a footer it may also be found from its end); APEv2 with a
// header may start anywhere, with a footer only it is found from the end,
// as are Lyrics3v2 and ID3v1 (which a concatenation also puts between
// frames). Their bytes are never audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mpareader {

class CByteWindow;

const int kTagFields = 7; // title, artist, album, year, track, genre, comment

struct TagText {
    std::string field[kTagFields]; // UTF-8, "" when not given
    // Fills the fields still empty from other.
    void Complete(const TagText &other);
};

// The bytes needed at a position to recognise any tag starting there.
const size_t kTagProbeBytes = 32;

// Total bytes of the tag starting at p (n bytes readable there, at most
// kTagProbeBytes looked at), or 0 when none starts there.
uint64_t TagBytesAt(const uint8_t *p, size_t n);

// Reads the tag at the window's position (TagBytesAt gave its length):
// its text into text (fields already set are kept), leaving the window
// after the tag. Large binary items are skipped, not held.
void ReadTag(CByteWindow &window, uint64_t bytes, TagText *text);

// The bytes of the ID3v2 tag at the window's position whose declared size
// runs past end, the end of the input: its header and the frames that lie
// whole before end, up to the first bytes that are no frame header. A frame
// cut off by end makes the tag reach end. The window (which must be able to
// seek) is left where it was.
uint64_t Id3v2BytesByFrames(CByteWindow &window, uint64_t end);

// Random access to the input: false when the range cannot be read.
using ReadAtFn = std::function<bool(uint64_t offset, void *buffer, size_t n)>;

// An ID3v2 tag found by its footer: where it starts, its total bytes.
struct TagSpan {
    uint64_t offset = 0, bytes = 0;
};

// Walks back from size over the tags at the end of an input of that size;
// returns where the audio ends and adds the APEv2 and ID3v1 text to text.
// The ID3v2 tags met are listed in *id3v2 (when not null), for ReadTag.
uint64_t FindTrailingTags(const ReadAtFn &readAt, uint64_t size, TagText *text,
                          std::vector<TagSpan> *id3v2 = nullptr);

} // namespace mpareader
