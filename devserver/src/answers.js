// Deterministic answers of the stand-in answer model: short, about the
// question, and pointing where the question asks, so the real pipeline has
// something to parse, point at and act on.

const LOCATOR_SYSTEM = "You are a precise UI element locator.";
const MAX_ECHO = 120;
// The grids the pointing engine draws: 12 x 8 first, then 6 x 6 around the chosen cell.
const GRID_COLUMNS = { 96: 12, 36: 6 };

/** The grid locator prompt: {query, cells} when the request is one. */
export function parseLocatorPrompt(system, prompt) {
  if (
    typeof system !== "string" ||
    !system.startsWith(LOCATOR_SYSTEM) ||
    typeof prompt !== "string"
  )
    return null;
  const cells = /Cells are numbered 1 to (\d+)/.exec(prompt);
  const query = /The user asked: "([\s\S]*?)"\n/.exec(prompt);
  if (!cells) return null;
  return { cells: Number(cells[1]), query: query ? query[1] : "" };
}

/**
 * The cell for a locator prompt: the cell the query names ("cell 17"), else
 * cell 0 (nothing to point at) when the query asks about nothing on screen,
 * else the middle cell, so the zoom pass has neighbours on every side.
 */
export function locatorCell({ cells, query }) {
  const named = /\bcell\s+(\d{1,3})\b/i.exec(query);
  if (named && Number(named[1]) >= 1 && Number(named[1]) <= cells) return Number(named[1]);
  if (!query.trim()) return 0;
  const columns = GRID_COLUMNS[cells];
  if (!columns) return Math.ceil(cells / 2);
  const rows = cells / columns;
  return Math.floor(rows / 2) * columns + Math.floor(columns / 2) + 1;
}

/**
 * The controls a request lists: a body field `elements` (names, or objects with
 * `name`/`title`/`label` and optional `x`, `y`), and lines such as
 * "ELEMENTS: Share, Send" in the prompt or the system text.
 */
export function requestElements(body) {
  const found = [];
  if (Array.isArray(body.elements)) {
    for (const item of body.elements) {
      if (typeof item === "string" && item.trim()) found.push({ name: item.trim() });
      else if (item && typeof item === "object") {
        const name = [item.name, item.title, item.label].find(
          (v) => typeof v === "string" && v.trim(),
        );
        if (name) {
          const point =
            Number.isFinite(item.x) && Number.isFinite(item.y) ? { x: item.x, y: item.y } : {};
          found.push({ name: name.trim(), ...point });
        }
      }
    }
  }
  for (const text of [body.system, body.prompt]) {
    if (typeof text !== "string") continue;
    for (const match of text.matchAll(/^(?:ON-SCREEN ELEMENTS|ELEMENTS|CONTROLS)\s*:\s*(.+)$/gim)) {
      for (const name of match[1].split(/[,;|]/)) {
        const trimmed = name.trim().replace(/^"(.*)"$/, "$1");
        if (trimmed) found.push({ name: trimmed });
      }
    }
  }
  return found;
}

/** The user's question in an answer prompt: its last line that is not a block of instructions. */
export function questionOf(prompt) {
  if (typeof prompt !== "string") return "";
  const asked = /(?:The user asked|User(?:'s)? question|Question)\s*:\s*"?([^\n"]+)"?/i.exec(
    prompt,
  );
  if (asked) return asked[1].trim();
  const lines = prompt
    .split("\n")
    .map((line) => line.trim())
    .filter(Boolean);
  return lines.length ? lines[lines.length - 1] : "";
}

const shorten = (text) => (text.length > MAX_ECHO ? `${text.slice(0, MAX_ECHO - 1)}…` : text);

/** The answer text for a vision/text request (the plain and the streamed call give the same). */
export function answerFor(body) {
  const locator = parseLocatorPrompt(body.system, body.prompt);
  if (locator) return JSON.stringify({ cell: locatorCell(locator) });

  const question = questionOf(body.prompt);
  const tags = [];
  const click = /\bclick(?:\s+on)?\s+(?:the\s+)?(.+?)(?:\s+button)?\s*[.?!]*$/i.exec(question);
  if (click) tags.push(`[CLICK:${click[1].trim()}]`);
  else {
    const lower = question.toLowerCase();
    const named = requestElements(body)
      .filter((element) => lower.includes(element.name.toLowerCase()))
      .sort((a, b) => b.name.length - a.name.length)[0];
    if (named) {
      tags.push(
        named.x !== undefined
          ? `[POINT:${Math.round(named.x)},${Math.round(named.y)}:${named.name}]`
          : `[POINT:${named.name}]`,
      );
    }
  }
  const echo = question ? `You asked about "${shorten(question)}".` : "I'm here.";
  const text = click
    ? `${echo} I'll click ${click[1].trim()}.`
    : `${echo} This is the test answer.`;
  return tags.length ? `${text} ${tags.join(" ")}` : text;
}

/** The answer cut into the pieces the stream sends, word by word. */
export function streamPieces(text) {
  return text.match(/\S+\s*/g) || [text];
}
