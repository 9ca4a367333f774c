#!/usr/bin/env node
// The WebAssembly build against the native one on the benchmark streams of
// make_streams.sh: CPU time per frame of a whole-file decode() in Node.js
// (bytes to planar Float32Arrays, in this process), of the module alone
// (the same reads, the samples left in its memory: what --null does) and of
// `mpadec --null` (a whole process: open, length, decoding), runs of the
// three in turn, medians (the ratios: medians of each turn's).
// Then, where a headless Chromium starts, the wall time per frame of the
// module's decode() in the browser and of the browser's own decodeAudioData
// (an OfflineAudioContext at the stream's rate, so nothing is resampled) on
// the same bytes. decodeAudioData is only timed: its samples are not looked at.
//
//   node bench/wasm_bench.mjs <streams dir> <mpadec> [runs] [--no-browser]
//
// Pin it to a quiet core for figures (taskset -c N node ...).
import { readFileSync, readdirSync, mkdtempSync, rmSync, existsSync } from "node:fs";
import { execFileSync, spawn } from "node:child_process";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";
import path from "node:path";

// The module's instance, taken as mpegaudio.js makes it, for its reads alone.
let instance = null;
const instantiate = WebAssembly.instantiate;
WebAssembly.instantiate = async (...a) => {
  const made = await instantiate(...a);
  instance = made.instance;
  return made;
};
const { ready, decode } = await import("../js/mpegaudio.js");

const args = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const noBrowser = process.argv.includes("--no-browser");
const [dir, mpadec, runsArg] = args;
if (!dir || !mpadec) {
  console.error("usage: wasm_bench.mjs <streams dir> <mpadec> [runs] [--no-browser]");
  process.exit(2);
}
const runs = Number(runsArg || 9);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
await ready;
WebAssembly.instantiate = instantiate;

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
const cpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1e6; };
const us = (x) => x.toFixed(2).padStart(10);

function nativeSeconds(file) {
  // bash's time for the child's user + system CPU.
  const out = execFileSync("bash", ["-c", `TIMEFORMAT='%3U %3S'; { time "$0" --null -q "$1" >/dev/null 2>&1; } 2>&1`, mpadec, file], { encoding: "utf8" });
  const [user, system] = out.trim().split(/\s+/).map(Number);
  return user + system;
}

// decode()'s reads without the JavaScript arrays: a session over a copy of
// the bytes, read to the end.
function moduleAlone(bytes) {
  const ex = instance.exports;
  const at = ex.mpa_alloc(bytes.length);
  new Uint8Array(ex.memory.buffer).set(bytes, at);
  const session = ex.mpa_open(at, bytes.length, 0);
  for (;;) {
    const n = ex.mpa_read(session, 1 << 20);
    if (n <= 0 && n !== -20) break; // -20: the format changed, read on
  }
  ex.mpa_close(session);
}

const files = readdirSync(dir).filter((f) => /\.(mp[123])$/.test(f)).sort();
const frames = new Map();
const nativePerFrame = new Map();
console.log(`Node.js ${process.version}, CPU µs per MPEG frame, median of ${runs}`);
console.log("stream                 frames    decode()     module     native   decode()/native  module/native");
const ratios = [], alone = [];
for (const f of files) {
  const file = path.join(dir, f);
  const bytes = readFileSync(file);
  const first = decode(bytes); // warm-up, and the frame count
  const n = first.info.frames;
  frames.set(f, n);
  moduleAlone(bytes);
  const wasm = [], bare = [], native = [];
  for (let i = 0; i < runs; i++) {
    let t = cpu();
    decode(bytes);
    wasm.push(cpu() - t);
    t = cpu();
    moduleAlone(bytes);
    bare.push(cpu() - t);
    native.push(nativeSeconds(file));
  }
  const w = (median(wasm) / n) * 1e6, m = (median(bare) / n) * 1e6, nat = (median(native) / n) * 1e6;
  nativePerFrame.set(f, nat);
  // The ratios of the runs made together, so that a change of load in
  // between moves both sides.
  const rw = median(wasm.map((x, i) => x / native[i])), rm = median(bare.map((x, i) => x / native[i]));
  ratios.push(rw);
  alone.push(rm);
  console.log(`${f.padEnd(20)}${String(n).padStart(8)}  ${us(w)} ${us(m)} ${us(nat)}  ${rw.toFixed(2).padStart(16)}  ${rm.toFixed(2).padStart(13)}`);
}
console.log(`decode()/native: median ${median(ratios).toFixed(2)}, highest ${Math.max(...ratios).toFixed(2)}; ` +
  `module/native: median ${median(alone).toFixed(2)}, highest ${Math.max(...alone).toFixed(2)}`);

function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {}
  }
  return null;
}

// The page: for each stream, the module's decode and decodeAudioData in
// turn, wall milliseconds of each run, posted back as JSON.
const page = (names, count) => `<!doctype html><meta charset="utf-8"><script type="module">
import { ready, decode } from "/js/mpegaudio.js";
const out = {};
try {
  await ready;
  for (const name of ${JSON.stringify(names)}) {
    const bytes = new Uint8Array(await (await fetch("/streams/" + name)).arrayBuffer());
    const rate = decode(bytes).sampleRate; // warm-up; the rate for the context
    const ctx = new OfflineAudioContext(2, 1, rate);
    let refused = null;
    await ctx.decodeAudioData(bytes.slice().buffer).catch((e) => { refused = String(e.message || e); }); // warm-up
    const mine = [], theirs = [];
    for (let i = 0; i < ${count}; i++) {
      let t = performance.now();
      decode(bytes);
      mine.push(performance.now() - t);
      if (refused) continue;
      const copy = bytes.slice().buffer; // decodeAudioData takes its buffer
      t = performance.now();
      await ctx.decodeAudioData(copy);
      theirs.push(performance.now() - t);
    }
    out[name] = { mine, theirs, refused };
  }
  await fetch("/result", { method: "POST", body: JSON.stringify(out) });
} catch (e) {
  await fetch("/result", { method: "POST", body: JSON.stringify({ error: String(e && e.stack || e) }) });
}
</script>`;

async function browser(chromium) {
  let finished;
  const done = new Promise((resolve) => { finished = resolve; });
  const types = { ".js": "text/javascript", ".wasm": "application/wasm" };
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://localhost");
    if (req.method === "POST") {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => { finished(JSON.parse(Buffer.concat(chunks).toString())); res.end(); });
      return;
    }
    if (url.pathname === "/bench.html") {
      res.setHeader("Content-Type", "text/html");
      res.end(page(files, runs));
      return;
    }
    const [base, rest] = url.pathname.startsWith("/streams/") ? [path.resolve(dir), url.pathname.slice(9)]
      : url.pathname.startsWith("/js/") ? [path.join(root, "js"), url.pathname.slice(4)] : [null, null];
    const file = base && path.join(base, path.normalize(decodeURIComponent(rest)));
    if (!file || !file.startsWith(base + path.sep) || !existsSync(file)) {
      res.statusCode = 404;
      res.end();
      return;
    }
    res.setHeader("Content-Type", types[path.extname(file)] || "application/octet-stream");
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const profile = mkdtempSync(path.join(tmpdir(), "mpegaudio-bench-chromium-"));
  const flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--autoplay-policy=no-user-gesture-required",
    `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) flags.push("--no-sandbox");
  flags.push(`http://127.0.0.1:${server.address().port}/bench.html`);
  const child = spawn(chromium, flags, { stdio: ["ignore", "ignore", "ignore"], detached: true });
  const exited = new Promise((resolve) => child.on("exit", () => resolve({ error: "chromium exited" })));
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve({ error: "no answer from the page in 10 minutes" }), 600000); });
  try {
    return await Promise.race([done, exited, timeout]);
  } finally {
    clearTimeout(timer);
    try { process.kill(-child.pid, "SIGKILL"); } catch {}
    await exited;
    server.close();
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const chromium = noBrowser ? null : findChromium();
if (chromium === null) {
  console.log(noBrowser ? "browser: not asked for" : "browser: no chromium on PATH, decodeAudioData not timed");
} else {
  const version = execFileSync(chromium, ["--version"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  const result = await browser(chromium);
  if (result.error) {
    console.log(`browser: ${result.error}`);
  } else {
    console.log(`\n${version}, headless: wall µs per MPEG frame, median of ${runs}`);
    console.log("stream                   wasm  decodeAudioData  wasm/decodeAudioData  wasm/native");
    const vs = [];
    for (const f of files) {
      const n = frames.get(f);
      const mine = (median(result[f].mine) / n) * 1e3;
      const native = (mine / nativePerFrame.get(f)).toFixed(2).padStart(11);
      if (result[f].refused) {
        console.log(`${f.padEnd(20)}${us(mine)} ${"refused".padStart(16)}  ${"".padStart(20)}  ${native}`);
        continue;
      }
      const theirs = (median(result[f].theirs) / n) * 1e3;
      vs.push(mine / theirs);
      console.log(`${f.padEnd(20)}${us(mine)} ${us(theirs).padStart(16)}  ${(mine / theirs).toFixed(2).padStart(20)}  ${native}`);
    }
    if (vs.length > 0) console.log(`median wasm/decodeAudioData: ${median(vs).toFixed(2)}`);
    const refusals = files.filter((f) => result[f].refused);
    if (refusals.length > 0) console.log(`decodeAudioData refused ${refusals.join(", ")}: ${result[refusals[0]].refused}`);
  }
}
