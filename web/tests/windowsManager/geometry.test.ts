import { describe, expect, it } from "vitest";
import {
  cardPosition,
  handleEdgePosition,
  handlePlacementFromParams,
  handleUrl,
  monitorRect,
  nearestEdge,
} from "../../src/features/windowsManager/geometry";

const display = { x: 0, y: 0, w: 1440, h: 900 };

describe("handle placement", () => {
  it.each([
    ["right", 0.5, display, { x: 1294, y: 362 }],
    ["right", 0, display, { x: 1294, y: 14 }],
    ["right", 1, display, { x: 1294, y: 710 }],
    ["left", 0.5, display, { x: 14, y: 362 }],
    ["top", 0.5, display, { x: 654, y: 14 }],
    ["bottom", 0.25, display, { x: 294, y: 710 }],
    ["bottom", 0, display, { x: 14, y: 710 }],
    // A second display to the right: positions stay inside its frame.
    ["left", 0.5, { x: 1920, y: 0, w: 1280, h: 1024 }, { x: 1934, y: 424 }],
    ["top", 1, { x: 1920, y: 0, w: 1280, h: 1024 }, { x: 3054, y: 14 }],
  ] as const)("%s at %s", (side, offset, rect, expected) => {
    expect(handleEdgePosition(rect, side, offset)).toEqual(expected);
  });

  it("writes the offset with four decimals", () => {
    expect(handleUrl("right", 0.5)).toBe("index.html#/handle?side=right&offset=0.5000");
    expect(handleUrl("left", 0.33333)).toBe("index.html#/handle?side=left&offset=0.3333");
  });

  it.each([
    ["side=top&offset=0.25", "top", 0.25],
    ["side=middle&offset=2", "right", 0.5],
    ["side=left&offset=abc", "left", 0.5],
    ["side=bottom&offset=", "bottom", 0.5],
    ["", "right", 0.5],
    ["side=left&offset=1", "left", 1],
  ])("address %j gives %s %s", (query, side, offset) => {
    expect(handlePlacementFromParams(new URLSearchParams(query))).toEqual({ side, offset });
  });
});

describe("nearest edge after a drag", () => {
  it.each([
    [{ x: 100, y: 100 }, "left", 100 / 900], // equally far from left and top: left wins
    [{ x: 200, y: 100 }, "top", 200 / 1440],
    [{ x: 700, y: 880 }, "bottom", 700 / 1440],
    [{ x: 1400, y: 450 }, "right", 0.5],
    [{ x: 720, y: 800 }, "bottom", 0.5],
    [{ x: -50, y: 450 }, "left", 0.5], // centre beyond the edge
    [{ x: -100, y: 2000 }, "bottom", 0], // offset clamps to 0..1
  ] as const)("centre %j snaps to %s", (centre, side, offset) => {
    const got = nearestEdge(display, centre);
    expect(got.side).toBe(side);
    expect(got.offset).toBeCloseTo(offset, 6);
  });
});

describe("card placement", () => {
  const on = (edgeSide: string, edgeOffset = 0.5) => ({ edgeLauncher: true, edgeSide, edgeOffset });
  it.each([
    [on("right"), { x: 946, y: 290 }],
    [
      { edgeLauncher: false, edgeSide: "right", edgeOffset: 0.5 },
      { x: 1084, y: 524 },
    ],
    [on("left"), { x: 154, y: 290 }],
    [on("left", 0), { x: 154, y: 16 }],
    [on("left", 1), { x: 154, y: 564 }],
    [on("top"), { x: 550, y: 154 }],
    [on("bottom", 1), { x: 1084, y: 426 }],
    [on("sideways"), { x: 946, y: 290 }],
  ])("%j", (settings, expected) => {
    expect(cardPosition(display, settings)).toEqual(expected);
  });
});

describe("display rectangles", () => {
  it.each([
    [
      { x: 2880, y: 0, width: 2880, height: 1800, scale: 2 },
      {
        x: 2880,
        y: 0,
        width: 2880,
        height: 1800,
        logicalX: 1440,
        logicalY: 0,
        logicalW: 1440,
        logicalH: 900,
      },
    ],
    [
      { x: 960, y: 0, width: 960, height: 1080, scale: 0 },
      {
        x: 960,
        y: 0,
        width: 960,
        height: 1080,
        logicalX: 960,
        logicalY: 0,
        logicalW: 960,
        logicalH: 1080,
      },
    ],
    [
      null,
      {
        x: 0,
        y: 0,
        width: 1280,
        height: 800,
        logicalX: 0,
        logicalY: 0,
        logicalW: 1280,
        logicalH: 800,
      },
    ],
  ])("%j", (frame, expected) => {
    expect(monitorRect(frame)).toEqual(expected);
  });
});
