/* mpegaudio: MPEG-1/MPEG-2 LSF audio decoder (Layers I, II, III, and the MPEG 2.5
   extension of Layer III to 8, 11.025 and 12 kHz) to 16-bit, 32-bit float or
   32-bit integer PCM. */
#ifndef MPEGAUDIO_H
#define MPEGAUDIO_H

#include <stdint.h>

/* Linkage: export when building the DLL, import when using it; nothing for
   the static library (MPEGAUDIO_STATIC, built or used) or elsewhere. */
#if defined(_WIN32)
#  if defined(MPEGAUDIO_STATIC)
#    define MPEGAUDIO_API
#  elif defined(MPEGAUDIO_BUILD)
#    define MPEGAUDIO_API __declspec(dllexport)
#  else
#    define MPEGAUDIO_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) && defined(MPEGAUDIO_BUILD)
#  define MPEGAUDIO_API __attribute__((visibility("default")))
#else
#  define MPEGAUDIO_API
#endif

/* Calling convention: stdcall on 32-bit Windows, the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#  define MPEGAUDIO_CALL __stdcall
#else
#  define MPEGAUDIO_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Fatal error codes, as returned by MpegAudio_DecodeGetFatalError. */
#define MPEGAUDIO_E_HUFFMAN    2  /* Layer III Huffman code word not in its table */
#define MPEGAUDIO_E_BOUND      3  /* joint-stereo bound asked for an invalid layer/mode_extension */
#define MPEGAUDIO_E_RESERVOIR  5  /* Layer III main data read beyond the stored bytes */
#define MPEGAUDIO_E_BLOCKTYPE  7  /* MPEG-2 Layer III window switching with block_type 0 */
#define MPEGAUDIO_E_NOMEMORY  11  /* an allocation failed */
#define MPEGAUDIO_E_OUTPUT    12  /* no room for the next row of output */
#define MPEGAUDIO_E_CRC       14  /* check word of a Layer I/II frame does not match */

typedef struct MpegAudioContext *MpegAudioHandle; /* opaque; the host's handle */

/* Output sample types, for MpegAudio_DecodeSetOutputType. Samples are
   interleaved left/right pairs in machine byte order (a single-channel frame's
   samples written to both), so a frame of n samples per channel is 4n bytes
   of 16-bit output and 8n bytes of the others. Every type comes from the same
   float samples: the float output is them at full scale 1.0, not clipped; the
   16-bit output is them times 32768 and the 32-bit integer output them times
   2^31, each rounded half away from zero and saturated (NaN to the lowest
   value). The 16-bit output is thus exactly the float output converted. */
#define MPEGAUDIO_OUTPUT_INT16 0  /* int16_t, full scale 32768 (the default) */
#define MPEGAUDIO_OUTPUT_FLOAT 1  /* float, full scale 1.0 */
#define MPEGAUDIO_OUTPUT_INT32 2  /* int32_t, full scale 2^31 */

/* The frame at the read position, as MpegAudio_DecodeInfo describes it.
   bitrate is in kbit/s and 0 for free format, whose rate follows from the
   distance between headers. sampling_rate is in Hz; MPEG 2.5 streams, whose
   header has ID 0 as MPEG-2 has, are told apart by it: 11025, 12000 or 8000. */
typedef struct MpegAudioInfo {
    int32_t layer, bitrate, sampling_rate, output_bytes;
} MpegAudioInfo;

/* The header fields as transmitted (layer is the raw code: 3 = Layer I).
   ID is 0 for both MPEG-2 and MPEG 2.5; see MpegAudioInfo.sampling_rate. */
typedef struct MpegAudioHeader {
    int32_t ID, layer, protection_bit, bitrate_index, sampling_frequency,
        padding_bit, private_bit, mode, mode_extension, copyright,
        original_copy, emphasis;
} MpegAudioHeader;

/* A context holds about 10 KB (Layer I), 12 KB (Layer II) or 21 KB (Layer III),
   allocated when its first frame arrives; a decoding call takes about 20 KB of
   the caller's stack for the frame's working buffers. Use a context from one
   thread at a time; contexts are independent. */
MPEGAUDIO_API MpegAudioHandle MPEGAUDIO_CALL MpegAudio_DecodeInit(void);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeTerm(MpegAudioHandle h);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeReset(MpegAudioHandle h);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeInfo(MpegAudioHandle h, const uint8_t **pRead,
                                                          const uint8_t *end, MpegAudioInfo *pInfo,
                                                          MpegAudioHeader *pHeader);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeSkip(MpegAudioHandle h, const uint8_t **pRead,
                                                          const uint8_t *end, int32_t *pSkipped);
/* Frames not yet complete in the input are left for the next call. A
   free-format frame is complete once the next header of its stream is in the
   input too, at the first frame of a stream, where its length is measured;
   the context keeps that length until MpegAudio_DecodeReset, so later frames
   need only their own bytes. A stream of one free-format frame thus yields
   nothing. Free-format and MPEG 2.5 headers that do not continue the stream
   being decoded count as frames only with the next header of their stream
   behind them, so such headers in other data never become sound. */
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeOne(MpegAudioHandle h, const uint8_t **pRead,
                                                         const uint8_t *end, int32_t *pConsumed,
                                                         uint8_t **pWrite, uint8_t *writeEnd,
                                                         int32_t *pProduced);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_Decode(MpegAudioHandle h, const uint8_t **pRead,
                                                      const uint8_t *end, int32_t *pConsumed,
                                                      uint8_t **pWrite, uint8_t *writeEnd,
                                                      int32_t *pProduced);
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeGetFatalError(MpegAudioHandle h);
/* Sets the sample type that MpegAudio_DecodeOne and MpegAudio_Decode write
   from the next frame on, and that their size queries (a null write position)
   and MpegAudioInfo.output_bytes count. It may change between any two calls;
   the stream's decoding goes on unchanged. MpegAudio_DecodeReset keeps it: it
   is the host's choice, not the stream's state. Returns 1, 0 for an unknown
   type (the type set stays), -1 for a null handle. */
MPEGAUDIO_API int32_t MPEGAUDIO_CALL MpegAudio_DecodeSetOutputType(MpegAudioHandle h, int32_t type);

#ifdef __cplusplus
}
#endif

#endif /* MPEGAUDIO_H */
