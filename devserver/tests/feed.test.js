import { execFile } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { control, useStandIn } from "./helpers.js";

const run = promisify(execFile);
const server = useStandIn();
let folder;

beforeAll(async () => {
  folder = await mkdtemp(path.join(tmpdir(), "feed-test-"));
});
afterAll(async () => {
  await rm(folder, { recursive: true, force: true });
});

async function latest() {
  const res = await fetch(`${server.base}/latest.json`);
  expect(res.status).toBe(200);
  return res.json();
}

/** Downloads the offered package and checks it with minisign against the feed's public key. */
async function verify(manifest) {
  const [entry] = Object.values(manifest.platforms);
  const bytes = Buffer.from(await (await fetch(entry.url)).arrayBuffer());
  const file = path.join(folder, "package.tar.gz");
  await writeFile(file, bytes);
  await writeFile(`${file}.minisig`, Buffer.from(entry.signature, "base64"));
  await writeFile(
    path.join(folder, "key.pub"),
    Buffer.from(server.instance.feedPublicKey, "base64"),
  );
  try {
    const { stdout } = await run("minisign", [
      "-V",
      "-p",
      path.join(folder, "key.pub"),
      "-m",
      file,
    ]);
    return stdout;
  } catch {
    return null;
  }
}

describe("release feed", () => {
  it("offers the running version by default, signed", async () => {
    const manifest = await latest();
    expect(manifest.version).toBe("1.9.0");
    // The version the updater names in its user agent is the one running.
    const asked = await fetch(`${server.base}/latest.json`, {
      headers: { "User-Agent": "Merrowin/3.1.4" },
    });
    expect((await asked.json()).version).toBe("3.1.4");
    expect(Object.keys(manifest.platforms)).toEqual([expect.stringMatching(/^linux-/)]);
    expect(await verify(manifest)).toContain("version:1.9.0");
  });

  it("offers the version the test asks for, and a tampered package that fails the signature", async () => {
    await control(server, "feed", { version: "2.0.0" });
    const manifest = await latest();
    expect(manifest.version).toBe("2.0.0");
    expect(await verify(manifest)).toContain("version:2.0.0");
    await control(server, "feed", { version: "2.0.0", tamper: true });
    expect(await verify(await latest())).toBeNull();
  });
});
