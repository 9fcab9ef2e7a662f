import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  decodePcm16,
  outputStartBoundMs,
  outputUnavailableMessage,
  playbackGraceMs,
  speakHosted,
  stopHostedSpeech,
  usePlayerContextFactory,
  useSpeechSynthesis,
} from "../../src/features/voice/hostedSpeech";
import { contextRestMs } from "../../src/features/voice/contextOnDemand";
import { installFakeBridge, type FakeBridge } from "../fakeBridge";
import { FakeAudioContext, pcm } from "./fakeAudio";

let context: FakeAudioContext;
let bridge: FakeBridge;

interface Request {
  text: string;
  resolve: (bytes: Uint8Array) => void;
  reject: (error: unknown) => void;
}
let requests: Request[];

beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  context = new FakeAudioContext();
  usePlayerContextFactory(() => context as unknown as AudioContext);
  requests = [];
  useSpeechSynthesis(
    (text) =>
      new Promise((resolve, reject) => {
        requests.push({ text, resolve, reject });
      }),
  );
});

afterEach(() => {
  stopHostedSpeech();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = () => vi.advanceTimersByTimeAsync(0);
const emitted = (event: string) => emittedEvents.filter((e) => e.event === event);
let emittedEvents: Array<{ event: string; payload: unknown }> = [];
beforeEach(() => {
  emittedEvents = [];
  bridge.emit = async (event, payload) => {
    emittedEvents.push({ event, payload });
  };
});

const three = "The first sentence is here. The second sentence is here. The third one is here too.";

describe("speakHosted", () => {
  it("synthesises one piece ahead and schedules the pieces back to back", async () => {
    const spoken = speakHosted(three, "nova");
    await flush();
    expect(requests.map((r) => r.text)).toEqual(["The first sentence is here."]);
    context.currentTime = 1;
    requests[0]?.resolve(pcm(24000));
    await flush();
    // The second piece is asked for as soon as the first is scheduled, not before.
    expect(requests.map((r) => r.text)).toEqual([
      "The first sentence is here.",
      "The second sentence is here.",
    ]);
    expect(context.live().map((s) => s.startedAt)).toEqual([1.08]);
    requests[1]?.resolve(pcm(12000));
    await flush();
    requests[2]?.resolve(pcm(2400));
    await flush();
    expect(context.live().map((s) => s.startedAt)).toEqual([1.08, 2.08, 2.58]);
    expect(requests).toHaveLength(3);

    for (const source of context.live()) source.end();
    await expect(spoken).resolves.toBeUndefined();
    expect(emitted("tts-done")).toHaveLength(1);
    expect(emitted("merrowin:audio").at(-1)?.payload).toEqual({ level: 0 });
  });

  it("starts late pieces at the current time", async () => {
    const spoken = speakHosted(three, "nova");
    await flush();
    requests[0]?.resolve(pcm(2400));
    await flush();
    context.currentTime = 5;
    requests[1]?.resolve(pcm(2400));
    await flush();
    expect(context.live().map((s) => s.startedAt)).toEqual([0.08, 5]);
    requests[2]?.resolve(pcm(2400));
    await flush();
    for (const source of context.live()) source.end();
    await spoken;
  });

  it("fails on the first piece and leaves what played playing", async () => {
    const first = speakHosted("An earlier answer that is playing.", "nova");
    await flush();
    requests[0]?.resolve(pcm(2400));
    await flush();
    const second = speakHosted("A new answer that fails.", "nova");
    await flush();
    requests[1]?.reject(new Error("401"));
    await expect(second).rejects.toThrow("401");
    expect(context.live()).toHaveLength(1);
    context.live()[0]?.end();
    await first;
    expect(emitted("tts-done")).toHaveLength(1);
  });

  it("keeps the old answer audible until the new one has its first piece", async () => {
    const first = speakHosted("An earlier answer that is playing.", "nova");
    await flush();
    requests[0]?.resolve(pcm(2400));
    await flush();
    const oldSource = context.live()[0];
    const second = speakHosted("The newer answer is this one.", "nova");
    await flush();
    expect(oldSource?.stopped).toBe(false);
    requests[1]?.resolve(pcm(2400));
    await flush();
    expect(oldSource?.stopped).toBe(true);
    await first;
    // The stopped source's late end report belongs to an old generation and ends nothing.
    oldSource?.end();
    expect(emitted("tts-done")).toHaveLength(0);
    context.live()[0]?.end();
    await second;
    expect(emitted("tts-done")).toHaveLength(1);
  });

  it("a later piece that fails ends the answer after what is scheduled", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const spoken = speakHosted(three, "nova");
    await flush();
    requests[0]?.resolve(pcm(2400));
    await flush();
    requests[1]?.reject(new Error("500"));
    await flush();
    expect(warn).toHaveBeenCalledWith("[tts] chunk synth failed mid-answer:", expect.any(Error));
    expect(requests).toHaveLength(2);
    expect(emitted("tts-done")).toHaveLength(0);
    context.live()[0]?.end();
    await spoken;
    expect(emitted("tts-done")).toHaveLength(1);
  });

  it("stop ends at once, resolves the call without tts-done, and the next answer works", async () => {
    const spoken = speakHosted(three, "nova");
    await flush();
    requests[0]?.resolve(pcm(2400));
    await flush();
    stopHostedSpeech();
    await expect(spoken).resolves.toBeUndefined();
    expect(context.live()).toEqual([]);
    // The piece in flight arrives after the stop and is not scheduled.
    requests[1]?.resolve(pcm(2400));
    await flush();
    expect(context.live()).toEqual([]);
    expect(emitted("tts-done")).toHaveLength(0);

    const again = speakHosted("Short.", "nova");
    await flush();
    requests[2]?.resolve(pcm(2400));
    await flush();
    context.live()[0]?.end();
    await again;
    expect(emitted("tts-done")).toHaveLength(1);
  });

  it("a stop while the first piece is synthesised keeps the answer silent", async () => {
    const spoken = speakHosted(three, "nova");
    await flush();
    stopHostedSpeech();
    requests[0]?.resolve(pcm(2400));
    await expect(spoken).resolves.toBeUndefined();
    expect(context.sources).toEqual([]);
    expect(requests).toHaveLength(1);
  });

  // The older answer's piece returning first was the fault: it played and the newer was dropped.
  it.each([
    { order: "the older piece returns first", returns: [0, 1] },
    { order: "the newer piece returns first", returns: [1, 0] },
  ])("of two answers asked together, the newer one is heard when $order", async ({ returns }) => {
    const playing = speakHosted("An answer that is already playing.", "nova");
    await flush();
    requests[0]?.resolve(pcm(2400));
    await flush();
    const earlier = context.live()[0];
    const older = speakHosted("The older answer is this one.", "nova");
    const newer = speakHosted("The newer answer is this one.", "nova");
    await flush();
    const asked = { 0: requests[1], 1: requests[2] } as Record<number, Request | undefined>;
    expect(asked[0]?.text).toBe("The older answer is this one.");
    expect(asked[1]?.text).toBe("The newer answer is this one.");

    // The older answer's audio is 2400 samples long, the newer one's 4800.
    const answer = (which: number | undefined) =>
      asked[which ?? 0]?.resolve(pcm(2400 * ((which ?? 0) + 1)));
    answer(returns[0]);
    await flush();
    if (returns[0] === 0) {
      // The older answer's audio is dropped; what played goes on until the newer one is ready.
      await expect(older).resolves.toBeUndefined();
      expect(earlier?.stopped).toBe(false);
      expect(context.live()).toEqual([earlier]);
    }
    answer(returns[1]);
    await flush();
    await expect(older).resolves.toBeUndefined();
    await expect(playing).resolves.toBeUndefined();
    expect(earlier?.stopped).toBe(true);
    const heard = context.live();
    expect(heard.map((source) => source.buffer?.length)).toEqual([4800]);
    heard[0]?.end();
    await newer;
    expect(emitted("tts-done")).toHaveLength(1);
  });

  it("a stop after two calls keeps both silent", async () => {
    const older = speakHosted("The older answer is this one.", "nova");
    const newer = speakHosted("The newer answer is this one.", "nova");
    await flush();
    stopHostedSpeech();
    requests[1]?.resolve(pcm(2400));
    requests[0]?.resolve(pcm(2400));
    await expect(newer).resolves.toBeUndefined();
    await expect(older).resolves.toBeUndefined();
    expect(context.sources).toEqual([]);
  });

  // The engine keeps a context suspended (its resume pending) while it may not play sound.
  it("fails when the output does not start within its bound, so the caller can fall back", async () => {
    context.state = "suspended";
    context.resume = () => new Promise<void>(() => undefined);
    const spoken = speakHosted("An answer that cannot play.", "nova");
    const outcome = spoken.then(
      () => "resolved",
      (error: Error) => error.message,
    );
    await flush();
    requests[0]?.resolve(pcm(2400));
    await vi.advanceTimersByTimeAsync(outputStartBoundMs - 1);
    expect(await Promise.race([outcome, Promise.resolve("pending")])).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(outputUnavailableMessage);
    expect(context.sources).toEqual([]);
    expect(emitted("tts-done")).toHaveLength(0);
  });

  it("ends an answer whose sources never report their end, a grace after they should have", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const spoken = speakHosted("One piece that plays a tenth of a second.", "nova");
    await flush();
    requests[0]?.resolve(pcm(2400));
    await flush();
    const [source] = context.live();
    // Scheduled at 0.08 s for 0.1 s; the context's clock stands still.
    await vi.advanceTimersByTimeAsync(180 + playbackGraceMs - 1);
    expect(emitted("tts-done")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await expect(spoken).resolves.toBeUndefined();
    expect(source?.stopped).toBe(true);
    expect(warn).toHaveBeenCalledWith("[tts] playback did not end in time; ending it");
    source?.end();
    expect(emitted("tts-done")).toHaveLength(1);
  });

  // A running context renders silence all the time, and a suspended one keeps every source it
  // played: between answers the output is closed, and the next answer opens a new one.
  it("the output closes a moment after an answer ended or was stopped; the next opens anew", async () => {
    const made: FakeAudioContext[] = [];
    usePlayerContextFactory(() => {
      made.push(new FakeAudioContext());
      return made.at(-1) as unknown as AudioContext;
    });
    const first = speakHosted("One piece.", "nova");
    await flush();
    requests[0]?.resolve(pcm(2400));
    await flush();
    made[0]?.live()[0]?.end();
    await first;
    await vi.advanceTimersByTimeAsync(contextRestMs - 1);
    expect(made[0]?.state).toBe("running");
    await vi.advanceTimersByTimeAsync(1);
    expect(made[0]?.state).toBe("closed");

    const second = speakHosted(three, "nova");
    await flush();
    requests[1]?.resolve(pcm(2400));
    await flush();
    expect(made).toHaveLength(2);
    expect(made[1]?.sources).toHaveLength(1);
    // A third answer within the moment keeps the same output.
    stopHostedSpeech();
    await second;
    const third = speakHosted("Another piece.", "nova");
    await flush();
    requests[3]?.resolve(pcm(2400));
    await flush();
    expect(made).toHaveLength(2);
    stopHostedSpeech();
    await third;
    await vi.advanceTimersByTimeAsync(contextRestMs);
    expect(made[1]?.state).toBe("closed");
  });

  it("resumes a suspended context; blank text speaks nothing", async () => {
    context.state = "suspended";
    await speakHosted("   ", "nova");
    expect(requests).toEqual([]);
    const spoken = speakHosted("One piece.", "nova");
    await flush();
    requests[0]?.resolve(pcm(10));
    await flush();
    expect(context.resumed).toBe(1);
    context.live()[0]?.end();
    await spoken;
  });
});

describe("decodePcm16", () => {
  it("reads little-endian samples over 32768 into at least one frame", () => {
    const fake = new FakeAudioContext() as unknown as BaseAudioContext;
    const bytes = new Uint8Array([0x00, 0x80, 0xff, 0x7f, 0x00, 0x40, 0x01]);
    const buffer = decodePcm16(fake, bytes);
    expect(Array.from(buffer.getChannelData(0))).toEqual([-1, 32767 / 32768, 0.5]);
    expect(buffer.sampleRate).toBe(24000);
    expect(decodePcm16(fake, new Uint8Array(0)).length).toBe(1);
  });
});
