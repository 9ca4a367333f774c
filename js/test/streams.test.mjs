// Every compliance, reference and robustness stream and the fixtures, through
// decode, through the streaming decoder in random chunk sizes, and through
// seeks, give the float samples the native reader gives: the digests
// digests.tsv records (the native suite checks the same file).
import { test } from "node:test";
import assert from "node:assert/strict";
import { ready, decode, StreamDecoder, Reader } from "../mpegaudio.js";
import { loadDigests, readInput, digest, generator, chunkSizes } from "./support.mjs";

await ready;
const table = loadDigests();

test("the table covers the streams", () => {
  assert.ok(table.size >= 55, `${table.size} inputs`);
});

for (const [input, paths] of table) {
  test(input, () => {
    const bytes = readInput(input);
    const open = paths.get("open");
    if (open) {
      assert.throws(() => decode(bytes), (e) => e.code === open.error);
      assert.throws(() => new Reader(bytes), (e) => e.code === open.error);
      const stream = new StreamDecoder();
      const pushed = stream.push(bytes);
      const flushed = stream.flush();
      assert.equal(pushed.samplesDecoded + flushed.samplesDecoded, 0);
      assert.equal(flushed.errors.concat(pushed.errors)[0].code, open.error);
      stream.free();
      return;
    }
    const whole = paths.get("decode");
    const decoded = decode(bytes);
    assert.deepEqual(digest([decoded]), whole, "decode");

    // Random pieces, the same for every run of this input.
    const random = generator(bytes.length);
    const size = chunkSizes(random);
    const stream = new StreamDecoder();
    const parts = [];
    for (let at = 0; at < bytes.length;) {
      const n = Math.min(size(), bytes.length - at);
      parts.push(stream.push(bytes.subarray(at, at + n)));
      at += n;
    }
    for (let part = stream.flush(); ; part = stream.flush()) {
      parts.push(part);
      if (part.samplesDecoded === 0) break;
    }
    stream.free();
    assert.deepEqual(digest(parts, whole.channels), whole, "streaming");

    const reader = new Reader(bytes);
    for (const [where, expected] of paths) {
      if (!where.startsWith("seek:")) continue;
      const frame = Number(where.slice(5));
      reader.seek(frame);
      assert.equal(reader.position, frame);
      const read = [];
      for (;;) {
        const part = reader.read(1 + random(20000));
        if (part.samplesDecoded === 0 && reader.position >= (reader.length ?? Infinity)) break;
        if (part.samplesDecoded === 0 && part.errors.length === 0) break;
        read.push(part);
      }
      assert.deepEqual(digest(read), expected, where);
    }
    reader.free();
  });
}
