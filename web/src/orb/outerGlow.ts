// The orb's outer glow: three lime radial gradients in a circle reaching 48 % past the orb,
// blurred by 64 px. Blurred by the style sheet, the glow is blurred anew whenever anything near
// it is painted (the home hint turning, the status line), about 30 ms each on a CPU-drawn page.
// Drawn here once per orb size into a small image that the page only scales: the glow holds
// nothing finer than its blur, so a quarter of its pixels carries all of it. The image is the
// glow box's border image, reaching past the box as far as the blur spreads the glow: painted
// there without making the page any larger, as the blurred glow did.

export const outerGlowReach = 0.48;
export const outerGlowBlurPx = 64;
/** A Gaussian's reach that matters: three deviations hold all but 0.3 % of it. */
export const outerGlowMarginPx = 3 * outerGlowBlurPx;
/** Bitmap pixels per point. */
export const outerGlowScale = 1 / 4;

interface GlowLayer {
  /** Centre, as a share of the glow's box. */
  at: [number, number];
  /** Colour (0..1) and alpha at the centre. */
  rgba: [number, number, number, number];
  /** Where it has faded out, as a share of the distance to the farthest corner. */
  fade: number;
}

/** Topmost first, as the style sheet lists them. */
export const outerGlowLayers: readonly GlowLayer[] = [
  { at: [0.4, 0.4], rgba: [224 / 255, 1, 92 / 255, 0.46], fade: 0.6 },
  { at: [0.6, 0.55], rgba: [212 / 255, 1, 0, 0.42], fade: 0.62 },
  { at: [0.5, 0.5], rgba: [184 / 255, 224 / 255, 0, 0.3], fade: 0.7 },
];

/**
 * The unblurred glow at (x, y) in a box of `side`, premultiplied RGBA: each gradient fades
 * linearly (in premultiplied colour, as CSS gradients to transparent do) from its centre, the
 * layers laid over each other and clipped to the box's circle.
 */
export function glowAt(x: number, y: number, side: number): [number, number, number, number] {
  const half = side / 2;
  if (Math.hypot(x - half, y - half) > half) return [0, 0, 0, 0];
  const out: [number, number, number, number] = [0, 0, 0, 0];
  for (let i = outerGlowLayers.length - 1; i >= 0; i -= 1) {
    const { at, rgba, fade } = outerGlowLayers[i]!;
    const cx = at[0] * side;
    const cy = at[1] * side;
    const farthest = Math.hypot(Math.max(cx, side - cx), Math.max(cy, side - cy));
    const t = Math.hypot(x - cx, y - cy) / farthest;
    const alpha = t < fade ? rgba[3] * (1 - t / fade) : 0;
    const keep = 1 - alpha;
    out[0] = rgba[0] * alpha + out[0] * keep;
    out[1] = rgba[1] * alpha + out[1] * keep;
    out[2] = rgba[2] * alpha + out[2] * keep;
    out[3] = alpha + out[3] * keep;
  }
  return out;
}

/** Widths of three box blurs that together blur like a Gaussian of deviation `sigma`. */
export function boxWidths(sigma: number): [number, number, number] {
  const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
  let lower = Math.floor(ideal);
  if (lower % 2 === 0) lower -= 1;
  const upper = lower + 2;
  const lowerCount = Math.round(
    (12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4),
  );
  return [0, 1, 2].map((i) => (i < lowerCount ? lower : upper)) as [number, number, number];
}

/** One box blur of `width` (odd) along rows or columns, for each of the 4 channels. */
function boxPass(
  from: Float32Array,
  to: Float32Array,
  side: number,
  width: number,
  alongRows: boolean,
): void {
  const r = (width - 1) / 2;
  for (let line = 0; line < side; line += 1) {
    for (let channel = 0; channel < 4; channel += 1) {
      const at = (i: number) =>
        i < 0 || i >= side
          ? 0
          : from[(alongRows ? line * side + i : i * side + line) * 4 + channel]!;
      let sum = 0;
      for (let i = -r; i <= r; i += 1) sum += at(i);
      for (let i = 0; i < side; i += 1) {
        to[(alongRows ? line * side + i : i * side + line) * 4 + channel] = sum / width;
        sum += at(i + r + 1) - at(i - r);
      }
    }
  }
}

/** Gaussian blur of a square premultiplied RGBA field (outside it counts as transparent). */
export function blurField(field: Float32Array, side: number, sigma: number): Float32Array {
  // Each pass reads one buffer and writes the other; the field itself is only read.
  const buffers = [new Float32Array(field.length), new Float32Array(field.length)] as const;
  let from: Float32Array = field;
  let pass = 0;
  for (const width of boxWidths(sigma)) {
    for (const alongRows of [true, false]) {
      const to = buffers[pass % 2]!;
      boxPass(from, to, side, width, alongRows);
      from = to;
      pass += 1;
    }
  }
  return from;
}

/** The glow's box for an orb of `orbSize` points, and the box with the blur's margins. */
function glowExtent(orbSize: number): { box: number; reach: number } {
  const box = orbSize * (1 + 2 * outerGlowReach);
  return { box, reach: box + 2 * outerGlowMarginPx };
}

/** Side in pixels of the glow's bitmap for an orb of `orbSize` points. */
export function outerGlowBitmapSide(orbSize: number): number {
  return Math.ceil(glowExtent(orbSize).reach * outerGlowScale);
}

/** The blurred glow for an orb of `orbSize` points, as straight (not premultiplied) RGBA bytes. */
export function outerGlowPixels(orbSize: number): {
  side: number;
  pixels: Uint8ClampedArray<ArrayBuffer>;
} {
  const side = outerGlowBitmapSide(orbSize);
  const { box, reach } = glowExtent(orbSize);
  const field = new Float32Array(side * side * 4);
  for (let row = 0; row < side; row += 1) {
    for (let column = 0; column < side; column += 1) {
      // The bitmap is stretched over the box and its margins; each pixel's centre is sampled.
      const x = ((column + 0.5) * reach) / side - outerGlowMarginPx;
      const y = ((row + 0.5) * reach) / side - outerGlowMarginPx;
      field.set(glowAt(x, y, box), (row * side + column) * 4);
    }
  }
  const blurred = blurField(field, side, (outerGlowBlurPx * side) / reach);
  const pixels = new Uint8ClampedArray(blurred.length);
  for (let i = 0; i < blurred.length; i += 4) {
    const alpha = blurred[i + 3]!;
    if (alpha <= 0) continue;
    pixels[i] = (blurred[i]! / alpha) * 255;
    pixels[i + 1] = (blurred[i + 1]! / alpha) * 255;
    pixels[i + 2] = (blurred[i + 2]! / alpha) * 255;
    pixels[i + 3] = alpha * 255;
  }
  return { side, pixels };
}

const images = new Map<number, string | null>();

/**
 * The glow for an orb of `orbSize` points as an image address (worked out once per size for the
 * page); null where the page cannot draw one.
 */
export function outerGlowImage(orbSize: number): string | null {
  if (!images.has(orbSize)) {
    let address: string | null = null;
    try {
      const { side, pixels } = outerGlowPixels(orbSize);
      const canvas = document.createElement("canvas");
      canvas.width = side;
      canvas.height = side;
      const context = canvas.getContext("2d");
      if (context) {
        context.putImageData(new ImageData(pixels, side, side), 0, 0);
        address = canvas.toDataURL("image/png");
      }
    } catch {
      address = null;
    }
    images.set(orbSize, address);
  }
  return images.get(orbSize) ?? null;
}
