import { isComposited, onCompositorChanged, setDrawnRegion } from "../../platform/windows";

// Without a compositing manager a transparent window cannot blend: its clear pixels show black.
// The small windows then tell the shell which part of them they actually draw, and the shell
// cuts the window to it (bounding and input shape). Regions are flat lists of rectangles in
// window points: x, y, width, height, ...

export type Region = number[];

/** The solid surface a window draws on instead of glass while no compositor runs. */
export const opaqueSurface = (dark: boolean) => (dark ? "rgb(14,26,44)" : "rgb(226,240,252)");

/** A rounded rectangle as row spans, one rectangle per point row inside the corners. */
export function roundedRectRegion(
  x: number,
  y: number,
  w: number,
  h: number,
  radius: number,
): Region {
  const r = Math.max(0, Math.min(radius, w / 2, h / 2));
  const out: Region = [];
  const rows = Math.ceil(r);
  for (let i = 0; i < rows; i++) {
    // Inset of the row's middle from the straight edges of the corner circle.
    const dy = r - (i + 0.5);
    const inset = r - Math.sqrt(Math.max(0, r * r - dy * dy));
    const ix = Math.round(inset);
    out.push(Math.round(x + ix), Math.round(y + i), Math.round(w - 2 * ix), 1);
    out.push(Math.round(x + ix), Math.round(y + h - i - 1), Math.round(w - 2 * ix), 1);
  }
  if (h - 2 * rows > 0)
    out.push(Math.round(x), Math.round(y + rows), Math.round(w), Math.round(h - 2 * rows));
  return out;
}

/** Region of page elements as they appear: each element's box with its corner radius. */
export function elementsRegion(elements: ReadonlyArray<Element | null | undefined>): Region {
  const out: Region = [];
  for (const el of elements) {
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden" || Number(style.opacity) === 0) continue;
    const radius = parseFloat(style.borderTopLeftRadius) || 0;
    const effective = style.borderTopLeftRadius.endsWith("%")
      ? (Math.min(r.width, r.height) * radius) / 100
      : radius;
    out.push(...roundedRectRegion(r.left, r.top, r.width, r.height, effective));
  }
  return out;
}

export const sameRegion = (a: Region, b: Region) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

/**
 * Follows the compositor for the page's life: `changed` runs with the current state at once and
 * again whenever a compositor comes or goes. Returns the function that stops following.
 */
export function followCompositor(changed: (composited: boolean) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  isComposited().then(
    (c) => !stopped && changed(c),
    () => !stopped && changed(true),
  );
  onCompositorChanged((c) => !stopped && changed(c)).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    () => {},
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

/**
 * Sends a window's drawn region to the shell while no compositor runs, only when it changed.
 * Returns the sender; `reset` forgets the last region (after the compositor came back).
 */
export function drawnRegionSender(label?: string) {
  let last: Region | null = null;
  return {
    send(region: Region): void {
      if (last && sameRegion(last, region)) return;
      last = region.slice();
      setDrawnRegion(region, label).catch(() => {});
    },
    reset(): void {
      last = null;
    },
  };
}

/** A filled disc as one rectangle per point row. */
export function discRegion(cx: number, cy: number, r: number): Region {
  const out: Region = [];
  if (!(r > 0)) return out;
  for (let y = Math.floor(cy - r); y < Math.ceil(cy + r); y++) {
    const dy = y + 0.5 - cy;
    if (Math.abs(dy) > r) continue;
    const half = Math.sqrt(r * r - dy * dy);
    const x0 = Math.round(cx - half);
    const x1 = Math.round(cx + half);
    if (x1 > x0) out.push(x0, y, x1 - x0, 1);
  }
  return out;
}

/**
 * A stroke of width `w` along an arc (angles in radians) or, with `x2`/`y2`, along a straight
 * line, as small squares along the path: what a stroke covers without its soft edges.
 */
export function arcRegion(
  cx: number,
  cy: number,
  r: number,
  a0: number,
  a1: number,
  w: number,
): Region {
  const out: Region = [];
  const length = Math.abs(a1 - a0) * r;
  const steps = Math.max(1, Math.ceil(length / Math.max(1, w / 2)));
  const s = Math.ceil(w);
  for (let i = 0; i <= steps; i++) {
    const a = a0 + ((a1 - a0) * i) / steps;
    out.push(
      Math.round(cx + r * Math.cos(a) - s / 2),
      Math.round(cy + r * Math.sin(a) - s / 2),
      s,
      s,
    );
  }
  return out;
}

export function lineRegion(x1: number, y1: number, x2: number, y2: number, w: number): Region {
  const out: Region = [];
  const length = Math.hypot(x2 - x1, y2 - y1);
  const steps = Math.max(1, Math.ceil(length / Math.max(1, w / 2)));
  const s = Math.ceil(w);
  for (let i = 0; i <= steps; i++) {
    const x = x1 + ((x2 - x1) * i) / steps;
    const y = y1 + ((y2 - y1) * i) / steps;
    out.push(Math.round(x - s / 2), Math.round(y - s / 2), s, s);
  }
  return out;
}
