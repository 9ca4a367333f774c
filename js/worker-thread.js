// The worker side of mpegaudio/worker: the calls of mpegaudio.js on objects
// named by number, their sample buffers transferred back, not copied.
import * as mpa from "./mpegaudio.js";

const isNode = typeof process === "object" && process.versions && process.versions.node;
const port = isNode ? (await import("node:worker_threads")).parentPort : self;
const objects = new Map();

function target(id) {
  const object = objects.get(id);
  if (object === undefined) throw new Error("mpegaudio: the object has been freed");
  return object;
}

function readerState(reader) {
  return { format: reader.format, length: reader.length, tags: reader.tags, info: reader.info, position: reader.position };
}

const ops = {
  ready() {},
  decode(data, options) { return mpa.decode(data, options); },
  streamNew(id, options) { objects.set(id, new mpa.StreamDecoder(options)); },
  streamPush(id, chunk) { return target(id).push(chunk); },
  streamFlush(id) { return target(id).flush(); },
  streamReset(id) { target(id).reset(); },
  readerNew(id, data, options) {
    const reader = new mpa.Reader(data, options);
    objects.set(id, reader);
    return readerState(reader);
  },
  readerSeek(id, frame) {
    const reader = target(id);
    reader.seek(frame);
    return readerState(reader);
  },
  readerRead(id, frames) {
    const reader = target(id);
    const result = reader.read(frames);
    return Object.assign(result, { state: readerState(reader) });
  },
  free(id) {
    const object = objects.get(id);
    objects.delete(id);
    if (object !== undefined) object.free();
  },
};

async function handle({ id, op, args }) {
  try {
    await mpa.ready;
    const result = ops[op](...args);
    const transfer = result && result.channelData ? result.channelData.map((plane) => plane.buffer) : [];
    port.postMessage({ id, result }, transfer);
  } catch (e) {
    port.postMessage({ id, error: { name: e.name, message: e.message, code: e.code } });
  }
}

if (isNode) port.on("message", handle);
else port.onmessage = (event) => handle(event.data);
