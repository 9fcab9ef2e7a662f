import { describe, expect, it } from "vitest";
import { linuxCombo } from "../../src/features/actions/keyCombos";
import {
  isRiskyPlan,
  isRiskyStep,
  parseActionTags,
  type ActionStep,
} from "../../src/features/actions/plan";

describe("parseActionTags", () => {
  it("reads every action tag in order, trimmed, without regard to case", () => {
    expect(
      parseActionTags(
        "Sure. [open: Notes ] then [type:milk]\n[Key:enter] [POINT:10,20] [search:x]",
      ),
    ).toEqual([
      { kind: "open", arg: "Notes" },
      { kind: "type", arg: "milk" },
      { kind: "key", arg: "enter" },
    ]);
  });

  it.each([
    ["[CLICK:   ]", []],
    ["[CLICK:]", []],
    ["[HOLD:record button|3]", [{ kind: "hold", arg: "record button|3" }]],
    ["[DRAG:a.txt -> Trash]", [{ kind: "drag", arg: "a.txt -> Trash" }]],
    [
      "[QUIT:Files][FOCUS:Terminal]",
      [
        { kind: "quit", arg: "Files" },
        { kind: "focus", arg: "Terminal" },
      ],
    ],
  ])("%s", (text, steps) => {
    expect(parseActionTags(text)).toEqual(steps);
  });

  it("cuts TYPE text at 2000 characters and every other argument at 160", () => {
    const long = "x".repeat(2500);
    const [typed, clicked] = parseActionTags(`[TYPE:${long}][CLICK:${long}]`);
    expect(typed?.arg.length).toBe(2000);
    expect(clicked?.arg.length).toBe(160);
  });
});

describe("risk", () => {
  const step = (kind: ActionStep["kind"], arg: string): ActionStep => ({ kind, arg });
  it.each<[ActionStep, boolean]>([
    [step("key", "cmd+w"), false],
    [step("key", "cmd+backspace"), true],
    [step("key", "Delete"), true],
    [step("key", "ctrl+deleted"), false],
    [step("quit", "Files"), true],
    [step("click", "the blue Send button"), true],
    [step("click", "Share"), false],
    [step("click", "Sender field"), false],
    [step("click", "UNINSTALL"), true],
    [step("click", "Post"), true],
    [step("type", "delete everything"), false],
    [step("open", "Trash"), false],
    [step("hold", "send|3"), false],
    [step("drag", "a -> trash"), false],
  ])("%o is risky: %s", (action, risky) => {
    expect(isRiskyStep(action)).toBe(risky);
  });

  it("a plan is risky when any step is", () => {
    expect(isRiskyPlan([step("open", "Notes"), step("key", "cmd+w")])).toBe(false);
    expect(isRiskyPlan([step("open", "Notes"), step("quit", "Notes")])).toBe(true);
    expect(isRiskyPlan([])).toBe(false);
  });
});

describe("linuxCombo", () => {
  it.each([
    ["cmd+s", "ctrl+s"],
    ["Cmd + Shift + T", "ctrl+shift+t"],
    ["command+option+esc", "ctrl+alt+esc"],
    ["ctrl+c", "ctrl+c"],
    ["enter", "enter"],
    ["cmd++", "cmd++"],
  ])("%s -> %s", (combo, expected) => {
    expect(linuxCombo(combo)).toBe(expected);
  });
});
