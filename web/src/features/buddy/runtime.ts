import { appEvents, listenAppEvent } from "../../foundation/events";
import type { Unlisten } from "../../platform/bridge";
import { outerPosition, scaleFactor, windowLabel } from "../../platform/index";
import { drawnRegionSender, followCompositor, type Region } from "../windowsManager/drawnRegion";
import { draw, type DrawnBox, type View } from "./draw";
import {
  initialBuddyState,
  isAnimating,
  onAnnotate,
  onAudio,
  onCaption,
  onCursor,
  onMode,
  onPoint,
  onPointRelease,
  step,
  type BuddyState,
} from "./state";

// One overlay window's buddy: listens to the app events, runs the frame loop only while
// something moves, and, without a compositor, reports the pixels it drew as the window's region.

export const illustrationUrl = "brand/ravo-illustration.png";
/** Shape updates without a compositor: at most this often while animating. */
const regionIntervalS = 1 / 30;
/**
 * A frame asked for and not given within this long is drawn from a timer instead. The engine
 * stops giving animation frames to a page it counts as hidden, and a flight must still end.
 */
const frameOverdueMs = 250;

export interface OverlaySnapshot {
  label: string;
  origin: { x: number; y: number };
  size: { width: number; height: number };
  display: { x: number; y: number };
  real: { x: number; y: number };
  inited: boolean;
  flightPhase: BuddyState["flightPhase"];
  mode: BuddyState["mode"];
  captionText: string;
  captionOn: boolean;
  captionAlpha: number;
  bubbleText: string;
  annotations: number;
  animating: boolean;
  composited: boolean | null;
  frames: number;
  /** Frames drawn from the timer because the engine gave none in time. */
  overdueFrames: number;
  hidden: boolean;
  regionRects: number;
}

export const clock = () => performance.now() / 1000;

const finiteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const scaled = (v: unknown, scale: number) => (finiteNumber(v) ? v / scale : v);

/**
 * Positions and sizes of the desktop's events ("cursor-pos", "merrowin:point",
 * "merrowin:annotate") are pixels of the window server; the page lays out and draws in points,
 * which are `scale` pixels each when the toolkit is scaled (GDK_SCALE).
 */
export function desktopToPoints<T>(payload: T, keys: readonly string[], scale: number): T {
  if (scale === 1 || payload === null || typeof payload !== "object") return payload;
  const out: Record<string, unknown> = { ...(payload as Record<string, unknown>) };
  for (const key of keys) {
    const v = out[key];
    out[key] = Array.isArray(v) ? v.map((c) => scaled(c, scale)) : scaled(v, scale);
  }
  return out as T;
}

export class OverlayBuddyRuntime {
  readonly state: BuddyState = initialBuddyState(clock());
  private ctx: CanvasRenderingContext2D | null = null;
  private view: View = { originX: 0, originY: 0, width: 0, height: 0 };
  private dpr = 1;
  /** Window server pixels per point; read with the origin, the device pixel ratio until then. */
  private scale = window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  private image: HTMLImageElement | null = null;
  private frame: number | null = null;
  private overdueTimer: number | null = null;
  private lastTickAt = 0;
  private unlisten: Array<Unlisten | (() => void)> = [];
  private stopped = false;
  private composited: boolean | null = null;
  private region = drawnRegionSender();
  private lastRegionAt = -Infinity;
  private lastRegion: Region = [];
  private regionDirty = false;
  /** Boxes of the last frame; null forces a full clear (first frame, after a resize). */
  private previousBoxes: DrawnBox[] | null = null;
  frames = 0;
  overdueFrames = 0;
  /** Time spent in step + draw per frame, kept for the benchmark (ms). */
  readonly frameTimes: number[] = [];
  /** Time spent reading back the drawn region without a compositor (ms per update). */
  readonly regionTimes: number[] = [];
  recordFrameTimes = false;

  constructor(private readonly canvas: HTMLCanvasElement) {}

  start(): void {
    this.ctx = this.canvas.getContext("2d");
    const img = new Image();
    img.onload = () => {
      this.image = img;
      this.kick();
    };
    img.src = illustrationUrl;
    this.resize();
    window.addEventListener("resize", this.resize);
    void this.readOrigin();
    this.unlisten.push(
      followCompositor((c) => {
        this.composited = c;
        this.region.reset();
        this.regionDirty = true;
        this.kick();
      }),
    );
    const on = <N extends Parameters<typeof listenAppEvent>[0]>(
      name: N,
      handler: Parameters<typeof listenAppEvent<N>>[1],
      changes: (m: Parameters<Parameters<typeof listenAppEvent<N>>[1]>[0]) => boolean = () => true,
    ) =>
      listenAppEvent(name, (m) => {
        if (this.stopped) return;
        const changed = changes(m);
        handler(m);
        if (changed) this.kick();
      }).then(
        (stop) => (this.stopped ? stop() : this.unlisten.push(stop)),
        () => {},
      );
    const points = <T>(payload: T, ...keys: string[]) => desktopToPoints(payload, keys, this.scale);
    void on(
      appEvents.cursorPos,
      ({ payload }) => onCursor(this.state, points(payload, "x", "y")),
      (m) => {
        // The stream repeats the position while the pointer rests: no frame for that.
        const p = points(m.payload, "x", "y");
        return !this.state.inited || p?.x !== this.state.real.x || p?.y !== this.state.real.y;
      },
    );
    void on(appEvents.mode, ({ payload }) => onMode(this.state, payload?.mode));
    void on(appEvents.audio, ({ payload }) => onAudio(this.state, payload?.level));
    void on(appEvents.point, ({ payload }) =>
      onPoint(this.state, points(payload, "x", "y", "w", "h"), clock()),
    );
    void on(appEvents.pointRelease, () => onPointRelease(this.state));
    void on(appEvents.annotate, ({ payload }) =>
      onAnnotate(this.state, points(payload, "coords"), clock()),
    );
    void on(appEvents.caption, ({ payload }) => onCaption(this.state, payload?.text));
    this.kick();
  }

  stop(): void {
    this.stopped = true;
    if (this.frame !== null) cancelAnimationFrame(this.frame);
    this.frame = null;
    if (this.overdueTimer !== null) clearTimeout(this.overdueTimer);
    this.overdueTimer = null;
    window.removeEventListener("resize", this.resize);
    for (const stop of this.unlisten.splice(0)) stop();
  }

  /** Origin read once at mount; a failed read leaves (0, 0). */
  private async readOrigin(): Promise<void> {
    try {
      const [pos, s] = await Promise.all([outerPosition(), scaleFactor()]);
      const scale = s > 0 ? s : 1;
      this.scale = scale;
      this.view.originX = pos.x / scale;
      this.view.originY = pos.y / scale;
    } catch {
      // stays at (0, 0)
    }
    this.kick();
  }

  private resize = () => {
    this.dpr = window.devicePixelRatio || 1;
    const w = window.innerWidth;
    const h = window.innerHeight;
    this.canvas.width = Math.floor(w * this.dpr);
    this.canvas.height = Math.floor(h * this.dpr);
    this.view.width = w;
    this.view.height = h;
    this.ctx?.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    this.previousBoxes = null;
    this.regionDirty = true;
    this.kick();
  };

  /**
   * Starts the frame loop unless it already runs. A window cut down to nothing (no compositor,
   * nothing drawn) counts as hidden and gets no animation frames, so there the next frame is
   * drawn at once: once it draws something it is visible again and the loop goes on.
   */
  kick(): void {
    if (this.stopped) return;
    if (this.composited === false && document.hidden) {
      if (this.frame !== null) cancelAnimationFrame(this.frame);
      this.tick();
      return;
    }
    if (this.frame !== null) return;
    this.requestFrame();
  }

  private requestFrame(): void {
    this.frame = requestAnimationFrame(this.tick);
    // One timer watches the loop for as long as it runs, not one per frame.
    if (this.overdueTimer === null) {
      this.lastTickAt = performance.now();
      this.overdueTimer = window.setTimeout(this.checkOverdue, frameOverdueMs);
    }
  }

  private checkOverdue = () => {
    this.overdueTimer = null;
    if (this.stopped || this.frame === null) return;
    const late = performance.now() - this.lastTickAt;
    if (late >= frameOverdueMs) {
      cancelAnimationFrame(this.frame);
      this.overdueFrames++;
      this.tick();
    } else {
      this.overdueTimer = window.setTimeout(this.checkOverdue, frameOverdueMs - late);
    }
  };

  private tick = () => {
    this.frame = null;
    if (this.stopped || !this.ctx) return;
    const t0 = performance.now();
    this.lastTickAt = t0;
    const now = clock();
    // The first frame after a pause must not jump: the clamp keeps dt at most 50 ms anyway.
    step(this.state, now);
    const wantSolid = this.composited === false;
    const solid: Region = [];
    const drawn = draw(this.ctx, this.state, this.view, now, this.image, {
      previous: this.previousBoxes,
      solid: wantSolid ? solid : null,
    });
    this.previousBoxes = drawn;
    if (this.recordFrameTimes) this.frameTimes.push(performance.now() - t0);
    this.frames++;
    const animating = isAnimating(this.state);
    const r0 = performance.now();
    const updated = this.updateRegion(solid, now, !animating);
    if (this.recordFrameTimes && updated) this.regionTimes.push(performance.now() - r0);
    if (animating || this.regionDirty) this.requestFrame();
  };

  /** Sends the frame's solid region (at most 30 times a second); whether it was sent. */
  private updateRegion(region: Region, now: number, final: boolean): boolean {
    if (this.composited !== false) {
      this.regionDirty = false;
      return false;
    }
    if (!final && now - this.lastRegionAt < regionIntervalS) {
      this.regionDirty = true;
      return false;
    }
    this.lastRegionAt = now;
    this.regionDirty = false;
    this.lastRegion = region;
    this.region.send(region);
    return true;
  }

  snapshot(): OverlaySnapshot {
    const s = this.state;
    return {
      label: windowLabel(),
      origin: { x: this.view.originX, y: this.view.originY },
      size: { width: this.view.width, height: this.view.height },
      display: { ...s.display },
      real: { ...s.real },
      inited: s.inited,
      flightPhase: s.flightPhase,
      mode: s.mode,
      captionText: s.captionText,
      captionOn: s.captionOn,
      captionAlpha: s.captionAlpha,
      bubbleText: s.bubbleText,
      annotations: s.annotations.length,
      animating: isAnimating(s) || this.regionDirty,
      composited: this.composited,
      frames: this.frames,
      overdueFrames: this.overdueFrames,
      hidden: document.hidden,
      regionRects: this.lastRegion.length / 4,
    };
  }
}

/** The overlay runtime of this page, when the page is an overlay (automation reads it). */
export let currentOverlay: OverlayBuddyRuntime | null = null;
export function setCurrentOverlay(runtime: OverlayBuddyRuntime | null): void {
  currentOverlay = runtime;
}
