import { defaultSettings, type AppSettings } from "../../foundation/settings";

// The stored settings are repaired on load, but only for the keys the shared rule covers; a
// value of the wrong type in another key (a number for `hotkey`, a string for `onboarded`)
// would otherwise break shortcut registration or a screen. The main window reads its settings
// through this, so a damaged store still opens the window with sensible values.

const choices: Partial<Record<keyof AppSettings, readonly unknown[]>> = {
  theme: ["system", "light", "dark"],
  edgeSide: ["left", "right", "top", "bottom"],
};

export function screenSafeSettings(settings: AppSettings): AppSettings {
  const safe: Record<string, unknown> = { ...settings };
  for (const [key, fallback] of Object.entries(defaultSettings) as Array<
    [keyof AppSettings, unknown]
  >) {
    const value = safe[key];
    const allowed = choices[key];
    if (allowed) {
      if (!allowed.includes(value)) safe[key] = fallback;
    } else if (typeof fallback === "boolean" || typeof fallback === "string") {
      if (typeof value !== typeof fallback) safe[key] = fallback;
    } else if (typeof fallback === "number") {
      if (typeof value !== "number" || !Number.isFinite(value)) safe[key] = fallback;
    }
  }
  const offset = safe.edgeOffset as number;
  safe.edgeOffset = Math.min(1, Math.max(0, offset));
  return safe as unknown as AppSettings;
}
