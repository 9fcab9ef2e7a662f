import { spawn, type ChildProcess } from "node:child_process";
import { fileURLToPath } from "node:url";
import { backendBase } from "../../src/foundation/config";
import { setBackendFetch } from "../../src/features/backend/http";

// The stand-in services as a real child process on a loopback port; the pages' fetch is pointed
// at it in place of the built-in backend address.

const mainScript = fileURLToPath(new URL("../../../devserver/main.js", import.meta.url));

export interface StandIn {
  base: string;
  control(what: string, body?: unknown): Promise<Record<string, unknown>>;
  log(): Promise<
    Array<{
      method: string;
      path: string;
      status: number;
      auth: string;
      query: Record<string, string>;
      body: unknown;
    }>
  >;
  stop(): Promise<void>;
}

export async function startStandIn(): Promise<StandIn> {
  const child: ChildProcess = spawn(process.execPath, [mainScript, "--port", "0"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const port = await new Promise<number>((resolve, reject) => {
    let out = "";
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`stand-in ended early (${code})`)));
    child.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const line = out.split("\n")[0];
      if (out.includes("\n") && line) resolve((JSON.parse(line) as { port: number }).port);
    });
  });
  const base = `http://127.0.0.1:${port}`;
  const control = async (what: string, body: unknown = {}) => {
    const reply = await fetch(`${base}/__control/${what}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    return (await reply.json()) as Record<string, unknown>;
  };
  return {
    base,
    control,
    async log() {
      const reply = await fetch(`${base}/__control/log`);
      return ((await reply.json()) as { requests: never[] }).requests;
    },
    stop: () =>
      new Promise<void>((resolve) => {
        child.once("exit", () => resolve());
        child.stdin!.end();
      }),
  };
}

/** Sends the backend calls of the code under test to the stand-in. */
export function routeBackendTo(standIn: StandIn): void {
  const origin = backendBase.replace(/\/+$/, "");
  setBackendFetch((url, init) =>
    fetch(url.startsWith(origin) ? standIn.base + url.slice(origin.length) : url, init),
  );
}

/** Waits with real timers until `check` holds (fake timers may be on for intervals only). */
export async function waitUntil(
  check: () => boolean | Promise<boolean>,
  ms = 15_000,
): Promise<void> {
  const end = performance.now() + ms;
  while (!(await check())) {
    if (performance.now() > end) throw new Error("condition not met in time");
    await new Promise((resolve) => setImmediate(resolve));
  }
}
