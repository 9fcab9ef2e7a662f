import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  closeMicrophone,
  isRecording,
  keepMicrophoneOpen,
  microphoneReady,
  openMicrophone,
  releasePointer,
  speakNative,
  startRecorder,
  stopAllSpeech,
  stopRecorder,
  takePreRoll,
  startPreRoll,
  stopPreRoll,
} from "../../src/features/voice";
import { keepWakeAudio, useWorkletAddress } from "../../src/features/voice/preRoll";
import { stopTailMs } from "../../src/features/voice/microphone";
import { installFakeBridge } from "../fakeBridge";
import { FakeAnalyser } from "./fakeAudio";

class FakeTrack extends EventTarget {
  readyState: "live" | "ended" = "live";
  clones: FakeTrack[] = [];
  clone() {
    const copy = new FakeTrack();
    this.clones.push(copy);
    return copy;
  }
  stop() {
    this.readyState = "ended";
  }
  end() {
    this.readyState = "ended";
    this.dispatchEvent(new Event("ended"));
  }
}

class FakeStream {
  constructor(readonly tracks: FakeTrack[]) {}
  getAudioTracks() {
    return this.tracks;
  }
  getTracks() {
    return this.tracks;
  }
}

class FakeRecorder extends EventTarget {
  static last: FakeRecorder | null = null;
  static recorded: BlobPart = "abc";
  state: "inactive" | "recording" = "inactive";
  mimeType = "audio/mp4";
  constructor(readonly stream: FakeStream) {
    super();
    FakeRecorder.last = this;
  }
  start() {
    this.state = "recording";
  }
  stop() {
    if (this.state === "inactive") throw new DOMException("not recording", "InvalidStateError");
    this.state = "inactive";
    const data = Object.assign(new Event("dataavailable"), {
      data: new Blob([FakeRecorder.recorded]),
    });
    const empty = Object.assign(new Event("dataavailable"), { data: new Blob([]) });
    setTimeout(() => {
      this.dispatchEvent(data);
      this.dispatchEvent(empty);
      this.dispatchEvent(new Event("stop"));
    }, 5);
  }
}

class FakeScriptProcessor {
  onaudioprocess: ((event: { inputBuffer: { getChannelData(): Float32Array } }) => void) | null =
    null;
  connected: unknown[] = [];
  connect(to: unknown) {
    this.connected.push(to);
  }
  disconnect() {
    this.connected = [];
  }
}

class FakeMicContext {
  static made: FakeMicContext[] = [];
  sampleRate = 48000;
  closed = false;
  state: "running" | "suspended" = "running";
  constructor(readonly options?: AudioContextOptions) {
    this.sampleRate = options?.sampleRate ?? 48000;
    FakeMicContext.made.push(this);
  }
  async resume() {
    this.state = "running";
  }
  async suspend() {
    this.state = "suspended";
  }
  destination = {};
  processors: FakeScriptProcessor[] = [];
  audioWorklet = {
    addModule: async () => {
      throw new Error("no worklets here");
    },
  };
  sources: FakeTrack[] = [];
  createMediaStreamSource(stream: FakeStream) {
    this.sources.push(...stream.tracks);
    return { connect() {}, disconnect() {} };
  }
  createAnalyser() {
    return new FakeAnalyser();
  }
  createScriptProcessor() {
    const processor = new FakeScriptProcessor();
    this.processors.push(processor);
    return processor;
  }
  async close() {
    this.closed = true;
  }
}

let tracks: FakeTrack[];
let getUserMedia: ReturnType<typeof vi.fn>;
let mediaDevices: EventTarget & { getUserMedia: ReturnType<typeof vi.fn> };

beforeEach(() => {
  vi.useFakeTimers();
  installFakeBridge();
  tracks = [];
  FakeMicContext.made = [];
  FakeRecorder.recorded = "abc";
  getUserMedia = vi.fn(async () => {
    const track = new FakeTrack();
    tracks.push(track);
    return new FakeStream([track]);
  });
  mediaDevices = Object.assign(new EventTarget(), { getUserMedia });
  vi.stubGlobal("navigator", { mediaDevices });
  vi.stubGlobal("AudioContext", FakeMicContext);
  vi.stubGlobal("MediaStream", FakeStream);
  vi.stubGlobal("MediaRecorder", FakeRecorder);
  useWorkletAddress(async () => "worklet.js");
});

afterEach(() => {
  closeMicrophone();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the shared microphone", () => {
  it("opens once for concurrent callers, asking for 48 kHz", async () => {
    await Promise.all([openMicrophone(), openMicrophone(), openMicrophone()]);
    // One capture of the device; the level meter and the pre-roll listen to a clone of it.
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(getUserMedia).toHaveBeenCalledWith({ audio: { sampleRate: 48000 } });
    expect(microphoneReady()).toBe(true);
    await openMicrophone();
    expect(getUserMedia).toHaveBeenCalledTimes(1);
  });

  it("closes when its track ends and opens afresh next time", async () => {
    await openMicrophone();
    await startPreRoll();
    tracks[0]?.end();
    expect(microphoneReady()).toBe(false);
    expect(FakeMicContext.made[0]?.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(tracks[0]?.clones[0]?.readyState).toBe("ended");
    await openMicrophone();
    expect(getUserMedia).toHaveBeenCalledTimes(2);
  });

  it("kept open, it opens a microphone that appears after start-up", async () => {
    const noDevice = new DOMException("no device", "NotFoundError");
    getUserMedia.mockRejectedValueOnce(noDevice);
    const stop = keepMicrophoneOpen();
    await vi.advanceTimersByTimeAsync(0);
    expect(microphoneReady()).toBe(false);
    mediaDevices.dispatchEvent(new Event("devicechange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(microphoneReady()).toBe(true);
    const calls = getUserMedia.mock.calls.length;
    // Open already: another device changes nothing.
    mediaDevices.dispatchEvent(new Event("devicechange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(getUserMedia.mock.calls.length).toBe(calls);
    // Unplugged, then plugged in again after the page stopped keeping it: stays closed.
    tracks[0]?.end();
    stop();
    mediaDevices.dispatchEvent(new Event("devicechange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(microphoneReady()).toBe(false);
  });

  it("passes a refusal on, and the next open tries again", async () => {
    getUserMedia.mockRejectedValueOnce(new DOMException("denied", "NotAllowedError"));
    await expect(startRecorder()).rejects.toThrow("denied");
    await openMicrophone();
    expect(microphoneReady()).toBe(true);
  });
});

describe("the recorder", () => {
  it("records the kept capture and gives one typed blob of the non-empty pieces", async () => {
    await startRecorder();
    await startRecorder();
    const recorder = FakeRecorder.last;
    expect(recorder?.stream.tracks[0]).toBe(tracks[0]);
    const stopped = stopRecorder();
    await vi.advanceTimersByTimeAsync(stopTailMs + 10);
    const blob = await stopped;
    expect(blob.type).toBe("audio/mp4");
    expect(await blob.text()).toBe("abc");
    // Kept open for the next recording.
    expect(tracks[0]?.readyState).toBe("live");
    expect(microphoneReady()).toBe(true);
  });

  it("listens through a clone of the recorder's track, and closing stops both", async () => {
    await startRecorder();
    const recorded = tracks[0]!;
    const clone = recorded.clones[0];
    // WebKitGTK spoils the recording when the recorded track also feeds an audio graph.
    expect(FakeRecorder.last?.stream.tracks[0]).toBe(recorded);
    expect(FakeMicContext.made.flatMap((context) => context.sources)).toEqual([clone]);
    const stopped = stopRecorder();
    await vi.advanceTimersByTimeAsync(stopTailMs + 10);
    expect((await stopped).size).toBe(3);
    await startPreRoll();
    expect(FakeMicContext.made.at(-1)?.sources).toEqual([clone]);
    closeMicrophone();
    expect([recorded.readyState, clone?.readyState]).toEqual(["ended", "ended"]);
  });

  it("mends the container of an MP4 recording before giving it", async () => {
    const box = (type: string, size: number) => {
      const bytes = new Uint8Array(size);
      new DataView(bytes.buffer).setUint32(0, size);
      bytes.set(
        Array.from(type, (c) => c.charCodeAt(0)),
        4,
      );
      return bytes;
    };
    const fileType = box("ftyp", 16);
    const movie = box("moov", 8);
    FakeRecorder.recorded = new Uint8Array([...fileType, ...fileType, ...movie]);
    await startRecorder();
    const stopped = stopRecorder();
    await vi.advanceTimersByTimeAsync(stopTailMs + 10);
    const blob = await stopped;
    expect(blob.type).toBe("audio/mp4");
    expect(Array.from(new Uint8Array(await blob.arrayBuffer()))).toEqual([...fileType, ...movie]);
  });

  // A short recording would lose its only fragment, a long one the fragment open at the stop.
  it.each([300, 2500])("stopped at %i ms, runs on for stopTailMs, then gives it", async (at) => {
    await startRecorder();
    await vi.advanceTimersByTimeAsync(at);
    let blob: Blob | null = null;
    void stopRecorder().then((b) => (blob = b));
    expect(isRecording()).toBe(false);
    await vi.advanceTimersByTimeAsync(stopTailMs - 1);
    expect(FakeRecorder.last?.state).toBe("recording");
    await vi.advanceTimersByTimeAsync(10);
    expect(FakeRecorder.last?.state).toBe("inactive");
    expect(await (blob as Blob | null)?.text()).toBe("abc");
  });

  it("gives an empty blob when nothing was recording", async () => {
    const blob = await stopRecorder();
    expect(blob.size).toBe(0);
  });
});

describe("the pre-roll", () => {
  it("listens on a 16 kHz context of its own, falling back to a script processor", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await Promise.all([startPreRoll(), startPreRoll()]);
    // Its own context only: the meter's exists only while a recording listens.
    const [context] = FakeMicContext.made;
    expect(FakeMicContext.made).toHaveLength(1);
    expect(context?.options).toEqual({ sampleRate: 16000 });
    expect(context?.processors).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith(
      "[preroll] worklet failed, using ScriptProcessor:",
      expect.any(Error),
    );
    const processor = context?.processors[0];
    expect(processor?.connected).toEqual([context?.destination]);
    for (let i = 0; i < 10; i += 1) {
      processor?.onaudioprocess?.({
        inputBuffer: { getChannelData: () => new Float32Array(2048).fill(0.5) },
      });
    }
    expect(takePreRoll(1000)).toHaveLength(16000);
    stopPreRoll();
    expect(takePreRoll()).toHaveLength(0);
    // Its context goes with it; the microphone stays open.
    expect(context?.closed).toBe(true);
    expect(microphoneReady()).toBe(true);
  });

  it("leaves nothing running when stopped while it was starting", async () => {
    let finish: () => void = () => undefined;
    useWorkletAddress(() => new Promise((resolve) => (finish = () => resolve("worklet.js"))));
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await openMicrophone();
    const started = startPreRoll();
    await vi.advanceTimersByTimeAsync(0);
    stopPreRoll();
    finish();
    await started;
    const context = FakeMicContext.made[0];
    expect(context?.processors).toHaveLength(0);
    expect(context?.closed).toBe(true);
  });
});

describe("the wake's audio", () => {
  const base64Of = (samples: Int16Array) =>
    Buffer.from(new Uint8Array(samples.buffer)).toString("base64");

  it("goes in front of what the pre-roll's capture adds, and out as that adds more", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const heard = Int16Array.from({ length: 32000 }, (_, i) => ((i * 37) % 65536) - 32768);
    keepWakeAudio(base64Of(heard));
    expect(Array.from(takePreRoll(2000))).toEqual(Array.from(heard));
    await startPreRoll();
    const processor = FakeMicContext.made[0]?.processors[0];
    const capture = (samples: number) =>
      processor?.onaudioprocess?.({
        inputBuffer: { getChannelData: () => new Float32Array(samples).fill(0.5) },
      });
    capture(8000);
    const taken = takePreRoll(2500);
    expect(taken).toHaveLength(40000);
    expect(Array.from(taken.subarray(0, 32000))).toEqual(Array.from(heard));
    expect(taken[32000]).toBe(Math.trunc(0.5 * 32767));
    // Over 2.5 s, the oldest of the wake's audio gives way a small block at a time.
    capture(8000);
    const later = takePreRoll(2500);
    const kept = later.length - 16000;
    expect(kept).toBeGreaterThan(32000 - 8000 - 1024);
    expect(Array.from(later.subarray(0, kept))).toEqual(Array.from(heard.subarray(32000 - kept)));
    stopPreRoll();
    expect(takePreRoll()).toHaveLength(0);
  });

  it.each([
    ["nothing", ""],
    ["text that is not base64", "<img src=x>"],
    ["a cut-off line", "AAAAA"],
    ["more than 2.5 s", "A".repeat(106672)],
  ])("leaves the buffer empty for %s", (_name, payload) => {
    keepWakeAudio(base64Of(new Int16Array([1, 2, 3, 4])));
    keepWakeAudio(payload);
    expect(takePreRoll(2500)).toHaveLength(0);
  });
});

describe("the level meter", () => {
  it("has an audio context only while a recording listens, and closes it after", async () => {
    await openMicrophone();
    expect(FakeMicContext.made).toHaveLength(0);
    await startRecorder();
    await vi.advanceTimersByTimeAsync(0);
    const [meter] = FakeMicContext.made;
    expect(meter?.closed).toBe(false);
    // Fed by the clone, never by the recorded track.
    expect(meter?.sources).toEqual([tracks[0]?.clones[0]]);
    const stopped = stopRecorder();
    expect(meter?.closed).toBe(true);
    await vi.advanceTimersByTimeAsync(stopTailMs + 10);
    await stopped;
    expect(FakeMicContext.made).toHaveLength(1);
  });

  it("is left out when its context cannot be made, and the recording goes on", async () => {
    vi.stubGlobal("AudioContext", function () {
      throw new Error("no audio");
    });
    await startRecorder();
    await vi.advanceTimersByTimeAsync(0);
    const stopped = stopRecorder();
    await vi.advanceTimersByTimeAsync(stopTailMs + 10);
    expect(await (await stopped).text()).toBe("abc");
  });
});

describe("speech helpers", () => {
  it("native speech sends the trimmed text; stop all stops both voices", async () => {
    const bridge = installFakeBridge();
    await speakNative("   ");
    await speakNative("  Hello there ");
    await stopAllSpeech();
    expect(bridge.calls).toEqual([
      { name: "desk_speak", args: { text: "Hello there" } },
      { name: "desk_stop_speak", args: undefined },
    ]);
  });

  it("releasing the pointer lets the buddy go, then shows idle", async () => {
    const bridge = installFakeBridge();
    const seen: Array<[string, unknown]> = [];
    bridge.emit = async (event, payload) => {
      seen.push([event, payload]);
    };
    releasePointer();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([
      ["merrowin:point-release", {}],
      ["merrowin:mode", { mode: "idle" }],
    ]);
  });
});
