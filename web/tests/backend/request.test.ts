// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  resetTokenLayer,
  setCurrentJwt,
  setJwtRefresher,
  setSessionEndHook,
} from "../../src/features/auth/tokens";
import {
  askText,
  askVision,
  askVisionStream,
  expiredSessionMessage,
  fetchMemory,
  readPages,
  searchWeb,
  synthesizeSpeech,
  transcribeAudio,
  type VisionRequest,
} from "../../src/features/backend";
import { setBackendFetch } from "../../src/features/backend/http";
import { memoryStore } from "../auth/memoryStore";
import { routeBackendTo, startStandIn, type StandIn } from "./standIn";

// Real requests to a child process: allow for a busy machine.
vi.setConfig({ testTimeout: 20_000 });

let standIn: StandIn;
let goodJwt = "";

beforeAll(async () => {
  standIn = await startStandIn();
  routeBackendTo(standIn);
}, 30_000);
afterAll(() => standIn.stop());

beforeEach(async () => {
  await standIn.control("reset");
  goodJwt = String((await standIn.control("token")).jwt);
  resetTokenLayer(memoryStore().store);
  setCurrentJwt(goodJwt);
});
afterEach(() => vi.useRealTimers());

const question: VisionRequest = { imageB64: "", mimeType: "image/jpeg", prompt: "hello" };

const script = (path: string, replies: unknown[]) => standIn.control("script", { path, replies });

async function requestsTo(path: string) {
  return (await standIn.log()).filter((entry) => entry.path === path);
}

describe("the 401 rule", () => {
  it("retries once with the refreshed token and succeeds", async () => {
    setCurrentJwt("stale-token-value");
    const refresher = vi.fn(async () => goodJwt);
    setJwtRefresher(refresher);
    const ended = vi.fn();
    setSessionEndHook(ended);
    await expect(askVision(question)).resolves.not.toBe("");
    expect(refresher).toHaveBeenCalledTimes(1);
    expect(ended).not.toHaveBeenCalled();
    expect((await requestsTo("/api/merrowin/vision")).map((e) => e.status)).toEqual([401, 200]);
  });

  it.each([
    ["refresh yields nothing", async () => null, 1],
    ["refresh throws", async () => Promise.reject(new Error("down")), 1],
    ["refreshed token refused too", async () => "another-stale-token", 2],
  ])("ends the session when %s", async (_name, refresh, requests) => {
    setCurrentJwt("stale-token-value");
    setJwtRefresher(refresh);
    const ended = vi.fn();
    setSessionEndHook(ended);
    await expect(askVisionStream(question)).rejects.toThrow(expiredSessionMessage);
    expect(ended).toHaveBeenCalledTimes(1);
    expect(await requestsTo("/api/merrowin/vision")).toHaveLength(requests);
  });

  it("never retries twice", async () => {
    await script("/api/merrowin/transcribe", [
      { status: 401, body: {} },
      { status: 401, body: {} },
      { status: 200, body: { text: "no" } },
    ]);
    setJwtRefresher(async () => goodJwt);
    const ended = vi.fn();
    setSessionEndHook(ended);
    await expect(transcribeAudio(new Blob(["abc"], { type: "audio/wav" }))).rejects.toThrow(
      expiredSessionMessage,
    );
    expect(await requestsTo("/api/merrowin/transcribe")).toHaveLength(2);
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it("keeps quiet calls quiet: a refused memory recall is empty and ends nothing", async () => {
    setCurrentJwt("stale-token-value");
    setJwtRefresher(async () => null);
    const ended = vi.fn();
    setSessionEndHook(ended);
    expect(await fetchMemory("what did I say", "Terminal")).toBe("");
    expect(ended).not.toHaveBeenCalled();
  });

  it("sends no Authorization header when no token is held", async () => {
    setCurrentJwt(null);
    await expect(searchWeb("x")).rejects.toThrow(expiredSessionMessage);
    expect((await requestsTo("/api/merrowin/search"))[0]?.auth).toBe("none");
  });
});

describe("failure texts", () => {
  it.each([
    ["/api/merrowin/vision", () => askText("hi"), "Ravo 500: boom"],
    ["/api/merrowin/transcribe", () => transcribeAudio(new Blob(["a"])), "Ravo STT 500: boom"],
    ["/api/ai/chat-tts", () => synthesizeSpeech("hi", "Kore"), "Ravo TTS 500: boom"],
    ["/api/merrowin/search", () => searchWeb("hi"), "Ravo search 500: boom"],
    ["/api/merrowin/search", () => readPages(["https://a.example"]), "Ravo search 500: boom"],
  ])("%s answers 500", async (path, call, message) => {
    await script(path, [{ status: 500, body: "boom" }]);
    await expect(call()).rejects.toThrow(message);
  });

  it("masks a credential the reply echoes", async () => {
    await script("/api/merrowin/vision", [{ status: 400, body: `bad token ${goodJwt}` }]);
    const error = await askVision(question).catch((e: Error) => e);
    expect(String(error)).not.toContain(goodJwt);
  });

  it("reads a success body that is not JSON as an empty reply", async () => {
    await script("/api/merrowin/vision", [{ status: 200, body: "<html>oops</html>" }]);
    await expect(askVision(question)).resolves.toBe("");
    await script("/api/ai/chat-tts", [{ status: 200, body: "not json" }]);
    await expect(synthesizeSpeech("hi")).rejects.toThrow("Ravo TTS returned no audio");
  });
});

describe("calls against the stand-in", () => {
  it("streams an answer with partial texts growing", async () => {
    const partials: string[] = [];
    const answer = await askVisionStream(question, (text) => partials.push(text));
    expect(answer.length).toBeGreaterThan(0);
    expect(partials.length).toBeGreaterThan(0);
    for (let i = 1; i < partials.length; i += 1)
      expect(partials[i]!.startsWith(partials[i - 1]!)).toBe(true);
  });

  it("sends the request fields of the streamed answer", async () => {
    await askVisionStream({
      ...question,
      imageB64: "QUJD",
      system: "be brief",
      history: [{ role: "user", text: "a" }],
    });
    const [entry] = await requestsTo("/api/merrowin/vision");
    expect(entry?.body).toMatchObject({
      prompt: "hello",
      system: "be brief",
      image: { mimeType: "image/jpeg" },
      history: [{ role: "user", text: "a" }],
      maxTokens: 1024,
      reasoning: "flash",
      stream: true,
    });
  });

  it("transcribes, synthesises, searches and reads", async () => {
    expect(await transcribeAudio(new Blob([new Uint8Array([1, 2, 3])]))).toBe(
      "What is on my screen?",
    );
    const [stt] = await requestsTo("/api/merrowin/transcribe");
    expect(stt?.body).toMatchObject({ audio: "AQID", mimeType: "audio/webm" });
    const pcm = await synthesizeSpeech("Hello there", "Kore");
    expect(pcm.byteLength).toBeGreaterThan(1000);
    const results = await searchWeb("otters", 2);
    expect(results.results).toHaveLength(2);
    expect(results.answer).toContain("otters");
    // The stand-in refuses more than three addresses, so five must go out as three.
    const pages = await readPages(["a", "b", "c", "d", "e"].map((x) => `https://${x}.example`));
    expect(pages).toHaveLength(3);
  });

  it("stops a slow reply after 45 s, reading included", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await script("/api/merrowin/vision", [
      { chunks: ['data: {"type":"chunk","text":"Hi"}\n\n'], chunkDelayMs: 120000 },
    ]);
    const pending = askVisionStream(question).catch((e: Error) => e);
    // Let the request reach the stand-in and the first piece arrive before time runs out.
    await new Promise((resolve) => setImmediate(resolve));
    for (let i = 0; i < 50 && (await requestsTo("/api/merrowin/vision")).length === 0; i += 1) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    await vi.advanceTimersByTimeAsync(45_000);
    const error = await pending;
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toMatch(/Timed out after 45 s/);
  });

  it("says the service cannot be reached when nothing answers, not the engine's words", async () => {
    // A closed loopback port: the connection is refused at once.
    setBackendFetch((_url, init) => fetch("http://127.0.0.1:9/api/merrowin/vision", init));
    try {
      for (const call of [() => askVisionStream(question), () => askVision(question)]) {
        const error = (await call().catch((e: Error) => e)) as Error;
        expect(error.message).toBe(
          "Ravo's service cannot be reached. Check your internet connection.",
        );
      }
    } finally {
      routeBackendTo(standIn);
    }
  });
});
