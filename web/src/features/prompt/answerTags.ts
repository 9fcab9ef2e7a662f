// Bracketed answer tags: "[" name ":" argument "]". The model writes them inside its answer; the
// pipeline acts on some and strips all of them before anything is shown or spoken.

export const answerTagNames = [
  "POINT",
  "SEARCH",
  "OPEN",
  "FOCUS",
  "QUIT",
  "CLICK",
  "HOLD",
  "DRAG",
  "TYPE",
  "KEY",
  "ARROW",
  "CIRCLE",
  "UNDERLINE",
  "LABEL",
] as const;

export type AnswerTagName = (typeof answerTagNames)[number];

const anyTag = new RegExp(`\\[(?:${answerTagNames.join("|")}):[^\\]]*\\]`, "gi");
const searchTag = /\[SEARCH:\s*([^\]]{2,160})\]/i;
const pointTag = /\[POINT:\s*([^\]]+)\]/i;
const coordinateForm = /^(-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?)\s*(?::\s*([\s\S]*))?$/;
const drawingTag = /\[(ARROW|CIRCLE|UNDERLINE):([^\]]*)\]/gi;
const numberInArgument = /-?\d+(?:\.\d+)?/g;

export function stripAnswerTags(text: string): string {
  if (typeof text !== "string") return "";
  return text
    .replace(anyTag, "")
    .replace(/\s{2,}/g, " ")
    .trim();
}

/** The query of the first SEARCH tag, or null. */
export function parseSearchTag(answer: string): string | null {
  if (typeof answer !== "string") return null;
  const match = searchTag.exec(answer);
  if (!match) return null;
  const query = match[1]!.trim();
  return query.length < 2 ? null : query;
}

export type PointTag =
  | { kind: "coordinates"; x: number; y: number; label: string | null }
  | { kind: "none" }
  | { kind: "name"; name: string };

/**
 * The first POINT tag, or null when the answer has none. Coordinates whose numbers do not fit a
 * finite value (a run of hundreds of digits) cannot name a pixel and count as "none".
 */
export function parsePointTag(answer: string): PointTag | null {
  if (typeof answer !== "string") return null;
  const match = pointTag.exec(answer);
  if (!match) return null;
  const argument = match[1]!.trim();
  if (argument === "") return null;
  if (argument.toLowerCase() === "none") return { kind: "none" };
  const coordinates = coordinateForm.exec(argument);
  if (coordinates) {
    const x = Number(coordinates[1]);
    const y = Number(coordinates[2]);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return { kind: "none" };
    const label = (coordinates[3] ?? "").trim();
    return { kind: "coordinates", x, y, label: label === "" ? null : label };
  }
  return { kind: "name", name: argument };
}

export type DrawingKind = "arrow" | "circle" | "underline";

export interface DrawingTag {
  kind: DrawingKind;
  /** Every number of the argument, in screenshot pixels, whatever stood between them. */
  numbers: number[];
}

/** Every ARROW, CIRCLE and UNDERLINE tag, in the order they appear. */
export function parseDrawingTags(answer: string): DrawingTag[] {
  if (typeof answer !== "string") return [];
  const tags: DrawingTag[] = [];
  for (const match of answer.matchAll(drawingTag)) {
    const numbers = (match[2]!.match(numberInArgument) ?? []).map(Number);
    tags.push({ kind: match[1]!.toLowerCase() as DrawingKind, numbers });
  }
  return tags;
}
