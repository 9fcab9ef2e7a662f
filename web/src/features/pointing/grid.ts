// The numbered grid shown to the answer model when the accessibility tree did not find the
// control, the locator prompt, and the reading of the model's cell answer.

export interface VisionAskRequest {
  imageB64: string;
  mimeType: string;
  prompt: string;
  system?: string;
  maxTokens?: number;
  reasoning?: "flash" | "high";
}

/** The plain (not streamed) answer call of the backend. */
export type VisionAsk = (request: VisionAskRequest) => Promise<string>;

export const locatorSystemPrompt =
  'You are a precise UI element locator. You ALWAYS answer with a single JSON object of the form {"cell": <integer>}.';

export function locatorPrompt(query: string, cellCount: number): string {
  return [
    `You are looking at a screenshot with a red numbered grid overlay. Cells are numbered 1 to ${cellCount}, left-to-right, top-to-bottom.`,
    "",
    `The user asked: "${query}"`,
    "",
    "Identify the SINGLE numbered cell that most precisely contains the UI element the user is asking about (button, link, menu item, icon, text field, etc.).",
    "",
    'Respond with ONLY this JSON, nothing else: {"cell": <number>}',
    "",
    'If there is no specific UI element to point at, respond: {"cell": 0}',
  ].join("\n");
}

const cellKeys = ["cell", "number", "n", "answer"] as const;

/** The cell the model chose, between 1 and the count, or null. */
export function parseCellAnswer(reply: string, cellCount: number): number | null {
  if (typeof reply !== "string") return null;
  const inGrid = (value: number) => Number.isInteger(value) && value >= 1 && value <= cellCount;
  const braces = /\{[^{}]*\}/.exec(reply);
  if (braces) {
    try {
      const parsed: unknown = JSON.parse(braces[0]);
      if (parsed && typeof parsed === "object") {
        for (const key of cellKeys) {
          if (!(key in parsed)) continue;
          const raw = (parsed as Record<string, unknown>)[key];
          const value = typeof raw === "number" || typeof raw === "string" ? Number(raw) : NaN;
          if (inGrid(value)) return value;
        }
      }
    } catch {
      // Not JSON after all: the digits below may still name the cell.
    }
  }
  for (const match of reply.matchAll(/(?<!\d)\d{1,3}(?!\d)/g)) {
    const value = Number(match[0]);
    if (inGrid(value)) return value;
  }
  return null;
}

export async function askGridCell(
  imageB64: string,
  query: string,
  cellCount: number,
  ask: VisionAsk,
): Promise<number | null> {
  let reply: string;
  try {
    reply = await ask({
      imageB64,
      mimeType: "image/jpeg",
      prompt: locatorPrompt(query, cellCount),
      system: locatorSystemPrompt,
      maxTokens: 60,
      reasoning: "flash",
    });
  } catch {
    return null;
  }
  return parseCellAnswer(reply, cellCount);
}

/** Font size of the cell numbers for a cell of cw × ch pixels. */
export function gridFontSize(cw: number, ch: number): number {
  return Math.max(12, Math.min(28, Math.floor(Math.min(cw, ch) / 3.5)));
}

/** Draws the red numbered grid over a copy of the canvas; returns the JPEG as bare Base64. */
export function drawGrid(source: HTMLCanvasElement, columns: number, rows: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = source.width;
  canvas.height = source.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("no 2D canvas");
  context.drawImage(source, 0, 0);
  const cw = canvas.width / columns;
  const ch = canvas.height / rows;
  context.fillStyle = "rgba(255, 0, 0, 0.8)";
  for (let c = 1; c < columns; c += 1) context.fillRect(Math.round(c * cw), 0, 1, canvas.height);
  for (let r = 1; r < rows; r += 1) context.fillRect(0, Math.round(r * ch), canvas.width, 1);
  const font = gridFontSize(cw, ch);
  context.font = `bold ${font}px Arial, sans-serif`;
  context.textBaseline = "top";
  for (let r = 0; r < rows; r += 1) {
    for (let c = 0; c < columns; c += 1) {
      const text = String(r * columns + c + 1);
      const x0 = c * cw + 2;
      const y0 = r * ch + 2;
      context.fillStyle = "rgba(255, 0, 0, 0.88)";
      context.fillRect(x0 - 1, y0 - 1, context.measureText(text).width + 5, font + 4);
      context.fillStyle = "#ffffff";
      context.fillText(text, x0 + 2, y0);
    }
  }
  const url = canvas.toDataURL("image/jpeg", 0.82);
  return url.slice(url.indexOf(",") + 1);
}
