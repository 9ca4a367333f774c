// The worker variant: the same samples as the direct calls, handed back in
// buffers of their own (transferred), errors with their codes, freed
// objects rejected.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { Worker } from "node:worker_threads";
import * as w from "../worker.js";
import { loadDigests, readInput, digest } from "./support.mjs";

await w.ready;
after(() => w.terminate());
const table = loadDigests();
const concat = readInput("js/test/fixtures/concat-tags.mp3");

test("decode in the worker gives the native samples, each plane in a buffer of its own", async () => {
  const input = concat.slice();
  const r = await w.decode(input);
  assert.deepEqual(digest([r]), table.get("js/test/fixtures/concat-tags.mp3").get("decode"));
  for (const plane of r.channelData) assert.equal(plane.buffer.byteLength, r.samplesDecoded * 4);
  assert.equal(input.length, concat.length, "the caller keeps its bytes");
  assert.equal(r.info.tags.title, "First");
  await assert.rejects(w.decode(new Uint8Array(0)), (e) => e.code === -5);
});

test("StreamDecoder and Reader in the worker", async () => {
  const he = readInput("tests/vectors/l3-he_mode.bit");
  const stream = new w.StreamDecoder();
  const parts = [];
  for (let at = 0; at < he.length; at += 4000) parts.push(await stream.push(he.subarray(at, at + 4000)));
  parts.push(await stream.flush());
  const expected = table.get("tests/vectors/l3-he_mode.bit").get("decode");
  assert.deepEqual(digest(parts, expected.channels), expected);
  await stream.free();
  await assert.rejects(stream.push(he), /freed/);

  const reader = new w.Reader(concat);
  await reader.ready;
  assert.equal(reader.length, 97020);
  const [where, seekDigest] = [...table.get("js/test/fixtures/concat-tags.mp3")].find(([p]) => p.startsWith("seek:"));
  await reader.seek(Number(where.slice(5)));
  const read = [];
  for (let part = await reader.read(10000); part.samplesDecoded > 0; part = await reader.read(10000)) read.push(part);
  assert.deepEqual(digest(read), seekDigest);
  assert.equal(reader.position, 97020);
  await reader.free();
  await assert.rejects(reader.read(1), /freed/);
  const bad = new w.Reader(new Uint8Array(10));
  await assert.rejects(bad.ready, (e) => e.code === -6);
});

test("the worker transfers the sample buffers: they are detached on its side once sent", async () => {
  // worker-thread.js in a worker whose postMessage reports, after each
  // message, the byte lengths its transfer list's buffers are left with.
  const source = `
    const { parentPort } = require("node:worker_threads");
    const post = parentPort.postMessage.bind(parentPort);
    parentPort.postMessage = (message, transfer) => {
      post(message, transfer);
      post({ left: (transfer || []).map((b) => b.byteLength) });
    };
    import(${JSON.stringify(new URL("../worker-thread.js", import.meta.url).href)});`;
  const worker = new Worker(source, { eval: true });
  const messages = [];
  const two = new Promise((resolve) => worker.on("message", (m) => { messages.push(m); if (messages.length === 2) resolve(); }));
  worker.postMessage({ id: 1, op: "decode", args: [concat.slice(), {}] });
  await two;
  await worker.terminate();
  const [reply, spy] = messages;
  assert.equal(reply.result.channelData.length, 2);
  assert.deepEqual(reply.result.channelData.map((p) => p.length), [97020, 97020]);
  assert.deepEqual(spy.left, [0, 0]);
});
