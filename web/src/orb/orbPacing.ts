import type { AssistantMode } from "../foundation/records";
import { orbAudioTarget, stepOrbMotion, maxFrameStepSeconds, type OrbMotion } from "./orbMotion";

// How often and how large the orb draws. The orb is decoration: it must not keep a core busy
// or make page calls wait behind its frames, least of all where WebGL runs on the CPU.

/** "gpu": the look as designed. "software": WebGL rendered on the CPU, drawn smaller and rarer. */
export type OrbTier = "gpu" | "software";

// Mesa's llvmpipe/softpipe/lavapipe, Chrome's SwiftShader, "Microsoft Basic Render Driver" and
// renderers that call themselves software.
const softwareRenderer = /llvmpipe|softpipe|lavapipe|swiftshader|software|basic render/i;

/** A renderer name that gives itself away as software; masked names ("Apple GPU") do not. */
export function isSoftwareRendererName(renderer: string | null | undefined): boolean {
  return Boolean(renderer && softwareRenderer.test(renderer));
}

/**
 * Milliseconds per million pixels of the orb's shader above which the renderer counts as
 * software. A GPU, even an old integrated one, draws a million orb pixels in a few
 * milliseconds; a CPU rasteriser takes tens to hundreds.
 */
export const softwareMsPerMegapixel = 25;

/** The side in pixels of the square drawn to time the renderer. */
export const tierProbeSide = 384;

/**
 * The tier from the renderer's name where it tells, else from a timed frame: `frameMs` for
 * `pixels` pixels, measured to completion after a warm-up frame.
 */
export function orbTier(
  rendererName: string | null | undefined,
  frameMs: number | null,
  pixels: number,
): OrbTier {
  if (isSoftwareRendererName(rendererName)) return "software";
  if (frameMs === null || !Number.isFinite(frameMs) || pixels <= 0) return "gpu";
  return (frameMs * 1_000_000) / pixels > softwareMsPerMegapixel ? "software" : "gpu";
}

/** Frames per second by tier: while something moves, and once the idle orb has settled. */
export const orbFrameRates = {
  gpu: { moving: Infinity, idle: 15 },
  // 0: the orb stands still and is drawn again only when something changes.
  software: { moving: 15, idle: 0 },
} as const satisfies Record<OrbTier, { moving: number; idle: number }>;

/** Eased values closer than this to their targets count as settled. */
export const settledWithin = 0.002;

export function orbSettled(motion: OrbMotion, mode: AssistantMode, level: number): boolean {
  const near = (value: number, target: number) => Math.abs(value - target) <= settledWithin;
  return (
    near(motion.audio, orbAudioTarget(mode, level)) &&
    near(motion.speak, mode === "speaking" ? 1 : 0) &&
    near(motion.listen, mode === "listening" ? 1 : 0)
  );
}

export interface OrbPacingInput {
  tier: OrbTier;
  mode: AssistantMode;
  /** The eased values have reached their targets. */
  settled: boolean;
  /** The page is visible and the orb is on screen. */
  visible: boolean;
}

/**
 * When to draw next: a number of milliseconds (0: the next animation frame); "still": draw
 * nothing until something changes; "hidden": draw nothing at all.
 */
export type OrbPace = number | "still" | "hidden";

export function orbPace({ tier, mode, settled, visible }: OrbPacingInput): OrbPace {
  if (!visible) return "hidden";
  // Listening and speaking follow the voice; every other mode is a slow drift once eased.
  const moving = mode === "listening" || mode === "speaking" || !settled;
  const fps = moving ? orbFrameRates[tier].moving : orbFrameRates[tier].idle;
  if (fps <= 0) return "still";
  return fps === Infinity ? 0 : 1000 / fps;
}

/**
 * Drawing-buffer pixels per CSS pixel: the device's pixel size, capped at 2; on a software
 * renderer half of that, at most one, since each pixel costs sixteen noise samples on the CPU.
 */
export function orbPixelRatio(devicePixelRatio: number, tier: OrbTier): number {
  const device = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  const capped = Math.min(device, 2);
  return tier === "software" ? Math.min(capped, 1) / 2 : capped;
}

/** The drawing-buffer size for a box of CSS pixels: at least 1 x 1. */
export function orbBufferSize(
  cssWidth: number,
  cssHeight: number,
  pixelRatio: number,
): { width: number; height: number } {
  const side = (css: number) => Math.max(1, Math.round(Math.max(0, css) * pixelRatio));
  return { width: side(cssWidth), height: side(cssHeight) };
}

/**
 * At most this much time passes for the orb between two frames: after a stall or a still
 * spell it goes on where it stopped instead of jumping.
 */
export const maxCatchUpSeconds = 0.25;

/** Steps the motion over the time since the last frame, in steps of at most 50 ms. */
export function advanceOrbMotion(
  motion: OrbMotion,
  mode: AssistantMode,
  level: number,
  elapsedSeconds: number,
): OrbMotion {
  let remaining = Math.min(maxCatchUpSeconds, Math.max(0, elapsedSeconds));
  let next = motion;
  while (remaining > 0) {
    const step = Math.min(maxFrameStepSeconds, remaining);
    next = stepOrbMotion(next, mode, level, step);
    remaining -= step;
  }
  return next;
}

export interface FrameHost {
  now(): number;
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(id: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(id: number): void;
}

/**
 * Runs draw() at the pace `pace()` asks for: on every animation frame, after a delay, or not at
 * all until kick() reports a change (a new mode or level, a resize, the orb shown again).
 */
export class OrbFrameLoop {
  private frame: number | null = null;
  private timer: number | null = null;
  private stopped = false;

  constructor(
    private readonly host: FrameHost,
    private readonly draw: (time: number) => void,
    private readonly pace: () => OrbPace,
  ) {}

  /**
   * Something changed: unless hidden, draw on the next animation frame and keep pace from
   * there. A loop that already waits for its next frame keeps its pace, so a stream of level
   * updates never draws faster than the pace allows.
   */
  kick(): void {
    if (this.stopped || this.frame !== null || this.timer !== null) return;
    if (this.pace() === "hidden") return;
    this.frame = this.host.requestFrame(this.onFrame);
  }

  stop(): void {
    this.stopped = true;
    this.clearTimer();
    if (this.frame !== null) this.host.cancelFrame(this.frame);
    this.frame = null;
  }

  private readonly onFrame = (time: number) => {
    this.frame = null;
    if (this.stopped) return;
    const before = this.pace();
    if (before === "hidden") return;
    this.draw(time);
    const next = this.pace();
    if (typeof next !== "number") return;
    if (next <= 0) {
      this.frame = this.host.requestFrame(this.onFrame);
      return;
    }
    const spent = Math.max(0, this.host.now() - time);
    this.timer = this.host.setTimer(
      () => {
        this.timer = null;
        if (!this.stopped && this.frame === null) this.frame = this.host.requestFrame(this.onFrame);
      },
      Math.max(0, next - spent),
    );
  };

  private clearTimer(): void {
    if (this.timer !== null) this.host.clearTimer(this.timer);
    this.timer = null;
  }
}
