import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createLiveController,
  liveTexts,
  reconnectDelayMs,
  type LiveDeps,
} from "../../src/features/live/session";
import type {
  LiveConnection,
  LiveHandlers,
  LiveServerMessage,
  LiveTransport,
} from "../../src/features/live/transport";
import { guardConnect } from "../../src/features/live/transport";
import type { ResolvedTarget, Screenshot } from "../../src/features/capture";

class FakeConnection implements LiveConnection {
  audio: string[] = [];
  media: string[] = [];
  turns: Array<Array<{ role: string; text: string }>> = [];
  toolResponses: Array<{ id: string; name: string; response: Record<string, unknown> }> = [];
  closed = false;
  constructor(
    readonly handlers: LiveHandlers,
    readonly handle: string | null,
  ) {}
  sendAudio(blob: { data: string }) {
    this.audio.push(blob.data);
  }
  sendMedia(blob: { data: string }) {
    this.media.push(blob.data);
  }
  sendTurns(turns: Array<{ role: string; parts: Array<{ text: string }> }>) {
    this.turns.push(turns.map((t) => ({ role: t.role, text: t.parts[0]!.text })));
  }
  sendToolResponse(responses: FakeConnection["toolResponses"]) {
    this.toolResponses.push(...responses);
  }
  close() {
    this.closed = true;
  }
  /** Notes: single user turns. */
  notes(): string[] {
    return this.turns.filter((t) => t.length === 1 && t[0]!.role === "user").map((t) => t[0]!.text);
  }
  message(message: LiveServerMessage) {
    this.handlers.onMessage(message);
  }
  drop() {
    this.handlers.onClose();
  }
}

const pcmPiece = btoa(String.fromCharCode(...new Uint8Array(480))); // 240 samples

function fakeLive(overrides: Partial<LiveDeps> = {}) {
  const connections: FakeConnection[] = [];
  const emitted: Array<{ name: string; payload: unknown }> = [];
  const logs: string[] = [];
  const tokens: unknown[] = [];
  const appended: Array<[string, string]> = [];
  let refuse = 0;
  const stream = { stopped: false };
  const transport: LiveTransport = {
    connect: async (params, handlers) => {
      if (refuse > 0) {
        refuse -= 1;
        throw new Error("refused");
      }
      const connection = new FakeConnection(handlers, params.resumptionHandle);
      connections.push(connection);
      return connection;
    },
  };
  const shot: Screenshot = { data: "AAAA", mime: "image/jpeg", width: 10, height: 10, rect: null };
  const target: ResolvedTarget = {
    kind: "window",
    source: "auto",
    appName: "Editor",
    title: "notes.txt",
    windowId: 1,
    rect: { x: 0, y: 0, width: 100, height: 100 },
  };
  let liveFlag = false;
  const deps: LiveDeps = {
    transport,
    serviceBase: () => "ws://127.0.0.1:1",
    fetchVoiceToken: async (request) => {
      tokens.push(request);
      return { token: `tok-${tokens.length}`, model: "" };
    },
    openMicrophone: async () => stream,
    streamIsLive: (s) => !!s && !(s as typeof stream).stopped,
    stopStream: (s) => {
      (s as typeof stream).stopped = true;
    },
    createCapture: () => ({
      levelBytes: () => null,
      startStreaming: async () => undefined,
      resume: () => undefined,
      stop: () => undefined,
    }),
    createPlayback: () => ({
      context: {
        get currentTime() {
          return Date.now() / 1000;
        },
        createBuffer: (_c: number, length: number, rate: number) => ({
          getChannelData: () => new Float32Array(length),
          duration: length / rate,
        }),
        createBufferSource: () => {
          const source = {
            buffer: null as unknown,
            onended: null as (() => void) | null,
            connect: () => undefined,
            disconnect: () => undefined,
            start: (when: number) => {
              const ms = (when - Date.now() / 1000) * 1000 + 10;
              setTimeout(() => source.onended?.(), Math.max(0, ms));
            },
            stop: () => undefined,
          };
          return source;
        },
      },
      output: {},
      levelBytes: () => null,
      close: () => undefined,
    }),
    emit: async (name, payload) => {
      emitted.push({ name, payload });
    },
    log: (scope, line) => logs.push(`${scope}: ${line}`),
    warn: () => undefined,
    now: () => Date.now(),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    frame: () => null,
    cancelFrame: () => undefined,
    voiceName: () => "Puck",
    screenAware: () => false,
    appendHistory: async (role, text) => {
      appended.push([role, text]);
      return "conv-1";
    },
    getConversationId: () => null,
    setConversationId: () => undefined,
    takePreRoll: () => new Int16Array(9000),
    setLiveActive: (active) => {
      liveFlag = active;
    },
    releasePointer: () => undefined,
    windowTitle: async () => "notes.txt",
    resolveCaptureTarget: async () => target,
    captureScreenshot: async () => shot,
    guideTo: async () => null,
    searchWeb: async (query) => ({ query, results: [] }),
    readPages: async () => [],
    formatSearchResults: () => "RESULTS",
    decideGrounding: async () => ({ shouldGround: false, reasons: [], query: "" }),
    wording: (text) => text.replace("System Settings", "Merrowin's settings"),
    ...overrides,
  };
  const live = createLiveController(deps);
  return {
    live,
    deps,
    connections,
    emitted,
    logs,
    tokens,
    appended,
    stream,
    refuseNext: (n: number) => {
      refuse = n;
    },
    liveFlag: () => liveFlag,
    events: (name: string) => emitted.filter((e) => e.name === name).map((e) => e.payload),
    last: () => connections.at(-1)!,
  };
}

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

describe("starting and stopping", () => {
  it("a manual start connects with a fresh token and says it started", async () => {
    const fake = fakeLive();
    expect(await fake.live.startLiveConversation()).toBe(true);
    expect(fake.tokens).toEqual([{ voiceName: "Puck", windowTitle: "notes.txt" }]);
    expect(fake.last().notes()).toEqual(["[session_started]"]);
    expect(fake.events("merrowin:card-state")).toEqual([{ session: "live" }]);
    expect(fake.liveFlag()).toBe(true);
  });

  it("history goes first, then the resumed note; a wake start sends the pre-roll in blocks", async () => {
    const fake = fakeLive();
    const history = [
      { role: "user" as const, text: "hi" },
      { role: "assistant" as const, text: "hello" },
    ];
    await fake.live.startLiveConversation({ history });
    expect(fake.last().turns[0]).toEqual([
      { role: "user", text: "hi" },
      { role: "model", text: "hello" },
    ]);
    expect(fake.last().notes()).toEqual(["[session_resumed_with_history]"]);

    const wake = fakeLive();
    await wake.live.startLiveConversation({ trigger: "wake" });
    // 9000 samples: blocks of 4096, 4096 and 808, each 16-bit.
    expect(wake.last().audio.map((b) => atob(b).length)).toEqual([8192, 8192, 1616]);
    expect(wake.last().notes()).toEqual(["[session_started_by_wake_word]"]);
  });

  it("a start while one runs ends the old one once with user; a second stop does nothing", async () => {
    const fake = fakeLive();
    const onEnd = vi.fn();
    await fake.live.startLiveConversation({ callbacks: { onEnd } });
    await fake.live.startLiveConversation();
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(onEnd).toHaveBeenCalledWith("user", undefined);
    expect(fake.connections[0]!.closed).toBe(true);
    await fake.live.stopLiveConversation();
    await fake.live.stopLiveConversation();
    expect(
      fake
        .events("merrowin:card-state")
        .filter((p) => (p as { session: string }).session === "ended"),
    ).toHaveLength(2);
  });

  it("stop leaves no connection, timer or microphone track behind", async () => {
    const fake = fakeLive();
    await fake.live.startLiveConversation();
    await fake.live.stopLiveConversation();
    expect(fake.last().closed).toBe(true);
    expect(fake.stream.stopped).toBe(true);
    expect(fake.liveFlag()).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a stop during the connect leaves nothing open and the start says false", async () => {
    let release: () => void = () => undefined;
    const fake = fakeLive({
      fetchVoiceToken: () =>
        new Promise((resolve) => {
          release = () => resolve({ token: "t", model: "" });
        }),
    });
    const starting = fake.live.startLiveConversation();
    await vi.advanceTimersByTimeAsync(0);
    await fake.live.stopLiveConversation();
    release();
    expect(await starting).toBe(false);
    expect(fake.connections).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a failed start resolves false without an end callback", async () => {
    const fake = fakeLive({
      fetchVoiceToken: async () => Promise.reject(new Error("Voice token missing")),
    });
    const onEnd = vi.fn();
    expect(await fake.live.startLiveConversation({ callbacks: { onEnd } })).toBe(false);
    expect(onEnd).not.toHaveBeenCalled();
    expect(fake.logs).toContain("live: start failed: Voice token missing");
    expect(fake.events("merrowin:mode").at(-1)).toEqual({ mode: "idle" });
  });
});

describe("reconnects", () => {
  it.each([
    [1, 0],
    [2, 500],
    [3, 1000],
    [4, 2000],
    [6, 4000],
  ])("attempt %i waits %i ms", (attempt, ms) => {
    expect(reconnectDelayMs(attempt)).toBe(ms);
  });

  it("four failed reconnects end the session with the dropped text", async () => {
    const fake = fakeLive();
    const onEnd = vi.fn();
    await fake.live.startLiveConversation({ callbacks: { onEnd } });
    fake.refuseNext(4);
    fake.last().drop();
    await vi.advanceTimersByTimeAsync(0 + 500 + 1000 + 2000);
    expect(onEnd).toHaveBeenCalledWith("error", liveTexts.dropped);
    expect(fake.logs.filter((l) => l.includes("reconnect attempt="))).toHaveLength(4);
  });

  it("a reconnect that opens resets the count and resumes with the handle", async () => {
    const fake = fakeLive();
    await fake.live.startLiveConversation();
    fake.last().message({ sessionResumptionUpdate: { resumable: true, newHandle: "h-1" } });
    fake.refuseNext(1);
    fake.last().drop();
    await vi.advanceTimersByTimeAsync(600);
    expect(fake.last().handle).toBe("h-1");
    expect(fake.last().notes()).toEqual(["[session_reconnected]"]);
    expect(fake.live.state().reconnectAttempts).toBe(0);
    expect(fake.tokens.at(-1)).toMatchObject({ resumptionHandle: "h-1" });
  });

  it("a go-away closes the old connection and reconnects at once", async () => {
    const fake = fakeLive();
    await fake.live.startLiveConversation();
    const old = fake.last();
    old.message({ sessionResumptionUpdate: { resumable: true, newHandle: "h-2" } });
    old.message({ goAway: { timeLeft: "1s" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(old.closed).toBe(true);
    expect(fake.connections).toHaveLength(2);
    expect(fake.last().notes()).toEqual(["[session_reconnected]"]);
    // The replaced connection's late close is no drop.
    old.drop();
    await vi.advanceTimersByTimeAsync(10);
    expect(fake.connections).toHaveLength(2);
  });

  it("the connect guard rejects on an early close and closes a late connection", async () => {
    let open: (c: { close(): void }) => void = () => undefined;
    const late = { close: vi.fn() };
    const connecting = new Promise<{ close(): void }>((resolve) => {
      open = resolve;
    });
    const guarded = guardConnect(connecting, Promise.reject(new Error("closed first")), 15_000);
    await expect(guarded).rejects.toThrow("closed first");
    open(late);
    await vi.advanceTimersByTimeAsync(0);
    expect(late.close).toHaveBeenCalled();
  });
});

describe("transcripts and timing", () => {
  it("finished lines reach the card, the history and the callback; partial user text never shows", async () => {
    const fake = fakeLive();
    const onTranscript = vi.fn();
    await fake.live.startLiveConversation({ callbacks: { onTranscript } });
    fake.last().message({ serverContent: { inputTranscription: { text: "what is " } } });
    fake.last().message({ serverContent: { inputTranscription: { text: "this?" } } });
    fake.last().message({ serverContent: { outputTranscription: { text: "A cat" } } });
    fake.last().message({ serverContent: { turnComplete: true } });
    expect(fake.events("merrowin:card-text")).toEqual([
      { role: "user", text: "what is this?", partial: false },
      { role: "assistant", text: "A cat", partial: true },
      { role: "assistant", text: "A cat", partial: false },
    ]);
    expect(onTranscript.mock.calls.map((c) => c[0])).toEqual([
      { role: "user", text: "what is this?" },
      { role: "assistant", text: "A cat" },
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.appended).toEqual([
      ["user", "what is this?"],
      ["assistant", "A cat"],
    ]);
  });

  it("speaking over the model stops playback and keeps the reply unstored", async () => {
    const fake = fakeLive();
    await fake.live.startLiveConversation();
    for (let i = 0; i < 3; i += 1) {
      fake.last().message({
        serverContent: {
          modelTurn: {
            parts: [{ inlineData: { mimeType: "audio/pcm;rate=24000", data: pcmPiece } }],
          },
        },
      });
    }
    expect(fake.live.state().speaking).toBe(true);
    fake.last().message({ serverContent: { outputTranscription: { text: "Long answ" } } });
    fake.last().message({ serverContent: { interrupted: true } });
    expect(fake.live.state().speaking).toBe(false);
    fake.last().message({ serverContent: { turnComplete: true } });
    expect(fake.appended).toEqual([]);
  });

  it("a farewell ends the session after the next reply's audio plus 400 ms, or after 7 s", async () => {
    const fake = fakeLive();
    const onEnd = vi.fn();
    await fake.live.startLiveConversation({ callbacks: { onEnd } });
    fake.last().message({ serverContent: { inputTranscription: { text: "thanks, that's all" } } });
    fake.last().message({ serverContent: { outputTranscription: { text: "Bye!" } } });
    fake.last().message({ serverContent: { turnComplete: true } });
    await vi.advanceTimersByTimeAsync(399);
    expect(onEnd).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2);
    expect(onEnd).toHaveBeenCalledWith("farewell", undefined);

    const quiet = fakeLive();
    const quietEnd = vi.fn();
    await quiet.live.startLiveConversation({ callbacks: { onEnd: quietEnd } });
    // The reply starts (which finishes the utterance) but never completes.
    quiet.last().message({ serverContent: { inputTranscription: { text: "don't stop" } } });
    quiet.last().message({ serverContent: { outputTranscription: { text: "Sure" } } });
    await vi.advanceTimersByTimeAsync(6_999);
    expect(quietEnd).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(quietEnd).toHaveBeenCalledWith("farewell", undefined);
  });

  it("25 s of nothing ends idle; ten minutes end with the cap notice", async () => {
    const fake = fakeLive();
    const onEnd = vi.fn();
    await fake.live.startLiveConversation({ callbacks: { onEnd } });
    await vi.advanceTimersByTimeAsync(27_000);
    expect(onEnd).toHaveBeenCalledWith("idle", undefined);

    const busy = fakeLive();
    const busyEnd = vi.fn();
    await busy.live.startLiveConversation({ callbacks: { onEnd: busyEnd } });
    for (let t = 0; t < 600_000; t += 10_000) {
      busy.last().message({ serverContent: { inputTranscription: { text: "hm " } } });
      await vi.advanceTimersByTimeAsync(10_000);
    }
    await vi.advanceTimersByTimeAsync(3_000);
    expect(busyEnd).toHaveBeenCalledWith("cap", undefined);
    expect(busy.events("merrowin:card-text")).toContainEqual({
      role: "assistant",
      text: liveTexts.cap,
    });
  });

  it("keepalive sends 10 ms of silence when no audio went out for 4 s", async () => {
    const fake = fakeLive();
    await fake.live.startLiveConversation();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fake.last().audio.map((b) => atob(b).length)).toEqual([320]);
  });
});

describe("tools", () => {
  async function callTool(fake: ReturnType<typeof fakeLive>, name: string, args: object) {
    fake.last().message({
      toolCall: {
        functionCalls: [{ id: `c-${name}`, name, args: args as Record<string, unknown> }],
      },
    });
    await vi.advanceTimersByTimeAsync(0);
    return fake.last().toolResponses.find((r) => r.id === `c-${name}`)?.response;
  }

  it("answers each tool with its reply and card row", async () => {
    const fake = fakeLive({
      readPages: async () => [{ title: "Long", content: "x".repeat(9000) }],
      searchWeb: async (query) => ({
        query,
        results: [{ title: "T", url: "https://e.org", domain: "e.org", snippet: "s" }],
      }),
    });
    await fake.live.startLiveConversation();
    expect(await callTool(fake, "point_at", { label: " " })).toEqual({ error: "Missing label" });
    expect(await callTool(fake, "click", { label: "Share" })).toEqual({
      found: false,
      note: "Could not find that on screen. Ask the user to describe where it is.",
    });
    expect(await callTool(fake, "capture_screen", {})).toEqual({
      captured: true,
      note: "Screenshot of notes.txt attached.",
    });
    expect(await callTool(fake, "web_search", { query: "news" })).toEqual({ results: "RESULTS" });
    const page = (await callTool(fake, "read_page", { url: "https://e.org" })) as {
      content: string;
    };
    expect(page.content).toHaveLength(4000);
    expect(await callTool(fake, "dance", {})).toEqual({ error: "Unknown tool dance" });
    const rows = fake.events("merrowin:card-action") as Array<{
      id: string;
      status: string;
      label: string;
    }>;
    expect(rows.find((r) => r.id === "c-point_at" && r.status !== "running")?.status).toBe("error");
    expect(rows.find((r) => r.id === "c-dance")?.label).toBe("Working on it");
    expect(fake.live.state().pendingToolCalls).toBe(0);
  });

  it("a click found only approximately is not clicked; blocked input says so in this desktop's words", async () => {
    const result = {
      x: 1,
      y: 1,
      label: "Share",
      source: "vision" as const,
      moved: true,
      clicked: false,
      inputBlocked: false,
    };
    const imprecise = fakeLive({
      guideTo: async () => ({ ...result, precise: false, clickSkippedImprecise: true }),
    });
    await imprecise.live.startLiveConversation();
    expect(await callTool(imprecise, "click", { label: "Share" })).toMatchObject({
      clicked: false,
      found: true,
    });
    const blocked = fakeLive({
      guideTo: async () => ({
        ...result,
        precise: true,
        clickSkippedImprecise: false,
        inputBlocked: true,
      }),
    });
    await blocked.live.startLiveConversation();
    const reply = (await callTool(blocked, "click", { label: "Share" })) as { note: string };
    expect(reply.note).toContain("in Merrowin's settings");
  });

  it("a tool that runs 20 s gets two in-progress notes", async () => {
    const fake = fakeLive({
      searchWeb: (query) =>
        new Promise((resolve) => setTimeout(() => resolve({ query, results: [] }), 20_000)),
    });
    await fake.live.startLiveConversation();
    fake.last().message({
      toolCall: { functionCalls: [{ id: "s", name: "web_search", args: { query: "q" } }] },
    });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(
      fake
        .last()
        .notes()
        .filter((n) => n === "[tool_call_in_progress]"),
    ).toHaveLength(2);
    expect(fake.last().toolResponses[0]?.response).toEqual({
      results: "No results found. Say so honestly.",
    });
  });
});

describe("frames and grounding", () => {
  it("an unchanged screen is sent once; a sensitive window never", async () => {
    const fake = fakeLive({ screenAware: () => true });
    await fake.live.startLiveConversation();
    await vi.advanceTimersByTimeAsync(9_100);
    expect(fake.last().media).toEqual(["AAAA"]);

    const secret = fakeLive({
      screenAware: () => true,
      resolveCaptureTarget: async () => ({
        kind: "window",
        source: "auto",
        appName: "Bitwarden",
        title: "Bitwarden",
        windowId: 2,
        rect: { x: 0, y: 0, width: 10, height: 10 },
      }),
    });
    await secret.live.startLiveConversation();
    await vi.advanceTimersByTimeAsync(9_100);
    expect(secret.last().media).toEqual([]);
  });

  it("a preflight starts from 12 characters after 250 ms; a forced search silences the model until its note", async () => {
    const decide = vi.fn(async () => ({
      shouldGround: true,
      reasons: ["news"],
      query: "latest news",
    }));
    let finish: () => void = () => undefined;
    const fake = fakeLive({
      decideGrounding: decide,
      searchWeb: (query) =>
        new Promise((resolve) => {
          finish = () =>
            resolve({
              query,
              results: [{ title: "T", url: "https://e.org", domain: "e.org", snippet: "s" }],
            });
        }),
    });
    await fake.live.startLiveConversation();
    fake.last().message({ serverContent: { inputTranscription: { text: "whats new " } } });
    await vi.advanceTimersByTimeAsync(300);
    expect(decide).not.toHaveBeenCalled();
    fake.last().message({ serverContent: { inputTranscription: { text: "today" } } });
    await vi.advanceTimersByTimeAsync(250);
    expect(decide).toHaveBeenCalledWith("whats new today");
    fake.last().message({ serverContent: { outputTranscription: { text: "I think" } } });
    expect(
      fake.events("merrowin:card-text").filter((p) => (p as { role: string }).role === "assistant"),
    ).toEqual([]);
    finish();
    await vi.advanceTimersByTimeAsync(0);
    const note = fake.last().notes().at(-1)!;
    expect(note).toContain(
      'LIVE WEB RESULTS fetched just now for the user\'s latest question: "whats new today"',
    );
    expect(fake.events("merrowin:card-sources")).toHaveLength(1);
    fake.last().message({ serverContent: { outputTranscription: { text: "Here is the news" } } });
    expect(fake.events("merrowin:card-text").at(-1)).toEqual({
      role: "assistant",
      text: "Here is the news",
      partial: true,
    });
  });
});

describe("overlapping sessions, stops and secrets", () => {
  it("a microphone that opens for a session already replaced is closed, and the newer one kept", async () => {
    const streams: Array<{ stopped: boolean }> = [];
    const opens: Array<() => void> = [];
    const fake = fakeLive({
      openMicrophone: () =>
        new Promise((resolve) => {
          const stream = { stopped: false };
          streams.push(stream);
          opens.push(() => resolve(stream));
        }),
    });
    const first = fake.live.startLiveConversation();
    await vi.advanceTimersByTimeAsync(0);
    const second = fake.live.startLiveConversation();
    await vi.advanceTimersByTimeAsync(0);
    opens[1]!();
    expect(await second).toBe(true);
    opens[0]!();
    expect(await first).toBe(false);
    expect(streams.map((s) => s.stopped)).toEqual([true, false]);
    await fake.live.stopLiveConversation();
    expect(streams[1]!.stopped).toBe(true);
  });

  it("a go-away whose socket closes before the new one opens reconnects once, ignoring the old socket", async () => {
    let releaseToken: () => void = () => undefined;
    let tokenCalls = 0;
    const fake = fakeLive({
      fetchVoiceToken: () => {
        tokenCalls += 1;
        if (tokenCalls === 1) return Promise.resolve({ token: "t1", model: "" });
        return new Promise((resolve) => {
          releaseToken = () => resolve({ token: `t${tokenCalls}`, model: "" });
        });
      },
    });
    await fake.live.startLiveConversation();
    const old = fake.last();
    old.message({ goAway: { timeLeft: "1s" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(old.closed).toBe(true);
    old.message({
      serverContent: {
        modelTurn: { parts: [{ inlineData: { mimeType: "audio/pcm", data: pcmPiece } }] },
      },
    });
    old.drop();
    releaseToken();
    await vi.advanceTimersByTimeAsync(100);
    expect(tokenCalls).toBe(2);
    expect(fake.connections).toHaveLength(2);
    expect(fake.live.state()).toMatchObject({ reconnectAttempts: 0, speaking: false });
  });

  it("a stop during the socket's opening gives the attempt up at once", async () => {
    let signal: AbortSignal | undefined;
    const fake = fakeLive({
      transport: {
        connect: (_params, _handlers, given) => {
          signal = given;
          return guardConnect(
            new Promise(() => undefined),
            new Promise(() => undefined),
            15_000,
            given,
          );
        },
      },
    });
    const starting = fake.live.startLiveConversation();
    await vi.advanceTimersByTimeAsync(0);
    await fake.live.stopLiveConversation();
    expect(signal?.aborted).toBe(true);
    expect(await starting).toBe(false);
    expect(fake.stream.stopped).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    expect(fake.logs.some((line) => line.includes("start failed"))).toBe(false);
  });

  const address = "wss://live.example/ws/BidiGenerateContentConstrained?access_token=tok-1";
  it.each([
    ["the first connect", 0],
    ["a reconnect", 1],
  ])(
    "a failure of %s reaches neither console nor log with the token, handle or address",
    async (_what, after) => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
      let connects = 0;
      const fake = fakeLive();
      const real = fake.deps.transport.connect;
      fake.deps.transport.connect = (params, handlers, signal) => {
        connects += 1;
        if (connects <= after) return real(params, handlers, signal);
        handlers.onError(new Error(`WebSocket to ${address} failed (${params.resumptionHandle})`));
        return Promise.reject(
          new Error(
            `WebSocket to ${address.replace("tok-1", params.token)} failed (${params.resumptionHandle})`,
          ),
        );
      };
      await fake.live.startLiveConversation();
      if (after > 0) {
        fake
          .last()
          .message({ sessionResumptionUpdate: { resumable: true, newHandle: "handle-secret" } });
        fake.last().drop();
        await vi.advanceTimersByTimeAsync(4_000);
      }
      const written = [...fake.logs, ...warn.mock.calls.map((call) => call.join(" "))].join("\n");
      warn.mockRestore();
      expect(written).toContain("<address>");
      for (const secret of ["tok-1", "tok-2", "handle-secret", "wss://", "access_token"]) {
        expect(written).not.toContain(secret);
      }
    },
  );

  it("a stop during a reconnect's back-off leaves no timer and makes no further attempt", async () => {
    const fake = fakeLive();
    await fake.live.startLiveConversation();
    fake.refuseNext(1);
    fake.last().drop();
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.tokens).toHaveLength(2);
    await fake.live.stopLiveConversation();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fake.tokens).toHaveLength(2);
    expect(fake.stream.stopped).toBe(true);
  });

  it("a tool that finishes after the stop leaves the idle mode alone and sends nothing", async () => {
    let found: (value: null) => void = () => undefined;
    const fake = fakeLive({
      guideTo: () =>
        new Promise((resolve) => {
          found = resolve;
        }),
    });
    await fake.live.startLiveConversation();
    const connection = fake.last();
    connection.message({
      toolCall: { functionCalls: [{ id: "p", name: "point_at", args: { label: "OK" } }] },
    });
    await vi.advanceTimersByTimeAsync(0);
    await fake.live.stopLiveConversation();
    found(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.events("merrowin:mode").at(-1)).toEqual({ mode: "idle" });
    expect(connection.toolResponses).toEqual([]);
  });
});
