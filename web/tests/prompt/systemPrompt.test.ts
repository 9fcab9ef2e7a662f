import { describe, expect, it } from "vitest";
import {
  buildSystemPrompt,
  formatPromptDate,
  lessonInstruction,
  promptContextLines,
  type PromptContext,
} from "../../src/features/prompt/systemPrompt";

const clock = { now: () => new Date(2026, 11, 14, 9, 30), locale: "en-US" };
const lines = (context: PromptContext) => promptContextLines(context, clock);
const starts = (context: PromptContext) => lines(context).map((line) => line.split(/[ :]/)[0]);

describe("context lines", () => {
  it("the date line uses the locale's written-out weekday and month", () => {
    expect(lines({})[0]).toBe("TODAY'S DATE: Monday, December 14, 2026.");
    expect(formatPromptDate(new Date(2026, 11, 14), "de-DE")).toBe("Montag, 14. Dezember 2026");
    // A bare environment's "C" locale is not a valid tag; the engine default is used instead.
    expect(formatPromptDate(new Date(2026, 11, 14), "C")).toMatch(/2026/);
  });

  it("a window title alone gives date, window and the web-search line", () => {
    expect(lines({ windowTitle: "Inbox - Mail" })).toEqual([
      "TODAY'S DATE: Monday, December 14, 2026.",
      'ACTIVE WINDOW: "Inbox - Mail".',
      expect.stringMatching(/^WEB SEARCH: you cannot browse, but the app can\./),
    ]);
  });

  it.each<[string, PromptContext, string]>([
    [
      "clicked",
      { detectedLabel: "Send", clicked: true, cursorMoved: true },
      'You ALREADY clicked "Send" for the user. In ONE short sentence, confirm what you clicked and what happens next - do NOT give directions to it, it is already done.',
    ],
    [
      "cursor moved",
      { detectedLabel: "Send", cursorMoved: true },
      'The buddy is pointing at "Send" and the cursor is now ON it. In one sentence, tell the user to click here and what it does. Refer to it as "this" / "here" - no generic "top right" directions.',
    ],
    [
      "pointed only",
      { detectedLabel: "Send" },
      'The pointing engine has ALREADY moved the buddy to "Send" on screen. Refer to it as "this" / "here" - do NOT give generic directions like "look at the top right".',
    ],
    [
      "input blocked",
      { detectedLabel: "Send", inputBlocked: true },
      'The pointing engine has ALREADY moved the buddy to "Send" on screen. (I couldn\'t move the cursor - Accessibility isn\'t enabled for Merrowin.) Refer to it as "this" / "here" - do NOT give generic directions like "look at the top right".',
    ],
  ])("detected label, %s", (_name, context, expected) => {
    expect(lines(context)[1]).toBe(expected);
  });

  it("names the display only together with a detected label", () => {
    expect(lines({ detectedLabel: "Send", displayLabel: "Display 2" })[2]).toBe(
      'The target is on Display 2. Briefly name which screen it is on (e.g. "on Display 2") so the user looks at the right monitor, then describe what it is.',
    );
    expect(lines({ displayLabel: "Display 2" }).join("\n")).not.toContain("Display 2");
  });

  it("keeps every line in its fixed order", () => {
    const all = lines({
      windowTitle: "W",
      detectedLabel: "Send",
      displayLabel: "your main display",
      privacy: true,
      identity: true,
      couldNotSeeScreen: true,
      webResults: "1. A (a.com)",
      actions: true,
      screenSize: { width: 10, height: 10 },
    });
    expect(all.map((line) => line.slice(0, 14))).toEqual([
      "TODAY'S DATE: ",
      "ACTIVE WINDOW:",
      "The pointing e",
      "The target is ",
      "PRIVACY GUARD:",
      "NO SCREENSHOT ",
      "LIVE WEB RESUL",
      "ACTIONS: the u",
    ]);
  });

  it.each<[string, PromptContext, string[]]>([
    [
      "privacy drops identity and web search",
      { privacy: true, identity: true },
      ["TODAY'S", "PRIVACY"],
    ],
    ["identity", { identity: true }, ["TODAY'S", "This", "WEB"]],
    ["code review without results has no web search", { codeReview: true }, ["TODAY'S"]],
    [
      "results replace web search, also in a review",
      { codeReview: true, webResults: "r" },
      ["TODAY'S", "LIVE"],
    ],
    [
      "detected label drops the pointing block",
      { detectedLabel: "X", screenSize: { width: 1, height: 1 } },
      ["TODAY'S", "The", "WEB"],
    ],
    [
      "screen size brings the pointing block",
      { screenSize: { width: 1280, height: 800 } },
      ["TODAY'S", "WEB", "SCREENSHOT", "POINTING"],
    ],
    ["guidance only with the pointing block", { guidance: true }, ["TODAY'S", "WEB"]],
    [
      "guidance with the pointing block",
      { guidance: true, screenSize: { width: 2, height: 2 } },
      ["TODAY'S", "WEB", "SCREENSHOT", "POINTING", "The"],
    ],
    ["zero size counts as not given", { screenSize: { width: 0, height: 0 } }, ["TODAY'S", "WEB"]],
    [
      "empty texts count as not given",
      { windowTitle: "", detectedLabel: "", webResults: "" },
      ["TODAY'S", "WEB"],
    ],
  ])("%s", (_name, context, expected) => {
    expect(starts(context)).toEqual(expected);
  });

  it("writes the screenshot size with the multiplication sign", () => {
    expect(lines({ screenSize: { width: 1280, height: 800 } })).toContain(
      "SCREENSHOT SIZE: 1280\u00d7800 pixels (top-left origin; x grows right, y grows down).",
    );
  });

  it("the web results entry is three lines in one entry", () => {
    const entry = lines({
      webResults: 'Live web results for "x" (fetched just now):\n1. T (d)',
    })[1]!;
    expect(entry.split("\n")).toEqual([
      "LIVE WEB RESULTS (fetched seconds ago for this exact question):",
      'Live web results for "x" (fetched just now):',
      "1. T (d)",
      expect.stringMatching(/^Ground your answer in these results when they are relevant/),
    ]);
  });

  it("speaks of Linux and the user's computer, not a Mac", () => {
    const prompt = buildSystemPrompt({ actions: true }, clock);
    expect(prompt).toContain("ACTIONS: the user asked you to DO something on their computer.");
    expect(prompt).toContain("cursor on Linux. You SHOW, not just tell.");
    expect(prompt).not.toMatch(/macOS|Mac\b/);
  });
});

describe("buildSystemPrompt", () => {
  it("joins header, context, memory and body", () => {
    const prompt = buildSystemPrompt({ windowTitle: "W", memoryBlock: "MEM" }, clock);
    const [head, rest] = [
      prompt.slice(0, prompt.indexOf("\n\n")),
      prompt.slice(prompt.indexOf("\n\n") + 2),
    ];
    expect(head).toBe(
      "You are Ravo, a warm visual tutor that lives next to the user's\ncursor on Linux. You SHOW, not just tell.",
    );
    expect(rest).toMatch(
      /^TODAY'S DATE: .*\nACTIVE WINDOW: "W"\.\nWEB SEARCH: [^\n]*\n\nMEM\n\nRULES:\n1\. Keep spoken/,
    );
    expect(prompt.endsWith("   stripped from speech automatically.")).toBe(true);
  });

  it("without memory the context is followed by one empty line", () => {
    const prompt = buildSystemPrompt({ codeReview: true }, clock);
    expect(prompt).toBe(
      [
        "You are Ravo, an expert senior engineer doing a fast, candid code",
        "review of what is on the user's screen.",
        "",
        "TODAY'S DATE: Monday, December 14, 2026.",
        "",
        "Review the code that is visible and reply in this shape:",
        "1. FIRST line: one spoken-friendly sentence verdict (this line is read aloud).",
        "2. Then 2-5 short bullets, most important first - bugs & correctness, then",
        "   security, performance, readability. Reference names/values you can actually",
        "   see on screen.",
        "3. End with the single most valuable concrete fix.",
        "Only comment on code that is genuinely legible in the screenshot; if you can't",
        "read it, say so plainly. Be specific and direct. No filler, no restating the",
        "obvious, no praise padding, and never use em dashes in your reply (use a",
        "comma or period instead).",
      ].join("\n"),
    );
  });

  it("the lesson instruction starts with two line breaks", () => {
    expect(lessonInstruction).toBe(
      "\n\nThe user wants a how-to. Reply ONLY as a numbered list of 3-6 short, concrete steps - one step per line, no preamble.",
    );
  });
});
