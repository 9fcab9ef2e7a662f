import { backendBase } from "./config";
import { defaultVoiceId, isKnownVoice } from "./voices";

export const settingsStorageKey = "ravo-merrowin-settings";

export type ThemeMode = "system" | "light" | "dark";
export type EdgeSide = "left" | "right" | "top" | "bottom";
export type ResponseMode = "voice" | "text" | "both";
export type ReasoningMode = "flash" | "high";

export type CaptureTarget =
  | { mode: "auto" }
  | { mode: "display"; id?: number; label?: string }
  | { mode: "window"; id?: number; appName?: string; title?: string };

export interface AppSettings {
  ravoApiBase: string;
  hotkey: string;
  /** The empty string switches hold-to-talk off. */
  holdHotkey: string;
  edgeLauncher: boolean;
  edgeSide: EdgeSide;
  /** Position of the handle along its edge, 0..1. */
  edgeOffset: number;
  theme: ThemeMode;
  voice: string;
  responseMode: ResponseMode;
  wakeWordEnabled: boolean;
  liveConversation: boolean;
  liveScreenAware: boolean;
  captureTarget: CaptureTarget;
  memoryEnabled: boolean;
  autopilot: boolean;
  reasoningMode: ReasoningMode;
  onboarded: boolean;
}

export const defaultHotkey = "CommandOrControl+Alt+Z";
export const defaultHoldHotkey = "CommandOrControl+Alt+V";

/** Old values of `hotkey` that a load replaces by the default. */
export const legacyHotkeys: readonly string[] = [
  "Cmd+Alt+Space",
  "Cmd+X",
  "Cmd+Shift+X",
  "CommandOrControl+Shift+Space",
];

/** Keys of older versions: dropped on load and never written back. */
const droppedKeys = ["provider", "geminiApiKey", "openaiApiKey", "visionProvider"] as const;

export const defaultSettings: Readonly<AppSettings> = Object.freeze({
  ravoApiBase: backendBase,
  hotkey: defaultHotkey,
  holdHotkey: defaultHoldHotkey,
  edgeLauncher: true,
  edgeSide: "right",
  edgeOffset: 0.5,
  theme: "dark",
  voice: defaultVoiceId,
  responseMode: "both",
  wakeWordEnabled: true,
  liveConversation: true,
  liveScreenAware: true,
  captureTarget: Object.freeze({ mode: "auto" }),
  memoryEnabled: true,
  autopilot: false,
  reasoningMode: "flash",
  onboarded: false,
});

export function copyDefaultSettings(): AppSettings {
  return { ...defaultSettings, captureTarget: { mode: "auto" } };
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const responseModes: readonly unknown[] = ["voice", "text", "both"];
const captureModes: readonly unknown[] = ["auto", "display", "window"];
const reasoningModes: readonly unknown[] = ["flash", "high"];
const switchKeys = ["wakeWordEnabled", "liveConversation", "liveScreenAware"] as const;

/**
 * Lays a parsed stored value over the defaults and repairs it. Stored keys the app does not know
 * are kept; a stored value that is not an object gives the defaults.
 */
export function repairSettings(stored: unknown): AppSettings {
  if (!isPlainObject(stored)) return copyDefaultSettings();
  const merged: Record<string, unknown> = { ...copyDefaultSettings(), ...stored };
  for (const key of droppedKeys) delete merged[key];

  merged.ravoApiBase = backendBase;

  const hotkey = stored.hotkey;
  if (
    hotkey === undefined ||
    hotkey === null ||
    hotkey === "" ||
    legacyHotkeys.includes(hotkey as string)
  ) {
    merged.hotkey = defaultHotkey;
  }

  if (merged.holdHotkey !== "" && merged.holdHotkey === merged.hotkey) {
    merged.holdHotkey = defaultHoldHotkey === merged.hotkey ? "" : defaultHoldHotkey;
  }

  if (!isKnownVoice(merged.voice)) merged.voice = defaultVoiceId;
  if (!responseModes.includes(merged.responseMode)) merged.responseMode = "both";
  for (const key of switchKeys) {
    if (typeof merged[key] !== "boolean") merged[key] = defaultSettings[key];
  }

  // A capture target that is not an object (null, a string) counts as missing rather than
  // failing the whole load, which would throw away every other stored preference.
  const target = merged.captureTarget;
  if (!isPlainObject(target) || !captureModes.includes(target.mode)) {
    merged.captureTarget = { mode: "auto" };
  }

  if (!reasoningModes.includes(merged.reasoningMode)) merged.reasoningMode = "flash";
  return merged as unknown as AppSettings;
}

/** Page storage, or null where the page may not use it. */
export function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** A complete, repaired settings object; never throws. */
export function loadSettings(storage: Storage | null = pageStorage()): AppSettings {
  try {
    const text = storage?.getItem(settingsStorageKey) ?? null;
    if (text === null) return copyDefaultSettings();
    return repairSettings(JSON.parse(text));
  } catch {
    return copyDefaultSettings();
  }
}

/** Merges the patch over the loaded settings and stores the result; never throws. */
export function updateSettings(
  patch: Partial<AppSettings>,
  storage: Storage | null = pageStorage(),
): AppSettings {
  const next: AppSettings = { ...loadSettings(storage), ...patch };
  try {
    storage?.setItem(settingsStorageKey, JSON.stringify(next));
  } catch {
    // A full or refused storage keeps the previous value; the caller still gets the merge.
  }
  return next;
}

export function loadCaptureTarget(storage: Storage | null = pageStorage()): CaptureTarget {
  return loadSettings(storage).captureTarget;
}
