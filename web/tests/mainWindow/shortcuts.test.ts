import { describe, expect, it, vi } from "vitest";
import {
  createShortcutQueue,
  registerUserShortcuts,
  unregisterJob,
  type KeyState,
  type ShortcutFacility,
  type ShortcutJob,
} from "../../src/features/mainWindow/shortcuts";
import { chooseScreen } from "../../src/features/mainWindow/screenChoice";

/** A desktop where some combinations are held by other programs. */
function desktop(
  held: string[],
  opts: { flaky?: Record<string, number>; silentFail?: string[] } = {},
) {
  const grabbed = new Map<string, (state: KeyState) => void>();
  const attempts: string[] = [];
  const flaky = { ...(opts.flaky ?? {}) };
  const facility: ShortcutFacility = {
    async register(combo, handler) {
      attempts.push(combo);
      if ((flaky[combo] ?? 0) > 0) {
        flaky[combo] = (flaky[combo] ?? 1) - 1;
        throw new Error("busy");
      }
      if (held.includes(combo)) throw new Error(`"${combo}" is already taken by another program`);
      if (!opts.silentFail?.includes(combo)) grabbed.set(combo, handler);
    },
    async unregister(combo) {
      grabbed.delete(combo);
    },
    async isRegistered(combo) {
      return grabbed.has(combo);
    },
  };
  return { facility, grabbed, attempts };
}

const deps = (facility: ShortcutFacility) => ({
  facility,
  sleep: vi.fn(async () => undefined),
  log: vi.fn(),
});
const handlers = () => ({ toggleHandsFree: vi.fn(), startHold: vi.fn(), releaseHold: vi.fn() });
const newJob = (): ShortcutJob => ({ cancelled: false, registered: [] });
const settings = { hotkey: "CommandOrControl+Alt+Z", holdHotkey: "CommandOrControl+Alt+V" };

describe("shortcut registration", () => {
  it.each<[string, string[], string | null, string | null]>([
    ["both free", [], "CommandOrControl+Alt+Z", "CommandOrControl+Alt+V"],
    ["hands-free held", ["CommandOrControl+Alt+Z"], "Alt+Space", "CommandOrControl+Alt+V"],
    [
      "hands-free and first fall-back held",
      ["CommandOrControl+Alt+Z", "Alt+Space"],
      "Control+Shift+Space",
      "CommandOrControl+Alt+V",
    ],
    [
      "everything held",
      [
        "CommandOrControl+Alt+Z",
        "Alt+Space",
        "Control+Shift+Space",
        "CommandOrControl+Alt+V",
        "Alt+V",
        "Control+Shift+V",
      ],
      null,
      null,
    ],
    ["hold held", ["CommandOrControl+Alt+V"], "CommandOrControl+Alt+Z", "Alt+V"],
  ])("%s", async (_name, held, hotkey, hold) => {
    const { facility } = desktop(held);
    const report = await registerUserShortcuts(settings, handlers(), newJob(), deps(facility));
    expect(report.hotkeyActive).toBe(hotkey);
    expect(report.holdActive).toBe(hold);
    expect(report.hotkeyOk).toBe(hotkey === settings.hotkey);
    expect(report.holdOk).toBe(hold === settings.holdHotkey);
  });

  it("never uses the hands-free combination or the panic one for hold-to-talk", async () => {
    const { facility, attempts } = desktop(["Control+Shift+Escape", "Alt+V"]);
    const report = await registerUserShortcuts(
      { hotkey: "Control+Shift+V", holdHotkey: "CommandOrControl+Shift+Escape" },
      handlers(),
      newJob(),
      deps(facility),
    );
    expect(report.hotkeyActive).toBe("Control+Shift+V");
    expect(report.holdActive).toBeNull();
    expect(attempts.filter((c) => c === "Control+Shift+V")).toHaveLength(1);
    expect(attempts).not.toContain("CommandOrControl+Shift+Escape");
  });

  it("tries the user's own combination twice and a fall-back once", async () => {
    const { facility, attempts } = desktop([], {
      flaky: { "CommandOrControl+Alt+Z": 1, "Alt+V": 5 },
    });
    const d = deps(facility);
    const report = await registerUserShortcuts(
      { hotkey: "CommandOrControl+Alt+Z", holdHotkey: "" },
      handlers(),
      newJob(),
      d,
    );
    expect(report.hotkeyActive).toBe("CommandOrControl+Alt+Z");
    expect(attempts).toEqual(["CommandOrControl+Alt+Z", "CommandOrControl+Alt+Z"]);
    expect(d.sleep).toHaveBeenCalledWith(250);
    expect(report).toMatchObject({ holdLabel: "", holdActive: null, holdOk: null });
  });

  it("a registration the desktop does not confirm counts as failed", async () => {
    const { facility } = desktop([], { silentFail: ["CommandOrControl+Alt+Z"] });
    const report = await registerUserShortcuts(
      { ...settings, holdHotkey: "" },
      handlers(),
      newJob(),
      deps(facility),
    );
    expect(report.hotkeyActive).toBe("Alt+Space");
  });

  it("routes presses: hands-free on press only, hold on press and release", async () => {
    const { facility, grabbed } = desktop([]);
    const h = handlers();
    await registerUserShortcuts(settings, h, newJob(), deps(facility));
    grabbed.get("CommandOrControl+Alt+Z")?.("Pressed");
    grabbed.get("CommandOrControl+Alt+Z")?.("Released");
    grabbed.get("CommandOrControl+Alt+V")?.("Pressed");
    grabbed.get("CommandOrControl+Alt+V")?.("Released");
    expect(h.toggleHandsFree).toHaveBeenCalledTimes(1);
    expect(h.startHold).toHaveBeenCalledTimes(1);
    expect(h.releaseHold).toHaveBeenCalledTimes(1);
  });

  it("a cancelled job gives back what it grabbed", async () => {
    const { facility, grabbed } = desktop([]);
    const job = newJob();
    job.cancelled = true;
    const report = await registerUserShortcuts(settings, handlers(), job, deps(facility));
    expect(report.hotkeyActive).toBeNull();
    expect(grabbed.size).toBe(0);
    const live = newJob();
    await registerUserShortcuts(settings, handlers(), live, deps(facility));
    expect(grabbed.size).toBe(2);
    await unregisterJob(live, facility);
    expect(grabbed.size).toBe(0);
  });
});

describe("shortcut queue", () => {
  it("runs jobs one after another, past failures", async () => {
    const queue = createShortcutQueue();
    const order: string[] = [];
    let release: () => void = () => undefined;
    const first = queue(() =>
      new Promise<void>((resolve) => (release = resolve)).then(() => void order.push("first")),
    );
    const second = queue(async () => {
      order.push("second");
      throw new Error("boom");
    });
    const third = queue(async () => void order.push("third"));
    await Promise.resolve();
    expect(order).toEqual([]);
    release();
    await first;
    await expect(second).rejects.toThrow("boom");
    await third;
    expect(order).toEqual(["first", "second", "third"]);
  });
});

describe("screen choice", () => {
  it.each([
    [{ onboarded: false, authLoading: true, signedIn: true }, "onboarding"],
    [{ onboarded: true, authLoading: true, signedIn: false }, "loading"],
    [{ onboarded: true, authLoading: false, signedIn: false }, "signIn"],
    [{ onboarded: true, authLoading: false, signedIn: true }, "assistant"],
  ] as const)("%o -> %s", (state, screen) => {
    expect(chooseScreen(state)).toBe(screen);
  });
});

describe("damaged stored settings", () => {
  it("give the window usable values", async () => {
    const { repairSettings } = await import("../../src/foundation/settings");
    const { screenSafeSettings } = await import("../../src/features/mainWindow/safeSettings");
    const safe = screenSafeSettings(
      repairSettings({
        hotkey: 42,
        holdHotkey: null,
        onboarded: "yes",
        theme: "neon",
        edgeSide: 3,
        edgeOffset: 7,
        edgeLauncher: "no",
        autopilot: 1,
      }),
    );
    expect(safe).toMatchObject({
      hotkey: "CommandOrControl+Alt+Z",
      holdHotkey: "CommandOrControl+Alt+V",
      onboarded: false,
      theme: "dark",
      edgeSide: "right",
      edgeOffset: 1,
      edgeLauncher: true,
      autopilot: false,
    });
    expect(screenSafeSettings(repairSettings({ holdHotkey: "" })).holdHotkey).toBe("");
  });
});
