import { describe, expect, it } from "vitest";
import { labelFromQuestion, normalizeLabel, scoreLabel } from "../../src/features/pointing/labels";

describe("labelFromQuestion", () => {
  it.each([
    ["Where is the Share button?", "share button"],
    ["how do I open the downloads folder in finder", "the downloads folder"],
    ["open Safari", "right here!"],
    ["Click on the big red record button now!!", "big red record"],
    ["where is the ?", "right here!"],
    ["show me the the menu. show me the other", "the menu."],
    ["find the   Save   icon.", "save icon"],
    ["", "right here!"],
  ])("%j gives %j", (question, label) => {
    expect(labelFromQuestion(question)).toBe(label);
  });

  it("takes no text for a missing question", () => {
    expect(labelFromQuestion(undefined)).toBe("right here!");
  });
});

describe("normalizeLabel", () => {
  it.each([
    ["  Save As…  ", "save as"],
    ["Café Menü", "caf men"],
    ["Ctrl+S", "ctrl s"],
    ["日本語", ""],
  ])("%j", (text, expected) => {
    expect(normalizeLabel(text)).toBe(expected);
  });
});

describe("scoreLabel", () => {
  it.each([
    ["Send", "Send", "AXButton", 1],
    ["send", "Send message", "AXButton", 0.95],
    ["the blue Send button", "Send", "AXButton", 0.275],
    ["send", "Send message", "AXStaticText", 0.85],
    ["save file", "File", "AXStaticText", 0.35],
    ["", "Send", "AXButton", 0],
    ["send", "", "AXButton", 0],
    ["!!!", "Send", "AXButton", 0],
  ])("%j against %j (%s) is %d", (query, text, role, expected) => {
    expect(scoreLabel(query, text, role)).toBeCloseTo(expected, 10);
  });
});
