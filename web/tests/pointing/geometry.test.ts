import { describe, expect, it } from "vitest";
import {
  cellCentre,
  cellPosition,
  gridScale,
  imageToScreen,
  zoomBoxFor,
} from "../../src/features/pointing/geometry";
import { gridFontSize, parseCellAnswer } from "../../src/features/pointing/grid";

const capture = (over: object = {}) => ({
  width: 1280,
  height: 800,
  origin_x: 0,
  origin_y: 0,
  logical_width: 0,
  logical_height: 0,
  ...over,
});

describe("imageToScreen", () => {
  it.each([
    ["unscaled at the origin", capture(), [640, 400], { x: 640, y: 400 }],
    [
      "downscaled from a 2560 × 1600 point display",
      capture({ logical_width: 2560, logical_height: 1600 }),
      [640, 400],
      { x: 1280, y: 800 },
    ],
    [
      "a HiDPI picture of a smaller point area",
      capture({ width: 2880, height: 1800, logical_width: 1440, logical_height: 900 }),
      [2880, 1800],
      { x: 1440, y: 900 },
    ],
    [
      "second display to the right",
      capture({ origin_x: 1920, logical_width: 1280, logical_height: 800 }),
      [0, 0],
      { x: 1920, y: 0 },
    ],
    [
      "display left of and above the main one",
      capture({ origin_x: -1280, origin_y: -200, logical_width: 2560, logical_height: 1600 }),
      [1280, 800],
      { x: 1280, y: 1400 },
    ],
    [
      "a window picture with its own origin",
      capture({
        width: 600,
        height: 400,
        origin_x: 100,
        origin_y: 50,
        logical_width: 300,
        logical_height: 200,
      }),
      [300, 200],
      { x: 250, y: 150 },
    ],
    [
      "a 1 × 1 picture",
      capture({
        width: 1,
        height: 1,
        origin_x: 5,
        origin_y: 6,
        logical_width: 10,
        logical_height: 10,
      }),
      [1, 1],
      { x: 15, y: 16 },
    ],
    ["zero pixel size counts as 1", capture({ width: 0, height: 0 }), [1, 0], { x: 1, y: 0 }],
  ] as const)("%s", (_name, shot, [px, py], expected) => {
    expect(imageToScreen(px, py, shot)).toEqual(expected);
  });

  it("takes a turn's Screenshot with its rect, or none", () => {
    const shot = { width: 1000, height: 500, rect: { x: 2000, y: 100, width: 2000, height: 1000 } };
    expect(imageToScreen(500, 250, shot)).toEqual({ x: 3000, y: 600 });
    expect(imageToScreen(500, 250, { width: 1000, height: 500, rect: null })).toEqual({
      x: 500,
      y: 250,
    });
  });

  it.each([
    ["negative", -1, 10],
    ["past the right edge", 1281, 10],
    ["past the bottom", 10, 801],
    ["huge", 1e12, 1e12],
    ["not a number", Number.NaN, 3],
    ["infinite", Infinity, 3],
  ])("a point %s is not on the picture", (_name, px, py) => {
    expect(imageToScreen(px, py, capture())).toBeNull();
  });

  it("no capture gives none", () => {
    expect(imageToScreen(1, 1, null)).toBeNull();
  });
});

describe("grid cells", () => {
  it("scales pictures wider than 1280 pixels only", () => {
    expect(gridScale(2560)).toBe(0.5);
    expect(gridScale(1280)).toBe(1);
    expect(gridScale(1)).toBe(1);
  });

  it.each([
    [1, { row: 0, column: 0 }],
    [12, { row: 0, column: 11 }],
    [13, { row: 1, column: 0 }],
    [96, { row: 7, column: 11 }],
    [0, null],
    [97, null],
    [2.5, null],
    [-3, null],
  ])("cell %d of 12 × 8", (cell, expected) => {
    expect(cellPosition(cell, 12, 8)).toEqual(expected);
  });

  it("cell centres of a 1200 × 800 picture", () => {
    expect(cellCentre({ row: 0, column: 0 }, 1200, 800)).toEqual({ x: 50, y: 50 });
    expect(cellCentre({ row: 7, column: 11 }, 1200, 800)).toEqual({ x: 1150, y: 750 });
  });

  it("a first-column cell zooms on the first two columns only", () => {
    const box = zoomBoxFor({ row: 3, column: 0 }, 1280, 800);
    expect(box).toMatchObject({ left: 0, top: 200, width: 213, height: 300 });
    expect(box.zoom).toBeCloseTo(768 / 213, 10);
  });

  it("an inner cell zooms on 3 × 3 cells, already wide enough crops stay", () => {
    expect(zoomBoxFor({ row: 4, column: 5 }, 3000, 800)).toMatchObject({
      left: 1000,
      top: 300,
      width: 750,
      height: 300,
    });
    expect(zoomBoxFor({ row: 4, column: 5 }, 3600, 800).zoom).toBe(1);
  });

  it("a 1 × 1 picture still has a crop", () => {
    expect(zoomBoxFor({ row: 0, column: 0 }, 1, 1)).toMatchObject({
      width: 1,
      height: 1,
      zoom: 768,
    });
  });

  it.each([
    [100, 100, 28],
    [60, 60, 17],
    [10, 40, 12],
  ])("font size for %d × %d cells is %d", (cw, ch, expected) => {
    expect(gridFontSize(cw, ch)).toBe(expected);
  });
});

describe("parseCellAnswer", () => {
  it.each<[string, number, number | null]>([
    ["cell 42", 96, 42],
    ['{"cell": 0}', 96, null],
    ['{"n": 7}', 96, 7],
    ["I pick 97", 96, null],
    ['{"cell": "12"}', 96, 12],
    ['Sure! {"answer": 5, "cell": 200} and then 9', 96, 5],
    ['{"cell": 3.5} or 4', 96, 3],
    ['{"cell": {"nested": 1}} 30', 96, 1],
    ["cell 1234 or 36", 36, 36],
    ["NaN", 96, null],
    ["{broken json 14", 96, 14],
    ["", 96, null],
    ["-5", 96, 5],
    ["37", 36, null],
  ])("%j among %d", (reply, count, expected) => {
    expect(parseCellAnswer(reply, count)).toBe(expected);
  });
});
