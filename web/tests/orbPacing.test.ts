import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AssistantMode } from "../src/foundation/records";
import { initialOrbMotion, stepOrbMotion } from "../src/orb/orbMotion";
import {
  advanceOrbMotion,
  isSoftwareRendererName,
  maxCatchUpSeconds,
  orbBufferSize,
  OrbFrameLoop,
  orbPace,
  orbPixelRatio,
  orbSettled,
  orbTier,
  type FrameHost,
  type OrbPace,
} from "../src/orb/orbPacing";

describe("renderer tier", () => {
  it.each([
    ["llvmpipe (LLVM 15.0.6, 256 bits)", true],
    ["softpipe", true],
    ["Google SwiftShader", true],
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)", true],
    ["Microsoft Basic Render Driver", true],
    ["Software Rasterizer", true],
    ["Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false],
    ["AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", false],
    ["Apple GPU", false],
    ["", false],
  ])("%s counts as software: %s", (name, software) => {
    expect(isSoftwareRendererName(name)).toBe(software);
  });

  it.each([
    // name, ms for a frame, pixels, tier
    ["llvmpipe", null, 0, "software"],
    ["Apple GPU", 40, 147456, "software"], // a CPU rasteriser behind a masked name
    ["Apple GPU", 0.8, 147456, "gpu"],
    ["Apple GPU", 3.5, 147456, "gpu"], // 24 ms per megapixel: just under the line
    ["Apple GPU", null, 147456, "gpu"], // no timing: keep the designed look
    ["Apple GPU", Number.NaN, 147456, "gpu"],
    ["Apple GPU", 5, 0, "gpu"],
  ] as const)("%s, %s ms for %s pixels: %s", (name, ms, pixels, tier) => {
    expect(orbTier(name, ms, pixels)).toBe(tier);
  });
});

describe("orb pace", () => {
  const pace = (
    tier: "gpu" | "software",
    mode: AssistantMode,
    settled = true,
    visible = true,
  ): OrbPace => orbPace({ tier, mode, settled, visible });

  it.each([
    // With a GPU: every animation frame while the voice moves it, 15 frames a second at rest.
    ["gpu", "speaking", true, 0],
    ["gpu", "listening", true, 0],
    ["gpu", "idle", false, 0],
    ["gpu", "idle", true, 1000 / 15],
    ["gpu", "thinking", true, 1000 / 15],
    // On a software renderer: 15 frames a second while moving, still at rest.
    ["software", "speaking", true, 1000 / 15],
    ["software", "listening", true, 1000 / 15],
    ["software", "thinking", false, 1000 / 15],
    ["software", "idle", true, "still"],
    ["software", "thinking", true, "still"],
  ] as const)("%s, %s, settled %s: %s", (tier, mode, settled, expected) => {
    expect(pace(tier, mode, settled)).toBe(expected);
  });

  it("draws nothing while hidden, whatever moves", () => {
    for (const tier of ["gpu", "software"] as const)
      for (const mode of ["idle", "speaking"] as const)
        expect(pace(tier, mode, false, false)).toBe("hidden");
  });
});

describe("orb resolution", () => {
  it.each([
    [1, "gpu", 1],
    [1.5, "gpu", 1.5],
    [2, "gpu", 2],
    [3, "gpu", 2], // never beyond twice the point size
    [0, "gpu", 1],
    [Number.NaN, "gpu", 1],
    [1, "software", 0.5],
    [2, "software", 0.5],
    [0.5, "software", 0.25],
  ] as const)("device ratio %s on %s: %s", (device, tier, ratio) => {
    expect(orbPixelRatio(device, tier)).toBe(ratio);
  });

  it.each([
    [200, 200, 2, 400, 400],
    [200, 200, 0.5, 100, 100],
    [84, 84, 0.5, 42, 42],
    [0, 0, 2, 1, 1],
    [-5, 10, 1, 1, 10],
  ])("a %sx%s box at %s: %sx%s pixels", (w, h, ratio, width, height) => {
    expect(orbBufferSize(w, h, ratio)).toEqual({ width, height });
  });
});

describe("orb motion between sparse frames", () => {
  it("steps in pieces of at most 50 ms, so a 15 fps orb eases as fast as a 60 fps one", () => {
    let fine = initialOrbMotion();
    for (let i = 0; i < 4; i++) fine = stepOrbMotion(fine, "speaking", 1, 1 / 60);
    const coarse = advanceOrbMotion(initialOrbMotion(), "speaking", 1, 4 / 60);
    const clipped = stepOrbMotion(initialOrbMotion(), "speaking", 1, 4 / 60); // loses 17 ms
    expect(Math.abs(coarse.speak - fine.speak)).toBeLessThan(Math.abs(clipped.speak - fine.speak));
    expect(coarse.speak).toBeCloseTo(fine.speak, 1);
    expect(coarse.audio).toBeCloseTo(fine.audio, 1);
  });

  it("lets at most a quarter of a second pass after a still spell or a stall", () => {
    const long = advanceOrbMotion(initialOrbMotion(), "speaking", 1, 600);
    const capped = advanceOrbMotion(initialOrbMotion(), "speaking", 1, maxCatchUpSeconds);
    expect(long).toEqual(capped);
    expect(advanceOrbMotion(initialOrbMotion(), "speaking", 1, -1)).toEqual(initialOrbMotion());
  });

  it("settles: the idle orb may then slow down or stand still", () => {
    expect(orbSettled(initialOrbMotion(), "idle", 0)).toBe(true);
    expect(orbSettled(initialOrbMotion(), "speaking", 0)).toBe(false);
    let motion = initialOrbMotion();
    for (let i = 0; i < 40; i++) motion = advanceOrbMotion(motion, "thinking", 0.9, 0.25);
    expect(orbSettled(motion, "thinking", 0.9)).toBe(true);
    expect(orbSettled(motion, "idle", 0)).toBe(false);
  });
});

describe("orb frame loop", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Animation frames every 16 ms on the fake clock.
  function frames(): FrameHost & { pending: () => number } {
    let next = 1;
    const open = new Map<number, ReturnType<typeof setTimeout>>();
    return {
      now: () => Date.now(),
      requestFrame: (callback) => {
        const id = next++;
        open.set(
          id,
          setTimeout(() => {
            open.delete(id);
            callback(Date.now());
          }, 16),
        );
        return id;
      },
      cancelFrame: (id) => {
        clearTimeout(open.get(id));
        open.delete(id);
      },
      setTimer: (callback, ms) => setTimeout(callback, ms) as unknown as number,
      clearTimer: (id) => clearTimeout(id),
      pending: () => open.size,
    };
  }

  it("draws every frame, at a set rate, or once per change, as the pace says", () => {
    let pace: OrbPace = 0;
    const draw = vi.fn();
    const loop = new OrbFrameLoop(frames(), draw, () => pace);
    loop.kick();
    vi.advanceTimersByTime(1000);
    expect(draw.mock.calls.length).toBeGreaterThanOrEqual(55);

    draw.mockClear();
    pace = 1000 / 15;
    vi.advanceTimersByTime(1000);
    expect(draw.mock.calls.length).toBeGreaterThanOrEqual(13);
    expect(draw.mock.calls.length).toBeLessThanOrEqual(16);

    draw.mockClear();
    pace = "still";
    vi.advanceTimersByTime(1000);
    expect(draw.mock.calls.length).toBeLessThanOrEqual(1); // the frame already under way
    draw.mockClear();
    vi.advanceTimersByTime(5000);
    expect(draw).not.toHaveBeenCalled();

    loop.kick(); // a new mode or size: one frame, then still again
    vi.advanceTimersByTime(1000);
    expect(draw).toHaveBeenCalledTimes(1);
    loop.stop();
  });

  it("does not draw while hidden and draws again once kicked visible", () => {
    let pace: OrbPace = "hidden";
    const draw = vi.fn();
    const host = frames();
    const loop = new OrbFrameLoop(host, draw, () => pace);
    loop.kick();
    vi.advanceTimersByTime(1000);
    expect(draw).not.toHaveBeenCalled();
    expect(host.pending()).toBe(0);

    pace = 0;
    loop.kick();
    vi.advanceTimersByTime(100);
    expect(draw.mock.calls.length).toBeGreaterThan(0);

    pace = "hidden";
    draw.mockClear();
    vi.advanceTimersByTime(1000);
    expect(draw).not.toHaveBeenCalled();
    expect(host.pending()).toBe(0);
    loop.stop();
  });

  it("keeps its pace when kicked by every level update", () => {
    const draw = vi.fn();
    const loop = new OrbFrameLoop(frames(), draw, () => 1000 / 15);
    loop.kick();
    for (let i = 0; i < 120; i++) {
      vi.advanceTimersByTime(1000 / 120);
      loop.kick();
    }
    expect(draw.mock.calls.length).toBeLessThanOrEqual(16);
    loop.stop();
  });

  it("stops for good", () => {
    const draw = vi.fn();
    const host = frames();
    const loop = new OrbFrameLoop(host, draw, () => 0);
    loop.kick();
    loop.stop();
    loop.kick();
    vi.advanceTimersByTime(1000);
    expect(draw).not.toHaveBeenCalled();
    expect(host.pending()).toBe(0);
  });
});
