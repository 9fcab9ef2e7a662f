import { appEvents, emitAppEvent } from "../../foundation/events";

/** Root mean square of analyser time-domain bytes, each byte b read as (b − 128) / 128. */
export function levelFromBytes(bytes: Uint8Array): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (const byte of bytes) {
    const value = (byte - 128) / 128;
    sum += value * value;
  }
  return Math.sqrt(sum / bytes.length);
}

export function emitLevel(level: number): void {
  void emitAppEvent(appEvents.audio, { level }).catch(() => undefined);
}

type FrameHandle = number;

export function nextFrame(callback: () => void): FrameHandle {
  if (typeof requestAnimationFrame === "function") return requestAnimationFrame(callback);
  return setTimeout(callback, 16) as unknown as number;
}

export function cancelFrame(handle: FrameHandle): void {
  if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(handle);
  clearTimeout(handle);
}

/**
 * Emits the analyser's level on every animation frame while `keepGoing` holds; the returned
 * function stops it.
 */
export function startLevelMeter(analyser: AnalyserNode, keepGoing: () => boolean = () => true) {
  const bytes = new Uint8Array(analyser.frequencyBinCount);
  let handle: FrameHandle | null = null;
  let stopped = false;
  const tick = () => {
    if (stopped || !keepGoing()) return;
    analyser.getByteTimeDomainData(bytes);
    emitLevel(levelFromBytes(bytes));
    handle = nextFrame(tick);
  };
  handle = nextFrame(tick);
  return () => {
    stopped = true;
    if (handle !== null) cancelFrame(handle);
    handle = null;
  };
}
