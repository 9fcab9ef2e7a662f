import type { AnnotationKind } from "../../foundation/events";
import type { AssistantMode } from "../../foundation/records";

// The buddy as one state record with pure transitions. Positions are global logical points;
// times are seconds of a monotonic clock. `step` advances one frame; the event functions apply
// what the app events say. Nothing here touches the page, so every rule is testable by table.

export interface Point {
  x: number;
  y: number;
}

export type FlightPhase = "follow" | "flying" | "dwelling" | "returning";

export interface Annotation {
  kind: AnnotationKind;
  coords: number[];
  born: number;
  ttl: number;
}

export interface BuddyState {
  real: Point;
  display: Point;
  vel: Point;
  inited: boolean;
  mode: AssistantMode;
  audioLevel: number;
  phase: number;
  spinPhase: number;
  ringPhase: number;
  locked: Point | null;
  bubbleText: string;
  bubbleAlpha: number;
  bubbleScale: number;
  flightPhase: FlightPhase;
  flyStart: Point;
  flyEnd: Point;
  flyControl: Point;
  flyT0: number;
  flyDuration: number;
  flightScale: number;
  dwellUntil: number;
  holdDwell: boolean;
  ring: { x: number; y: number; r: number } | null;
  box: { x: number; y: number; w: number; h: number } | null;
  annotations: Annotation[];
  captionText: string;
  captionOn: boolean;
  captionAlpha: number;
  lastFrame: number;
}

export const restOffset: Readonly<Point> = Object.freeze({ x: 35, y: 25 });
export const sizeUnit = 16;
export const restSize = sizeUnit * 2.75;
export const minFlight = 1.6;
export const maxFlight = 2.8;
export const pointsPerSecond = 700;
export const returnFlight = 1.4;
export const dwellSeconds = 4;
export const annotationTtl = 8;
export const ringRadius = 26;
export const drawMargin = 140;

export const bubblePhrases = [
  "right here!",
  "this one!",
  "over here!",
  "click this!",
  "here it is!",
  "found it!",
] as const;

export function initialBuddyState(now = 0): BuddyState {
  return {
    real: { x: 0, y: 0 },
    display: { x: 0, y: 0 },
    vel: { x: 0, y: 0 },
    inited: false,
    mode: "idle",
    audioLevel: 0,
    phase: 0,
    spinPhase: 0,
    ringPhase: 0,
    locked: null,
    bubbleText: "",
    bubbleAlpha: 0,
    bubbleScale: 0.5,
    flightPhase: "follow",
    flyStart: { x: 0, y: 0 },
    flyEnd: { x: 0, y: 0 },
    flyControl: { x: 0, y: 0 },
    flyT0: 0,
    flyDuration: 1.8,
    flightScale: 1,
    dwellUntil: 0,
    holdDwell: false,
    ring: null,
    box: null,
    annotations: [],
    captionText: "",
    captionOn: false,
    captionAlpha: 0,
    lastFrame: now,
  };
}

const approach = (a: number, b: number, k: number, dt: number) =>
  a + (b - a) * (1 - Math.exp(-k * dt));
const restPoint = (s: BuddyState): Point => ({
  x: s.real.x + restOffset.x,
  y: s.real.y + restOffset.y,
});

/** Seconds an outbound flight over `distance` points takes. */
export function flightDuration(distance: number): number {
  return Math.min(maxFlight, Math.max(minFlight, minFlight + distance / pointsPerSecond));
}

/** Control point of the curved path: the midpoint raised toward the top of the screen. */
export function flightControl(a: Point, b: Point): Point {
  const d = Math.hypot(b.x - a.x, b.y - a.y);
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 - Math.min(0.22 * d, 90) };
}

export function startFlight(
  s: BuddyState,
  from: Point,
  to: Point,
  phase: "flying" | "returning",
  now: number,
): void {
  const d = Math.hypot(to.x - from.x, to.y - from.y);
  s.flyStart = { ...from };
  s.flyEnd = { ...to };
  s.flyControl = flightControl(from, to);
  s.flyT0 = now;
  s.flyDuration = phase === "flying" ? flightDuration(d) : returnFlight;
  s.flightPhase = phase;
  s.vel = { x: 0, y: 0 };
}

/** The point on the quadratic curve at eased position s. */
export function curvePoint(a: Point, c: Point, b: Point, s: number): Point {
  const u = 1 - s;
  return {
    x: u * u * a.x + 2 * u * s * c.x + s * s * b.x,
    y: u * u * a.y + 2 * u * s * c.y + s * s * b.y,
  };
}

/** One frame: advances every clock and the flight, then drops annotations past their life. */
export function step(s: BuddyState, now: number): BuddyState {
  const dt = Math.min(0.05, Math.max(0.0001, now - s.lastFrame));
  s.lastFrame = now;
  s.captionAlpha = approach(s.captionAlpha, s.captionOn ? 1 : 0, 12, dt);
  s.phase += 6 * dt;
  s.spinPhase += 8.4 * dt;
  s.ringPhase += 4.8 * dt;

  if (s.flightPhase === "flying" || s.flightPhase === "returning") {
    const t = Math.min(1, (now - s.flyT0) / Math.max(0.001, s.flyDuration));
    const eased = t * t * (3 - 2 * t);
    s.display = curvePoint(s.flyStart, s.flyControl, s.flyEnd, eased);
    s.flightScale = 1 + 0.25 * Math.sin(Math.PI * t);
    if (s.flightPhase === "flying") {
      s.bubbleAlpha = Math.min(1, 1.4 * t);
      s.bubbleScale = 0.5 + 0.5 * t;
    }
    if (t >= 1) {
      if (s.flightPhase === "flying") {
        s.flightPhase = "dwelling";
        s.dwellUntil = s.holdDwell ? Infinity : now + dwellSeconds;
        s.flightScale = 1;
      } else {
        s.locked = null;
        s.bubbleText = "";
        s.bubbleAlpha = 0;
        s.bubbleScale = 0.5;
        s.flightPhase = "follow";
        s.flightScale = 1;
        s.holdDwell = false;
        s.ring = null;
        s.box = null;
      }
    }
  } else if (s.flightPhase === "dwelling") {
    s.flightScale = 1 + 0.05 * Math.sin(1.4 * s.phase);
    s.bubbleAlpha = Math.min(1, s.bubbleAlpha + 3 * dt);
    s.bubbleScale = approach(s.bubbleScale, 1, 9, dt);
    if (s.locked) s.display = { ...s.locked };
    if (now >= s.dwellUntil) {
      startFlight(s, s.display, restPoint(s), "returning", now);
      s.bubbleAlpha = 0;
    }
  } else {
    const target = restPoint(s);
    const f = 1 - Math.exp(-18 * dt);
    const mx = (target.x - s.display.x) * f;
    const my = (target.y - s.display.y) * f;
    s.display = { x: s.display.x + mx, y: s.display.y + my };
    s.vel = { x: mx / (60 * dt), y: my / (60 * dt) };
  }

  if (s.annotations.length > 0) s.annotations = s.annotations.filter((a) => now - a.born < a.ttl);
  return s;
}

// ----- app events -----

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function onCursor(s: BuddyState, pos: { x: unknown; y: unknown }): void {
  if (!finite(pos?.x) || !finite(pos?.y)) return;
  s.real = { x: pos.x, y: pos.y };
  if (!s.inited) {
    s.inited = true;
    if (s.flightPhase === "follow") s.display = restPoint(s);
  }
}

export function onMode(s: BuddyState, mode: unknown): void {
  if (mode === "idle" || mode === "listening" || mode === "thinking" || mode === "speaking")
    s.mode = mode;
}

export function onAudio(s: BuddyState, level: unknown): void {
  const raw = finite(level) ? level : 0;
  const lifted = Math.max(raw - 0.008, 0);
  const target = Math.pow(Math.min(lifted * 2.85, 1), 0.76);
  s.audioLevel = 0.55 * s.audioLevel + 0.45 * target;
}

export interface PointRequest {
  x: number;
  y: number;
  label?: string;
  hold?: boolean;
  w?: number;
  h?: number;
}

export function onPoint(
  s: BuddyState,
  p: PointRequest,
  now: number,
  random: () => number = Math.random,
): void {
  if (!finite(p?.x) || !finite(p?.y)) return;
  s.locked = { x: p.x, y: p.y };
  const label = typeof p.label === "string" ? p.label : "";
  s.bubbleText =
    label.length > 0
      ? label
      : bubblePhrases[
          Math.min(bubblePhrases.length - 1, Math.floor(random() * bubblePhrases.length))
        ]!;
  s.bubbleScale = 0.5;
  s.bubbleAlpha = 0;
  if (finite(p.w) && finite(p.h) && p.w > 4 && p.h > 4) {
    s.box = { x: p.x, y: p.y, w: p.w, h: p.h };
    s.ring = null;
  } else {
    s.ring = { x: p.x, y: p.y, r: ringRadius };
    s.box = null;
  }
  s.ringPhase = 0;
  s.holdDwell = p.hold === true;
  startFlight(s, s.display, s.locked, "flying", now);
}

export function onPointRelease(s: BuddyState): void {
  s.holdDwell = false;
  if (s.flightPhase === "dwelling") s.dwellUntil = 0;
  s.ring = null;
  s.box = null;
  s.annotations = [];
  s.captionOn = false;
}

const annotationKinds: readonly string[] = ["arrow", "circle", "underline"];
const coordCount: Record<AnnotationKind, number> = { arrow: 4, circle: 3, underline: 3 };

export function onAnnotate(
  s: BuddyState,
  a: { kind: unknown; coords: unknown },
  now: number,
): void {
  if (!annotationKinds.includes(a?.kind as string) || !Array.isArray(a.coords)) return;
  const kind = a.kind as AnnotationKind;
  const coords = a.coords.slice(0, coordCount[kind]);
  if (coords.length < coordCount[kind] || !coords.every(finite)) return;
  s.annotations.push({ kind, coords: coords as number[], born: now, ttl: annotationTtl });
}

export function onCaption(s: BuddyState, text: unknown): void {
  s.captionText = typeof text === "string" ? text.trim() : "";
  s.captionOn = s.captionText.length > 0;
}

/** Opacity factor of an annotation: full for three quarters of its life, then fading to 0. */
export function annotationOpacity(a: Annotation, now: number): number {
  const age = now - a.born;
  const fadeFrom = 0.75 * a.ttl;
  if (age <= fadeFrom) return 1;
  return Math.max(0, 1 - (age - fadeFrom) / (a.ttl - fadeFrom));
}

/** True while something moves or fades, so the frame loop has work to do. */
export function isAnimating(s: BuddyState): boolean {
  return (
    s.flightPhase !== "follow" ||
    s.annotations.length > 0 ||
    s.captionAlpha > 0.01 ||
    s.captionOn ||
    s.mode !== "idle" ||
    Math.hypot(s.real.x + restOffset.x - s.display.x, s.real.y + restOffset.y - s.display.y) > 0.05
  );
}
