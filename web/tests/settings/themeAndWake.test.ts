import { afterEach, describe, expect, it, vi } from "vitest";
import { applyTheme, isDarkTheme } from "../../src/features/settings/theme";
import {
  wakeErrorText,
  wakeRecentlyHeard,
  wakeStatusLine,
} from "../../src/features/settings/wakeText";

afterEach(() => vi.unstubAllGlobals());

function stubScheme(dark: boolean | "missing") {
  if (dark === "missing") vi.stubGlobal("matchMedia", undefined);
  else
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: dark && query.includes("dark") }));
}

describe("theme", () => {
  it.each<[string, boolean | "missing", boolean]>([
    ["dark", false, true],
    ["light", true, false],
    ["system", true, true],
    ["system", false, false],
    ["system", "missing", false],
    ["purple", true, true],
  ])("%s with a dark system preference %s is dark: %s", (theme, scheme, dark) => {
    stubScheme(scheme);
    expect(isDarkTheme(theme)).toBe(dark);
    applyTheme(theme);
    expect(document.documentElement.getAttribute("data-theme")).toBe(dark ? "dark" : "light");
  });
});

describe("wake texts", () => {
  it("takes only the first detail word", () => {
    const text = wakeErrorText("mic_unavailable engine busy");
    expect(text).toContain("microphone for wake-word listening (engine).");
    expect(text).not.toContain("busy");
  });

  it.each([
    ["speech_denied", "You haven't allowed Merrowin to listen"],
    ["speech_restricted", "You haven't allowed Merrowin to listen"],
    ["speech_not_determined", "hasn't been allowed"],
    ["speech_unavailable", "isn't installed"],
    ["recognition_failing oops", "keeps failing (oops)."],
    ["asset_download_failed disk", "speech model (disk)."],
    ["recognizer_unavailable", "isn't ready"],
    ["audio_engine_failed x", "microphone"],
    ["helper_exited", "listener stopped"],
    ["Merrowin bridge unavailable", "listener stopped"],
  ])("%s", (error, part) => {
    expect(wakeErrorText(error)).toContain(part);
  });

  it.each<[string | null, string | null, string, string]>([
    ["asset_progress", null, "downloading", "model. It"],
    ["asset_progress 42", null, "downloading", "model (42%). It"],
    ["asset_downloading", "mic_unavailable", "downloading", "model. It"],
    ["ready", "mic_unavailable", "error", "microphone"],
    [null, null, "listening", "Listening: say “Hey Merrowin” any time."],
  ])("state %s, error %s", (state, error, kind, part) => {
    const line = wakeStatusLine(state, error);
    expect(line.kind).toBe(kind);
    expect(line.text).toContain(part);
  });

  it("shows a detection for four seconds", () => {
    expect(wakeRecentlyHeard(null, 1000)).toBe(false);
    expect(wakeRecentlyHeard(1000, 4999)).toBe(true);
    expect(wakeRecentlyHeard(1000, 5000)).toBe(false);
  });
});
