import { describe, expect, it } from "vitest";
import {
  isWebAddress,
  parseCardMarkdown,
  parseInlineMarkdown,
} from "../../src/features/card/markdown";

describe("inline markdown", () => {
  it.each([
    ["plain text", [{ kind: "text", text: "plain text" }]],
    [
      "a **bold** word",
      [
        { kind: "text", text: "a " },
        { kind: "bold", text: "bold" },
        { kind: "text", text: " word" },
      ],
    ],
    ["** not bold**", [{ kind: "text", text: "** not bold**" }]],
    [
      "use `npm ci` now",
      [
        { kind: "text", text: "use " },
        { kind: "code", text: "npm ci" },
        { kind: "text", text: " now" },
      ],
    ],
    [
      "snake_case_name",
      [
        { kind: "text", text: "snake" },
        { kind: "italic", text: "case" },
        { kind: "text", text: "name" },
      ],
    ],
    [
      "*em* and _em_",
      [
        { kind: "italic", text: "em" },
        { kind: "text", text: " and " },
        { kind: "italic", text: "em" },
      ],
    ],
    [
      "see [docs](https://example.org/a?b=1)",
      [
        { kind: "text", text: "see " },
        { kind: "link", text: "docs", url: "https://example.org/a?b=1" },
      ],
    ],
    ["[x](http://a.b)", [{ kind: "link", text: "x", url: "http://a.b" }]],
  ])("%j", (text, segments) => {
    expect(parseInlineMarkdown(text)).toEqual(segments);
  });

  it.each([
    "[run](javascript:alert(1))",
    "[file](file:///etc/passwd)",
    "[data](data:text/html,<script>x</script>)",
    "[spaced](https://a.b/c d)",
    "[](https://a.b)",
  ])("%s stays text, never a link", (text) => {
    const segments = parseInlineMarkdown(text);
    expect(segments.some((s) => s.kind === "link")).toBe(false);
    expect(segments.map((s) => s.text).join("")).not.toBe("");
  });

  it("keeps markup characters as text, never HTML", () => {
    expect(parseInlineMarkdown("<img src=x onerror=alert(1)>")).toEqual([
      { kind: "text", text: "<img src=x onerror=alert(1)>" },
    ]);
  });
});

describe("card markdown lines", () => {
  it("makes bullets of dash and star lines", () => {
    expect(parseCardMarkdown("- **one** thing\n* two\n-three")).toEqual([
      {
        bullet: true,
        segments: [
          { kind: "bold", text: "one" },
          { kind: "text", text: " thing" },
        ],
      },
      { bullet: true, segments: [{ kind: "text", text: "two" }] },
      { bullet: false, segments: [{ kind: "text", text: "-three" }] },
    ]);
  });

  it("drops the first and last empty lines and keeps inner ones", () => {
    const lines = parseCardMarkdown("\nfirst\n\nthird  \n");
    expect(lines.map((l) => l.segments.map((s) => s.text).join(""))).toEqual([
      "first",
      "",
      "third",
    ]);
  });
});

describe("web addresses", () => {
  it.each([
    ["https://example.org", true],
    ["http://example.org/x", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["data:text/html,x", false],
    ["not a url", false],
    [undefined, false],
  ])("%s: %s", (url, ok) => {
    expect(isWebAddress(url)).toBe(ok);
  });
});
