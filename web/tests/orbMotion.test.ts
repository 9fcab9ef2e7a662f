import { describe, expect, it } from "vitest";
import type { AssistantMode } from "../src/foundation/records";
import {
  initialOrbMotion,
  orbAudioTarget,
  orbUniforms,
  stepOrbMotion,
  type OrbMotion,
} from "../src/orb/orbMotion";

function settle(mode: AssistantMode, level: number, seconds = 5): OrbMotion {
  let motion = initialOrbMotion();
  for (let elapsed = 0; elapsed < seconds; elapsed += 1 / 60) {
    motion = stepOrbMotion(motion, mode, level, 1 / 60);
  }
  return motion;
}

describe("orb audio target", () => {
  it.each([
    ["idle", 0.9, 0],
    ["thinking", 0.9, 0.12],
    ["speaking", 0, 0.14],
    ["speaking", 0.5, 0.5],
    ["speaking", 1.7, 1],
    ["listening", 0, 0],
    ["listening", 0.3, 0.3],
    ["listening", Number.NaN, 0],
  ] as const)("%s with level %s aims at %s", (mode, level, target) => {
    expect(orbAudioTarget(mode, level)).toBeCloseTo(target, 10);
    expect(settle(mode, level).audio).toBeCloseTo(target, 4);
  });
});

describe("orb easing", () => {
  it("eases exponentially at 8 per second for audio and 5 per second for the weights", () => {
    const step = stepOrbMotion(initialOrbMotion(), "speaking", 1, 0.01);
    expect(step.audio).toBeCloseTo(0.08, 10);
    expect(step.speak).toBeCloseTo(0.05, 10);
    expect(step.listen).toBe(0);
  });

  it("caps one step at 50 ms so a stalled page does not jump", () => {
    const stalled = stepOrbMotion(initialOrbMotion(), "speaking", 1, 3);
    const capped = stepOrbMotion(initialOrbMotion(), "speaking", 1, 0.05);
    expect(stalled).toEqual(capped);
    expect(stalled.audio).toBeCloseTo(0.4, 10);
  });

  it("ignores a negative step (a clock going back)", () => {
    expect(stepOrbMotion(initialOrbMotion(), "speaking", 1, -1)).toEqual(initialOrbMotion());
  });

  it.each([
    ["speaking", 1, 1],
    ["listening", 0, -1],
    ["idle", 0, 0],
  ] as const)("%s settles to speak %s and expand %s", (mode, speak, expand) => {
    const uniforms = orbUniforms(settle(mode, 0.5));
    expect(uniforms.uSpeak).toBeCloseTo(speak, 4);
    expect(uniforms.uExpand).toBeCloseTo(expand, 4);
  });
});
