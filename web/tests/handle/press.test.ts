import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createDragSnap,
  createHandleRecorder,
  createPressHandler,
  realTimers,
  type RecordingDeps,
} from "../../src/features/handle/press";

const flush = () => vi.advanceTimersByTimeAsync(0);

function setup(
  opts: { audio?: Blob; turn?: RecordingDeps["runVoiceTurn"]; failStart?: boolean } = {},
) {
  const log: string[] = [];
  const deps: RecordingDeps = {
    openOverlays: async () => void log.push("overlays"),
    startRecorder: async () => {
      if (opts.failStart) throw new Error("no microphone");
      log.push("record");
    },
    stopRecorder: async () => {
      log.push("stop");
      return opts.audio ?? new Blob(["x"]);
    },
    runVoiceTurn: opts.turn === undefined ? async () => void log.push("turn") : opts.turn,
    emitMode: (m) => log.push(`mode:${m}`),
  };
  const recorder = createHandleRecorder(deps);
  const press = createPressHandler({
    timers: realTimers,
    recorder,
    reopenMainWindow: () => log.push("reopen"),
    startDrag: () => log.push("drag"),
  });
  return { log, recorder, press };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("handle presses", () => {
  it("a tap of 150 ms brings the main window back", async () => {
    const { log, press } = setup();
    press.down(10, 10);
    await vi.advanceTimersByTimeAsync(150);
    press.up();
    await flush();
    expect(log).toEqual(["reopen"]);
  });

  it("a hold of 200 ms records; its release runs the voice turn", async () => {
    const { log, press, recorder } = setup();
    press.down(10, 10);
    await vi.advanceTimersByTimeAsync(200);
    expect(recorder.recording).toBe(true);
    press.up();
    await flush();
    expect(log).toEqual(["overlays", "record", "mode:listening", "stop", "turn"]);
    expect(recorder.busy).toBe(false);
  });

  it("moving 7 pixels after the recording started cancels it and drags", async () => {
    const { log, press, recorder } = setup();
    press.down(10, 10);
    await vi.advanceTimersByTimeAsync(200);
    press.move(14, 14); // 5.7 px: still a press
    press.move(17, 10);
    await flush();
    expect(recorder.recording).toBe(false);
    expect(log).toEqual(["overlays", "record", "mode:listening", "stop", "drag", "mode:idle"]);
    press.up();
    expect(log).not.toContain("reopen");
  });

  it.each([
    [
      "empty audio",
      { audio: new Blob([]) },
      ["overlays", "record", "mode:listening", "stop", "mode:idle"],
    ],
    [
      "no turn pipeline",
      { turn: null },
      ["overlays", "record", "mode:listening", "stop", "mode:idle"],
    ],
    // Nothing was recorded, so the release counts as a tap.
    ["a failing start", { failStart: true }, ["overlays", "reopen"]],
  ] as const)("%s ends quietly", async (_, opts, expected) => {
    const { log, press } = setup(opts);
    press.down(0, 0);
    await vi.advanceTimersByTimeAsync(200);
    press.up();
    await flush();
    expect(log).toEqual(expected);
  });

  it("refuses a new recording while busy answering", async () => {
    let finishTurn: () => void = () => {};
    const { log, press, recorder } = setup({
      turn: () => new Promise<void>((resolve) => (finishTurn = resolve)),
    });
    press.down(0, 0);
    await vi.advanceTimersByTimeAsync(200);
    press.up();
    await flush();
    expect(recorder.busy).toBe(true);
    press.down(0, 0);
    await vi.advanceTimersByTimeAsync(200);
    expect(log.filter((l) => l === "record")).toHaveLength(1);
    finishTurn();
    await flush();
    expect(recorder.busy).toBe(false);
  });
});

describe("snap after a drag", () => {
  it("snaps 160 ms after the last move and stores the new edge", async () => {
    const moves: Array<() => void> = [];
    const log: string[] = [];
    const snap = createDragSnap({
      timers: realTimers,
      onMoved: async (handler) => {
        moves.push(handler);
        return () => log.push("unsubscribed");
      },
      startDragging: async () => void log.push("native drag"),
      nearestHandleEdge: async () => ({ side: "top", offset: 0.25 }),
      placeHandle: async (side, offset) => void log.push(`place ${side} ${offset}`),
      store: (side, offset) => log.push(`store ${side} ${offset}`),
      adopt: (side, offset) => log.push(`adopt ${side} ${offset}`),
    });
    await snap.start();
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(100);
      moves[0]!();
    }
    expect(log).toEqual(["native drag"]);
    await vi.advanceTimersByTimeAsync(159);
    expect(log).toEqual(["native drag"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual([
      "native drag",
      "unsubscribed",
      "adopt top 0.25",
      "place top 0.25",
      "store top 0.25",
    ]);
    expect(snap.active).toBe(false);
  });
});

describe("ends that come while the recorder starts", () => {
  it.each([
    ["a drag", "cancel", ["overlays", "record", "stop"]],
    ["a release", "finish", ["overlays", "record", "mode:listening", "stop", "turn"]],
  ] as const)("%s takes effect once it runs", async (_, end, expected) => {
    let started: () => void = () => {};
    const log: string[] = [];
    const recorder = createHandleRecorder({
      openOverlays: async () => void log.push("overlays"),
      startRecorder: () =>
        new Promise<void>((resolve) => (started = () => (log.push("record"), resolve()))),
      stopRecorder: async () => (log.push("stop"), new Blob(["x"])),
      runVoiceTurn: async () => void log.push("turn"),
      emitMode: (m) => log.push(`mode:${m}`),
    });
    const starting = recorder.start();
    await flush();
    void recorder[end]();
    started();
    await starting;
    await flush();
    expect(log).toEqual(expected);
    expect(recorder.recording).toBe(false);
  });
});
