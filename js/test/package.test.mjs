// `npm pack` makes the package; installed from that tarball into a scratch
// folder, it is imported by its name, both entry points, and decodes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { root, loadDigests } from "./support.mjs";

test("the packed tarball installs and imports as mpegaudio and mpegaudio/worker", () => {
  const scratch = mkdtempSync(path.join(tmpdir(), "mpegaudio-pack-"));
  try {
    const npm = (args, cwd) => execFileSync("npm", args, { cwd, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    const name = npm(["pack", "--silent", "--pack-destination", scratch], path.join(root, "js")).trim().split("\n").pop();
    const contents = execFileSync("tar", ["-tzf", path.join(scratch, name)], { encoding: "utf8" }).split("\n");
    for (const file of ["mpegaudio.js", "mpegaudio.wasm", "mpegaudio.d.ts", "worker.js", "worker-thread.js", "worker.d.ts"])
      assert.ok(contents.includes(`package/${file}`), file);
    const app = path.join(scratch, "app");
    execFileSync("mkdir", [app]);
    writeFileSync(path.join(app, "package.json"), JSON.stringify({ name: "app", private: true, type: "module" }));
    npm(["install", "--offline", "--no-audit", "--no-fund", path.join(scratch, name)], app);
    assert.deepEqual(readdirSync(path.join(app, "node_modules")).filter((n) => !n.startsWith(".")), ["mpegaudio"]);
    const input = path.join(root, "tests/vectors/l1-fl6.bit");
    writeFileSync(path.join(app, "main.js"), `
      import { readFileSync } from "node:fs";
      import { createHash } from "node:crypto";
      import { ready, decode } from "mpegaudio";
      import * as worker from "mpegaudio/worker";
      await ready;
      const bytes = readFileSync(${JSON.stringify(input)});
      const md5 = (r) => {
        const out = new Float32Array(r.samplesDecoded * 2);
        for (let i = 0; i < r.samplesDecoded; i++) { out[2 * i] = r.channelData[0][i]; out[2 * i + 1] = r.channelData[1][i]; }
        return createHash("md5").update(new Uint8Array(out.buffer)).digest("hex");
      };
      console.log(md5(decode(bytes)), md5(await worker.decode(bytes)));
      await worker.terminate();
    `);
    const [direct, viaWorker] = execFileSync("node", ["main.js"], { cwd: app, encoding: "utf8" }).trim().split(" ");
    const expected = loadDigests().get("tests/vectors/l1-fl6.bit").get("decode").md5;
    assert.equal(direct, expected);
    assert.equal(viaWorker, expected);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});
