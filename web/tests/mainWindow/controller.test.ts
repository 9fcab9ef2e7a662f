import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { copyDefaultSettings, type AppSettings } from "../../src/foundation/settings";
import {
  MainController,
  type ControllerDeps,
  type LiveModule,
} from "../../src/features/mainWindow/controller";

let live = false;
let settings: AppSettings;
let diag: string[];
let deps: ControllerDeps;
let audio: Blob | null;
let liveModule: LiveModule & { started: Array<Parameters<LiveModule["startLiveConversation"]>[0]> };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(10_000);
  live = false;
  settings = { ...copyDefaultSettings(), liveConversation: false };
  diag = [];
  audio = new Blob(["voice"]);
  liveModule = {
    started: [],
    startLiveConversation: vi.fn(async (options) => {
      liveModule.started.push(options);
      live = true;
      return true;
    }),
    stopLiveConversation: vi.fn(async () => {
      live = false;
    }),
  };
  deps = {
    now: () => Date.now(),
    emitMode: vi.fn(),
    emitPointRelease: vi.fn(),
    emitCardEnded: vi.fn(),
    diag: (scope, message) => diag.push(`${scope}: ${message}`),
    settings: () => settings,
    signedIn: () => true,
    voice: {
      stopAllSpeech: vi.fn(),
      playEarcon: vi.fn(),
      startRecorder: vi.fn(async () => undefined),
      stopRecorder: vi.fn(async () => audio),
      releasePointer: vi.fn(),
      keepWakeAudio: vi.fn(),
      startPreRoll: vi.fn(),
      stopPreRoll: vi.fn(),
      isLiveActive: () => live,
    },
    windows: { overlaysExist: vi.fn(async () => true), openOverlays: vi.fn(async () => undefined) },
    turn: {
      runVoiceTurn: vi.fn(async () => ({
        transcript: "what is this",
        answer: "A chart.",
        pending: false,
      })),
      runTextTurn: vi.fn(async (text: string) => ({
        answer: `You asked ${text}`,
        actionOutcome: "Opened Files.",
        pending: true,
      })),
      runPendingPlan: vi.fn(async () => ({ answer: "Done." })),
      cancelPendingPlan: vi.fn(),
    },
    loadLive: async () => liveModule,
    wake: {
      preauth: vi.fn(async () => "authorized"),
      start: vi.fn(async () => undefined),
      stop: vi.fn(async () => undefined),
    },
  };
});

afterEach(() => vi.useRealTimers());

const tick = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe("recording", () => {
  it("a hold records until released and sends the audio as a voice turn", async () => {
    const c = new MainController(deps);
    await c.startRecording("hold");
    expect(c.state.recording).toBe("hold");
    expect(deps.emitMode).toHaveBeenCalledWith("listening");
    await c.startRecording("toggle");
    expect(c.state.recording).toBe("hold");
    await c.releaseHold();
    expect(c.state.recording).toBeNull();
    expect(c.state.lines.map((l) => [l.role, l.text])).toEqual([
      ["user", "what is this"],
      ["assistant", "A chart."],
    ]);
    expect(c.state.busy).toBe(false);
    expect(c.state.summoned).toBe(true);
  });

  it("releasing the hold key leaves a hands-free recording running", async () => {
    const c = new MainController(deps);
    await c.startRecording("toggle");
    await c.releaseHold();
    expect(c.state.recording).toBe("toggle");
  });

  it("holding for 30 s sends as if released", async () => {
    const c = new MainController(deps);
    await c.startRecording("hold");
    await tick(29_999);
    expect(c.state.recording).toBe("hold");
    await tick(1);
    expect(c.state.recording).toBeNull();
    expect(deps.turn.runVoiceTurn).toHaveBeenCalledTimes(1);
  });

  it("is busy from the release on, while the recording still comes out", async () => {
    const c = new MainController(deps);
    let release: (blob: Blob) => void = () => undefined;
    deps.voice.stopRecorder = vi.fn(() => new Promise<Blob>((resolve) => (release = resolve)));
    await c.startRecording("hold");
    const finished = c.finishRecording();
    expect(c.state).toMatchObject({ recording: null, busy: true });
    release(new Blob([]));
    await finished;
    expect(c.state.busy).toBe(false);
    expect(deps.emitMode).toHaveBeenLastCalledWith("idle");
  });

  it("an empty recording goes idle without a turn; a refused microphone says so", async () => {
    const c = new MainController(deps);
    audio = new Blob([]);
    await c.startRecording("toggle");
    await c.finishRecording();
    expect(deps.turn.runVoiceTurn).not.toHaveBeenCalled();
    expect(deps.emitMode).toHaveBeenLastCalledWith("idle");
    deps.voice.startRecorder = vi.fn(async () => {
      throw new Error("Permission denied");
    });
    await c.startRecording("hold");
    expect(c.state.recording).toBeNull();
    expect(c.state.lines.at(-1)?.text).toBe("Mic error: Permission denied");
    await tick(30_000);
    expect(deps.turn.runVoiceTurn).not.toHaveBeenCalled();
  });

  it("a failing turn adds its error and clears the pending plan", async () => {
    const c = new MainController(deps);
    await c.askTyped("open files");
    expect(c.state.pending).toBe(true);
    deps.turn.runVoiceTurn = vi.fn(async () => {
      throw new Error("Network down");
    });
    await c.startRecording("toggle");
    await c.finishRecording();
    expect(c.state.pending).toBe(false);
    expect(c.state.lines.at(-1)?.text).toBe("Error: Network down");
  });
});

describe("typed questions and plans", () => {
  it("asks the trimmed entry, ignores empty text and a second ask while busy", async () => {
    const c = new MainController(deps);
    c.setEntry("  where is save  ");
    const first = c.askTyped();
    await c.askTyped("again");
    await c.askTyped("   ");
    await first;
    expect(deps.turn.runTextTurn).toHaveBeenCalledTimes(1);
    expect(deps.turn.runTextTurn).toHaveBeenCalledWith("where is save");
    expect(c.state.lines.map((l) => l.text)).toEqual([
      "where is save",
      "You asked where is save",
      "Opened Files.",
    ]);
    expect(c.entryText).toBe("");
  });

  it("go ahead runs the plan; cancel says so", async () => {
    const c = new MainController(deps);
    await c.askTyped("quit it");
    await c.goAhead();
    expect(c.state.lines.at(-1)?.text).toBe("Done.");
    await c.askTyped("quit it");
    c.cancelPlan();
    expect(c.state.pending).toBe(false);
    expect(c.state.lines.at(-1)?.text).toBe("Okay, cancelled.");
  });
});

describe("hands-free and live", () => {
  it("starts live with the last six lines when live conversation is on, else records", async () => {
    const c = new MainController(deps);
    for (const text of ["a", "b", "c", "d"]) await c.askTyped(text);
    settings.liveConversation = true;
    await c.toggleHandsFree();
    expect(c.state.live).toBe(true);
    expect(liveModule.started[0]?.history).toHaveLength(6);
    expect(liveModule.started[0]?.trigger).toBe("manual");
    expect(deps.wake.stop).toHaveBeenCalled();
    liveModule.started[0]?.callbacks.onTranscript({ role: "user", text: "hello there" });
    expect(c.state.lines.at(-1)).toMatchObject({ role: "user", text: "hello there" });
    await c.toggleHandsFree();
    expect(liveModule.stopLiveConversation).toHaveBeenCalledWith("user");
    liveModule.started[0]?.callbacks.onEnd("error", "socket closed");
    expect(c.state.live).toBe(false);
    expect(c.state.lines.at(-1)?.text).toBe("Live session ended: socket closed");
    settings.liveConversation = false;
    await c.toggleHandsFree();
    expect(c.state.recording).toBe("toggle");
    await c.toggleHandsFree();
    expect(c.state.recording).toBeNull();
  });

  it("falls back to a recording when live cannot start", async () => {
    settings.liveConversation = true;
    liveModule.startLiveConversation = vi.fn(async () => false);
    const c = new MainController(deps);
    await c.toggleHandsFree();
    expect(c.state.live).toBe(false);
    expect(c.state.recording).toBe("toggle");
  });

  it("stop-all cancels a recording without sending it", async () => {
    const c = new MainController(deps);
    await c.startRecording("toggle");
    c.stopAll();
    await tick(0);
    expect(c.state.recording).toBeNull();
    expect(deps.turn.runVoiceTurn).not.toHaveBeenCalled();
    expect(deps.voice.releasePointer).toHaveBeenCalled();
  });
});

describe("wake phrase", () => {
  it("arms with the test flag; a refused consent becomes speech_<answer>", async () => {
    const c = new MainController(deps);
    c.setWakeTesting(true);
    c.startWake();
    await tick(0);
    expect(deps.wake.start).toHaveBeenCalledWith(true);
    deps.wake.preauth = vi.fn(async () => "denied");
    c.startWake();
    await tick(0);
    expect(c.state.wakeError).toBe("speech_denied");
    deps.wake.preauth = vi.fn(async () => {
      throw new Error("no helper");
    });
    c.startWake();
    await tick(0);
    expect(c.state.wakeError).toBe("no helper");
  });

  it("opens the microphone only once the user allowed listening", async () => {
    settings.liveConversation = true;
    let answer: (word: string) => void = () => undefined;
    deps.wake.preauth = vi.fn(() => new Promise<string>((resolve) => (answer = resolve)));
    const c = new MainController(deps);
    c.startWake();
    await tick(0);
    expect(deps.voice.startPreRoll).not.toHaveBeenCalled();
    expect(deps.wake.start).not.toHaveBeenCalled();
    answer("denied");
    await tick(0);
    expect(deps.voice.startPreRoll).not.toHaveBeenCalled();
    expect(deps.wake.start).not.toHaveBeenCalled();
    expect(c.state.wakeError).toBe("speech_denied");
    c.startWake();
    await tick(0);
    answer("authorized");
    await tick(0);
    expect(deps.wake.start).toHaveBeenCalledTimes(1);
    // Armed, the page captures nothing: the helper keeps the audio up to the wake.
    expect(deps.voice.startPreRoll).not.toHaveBeenCalled();
  });

  it("opens a live session with the helper's audio and captures only while it connects", async () => {
    settings.liveConversation = true;
    const calls: string[] = [];
    deps.voice.keepWakeAudio = vi.fn((audio: string) => calls.push(`keep ${audio}`));
    deps.voice.startPreRoll = vi.fn(() => calls.push("capture"));
    deps.voice.stopPreRoll = vi.fn(() => calls.push("stop"));
    liveModule.startLiveConversation = vi.fn(async (options) => {
      calls.push(`live ${options.trigger}`);
      live = true;
      return true;
    });
    const c = new MainController(deps);
    c.startWake();
    await tick(0);
    calls.length = 0;
    await c.onWake("AAAA");
    expect(calls).toEqual(["keep AAAA", "capture", "live wake", "stop"]);
  });

  it.each<[string, () => void, string]>([
    ["recording", () => undefined, "fired but a session is already active"],
    ["speaking", () => undefined, "suppressed: mode=speaking"],
    ["grace", () => undefined, "suppressed: within post-answer grace"],
  ])("is ignored while %s", async (situation, _setup, line) => {
    const c = new MainController(deps);
    c.startWake();
    if (situation === "recording") await c.startRecording("toggle");
    if (situation === "speaking") c.setMode("speaking");
    if (situation === "grace") {
      c.noteTtsDone();
      await tick(1_000);
    }
    await c.onWake();
    expect(diag).toContain(`wake: ${line}`);
  });

  it("is accepted 1.3 s after an answer and records with auto-stop", async () => {
    const c = new MainController(deps);
    c.startWake();
    c.noteTtsDone();
    await tick(1_300);
    await c.onWake();
    expect(diag).toContain("wake: fired - opening session");
    expect(c.state.recording).toBe("toggle");
    expect(c.state.lastWakeAt).toBe(Date.now());
  });

  it("silence alone ends the wake recording after 2 s and drops it", async () => {
    const c = new MainController(deps);
    c.startWake();
    await c.onWake();
    await tick(2_000);
    expect(c.state.recording).toBe("toggle");
    await tick(250);
    expect(c.state.recording).toBeNull();
    expect(deps.turn.runVoiceTurn).not.toHaveBeenCalled();
  });

  it("levels reach the auto-stop without rendering the page again", async () => {
    const c = new MainController(deps);
    const renders = vi.fn();
    c.subscribe(renders);
    for (let i = 0; i < 60; i += 1) c.setLevel(i % 2 ? 0.3 : 0.01);
    expect(renders).not.toHaveBeenCalled();
  });

  it("speech of two loud ticks is sent after 1.2 s of quiet", async () => {
    const c = new MainController(deps);
    c.startWake();
    await c.onWake();
    c.setLevel(0.3);
    await tick(1_000);
    c.setLevel(0.01);
    await tick(1_000);
    expect(c.state.recording).toBe("toggle");
    await tick(250);
    expect(c.state.recording).toBeNull();
    expect(deps.turn.runVoiceTurn).toHaveBeenCalledTimes(1);
  });

  it("retries mic errors after 2, 5, 15 and 30 s, then keeps the error", async () => {
    const c = new MainController(deps);
    c.startWake();
    await tick(0);
    const arms = () => (deps.wake.preauth as ReturnType<typeof vi.fn>).mock.calls.length;
    expect(arms()).toBe(1);
    for (const delay of [2_000, 5_000, 15_000, 30_000]) {
      c.onWakeError("mic_unavailable busy");
      expect(c.state.wakeError).toBe("mic_unavailable busy");
      const before = arms();
      await tick(delay - 1);
      expect(arms()).toBe(before);
      await tick(1);
      expect(arms()).toBe(before + 1);
    }
    const before = arms();
    c.onWakeError("mic_unavailable busy");
    await tick(60_000);
    expect(arms()).toBe(before);
    expect(c.state.wakeError).toBe("mic_unavailable busy");
  });

  it("a ready state starts the delays again at 2 s; helper_exited is retried quietly", async () => {
    const c = new MainController(deps);
    c.startWake();
    await tick(0);
    c.onWakeError("helper_exited");
    expect(c.state.wakeError).toBeNull();
    await tick(2_000);
    c.onWakeError("helper_exited");
    c.onWakeState("ready");
    expect(diag).toContain("wake: state: ready");
    const arms = (deps.wake.preauth as ReturnType<typeof vi.fn>).mock.calls.length;
    c.onWakeError("recognition_failing x");
    await tick(2_000);
    expect((deps.wake.preauth as ReturnType<typeof vi.fn>).mock.calls.length).toBe(arms + 1);
    c.onWakeState("asset_progress 40");
    expect(diag).not.toContain("wake: state: asset_progress 40");
  });

  // The assets are found before the microphone is opened: a microphone that keeps failing
  // must not start the delays afresh each round, or the helper restarts for good.
  it("the asset words clear the error but do not start the delays again", async () => {
    const c = new MainController(deps);
    c.startWake();
    await tick(0);
    const arms = () => (deps.wake.preauth as ReturnType<typeof vi.fn>).mock.calls.length;
    for (const delay of [2_000, 5_000, 15_000, 30_000]) {
      c.onWakeState("asset_present");
      expect(c.state.wakeError).toBeNull();
      c.onWakeError("mic_unavailable");
      const before = arms();
      await tick(delay);
      expect(arms()).toBe(before + 1);
    }
    c.onWakeState("asset_present");
    c.onWakeError("mic_unavailable");
    const before = arms();
    await tick(60_000);
    expect(arms()).toBe(before);
  });

  it("a non-retryable error is shown without retry; stopping ignores late events", async () => {
    const c = new MainController(deps);
    c.startWake();
    await tick(0);
    c.onWakeError("speech_denied");
    await tick(60_000);
    expect((deps.wake.preauth as ReturnType<typeof vi.fn>).mock.calls.length).toBe(1);
    c.stopWake();
    c.onWakeError("mic_unavailable");
    c.onWakeHeard("hey");
    await c.onWake();
    expect(c.state.wakeError).toBe("speech_denied");
    expect(c.state.wakeHeard).toBeNull();
    expect(c.state.recording).toBeNull();
  });

  it("focus re-arms at most once per 5 s", async () => {
    const c = new MainController(deps);
    c.startWake();
    c.onFocus();
    c.onFocus();
    await tick(4_999);
    c.onFocus();
    await tick(1);
    c.onFocus();
    expect((deps.wake.preauth as ReturnType<typeof vi.fn>).mock.calls.length).toBe(3);
  });

  it("the wake phrase opens a live conversation when it is on", async () => {
    settings.liveConversation = true;
    const c = new MainController(deps);
    c.startWake();
    await c.onWake();
    expect(liveModule.started[0]?.trigger).toBe("wake");
    expect(c.state.recording).toBeNull();
  });
});
