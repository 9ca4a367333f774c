/* mpegaudio_reader: MPEG audio files to 16-bit, float or 32-bit PCM, for applications.

   A reader opens a file, a block of memory or a caller's byte stream, finds
   the audio in it and delivers its samples: tags (ID3v2 anywhere, ID3v1,
   APEv2, Lyrics3v2) and other bytes between frames are stepped over and never
   become sound; every Xing/Info/VBRI frame begins a new segment, whose encoder
   delay and padding (LAME tag) are trimmed from that segment's own samples, so
   concatenated files read as their samples one after the other. A LAME tag is
   taken when its check word matches over the frame's first 190 bytes, as LAME
   computes it or as ffmpeg does (the word's own bytes as zero, zeros past a
   shorter frame); a tag matching neither trims nothing, its frame still begins
   a segment and every decoded sample is delivered (encoder_delay -1). An ID3v2
   tag that declares more bytes than the input holds ends, where the input's end
   is known, at its last whole frame, and the audio behind it is read. Damaged
   frames come out as silence of their length.

   Every function takes a reader made by one of the Open functions; a null
   reader or a null required argument gives MPEGAUDIO_READER_E_ARGUMENT (or a
   null/zero result where the function returns no code), never a crash. A
   reader is used by one thread at a time; any number of readers may run in
   parallel. The reader decodes through the eight MpegAudio_ functions of
   mpegaudio.h and keeps no global state. Memory stays bounded whatever the
   input's length, and nothing is allocated per Read once reading runs. */
#ifndef MPEGAUDIO_READER_H
#define MPEGAUDIO_READER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(MPEGAUDIO_READER_STATIC)
#    define MPEGAUDIO_READER_API
#  elif defined(MPEGAUDIO_READER_BUILD)
#    define MPEGAUDIO_READER_API __declspec(dllexport)
#  else
#    define MPEGAUDIO_READER_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(MPEGAUDIO_READER_BUILD)
#  define MPEGAUDIO_READER_API __attribute__((visibility("default")))
#else
#  define MPEGAUDIO_READER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes: negative; MpegAudioReader_ErrorText names each. */
#define MPEGAUDIO_READER_E_ARGUMENT     (-1)  /* a null reader or argument, or a value out of range */
#define MPEGAUDIO_READER_E_NOFILE       (-2)  /* no such file */
#define MPEGAUDIO_READER_E_DIRECTORY    (-3)  /* the path names a directory */
#define MPEGAUDIO_READER_E_UNREADABLE   (-4)  /* the input cannot be opened or read (permissions, I/O; see Read) */
#define MPEGAUDIO_READER_E_EMPTY        (-5)  /* the input holds no bytes */
#define MPEGAUDIO_READER_E_NOAUDIO      (-6)  /* no MPEG audio frames in the input */
#define MPEGAUDIO_READER_E_NOMEMORY     (-7)  /* an allocation failed */
#define MPEGAUDIO_READER_E_DAMAGED      (-8)  /* strict reading met a damaged frame */
#define MPEGAUDIO_READER_E_STATE        (-9)  /* not possible once reading has begun */
#define MPEGAUDIO_READER_E_NOSEEK       (-10) /* the input cannot seek */
#define MPEGAUDIO_READER_E_RANGE        (-11) /* a sample frame beyond the stream's length */
/* Not a failure: Read returns this once where the sampling rate, channel
   count, layer or version changes (with the channels fixed by
   MpegAudioReader_SetChannels, a change of channel mode is none). Samples of
   the old format have all been delivered; MpegAudioReader_GetFormat now
   describes the new one, and the next Read goes on with it. */
#define MPEGAUDIO_READER_FORMAT_CHANGED (-20)

typedef struct MpegAudioReader MpegAudioReader;

typedef struct MpegAudioFormat {
    int32_t sample_rate;   /* Hz */
    int32_t channels;      /* per sample frame read: the stream's own (1 for mono, 2 otherwise) or those set */
    int32_t layer;         /* 1, 2 or 3 */
    int32_t version;       /* 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5 */
    int64_t length;        /* sample frames that reading from the start delivers in all; -1 when unknown */
} MpegAudioFormat;

/* Opens a file by its path. Null on failure, with the code in *pError (when
   pError is not null): NOFILE, DIRECTORY, UNREADABLE, EMPTY, NOAUDIO,
   NOMEMORY, ARGUMENT. The path's bytes go to the system as they are, except
   on Windows, where the path is UTF-8 (never the ANSI code page), so that
   every name can be opened: a host holding a UTF-16 name converts it with
   WideCharToMultiByte(CP_UTF8, ...). There, bytes that are not UTF-8 give
   NOFILE. */
MPEGAUDIO_READER_API MpegAudioReader *MpegAudioReader_OpenFile(const char *path, int32_t *pError);

/* The format of the samples the next Read delivers. length is exact when
   the input can seek: the frame headers are scanned at open, without
   decoding (a Xing/Info frame's count is not taken on trust: inside a
   damaged stream it is not what reading delivers). -1 otherwise. Returns 0
   or a negative code. */
MPEGAUDIO_READER_API int32_t MpegAudioReader_GetFormat(const MpegAudioReader *reader, MpegAudioFormat *format);

/* Up to `frames` sample frames, interleaved int16 in machine byte order, `channels` per frame.
   Returns the sample frames written, 0 at the end of the stream, a negative error code on failure.
   The whole of pcm's `frames` may be written (a frame that fits is decoded there and its trimmed
   samples moved to the front); only the frames returned hold samples, and nothing past `frames` is touched. */
MPEGAUDIO_READER_API int64_t MpegAudioReader_Read(MpegAudioReader *reader, int16_t *pcm, int64_t frames);
/* When a read of the input fails (a read callback's error, an I/O error of
   a file), reading stops there: Read returns the samples of the frames read
   whole before it, then MPEGAUDIO_READER_E_UNREADABLE, and so does every
   Read after it. Nothing after the failure is delivered as sound, not even
   the frame it cut off. A Seek that succeeds ends this state. */

/* Up to `frames` sample frames as 32-bit floats (full scale 1.0) or 32-bit integers (full scale 2^31),
   interleaved, GetFormat's channels per frame; returns as MpegAudioReader_Read does. */
MPEGAUDIO_READER_API int64_t MpegAudioReader_ReadFloat(MpegAudioReader *reader, float *pcm, int64_t frames);
MPEGAUDIO_READER_API int64_t MpegAudioReader_ReadInt32(MpegAudioReader *reader, int32_t *pcm, int64_t frames);
/* The three Read functions may be mixed in any order: each delivers the next
   samples in its own type, every value the decoder's output of that type
   (mpegaudio.h: the float samples unclipped, the integers from them rounded
   half away from zero and saturated), whatever was read before, and after a
   Seek too. In machine byte order. */

/* The channels that reading delivers: 0 the stream's own (the default), 1 one channel (a two-channel frame's
   channels mixed, (left + right) / 2 computed in float before any rounding), 2 two channels (a one-channel
   frame's samples in both). Returns 0 or a negative code. */
MPEGAUDIO_READER_API int32_t MpegAudioReader_SetChannels(MpegAudioReader *reader, int32_t channels);
/* With 1 or 2 set, GetFormat reports that count and a change of channel mode
   in the stream is no format change: Read goes on. It may be called at any
   time: before the first Read or Seek, GetFormat tells the new count at once;
   after, when the count delivered changes, the next Read returns
   MPEGAUDIO_READER_FORMAT_CHANGED first and the samples after it come in the
   new layout. A value other than 0, 1, 2 gives MPEGAUDIO_READER_E_ARGUMENT. */

/* Moves the read position to sample frame `frame` (0 = the first sample `Read` delivers from the start).
   Returns 0, or a negative error code (input that cannot seek, a frame beyond `length` when that is known). */
MPEGAUDIO_READER_API int32_t MpegAudioReader_Seek(MpegAudioReader *reader, int64_t frame);
/* The sample frame that the next Read delivers. */
MPEGAUDIO_READER_API int64_t MpegAudioReader_Tell(const MpegAudioReader *reader);
/* After Seek, Read delivers bit for bit what reading from the start delivers
   from that sample on: the decoder is primed on the frames before it. (A
   damaged frame that was not read before makes a read from the start begin
   its decoder afresh behind it; a seek past it keeps the timing, but the
   samples after it may differ: those of the frames right after it, and as
   a rule later ones by rounding, the last bit of a 16-bit sample.) A seek
   to `length` leaves the reader at the end. On an input that cannot seek,
   Seek returns MPEGAUDIO_READER_E_NOSEEK and changes nothing; a frame beyond
   the end gives MPEGAUDIO_READER_E_RANGE. When the frame lies under another
   format than the one reported last, the next Read returns
   MPEGAUDIO_READER_FORMAT_CHANGED first. The first seek past what has been
   read or scanned walks the frame headers up to the target; later ones start
   from an index of frame positions.
   A Seek that needs reads of the input that fail (or a seek callback that
   fails) returns MPEGAUDIO_READER_E_UNREADABLE and leaves the reader stopped
   as after a failed Read: Tell keeps its value and Read returns the error.
   The next Seek asks the input afresh, so reading goes on once the input
   can be read again. A frame beyond the end of a stream whose length is not
   known gives MPEGAUDIO_READER_E_RANGE and leaves the reader where it was
   (stopped, as above, when going back needs reads that fail). ARGUMENT,
   NOSEEK, NOMEMORY and RANGE against a known length change nothing. The
   length is unknown (-1) also where the scan at open met a read error. */

/* Closes the input (a file the reader opened) and frees everything. */
MPEGAUDIO_READER_API void MpegAudioReader_Close(MpegAudioReader *reader);

/* ---- Other inputs ---- */

/* Reads from size bytes at data, which must stay valid and unchanged until
   Close; nothing is copied. */
MPEGAUDIO_READER_API MpegAudioReader *MpegAudioReader_OpenMemory(const void *data, size_t size, int32_t *pError);

/* A caller's byte stream. read is required; seek and size may be null (a
   pipe or a network stream: no length scan, no Seek; the stream is read
   32 KiB ahead, so that the tags at its end are found when they lie within
   its last 32 KiB). The reader never calls them after Close. */
typedef struct MpegAudioReaderCallbacks {
    /* Up to size bytes into buffer: the count read, 0 at the end, negative on an error. */
    int64_t (*read)(void *user, void *buffer, int64_t size);
    /* To the absolute byte offset: 0, or negative when that is not possible. */
    int32_t (*seek)(void *user, int64_t offset);
    /* The stream's total bytes, or negative when not known. */
    int64_t (*size)(void *user);
} MpegAudioReaderCallbacks;

MPEGAUDIO_READER_API MpegAudioReader *MpegAudioReader_OpenCallbacks(const MpegAudioReaderCallbacks *callbacks,
                                                                     void *user, int32_t *pError);

/* ---- One input, several readers ---- */

/* A second reader on the input of `first`, to read another part of it at
   the same time, on another thread (the library starts none): a file is
   opened again by its path, memory is read in place (it must stay valid
   until this reader's Close too); a caller's stream cannot be, nor a file
   that cannot seek (NOSEEK). The new reader takes first's options
   (SetOptions) and channel setting (SetChannels) and, in place of a length
   scan of its own, first's: the length, the totals and the seek index as
   far as first has built it, so that N readers of one file scan it once.
   The tags are read again.
   From then on it is a reader of its own, at the start: it reads and seeks
   bit for bit as a reader opened on the input alone would; its options,
   position, damage counts and errors are its own, and first may be closed
   before it. A host that cuts a stream into ranges of sample frames, seeks
   one reader to each and reads it to the range's end gets, joined in
   order, the samples of one reader reading everything, damaged frames
   aside: see Seek (a reader that starts a few frames before its range and
   reads through to it reads a damaged frame there as one reader does).
   It only reads first: call it while no other thread uses first. Null on
   failure, with the code in *pError: ARGUMENT (first null), NOSEEK,
   UNREADABLE (the file can no longer be opened or read, or its size has
   changed since first opened it), NOFILE (it is gone), NOMEMORY; and any
   other code of OpenFile where the name now leads elsewhere. */
MPEGAUDIO_READER_API MpegAudioReader *MpegAudioReader_OpenAgain(const MpegAudioReader *first, int32_t *pError);

/* ---- Reading options ---- */

/* Stop at a damaged frame: Read returns MPEGAUDIO_READER_E_DAMAGED there
   (after the samples before it) instead of delivering silence. */
#define MPEGAUDIO_READER_STRICT     1
/* Keep every decoded sample: no encoder delay and padding trimmed (the
   Xing/Info/VBRI frames are still not audio). */
#define MPEGAUDIO_READER_NO_GAPLESS 2

/* Sets the option bits. STRICT may change at any time; NO_GAPLESS changes
   what reading delivers, so only before the first Read or Seek (else
   MPEGAUDIO_READER_E_STATE). Returns 0 or a negative code. */
MPEGAUDIO_READER_API int32_t MpegAudioReader_SetOptions(MpegAudioReader *reader, int32_t options);

/* ---- What the file tells ---- */

#define MPEGAUDIO_TAG_TITLE   0
#define MPEGAUDIO_TAG_ARTIST  1
#define MPEGAUDIO_TAG_ALBUM   2
#define MPEGAUDIO_TAG_YEAR    3
#define MPEGAUDIO_TAG_TRACK   4
#define MPEGAUDIO_TAG_GENRE   5
#define MPEGAUDIO_TAG_COMMENT 6

/* The tag text of a field as UTF-8 (from any ID3 text encoding), or null when
   no tag gives it. ID3v2 wins over APEv2, APEv2 over ID3v1. The text stays
   valid until Close. */
MPEGAUDIO_READER_API const char *MpegAudioReader_GetTag(const MpegAudioReader *reader, int32_t field);

typedef struct MpegAudioStreamInfo {
    int32_t bitrate;          /* average kbit/s of the audio frames (free format too); 0 when not known yet */
    int32_t vbr;              /* 1 when frames have different bit rates (or a Xing/VBRI frame says so) */
    int32_t encoder_delay;    /* samples the first segment's LAME tag trims at the start; -1 when none */
    int32_t encoder_padding;  /* samples it trims at the end; -1 when none */
    int32_t segments;         /* segments met so far: all of them once the length is known */
    int32_t free_format;      /* 1 when the audio frames are free format: bitrate is then measured */
    int64_t frames;           /* audio frames: all of them when the length is known, else those read */
    char encoder[24];         /* the encoder named by the first LAME/Xing tag, e.g. "LAME3.100"; "" */
} MpegAudioStreamInfo;

/* Returns 0 or a negative code. */
MPEGAUDIO_READER_API int32_t MpegAudioReader_GetStreamInfo(const MpegAudioReader *reader, MpegAudioStreamInfo *info);

/* What the audio frames of the whole stream hold, as the header scan at open
   found it where the input can seek (length >= 0), else as far as reading has
   come: *channels the most channels of any frame (0 before any), *changes how
   often the sampling rate, layer or version changes from one frame to the
   next (a change of channel mode alone is not counted). A host writing one
   file can so choose two channels (SetChannels(2)) for a stream that is mono
   in parts, or refuse a stream whose rate changes, before any output. Either
   pointer may be null. Returns 0 or a negative code. */
MPEGAUDIO_READER_API int32_t MpegAudioReader_GetStreamFormats(const MpegAudioReader *reader, int32_t *channels,
                                                              int64_t *changes);

/* Damaged frames met so far, whose samples were delivered as silence (or
   where strict reading stopped). */
MPEGAUDIO_READER_API int64_t MpegAudioReader_GetDamagedCount(const MpegAudioReader *reader);
/* The input byte offset of damaged frame `index` (0 = the first met), or -1
   when there is no such frame or it is beyond the first 1024 kept. */
MPEGAUDIO_READER_API int64_t MpegAudioReader_GetDamagedOffset(const MpegAudioReader *reader, int64_t index);

/* A short English text for a code of this header (or "unknown error"). */
MPEGAUDIO_READER_API const char *MpegAudioReader_ErrorText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* MPEGAUDIO_READER_H */
