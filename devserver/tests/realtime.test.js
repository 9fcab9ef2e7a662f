import { GoogleGenAI, Modality } from "@google/genai";
import { describe, expect, it, vi } from "vitest";

import { call, control, log, signIn, useStandIn } from "./helpers.js";

const server = useStandIn();
const MODEL = "gemini-2.5-flash-native-audio-preview-12-2025";

// The library warns that short-lived tokens are experimental on every connection.
vi.spyOn(console, "warn").mockImplementation(() => {});

async function voiceToken(body = { voiceName: "" }) {
  const { jwt } = await signIn(server);
  return (await call(server, "POST", "/api/merrowin/voice-token", { body, jwt })).json.token;
}

/**
 * A connection made by the service's published client exactly as the live session makes it.
 * Resolves {session, messages, closed} once open; `closed` settles with the close event.
 */
function connect(token, { handle } = {}) {
  const ai = new GoogleGenAI({
    apiKey: token,
    httpOptions: { apiVersion: "v1alpha", baseUrl: server.base },
  });
  const messages = [];
  const waiters = [];
  let closeEvent;
  const closed = new Promise((resolve) => (closeEvent = resolve));
  const connected = ai.live.connect({
    model: MODEL,
    config: {
      responseModalities: [Modality.AUDIO],
      outputAudioTranscription: {},
      inputAudioTranscription: {},
      sessionResumption: handle ? { handle } : {},
      contextWindowCompression: { slidingWindow: {} },
    },
    callbacks: {
      onmessage: (message) => {
        messages.push(message);
        for (const waiter of [...waiters]) waiter();
      },
      onclose: (event) => closeEvent({ code: event.code, reason: event.reason }),
      onerror: () => {},
    },
  });
  const until = (predicate, timeout = 10000) =>
    new Promise((resolve, reject) => {
      const check = () => {
        const found = messages.find(predicate);
        if (found) {
          waiters.splice(waiters.indexOf(check), 1);
          clearTimeout(timer);
          resolve(found);
        }
      };
      const timer = setTimeout(() => reject(new Error("no such message")), timeout);
      waiters.push(check);
      check();
    });
  return { connected, messages, closed, until };
}

const audioParts = (messages) =>
  messages.flatMap((m) => m.serverContent?.modelTurn?.parts ?? []).filter((p) => p.inlineData);
const spokenText = (messages) =>
  messages.map((m) => m.serverContent?.outputTranscription?.text ?? "").join("");

/** 16 kHz 16-bit PCM: `voicedMs` of a loud tone, then `quietMs` of silence. */
function speech(voicedMs, quietMs) {
  const samples = new Int16Array(((voicedMs + quietMs) * 16000) / 1000);
  const voiced = (voicedMs * 16000) / 1000;
  for (let i = 0; i < voiced; i++)
    samples[i] = Math.round(8000 * Math.sin((2 * Math.PI * 220 * i) / 16000));
  return Buffer.from(samples.buffer).toString("base64");
}

describe("realtime service through its client library", () => {
  it("answers a typed turn with 24 kHz audio, transcripts, turn complete and a resumption handle", async () => {
    const live = connect(await voiceToken());
    const session = await live.connected;
    session.sendClientContent({
      turns: [{ role: "user", parts: [{ text: "Hello there" }] }],
      turnComplete: true,
    });
    await live.until((m) => m.sessionResumptionUpdate);
    const parts = audioParts(live.messages);
    expect(parts.length).toBeGreaterThan(0);
    expect(parts.every((p) => p.inlineData.mimeType === "audio/pcm;rate=24000")).toBe(true);
    const bytes = parts.reduce((n, p) => n + Buffer.from(p.inlineData.data, "base64").length, 0);
    expect(bytes).toBeGreaterThan(24000); // more than half a second of speech
    expect(spokenText(live.messages)).toContain("Hello there");
    const order = live.messages.map((m) =>
      m.serverContent?.turnComplete ? "done" : m.sessionResumptionUpdate ? "handle" : "",
    );
    expect(order.filter(Boolean)).toEqual(["done", "handle"]);
    expect(live.messages.find((m) => m.sessionResumptionUpdate).sessionResumptionUpdate).toEqual({
      newHandle: expect.any(String),
      resumable: true,
    });
    session.close();
  });

  it("does not answer the session notes in brackets", async () => {
    const live = connect(await voiceToken());
    const session = await live.connected;
    session.sendClientContent({
      turns: [{ role: "user", parts: [{ text: "[session_started]" }] }],
      turnComplete: true,
    });
    session.sendClientContent({
      turns: [{ role: "user", parts: [{ text: "ping" }] }],
      turnComplete: true,
    });
    await live.until((m) => m.serverContent?.turnComplete);
    expect(spokenText(live.messages)).toBe("You said: ping");
    session.close();
  });

  it("hears a spoken turn: input transcript, then the reply", async () => {
    const live = connect(await voiceToken());
    const session = await live.connected;
    session.sendRealtimeInput({
      audio: { data: speech(500, 700), mimeType: "audio/pcm;rate=16000" },
    });
    await live.until((m) => m.serverContent?.turnComplete);
    const heard = live.messages.find((m) => m.serverContent?.inputTranscription);
    expect(heard.serverContent.inputTranscription.text).toBe("What is on my screen?");
    expect(live.messages.indexOf(heard)).toBeLessThan(
      live.messages.findIndex((m) => m.serverContent?.modelTurn),
    );
    session.close();
  });

  it("calls a named tool when asked and speaks about the tool response", async () => {
    const live = connect(await voiceToken());
    const session = await live.connected;
    session.sendClientContent({
      turns: [
        { role: "user", parts: [{ text: 'call the point_at tool with {"label": "Share"}' }] },
      ],
      turnComplete: true,
    });
    const { toolCall } = await live.until((m) => m.toolCall);
    const [fn] = toolCall.functionCalls;
    expect(fn).toEqual({ id: expect.any(String), name: "point_at", args: { label: "Share" } });
    session.sendToolResponse({
      functionResponses: [{ id: fn.id, name: fn.name, response: { pointed: true } }],
    });
    await live.until((m) => m.serverContent?.turnComplete);
    expect(spokenText(live.messages)).toContain("point_at");
    session.close();
  });

  it.each([
    ["an unknown token", async () => "auth_tokens/made-up"],
    [
      "a token used once already",
      async () => {
        const token = await voiceToken();
        const first = connect(token);
        (await first.connected).close();
        return token;
      },
    ],
    ["an API key, which it never issues", async () => "plain-api-key", 1007],
  ])("refuses %s by closing after setup", async (_name, token, code = 1008) => {
    const live = connect(await token());
    const closed = await live.closed;
    expect(closed.code).toBe(code);
    expect(closed.reason).toMatch(/\w/);
    expect(live.messages).toEqual([]);
  });

  it("refuses a short-lived token on the method for API keys", async () => {
    const token = await voiceToken();
    const { WebSocket } = await import("ws");
    const path = "/ws/google.ai.generativelanguage.v1alpha.GenerativeService.BidiGenerateContent";
    const socket = new WebSocket(
      `${server.base.replace("http", "ws")}${path}?access_token=${token}`,
    );
    await new Promise((resolve) => socket.once("open", resolve));
    socket.send(JSON.stringify({ setup: { model: `models/${MODEL}` } }));
    const [code, reason] = await new Promise((resolve) =>
      socket.once("close", (c, r) => resolve([c, r.toString()])),
    );
    expect(code).toBe(1008);
    expect(reason).toMatch(/^Method doesn't allow unregistered callers/);
  });

  it("resumes with a handle it gave out and refuses one it did not", async () => {
    const first = connect(await voiceToken());
    const session = await first.connected;
    session.sendClientContent({
      turns: [{ role: "user", parts: [{ text: "remember me" }] }],
      turnComplete: true,
    });
    const { newHandle } = (await first.until((m) => m.sessionResumptionUpdate))
      .sessionResumptionUpdate;
    session.close();
    const resumed = connect(await voiceToken({ voiceName: "", resumptionHandle: newHandle }), {
      handle: newHandle,
    });
    (await resumed.connected).close();
    const stranger = connect(await voiceToken(), { handle: "resume_unknown" });
    expect((await stranger.closed).code).toBe(1007);
  });

  it("control sends server messages, closes connections and refuses the next ones", async () => {
    const live = connect(await voiceToken());
    await live.connected;
    await control(server, "realtime", { send: { goAway: { timeLeft: "5s" } } });
    expect((await live.until((m) => m.goAway)).goAway).toEqual({ timeLeft: "5s" });
    await control(server, "realtime", { close: 4001, reason: "test" });
    expect(await live.closed).toEqual({ code: 4001, reason: "test" });

    await control(server, "realtime", { refuse: 1 });
    const refused = connect(await voiceToken());
    expect((await refused.closed).code).toBe(1011);
    const next = connect(await voiceToken());
    (await next.connected).close();
  });

  it("logs opens, whole frames and closes, with the token masked", async () => {
    const token = await voiceToken();
    const live = connect(token);
    const session = await live.connected;
    const audio = speech(100, 0);
    session.sendRealtimeInput({ audio: { data: audio, mimeType: "audio/pcm;rate=16000" } });
    session.close();
    await live.closed;
    await vi.waitFor(
      async () => expect((await log(server)).realtime.some((e) => e.dir === "close")).toBe(true),
      { timeout: 10_000 },
    );
    // Only this connection: a close of the previous test's may arrive after the reset.
    const all = (await log(server)).realtime;
    const realtime = all.slice(all.findIndex((e) => e.dir === "open"));
    expect(realtime.map((e) => `${e.dir} ${e.type}`)).toEqual([
      "open open",
      "in setup",
      "out setupComplete",
      "in realtimeInput.audio",
      "close close",
    ]);
    expect(realtime[1].message.setup.model).toBe(`models/${MODEL}`);
    expect(realtime[3].message.realtimeInput.audio.data).toBe(audio);
    expect(JSON.stringify(realtime)).not.toContain(token.split("/")[1]);
  });
});
