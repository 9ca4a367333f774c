// mpegaudio in a worker: the calls of mpegaudio.js, each returning a
// promise, run in a Web Worker (browsers) or a worker thread (Node.js). The
// bytes given are copied once and handed over; the samples come back
// transferred, not copied. The worker starts when this module is imported
// and does not keep a Node.js process alive while no call is pending.
const isNode = typeof process === "object" && process.versions && process.versions.node;
const workerUrl = new URL("./worker-thread.js", import.meta.url);

let worker = null;
let failure = null;
let nextId = 1;
const pending = new Map();

function settle(message) {
  const call = pending.get(message.id);
  if (call === undefined) return;
  pending.delete(message.id);
  if (isNode && pending.size === 0) worker.unref();
  if (message.error) {
    const e = message.error.name === "RangeError" ? new RangeError(message.error.message)
      : message.error.name === "TypeError" ? new TypeError(message.error.message) : new Error(message.error.message);
    if (message.error.code !== undefined) e.code = message.error.code;
    call.reject(e);
  } else {
    call.resolve(message.result);
  }
}

function failAll(error) {
  failure = error instanceof Error ? error : new Error(String(error && error.message ? error.message : error));
  for (const call of pending.values()) call.reject(failure);
  pending.clear();
}

async function start() {
  if (isNode) {
    const { Worker } = await import("node:worker_threads");
    worker = new Worker(workerUrl);
    worker.on("message", settle);
    worker.on("error", failAll);
    worker.on("exit", () => failAll(new Error("mpegaudio: the worker has stopped")));
    worker.unref();
  } else {
    worker = new Worker(workerUrl, { type: "module" });
    worker.onmessage = (event) => settle(event.data);
    worker.onerror = (event) => failAll(new Error(`mpegaudio: the worker failed (${event.message || "cannot load"})`));
  }
}

const started = start();

function call(op, args, transfer) {
  return started.then(() => new Promise((resolve, reject) => {
    if (failure) throw failure;
    const id = nextId++;
    pending.set(id, { resolve, reject });
    if (isNode && pending.size === 1) worker.ref();
    worker.postMessage({ id, op, args }, transfer || []);
  }));
}

// A copy of the caller's bytes (of the view only), to hand over.
function handOver(data) {
  let bytes;
  if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
  else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  else throw new TypeError("mpegaudio: expected an ArrayBuffer or a typed array");
  const copy = bytes.slice();
  return [copy, [copy.buffer]];
}

/** Resolves once the worker has loaded the module. */
export const ready = call("ready", []);
ready.catch(() => {});

export function decode(data, options) {
  const [copy, transfer] = handOver(data);
  return call("decode", [copy, options], transfer);
}

/** Stops the worker; every call after it fails. */
export function terminate() {
  return started.then(() => {
    failAll(new Error("mpegaudio: the worker has been terminated"));
    return worker.terminate();
  }).then(() => {});
}

class Remote {
  constructor() {
    this._id = nextId++;
    this._freed = false;
  }

  _call(op, args, transfer) {
    if (this._freed) return Promise.reject(new Error("mpegaudio: the object has been freed"));
    return call(op, [this._id, ...args], transfer);
  }

  free() {
    if (this._freed) return Promise.resolve();
    const done = this._call("free", []);
    this._freed = true;
    return done;
  }
}

export class StreamDecoder extends Remote {
  constructor(options) {
    super();
    this._created = this._call("streamNew", [options]);
    this._created.catch(() => {});
  }

  push(chunk) {
    const [copy, transfer] = handOver(chunk);
    return this._call("streamPush", [copy], transfer);
  }

  flush() { return this._call("streamFlush", []); }

  reset() { return this._call("streamReset", []); }
}

export class Reader extends Remote {
  constructor(data, options) {
    super();
    const [copy, transfer] = handOver(data);
    /** Resolves once the file is open: format, length, tags and info are then set. */
    this.ready = this._call("readerNew", [copy, options], transfer).then((state) => {
      this._state(state);
    });
    this.ready.catch(() => {});
  }

  _state(state) {
    this.format = state.format;
    this.length = state.length;
    this.tags = state.tags;
    this.info = state.info;
    this.position = state.position;
  }

  seek(frame) {
    return this._call("readerSeek", [frame]).then((state) => { this._state(state); });
  }

  read(frames) {
    return this._call("readerRead", [frames]).then((result) => {
      this._state(result.state);
      delete result.state;
      return result;
    });
  }
}
