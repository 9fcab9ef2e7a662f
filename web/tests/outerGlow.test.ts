import { describe, expect, it } from "vitest";
import {
  blurField,
  boxWidths,
  glowAt,
  outerGlowBitmapSide,
  outerGlowBlurPx,
  outerGlowPixels,
  outerGlowScale,
} from "../src/orb/outerGlow";

/** Exact separable Gaussian convolution of one channel, outside counting as 0. */
function gaussian(values: Float64Array, side: number, sigma: number): Float64Array {
  const reach = Math.ceil(4 * sigma);
  const kernel = Array.from({ length: 2 * reach + 1 }, (_, i) =>
    Math.exp(-((i - reach) ** 2) / (2 * sigma * sigma)),
  );
  const total = kernel.reduce((a, b) => a + b, 0);
  const pass = (from: Float64Array, rows: boolean) => {
    const to = new Float64Array(from.length);
    for (let line = 0; line < side; line += 1)
      for (let i = 0; i < side; i += 1) {
        let sum = 0;
        for (let k = -reach; k <= reach; k += 1) {
          const j = i + k;
          if (j < 0 || j >= side) continue;
          sum += kernel[k + reach]! * from[rows ? line * side + j : j * side + line]!;
        }
        to[rows ? line * side + i : i * side + line] = sum / total;
      }
    return to;
  };
  return pass(pass(values, true), false);
}

describe("outer glow", () => {
  it("lays the three gradients over each other as the style sheet would, inside the circle only", () => {
    // At the centre of a 400-point box the three layers show at 0.332, 0.327 and 0.3 (each
    // faded by its distance from its own centre), laid over each other.
    const [r, g, b, a] = glowAt(200, 200, 400);
    expect(a).toBeCloseTo(1 - (1 - 0.3322) * (1 - 0.327) * (1 - 0.3), 3);
    expect(g / a).toBeCloseTo(1 - (0.3 * (1 - 224 / 255) * 0.673 * 0.6678) / a, 3);
    expect(r / a).toBeGreaterThan(0.8);
    expect(b / a).toBeLessThan(0.2);
    // Just past the circle (the corner of the box) nothing shows.
    expect(glowAt(8, 8, 400)).toEqual([0, 0, 0, 0]);
  });

  it("blurs like a Gaussian of the asked deviation, to within a few hundredths of the peak", () => {
    const side = 64;
    const sigma = 4;
    const values = new Float64Array(side * side);
    const field = new Float32Array(side * side * 4);
    for (let y = 0; y < side; y += 1)
      for (let x = 0; x < side; x += 1) {
        const inside = Math.hypot(x - 32, y - 30) < 12 ? 1 : 0;
        values[y * side + x] = inside;
        field[(y * side + x) * 4 + 3] = inside;
      }
    const exact = gaussian(values, side, sigma);
    const ours = blurField(field, side, sigma);
    let worst = 0;
    let massOurs = 0;
    let massExact = 0;
    for (let i = 0; i < side * side; i += 1) {
      worst = Math.max(worst, Math.abs(ours[i * 4 + 3]! - exact[i]!));
      massOurs += ours[i * 4 + 3]!;
      massExact += exact[i]!;
    }
    expect(worst).toBeLessThan(0.03);
    expect(massOurs / massExact).toBeCloseTo(1, 3);
  });

  it.each([4, 16, 40])("three boxes for a deviation of %d are odd and spread as much", (sigma) => {
    const widths = boxWidths(sigma);
    for (const w of widths) expect(w % 2).toBe(1);
    // A box of width w has variance (w² - 1) / 12; three in a row add up.
    const variance = widths.reduce((sum, w) => sum + (w * w - 1) / 12, 0);
    expect(Math.sqrt(variance) / sigma).toBeGreaterThan(0.9);
    expect(Math.sqrt(variance) / sigma).toBeLessThan(1.1);
  });

  it("keeps the whole glow in its bitmap: nothing lost at the edges, nothing shows at them", () => {
    const orb = 200;
    const { side, pixels } = outerGlowPixels(orb);
    expect(side).toBe(outerGlowBitmapSide(orb));
    expect(side * outerGlowScale ** -1).toBeGreaterThanOrEqual(orb * 1.96 + 6 * outerGlowBlurPx);
    // The glow's alpha, summed over its box unblurred, against the bitmap's (each bitmap pixel
    // standing for 1 / scale² points).
    const box = orb * 1.96;
    let before = 0;
    for (let y = 0; y < box; y += 1)
      for (let x = 0; x < box; x += 1) before += glowAt(x + 0.5, y + 0.5, box)[3];
    let after = 0;
    for (let i = 3; i < pixels.length; i += 4) after += pixels[i]! / 255;
    expect(after / outerGlowScale ** 2 / before).toBeGreaterThan(0.97);
    expect(after / outerGlowScale ** 2 / before).toBeLessThan(1.03);
    const corner = (row: number, column: number) => pixels[(row * side + column) * 4 + 3]!;
    for (const [row, column] of [
      [0, 0],
      [0, side - 1],
      [side - 1, 0],
      [side - 1, side - 1],
      [0, side >> 1],
    ]) {
      expect(corner(row!, column!)).toBeLessThanOrEqual(1);
    }
    // Lime: red and green strong, blue weak, where it shows.
    const middle = ((side >> 1) * side + (side >> 1)) * 4;
    expect(pixels[middle + 1]!).toBeGreaterThan(200);
    expect(pixels[middle + 2]!).toBeLessThan(100);
  });
});
