import { describe, expect, it } from "vitest";
import { captionBox, layoutCaption } from "../../src/features/buddy/caption";

// Every character 6 points wide: 49 characters fit a 294-point line.
const measure = (t: string) => t.length * 6;

describe("caption layout", () => {
  it("fills lines greedily within 294 points", () => {
    const lines = layoutCaption("aaaa ".repeat(20), measure);
    expect(lines.every((l) => measure(l) <= 294)).toBe(true);
    expect(lines.join(" ")).toBe("aaaa ".repeat(20).trim());
  });

  it("keeps six lines of 200 words, the last ending in an ellipsis that fits", () => {
    const lines = layoutCaption(
      Array.from({ length: 200 }, (_, i) => `word${i}`).join(" "),
      measure,
    );
    expect(lines).toHaveLength(6);
    expect(lines[5]!.endsWith("…")).toBe(true);
    expect(measure(lines[5]!)).toBeLessThanOrEqual(294);
  });

  it("puts a word wider than a line on its own line", () => {
    expect(layoutCaption(`hi ${"x".repeat(80)} yo`, measure)).toEqual(["hi", "x".repeat(80), "yo"]);
  });

  it("collapses white space", () => {
    expect(layoutCaption("  a \n\t b  ", measure)).toEqual(["a b"]);
  });

  it.each([
    [
      { x: 100, y: 100 },
      { x: 122, y: 126 },
    ],
    [
      { x: 950, y: 1070 },
      { x: 960 - 12 - 86, y: 1080 - 12 - 39 },
    ],
    [
      { x: -300, y: -300 },
      { x: 12, y: 12 },
    ],
  ])("a panel beside %j stays 12 points inside the window", (companion, at) => {
    const b = captionBox(["abcdefghij"], measure, companion, { width: 960, height: 1080 });
    expect({ x: b.x, y: b.y }).toEqual(at);
    expect(b.w).toBe(86);
    expect(b.h).toBe(39);
  });
});
