import { describe, expect, it } from "vitest";
import {
  parseDrawingTags,
  parsePointTag,
  parseSearchTag,
  stripAnswerTags,
} from "../../src/features/prompt/answerTags";

describe("stripAnswerTags", () => {
  it.each([
    ["Where is the Share button? [POINT:120,40:Share]", "Where is the Share button?"],
    ["a  [click:OK] b", "a b"],
    ["[OPEN:Files][TYPE:hello] Opening it.", "Opening it."],
    ["one\ntwo", "one\ntwo"],
    ["one\n\ntwo", "one two"],
    ["keep [NOTE:x] and [POINT without colon]", "keep [NOTE:x] and [POINT without colon]"],
    [
      "[ARROW:1,2,3,4][circle:5,5,9][UNDERLINE:1,2,3][LABEL:any][HOLD:mic|3][DRAG:a->b][KEY:cmd+s][FOCUS:X][QUIT:Y][SEARCH:q]",
      "",
    ],
    ["empty [POINT:] tag", "empty tag"],
    ["unclosed [POINT:1,2", "unclosed [POINT:1,2"],
  ])("%j", (input, expected) => {
    expect(stripAnswerTags(input)).toBe(expected);
  });
});

describe("parseSearchTag", () => {
  it.each<[string, string | null]>([
    ["[SEARCH:x]", null],
    ["[SEARCH: mac os release ]", "mac os release"],
    ["[search:weather in Oslo] and [SEARCH:second]", "weather in Oslo"],
    ["[SEARCH:  a ]", null],
    [`[SEARCH:${"q".repeat(161)}]`, null],
    ["no tag", null],
  ])("%j", (input, expected) => {
    expect(parseSearchTag(input)).toBe(expected);
  });
});

describe("parsePointTag", () => {
  it.each([
    ["[POINT: 12.5 , -3 ]", { kind: "coordinates", x: 12.5, y: -3, label: null }],
    [
      "[POINT:1104,42:Share button]",
      { kind: "coordinates", x: 1104, y: 42, label: "Share button" },
    ],
    ["[POINT:10,20:  ]", { kind: "coordinates", x: 10, y: 20, label: null }],
    ["[POINT:Share button]", { kind: "name", name: "Share button" }],
    ["[POINT:NONE]", { kind: "none" }],
    ["[point:none] later [POINT:1,2]", { kind: "none" }],
    ["[POINT:1e3,2]", { kind: "name", name: "1e3,2" }],
    ["[POINT:-999999,-5:far away]", { kind: "coordinates", x: -999999, y: -5, label: "far away" }],
    [`[POINT:${"9".repeat(400)},5]`, { kind: "none" }],
    ["[POINT:]", null],
    ["[POINT:   ]", null],
    ["nothing here", null],
  ])("%j", (input, expected) => {
    expect(parsePointTag(input)).toEqual(expected);
  });
});

describe("parseDrawingTags", () => {
  it("takes every number of each drawing tag in order", () => {
    expect(
      parseDrawingTags(
        "a [ARROW:10,20 -> 30,40] b [circle: x=5 y=-6.5 r=7] [UNDERLINE:1;2;3] [POINT:1,2]",
      ),
    ).toEqual([
      { kind: "arrow", numbers: [10, 20, 30, 40] },
      { kind: "circle", numbers: [5, -6.5, 7] },
      { kind: "underline", numbers: [1, 2, 3] },
    ]);
  });
});
