import { describe, expect, it } from "vitest";
import { finalAnswerText, partialAnswerText } from "../../src/features/turn/answerText";

describe("finalAnswerText", () => {
  it.each([
    ["a closed tag", "Click Save [POINT:120,40:Save] now.", "Click Save now."],
    ["a trailing unfinished tag", "Look here [CIRCLE:40,50 look here", "Look here"],
    [
      "an unclosed tag before another tag keeps its words",
      "Press [POINT:Save and then press [CLICK:OK] to finish.",
      "Press Save and then press to finish.",
    ],
    [
      "an unclosed tag before a trailing one",
      "Press it [ARROW:1,2,3 now [CIRCLE:",
      "Press it 1,2,3 now",
    ],
    ["a nested tag", "[POINT:[POINT:10,10]] Here.", "] Here."],
    ["plain brackets", "Use a[0] and [b] here.", "Use a[0] and [b] here."],
  ])("%s", (_what, input, expected) => {
    expect(finalAnswerText(input)).toBe(expected);
  });
});

describe("partialAnswerText", () => {
  it.each([
    ["a tag still arriving", "Click the [POINT:12", "Click the"],
    [
      "an unclosed tag mid-answer while more arrives",
      "Open [OPEN:Files and look for [FOCUS:Files] the report",
      "Open Files and look for the report",
    ],
    ["a closed tag", "Here [POINT:1,2] it is", "Here it is"],
  ])("%s", (_what, input, expected) => {
    expect(partialAnswerText(input)).toBe(expected);
  });
});
