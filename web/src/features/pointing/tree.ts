import type { UIElement } from "../../foundation/records";
import {
  clickableRadius,
  fallbackLabel,
  scoreThreshold,
  smallElementHeight,
  smallElementWidth,
  treeVisitBudget,
  visionSnapRadius,
} from "./constants";
import { cutLabel, isInteractiveRole, labelFromQuestion, scoreLabel } from "./labels";

// The accessibility tree as a flat list of on-screen elements, and the matches made on it.

export interface FlatElement {
  element: UIElement;
  x: number;
  y: number;
  w: number;
  h: number;
  cx: number;
  cy: number;
  area: number;
  interactive: boolean;
  snappable: boolean;
}

export interface PointTarget {
  /** Global points of the target's centre. */
  x: number;
  y: number;
  w?: number;
  h?: number;
  label: string;
  source: "ax" | "vision";
  /** False only for the bare vision estimate, which is pointed at but never clicked. */
  precise: boolean;
}

const finite = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);

function flatten(element: UIElement): FlatElement | null {
  const position = element.position;
  const size = element.size;
  if (!position || !size) return null;
  const { x, y } = position;
  const { width: w, height: h } = size;
  if (!finite(x) || !finite(y) || !finite(w) || !finite(h) || w <= 0 || h <= 0) return null;
  const interactive = element.interactive === true || isInteractiveRole(element.role);
  return {
    element,
    x,
    y,
    w,
    h,
    cx: x + w / 2,
    cy: y + h / 2,
    area: w * h,
    interactive,
    snappable: interactive || (w <= smallElementWidth && h <= smallElementHeight),
  };
}

/**
 * Depth-first, last child first (a reverse pre-order), at most the visit budget of nodes. The
 * budget also ends a walk through a tree whose references loop back on themselves.
 */
export function flattenUiTree(elements: readonly UIElement[] | null | undefined): FlatElement[] {
  if (!Array.isArray(elements)) return [];
  const stack: unknown[] = [...elements];
  const flat: FlatElement[] = [];
  let visited = 0;
  while (stack.length > 0 && visited < treeVisitBudget) {
    const node = stack.pop();
    visited += 1;
    if (!node || typeof node !== "object") continue;
    const element = node as UIElement;
    const kept = flatten(element);
    if (kept) flat.push(kept);
    if (Array.isArray(element.children)) {
      // Never hold more than the budget could still visit.
      const room = treeVisitBudget - visited;
      const children = element.children;
      const from = Math.max(0, children.length - room);
      for (let i = from; i < children.length; i += 1) stack.push(children[i]);
    }
  }
  return flat;
}

const containsPoint = (e: FlatElement, x: number, y: number) =>
  x >= e.x && x <= e.x + e.w && y >= e.y && y <= e.y + e.h;

/** The element a click on `element` should go to. */
export function clickableFor(element: FlatElement, elements: readonly FlatElement[]): FlatElement {
  if (element.interactive) return element;
  let container: FlatElement | null = null;
  for (const candidate of elements) {
    if (!candidate.interactive || !containsPoint(candidate, element.cx, element.cy)) continue;
    if (!container || candidate.area < container.area) container = candidate;
  }
  if (container) return container;
  let nearest: FlatElement | null = null;
  let nearestDistance = Infinity;
  for (const candidate of elements) {
    if (!candidate.interactive) continue;
    const dx = candidate.cx - element.cx;
    const dy = candidate.cy - element.cy;
    // Vertical distance counts twice: rows of controls sit closer vertically than across.
    const distance = Math.sqrt(dx * dx + 4 * dy * dy);
    if (distance < nearestDistance) {
      nearest = candidate;
      nearestDistance = distance;
    }
  }
  return nearest && nearestDistance <= clickableRadius ? nearest : element;
}

function elementScore(query: string, flat: FlatElement): number {
  const { title, value, role_description: roleDescription, role } = flat.element;
  let score = scoreLabel(query, title ?? "", role);
  if (score < 0.85 && value) score = Math.max(score, scoreLabel(query, value, role) * 0.85);
  if (score < 0.85 && roleDescription) {
    score = Math.max(score, scoreLabel(query, roleDescription, role) * 0.8);
  }
  return score;
}

export function bestTreeMatch(
  query: string,
  elements: readonly FlatElement[],
  forClick = false,
): PointTarget | null {
  let best: FlatElement | null = null;
  let bestScore = -1;
  for (const flat of elements) {
    const score = elementScore(query, flat);
    if (score < scoreThreshold) continue;
    if (!best || score > bestScore || (score === bestScore && flat.area < best.area)) {
      best = flat;
      bestScore = score;
    }
  }
  if (!best) return null;
  const target = forClick ? clickableFor(best, elements) : best;
  let label = target.element.title || labelFromQuestion(query);
  if (target !== best && !target.element.title && best.element.title) label = best.element.title;
  return {
    x: target.cx,
    y: target.cy,
    w: target.w,
    h: target.h,
    label: cutLabel(label),
    source: "ax",
    precise: true,
  };
}

function describeSnap(element: FlatElement): PointTarget {
  return {
    x: element.cx,
    y: element.cy,
    w: element.w,
    h: element.h,
    label: cutLabel(element.element.title || fallbackLabel),
    source: "vision",
    precise: true,
  };
}

/** The real control under or near a free point, or null. */
export function snapToTree(
  x: number,
  y: number,
  elements: readonly FlatElement[],
): PointTarget | null {
  if (!finite(x) || !finite(y)) return null;
  let holder: FlatElement | null = null;
  for (const candidate of elements) {
    if (!candidate.snappable || !containsPoint(candidate, x, y)) continue;
    if (
      !holder ||
      (candidate.interactive && !holder.interactive) ||
      (candidate.interactive === holder.interactive && candidate.area < holder.area)
    ) {
      holder = candidate;
    }
  }
  if (holder) return describeSnap(holder);
  let nearest: FlatElement | null = null;
  let nearestDistance = Infinity;
  for (const candidate of elements) {
    if (!candidate.snappable) continue;
    const distance = Math.hypot(candidate.cx - x, candidate.cy - y);
    if (distance < nearestDistance) {
      nearest = candidate;
      nearestDistance = distance;
    }
  }
  return nearest && nearestDistance <= visionSnapRadius ? describeSnap(nearest) : null;
}
