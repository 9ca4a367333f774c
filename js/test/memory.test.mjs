// A StreamDecoder's memory is bounded by the pieces pushed, not by the
// stream's length: the module's memory, watched through its instance, stays
// at its size over a long stream.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readInput, generator } from "./support.mjs";

// The module's instance, taken as mpegaudio.js makes it.
let instance = null;
const instantiate = WebAssembly.instantiate;
WebAssembly.instantiate = async (...args) => {
  const made = await instantiate(...args);
  instance = made.instance;
  return made;
};
const { ready, decode, StreamDecoder } = await import("../mpegaudio.js");
await ready;
WebAssembly.instantiate = instantiate;

test("streaming 12 MB in pieces of up to 64 KiB keeps the module's memory where it began", () => {
  const one = readInput("tests/vectors/l3-he_44khz.bit");
  const copies = Math.ceil(12e6 / one.length);
  const memory = () => instance.exports.memory.buffer.byteLength;
  const stream = new StreamDecoder();
  const random = generator(9);
  const start = memory();
  let samples = 0;
  for (let k = 0; k < copies; k++)
    for (let at = 0; at < one.length;) {
      const n = Math.min(1 + random(65536), one.length - at);
      samples += stream.push(one.subarray(at, at + n)).samplesDecoded;
      at += n;
    }
  samples += stream.flush().samplesDecoded;
  stream.free();
  assert.equal(memory(), start, `grew from ${start} to ${memory()} bytes`);
  assert.ok(start <= 4 << 20, `${start} bytes`);
  // Every copy's samples came out.
  const whole = new Uint8Array(one.length * copies);
  for (let k = 0; k < copies; k++) whole.set(one, k * one.length);
  assert.equal(samples, decode(whole).samplesDecoded);
});
