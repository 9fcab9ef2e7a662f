import { describe, expect, it } from "vitest";
import { appKeyFromTitle } from "../../src/features/prompt/appKey";
import * as intents from "../../src/features/prompt/intents";

type Test = keyof typeof intents & `is${string}`;

const cases: Array<[Test, string, boolean]> = [
  ["isLocateQuestion", "Where is the Share button?", true],
  ["isLocateQuestion", "how do I get to settings", true],
  ["isLocateQuestion", "what is this", false],
  ["isGuidanceQuestion", "help me rename this file", true],
  ["isGuidanceQuestion", "point at the menu", true],
  ["isGuidanceQuestion", "what time is it", false],
  ["isHowToQuestion", "how do I export this as PDF", true],
  ["isHowToQuestion", "how to set up printing", true],
  ["isHowToQuestion", "how do you export", false],
  ["isHowToQuestion", "how to install it", true],
  ["isNextCommand", "next", true],
  ["isNextCommand", "What's next?", true],
  ["isNextCommand", "next slide please", false],
  ["isStopCommand", "stop.", true],
  ["isStopCommand", "  Never mind!", true],
  ["isStopCommand", "stop the timer", false],
  ["isRepeatCommand", "say that again", true],
  ["isRepeatCommand", "what d\u2019you say?", true],
  ["isRepeatCommand", "what d'you say", true],
  ["isRepeatCommand", "repeat after me", false],
  ["isGeneralKnowledgeQuestion", "who is the king of Spain", true],
  ["isGeneralKnowledgeQuestion", "  what is a monad", true],
  ["isGeneralKnowledgeQuestion", "who is this?", false],
  ["isGeneralKnowledgeQuestion", "what is on my screen", false],
  ["isGeneralKnowledgeQuestion", "what is happening", false],
  ["isSensitiveTitle", "Bitwarden Vault", true],
  ["isSensitiveTitle", "Sign in - Mail", true],
  ["isSensitiveTitle", "project/.env - Editor", true],
  ["isSensitiveTitle", ".env - Editor", true],
  ["isSensitiveTitle", "environment.ts - Editor", false],
  ["isSensitiveTitle", "Loginwindow", false],
  ["isSensitiveTitle", "Inbox - Mail", false],
  ["isClickNowRequest", "click it", true],
  ["isClickNowRequest", "okay go ahead", true],
  ["isClickNowRequest", "Okay, go ahead", false],
  ["isClickNowRequest", "click the Share button", true],
  ["isClickNowRequest", "where do I click Share", false],
  ["isClickNowRequest", "double-click the folder", true],
  ["isCodeReviewRequest", "can you review my code", true],
  ["isCodeReviewRequest", "what\u2019s wrong with this function", true],
  ["isCodeReviewRequest", "any bugs here?", true],
  ["isCodeReviewRequest", "review the weather", false],
  ["isActionRequest", "open Files", true],
  ["isActionRequest", "press enter", true],
  ["isActionRequest", "what does this do", false],
  ["isConfirmReply", " yes please ", true],
  ["isConfirmReply", "okay go", true],
  ["isConfirmReply", "yes but wait", false],
  ["isWebSearchQuestion", "what's new in 2026", true],
  ["isWebSearchQuestion", "what happened in 2024", false],
  ["isWebSearchQuestion", "is github down right now", true],
  ["isWebSearchQuestion", "weather tomorrow", true],
  ["isWebSearchQuestion", "how do I save", false],
];

describe("intent tests", () => {
  it.each(cases)("%s(%j) is %s", (test, text, expected) => {
    expect((intents[test] as (t: string) => boolean)(text)).toBe(expected);
  });

  it.each(Object.keys(intents).filter((name) => name.startsWith("is")))(
    "%s is false for empty and missing text",
    (name) => {
      const test = intents[name as Test] as (t: string | null | undefined) => boolean;
      expect(test("")).toBe(false);
      expect(test(null)).toBe(false);
      expect(test(undefined)).toBe(false);
    },
  );

  it("the patterns keep no state between calls", () => {
    for (let i = 0; i < 3; i += 1) expect(intents.isStopCommand("stop")).toBe(true);
  });
});

describe("appKeyFromTitle", () => {
  it.each<[string | null | undefined, string]>([
    ["Inbox - Mail", "Mail"],
    ["a|b", "a|b"],
    ["Notes - ", "Notes -"],
    ["Doc \u2014 Writer", "Writer"],
    ["x \u2013 y | Browser", "Browser"],
    [null, "desktop"],
    [undefined, "desktop"],
    ["", "desktop"],
    ["   ", "desktop"],
    ["A - " + "z".repeat(60), "z".repeat(48)],
    ["Chat - " + "\u{1F600}".repeat(50), "\u{1F600}".repeat(48)],
  ])("%j gives %j", (title, expected) => {
    expect(appKeyFromTitle(title)).toBe(expected);
  });
});
