import { stripAnswerTags } from "../prompt";

// Pure text rules of a turn: what the card shows while the answer streams, what is spoken of a
// review, how a lesson reply becomes steps, and how long a silent answer stays on screen.

export const firstLineLimit = 240;
export const textModeBaseMs = 2200;
export const textModePerCharacterMs = 45;
export const textModeMaxMs = 14_000;

// A tag still open at the very end ("[CIRCLE:40,50 look here"): a reply cut off at its token
// limit. Left in, it would be spoken as written, so it goes, to the end.
const trailingOpenTag = /\[[A-Z][A-Z_]*:[^[\]]*$/;
// A tag opened and never closed before the next "[" ("[POINT:Save and then [CLICK:OK]"): only
// its opening goes; the words after it are the answer's own.
const strandedOpening = /\[[A-Z][A-Z_]*:(?=[^[\]]*\[)/g;

/** The answer as shown and spoken: tags removed; of a tag never closed, only what is not text. */
export function finalAnswerText(answer: string): string {
  return stripAnswerTags(answer.replace(strandedOpening, " ").replace(trailingOpenTag, " "));
}

/** The streamed text without a tag that is still arriving ("[POINT:12" with no "]" yet). */
export function partialAnswerText(received: string): string {
  const open = received.lastIndexOf("[");
  const cut = open >= 0 && received.indexOf("]", open) < 0 ? received.slice(0, open) : received;
  return finalAnswerText(cut);
}

/** The first line that is not blank, else the whole trimmed text; at most 240 characters. */
export function firstAnswerLine(text: string): string {
  const line = text.split(/\r?\n/).find((candidate) => candidate.trim() !== "");
  return (line ?? text).trim().slice(0, firstLineLimit);
}

const stepMarker = /^(?:\d+[).]|[-*])\s+(\S.*)$/;

/** Numbered ("1." / "1)") or bulleted ("-" / "*") lines, without their markers. */
export function parseLessonSteps(text: string): string[] {
  const steps: string[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const match = stepMarker.exec(raw.trim());
    const step = match?.[1]?.trim();
    if (step) steps.push(step);
  }
  return steps;
}

/** How long a text-mode answer stays before the turn counts as spoken. */
export function textModeDurationMs(text: string): number {
  return Math.min(textModeBaseMs + textModePerCharacterMs * text.length, textModeMaxMs);
}
