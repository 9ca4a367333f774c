// mpegaudio for the web and Node.js: MPEG audio (Layers I, II, III) to planar
// float samples through the project's reader and decoder, compiled to
// WebAssembly (mpegaudio.wasm beside this file, loaded by this module itself).
//
//   import { ready, decode, StreamDecoder, Reader } from "mpegaudio";
//   await ready;
//   const { channelData, sampleRate } = decode(bytes);

const wasmUrl = new URL("./mpegaudio.wasm", import.meta.url);

// Reader codes (mpegaudio_reader.h).
const E_RANGE = -11;
const E_NOSEEK = -10;
const FORMAT_CHANGED = -20;
const OPTION_STRICT = 1;
const OPTION_NO_GAPLESS = 2;
const TAG_FIELDS = ["title", "artist", "album", "year", "track", "genre", "comment"];
// Damaged frames whose offsets the reader keeps.
const DAMAGED_KEPT = 1024;

let ex = null; // the module's exports once ready
let heapBuffer = null;
let u8 = null, f32 = null, f64 = null;

function views() {
  if (heapBuffer !== ex.memory.buffer) {
    heapBuffer = ex.memory.buffer;
    u8 = new Uint8Array(heapBuffer);
    f32 = new Float32Array(heapBuffer);
    f64 = new Float64Array(heapBuffer);
  }
}

const utf8 = new TextDecoder();
function cString(ptr) {
  if (ptr === 0) return null;
  views();
  let end = ptr;
  while (u8[end] !== 0) end++;
  return utf8.decode(u8.subarray(ptr, end));
}

// The stream session whose read is running; a read that finds no bytes
// waits by unwinding to the JavaScript that called it (Asyncify).
let running = null;

const imports = {
  env: {
    mpa_stream_wait() {
      if (ex.asyncify_get_state() === 2) {
        ex.asyncify_stop_rewind();
        return;
      }
      ex.asyncify_start_unwind(running.record);
    },
    emscripten_notify_memory_growth() {
      heapBuffer = null;
    },
  },
  wasi_snapshot_preview1: {
    proc_exit(code) {
      throw new Error(`mpegaudio: the module stopped (${code})`);
    },
  },
};

async function wasmBytes() {
  if (wasmUrl.protocol === "file:" && typeof process === "object" && process.versions && process.versions.node) {
    const fs = await import(/* webpackIgnore: true */ "node:fs/promises");
    return fs.readFile(wasmUrl);
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`mpegaudio: cannot load ${wasmUrl} (${response.status})`);
  return response.arrayBuffer();
}

async function instantiate() {
  const { instance } = await WebAssembly.instantiate(await wasmBytes(), imports);
  ex = instance.exports;
  ex._initialize();
}

/** Resolves once the module is loaded; every other call needs it. */
export const ready = instantiate();
ready.catch(() => {}); // reported to whoever awaits it

function module() {
  if (ex === null) throw new Error("mpegaudio: not ready yet (await ready)");
  return ex;
}

function errorText(code) {
  return cString(ex.mpa_error_text(code));
}

function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== "undefined" && data instanceof SharedArrayBuffer))
    return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError("mpegaudio: expected an ArrayBuffer or a typed array");
}

function optionBits(options) {
  let bits = 0;
  if (options && options.strict) bits |= OPTION_STRICT;
  if (options && options.gapless === false) bits |= OPTION_NO_GAPLESS;
  return bits;
}

// Every session, wherever its object went: freed when the object is
// collected without free().
const orphans = typeof FinalizationRegistry === "function"
  ? new FinalizationRegistry((handle) => { if (ex !== null) ex.mpa_close(handle); })
  : null;

// A reader session in the module: a copy of the bytes, or a stream.
class Session {
  constructor(owner, handle, stream) {
    this.handle = handle;
    this.stream = stream;
    this.planes = ex.mpa_planes(handle);
    this.chunk = ex.mpa_chunk();
    this.format = null;
    this.damagedSeen = 0;
    this.broken = null;
    if (stream) {
      this.stackTop = ex.mpa_stream_stack(handle);
      this.sp = this.stackTop;
      this.record = ex.mpa_stream_record(handle);
      this.suspended = false;
    }
    this.owner = owner;
    if (orphans) orphans.register(owner, handle, this);
  }

  free() {
    if (this.handle === 0) return;
    if (orphans) orphans.unregister(this);
    ex.mpa_close(this.handle);
    this.handle = 0;
  }

  check() {
    if (this.handle === 0) throw new Error("mpegaudio: the object has been freed");
    if (this.broken) throw this.broken;
  }

  // Runs fn in the module; a trap (out of memory) breaks only this session.
  call(fn) {
    this.check();
    const sp = ex.stackSave();
    try {
      return fn();
    } catch (e) {
      ex.stackRestore(sp);
      this.broken = new Error(`mpegaudio: the decoder stopped (${e && e.message ? e.message : e})`);
      throw this.broken;
    }
  }

  // A stream read: on the session's own stack, resumed where it waited;
  // undefined when it waits again for bytes.
  streamCall(fn) {
    this.check();
    const sp = ex.stackSave();
    ex.stackRestore(this.sp);
    if (this.suspended) ex.asyncify_start_rewind(this.record);
    running = this;
    let result;
    try {
      result = fn();
    } catch (e) {
      running = null;
      ex.stackRestore(sp);
      this.broken = new Error(`mpegaudio: the decoder stopped (${e && e.message ? e.message : e})`);
      throw this.broken;
    }
    running = null;
    if (ex.asyncify_get_state() === 1) {
      ex.asyncify_stop_unwind();
      this.suspended = true;
      this.sp = ex.stackSave();
      result = undefined;
    } else {
      this.suspended = false;
      this.sp = this.stackTop;
    }
    ex.stackRestore(sp);
    return result;
  }

  readFormat() {
    const p = ex.mpa_format(this.handle) / 8;
    views();
    this.format = {
      sampleRate: f64[p], channels: f64[p + 1], layer: f64[p + 2], version: f64[p + 3],
      length: f64[p + 4] >= 0 ? f64[p + 4] : null,
    };
    return this.format;
  }

  // Up to `frames` sample frames of one format: {n, channels} with the
  // samples in the planes, or {code} for 0 (the end) or a reader code.
  read(frames) {
    const want = Math.min(frames, this.chunk);
    const n = this.stream ? this.streamCall(() => ex.mpa_read(this.handle, want))
      : this.call(() => ex.mpa_read(this.handle, want));
    return n;
  }

  // The planes' first n samples of channel c.
  plane(c, n) {
    views();
    const at = this.planes / 4 + c * this.chunk;
    return f32.subarray(at, at + n);
  }

  tags() {
    const tags = {};
    TAG_FIELDS.forEach((name, field) => {
      const text = cString(ex.mpa_tag(this.handle, field));
      if (text !== null) tags[name] = text;
    });
    return tags;
  }

  info() {
    const encoder = cString(ex.mpa_stream_info(this.handle));
    const p = ex.mpa_values(this.handle) / 8;
    views();
    const v = Array.from(f64.subarray(p, p + 8));
    const format = this.format || this.readFormat();
    return {
      layer: format.layer, version: format.version, channels: format.channels, sampleRate: format.sampleRate,
      length: format.length, bitrate: v[0], vbr: v[1] === 1, encoderDelay: v[2], encoderPadding: v[3],
      segments: v[4], freeFormat: v[5] === 1, frames: v[6], damagedFrames: v[7], encoder,
      tags: this.tags(),
    };
  }

  // Damaged frames met since the last call, as errors with their offsets.
  newErrors(errors) {
    const p = ex.mpa_values(this.handle) / 8;
    ex.mpa_stream_info(this.handle);
    views();
    const count = f64[p + 7];
    for (; this.damagedSeen < count; this.damagedSeen++) {
      const offset = this.damagedSeen < DAMAGED_KEPT ? ex.mpa_damaged_offset(this.handle, this.damagedSeen) : -1;
      errors.push({ message: "damaged frame, delivered as silence of its length", offset: offset >= 0 ? offset : null });
    }
  }
}

function openMemory(owner, data, options) {
  const m = module();
  const bytes = toBytes(data);
  const ptr = m.mpa_alloc(bytes.length);
  if (ptr === 0) throw new RangeError("mpegaudio: out of memory for the input");
  views();
  u8.set(bytes, ptr);
  const handle = m.mpa_open(ptr, bytes.length, optionBits(options));
  if (handle === 0) throw new RangeError("mpegaudio: out of memory");
  const code = m.mpa_error(handle);
  if (code !== 0) {
    m.mpa_close(handle);
    const e = new Error(`mpegaudio: ${errorText(code)}`);
    e.code = code;
    throw e;
  }
  const session = new Session(owner, handle, false);
  session.readFormat();
  return session;
}

// Collects samples into growing planes of one sampling rate. A stream
// whose channel count changes comes out with two channels once any part
// has two, one-channel parts in both.
class Collector {
  constructor(expected) {
    this.channels = [];
    this.size = 0;
    this.capacity = expected > 0 ? expected : 0;
    this.rate = 0;
  }

  add(session, n, channels) {
    if (this.channels.length === 0) {
      for (let c = 0; c < channels; c++) this.channels.push(new Float32Array(Math.max(this.capacity, n)));
      this.capacity = Math.max(this.capacity, n);
    }
    if (this.size + n > this.capacity) {
      const capacity = Math.max(this.size + n, this.capacity * 2);
      this.channels = this.channels.map((plane) => {
        const grown = new Float32Array(capacity);
        grown.set(plane.subarray(0, this.size));
        return grown;
      });
      this.capacity = capacity;
    }
    if (channels > this.channels.length) {
      const copy = new Float32Array(this.capacity);
      copy.set(this.channels[0].subarray(0, this.size));
      this.channels.push(copy);
    }
    for (let c = 0; c < this.channels.length; c++)
      this.channels[c].set(session.plane(Math.min(c, channels - 1), n), this.size);
    this.size += n;
  }

  result(errors, extra) {
    const channelData = this.channels.map((plane) =>
      plane.length === this.size ? plane : plane.slice(0, this.size));
    return Object.assign({ channelData, samplesDecoded: this.size, sampleRate: this.rate, errors }, extra);
  }
}

/**
 * Decodes a whole file: tags stepped over, each segment's encoder delay and
 * padding trimmed, damaged frames as silence (listed in errors with their
 * byte offsets). A change of sampling rate ends the samples (an error says
 * where).
 */
export function decode(data, options) {
  const holder = {};
  const session = openMemory(holder, data, options);
  try {
    const format = session.format;
    const collector = new Collector(format.length || 0);
    collector.rate = format.sampleRate;
    const errors = [];
    for (;;) {
      const n = session.read(session.chunk);
      if (n > 0) {
        collector.add(session, n, session.format.channels);
        continue;
      }
      if (n === FORMAT_CHANGED) {
        const next = session.readFormat();
        if (next.sampleRate !== collector.rate) {
          errors.push({ message: `the sampling rate changes to ${next.sampleRate} Hz at sample frame ${collector.size}; the samples from there on are not decoded`, offset: null });
          break;
        }
        continue;
      }
      if (n < 0) errors.push({ message: errorText(n), offset: null, code: n });
      break;
    }
    const damaged = [];
    session.newErrors(damaged);
    return collector.result(damaged.concat(errors), { info: session.info() });
  } finally {
    session.free();
  }
}

/**
 * Decodes bytes as they arrive. push(chunk) returns the samples of the
 * frames decoded so far; flush() ends the stream and returns the rest. The
 * reader reads 64 KiB ahead of the frames it delivers (so that tags at the
 * end are never taken for audio), which bounds the memory held.
 */
export class StreamDecoder {
  constructor(options) {
    module();
    this._options = options;
    this._open();
  }

  _open() {
    const handle = ex.mpa_stream_new(optionBits(this._options));
    if (handle === 0) throw new RangeError("mpegaudio: out of memory");
    this._session = new Session(this, handle, true);
    this._rate = 0;
    this._ended = false;
  }

  push(chunk) {
    const session = this._session;
    session.check();
    if (this._ended) throw new Error("mpegaudio: the stream has been flushed (reset() to begin another)");
    const bytes = toBytes(chunk);
    if (bytes.length > 0) {
      const ptr = session.call(() => ex.mpa_stream_room(session.handle, bytes.length));
      if (ptr === 0) throw new RangeError("mpegaudio: out of memory for the input");
      views();
      u8.set(bytes, ptr);
      ex.mpa_stream_pushed(session.handle, bytes.length);
    }
    return this._collect();
  }

  /** Ends the stream: the rest of its samples up to the end (or up to a
      change of sampling rate: call again for what follows it). */
  flush() {
    const session = this._session;
    session.check();
    this._ended = true;
    ex.mpa_stream_end(session.handle);
    return this._collect();
  }

  /** Forgets the stream: the next push begins another. */
  reset() {
    this._session.check();
    this._session.free();
    this._open();
  }

  free() {
    this._session.free();
  }

  _collect() {
    const session = this._session;
    const collector = new Collector(0);
    collector.rate = this._rate;
    const errors = [];
    for (;;) {
      const n = session.read(session.chunk);
      if (n === undefined) break; // waiting for bytes
      if (n > 0) {
        if (this._rate === 0) collector.rate = this._rate = session.readFormat().sampleRate;
        collector.add(session, n, session.format.channels);
        continue;
      }
      if (n === FORMAT_CHANGED) {
        const next = session.readFormat();
        if (next.sampleRate !== this._rate && collector.size > 0) {
          this._rate = next.sampleRate;
          break; // the samples at the new rate come with the next call
        }
        collector.rate = this._rate = next.sampleRate;
        continue;
      }
      if (n < 0 && !this._failed) {
        this._failed = true;
        errors.push({ message: errorText(n), offset: null, code: n });
      }
      break;
    }
    session.newErrors(errors);
    return collector.result(errors.concat(), {});
  }
}

/** A file's samples from any sample frame on: exact seeks, as the C reader. */
export class Reader {
  constructor(data, options) {
    this._session = openMemory(this, data, options);
  }

  /** {sampleRate, channels, layer, version, length} of the samples read next. */
  get format() {
    this._session.check();
    return Object.assign({}, this._session.format);
  }

  /** Sample frames that reading from the start delivers in all. */
  get length() {
    this._session.check();
    return this._session.format.length;
  }

  get tags() {
    this._session.check();
    return this._session.tags();
  }

  get info() {
    this._session.check();
    return this._session.info();
  }

  /** The sample frame that read() delivers next. */
  get position() {
    this._session.check();
    return ex.mpa_tell(this._session.handle);
  }

  /** Moves to sample frame `frame`: what read() then delivers is bit for bit
      what reading from the start gives there. */
  seek(frame) {
    const session = this._session;
    session.check();
    if (!Number.isInteger(frame) || frame < 0) throw new RangeError("mpegaudio: a sample frame is an integer >= 0");
    const code = session.call(() => ex.mpa_seek(session.handle, frame));
    if (code === E_RANGE) throw new RangeError(`mpegaudio: sample frame ${frame} is beyond the end`);
    if (code < 0) throw new Error(`mpegaudio: ${errorText(code)}`);
  }

  /** Up to `frames` sample frames, all of one format (a read stops where the
      format changes; `format` then tells the next); none at the end. */
  read(frames) {
    const session = this._session;
    session.check();
    if (!Number.isInteger(frames) || frames < 0) throw new RangeError("mpegaudio: frames is an integer >= 0");
    const collector = new Collector(Math.min(frames, session.chunk * 4));
    collector.rate = session.format.sampleRate;
    const errors = [];
    while (collector.size < frames) {
      const n = session.read(frames - collector.size);
      if (n > 0) {
        collector.add(session, n, session.format.channels);
        continue;
      }
      if (n === FORMAT_CHANGED) {
        const before = session.format;
        const next = session.readFormat();
        if (collector.size > 0 && (next.sampleRate !== before.sampleRate || next.channels !== before.channels)) break;
        collector.rate = next.sampleRate;
        continue;
      }
      if (n < 0) errors.push({ message: errorText(n), offset: null, code: n });
      break;
    }
    session.newErrors(errors);
    if (collector.channels.length === 0)
      for (let c = 0; c < session.format.channels; c++) collector.channels.push(new Float32Array(0));
    return collector.result(errors, {});
  }

  free() {
    this._session.free();
  }
}
