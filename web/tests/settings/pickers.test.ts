import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CaptureTargetInfo } from "../../src/foundation/records";
import { buildTiles, tileSelected } from "../../src/features/settings/pickerTiles";
import { createVoicePreview, type PreviewState } from "../../src/features/settings/voicePreview";
import { bannerTexts } from "../../src/features/settings/UpdateBanner";
import { bindWarning } from "../../src/features/settings/ShortcutCard";

const target = (
  kind: string,
  id: number,
  extra: Partial<CaptureTargetInfo> = {},
): CaptureTargetInfo => ({
  kind,
  id,
  app_name: "",
  title: "",
  x: 0,
  y: 0,
  width: 1920,
  height: 1080,
  is_main: false,
  ...extra,
});

describe("capture picker tiles", () => {
  it("puts the main display first and names displays by that order", () => {
    const { screens, windows } = buildTiles([
      target("display", 7, { x: 1920, width: 1280.4, height: 1023.6 }),
      target("window", 3, { app_name: "Files", title: "Files" }),
      target("display", 5, { x: 3200, is_main: true }),
      target("window", 4, { app_name: "Editor", title: "notes.txt" }),
    ]);
    expect(screens.map((s) => [s.title, s.subtitle, s.id])).toEqual([
      ["Display 1", "1920×1080 · main", 5],
      ["Display 2", "1280×1024", 7],
    ]);
    expect(screens[1]?.pick).toEqual({ mode: "display", id: 7, label: "Display 2" });
    expect(windows.map((w) => w.subtitle)).toEqual(["", "notes.txt"]);
    expect(windows[1]?.pick).toEqual({
      mode: "window",
      id: 4,
      appName: "Editor",
      title: "notes.txt",
    });
  });

  it("marks only the tile of the stored selection", () => {
    expect(tileSelected({ kind: "display", id: 5 }, { mode: "auto" })).toBe(false);
    expect(tileSelected({ kind: "display", id: 5 }, { mode: "display", id: 5 })).toBe(true);
    expect(tileSelected({ kind: "window", id: 5 }, { mode: "display", id: 5 })).toBe(false);
  });
});

describe("voice preview", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("warms up, plays, and a replaced preview cannot clear the next one", async () => {
    const states: PreviewState[] = [];
    const finish: Array<() => void> = [];
    const stop = vi.fn();
    const preview = createVoicePreview({
      speak: () => new Promise<void>((resolve) => finish.push(resolve)),
      stop,
      onState: (state) => states.push(state),
      log: () => undefined,
    });
    void preview.press({ id: "A", sampleLine: "a" });
    expect(preview.current()).toEqual({ id: "A", phase: "loading" });
    await vi.advanceTimersByTimeAsync(900);
    expect(preview.current()).toEqual({ id: "A", phase: "playing" });
    void preview.press({ id: "B", sampleLine: "b" });
    expect(stop).toHaveBeenCalledTimes(2);
    finish[0]?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(preview.current()).toEqual({ id: "B", phase: "loading" });
    finish[1]?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(preview.current()).toBeNull();
  });

  it("pressing the playing voice stops it; a failure is logged and clears", async () => {
    const log = vi.fn();
    let fail: (error: Error) => void = () => undefined;
    const preview = createVoicePreview({
      speak: () => new Promise<void>((_, reject) => (fail = reject)),
      stop: () => undefined,
      onState: () => undefined,
      log,
    });
    void preview.press({ id: "A", sampleLine: "a" });
    void preview.press({ id: "A", sampleLine: "a" });
    expect(preview.current()).toBeNull();
    void preview.press({ id: "C", sampleLine: "c" });
    fail(new Error("refused"));
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toHaveBeenCalledWith("[voice-picker] preview failed:", "refused");
    expect(preview.current()).toBeNull();
  });
});

describe("update banner texts", () => {
  it.each([
    [
      { version: "2.0.0", installing: true, error: null },
      "Updating to 2.0.0…",
      "restarts by itself",
    ],
    [
      { version: undefined, installing: true, error: null },
      "Updating Merrowin…",
      "restarts by itself",
    ],
    [
      { version: "2.0.0", installing: false, error: "bad signature" },
      "Automatic update failed",
      "bad signature",
    ],
    [
      { version: undefined, installing: false, error: null },
      "A new version of Merrowin is ready",
      "Install the latest update in seconds.",
    ],
    [
      { version: "2.0.0", installing: false, error: null },
      "A new version of Merrowin is ready",
      "Update to 2.0.0, installs in seconds.",
    ],
  ])("%o", (input, title, body) => {
    const texts = bannerTexts(input);
    expect(texts.title).toBe(title);
    expect(texts.body).toContain(body);
  });
});

describe("shortcut bind warning", () => {
  const base = { label: "CommandOrControl+Alt+Z", capturing: false, disabled: false };
  it("names both combinations when a fall-back stands in", () => {
    expect(bindWarning({ ...base, ok: false, activeLabel: "Alt+Space" })).toMatch(
      /^Ctrl\+Alt\+Z is held .* so Alt\+Space is standing in/,
    );
  });
  it.each([
    [{ ...base, ok: true, activeLabel: "x" }],
    [{ ...base, ok: null, activeLabel: null }],
    [{ ...base, ok: false, activeLabel: null, capturing: true }],
    [{ ...base, ok: false, activeLabel: null, disabled: true }],
  ])("no warning for %o", (props) => {
    expect(bindWarning(props)).toBeNull();
  });
  it("says when nothing could bind", () => {
    expect(bindWarning({ ...base, ok: false, activeLabel: null })).toContain("couldn’t bind");
  });
});
