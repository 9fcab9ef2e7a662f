import { fallbackLabel, interactiveRoles, labelLength } from "./constants";

// Text matching between what the user said and the names of controls.

const questionPhrases = [
  "where is the ",
  "where's the ",
  "show me the ",
  "find the ",
  "locate the ",
  "click the ",
  "click on the ",
  "how do i click ",
  "how do i find ",
  "how do i open ",
  "point at the ",
  "point to the ",
  "highlight the ",
];

/** A short label for the thing a question is about, or "right here!". */
export function labelFromQuestion(question: string | null | undefined): string {
  if (typeof question !== "string") return fallbackLabel;
  const text = question
    .toLowerCase()
    .trim()
    .replace(/[?.!]+$/, "");
  for (const phrase of questionPhrases) {
    const start = text.indexOf(phrase);
    if (start < 0) continue;
    const rest = text.slice(start + phrase.length);
    const second = rest.indexOf(phrase);
    const words = (second < 0 ? rest : rest.slice(0, second)).split(/\s+/).filter(Boolean);
    if (words.length > 0) return words.slice(0, 3).join(" ");
  }
  return fallbackLabel;
}

/** Cut to the label length by characters, so a surrogate pair is never split. */
export function cutLabel(label: string): string {
  const chars = Array.from(label);
  return chars.length <= labelLength ? label : chars.slice(0, labelLength).join("");
}

export function normalizeLabel(text: string | null | undefined): string {
  if (typeof text !== "string") return "";
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

export function isInteractiveRole(role: string | null | undefined): boolean {
  return typeof role === "string" && interactiveRoles.has(role);
}

export function scoreLabel(query: string, text: string | null | undefined, role?: string): number {
  const q = normalizeLabel(query);
  const t = normalizeLabel(text);
  if (q === "" || t === "") return 0;
  let score: number;
  if (q === t) score = 1;
  else if (t.includes(q)) score = 0.85;
  else {
    const queryWords = new Set(q.split(" "));
    const textWords = new Set(t.split(" "));
    let shared = 0;
    for (const word of queryWords) if (textWords.has(word)) shared += 1;
    score = (shared / queryWords.size) * 0.7;
  }
  if (isInteractiveRole(role)) score += 0.1;
  return Math.min(score, 1);
}
