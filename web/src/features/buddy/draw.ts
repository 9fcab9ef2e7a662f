import {
  arcRegion,
  discRegion,
  lineRegion,
  roundedRectRegion,
  type Region,
} from "../windowsManager/drawnRegion";
import { captionBox, layoutCaption } from "./caption";
import { annotationOpacity, drawMargin, restSize, type Annotation, type BuddyState } from "./state";

// Draws one frame of the buddy state on a 2D canvas. Every global point p is drawn at
// p − origin, so each overlay draws its own display's part of the one global picture.

export interface View {
  originX: number;
  originY: number;
  width: number;
  height: number;
}

/** Rectangle in the window's points that a frame touched; feeds the window's drawn region. */
export interface DrawnBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const accent = "#D4FF00";
const accentRgb = "212, 255, 0";
const inkColour = "#1a2b40";
const bubbleFont = "600 12px 'Satoshi', 'General Sans', -apple-system, system-ui, sans-serif";
export const captionFont =
  "500 12.5px 'Satoshi', 'General Sans', -apple-system, system-ui, sans-serif";

const accentAt = (a: number) => `rgba(${accentRgb}, ${a})`;
const TAU = Math.PI * 2;

function glow(ctx: CanvasRenderingContext2D, blur: number): void {
  ctx.shadowColor = accentAt(0.5);
  ctx.shadowBlur = blur;
}

// Blurred shadows are the dearest thing to paint without a GPU. Parts whose look depends only
// on a few values are painted once with their glow into a small canvas and then copied.
const spriteMargin = 28;
interface Sprite {
  canvas: HTMLCanvasElement;
  w: number;
  h: number;
}
const sprites = new Map<string, Sprite | null>();

function sprite(
  key: string,
  w: number,
  h: number,
  paint: (c: CanvasRenderingContext2D) => void,
): Sprite | null {
  const hit = sprites.get(key);
  if (hit !== undefined) return hit;
  let made: Sprite | null = null;
  if (typeof document !== "undefined") {
    const scale =
      typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1;
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil((w + 2 * spriteMargin) * scale);
    canvas.height = Math.ceil((h + 2 * spriteMargin) * scale);
    const c = canvas.getContext("2d");
    if (c) {
      c.scale(scale, scale);
      c.translate(spriteMargin, spriteMargin);
      paint(c);
      made = { canvas, w, h };
    }
  }
  if (sprites.size > 96) sprites.clear();
  sprites.set(key, made);
  return made;
}

/** Copies a sprite whose content box starts at (x, y). */
function blit(ctx: CanvasRenderingContext2D, sp: Sprite, x: number, y: number): void {
  const m = spriteMargin;
  ctx.drawImage(sp.canvas, x - m, y - m, sp.w + 2 * m, sp.h + 2 * m);
}

function roundedRect(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
) {
  const rr = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + rr, y);
  ctx.arcTo(x + w, y, x + w, y + h, rr);
  ctx.arcTo(x + w, y + h, x, y + h, rr);
  ctx.arcTo(x, y + h, x, y, rr);
  ctx.arcTo(x, y, x + w, y, rr);
  ctx.closePath();
}

function glassPanel(
  ctx: CanvasRenderingContext2D,
  x: number,
  y: number,
  w: number,
  h: number,
  r: number,
) {
  ctx.save();
  ctx.shadowColor = "rgba(18, 32, 54, 0.32)";
  ctx.shadowBlur = 16;
  ctx.shadowOffsetY = 4;
  const fill = ctx.createLinearGradient(0, y, 0, y + h);
  fill.addColorStop(0, "rgba(255, 255, 255, 0.94)");
  fill.addColorStop(0.5, "rgba(248, 251, 255, 0.86)");
  fill.addColorStop(1, "rgba(238, 245, 252, 0.82)");
  roundedRect(ctx, x, y, w, h, r);
  ctx.fillStyle = fill;
  ctx.fill();
  ctx.shadowColor = "transparent";
  ctx.shadowBlur = 0;
  ctx.shadowOffsetY = 0;
  roundedRect(ctx, x + 0.5, y + 0.5, w - 1, h - 1, r);
  ctx.lineWidth = 1;
  ctx.strokeStyle = "rgba(96, 124, 160, 0.4)";
  ctx.stroke();
  const hi = ctx.createLinearGradient(0, y, 0, y + h * 0.55);
  hi.addColorStop(0, "rgba(255, 255, 255, 0.95)");
  hi.addColorStop(1, "rgba(255, 255, 255, 0)");
  roundedRect(ctx, x + 1.2, y + 1.2, w - 2.4, h - 2.4, Math.max(2, r - 1));
  ctx.lineWidth = 1.2;
  ctx.strokeStyle = hi;
  ctx.stroke();
  ctx.restore();
}

function drawRing(
  ctx: CanvasRenderingContext2D,
  s: BuddyState,
  cx: number,
  cy: number,
  r: number,
  solid: Region | null,
): number {
  const p = (Math.sin(s.ringPhase) + 1) / 2;
  const q = r + 6 * p;
  const soft = q + 30 + 12 * p;
  const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, soft);
  g.addColorStop(0, accentAt(0.22 + 0.12 * p));
  g.addColorStop(0.55, accentAt(0.1));
  g.addColorStop(1, accentAt(0));
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(cx, cy, soft, 0, TAU);
  ctx.fill();
  const f = (((s.ringPhase % TAU) + TAU) % TAU) / TAU;
  ctx.beginPath();
  ctx.arc(cx, cy, q + 34 * f, 0, TAU);
  ctx.lineWidth = 3;
  ctx.strokeStyle = accentAt(0.5 * (1 - f));
  ctx.stroke();
  const qr = Math.round(q * 2) / 2;
  const halo = sprite(`ring|${qr}`, 2 * (qr + 6), 2 * (qr + 6), (c) => {
    glow(c, 18);
    c.beginPath();
    c.arc(qr + 6, qr + 6, qr + 3, 0, TAU);
    c.lineWidth = 5;
    c.strokeStyle = accentAt(0.28);
    c.stroke();
  });
  if (halo) blit(ctx, halo, cx - qr - 6, cy - qr - 6);
  ctx.beginPath();
  ctx.arc(cx, cy, q, 0, TAU);
  ctx.lineWidth = 2.5;
  ctx.strokeStyle = accentAt(0.95);
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(cx, cy, 3.2, 0, TAU);
  ctx.fillStyle = accentAt(0.9);
  ctx.fill();
  if (solid) {
    solid.push(...arcRegion(cx, cy, q, 0, TAU, 2.5), ...discRegion(cx, cy, 3.2));
    if (f < 0.3) solid.push(...arcRegion(cx, cy, q + 34 * f, 0, TAU, 3));
  }
  return Math.max(soft, q + 34 * f + 2);
}

function drawBox(
  ctx: CanvasRenderingContext2D,
  s: BuddyState,
  cx: number,
  cy: number,
  w: number,
  h: number,
  solid: Region | null,
): number {
  const p = (Math.sin(s.ringPhase) + 1) / 2;
  const e = 6 + 3 * p;
  const W = w + 2 * e;
  const H = h + 2 * e;
  const r = Math.min(14, Math.min(W, H) / 2);
  const soft = Math.max(W, H) / 2 + 26 + 12 * p;
  const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, soft);
  g.addColorStop(0, accentAt(0.16 + 0.08 * p));
  g.addColorStop(0.6, accentAt(0.07));
  g.addColorStop(1, accentAt(0));
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(cx, cy, soft, 0, TAU);
  ctx.fill();
  const Wr = Math.round(W);
  const Hr = Math.round(H);
  const rr = Math.min(14, Math.min(Wr, Hr) / 2);
  const halo = sprite(`box|${Wr}|${Hr}`, Wr + 6, Hr + 6, (c) => {
    glow(c, 16);
    roundedRect(c, 3, 3, Wr, Hr, rr);
    c.lineWidth = 5;
    c.strokeStyle = accentAt(0.28);
    c.stroke();
  });
  if (halo) blit(ctx, halo, cx - Wr / 2 - 3, cy - Hr / 2 - 3);
  roundedRect(ctx, cx - W / 2, cy - H / 2, W, H, r);
  ctx.lineWidth = 2.5;
  ctx.strokeStyle = accentAt(0.95);
  ctx.stroke();
  if (solid) {
    const x0 = cx - W / 2;
    const y0 = cy - H / 2;
    solid.push(
      ...lineRegion(x0 + r, y0, x0 + W - r, y0, 2.5),
      ...lineRegion(x0 + r, y0 + H, x0 + W - r, y0 + H, 2.5),
      ...lineRegion(x0, y0 + r, x0, y0 + H - r, 2.5),
      ...lineRegion(x0 + W, y0 + r, x0 + W, y0 + H - r, 2.5),
      ...arcRegion(x0 + r, y0 + r, r, Math.PI, 1.5 * Math.PI, 2.5),
      ...arcRegion(x0 + W - r, y0 + r, r, 1.5 * Math.PI, 2 * Math.PI, 2.5),
      ...arcRegion(x0 + W - r, y0 + H - r, r, 0, 0.5 * Math.PI, 2.5),
      ...arcRegion(x0 + r, y0 + H - r, r, 0.5 * Math.PI, Math.PI, 2.5),
    );
  }
  return soft;
}

function drawAnnotation(
  ctx: CanvasRenderingContext2D,
  a: Annotation,
  o: number,
  view: View,
  solid: Region | null,
): DrawnBox {
  // Without a compositor only strokes still at least half strong are kept.
  const keep = solid && 0.86 * o >= 0.5 ? solid : null;
  const c = a.coords.map((v, i) =>
    a.kind === "circle" && i === 2 ? v : v - (i % 2 === 0 ? view.originX : view.originY),
  );
  ctx.strokeStyle = accentAt(0.86 * o);
  ctx.lineCap = "round";
  ctx.beginPath();
  if (a.kind === "arrow") {
    const [x1, y1, x2, y2] = c as [number, number, number, number];
    ctx.lineWidth = 3;
    ctx.moveTo(x1, y1);
    ctx.lineTo(x2, y2);
    const back = Math.atan2(y1 - y2, x1 - x2);
    const spread = (28 * Math.PI) / 180;
    for (const side of [-1, 1]) {
      ctx.moveTo(x2, y2);
      ctx.lineTo(
        x2 + 14 * Math.cos(back + side * spread),
        y2 + 14 * Math.sin(back + side * spread),
      );
    }
    ctx.stroke();
    return box(
      Math.min(x1, x2) - 16,
      Math.min(y1, y2) - 16,
      Math.abs(x2 - x1) + 32,
      Math.abs(y2 - y1) + 32,
    );
  }
  if (a.kind === "circle") {
    const [cx, cy, r] = c as [number, number, number];
    ctx.lineWidth = 3;
    ctx.arc(cx, cy, Math.max(0, r), 0, TAU);
    ctx.stroke();
    keep?.push(...arcRegion(cx, cy, Math.max(0, r), 0, TAU, 3));
    return box(cx - r - 3, cy - r - 3, 2 * r + 6, 2 * r + 6);
  }
  const [x, y, w] = c as [number, number, number];
  ctx.lineWidth = 4;
  ctx.moveTo(x, y);
  ctx.lineTo(x + w, y);
  ctx.stroke();
  keep?.push(...lineRegion(x, y, x + w, y, 4));
  return box(Math.min(x, x + w) - 3, y - 3, Math.abs(w) + 6, 6);
}

const box = (x: number, y: number, w: number, h: number): DrawnBox => ({ x, y, w, h });

function drawCompanion(
  ctx: CanvasRenderingContext2D,
  s: BuddyState,
  x: number,
  y: number,
  image: CanvasImageSource | null,
): number {
  const v = s.mode === "speaking" ? Math.min(1, s.audioLevel) : 0;
  const C = restSize * s.flightScale * (1 + 0.3 * v);
  const halos: ReadonlyArray<readonly [number, number]> = [
    [2.2, 0.1],
    [1.5, 0.16],
    [1.05, 0.26],
  ];
  for (const [k, a] of halos) {
    ctx.beginPath();
    ctx.arc(x, y, (C * k) / 2, 0, TAU);
    ctx.fillStyle = accentAt(Math.min(1, a * (1 + 0.8 * v)));
    ctx.fill();
  }
  const tilt = Math.max(-14, Math.min(14, 1.3 * s.vel.x));
  ctx.save();
  ctx.translate(x, y);
  ctx.rotate((tilt * Math.PI) / 180);
  const Cr = Math.round(C * 2) / 2;
  const picture = sprite(`companion|${Cr}|${image ? 1 : 0}`, Cr, Cr, (c) => {
    glow(c, 16);
    if (image) {
      c.drawImage(image, 0, 0, Cr, Cr);
    } else {
      c.beginPath();
      c.arc(Cr / 2, Cr / 2, 0.32 * Cr, 0, TAU);
      c.fillStyle = accent;
      c.fill();
    }
  });
  if (picture) blit(ctx, picture, -Cr / 2, -Cr / 2);
  ctx.restore();
  return (C * 2.2) / 2;
}

function drawBars(
  ctx: CanvasRenderingContext2D,
  s: BuddyState,
  x: number,
  y: number,
  solid: Region | null,
): void {
  const weights = [0.4, 0.7, 1, 0.7, 0.4];
  ctx.save();
  glow(ctx, 14);
  ctx.fillStyle = accent;
  const left = x - 20.8 / 2;
  weights.forEach((w, i) => {
    const h = 3 + 11 * s.audioLevel * w + 0.75 * (Math.sin(1.8 * s.phase + 0.35 * i) + 1);
    roundedRect(ctx, left + i * (2.4 + 2.2), y - h / 2, 2.4, h, 1.2);
    ctx.fill();
    solid?.push(Math.round(left + i * 4.6), Math.round(y - h / 2), 3, Math.round(h));
  });
  ctx.restore();
}

function drawSpinner(
  ctx: CanvasRenderingContext2D,
  s: BuddyState,
  x: number,
  y: number,
  solid: Region | null,
): void {
  ctx.save();
  glow(ctx, 14);
  const a = -2 * s.spinPhase;
  ctx.beginPath();
  ctx.arc(x, y, 7, a, a + (252 * Math.PI) / 180);
  solid?.push(...arcRegion(x, y, 7, a, a + (252 * Math.PI) / 180, 2.5));
  ctx.lineWidth = 2.5;
  ctx.lineCap = "round";
  ctx.strokeStyle = accent;
  ctx.stroke();
  ctx.restore();
}

function drawBubble(
  ctx: CanvasRenderingContext2D,
  s: BuddyState,
  x: number,
  y: number,
  solid: Region | null,
): DrawnBox {
  ctx.save();
  ctx.font = bubbleFont;
  const w = ctx.measureText(s.bubbleText).width + 31;
  const h = 26;
  const left = x + 16;
  const mid = y + 18;
  const scale = Math.max(0.01, s.bubbleScale);
  ctx.globalAlpha = Math.max(0, Math.min(1, s.bubbleAlpha));
  ctx.translate(left, mid);
  ctx.scale(scale, scale);
  const text = s.bubbleText;
  const panel = sprite(`bubble|${text}`, w, h, (c) => {
    glassPanel(c, 0, 0, w, h, 13);
    c.save();
    c.shadowColor = "rgba(10, 132, 255, 0.55)";
    c.shadowBlur = 6;
    c.beginPath();
    c.arc(11, h / 2, 2.8, 0, TAU);
    c.fillStyle = "#0a84ff";
    c.fill();
    c.restore();
    c.font = bubbleFont;
    c.fillStyle = inkColour;
    c.textBaseline = "middle";
    c.fillText(text, 20, h / 2 + 0.5);
  });
  if (panel) blit(ctx, panel, 0, -h / 2);
  ctx.restore();
  if (solid && s.bubbleAlpha >= 0.5)
    solid.push(...roundedRectRegion(left, mid - (h / 2) * scale, w * scale, h * scale, 13 * scale));
  return box(left - 4, mid - (h / 2) * scale - 8, w * scale + 24, h * scale + 28);
}

const measureCache = new Map<string, number>();
function measurer(ctx: CanvasRenderingContext2D): (t: string) => number {
  return (t) => {
    const hit = measureCache.get(t);
    if (hit !== undefined) return hit;
    const w = ctx.measureText(t).width;
    if (measureCache.size > 2000) measureCache.clear();
    measureCache.set(t, w);
    return w;
  };
}

let captionLines: { text: string; lines: string[] } = { text: "", lines: [] };

function drawCaption(
  ctx: CanvasRenderingContext2D,
  s: BuddyState,
  x: number,
  y: number,
  view: View,
  solid: Region | null,
): DrawnBox {
  ctx.save();
  ctx.font = captionFont;
  const measure = measurer(ctx);
  if (captionLines.text !== s.captionText)
    captionLines = { text: s.captionText, lines: layoutCaption(s.captionText, measure) };
  const lines = captionLines.lines;
  const b = captionBox(lines, measure, { x, y }, view);
  ctx.globalAlpha = Math.max(0, Math.min(1, s.captionAlpha));
  const panel = sprite(`caption|${b.w}|${b.h}|${lines.join("\n")}`, b.w, b.h, (c) => {
    glassPanel(c, 0, 0, b.w, b.h, 14);
    c.font = captionFont;
    c.fillStyle = inkColour;
    c.textBaseline = "top";
    lines.forEach((line, i) => c.fillText(line, 13, 11 + 17 * i));
  });
  if (panel) blit(ctx, panel, b.x, b.y);
  ctx.restore();
  if (solid && s.captionAlpha >= 0.5) solid.push(...roundedRectRegion(b.x, b.y, b.w, b.h, 14));
  return box(b.x - 18, b.y - 14, b.w + 36, b.h + 36);
}

/** Whether this window draws the companion: within 140 points beyond its edges. */
export function companionVisibleIn(s: BuddyState, view: View): boolean {
  const x = s.display.x - view.originX;
  const y = s.display.y - view.originY;
  return (
    x >= -drawMargin &&
    x <= view.width + drawMargin &&
    y >= -drawMargin &&
    y <= view.height + drawMargin
  );
}

/** Union of boxes, or null for none. */
export function unionBox(boxes: readonly DrawnBox[]): DrawnBox | null {
  if (boxes.length === 0) return null;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const b of boxes) {
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w);
    y1 = Math.max(y1, b.y + b.h);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

export interface DrawOptions {
  /** Where the previous frame drew: only that part needs clearing (the rest is clear). */
  previous?: readonly DrawnBox[] | null;
  /** Collects the solid part of the frame (see drawnRegion.ts) when given. */
  solid?: Region | null;
}

/**
 * Clears what the previous frame drew (the whole canvas when unknown) and draws the frame;
 * returns the boxes it drew into (window points), empty when this window shows nothing.
 */
export function draw(
  ctx: CanvasRenderingContext2D,
  s: BuddyState,
  view: View,
  now: number,
  image: CanvasImageSource | null,
  options: DrawOptions = {},
): DrawnBox[] {
  const solid = options.solid ?? null;
  if (options.previous) {
    const dirty = unionBox(options.previous);
    if (dirty) ctx.clearRect(dirty.x - 2, dirty.y - 2, dirty.w + 4, dirty.h + 4);
  } else {
    ctx.clearRect(0, 0, view.width, view.height);
  }
  const drawn: DrawnBox[] = [];
  const ox = view.originX;
  const oy = view.originY;
  if (s.flightPhase === "flying" || s.flightPhase === "dwelling") {
    if (s.box) {
      const cx = s.box.x - ox;
      const cy = s.box.y - oy;
      const r = drawBox(ctx, s, cx, cy, s.box.w, s.box.h, solid);
      drawn.push(box(cx - r, cy - r, 2 * r, 2 * r));
    } else if (s.ring) {
      const cx = s.ring.x - ox;
      const cy = s.ring.y - oy;
      const r = drawRing(ctx, s, cx, cy, s.ring.r, solid);
      drawn.push(box(cx - r - 4, cy - r - 4, 2 * r + 8, 2 * r + 8));
    }
  }
  for (const a of s.annotations)
    drawn.push(drawAnnotation(ctx, a, annotationOpacity(a, now), view, solid));
  if (companionVisibleIn(s, view)) {
    const x = s.display.x - ox;
    const y = s.display.y - oy;
    if (s.mode === "listening") {
      drawBars(ctx, s, x, y, solid);
      drawn.push(box(x - 26, y - 26, 52, 52));
    } else if (s.mode === "thinking") {
      drawSpinner(ctx, s, x, y, solid);
      drawn.push(box(x - 26, y - 26, 52, 52));
    } else {
      const halo = drawCompanion(ctx, s, x, y, image);
      // The picture itself (halo radius is 1.1 x its size); the faint halos cannot show alone.
      solid?.push(...discRegion(x, y, halo / 2.2));
      const r = halo + 18;
      drawn.push(box(x - r, y - r, 2 * r, 2 * r));
    }
    if (s.locked && s.bubbleText) drawn.push(drawBubble(ctx, s, x, y, solid));
    if (s.captionAlpha > 0.01 && s.captionText) drawn.push(drawCaption(ctx, s, x, y, view, solid));
  }
  return drawn;
}
