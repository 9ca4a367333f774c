// What the tests share: the source tree's files, the digests the native
// suite records (digests.tsv, checked by tests/reader_wasm_digests_test.cpp),
// the md5 of samples as the native test takes it, a seeded generator.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

export function readInput(name) {
  return new Uint8Array(readFileSync(path.join(root, name)));
}

// input -> path -> {frames, channels, md5} or {error}
export function loadDigests() {
  const table = new Map();
  for (const line of readFileSync(path.join(root, "js/test/digests.tsv"), "utf8").split("\n")) {
    if (line === "" || line.startsWith("#")) continue;
    const [input, where, a, b, c] = line.split("\t");
    if (!table.has(input)) table.set(input, new Map());
    table.get(input).set(where, a === "error" ? { error: Number(b) } : { frames: Number(a), channels: Number(b), md5: c });
  }
  return table;
}

// The md5 of parts ({channelData, samplesDecoded}) as interleaved
// little-endian floats, each part in `channels` channels (its own when 0; a
// one-channel part in every channel otherwise).
export function digest(parts, channels = 0) {
  const md5 = createHash("md5");
  let frames = 0, widest = 0;
  for (const part of parts) {
    const n = part.samplesDecoded;
    if (n === 0) continue;
    const planes = part.channelData;
    const c = channels || planes.length;
    widest = Math.max(widest, c);
    const out = new Float32Array(n * c);
    for (let ch = 0; ch < c; ch++) {
      const plane = planes[Math.min(ch, planes.length - 1)];
      for (let i = 0; i < n; i++) out[i * c + ch] = plane[i];
    }
    md5.update(new Uint8Array(out.buffer)); // little-endian on every host Node runs on
    frames += n;
  }
  return { frames, channels: widest, md5: md5.digest("hex") };
}

// xorshift32: the same chunk sizes on every run.
export function generator(seed) {
  let state = seed >>> 0 || 1;
  return (below) => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state % below;
  };
}

// Chunk sizes from 1 byte to 40 KiB, mostly small.
export function chunkSizes(random) {
  return () => {
    const kind = random(4);
    return 1 + (kind === 0 ? random(8) : kind === 1 ? random(600) : kind === 2 ? random(5000) : random(40000));
  };
}
