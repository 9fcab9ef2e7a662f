import { afterEach, describe, expect, it, vi } from "vitest";
import type { ResolvedTarget } from "../../src/features/capture/captureTarget";
import {
  captureOnce,
  captureScreenshot,
  createCaptureHealth,
} from "../../src/features/capture/screenshot";
import type { CaptureScreenArgs } from "../../src/foundation/desk";
import type { ScreenshotResult } from "../../src/foundation/records";

const reply = (over: Partial<ScreenshotResult> = {}): ScreenshotResult => ({
  data: "QUJD",
  mime_type: "image/jpeg",
  width: 1280,
  height: 800,
  origin_x: 100,
  origin_y: 50,
  logical_width: 2560,
  logical_height: 1600,
  ...over,
});

const pinnedWindow: ResolvedTarget = {
  kind: "window",
  source: "pinned",
  appName: "Editor",
  title: "a.txt",
  windowId: 5,
  rect: { x: 10, y: 20, width: 300, height: 200 },
};
const autoWindow: ResolvedTarget = { ...pinnedWindow, source: "auto" };
const displayTarget: ResolvedTarget = {
  kind: "display",
  title: "Display 2",
  displayId: 2,
  rect: { x: 1000, y: 0, width: 1000, height: 800 },
};

/** A capture command that fails every mode but the given ones, and records the tries. */
function capturer(working: string[]) {
  const tries: CaptureScreenArgs[] = [];
  const capture = async (args: CaptureScreenArgs) => {
    tries.push(args);
    if (!working.includes(args.mode ?? "full_screen")) throw "capture refused";
    return reply();
  };
  return { capture, modes: () => tries.map((t) => t.mode), tries };
}

afterEach(() => vi.restoreAllMocks());

describe("captureOnce", () => {
  it("maps the reply, with its rect from origin and logical size", async () => {
    expect(await captureOnce({ mode: "display" }, null, async () => reply())).toEqual({
      data: "QUJD",
      mime: "image/jpeg",
      width: 1280,
      height: 800,
      rect: { x: 100, y: 50, width: 2560, height: 1600 },
    });
  });

  it.each([
    [{ logical_width: 0 }, { x: 1, y: 2, width: 3, height: 4 }],
    [{ logical_height: 0 }, null],
  ])("a zero logical size keeps the fallback rect (%j)", async (over, fallback) => {
    const shot = await captureOnce({ mode: "window" }, fallback, async () => reply(over));
    expect(shot?.rect).toEqual(fallback);
  });

  it.each([
    ["no data", async () => reply({ data: "" }), "[capture] mode=full_screen returned no data"],
    [
      "null reply",
      async () => null as unknown as ScreenshotResult,
      "[capture] mode=full_screen returned no data",
    ],
  ])("%s gives none with a console line", async (_name, capture, line) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await captureOnce({}, null, capture)).toBeNull();
    expect(warn).toHaveBeenCalledWith(line);
  });

  it("a failed command gives none with its error", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(
      await captureOnce({ mode: "window" }, null, async () => {
        throw "no such window";
      }),
    ).toBeNull();
    expect(warn).toHaveBeenCalledWith("[capture] mode=window failed:", "no such window");
  });
});

describe("captureScreenshot fall-backs", () => {
  it.each([
    [
      "pinned window, all fail",
      pinnedWindow,
      [],
      ["window", "display", "active_display", "window"],
    ],
    ["pinned window, window works", pinnedWindow, ["window"], ["window"]],
    ["auto window uses its display first", autoWindow, ["display", "window"], ["display"]],
    [
      "auto window, window only as last resort",
      autoWindow,
      ["window"],
      ["display", "active_display", "window"],
    ],
    ["display target", displayTarget, ["active_display"], ["display", "active_display"]],
    ["no target", null, [], ["active_display"]],
  ] as const)("%s", async (_name, target, working, modes) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const c = capturer([...working]);
    const shot = await captureScreenshot(target, "high", c.capture);
    expect(c.modes()).toEqual(modes);
    const accepted: readonly string[] = working;
    expect(shot === null).toBe(!modes.some((m) => accepted.includes(m)));
    expect(c.tries.every((t) => t.compression === "high")).toBe(true);
  });

  it("sends the window's rect as the display region and its id for window mode", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const c = capturer([]);
    await captureScreenshot(pinnedWindow, undefined, c.capture);
    expect(c.tries[0]).toEqual({ mode: "window", window_id: 5, compression: "medium" });
    expect(c.tries[1]).toEqual({
      mode: "display",
      region: pinnedWindow.rect,
      compression: "medium",
    });
  });

  it("logs when every attempt failed", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await captureScreenshot(null, "medium", capturer([]).capture)).toBeNull();
    expect(warn).toHaveBeenLastCalledWith("[capture] all capture attempts failed this turn");
  });
});

describe("screenCaptureHealth", () => {
  it("stays working after one success, even when access goes", async () => {
    let ok = true;
    let probes = 0;
    const health = createCaptureHealth(async () => {
      probes += 1;
      return { ok, width: 1, height: 1, detail: null };
    });
    expect(await health.screenCaptureHealth()).toBe("working");
    ok = false;
    expect(await health.screenCaptureHealth()).toBe("working");
    expect(probes).toBe(1);
  });

  it("denied and failed probes are asked again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const answers: Array<boolean | Error> = [false, new Error("gone"), true];
    const health = createCaptureHealth(async () => {
      const next = answers.shift()!;
      if (next instanceof Error) throw next;
      return { ok: next, width: 0, height: 0, detail: null };
    });
    expect(await health.screenCaptureHealth()).toBe("denied");
    expect(await health.screenCaptureHealth()).toBe("unknown");
    expect(await health.screenCaptureHealth()).toBe("working");
  });
});
