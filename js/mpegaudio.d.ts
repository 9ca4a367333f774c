/** Resolves once the WebAssembly module is loaded; every other call needs it. */
export declare const ready: Promise<void>;

export interface DecodeOptions {
  /** Stop at the first damaged frame instead of delivering silence for it. */
  strict?: boolean;
  /** false: keep every decoded sample (no encoder delay and padding trimmed). Default true. */
  gapless?: boolean;
}

export interface DecodeError {
  message: string;
  /** Input byte offset of a damaged frame; null for other errors. */
  offset: number | null;
  /** The reader's (negative) code, for errors that are not damaged frames. */
  code?: number;
}

export interface Samples {
  /** One plane per channel, as WebAudio takes them. */
  channelData: Float32Array[];
  samplesDecoded: number;
  sampleRate: number;
  errors: DecodeError[];
}

export interface Tags {
  title?: string; artist?: string; album?: string; year?: string; track?: string; genre?: string; comment?: string;
}

export interface Format {
  sampleRate: number;
  /** The stream's own: 1 for mono, 2 otherwise. */
  channels: number;
  layer: 1 | 2 | 3;
  /** 10 MPEG-1, 20 MPEG-2, 25 MPEG 2.5 */
  version: 10 | 20 | 25;
  /** Sample frames that reading from the start delivers in all. */
  length: number | null;
}

export interface StreamInfo extends Format {
  /** Average kbit/s. */
  bitrate: number;
  vbr: boolean;
  /** Samples the first segment's LAME tag trims at the start and end; -1 when none. */
  encoderDelay: number;
  encoderPadding: number;
  segments: number;
  freeFormat: boolean;
  /** Audio frames. */
  frames: number;
  damagedFrames: number;
  /** The encoder named by the first LAME/Xing tag, e.g. "LAME3.100", or "". */
  encoder: string;
  tags: Tags;
}

export interface Decoded extends Samples {
  info: StreamInfo;
}

/** A whole file (tags, gapless segments, damaged frames reported) to planar floats. */
export declare function decode(data: ArrayBuffer | ArrayBufferView, options?: DecodeOptions): Decoded;

/** Bytes as they arrive (fetch, a socket): push returns the samples of the frames decoded so far. */
export declare class StreamDecoder {
  constructor(options?: DecodeOptions);
  push(chunk: ArrayBuffer | ArrayBufferView): Samples;
  /** Ends the stream: the rest of its samples (up to a change of sampling rate: call again for what follows). */
  flush(): Samples;
  /** Forgets the stream; the next push begins another. */
  reset(): void;
  /** Releases the WebAssembly memory; using the object afterwards throws. */
  free(): void;
}

/** A file's samples from any sample frame on. */
export declare class Reader {
  constructor(data: ArrayBuffer | ArrayBufferView, options?: DecodeOptions);
  /** The format of the samples read next. */
  readonly format: Format;
  readonly length: number | null;
  readonly tags: Tags;
  readonly info: StreamInfo;
  /** The sample frame that read() delivers next. */
  readonly position: number;
  /** Exact: what read() then delivers is bit for bit what reading from the start gives there. */
  seek(frame: number): void;
  /** Up to `frames` sample frames of one format (a read stops where the format changes). */
  read(frames: number): Samples;
  free(): void;
}
