// The signed release feed: "latest.json" and one package signed with a minisign
// key made afresh at every start (no secret key is ever stored in the tree).
// By default the feed offers the running version, so an app that checks at
// start-up finds nothing to install in the middle of a test.
import { execFile } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile, mkdir, chmod } from "node:fs/promises";
import { tmpdir, arch as osArch } from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { RequestError, sendJson } from "./http.js";

const run = promisify(execFile);
const VERSION = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?$/;

function target() {
  const names = { x64: "x86_64", arm64: "aarch64", ia32: "i686", arm: "armv7" };
  return `linux-${names[osArch()] || "unknown"}`;
}

export class ReleaseFeed {
  static async create({ appVersion }) {
    const folder = await mkdtemp(path.join(tmpdir(), "merrowin-feed-"));
    const feed = new ReleaseFeed(folder, appVersion);
    const secret = path.join(folder, "test.key");
    const pub = path.join(folder, "test.pub");
    // -W: no password, so signing needs no prompt; the key lives only in this temporary folder.
    await run("minisign", ["-G", "-W", "-f", "-p", pub, "-s", secret]);
    feed.secretKey = secret;
    feed.publicKey = Buffer.from(await readFile(pub)).toString("base64");
    return feed;
  }

  constructor(folder, appVersion) {
    this.folder = folder;
    this.appVersion = appVersion;
    this.base = "";
    this.packages = new Map(); // file name -> {bytes, signature}
    this.reset();
  }

  setBase(base) {
    this.base = base;
  }

  reset() {
    // No version set: offer whatever version asks (the app's updater names itself "Merrowin/X.Y.Z").
    this.offer = { version: null, tamper: false, notes: "" };
  }

  offeredVersion(req) {
    if (this.offer.version) return this.offer.version;
    const running = /\bMerrowin\/(\S+)/.exec(req.headers["user-agent"] || "");
    return running && VERSION.test(running[1]) ? running[1] : this.appVersion;
  }

  async configure(body) {
    const version = body.version ?? null;
    if (version !== null && (typeof version !== "string" || !VERSION.test(version))) {
      throw new RequestError(400, '"version" must be a version such as 1.9.1');
    }
    if (body.tamper !== undefined && typeof body.tamper !== "boolean") {
      throw new RequestError(400, '"tamper" must be true or false');
    }
    if (body.notes !== undefined && typeof body.notes !== "string") {
      throw new RequestError(400, '"notes" must be text');
    }
    this.offer = {
      version,
      tamper: Boolean(body.tamper),
      notes: body.notes ?? (version ? `Test release ${version}` : ""),
    };
    if (!version) return { ok: true, version: "running" };
    const built = await this.packageFor(version);
    return { ok: true, version, url: `${this.base}/releases/${built.name}` };
  }

  /** A small signed package of the given version, made once per version. */
  async packageFor(version) {
    const name = `ravomerrowin-${version}-${target()}.tar.gz`;
    if (this.packages.has(name)) return this.packages.get(name);
    const stage = path.join(this.folder, `stage-${version}`);
    await mkdir(stage, { recursive: true });
    await writeFile(path.join(stage, ".merrowin-app"), `${version}\n`);
    await writeFile(
      path.join(stage, "ravomerrowin"),
      `#!/bin/sh\necho "Merrowin test release ${version}"\n`,
    );
    await chmod(path.join(stage, "ravomerrowin"), 0o755);
    const file = path.join(this.folder, name);
    await run("tar", [
      "--create",
      "--gzip",
      "--sort=name",
      "--owner=0",
      "--group=0",
      "--numeric-owner",
      "--file",
      file,
      "--directory",
      stage,
      ".",
    ]);
    const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\tversion:${version}`;
    await run("minisign", [
      "-S",
      "-s",
      this.secretKey,
      "-m",
      file,
      "-x",
      `${file}.minisig`,
      "-t",
      comment,
    ]);
    const built = {
      name,
      bytes: await readFile(file),
      signature: Buffer.from(await readFile(`${file}.minisig`)).toString("base64"),
    };
    this.packages.set(name, built);
    return built;
  }

  async handle({ req, res, path: requestPath, method }) {
    if (method !== "GET") return false;
    if (requestPath === "/latest.json") {
      const version = this.offeredVersion(req);
      const built = await this.packageFor(version);
      sendJson(res, 200, {
        version,
        notes: this.offer.notes,
        pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
        platforms: {
          [target()]: { url: `${this.base}/releases/${built.name}`, signature: built.signature },
        },
      });
      return true;
    }
    const match = /^\/releases\/([A-Za-z0-9._-]+)$/.exec(requestPath);
    if (!match) return false;
    const built = this.packages.get(match[1]);
    if (!built) throw new RequestError(404, "no such release package");
    let bytes = built.bytes;
    if (this.offer.tamper) {
      // One flipped byte in the middle: the signature no longer matches.
      bytes = Buffer.from(bytes);
      bytes[bytes.length >> 1] ^= 0xff;
    }
    res.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": bytes.length });
    res.end(bytes);
    return true;
  }

  async dispose() {
    await rm(this.folder, { recursive: true, force: true });
  }
}
