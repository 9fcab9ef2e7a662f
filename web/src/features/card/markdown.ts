// The card's small markdown: lines, bullets, bold, italic, code and links. The result is data
// that the card renders as text nodes only; nothing here ever becomes HTML. Links are made only
// for http and https addresses; anything else stays plain text.

export type Segment =
  | { kind: "text"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "italic"; text: string }
  | { kind: "code"; text: string }
  | { kind: "link"; text: string; url: string };

export interface CardLine {
  bullet: boolean;
  segments: Segment[];
}

const linkPattern = /^\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/;

const trimmedInside = (t: string) => t.length > 0 && t.trim() === t;

export function parseInlineMarkdown(text: string): Segment[] {
  const out: Segment[] = [];
  let pending = "";
  const emit = (segment: Segment) => {
    if (pending) out.push({ kind: "text", text: pending });
    pending = "";
    out.push(segment);
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    const c = text[i]!;
    if (c === "[") {
      const link = linkPattern.exec(rest);
      if (link) {
        emit({ kind: "link", text: link[1]!, url: link[2]! });
        i += link[0].length;
        continue;
      }
    }
    if (rest.startsWith("**")) {
      const end = text.indexOf("**", i + 3);
      const inner = end < 0 ? "" : text.slice(i + 2, end);
      if (end >= 0 && trimmedInside(inner)) {
        emit({ kind: "bold", text: inner });
        i = end + 2;
      } else {
        pending += "**";
        i += 2;
      }
      continue;
    }
    if (c === "`") {
      const end = text.indexOf("`", i + 2);
      if (end >= 0) {
        emit({ kind: "code", text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    }
    if (c === "*" || c === "_") {
      const end = text.indexOf(c, i + 2);
      const inner = end < 0 ? "" : text.slice(i + 1, end);
      if (end >= 0 && trimmedInside(inner)) {
        emit({ kind: "italic", text: inner });
        i = end + 1;
        continue;
      }
    }
    pending += c;
    i += 1;
  }
  if (pending) out.push({ kind: "text", text: pending });
  return out;
}

export function parseCardMarkdown(text: string): CardLine[] {
  const lines = text.split("\n").map((l) => l.replace(/\s+$/, ""));
  if (lines.length > 0 && lines[0] === "") lines.shift();
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines.map((raw) => {
    let line = raw.replace(/^\s+/, "");
    const bullet = /^[-*]\s+/.exec(line);
    if (bullet) line = line.slice(bullet[0].length);
    return { bullet: bullet !== null, segments: parseInlineMarkdown(line) };
  });
}

/** Only web addresses are ever opened from the card. */
export function isWebAddress(url: unknown): url is string {
  if (typeof url !== "string") return false;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:";
  } catch {
    return false;
  }
}
