import { describe, expect, it } from "vitest";
import { PreRollBuffer, resampleLinear, toPcm16 } from "../../src/features/voice/preRollBuffer";

const block = (length: number, value = 0) => new Float32Array(length).fill(value);

describe("PreRollBuffer", () => {
  it.each([
    ["2.5 s held, 1800 ms taken", 2.5, 1800, 28800],
    ["1 s held, 1800 ms taken", 1, 1800, 16000],
    ["1 s held, 500 ms taken", 1, 500, 8000],
  ])("%s at 48 kHz", (_name, seconds, ms, samples) => {
    const buffer = new PreRollBuffer(48000);
    for (let i = 0; i < (seconds * 48000) / 128; i += 1) buffer.add(block(128, 0.25));
    const taken = buffer.take(ms);
    expect(taken.length).toBe(samples);
    expect(taken[0]).toBe(Math.trunc(0.25 * 32767));
  });

  it("keeps at most 2.5 s, dropping whole blocks, but never its last block", () => {
    const buffer = new PreRollBuffer(1000);
    for (let i = 0; i < 40; i += 1) buffer.add(block(100));
    expect(buffer.length).toBe(2500);
    buffer.clear();
    buffer.add(block(5000));
    expect(buffer.length).toBe(5000);
  });

  it("takes the newest samples in order across blocks", () => {
    const buffer = new PreRollBuffer(16000);
    buffer.add(Float32Array.from([0.1, 0.2, 0.3]));
    buffer.add(Float32Array.from([0.4, 0.5]));
    expect(Array.from(buffer.newest(4 / 16)).map((v) => v.toFixed(1))).toEqual([
      "0.2",
      "0.3",
      "0.4",
      "0.5",
    ]);
    expect(new PreRollBuffer().take()).toEqual(new Int16Array(0));
  });
});

describe("conversion", () => {
  it("clamps and scales asymmetrically, truncating toward zero", () => {
    expect(Array.from(toPcm16(Float32Array.from([-1, 1, -2, 2, 0, 0.5, -0.5])))).toEqual([
      -32768, 32767, -32768, 32767, 0, 16383, -16384,
    ]);
  });

  it("interpolates linearly and holds the last sample at the end", () => {
    expect(Array.from(resampleLinear(Float32Array.from([0, 1, 0, 1]), 3, 2))).toEqual([0, 0.5]);
    expect(Array.from(resampleLinear(Float32Array.from([0, 1]), 1, 2))).toEqual([0, 0.5, 1, 1]);
  });
});
