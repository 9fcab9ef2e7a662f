import { describe, expect, it } from "vitest";
import {
  allGranted,
  goBack,
  goOn,
  mergeChecks,
  unknownPermissions,
} from "../../src/features/onboarding/flow";
import { mergeClasses } from "../../src/shared/mergeClasses";
import { glassFilterId } from "../../src/shared/LiquidGlass";
import { firstName } from "../../src/features/mainWindow/statusText";

describe("onboarding position", () => {
  it.each([
    [
      { step: 0, scene: 0 },
      { step: 0, scene: 0 },
    ],
    [
      { step: 2, scene: 0 },
      { step: 1, scene: 0 },
    ],
    [
      { step: 3, scene: 0 },
      { step: 2, scene: 0 },
    ],
    [
      { step: 3, scene: 3 },
      { step: 3, scene: 2 },
    ],
  ])("back from %o is %o", (from, to) => {
    expect(goBack(from)).toEqual(to);
  });

  it.each([
    [
      { step: 0, scene: 0 },
      { step: 1, scene: 0 },
    ],
    [
      { step: 2, scene: 0 },
      { step: 3, scene: 0 },
    ],
    [
      { step: 3, scene: 4 },
      { step: 3, scene: 5 },
    ],
    [
      { step: 3, scene: 5 },
      { step: 3, scene: 5 },
    ],
  ])("on from %o is %o", (from, to) => {
    expect(goOn(from)).toEqual(to);
  });
});

describe("permission checks", () => {
  it("an unknown answer keeps the earlier status", () => {
    const before = { ...unknownPermissions(), screen: "granted" as const };
    const after = mergeChecks(before, { screen: "unknown", microphone: "denied" });
    expect(after.screen).toBe("granted");
    expect(after.microphone).toBe("denied");
    expect(allGranted(after)).toBe(false);
    expect(
      allGranted({
        accessibility: "granted",
        automation: "granted",
        screen: "granted",
        microphone: "granted",
        speech: "granted",
      }),
    ).toBe(true);
  });
});

describe("interface kit helpers", () => {
  it.each([
    [["a", "", undefined, "b"], "a b"],
    [["px-4 py-2", "px-6"], "py-2 px-6"],
    [["bg-white text-sm", "bg-black"], "text-sm bg-black"],
    [["border border-white", "border-black"], "border border-black"],
    [["hover:bg-white bg-white", "bg-black"], "hover:bg-white bg-black"],
    [["mw-cta", "mw-cta"], "mw-cta"],
  ])("mergeClasses(%o) = %s", (lists, merged) => {
    expect(mergeClasses(...lists)).toBe(merged);
  });

  it("filter ids keep only safe characters", () => {
    expect(glassFilterId(":r1:")).toBe("cldm-lg-r1");
    expect(glassFilterId("a b_c-9")).toBe("cldm-lg-ab_c-9");
  });

  it.each([
    ["Ada Lovelace", "Ada"],
    ["  Grace  ", "Grace"],
    ["", ""],
    [null, ""],
  ])("first name of %s is %s", (name, first) => {
    expect(firstName(name)).toBe(first);
  });
});
