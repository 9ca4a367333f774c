// The JavaScript fuzz loop: inputs from the fuzz corpora (fuzz/corpus, their
// control bytes stripped) and the test vectors, mutated at random (bits,
// bytes, cuts, splices, tags declaring huge sizes), through decode, the
// streaming decoder in random pieces and a Reader's seeks and reads. A trap,
// an exception that is no reader error, samples of the wrong shape, or a
// case that runs for more than CASE_SECONDS (a hang) fails; the case's bytes
// are written out. With MPEGAUDIO_FUZZ_SEEK=1 (as for fuzz/run.sh) a seek
// that does not give the samples decode gives there fails too.
//
// node --test runs it as a short smoke (MPEGAUDIO_FUZZ_SECONDS, default 10);
// `make wasm-fuzz` runs it for five minutes. By hand:
//   node js/test/fuzz.mjs [seconds] [seed]      a run
//   node js/test/fuzz.mjs --case SEED:N         one case again
// The loop runs in a worker thread, so that a hang can be stopped.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { readdirSync, readFileSync, writeFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { root, generator } from "./support.mjs";

const CASE_SECONDS = 30;
const HOLD_SEEKS = process.env.MPEGAUDIO_FUZZ_SEEK === "1";
const RATES = new Set([8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]);

// Every corpus input without the control bytes that steer the native fuzz
// hosts (32, or 8 for fuzz_reader's; fuzz/corpus/README), and the vectors.
function inputs() {
  const list = [];
  const corpus = path.join(root, "fuzz/corpus");
  for (const dir of readdirSync(corpus).sort()) {
    const full = path.join(corpus, dir);
    if (!statSync(full).isDirectory()) continue;
    for (const name of readdirSync(full).sort()) {
      const target = dir === "regressions" ? name.split("-")[0] : dir;
      const bytes = readFileSync(path.join(full, name));
      list.push(new Uint8Array(bytes.subarray(Math.min(bytes.length, target === "fuzz_reader" ? 8 : 32))));
    }
  }
  const vectors = path.join(root, "tests/vectors");
  for (const name of readdirSync(vectors).sort())
    if (/\.(bit|mp[123])$/.test(name)) list.push(new Uint8Array(readFileSync(path.join(vectors, name))));
  return list;
}

function mutate(pool, random) {
  let bytes = pool[random(pool.length)];
  const rounds = random(5);
  for (let r = 0; r < rounds; r++) {
    const kind = random(8);
    if (kind === 0 && bytes.length > 0) { // flip bits
      bytes = bytes.slice();
      for (let i = 1 + random(64); i > 0; i--) bytes[random(bytes.length)] ^= 1 << random(8);
    } else if (kind === 1 && bytes.length > 0) { // overwrite a run
      bytes = bytes.slice();
      const at = random(bytes.length);
      bytes.fill(random(256), at, at + 1 + random(200));
    } else if (kind === 2) { // cut
      bytes = bytes.subarray(random(Math.min(bytes.length, 64) + 1), bytes.length - random(Math.min(bytes.length, 5000) + 1));
    } else if (kind === 3) { // splice with another input
      const other = pool[random(pool.length)];
      const a = random(bytes.length + 1), b = random(other.length + 1);
      bytes = concat(bytes.subarray(0, a), other.subarray(b));
    } else if (kind === 4) { // an ID3v2 tag declaring any size, up to 256 MB
      const s = [random(128), random(128), random(128), random(128)];
      bytes = concat(Uint8Array.of(0x49, 0x44, 0x33, 2 + random(3), 0, random(256), ...s), bytes.subarray(0, random(bytes.length + 1)), bytes);
    } else if (kind === 5) { // an APEv2 footer or a Lyrics3v2 end declaring any size
      if (random(2) === 0) {
        const ape = new Uint8Array(32);
        ape.set(new TextEncoder().encode("APETAGEX"));
        const view = new DataView(ape.buffer);
        view.setUint32(8, random(2) ? 2000 : 1000, true);
        view.setUint32(12, random(2) ? 0xffffffff - random(64) : random(1 << 20), true);
        view.setUint32(16, random(1 << 16), true);
        view.setUint32(20, random(2) ? 0xa0000000 : random(1 << 31), true);
        bytes = concat(bytes, ape);
      } else {
        bytes = concat(bytes, new TextEncoder().encode(`${String(random(1000000)).padStart(6, "0")}LYRICS200`));
      }
    } else if (kind === 6 && bytes.length > 0) { // repeat a region
      const a = random(bytes.length), n = 1 + random(Math.min(4096, bytes.length - a));
      bytes = concat(bytes.subarray(0, a + n), bytes.subarray(a, a + n), bytes.subarray(a + n));
    } else if (kind === 7) { // an ID3v1 tag, or random bytes at either end
      const junk = new Uint8Array(random(2) ? 128 : random(3000)).map(() => random(256));
      if (junk.length === 128) junk.set([0x54, 0x41, 0x47]);
      bytes = random(2) ? concat(bytes, junk) : concat(junk, bytes);
    }
  }
  return bytes;
}

function concat(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

// Reader errors carry their code; a trap or anything else is a finding.
function allowed(e) {
  if (e instanceof RangeError && /beyond the end/.test(e.message)) return;
  if (typeof e.code === "number" && !/stopped/.test(e.message)) return;
  throw e;
}

function checkShape(r, what) {
  assert.ok(Number.isInteger(r.samplesDecoded) && r.samplesDecoded >= 0, what);
  for (const plane of r.channelData) assert.equal(plane.length, r.samplesDecoded, `${what}: plane length`);
  if (r.samplesDecoded > 0) {
    assert.ok(r.channelData.length === 1 || r.channelData.length === 2, `${what}: channels`);
    assert.ok(RATES.has(r.sampleRate), `${what}: rate ${r.sampleRate}`);
  }
  for (const e of r.errors) assert.equal(typeof e.message, "string", what);
}

function runCase(mpa, bytes, random) {
  const options = { strict: random(6) === 0, gapless: random(6) !== 0 };
  let whole = null;
  try {
    whole = mpa.decode(bytes, options);
    checkShape(whole, "decode");
  } catch (e) { allowed(e); }

  const stream = new mpa.StreamDecoder(options);
  try {
    for (let at = 0; at < bytes.length;) {
      const n = Math.min(bytes.length - at, 1 + (random(3) === 0 ? random(16) : random(20000)));
      checkShape(stream.push(bytes.subarray(at, at + n)), "push");
      at += n;
      if (random(200) === 0) stream.reset();
    }
    for (let k = 0; k < 64; k++) {
      const part = stream.flush();
      checkShape(part, "flush");
      if (part.samplesDecoded === 0) break;
    }
  } catch (e) { allowed(e); } finally { stream.free(); }

  let reader = null;
  try {
    reader = new mpa.Reader(bytes, options);
    const length = reader.length ?? 0;
    for (let k = 0; k < 6; k++) {
      const at = random(length + 2);
      try { reader.seek(at); } catch (e) { allowed(e); continue; }
      assert.equal(reader.position, at, "position after seek");
      const part = reader.read(1 + random(6000));
      checkShape(part, "read");
      // Where decode met no damage and gave every sample in one layout, a
      // seek gives its samples (after a damaged frame they may differ).
      if (HOLD_SEEKS && whole !== null && whole.errors.length === 0 && whole.samplesDecoded === length &&
          part.channelData.length === whole.channelData.length && part.errors.length === 0)
        for (let c = 0; c < part.channelData.length; c++)
          assert.deepEqual(part.channelData[c], whole.channelData[c].subarray(at, at + part.samplesDecoded), `seek to ${at}`);
    }
  } catch (e) { allowed(e); } finally { if (reader !== null) reader.free(); }
}

// The case's generator: from the run's seed and the case's number alone.
function caseRandom(seed, n) {
  return generator(Math.imul(seed ^ 0x9e3779b9, 0x85ebca6b) ^ Math.imul(n + 1, 0xc2b2ae35));
}

async function loop({ seconds, seed, only, beat }) {
  const mpa = await import("../mpegaudio.js");
  await mpa.ready;
  const pool = inputs();
  const end = Date.now() + seconds * 1000;
  let n = only !== undefined ? only : 0;
  for (; only !== undefined || Date.now() < end; n++) {
    const random = caseRandom(seed, n);
    const bytes = mutate(pool, random);
    Atomics.store(beat, 0, n);
    Atomics.add(beat, 1, 1);
    try {
      runCase(mpa, bytes, random);
    } catch (e) {
      return { failed: n, bytes, message: e && e.stack ? e.stack : String(e) };
    }
    if (only !== undefined) return { cases: 1 };
  }
  return { cases: n };
}

if (!isMainThread) {
  loop(workerData).then((result) => parentPort.postMessage(result),
    (e) => parentPort.postMessage({ failed: -1, message: String(e && e.stack ? e.stack : e) }));
} else {
  const args = process.argv.slice(2);
  // The smoke run is the same on every run; a run given its time takes a
  // new seed unless told one.
  let seconds = Number(process.env.MPEGAUDIO_FUZZ_SECONDS || 10), seed = 1, only;
  if (args[0] === "--case") [seed, only] = args[1].split(":").map(Number);
  else if (args.length > 0) [seconds, seed] = [Number(args[0]), Number(args[1] ?? Date.now() % 1000000)];

  test(`fuzz loop: ${only !== undefined ? `case ${seed}:${only}` : `${seconds} s from seed ${seed}`}, no trap, no hang`,
    { timeout: (seconds + CASE_SECONDS + 60) * 1000 }, async () => {
      const beat = new Int32Array(new SharedArrayBuffer(8));
      const worker = new Worker(new URL(import.meta.url), { workerData: { seconds, seed, only, beat } });
      let last = -1, still = 0, watch;
      const hang = new Promise((resolve) => {
        watch = setInterval(() => {
          const count = Atomics.load(beat, 1);
          still = count === last ? still + 1 : 0;
          last = count;
          if (still >= CASE_SECONDS) resolve({ failed: Atomics.load(beat, 0), message: `case ran for more than ${CASE_SECONDS} s` });
        }, 1000);
      });
      const exited = new Promise((resolve) => {
        worker.on("message", resolve);
        worker.on("error", (e) => resolve({ failed: Atomics.load(beat, 0), message: String(e && e.stack ? e.stack : e) }));
      });
      const result = await Promise.race([exited, hang]);
      clearInterval(watch);
      await worker.terminate();
      if (result.failed !== undefined) {
        let saved = "";
        if (result.bytes) {
          saved = path.join(tmpdir(), `mpegaudio-fuzz-${seed}-${result.failed}.bin`);
          writeFileSync(saved, result.bytes);
          saved = `; its input: ${saved}`;
        }
        assert.fail(`case ${seed}:${result.failed} (node js/test/fuzz.mjs --case ${seed}:${result.failed})${saved}\n${result.message}`);
      }
      console.log(`# fuzz: ${result.cases} cases in ${seconds} s, seed ${seed}`);
    });
}
