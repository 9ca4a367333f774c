// A real browser: Debian's Chromium, headless, loads a page from a loopback
// server; the page decodes streams with the module, with the worker variant
// and with the streaming decoder, and posts the samples back, which must
// give the native digests. Skipped (and says so) when there is no Chromium,
// or when it exits or stays silent before it asks for the page (it cannot
// start here: no display stack, no sandbox, no shared memory); once it has
// the page, anything but the digests fails.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { spawn, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { root, loadDigests } from "./support.mjs";

const streams = ["tests/vectors/l1-fl6.bit", "js/test/fixtures/mono.mp3", "js/test/fixtures/concat-tags.mp3"];
const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };

function findChromium() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {}
  }
  return null;
}

const chromium = findChromium();

test("headless Chromium decodes with the module, the worker variant and the streaming decoder to the native digests",
  { skip: chromium ? false : "no chromium on PATH: the browser test is skipped (the Node.js tests cover the same calls)", timeout: 120000 },
  async (t) => {
    const results = new Map();
    let asked = false; // for the page: Chromium started
    let finished;
    const done = new Promise((resolve) => { finished = resolve; });
    const server = createServer((req, res) => {
      const url = new URL(req.url, "http://localhost");
      if (req.method === "POST") {
        const chunks = [];
        req.on("data", (c) => chunks.push(c));
        req.on("end", () => {
          const [key, value] = [...url.searchParams][0];
          const body = Buffer.concat(chunks);
          if (key === "done" || key === "error") finished({ key, text: body.toString() });
          else results.set(`${key} ${value}`, body);
          res.end();
        });
        return;
      }
      if (url.pathname.endsWith("/page.html")) asked = true;
      const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)));
      if (!file.startsWith(root + path.sep) || !existsSync(file)) {
        res.statusCode = 404;
        res.end();
        return;
      }
      res.setHeader("Content-Type", types[path.extname(file)] || "application/octet-stream");
      res.end(readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const profile = mkdtempSync(path.join(tmpdir(), "mpegaudio-chromium-"));
    const query = streams.map((s) => `stream=${encodeURIComponent(s)}`).join("&");
    const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", `--user-data-dir=${profile}`];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox"); // Chromium's sandbox refuses root
    args.push(`http://127.0.0.1:${server.address().port}/js/test/browser/page.html?${query}`);
    // In a process group of its own, so that its helpers go with it.
    const browser = spawn(chromium, args, { stdio: ["ignore", "ignore", "pipe"], detached: true });
    let log = "";
    browser.stderr.on("data", (d) => { log = (log + d).slice(-4000); });
    const exited = new Promise((resolve) => browser.on("exit", (code) => resolve({ key: "exit", text: `chromium exited (${code}): ${log}` })));
    let timeout;
    const timer = new Promise((resolve) => { timeout = setTimeout(() => resolve({ key: "timeout", text: log }), 90000); });
    try {
      const outcome = await Promise.race([done, exited, timer]);
      if (!asked && outcome.key !== "done") {
        t.skip(`chromium could not start (${outcome.key}), the browser test is skipped: ${outcome.text.slice(-600)}`);
        return;
      }
      assert.equal(outcome.key, "done", outcome.text);
      const table = loadDigests();
      for (const stream of streams) {
        const expected = table.get(stream).get("decode");
        for (const how of ["direct", "worker", "stream"]) {
          const body = results.get(`${how} ${stream}`);
          assert.ok(body, `${how} ${stream}`);
          const md5 = createHash("md5").update(body).digest("hex");
          assert.equal(md5, expected.md5, `${how} ${stream}`);
          assert.equal(body.length, expected.frames * expected.channels * 4);
        }
      }
    } finally {
      clearTimeout(timeout);
      try { process.kill(-browser.pid, "SIGKILL"); } catch {}
      await exited;
      server.close();
      // A helper may still be writing its profile for a moment.
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
  });
