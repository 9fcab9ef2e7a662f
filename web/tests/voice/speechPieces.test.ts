import { describe, expect, it } from "vitest";
import { splitSpeechPieces } from "../../src/features/voice";

const sentence = (length: number, end = ".") => `${"a".repeat(length - 1)}${end}`;

describe("splitSpeechPieces", () => {
  it.each<[string, string, string[]]>([
    [
      "3, 35 and 5 characters become one piece",
      `${sentence(3)} ${sentence(35)} ${sentence(5)}`,
      [`${sentence(3)} ${sentence(35)} ${sentence(5)}`],
    ],
    [
      "30 and 35 characters stay two pieces",
      `${sentence(30)} ${sentence(35, "!")}`,
      [sentence(30), sentence(35, "!")],
    ],
    ["no sentence ending is one piece", "just   words\nand more", ["just words and more"]],
    [
      "the ellipsis and question mark end sentences too",
      `${sentence(20, "…")}  ${sentence(20, "?")}`,
      [sentence(20, "…"), sentence(20, "?")],
    ],
    [
      "a full stop inside a word does not split",
      "Version 1.5 is out now and it is good.",
      ["Version 1.5 is out now and it is good."],
    ],
    ["blank text gives nothing", "  \n ", []],
  ])("%s", (_name, text, pieces) => {
    expect(splitSpeechPieces(text)).toEqual(pieces);
  });
});
