import { spawn } from "node:child_process";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

import { call, control, log, signIn, useStandIn } from "./helpers.js";

const server = useStandIn();
const MAIN = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "main.js");

/** The raw bytes of a response body, read piece by piece. */
async function readBytes(res) {
  const pieces = [];
  const reader = res.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(Buffer.from(value));
  }
  return Buffer.concat(pieces);
}

describe("scripted replies", () => {
  it("replace the next calls of a path in order, then the path answers as before", async () => {
    const { jwt } = await signIn(server);
    await control(server, "script", {
      path: "/api/merrowin/vision",
      replies: [
        { status: 503, body: "busy" },
        { status: 200, body: { text: "scripted" } },
      ],
    });
    const body = { prompt: "hello" };
    const first = await call(server, "POST", "/api/merrowin/vision", { body, jwt });
    expect([first.status, first.text]).toEqual([503, "busy"]);
    const second = await call(server, "POST", "/api/merrowin/vision", { body, jwt });
    expect([second.status, second.json]).toEqual([200, { text: "scripted" }]);
    const third = await call(server, "POST", "/api/merrowin/vision", { body, jwt });
    expect(third.json.text).toContain("hello");
    // Scripted replies are logged like the others.
    const { requests } = await log(server);
    expect(requests.map((r) => r.status)).toEqual([503, 200, 200]);
  });

  it("stream chunks as raw bytes, so a test can cut inside a UTF-8 sequence", async () => {
    const event = Buffer.from('data: {"type":"chunk","text":"café ☕"}\n\n', "utf8");
    const cut = event.indexOf(0xe2) + 1; // inside the three bytes of the cup
    const chunks = [event.subarray(0, cut), event.subarray(cut)].map((b) => b.toString("latin1"));
    await control(server, "script", { path: "/api/merrowin/vision", replies: [{ chunks }] });
    const res = await fetch(`${server.base}/api/merrowin/vision`, { method: "POST" });
    expect(res.headers.get("content-type")).toMatch(/^text\/event-stream/);
    expect((await readBytes(res)).equals(event)).toBe(true);
  });

  it("close early: a stream that breaks off, and a reply that never comes", async () => {
    await control(server, "script", {
      path: "/api/merrowin/vision",
      replies: [
        { chunks: ['data: {"type":"chunk","text":"par'], closeEarly: true },
        { closeEarly: true },
      ],
    });
    const broken = await fetch(`${server.base}/api/merrowin/vision`, { method: "POST" });
    await expect(readBytes(broken)).rejects.toThrow();
    await expect(fetch(`${server.base}/api/merrowin/vision`, { method: "POST" })).rejects.toThrow();
  });

  it("delay the reply", async () => {
    await control(server, "script", {
      path: "/api/users/me",
      replies: [{ status: 200, body: {}, delayMs: 300 }],
    });
    const started = Date.now();
    await call(server, "GET", "/api/users/me");
    expect(Date.now() - started).toBeGreaterThanOrEqual(290);
  });

  it.each([
    [{ path: "api/x", replies: [] }],
    [{ path: "/x", replies: "no" }],
    [{ path: "/x", replies: [{ status: 42 }] }],
    [{ path: "/x", replies: [{ chunks: ["\u2615"] }] }],
    [{ path: "/x", replies: [{ delayMs: -1 }] }],
  ])("refuse a malformed script %j", async (body) => {
    await expect(control(server, "script", body)).rejects.toThrow(/400/);
  });
});

describe("control door", () => {
  it("reset forgets tokens, scripts and the log", async () => {
    const { jwt } = await signIn(server);
    await control(server, "script", { path: "/api/users/me", replies: [{ status: 500 }] });
    await control(server, "reset");
    expect((await call(server, "GET", "/api/users/me", { jwt })).status).toBe(401);
    expect((await log(server)).requests).toHaveLength(1);
  });

  it.each([
    ["expire", { what: "everything" }],
    ["signin", {}],
    ["realtime", {}],
    ["feed", { version: "one" }],
    ["nothing", {}],
  ])("refuses %s %j", async (name, body) => {
    await expect(control(server, name, body)).rejects.toThrow(/40\d/);
  });

  it("answers broken percent-encoding with a client error, never a server error", async () => {
    const { sessionSecret } = await signIn(server);
    const remove = (headers, id = "%E0%A4%A") =>
      fetch(`${server.base}/v1/account/sessions/${id}`, {
        method: "DELETE",
        headers: { "X-Appwrite-Project": "merrowin", ...headers },
      });
    expect((await remove({ "X-Appwrite-Session": sessionSecret })).status).toBe(400);
    expect((await remove({ Cookie: "a_session_merrowin=%E0%A4%A" }, "current")).status).toBe(401);
    expect((await call(server, "GET", "/api/auth/desktop-token/poll?code=%E0%A4%A")).status).toBe(
      202,
    );
  });

  it("answers garbage on the socket with a 400 and keeps serving", async () => {
    const reply = await new Promise((resolve, reject) => {
      const socket = net.connect(server.port, "127.0.0.1", () =>
        socket.write("NOT HTTP AT ALL\r\n\r\n"),
      );
      let text = "";
      socket.on("data", (d) => (text += d));
      socket.on("end", () => resolve(text));
      socket.on("error", reject);
    });
    expect(reply).toMatch(/^HTTP\/1\.1 400/);
    expect((await call(server, "GET", "/api/users/me")).status).toBe(401);
  });

  it("answers the pages' preflight with CORS for their origin", async () => {
    const res = await fetch(`${server.base}/api/merrowin/vision`, {
      method: "OPTIONS",
      headers: {
        Origin: "merrowin://app",
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization,content-type",
      },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get("access-control-allow-origin")).toBe("merrowin://app");
    expect(res.headers.get("access-control-allow-headers")).toBe("authorization,content-type");
    expect(res.headers.get("access-control-allow-credentials")).toBe("true");
  });
});

describe("the program", () => {
  it("prints its port, serves, and exits when its standard input closes", async () => {
    const child = spawn(process.execPath, [MAIN, "--port", "0"], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    const line = await new Promise((resolve) =>
      child.stdout.once("data", (d) => resolve(d.toString())),
    );
    const { port } = JSON.parse(line);
    expect((await fetch(`http://127.0.0.1:${port}/api/users/me`)).status).toBe(401);
    const exited = new Promise((resolve) => child.once("exit", (code) => resolve(code)));
    child.stdin.end();
    expect(await exited).toBe(0);
  });

  it("announces the sign-in page of each waiting link code once, when asked to", async () => {
    const child = spawn(process.execPath, [MAIN, "--port", "0", "--announce-sign-in"], {
      stdio: ["pipe", "pipe", "pipe"],
    });
    let errors = "";
    child.stderr.on("data", (d) => (errors += d.toString()));
    const line = await new Promise((resolve) =>
      child.stdout.once("data", (d) => resolve(d.toString())),
    );
    const base = `http://127.0.0.1:${JSON.parse(line).port}`;
    for (const code of ["code-1", "code-1", "code-2"]) {
      expect((await fetch(`${base}/api/auth/desktop-token/poll?code=${code}`)).status).toBe(202);
    }
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.stdin.end();
    await exited;
    expect(errors.trim().split("\n")).toEqual([
      `Sign-in page for the waiting app: ${base}/login?source=merrowin&link_code=code-1`,
      `Sign-in page for the waiting app: ${base}/login?source=merrowin&link_code=code-2`,
    ]);
  });

  it("refuses a bad port", async () => {
    const child = spawn(process.execPath, [MAIN, "--port", "banana"], {
      stdio: ["pipe", "ignore", "ignore"],
    });
    expect(await new Promise((resolve) => child.once("exit", resolve))).toBe(2);
  });
});

describe("delay", () => {
  it("holds back answers under the given path prefixes until it is lifted", async () => {
    await control(server, "delay", { ms: 600, paths: ["/api/users"] });
    const started = Date.now();
    const [held, free] = await Promise.all([
      call(server, "GET", "/api/users/me").then(() => Date.now() - started),
      call(server, "GET", "/ping").then(() => Date.now() - started),
    ]);
    expect(held).toBeGreaterThanOrEqual(590);
    expect(free).toBeLessThan(held);
    await control(server, "delay", { ms: 0 });
    const again = Date.now();
    await call(server, "GET", "/api/users/me");
    expect(Date.now() - again).toBeLessThan(590);
  });

  it("refuses a malformed delay", async () => {
    for (const body of [
      { ms: -1 },
      { ms: "soon" },
      { ms: 5, paths: ["api"] },
      { ms: 5, paths: "/" },
    ]) {
      const res = await fetch(`${server.base}/__control/delay`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      expect(res.status).toBe(400);
    }
  });
});
