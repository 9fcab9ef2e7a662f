// Caption text laid out into at most six lines of 294 points, the sixth ending in "…" when
// words were left over. `measure` returns a text's width in points in the caption font.

export const captionMaxLineWidth = 294;
export const captionMaxLines = 6;
export const captionMaxPanelWidth = 320;
export const captionLineHeight = 17;
export const captionEdgeGap = 12;

export function layoutCaption(text: string, measure: (t: string) => number): string[] {
  const words = text.replace(/\s+/g, " ").trim().split(" ").filter(Boolean);
  const lines: string[] = [];
  let current = "";
  for (const word of words) {
    const candidate = current ? `${current} ${word}` : word;
    if (!current || measure(candidate) <= captionMaxLineWidth) {
      current = candidate;
      continue;
    }
    lines.push(current);
    if (lines.length === captionMaxLines) {
      current = "";
      break;
    }
    current = word;
  }
  if (current) {
    if (lines.length < captionMaxLines) lines.push(current);
  }
  if (lines.length === captionMaxLines) {
    let last = lines[captionMaxLines - 1]!;
    // Six lines always end in the ellipsis; characters go until it fits.
    while (last.length > 0 && measure(`${last}…`) > captionMaxLineWidth) last = last.slice(0, -1);
    lines[captionMaxLines - 1] = `${last}…`;
  }
  return lines;
}

export interface CaptionBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Panel of the laid-out lines beside the companion, kept 12 points inside the window. */
export function captionBox(
  lines: readonly string[],
  measure: (t: string) => number,
  companion: { x: number; y: number },
  view: { width: number; height: number },
): CaptionBox {
  const widest = lines.reduce((m, l) => Math.max(m, measure(l)), 0);
  const w = Math.min(captionMaxPanelWidth, widest + 26);
  const h = captionLineHeight * lines.length + 22;
  const g = captionEdgeGap;
  const x = Math.max(g, Math.min(view.width - w - g, companion.x + 22));
  const y = Math.max(g, Math.min(view.height - h - g, companion.y + 26));
  return { x, y, w, h };
}
