import { describe, expect, it } from "vitest";
import {
  comboFromKeyEvent,
  shortcutSymbols,
  type KeyEventLike,
} from "../../src/features/settings/shortcutSymbols";

describe("shortcutSymbols", () => {
  it.each([
    ["CommandOrControl+Alt+Z", "Ctrl+Alt+Z"],
    ["CommandOrControl+Alt+V", "Ctrl+Alt+V"],
    ["CmdOrCtrl+Shift+K", "Ctrl+Shift+K"],
    ["Control+Shift+Space", "Ctrl+Shift+Space"],
    ["Ctrl+Shift+V", "Ctrl+Shift+V"],
    ["Command+K", "Super+K"],
    ["meta+x", "Super+x"],
    ["Option+Space", "Alt+Space"],
    ["alt+shift+f5", "Alt+Shift+f5"],
    ["F8", "F8"],
    ["", ""],
  ])("%s shows as %s", (combo, shown) => {
    expect(shortcutSymbols(combo)).toBe(shown);
  });
});

const key = (code: string, mods: Partial<KeyEventLike> = {}, keyValue = "x"): KeyEventLike => ({
  key: keyValue,
  code,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("comboFromKeyEvent", () => {
  it.each<[string, KeyEventLike, string | null]>([
    ["a bare letter is no shortcut", key("KeyK"), null],
    ["a letter with Command", key("KeyK", { metaKey: true }), "Command+K"],
    ["F5 alone", key("F5"), "F5"],
    ["F20 alone", key("F20"), "F20"],
    ["F21 is not a key we bind", key("F21", { ctrlKey: true }), null],
    [
      "modifiers in their fixed order",
      key("Space", { shiftKey: true, ctrlKey: true, altKey: true, metaKey: true }),
      "Command+Control+Alt+Shift+Space",
    ],
    ["digit from its code", key("Digit7", { altKey: true }, "/"), "Alt+7"],
    ["layout-independent: the Z key gives Z", key("KeyZ", { ctrlKey: true }, "y"), "Control+Z"],
    ["a modifier alone", key("ShiftLeft", { shiftKey: true }, "Shift"), null],
    ["punctuation is ignored", key("Comma", { ctrlKey: true }), null],
  ])("%s", (_name, event, combo) => {
    expect(comboFromKeyEvent(event)).toBe(combo);
  });
});
