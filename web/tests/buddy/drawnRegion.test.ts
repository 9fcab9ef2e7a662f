import { describe, expect, it } from "vitest";
import {
  arcRegion,
  discRegion,
  lineRegion,
  roundedRectRegion,
} from "../../src/features/windowsManager/drawnRegion";

describe("drawn region", () => {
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

describe("solid shapes", () => {
  it("a disc stays within its radius and covers its centre", () => {
    const r = discRegion(50, 50, 10);
    for (let i = 0; i < r.length; i += 4) {
      const [x, y, w] = r.slice(i, i + 3) as [number, number, number];
      expect(Math.hypot(x - 50, y + 0.5 - 50)).toBeLessThanOrEqual(10.6);
      expect(Math.hypot(x + w - 50, y + 0.5 - 50)).toBeLessThanOrEqual(10.6);
    }
    expect(r).toContain(40);
  });

  it.each([
    ["arc", arcRegion(0, 0, 20, 0, Math.PI / 2, 3), [20, 0], [0, 20]],
    ["line", lineRegion(0, 0, 30, 40, 3), [0, 0], [30, 40]],
  ])("a %s covers both its ends", (_, region, from, to) => {
    const covers = ([px, py]: number[]) =>
      region.some(
        (_, i) =>
          i % 4 === 0 &&
          px! >= region[i]! &&
          px! <= region[i]! + region[i + 2]! &&
          py! >= region[i + 1]! &&
          py! <= region[i + 1]! + region[i + 3]!,
      );
    expect(covers(from)).toBe(true);
    expect(covers(to)).toBe(true);
  });
});
