import type { EdgeSide } from "../../foundation/settings";

// Pure placement rules of the small windows. Positions and sizes are logical points of the
// global space across all displays unless a name says pixels.

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A display as the window manager creates an overlay for it. */
export interface MonitorRect {
  x: number;
  y: number;
  width: number;
  height: number;
  logicalX: number;
  logicalY: number;
  logicalW: number;
  logicalH: number;
}

/** A display frame in physical pixels with its scale factor. */
export interface DisplayFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
}

export const overlayLabels = ["overlay", "overlay-1", "overlay-2", "overlay-3"] as const;
export const maxOverlays = overlayLabels.length;

export const handleWidth = 132;
export const handleHeight = 176;
export const handleMargin = 14;
export const cardWidth = 340;
export const cardHeight = 320;
export const cardMargin = 16;
export const handleClearance = 146 + 8;
export const cardLiftWithoutHandle = 40;

export const fallbackDisplayRect: Readonly<Rect> = Object.freeze({ x: 0, y: 0, w: 1440, h: 900 });
const fallbackFrame: Readonly<DisplayFrame> = Object.freeze({
  x: 0,
  y: 0,
  width: 1280,
  height: 800,
  scale: 1,
});

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));
const usableScale = (scale: number) => (Number.isFinite(scale) && scale > 0 ? scale : 1);

export function monitorRect(display: DisplayFrame | null | undefined): MonitorRect {
  const d = display ?? fallbackFrame;
  const s = usableScale(d.scale);
  return {
    x: d.x,
    y: d.y,
    width: d.width,
    height: d.height,
    logicalX: d.x / s,
    logicalY: d.y / s,
    logicalW: d.width / s,
    logicalH: d.height / s,
  };
}

export function logicalRect(display: DisplayFrame): Rect {
  const s = usableScale(display.scale);
  return { x: display.x / s, y: display.y / s, w: display.width / s, h: display.height / s };
}

export function handleEdgePosition(
  rect: Rect,
  side: EdgeSide,
  offset: number,
  w = handleWidth,
  h = handleHeight,
): { x: number; y: number } {
  const m = handleMargin;
  let x: number;
  let y: number;
  if (side === "left" || side === "right") {
    x = side === "left" ? rect.x + m : rect.x + rect.w - w - m;
    y = clamp(rect.y + offset * rect.h - h / 2, rect.y + m, rect.y + rect.h - h - m);
  } else {
    y = side === "top" ? rect.y + m : rect.y + rect.h - h - m;
    x = clamp(rect.x + offset * rect.w - w / 2, rect.x + m, rect.x + rect.w - w - m);
  }
  return { x: Math.round(x), y: Math.round(y) };
}

/** The edge nearest to a window's centre and where along it the centre lies. */
export function nearestEdge(
  rect: Rect,
  centre: { x: number; y: number },
): { side: EdgeSide; offset: number } {
  const { x: cx, y: cy } = centre;
  const dl = cx - rect.x;
  const dr = rect.x + rect.w - cx;
  const dt = cy - rect.y;
  const db = rect.y + rect.h - cy;
  const d = Math.min(dl, dr, dt, db);
  const side: EdgeSide = d === dl ? "left" : d === dt ? "top" : d === db ? "bottom" : "right";
  const along =
    side === "left" || side === "right" ? (cy - rect.y) / rect.h : (cx - rect.x) / rect.w;
  return { side, offset: clamp(Number.isFinite(along) ? along : 0.5, 0, 1) };
}

export interface CardPlacementSettings {
  edgeLauncher: boolean;
  edgeSide: string;
  edgeOffset: number;
}

export function cardPosition(r: Rect, settings: CardPlacementSettings): { x: number; y: number } {
  const W = cardWidth;
  const H = cardHeight;
  const m = cardMargin;
  const c = handleClearance;
  const offset = Number.isFinite(settings.edgeOffset) ? settings.edgeOffset : 0.5;
  const alongY = () => clamp(r.y + offset * r.h - H / 2, r.y + m, r.y + r.h - H - m);
  const alongX = () => clamp(r.x + offset * r.w - W / 2, r.x + m, r.x + r.w - W - m);
  let x: number;
  let y: number;
  if (!settings.edgeLauncher) {
    x = r.x + r.w - W - m;
    y = r.y + r.h - H - m - cardLiftWithoutHandle;
  } else if (settings.edgeSide === "left") {
    x = r.x + c;
    y = alongY();
  } else if (settings.edgeSide === "top") {
    y = r.y + c;
    x = alongX();
  } else if (settings.edgeSide === "bottom") {
    y = r.y + r.h - H - c;
    x = alongX();
  } else {
    x = r.x + r.w - W - c;
    y = alongY();
  }
  return { x: Math.round(x), y: Math.round(y) };
}

/** The handle's page address: the offset always with exactly four decimals. */
export function handleUrl(side: EdgeSide, offset: number): string {
  return `index.html#/handle?side=${side}&offset=${offset.toFixed(4)}`;
}

/** The handle page's side and offset from its address, with the defaults for anything else. */
export function handlePlacementFromParams(params: URLSearchParams): {
  side: EdgeSide;
  offset: number;
} {
  const rawSide = params.get("side");
  const side: EdgeSide =
    rawSide === "left" || rawSide === "top" || rawSide === "bottom" ? rawSide : "right";
  const rawOffset = params.get("offset");
  const parsed = rawOffset === null || rawOffset.trim() === "" ? NaN : Number(rawOffset);
  const offset = Number.isFinite(parsed) && parsed >= 0 && parsed <= 1 ? parsed : 0.5;
  return { side, offset };
}

/** Two display lists describe the same frames in the same order. */
export function sameFrames(a: readonly DisplayFrame[], b: readonly DisplayFrame[]): boolean {
  return (
    a.length === b.length &&
    a.every(
      (d, i) =>
        d.x === b[i]!.x &&
        d.y === b[i]!.y &&
        d.width === b[i]!.width &&
        d.height === b[i]!.height &&
        d.scale === b[i]!.scale,
    )
  );
}
