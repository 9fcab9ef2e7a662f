import type { AnnotationKind } from "../../foundation/events";
import type { Screenshot } from "../capture";
import { imageToScreen, type PointTarget } from "../pointing";
import { parseDrawingTags } from "../prompt";

// The answer's ARROW, CIRCLE and UNDERLINE tags are in screenshot pixels; the overlays draw in
// global points. Points go through `imageToScreen`; a tag that names a pixel off the picture is
// dropped rather than drawn somewhere else.

export interface Annotation {
  kind: AnnotationKind;
  coords: number[];
}

export type Snapper = (x: number, y: number) => Promise<PointTarget | null>;

async function trySnap(snap: Snapper, x: number, y: number): Promise<PointTarget | null> {
  try {
    return await snap(x, y);
  } catch {
    return null;
  }
}

export async function annotationsFor(
  answer: string,
  shot: Screenshot,
  snap: Snapper,
): Promise<Annotation[]> {
  if (!shot.rect) return [];
  const sx = shot.rect.width / Math.max(1, shot.width);
  const map = (x: number, y: number) => imageToScreen(x, y, shot);
  const annotations: Annotation[] = [];
  for (const tag of parseDrawingTags(answer)) {
    const [p = 0, q = 0, r = 0, s = 0] = tag.numbers;
    if (tag.kind === "arrow") {
      if (tag.numbers.length < 4) continue;
      const tail = map(p, q);
      const tip = map(r, s);
      if (!tail || !tip) continue;
      const snapped = await trySnap(snap, tip.x, tip.y);
      const end = snapped ? { x: snapped.x, y: snapped.y } : tip;
      annotations.push({ kind: "arrow", coords: [tail.x, tail.y, end.x, end.y] });
      continue;
    }
    if (tag.numbers.length < 3) continue;
    const at = map(p, q);
    if (!at) continue;
    const snapped = await trySnap(snap, at.x, at.y);
    if (tag.kind === "circle") {
      const coords = snapped
        ? [snapped.x, snapped.y, Math.max(12, Math.max(snapped.w ?? 0, snapped.h ?? 0) / 2 + 8)]
        : [at.x, at.y, Math.max(10, r * sx)];
      annotations.push({ kind: "circle", coords });
      continue;
    }
    const coords =
      snapped && snapped.w
        ? [snapped.x - snapped.w / 2, snapped.y + (snapped.h ?? 0) / 2, snapped.w]
        : [at.x, at.y, Math.max(10, r * sx)];
    annotations.push({ kind: "underline", coords });
  }
  return annotations;
}
