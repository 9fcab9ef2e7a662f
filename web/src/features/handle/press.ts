import type { EdgeSide } from "../../foundation/settings";

// The edge handle's behaviour as plain state machines with every effect injected: the press
// (hold to talk, tap to open, drag to move), the recording, and the snap after a drag.

export const holdDelayMs = 180;
export const dragThresholdPx = 6;
export const snapDelayMs = 160;

export interface Timers {
  set: (fn: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

export const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface RecordingDeps {
  openOverlays: () => Promise<void>;
  startRecorder: () => Promise<void>;
  stopRecorder: () => Promise<Blob>;
  /** Answers the recorded question; null while no turn pipeline is part of the build. */
  runVoiceTurn: ((audio: Blob) => Promise<unknown>) | null;
  emitMode: (mode: "idle" | "listening") => void;
}

/** Hold-to-talk on the handle: its own recording, separate from the main window's. */
export function createHandleRecorder(deps: RecordingDeps) {
  let recording = false;
  let busy = false;
  let starting = false;
  // A release or a drag that comes while the recorder is still starting takes effect once it runs.
  let pendingEnd: "finish" | "cancel" | null = null;
  return {
    get recording() {
      return recording;
    },
    get starting() {
      return starting;
    },
    get busy() {
      return busy;
    },
    async start(): Promise<void> {
      if (recording || busy || starting) return;
      starting = true;
      pendingEnd = null;
      try {
        await deps.openOverlays();
        await deps.startRecorder();
        recording = true;
      } catch {
        recording = false;
      } finally {
        starting = false;
      }
      if (!recording) return;
      if (pendingEnd === "cancel") {
        recording = false;
        await deps.stopRecorder().catch(() => undefined);
        return;
      }
      deps.emitMode("listening");
      if (pendingEnd === "finish") await this.finish();
    },
    async finish(): Promise<void> {
      if (starting) pendingEnd = "finish";
      if (!recording) return;
      recording = false;
      let audio: Blob;
      try {
        audio = await deps.stopRecorder();
      } catch {
        return;
      }
      if (audio.size === 0 || !deps.runVoiceTurn) {
        deps.emitMode("idle");
        return;
      }
      busy = true;
      try {
        await deps.runVoiceTurn(audio);
      } catch {
        // the turn reports its own failures
      } finally {
        busy = false;
      }
    },
    async cancel(): Promise<void> {
      if (starting) pendingEnd = "cancel";
      if (!recording) return;
      recording = false;
      await deps.stopRecorder().catch(() => undefined);
      deps.emitMode("idle");
    },
  };
}

export type HandleRecorder = ReturnType<typeof createHandleRecorder>;

export interface PressDeps {
  timers: Timers;
  recorder: Pick<HandleRecorder, "start" | "finish" | "cancel" | "recording" | "starting">;
  reopenMainWindow: () => void;
  startDrag: () => void;
}

/** Primary-button presses on the handle, in screen pixels. */
export function createPressHandler(deps: PressDeps) {
  let press: { x: number; y: number; moved: boolean; dragging: boolean } | null = null;
  let hold: unknown = null;
  const clearHold = () => {
    if (hold !== null) deps.timers.clear(hold);
    hold = null;
  };
  return {
    down(x: number, y: number): void {
      press = { x, y, moved: false, dragging: false };
      clearHold();
      hold = deps.timers.set(() => {
        hold = null;
        if (press && !press.dragging) void deps.recorder.start();
      }, holdDelayMs);
    },
    move(x: number, y: number): void {
      if (!press || press.dragging) return;
      if (Math.hypot(x - press.x, y - press.y) <= dragThresholdPx) return;
      press.moved = true;
      press.dragging = true;
      clearHold();
      void deps.recorder.cancel();
      deps.startDrag();
    },
    up(): void {
      const was = press;
      press = null;
      clearHold();
      if (deps.recorder.recording || deps.recorder.starting) {
        void deps.recorder.finish();
        return;
      }
      if (was && !was.moved) deps.reopenMainWindow();
    },
    /** The press ended without a release reaching the page (the native drag took it). */
    forget(): void {
      press = null;
      clearHold();
    },
    get pressing() {
      return press !== null;
    },
  };
}

export interface SnapDeps {
  timers: Timers;
  onMoved: (handler: () => void) => Promise<() => void>;
  startDragging: () => Promise<void>;
  nearestHandleEdge: () => Promise<{ side: EdgeSide; offset: number }>;
  placeHandle: (side: EdgeSide, offset: number) => Promise<void>;
  store: (side: EdgeSide, offset: number) => void;
  adopt: (side: EdgeSide, offset: number) => void;
}

/** A drag: follow the window's moves; 160 ms after the last one, snap to the nearest edge. */
export function createDragSnap(deps: SnapDeps) {
  let timer: unknown = null;
  let unsubscribe: (() => void) | null = null;
  let active = false;
  const restart = () => {
    if (timer !== null) deps.timers.clear(timer);
    timer = deps.timers.set(() => void settle(), snapDelayMs);
  };
  const settle = async () => {
    timer = null;
    active = false;
    unsubscribe?.();
    unsubscribe = null;
    const { side, offset } = await deps.nearestHandleEdge();
    deps.adopt(side, offset);
    await deps.placeHandle(side, offset);
    deps.store(side, offset);
  };
  return {
    async start(): Promise<void> {
      if (!active) {
        active = true;
        const stop = await deps.onMoved(() => active && restart()).catch(() => null);
        if (!active) stop?.();
        else unsubscribe = stop;
      }
      // A drag that never moves the window leaves it where it is, still following moves.
      await deps.startDragging().catch(() => undefined);
    },
    get active() {
      return active;
    },
  };
}
