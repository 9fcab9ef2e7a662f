import { describe, expect, it } from "vitest";
import {
  annotationOpacity,
  bubblePhrases,
  flightDuration,
  initialBuddyState,
  onAnnotate,
  onAudio,
  onCaption,
  onCursor,
  onPoint,
  onPointRelease,
  step,
  type BuddyState,
} from "../../src/features/buddy/state";
import { companionVisibleIn } from "../../src/features/buddy/draw";

/** Runs frames of 1/60 s from `from` until `until` (inclusive of the last frame). */
function run(s: BuddyState, from: number, until: number): number {
  let t = from;
  while (t < until - 1e-9) {
    t = Math.min(until, t + 1 / 60);
    step(s, t);
  }
  return t;
}

function settled(at = { x: 100, y: 100 }, now = 10): BuddyState {
  const s = initialBuddyState(now);
  onCursor(s, at);
  return s;
}

describe("flights", () => {
  it.each([
    [0, 1.6],
    [350, 2.1],
    [840, 2.8],
    [2000, 2.8],
  ])("%s points away flies %s s", (d, seconds) => {
    expect(flightDuration(d)).toBeCloseTo(seconds, 9);
    const s = settled({ x: 0, y: 0 });
    onPoint(s, { x: 35 + d, y: 25 }, 10);
    expect(s.flyDuration).toBeCloseTo(seconds, 9);
  });

  it("arcs upward by 0.22 of the distance, at most 90 points", () => {
    const s = settled({ x: 0, y: 0 });
    onPoint(s, { x: 235, y: 25 }, 10);
    expect(s.flyControl).toEqual({ x: 135, y: 25 - 44 });
    onPoint(s, { x: 1035, y: 25 }, 10);
    expect(s.flyControl.y).toBe(25 - 90);
  });

  it("swells at mid-flight, lands, dwells 4 s, returns in 1.4 s", () => {
    const s = settled({ x: 0, y: 0 });
    onPoint(s, { x: 385, y: 25, label: "Save" }, 10); // 350 points: 2.1 s
    run(s, 10, 11.05);
    expect(s.flightScale).toBeCloseTo(1.25, 2);
    expect(s.bubbleAlpha).toBeCloseTo(Math.min(1, 1.4 * 0.5), 1);
    run(s, 11.05, 12.0);
    expect(s.flightPhase).toBe("flying");
    run(s, 12.0, 12.12);
    expect(s.flightPhase).toBe("dwelling");
    expect(s.display).toEqual({ x: 385, y: 25 });
    expect(s.dwellUntil).toBeCloseTo(16.1, 1);
    run(s, 12.12, 16.0);
    expect(s.flightPhase).toBe("dwelling");
    run(s, 16.0, 16.15);
    expect(s.flightPhase).toBe("returning");
    expect(s.flyDuration).toBe(1.4);
    expect(s.bubbleAlpha).toBe(0);
    run(s, 16.15, 17.6);
    expect(s.flightPhase).toBe("follow");
    expect(s.locked).toBeNull();
    expect(s.ring).toBeNull();
    expect(s.bubbleText).toBe("");
  });

  it("a held pointing stays until released, then returns on the next frame", () => {
    const s = settled({ x: 0, y: 0 });
    onPoint(s, { x: 500, y: 300, hold: true }, 10);
    run(s, 10, 60);
    expect(s.flightPhase).toBe("dwelling");
    onAnnotate(s, { kind: "circle", coords: [1, 2, 3] }, 60);
    onCaption(s, "hello");
    onPointRelease(s);
    expect(s.ring).toBeNull();
    expect(s.annotations).toEqual([]);
    expect(s.captionOn).toBe(false);
    step(s, 60 + 1 / 60);
    expect(s.flightPhase).toBe("returning");
  });

  it("a release during the outbound flight lands and dwells the normal 4 s", () => {
    const s = settled({ x: 0, y: 0 });
    onPoint(s, { x: 500, y: 300, hold: true }, 10);
    run(s, 10, 10.5);
    onPointRelease(s);
    expect(s.ring).toBeNull();
    run(s, 10.5, 13);
    expect(s.flightPhase).toBe("dwelling");
    expect(s.dwellUntil).toBeLessThan(Infinity);
  });

  it("a second pointing during a dwell flies from the target with a new half-size bubble", () => {
    const s = settled({ x: 0, y: 0 });
    onPoint(s, { x: 500, y: 300, label: "One" }, 10);
    run(s, 10, 13);
    onPoint(s, { x: 900, y: 300, label: "Two" }, 13);
    expect(s.flyStart).toEqual({ x: 500, y: 300 });
    expect(s.bubbleScale).toBe(0.5);
    expect(s.bubbleText).toBe("Two");
  });

  it.each([
    [{ w: 4, h: 100 }, "ring"],
    [{ w: 5, h: 5 }, "box"],
    [{ w: 200 }, "ring"],
    [{}, "ring"],
  ])("size %j gets a %s", (size, kind) => {
    const s = settled();
    onPoint(s, { x: 10, y: 10, ...size }, 10);
    expect(kind === "box" ? s.box : s.ring).not.toBeNull();
    expect(kind === "box" ? s.ring : s.box).toBeNull();
  });

  it("an unlabelled pointing says one of the phrases", () => {
    const s = settled();
    onPoint(s, { x: 10, y: 10, label: "" }, 10, () => 0.999);
    expect(bubblePhrases).toContain(s.bubbleText);
  });
});

describe("following the pointer", () => {
  it("heads for (35, 25) before the first position, then jumps beside the pointer", () => {
    const s = initialBuddyState(0);
    run(s, 0, 1);
    expect(s.display.x).toBeCloseTo(35, 3);
    expect(s.display.y).toBeCloseTo(25, 3);
    onCursor(s, { x: 800, y: 600 });
    expect(s.display).toEqual({ x: 835, y: 625 });
    onCursor(s, { x: 900, y: 600 });
    step(s, 1 + 1 / 60);
    expect(s.display.x).toBeGreaterThan(835);
    expect(s.display.x).toBeLessThan(935);
  });

  it("clamps the time step to 50 ms", () => {
    const s = settled({ x: 0, y: 0 }, 0);
    onCursor(s, { x: 1000, y: 0 });
    step(s, 5);
    expect(s.display.x).toBeCloseTo(35 + 1000 * (1 - Math.exp(-18 * 0.05)), 6);
  });

  it("smooths the voice level once per event", () => {
    const s = settled();
    onAudio(s, 0.5);
    expect(s.audioLevel).toBeCloseTo(0.45 * 1, 6);
    onAudio(s, 0);
    expect(s.audioLevel).toBeCloseTo(0.55 * 0.45, 6);
  });
});

describe("annotations and captions", () => {
  it.each([
    [0, 1],
    [6, 1],
    [7, 0.5],
    [7.9, 0.05],
  ])("at %s s an annotation's strength is %s", (age, o) => {
    expect(annotationOpacity({ kind: "arrow", coords: [], born: 0, ttl: 8 }, age)).toBeCloseTo(
      o,
      6,
    );
  });

  it("drops annotations after 8 s and refuses malformed ones", () => {
    const s = settled();
    onAnnotate(s, { kind: "arrow", coords: [0, 0, 10, 10] }, 10);
    onAnnotate(s, { kind: "underline", coords: [0, 0] }, 10);
    onAnnotate(s, { kind: "blink", coords: [0, 0, 1] }, 10);
    expect(s.annotations).toHaveLength(1);
    run(s, 10, 17.9);
    expect(s.annotations).toHaveLength(1);
    run(s, 17.9, 18.05);
    expect(s.annotations).toHaveLength(0);
  });

  it("fades the caption in and out", () => {
    const s = settled();
    onCaption(s, "  Hello there  ");
    expect(s.captionText).toBe("Hello there");
    run(s, 10, 10.5);
    expect(s.captionAlpha).toBeGreaterThan(0.99);
    onCaption(s, "   ");
    expect(s.captionOn).toBe(false);
    run(s, 10.5, 11);
    expect(s.captionAlpha).toBeLessThan(0.01);
  });
});

describe("drawing across displays", () => {
  const left = { originX: 0, originY: 0, width: 960, height: 1080 };
  const right = { originX: 960, originY: 0, width: 960, height: 1080 };
  it.each([
    [500, true, false],
    [1000, true, true], // within 140 of the shared edge: both draw it
    [1100, true, true],
    [1101, false, true],
    [-140, true, false],
    [-141, false, false],
  ])("companion at x=%s: left %s, right %s", (x, inLeft, inRight) => {
    const s = settled();
    s.display = { x, y: 500 };
    expect(companionVisibleIn(s, left)).toBe(inLeft);
    expect(companionVisibleIn(s, right)).toBe(inRight);
  });
});
