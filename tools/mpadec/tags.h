// Metadata tags around the audio: ID3v2 at the start (and appended with a
// footer at the end), ID3v1, APEv2 and Lyrics3v2 at the end. Their extent is
// what matters for decoding (tags are never audio); their title, artist and
// album are shown by --info.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace mpadec {

class InputFile;

struct TagText {
    std::string title, artist, album;  // UTF-8
    // Fills the fields still empty from other.
    void Complete(const TagText &other);
    bool Empty() const { return title.empty() && artist.empty() && album.empty(); }
};

const size_t kId3v2HeaderBytes = 10;

// Total bytes of the ID3v2 tag whose 10-byte header is at p (header, body
// and footer), 0 when p holds no ID3v2 header.
uint64_t Id3v2TagBytes(const uint8_t *p);

// Reads the rest of the ID3v2 tag whose 10-byte header was just read from
// the input, leaving the position after the tag. Only the text frames are
// kept in memory, so a tag with a large picture costs no more than a small
// one. Returns false when the input ends inside the tag.
bool ReadId3v2(const uint8_t *header, InputFile &in, TagText *text);

// Random access to the bytes of a file: false when a range cannot be read.
using ReadAtFn = std::function<bool(uint64_t offset, void *buffer, size_t n)>;

struct TrailingTags {
    uint64_t audioEnd = 0;  // where the audio ends: the first tag byte
    bool id3v1 = false, apev2 = false, lyrics3 = false, id3v2 = false;
    TagText text;           // APEv2 first, then ID3v1
};

// Walks back from size over the tags at the end of a file of that size.
// With wantText, reads the text items too.
TrailingTags FindTrailingTags(const ReadAtFn &readAt, uint64_t size, bool wantText);

} // namespace mpadec
