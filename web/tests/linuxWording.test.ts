import { describe, expect, it } from "vitest";
import { linuxWording } from "../src/foundation/linuxWording";

describe("linuxWording", () => {
  it.each([
    ["Turn it on in System Settings.", "Turn it on in Merrowin's settings."],
    ["macOS blocked me from clicking.", "the desktop blocked me from clicking."],
    ["I tried. macOS blocked me.", "I tried. The desktop blocked me."],
    [
      "Turn on Automation for Merrowin in System Settings (Privacy & Security → Automation) now.",
      "Turn on Automation for Merrowin in Merrowin's settings (Access tab) now.",
    ],
    ["I couldn't do that . Turn on Accessibility", "I couldn't do that. Turn on Accessibility"],
    [
      "I can't see your screen yet . Turn on Screen Recording",
      "I can't see your screen yet. Turn on Screen Recording",
    ],
    ["Open System Settings", "Open Merrowin's settings"],
    ["nothing to change", "nothing to change"],
  ])("%j", (input, expected) => {
    expect(linuxWording(input)).toBe(expected);
  });
});
