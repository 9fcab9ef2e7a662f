// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { resetTokenLayer, setCurrentJwt } from "../../src/features/auth/tokens";
import {
  appendHistory,
  fetchHistoryContext,
  fetchMemory,
  formatSearchResults,
  historyMessagesFrom,
  loadRecentHistory,
  resetMemoryClock,
  saveMemory,
  setHistoryClock,
} from "../../src/features/backend";
import { setBackendFetch } from "../../src/features/backend/http";
import { memoryStore } from "../auth/memoryStore";
import { routeBackendTo, startStandIn, type StandIn } from "./standIn";

// Real requests to a child process: allow for a busy machine.
vi.setConfig({ testTimeout: 20_000 });

let standIn: StandIn;
let now = 1_000_000;

beforeAll(async () => {
  standIn = await startStandIn();
  routeBackendTo(standIn);
}, 30_000);
afterAll(() => standIn.stop());
beforeEach(async () => {
  await standIn.control("reset");
  resetTokenLayer(memoryStore().store);
  setCurrentJwt(String((await standIn.control("token")).jwt));
  now = 1_000_000;
  resetMemoryClock(() => now);
});

const turns = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ role: i % 2 ? "assistant" : "user", text: `t${i}` }));
const memorySaves = async () =>
  (await standIn.log()).filter((e) => e.method === "POST" && e.path === "/api/merrowin/memory");

describe("memory", () => {
  it("saves only from four turns on, the last twenty of them", async () => {
    await saveMemory(turns(3), "Terminal");
    expect(await memorySaves()).toHaveLength(0);
    await saveMemory(turns(25), "Terminal");
    const [save] = await memorySaves();
    const sent = (save?.body as { turns: Array<{ content: string }>; app: string }) ?? {
      turns: [],
    };
    expect(sent.turns.map((t) => t.content)).toEqual(
      turns(25)
        .slice(5)
        .map((t) => t.text),
    );
    expect(sent.app).toBe("Terminal");
  });

  it('throttles per app key for 60 s; no key shares "desktop"', async () => {
    await saveMemory(turns(4), "Terminal");
    now += 59_000;
    await saveMemory(turns(4), "Terminal");
    await saveMemory(turns(4));
    await saveMemory(turns(4), null);
    expect(await memorySaves()).toHaveLength(2);
    expect((await memorySaves())[1]?.body).not.toHaveProperty("app");
    now += 1_000;
    await saveMemory(turns(4), "Terminal");
    expect(await memorySaves()).toHaveLength(3);
  });

  it("lets the next save go at once when the request threw", async () => {
    setBackendFetch(async () => Promise.reject(new TypeError("fetch failed")));
    await saveMemory(turns(4), "Mail");
    routeBackendTo(standIn);
    await saveMemory(turns(4), "Mail");
    expect(await memorySaves()).toHaveLength(1);
  });

  it("keeps the noted time when the reply is an error status", async () => {
    await standIn.control("script", {
      path: "/api/merrowin/memory",
      replies: [{ status: 500, body: {} }],
    });
    await saveMemory(turns(4), "Mail");
    await saveMemory(turns(4), "Mail");
    expect(await memorySaves()).toHaveLength(1);
  });

  it("recalls with the query cut to 2,000 characters and the app to 64", async () => {
    await saveMemory(turns(4), "Notes");
    expect(await fetchMemory("x".repeat(5000), "Notes")).toContain("What you remember");
    const [recall] = (await standIn.log()).filter(
      (e) => e.method === "GET" && e.path === "/api/merrowin/memory",
    );
    expect(recall?.query.query).toHaveLength(2000);
    await fetchMemory("q", "A".repeat(100));
    const recalls = (await standIn.log()).filter(
      (e) => e.method === "GET" && e.path === "/api/merrowin/memory",
    );
    expect(recalls[1]?.query.app).toHaveLength(64);
  });

  it("recalls nothing without a sign-in, and nothing from a broken reply", async () => {
    setCurrentJwt(null);
    expect(await fetchMemory("q", "A")).toBe("");
    expect(await standIn.log()).toHaveLength(0);
    setCurrentJwt(String((await standIn.control("token")).jwt));
    await standIn.control("script", {
      path: "/api/merrowin/memory",
      replies: [{ status: 200, body: "not json" }],
    });
    expect(await fetchMemory("q", "A")).toBe("");
  });
});

describe("backend history", () => {
  it("appends, loads and gives a context block", async () => {
    const id = await appendHistory("user", "Where is Wi-Fi?", null, {
      app: "Settings",
      kind: "turn",
      title: "Where is Wi-Fi?",
    });
    expect(id).toMatch(/^conv_/);
    expect(await appendHistory("assistant", "Top right.", id, { pointed: true })).toBe(id);
    const recent = await loadRecentHistory();
    expect(recent.activeConversationId).toBe(id);
    expect(recent.messages.map((m) => [m.role, m.text])).toEqual([
      ["user", "Where is Wi-Fi?"],
      ["assistant", "Top right."],
    ]);
    expect(await fetchHistoryContext(id)).toBe("");
    expect(await fetchHistoryContext()).toContain("Where is Wi-Fi?");
  });

  it("skips blank appends and yields empty results on failures", async () => {
    expect(await appendHistory("user", "   ")).toBeNull();
    await standIn.control("script", {
      path: "/api/merrowin/history",
      replies: [
        { status: 500, body: {} },
        { status: 200, body: "[]" },
      ],
    });
    expect(await loadRecentHistory()).toEqual({ activeConversationId: null, messages: [] });
    expect(await loadRecentHistory()).toEqual({ activeConversationId: null, messages: [] });
    setCurrentJwt(null);
    expect(await appendHistory("user", "hi")).toBeNull();
    expect(await fetchHistoryContext()).toBe("");
  });

  it("maps history entries", () => {
    setHistoryClock(() => 42);
    expect(
      historyMessagesFrom([
        { role: "user", content: "a", $createdAt: "2026-01-02T03:04:05.000Z" },
        { role: "system", content: "b", $createdAt: "not a date" },
        { role: "user" },
        { role: "assistant", content: 7 },
        null,
        { content: "c" },
      ]),
    ).toEqual([
      { role: "user", text: "a", at: Date.parse("2026-01-02T03:04:05.000Z") },
      { role: "assistant", text: "b", at: 42 },
      { role: "assistant", text: "c", at: 42 },
    ]);
    expect(historyMessagesFrom({ not: "a list" })).toEqual([]);
  });
});

describe("formatSearchResults", () => {
  it("numbers the results under a heading", () => {
    expect(
      formatSearchResults({
        query: "otters",
        results: [
          { title: "Otters", url: "https://a", domain: "a.org", snippet: "They swim." },
          { title: "More", url: "https://b", domain: "b.com", snippet: "Also cute." },
        ],
      }),
    ).toBe(
      'Live web results for "otters" (fetched just now):\n1. Otters (a.org)\n   They swim.\n2. More (b.com)\n   Also cute.',
    );
    expect(formatSearchResults({ query: "x", results: [] })).toBe("");
  });
});
