import { describe, expect, it } from "vitest";
import { desktopToPoints } from "../../src/features/buddy/runtime";

describe("desktop pixels to points", () => {
  it.each([
    [1, { x: 1000, y: 400 }, ["x", "y"], { x: 1000, y: 400 }],
    [2, { x: 1000, y: 401 }, ["x", "y"], { x: 500, y: 200.5 }],
    [
      2,
      { x: 1920, y: 40, w: 120, h: 30, label: "Save", hold: true },
      ["x", "y", "w", "h"],
      { x: 960, y: 20, w: 60, h: 15, label: "Save", hold: true },
    ],
    [2, { x: 10, y: "top" }, ["x", "y"], { x: 5, y: "top" }],
    [
      2,
      { kind: "circle", coords: [300, 200, 40] },
      ["coords"],
      { kind: "circle", coords: [150, 100, 20] },
    ],
  ] as const)("at scale %i %j", (scale, payload, keys, points) => {
    expect(desktopToPoints(payload, keys, scale)).toEqual(points);
  });

  it("leaves a missing payload alone", () => {
    expect(desktopToPoints(null, ["x"], 2)).toBeNull();
  });
});
