import { describe, expect, it } from "vitest";
import { backendBase } from "../src/foundation/config";
import {
  defaultSettings,
  loadCaptureTarget,
  loadSettings,
  settingsStorageKey,
  updateSettings,
} from "../src/foundation/settings";

function storageWith(text: string | null): Storage {
  const store = new Map<string, string>();
  if (text !== null) store.set(settingsStorageKey, text);
  return {
    get length() {
      return store.size;
    },
    clear: () => store.clear(),
    getItem: (key) => store.get(key) ?? null,
    key: (index) => [...store.keys()][index] ?? null,
    removeItem: (key) => void store.delete(key),
    setItem: (key, value) => void store.set(key, value),
  };
}

const load = (stored: unknown) => loadSettings(storageWith(JSON.stringify(stored)));

describe("loadSettings repair", () => {
  it.each([
    [
      "legacy hotkey first, then no collision",
      { hotkey: "Cmd+X", holdHotkey: "Cmd+X" },
      { hotkey: "CommandOrControl+Alt+Z", holdHotkey: "Cmd+X" },
    ],
    [
      "default hold collides with hotkey: hold turns off",
      { hotkey: "CommandOrControl+Alt+V" },
      { hotkey: "CommandOrControl+Alt+V", holdHotkey: "" },
    ],
    [
      "hold equals default hotkey: hold back to its default",
      { hotkey: "CommandOrControl+Alt+Z", holdHotkey: "CommandOrControl+Alt+Z" },
      { holdHotkey: "CommandOrControl+Alt+V" },
    ],
    [
      "empty hold stays off",
      { hotkey: "Ctrl+K", holdHotkey: "" },
      { hotkey: "Ctrl+K", holdHotkey: "" },
    ],
    ["empty hotkey", { hotkey: "" }, { hotkey: "CommandOrControl+Alt+Z" }],
    [
      "each legacy hotkey",
      { hotkey: "CommandOrControl+Shift+Space" },
      { hotkey: "CommandOrControl+Alt+Z" },
    ],
    ["voice with a trailing blank", { voice: "Kore " }, { voice: "Iapetus" }],
    ["voice in other letter case", { voice: "kore" }, { voice: "Iapetus" }],
    ["known voice kept", { voice: "Sulafat" }, { voice: "Sulafat" }],
    ["unknown response mode", { responseMode: "loud" }, { responseMode: "both" }],
    ["switch stored as a string", { wakeWordEnabled: "false" }, { wakeWordEnabled: true }],
    [
      "switch stored as false kept",
      { liveConversation: false, liveScreenAware: 0 },
      { liveConversation: false, liveScreenAware: true },
    ],
    [
      "window target without id kept",
      { captureTarget: { mode: "window" } },
      { captureTarget: { mode: "window" } },
    ],
    [
      "unknown capture mode",
      { captureTarget: { mode: "region" } },
      { captureTarget: { mode: "auto" } },
    ],
    [
      "capture target that is not an object",
      { captureTarget: null, autopilot: true },
      { captureTarget: { mode: "auto" }, autopilot: true },
    ],
    ["unknown reasoning mode", { reasoningMode: "max" }, { reasoningMode: "flash" }],
    [
      "backend address always forced",
      { ravoApiBase: "https://elsewhere.example" },
      { ravoApiBase: backendBase },
    ],
    [
      "keys taken as stored",
      { edgeSide: "top", edgeOffset: 0.2, theme: "light", memoryEnabled: false, onboarded: true },
      { edgeSide: "top", edgeOffset: 0.2, theme: "light", memoryEnabled: false, onboarded: true },
    ],
  ])("%s", (_name, stored, expected) => {
    expect(load(stored)).toMatchObject(expected);
  });

  it("drops the keys of older versions and keeps unknown ones", () => {
    const settings = load({
      provider: "x",
      geminiApiKey: "k",
      openaiApiKey: "k",
      visionProvider: "v",
      futureKey: 3,
    }) as unknown as Record<string, unknown>;
    for (const key of ["provider", "geminiApiKey", "openaiApiKey", "visionProvider"]) {
      expect(settings).not.toHaveProperty(key);
    }
    expect(settings.futureKey).toBe(3);
  });

  it.each([
    ["nothing stored", null],
    ["invalid JSON", "{not json"],
    ["a number", "42"],
    ["null", "null"],
    ["an array", "[1,2]"],
  ])("falls back to the defaults for %s", (_name, text) => {
    expect(loadSettings(storageWith(text))).toEqual(defaultSettings);
  });

  it("falls back to the defaults when storage cannot be read", () => {
    const broken = storageWith(null);
    broken.getItem = () => {
      throw new Error("denied");
    };
    expect(loadSettings(broken)).toEqual(defaultSettings);
    expect(loadSettings(null)).toEqual(defaultSettings);
  });

  it("never hands out the shared default object", () => {
    const first = loadSettings(storageWith(null));
    first.captureTarget = { mode: "display", id: 1 };
    expect(loadSettings(storageWith(null)).captureTarget).toEqual({ mode: "auto" });
  });
});

describe("updateSettings", () => {
  it("merges over the loaded settings, stores and returns the result", () => {
    const storage = storageWith(JSON.stringify({ theme: "light", geminiApiKey: "secret" }));
    const result = updateSettings({ autopilot: true }, storage);
    expect(result).toMatchObject({ theme: "light", autopilot: true });
    const written = JSON.parse(storage.getItem(settingsStorageKey) ?? "{}");
    expect(written).toEqual(result);
    expect(written).not.toHaveProperty("geminiApiKey");
    expect(loadCaptureTarget(storage)).toEqual({ mode: "auto" });
  });

  it("writes the patch as given; the next load repairs it", () => {
    const storage = storageWith(null);
    updateSettings({ responseMode: "loud" as never }, storage);
    expect(JSON.parse(storage.getItem(settingsStorageKey) ?? "{}").responseMode).toBe("loud");
    expect(loadSettings(storage).responseMode).toBe("both");
  });

  it("ignores a failing write", () => {
    const storage = storageWith(null);
    storage.setItem = () => {
      throw new Error("quota");
    };
    expect(updateSettings({ onboarded: true }, storage).onboarded).toBe(true);
  });
});
