// The interface's promises beyond the samples: bad input gives errors and
// never a trap or a hang, freed objects throw, options, input types, and
// streaming decoders that run interleaved.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ready, decode, StreamDecoder, Reader } from "../mpegaudio.js";
import { loadDigests, readInput, digest, generator } from "./support.mjs";

await ready;
const table = loadDigests();
const concat = readInput("js/test/fixtures/concat-tags.mp3");
const damaged = readInput("js/test/fixtures/damaged.mp2");
const mono = readInput("js/test/fixtures/mono.mp3");
const E_EMPTY = -5, E_NOAUDIO = -6, E_DAMAGED = -8;

// A trap would surface as "the decoder stopped"; anything else thrown must
// be a reader error with its code.
function survives(fn) {
  try {
    fn();
  } catch (e) {
    assert.ok(typeof e.code === "number" && !/stopped/.test(e.message), `${e.message}`);
  }
}

function streamAll(bytes, random, options) {
  const stream = new StreamDecoder(options);
  const parts = [];
  for (let at = 0; at < bytes.length;) {
    const n = Math.min(1 + random(3000), bytes.length - at);
    parts.push(stream.push(bytes.subarray(at, at + n)));
    at += n;
  }
  parts.push(stream.flush());
  stream.free();
  return parts;
}

test("empty input is an error with its code", () => {
  assert.throws(() => decode(new Uint8Array(0)), (e) => e.code === E_EMPTY);
  assert.throws(() => new Reader(new ArrayBuffer(0)), (e) => e.code === E_EMPTY);
  const stream = new StreamDecoder();
  assert.equal(stream.push(new Uint8Array(0)).samplesDecoded, 0);
  const end = stream.flush();
  assert.equal(end.samplesDecoded, 0);
  assert.equal(end.errors[0].code, E_EMPTY);
});

test("random bytes, truncated files and bytes flipped at random give errors or samples, never a trap", () => {
  const random = generator(7);
  const noise = new Uint8Array(65536).map(() => random(256));
  assert.throws(() => decode(noise), (e) => e.code === E_NOAUDIO);
  for (const input of ["tests/vectors/l3-compl.bit", "tests/vectors/l2-fl13.bit", "js/test/fixtures/concat-tags.mp3", "tests/vectors/reference/l3-freeformat-560.mp3"]) {
    const bytes = readInput(input);
    for (let k = 0; k < 12; k++) {
      const cut = bytes.subarray(0, random(bytes.length));
      survives(() => decode(cut));
      const flipped = bytes.slice();
      for (let i = 0; i < 40; i++) flipped[random(flipped.length)] ^= 1 << random(8);
      survives(() => decode(flipped));
      survives(() => streamAll(flipped, random));
      survives(() => {
        const reader = new Reader(flipped);
        for (let s = 0; s < 4; s++) {
          try { reader.seek(random((reader.length ?? 0) + 1)); } catch (e) { if (!(e instanceof RangeError)) throw e; }
          reader.read(1 + random(5000));
        }
        reader.free();
      });
    }
  }
});

test("tags that declare sizes past the end do not hide the audio behind them, nor hang", () => {
  const frames = readInput("tests/vectors/l2-fl10.bit");
  const expected = table.get("tests/vectors/l2-fl10.bit").get("decode");
  // ID3v2 declaring 256 MB, APEv2 footer declaring 2 GB, a Lyrics3v2 end with a huge size.
  const id3 = Uint8Array.of(0x49, 0x44, 0x33, 4, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f);
  const ape = new Uint8Array(32);
  ape.set(new TextEncoder().encode("APETAGEX"));
  new DataView(ape.buffer).setUint32(8, 2000, true);
  new DataView(ape.buffer).setUint32(12, 0x7fffffff, true);
  const lyrics = new TextEncoder().encode("999999LYRICS200");
  for (const [before, after] of [[id3, []], [[], ape], [[], lyrics], [id3, ape]]) {
    const bytes = new Uint8Array([...before, ...frames, ...after]);
    let result = null;
    survives(() => { result = decode(bytes); });
    if (result !== null && before.length === 0) assert.deepEqual(digest([result]), expected);
    survives(() => streamAll(bytes, generator(3)));
  }
});

test("a freed object throws on every use and never reaches the module", () => {
  const reader = new Reader(mono);
  reader.free();
  reader.free();
  for (const use of [() => reader.read(10), () => reader.seek(0), () => reader.format, () => reader.tags, () => reader.info, () => reader.position])
    assert.throws(use, /freed/);
  const stream = new StreamDecoder();
  stream.push(mono.subarray(0, 1000));
  stream.free();
  for (const use of [() => stream.push(mono), () => stream.flush(), () => stream.reset()])
    assert.throws(use, /freed/);
  // The module goes on as before.
  assert.deepEqual(digest([decode(mono)]), table.get("js/test/fixtures/mono.mp3").get("decode"));
});

test("input as ArrayBuffer, offset views and other typed arrays", () => {
  const expected = table.get("js/test/fixtures/mono.mp3").get("decode");
  const padded = new Uint8Array(mono.length + 3);
  padded.set(mono, 3);
  const even = new Uint8Array(mono.length + (mono.length % 2));
  even.set(mono);
  for (const data of [mono.buffer.slice(mono.byteOffset, mono.byteOffset + mono.length), padded.subarray(3),
    new DataView(padded.buffer, 3, mono.length)]) {
    assert.deepEqual(digest([decode(data)]), expected);
  }
  assert.equal(decode(new Int16Array(even.buffer)).sampleRate, 22050);
  assert.throws(() => decode("not bytes"), TypeError);
});

test("decode reports what the file tells: format, tags, gapless segments, damage", () => {
  const r = decode(concat);
  assert.equal(r.sampleRate, 44100);
  assert.equal(r.samplesDecoded, 57330 + 39690); // each segment's samples exactly
  assert.equal(r.info.segments, 2);
  assert.equal(r.info.encoder, "LAME3.100");
  assert.equal(r.info.tags.title, "First");
  assert.equal(r.info.tags.album, "Concatenated");
  const m = decode(mono);
  assert.equal(m.channelData.length, 1);
  assert.equal(m.samplesDecoded, 46305);
  assert.equal(m.info.version, 20);
  const d = decode(damaged);
  assert.deepEqual(d.errors.map((e) => e.offset), [2504, 6886, 18154]);
  assert.equal(d.info.damagedFrames, 3);
});

test("options: strict stops at the first damaged frame, gapless false keeps every sample", () => {
  const strict = decode(damaged, { strict: true });
  assert.equal(strict.errors.at(-1).code, E_DAMAGED);
  assert.ok(strict.samplesDecoded < decode(damaged).samplesDecoded);
  const kept = decode(concat, { gapless: false });
  assert.ok(kept.samplesDecoded > 97020);
  assert.equal(kept.samplesDecoded % 1152, 0);
});

test("Reader: format, exact seeks to any frame, the end, ranges", () => {
  const whole = decode(concat);
  const reader = new Reader(concat);
  assert.equal(reader.length, 97020);
  assert.equal(reader.format.channels, 2);
  assert.equal(reader.tags.artist, "Fixture");
  const random = generator(11);
  for (let k = 0; k < 20; k++) {
    const at = random(reader.length);
    reader.seek(at);
    const part = reader.read(1 + random(3000));
    for (let c = 0; c < 2; c++)
      assert.deepEqual(part.channelData[c], whole.channelData[c].subarray(at, at + part.samplesDecoded));
    assert.equal(reader.position, at + part.samplesDecoded);
  }
  reader.seek(reader.length);
  assert.equal(reader.read(100).samplesDecoded, 0);
  assert.equal(reader.read(0).samplesDecoded, 0);
  assert.throws(() => reader.seek(reader.length + 1), RangeError);
  assert.throws(() => reader.seek(-1), RangeError);
  assert.throws(() => reader.read(1.5), RangeError);
  reader.free();
});

test("streaming decoders interleaved with each other and with other calls keep their own state", () => {
  const inputs = [concat, mono, damaged, readInput("tests/vectors/l3-he_mode.bit")];
  const names = ["js/test/fixtures/concat-tags.mp3", "js/test/fixtures/mono.mp3", "js/test/fixtures/damaged.mp2", "tests/vectors/l3-he_mode.bit"];
  const streams = inputs.map(() => new StreamDecoder());
  const parts = inputs.map(() => []);
  const at = inputs.map(() => 0);
  const random = generator(5);
  while (at.some((a, i) => a < inputs[i].length)) {
    const i = random(inputs.length);
    if (at[i] >= inputs[i].length) continue;
    const n = Math.min(1 + random(2000), inputs[i].length - at[i]);
    parts[i].push(streams[i].push(inputs[i].subarray(at[i], at[i] + n)));
    at[i] += n;
    if (random(10) === 0) decode(mono); // a whole decode in between
  }
  streams.forEach((s, i) => {
    parts[i].push(s.flush());
    const expected = table.get(names[i]).get("decode");
    assert.deepEqual(digest(parts[i], expected.channels), expected, names[i]);
    s.free();
  });
});

test("StreamDecoder: byte by byte, flush ends, reset begins another stream", () => {
  const stream = new StreamDecoder();
  const parts = [];
  for (let i = 0; i < mono.length; i++) parts.push(stream.push(mono.subarray(i, i + 1)));
  parts.push(stream.flush());
  assert.deepEqual(digest(parts), table.get("js/test/fixtures/mono.mp3").get("decode"));
  assert.throws(() => stream.push(mono), /flushed/);
  stream.reset();
  const again = [stream.push(concat), stream.flush()];
  assert.deepEqual(digest(again), table.get("js/test/fixtures/concat-tags.mp3").get("decode"));
  stream.reset();
  // All but the last 64 KiB or so come before the end is known.
  const long = readInput("tests/vectors/l3-he_44khz.bit");
  const early = stream.push(long);
  assert.ok(early.samplesDecoded > 0 && long.length > 100000);
  assert.deepEqual(digest([early, stream.flush()]), table.get("tests/vectors/l3-he_44khz.bit").get("decode"));
  stream.free();
});
