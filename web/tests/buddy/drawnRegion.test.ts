import { describe, expect, it } from "vitest";
import { alphaRegion, roundedRectRegion } from "../../src/features/windowsManager/drawnRegion";

function pixels(rows: string[]): Uint8ClampedArray {
  const w = rows[0]!.length;
  const out = new Uint8ClampedArray(w * rows.length * 4);
  rows.forEach((row, y) =>
    [...row].forEach((c, x) => (out[(y * w + x) * 4 + 3] = c === "#" ? 255 : c === "+" ? 100 : 0)),
  );
  return out;
}

describe("drawn region", () => {
  it("turns opaque pixels into merged rectangles, leaving faint ones out", () => {
    const img = pixels(["..##..", "..##..", "+####+", "......"]);
    expect(alphaRegion(img, 6, 4, 10, 20)).toEqual([12, 20, 2, 2, 11, 22, 4, 1]);
  });

  it("maps device pixels back to points", () => {
    const img = pixels(["####", "####"]);
    expect(alphaRegion(img, 4, 2, 5, 5, 2)).toEqual([5, 5, 2, 1]);
  });

  it("cuts the corners of a rounded rectangle", () => {
    const r = roundedRectRegion(0, 0, 100, 50, 10);
    const rows = [];
    for (let i = 0; i < r.length; i += 4) rows.push(r.slice(i, i + 4));
    const top = rows.find((q) => q[1] === 0)!;
    expect(top[0]).toBeGreaterThan(3);
    expect(rows).toContainEqual([0, 10, 100, 30]);
    expect(rows.reduce((a, q) => a + q[2]! * q[3]!, 0)).toBeLessThan(100 * 50);
  });
});
