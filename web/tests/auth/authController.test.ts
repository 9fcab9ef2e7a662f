// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createAccountClient } from "../../src/features/auth/accountClient";
import {
  AuthController,
  deviceName,
  pollGiveUpMs,
  signInPageAddress,
  type AuthDeps,
} from "../../src/features/auth/authController";
import {
  authRecordKey,
  currentJwt,
  readAuthRecord,
  refreshJwt,
  resetTokenLayer,
  writeAuthRecord,
} from "../../src/features/auth/tokens";
import { backendFetch } from "../../src/features/backend/http";
import { buildDiagnosticsReport } from "../../src/foundation/diagnostics";
import { routeBackendTo, startStandIn, waitUntil, type StandIn } from "../backend/standIn";
import { memoryStore } from "./memoryStore";

// Real requests to a child process: allow for a busy machine.
vi.setConfig({ testTimeout: 20_000 });

let standIn: StandIn;
let clock = 0;
let opened: string[] = [];
let secrets: ReturnType<typeof memoryStore>;

beforeAll(async () => {
  standIn = await startStandIn();
  routeBackendTo(standIn);
}, 30_000);
afterAll(() => standIn.stop());

let controller: AuthController;

function makeController(overrides: Partial<AuthDeps> = {}): AuthController {
  controller = new AuthController({
    account: createAccountClient(`${standIn.base}/v1`, "merrowin"),
    fetch: backendFetch,
    openUrl: async (url) => {
      opened.push(url);
    },
    randomCode: () => `code-${opened.length}-${Math.random().toString(36).slice(2)}`,
    now: () => clock,
    backendBase: () => standIn.base,
    siteBase: standIn.base,
    ...overrides,
  });
  return controller;
}

beforeEach(async () => {
  await standIn.control("reset");
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  clock = 0;
  opened = [];
  secrets = memoryStore();
  resetTokenLayer(secrets.store);
});
afterEach(() => {
  controller?.dispose();
  vi.useRealTimers();
});

const linkCode = () => new URL(opened.at(-1)!).searchParams.get("link_code")!;
const pollPath = "/api/auth/desktop-token/poll";
const script = (replies: unknown[]) => standIn.control("script", { path: pollPath, replies });
const requests = async (path: string) => (await standIn.log()).filter((e) => e.path === path);

/** One poll tick: the interval fires and its request settles. */
async function tick(): Promise<void> {
  const before = (await requests(pollPath)).length;
  clock += 2_000;
  await vi.advanceTimersByTimeAsync(2_000);
  await waitUntil(
    async () => (await requests(pollPath)).filter((e) => e.status !== 0).length > before,
  );
  // Let the reply's handling run to its end.
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

async function signedIn(): Promise<void> {
  makeController();
  await controller.signIn();
  await standIn.control("signin", { linkCode: linkCode() });
  await tick();
  await waitUntil(() => controller.getState().user !== null);
  await waitUntil(async () => Boolean((await readAuthRecord())?.deviceRefreshToken));
}

describe("browser sign-in", () => {
  it("opens the sign-in page with a link code", () => {
    expect(signInPageAddress("https://site.example/", "/login?source=merrowin", "abc")).toBe(
      "https://site.example/login?source=merrowin&link_code=abc",
    );
    expect(signInPageAddress("https://s", "/signup", "abc")).toBe("https://s/signup?link_code=abc");
  });

  it("completes through the account service, stores the record and enrols the device", async () => {
    await signedIn();
    const state = controller.getState();
    expect(state).toMatchObject({
      awaiting: false,
      authError: null,
      user: { email: expect.any(String) },
    });
    const record = await readAuthRecord();
    expect(record?.jwt).toBe(currentJwt());
    expect(record?.sessionSecret).toBeTruthy();
    const [enrol] = await requests("/api/auth/desktop-refresh/enroll");
    expect(enrol?.body).toEqual({ deviceName });
    expect(deviceName).toBe("Merrowin (Linux)");
    expect(opened[0]).toContain("/login?source=merrowin&link_code=");
  });

  it("polls through 202, 429, 500, an unparsable reply and a failed request", async () => {
    makeController();
    await controller.signIn();
    await script([
      { status: 429, body: {} },
      { status: 500, body: "down" },
      { status: 200, body: "not json" },
    ]);
    for (let i = 0; i < 4; i += 1) await tick();
    expect(controller.getState()).toMatchObject({ awaiting: true, authError: null, user: null });
    await script([
      {
        status: 200,
        body: { status: "ready", user: { $id: "u", name: "N", email: "e@x" }, jwt: "jwt-only" },
      },
    ]);
    await tick();
    await waitUntil(() => controller.getState().user !== null);
    expect(currentJwt()).toBe("jwt-only");
    // A reply with only a JWT leaves the account session alone.
    expect((await standIn.log()).some((e) => e.path.startsWith("/v1/account/sessions"))).toBe(
      false,
    );
  });

  it.each([
    [
      "no credentials",
      { status: "ready", user: { $id: "u", name: "N", email: "e" } },
      "Sign-in returned no credentials. Try again.",
    ],
    [
      "a login token the account service refuses",
      {
        status: "ready",
        user: { $id: "u", name: "N", email: "e" },
        tokenUserId: "u",
        tokenSecret: "wrong",
      },
      "Sign-in failed: Invalid token passed in the request.",
    ],
  ])("reports %s", async (_name, reply, message) => {
    makeController();
    await controller.signIn();
    await script([{ status: 200, body: reply }]);
    await tick();
    await waitUntil(() => controller.getState().authError !== null);
    expect(controller.getState()).toMatchObject({
      awaiting: false,
      user: null,
      authError: message,
    });
    expect(secrets.items.has(authRecordKey)).toBe(false);
  });

  it("falls back to the reply's JWT when the session cannot be made", async () => {
    makeController();
    await controller.signIn();
    await script([
      {
        status: 200,
        body: {
          status: "ready",
          user: { $id: "u", name: "N", email: "e" },
          tokenUserId: "u",
          tokenSecret: "wrong",
          jwt: "fallback-jwt",
        },
      },
    ]);
    await tick();
    await waitUntil(() => controller.getState().user !== null);
    expect(currentJwt()).toBe("fallback-jwt");
  });

  it("keeps waiting when no browser opens, offering the address instead", async () => {
    const address: string[] = [];
    makeController({
      openUrl: async (url) => {
        address.push(url);
        return Promise.reject(new Error("no handler for https"));
      },
    });
    await controller.signIn();
    expect(controller.getState()).toMatchObject({
      awaiting: true,
      authError: "Couldn't open the browser: no handler for https",
      signInAddress: address[0],
    });
    // The user opens the address elsewhere and signs in; the poll completes it.
    const code = new URL(address[0]!).searchParams.get("link_code")!;
    await standIn.control("signin", { linkCode: code });
    await tick();
    await waitUntil(() => controller.getState().user !== null);
    expect(controller.getState()).toMatchObject({
      awaiting: false,
      authError: null,
      signInAddress: null,
    });
  });

  it("says when the service cannot be reached, and why it gave up", async () => {
    let online = false;
    makeController({
      fetch: () => (input, init) =>
        online ? backendFetch()(input, init) : Promise.reject(new TypeError("Load failed")),
    });
    await controller.signIn();
    clock += 2_000;
    await vi.advanceTimersByTimeAsync(2_000);
    await waitUntil(() => controller.getState().unreachable);
    expect(controller.getState()).toMatchObject({ awaiting: true, authError: null });
    // Back online: the notice goes while the wait goes on.
    online = true;
    await tick();
    expect(controller.getState()).toMatchObject({ awaiting: true, unreachable: false });
    // Offline again until the 300 s are over.
    online = false;
    clock += 2_000;
    await vi.advanceTimersByTimeAsync(2_000);
    await waitUntil(() => controller.getState().unreachable);
    clock += pollGiveUpMs;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(controller.getState()).toMatchObject({
      awaiting: false,
      unreachable: false,
      authError: "Ravo's service cannot be reached. Check your internet connection.",
    });
  });

  it("keeps the link code out of the browser failure text", async () => {
    makeController({
      randomCode: () => "3f2c8a9e-1b7d-4c55-9e0a-6d4b2f1a8c77",
      openUrl: async (url) => Promise.reject(new Error(`cannot open ${url}`)),
    });
    await controller.signIn();
    const error = controller.getState().authError ?? "";
    expect(error.startsWith("Couldn't open the browser: cannot open ")).toBe(true);
    expect(error).not.toContain("3f2c8a9e-1b7d-4c55-9e0a-6d4b2f1a8c77");
  });

  it("gives up after 300 s without a message", async () => {
    makeController();
    await controller.signIn();
    clock += pollGiveUpMs - 2_000;
    await tick();
    expect(controller.getState().awaiting).toBe(true);
    clock += 1;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(controller.getState()).toMatchObject({ awaiting: false, authError: null });
    const polls = (await requests(pollPath)).length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect((await requests(pollPath)).length).toBe(polls);
  });

  it("lets a tick that lands after cancel change nothing", async () => {
    makeController();
    await controller.signIn();
    await standIn.control("signin", { linkCode: linkCode() });
    await script([
      {
        status: 200,
        delayMs: 300,
        body: { status: "ready", user: { $id: "u", name: "N", email: "e" }, jwt: "late" },
      },
    ]);
    clock += 2_000;
    await vi.advanceTimersByTimeAsync(2_000);
    controller.cancel();
    await waitUntil(async () => (await requests(pollPath)).some((e) => e.status === 200));
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
    expect(controller.getState()).toMatchObject({ awaiting: false, user: null, authError: null });
    expect(currentJwt()).toBeNull();
    expect(secrets.state.writes).toBe(0);
  });

  it("takes only the first of two ready replies in flight", async () => {
    makeController();
    await controller.signIn();
    const ready = { status: "ready", user: { $id: "u", name: "N", email: "e" }, jwt: "first" };
    await script([
      // Held long enough that the second poll is answered first even on a busy machine.
      { status: 200, delayMs: 4_000, body: ready },
      { status: 200, body: { ...ready, jwt: "second" } },
    ]);
    clock += 2_000;
    await vi.advanceTimersByTimeAsync(2_000);
    clock += 2_000;
    await vi.advanceTimersByTimeAsync(2_000);
    await waitUntil(
      async () => (await requests(pollPath)).filter((e) => e.status === 200).length === 2,
    );
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
    // The second request answered first; the first one's late reply changes nothing.
    expect(currentJwt()).toBe("second");
    expect(JSON.parse(secrets.items.get(authRecordKey)!).jwt).toBe("second");
  }, 30_000);

  it("replaces the record on a new sign-in and enrols a new device token", async () => {
    await signedIn();
    const first = await readAuthRecord();
    await controller.signIn();
    await standIn.control("signin", { linkCode: linkCode() });
    await tick();
    await waitUntil(async () => {
      const record = await readAuthRecord();
      return (
        Boolean(record?.deviceRefreshToken) &&
        record?.deviceRefreshToken !== first?.deviceRefreshToken
      );
    });
    expect((await requests("/api/auth/desktop-refresh/enroll")).length).toBe(2);
  });
});

describe("credentials stay out of logs", () => {
  it("never prints a token, secret or link code to the console or the diagnostics", async () => {
    const printed: string[] = [];
    const spies = (["log", "info", "warn", "error", "debug"] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
        printed.push(args.map(String).join(" "));
      }),
    );
    try {
      await signedIn();
      const code = linkCode();
      await standIn.control("expire", { what: "session" });
      await controller.refreshSession();
      await controller.signIn();
      await script([
        {
          status: 200,
          body: {
            status: "ready",
            user: { $id: "u", name: "N", email: "e" },
            tokenUserId: "u",
            tokenSecret: "wrong-secret-value",
          },
        },
      ]);
      await tick();
      await waitUntil(() => controller.getState().authError !== null);
      const record = await readAuthRecord();
      const secretsSeen = [
        code,
        record?.jwt,
        record?.sessionSecret,
        record?.deviceRefreshToken,
        "wrong-secret-value",
      ];
      const report = await buildDiagnosticsReport();
      for (const secret of secretsSeen) {
        expect(secret).toBeTruthy();
        for (const line of [...printed, report, controller.getState().authError ?? ""]) {
          expect(line).not.toContain(secret!);
        }
      }
    } finally {
      for (const spy of spies) spy.mockRestore();
    }
  });
});

describe("refreshes", () => {
  it("asks the account service first", async () => {
    await signedIn();
    const before = currentJwt();
    const jwt = await controller.refreshSession();
    expect(jwt).not.toBe(before);
    expect((await readAuthRecord())?.jwt).toBe(jwt);
    expect(await requests("/api/auth/desktop-refresh")).toHaveLength(0);
  });

  it("falls back to the device token, which is replaced", async () => {
    await signedIn();
    const oldDevice = (await readAuthRecord())?.deviceRefreshToken;
    await standIn.control("expire", { what: "session" });
    const jwt = await controller.refreshSession();
    expect(jwt).toBeTruthy();
    const record = await readAuthRecord();
    expect(record?.jwt).toBe(jwt);
    expect(record?.deviceRefreshToken).not.toBe(oldDevice);
    const order = (await standIn.log())
      .filter((e) => e.path === "/v1/account/jwts" || e.path === "/api/auth/desktop-refresh")
      .map((e) => `${e.path} ${e.status}`);
    expect(order.slice(-3)).toEqual([
      "/v1/account/jwts 401",
      "/api/auth/desktop-refresh 200",
      "/v1/account/jwts 201",
    ]);
  });

  it("gives up when both fail, keeping the stored JWT", async () => {
    await signedIn();
    const stored = currentJwt();
    await standIn.control("expire", { what: "session" });
    await standIn.control("expire", { what: "refresh" });
    expect(await controller.refreshSession()).toBeNull();
    expect((await readAuthRecord())?.jwt).toBe(stored);
    expect(controller.getState().user).not.toBeNull();
  });

  it("shares one refresh between overlapping callers and runs every 840 s", async () => {
    await signedIn();
    const [a, b] = await Promise.all([refreshJwt(), refreshJwt()]);
    expect(a).toBe(b);
    const count = async () => (await requests("/v1/account/jwts")).length;
    const before = await count();
    await vi.advanceTimersByTimeAsync(840_000);
    await waitUntil(async () => (await count()) === before + 1);
  });
});

describe("start-up and sign-out", () => {
  async function storedSignIn() {
    const token = await standIn.control("token");
    await writeAuthRecord({
      jwt: String(token.jwt),
      sessionSecret: String(token.sessionSecret),
      deviceRefreshToken: String(token.refreshToken),
      user: token.user as { $id: string; name: string; email: string },
    });
    return token;
  }

  it("shows a stored sign-in at once and checks it behind", async () => {
    const token = await standIn.control("token");
    // As the page starts: the record is in the store, not yet in memory.
    secrets.items.set(
      authRecordKey,
      JSON.stringify({
        jwt: token.jwt,
        sessionSecret: token.sessionSecret,
        deviceRefreshToken: token.refreshToken,
        user: token.user,
      }),
    );
    resetTokenLayer(secrets.store);
    makeController();
    expect(controller.getState()).toMatchObject({ user: null, isLoading: true });
    // The account service and the backend hold every answer back: the sign-in shows while
    // none of them has answered.
    await standIn.control("delay", { ms: 5_000, paths: ["/v1/", "/api/"] });
    const check = controller.start();
    await waitUntil(() => !controller.getState().isLoading);
    expect(controller.getState().user).toEqual(token.user);
    // The check behind may reach the stand-in only after the sign-in showed: wait for it.
    await waitUntil(async () => (await standIn.log()).length > 0);
    const pending = await standIn.log();
    expect(pending.length).toBeGreaterThan(0);
    expect(pending.every((entry) => entry.status === 0)).toBe(true);
    await check;
    expect(controller.getState()).toMatchObject({ user: token.user, isLoading: false });
    expect(currentJwt()).not.toBe(token.jwt);
  }, 30_000);

  it("signs out when everything is dead", async () => {
    await storedSignIn();
    for (const what of ["jwt", "session", "refresh"]) await standIn.control("expire", { what });
    makeController();
    await controller.start();
    expect(controller.getState()).toMatchObject({ user: null, isLoading: false });
    expect(secrets.items.has(authRecordKey)).toBe(false);
    expect((await requests("/api/users/me")).map((e) => e.status)).toEqual([401]);
  });

  it("keeps the record when the network is down", async () => {
    await storedSignIn();
    makeController({
      account: createAccountClient("http://127.0.0.1:9/v1", "merrowin"),
      fetch: () => async () => Promise.reject(new TypeError("fetch failed")),
    });
    await controller.start();
    expect(controller.getState()).toMatchObject({ isLoading: false });
    expect(controller.getState().user).not.toBeNull();
    expect(secrets.items.has(authRecordKey)).toBe(true);
  });

  it("shows the sign-in screen when nothing is stored", async () => {
    makeController();
    expect(controller.getState()).toMatchObject({ user: null, isLoading: true });
    await controller.start();
    expect(controller.getState()).toMatchObject({ user: null, isLoading: false });
  });

  it("revokes the device token on sign-out and clears the store", async () => {
    await signedIn();
    await controller.logout();
    await waitUntil(async () =>
      (await requests("/api/auth/desktop-refresh")).some((e) => e.method === "DELETE"),
    );
    expect(secrets.items.has(authRecordKey)).toBe(false);
    expect(currentJwt()).toBeNull();
    expect(controller.getState().user).toBeNull();
  });

  it("sends no DELETE without a device token", async () => {
    const token = await standIn.control("token");
    await writeAuthRecord({
      jwt: String(token.jwt),
      user: token.user as { $id: string; name: string; email: string },
    });
    makeController();
    await controller.logout();
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
    expect(
      (await requests("/api/auth/desktop-refresh")).filter((e) => e.method === "DELETE"),
    ).toHaveLength(0);
  });
});
