import type { DecodeOptions, Decoded, Samples, Format, StreamInfo, Tags } from "./mpegaudio.js";
export type { DecodeOptions, Decoded, Samples, Format, StreamInfo, Tags, DecodeError } from "./mpegaudio.js";

/** Resolves once the worker has loaded the module. */
export declare const ready: Promise<void>;

/** As mpegaudio's decode, in the worker; the samples are transferred. */
export declare function decode(data: ArrayBuffer | ArrayBufferView, options?: DecodeOptions): Promise<Decoded>;

/** Stops the worker; every call after it fails. */
export declare function terminate(): Promise<void>;

export declare class StreamDecoder {
  constructor(options?: DecodeOptions);
  push(chunk: ArrayBuffer | ArrayBufferView): Promise<Samples>;
  flush(): Promise<Samples>;
  reset(): Promise<void>;
  free(): Promise<void>;
}

export declare class Reader {
  constructor(data: ArrayBuffer | ArrayBufferView, options?: DecodeOptions);
  /** Resolves once the file is open; format, length, tags, info and position are set from then on. */
  readonly ready: Promise<void>;
  format: Format;
  length: number | null;
  tags: Tags;
  info: StreamInfo;
  position: number;
  seek(frame: number): Promise<void>;
  read(frames: number): Promise<Samples>;
  free(): Promise<void>;
}
