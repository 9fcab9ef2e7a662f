import { afterEach, describe, expect, it, vi } from "vitest";
import {
  captureTargetLabel,
  resolveCaptureTarget,
  type CaptureTargetDeps,
  type CaptureTargetSetting,
} from "../../src/features/capture/captureTarget";
import type { CaptureTargetInfo } from "../../src/foundation/records";

const display = (id: number, x: number, main = false): CaptureTargetInfo => ({
  kind: "display",
  id,
  app_name: "",
  title: `Display ${id}`,
  x,
  y: 0,
  width: 1000,
  height: 800,
  is_main: main,
});

const windowInfo = (id: number, app: string, title = ""): CaptureTargetInfo => ({
  kind: "window",
  id,
  app_name: app,
  title,
  x: 10,
  y: 20,
  width: 300,
  height: 200,
  is_main: false,
});

const autoWindow = {
  appName: "Files",
  title: "Home",
  windowId: 77,
  x: 1,
  y: 2,
  width: 300,
  height: 400,
};

function deps(
  setting: CaptureTargetSetting,
  listed: CaptureTargetInfo[] | Error,
  auto: typeof autoWindow | null = autoWindow,
): CaptureTargetDeps {
  return {
    loadTarget: () => setting,
    listTargets: async () => {
      if (listed instanceof Error) throw listed;
      return listed;
    },
    pickAutoWindow: async () => auto,
  };
}

afterEach(() => vi.restoreAllMocks());

describe("resolveCaptureTarget", () => {
  const autoTarget = {
    kind: "window",
    source: "auto",
    appName: "Files",
    title: "Home",
    windowId: 77,
    rect: { x: 1, y: 2, width: 300, height: 400 },
  };

  it.each([
    ["auto", { mode: "auto" }, [], autoTarget],
    [
      "pinned window",
      { mode: "window", id: 5, appName: "Editor" },
      [display(1, 0, true), windowInfo(5, "Editor", "")],
      {
        kind: "window",
        source: "pinned",
        appName: "Editor",
        title: "Editor",
        windowId: 5,
        rect: { x: 10, y: 20, width: 300, height: 200 },
      },
    ],
    [
      "pinned display",
      { mode: "display", id: 2, label: "Display 2" },
      [display(1, 0, true), display(2, 1000)],
      {
        kind: "display",
        title: "Display 2",
        displayId: 2,
        rect: { x: 1000, y: 0, width: 1000, height: 800 },
      },
    ],
    ["closed pinned window", { mode: "window", id: 9 }, [windowInfo(5, "Editor")], autoTarget],
    ["window id names a display", { mode: "window", id: 1 }, [display(1, 0, true)], autoTarget],
    ["pinned display unplugged", { mode: "display", id: 3 }, [display(1, 0, true)], autoTarget],
  ] as const)("%s", async (_name, setting, listed, expected) => {
    expect(await resolveCaptureTarget(deps(setting as CaptureTargetSetting, [...listed]))).toEqual(
      expected,
    );
  });

  it("a failed listing falls back to auto with a console line", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const target = await resolveCaptureTarget(
      deps({ mode: "window", id: 5 }, new Error("no X server")),
    );
    expect(target).toEqual(autoTarget);
    expect(warn).toHaveBeenCalledWith(
      "[captureTarget] list failed, falling back to auto:",
      expect.any(Error),
    );
  });

  it("a closed pinned window with no other app window gives none", async () => {
    expect(await resolveCaptureTarget(deps({ mode: "window", id: 9 }, [], null))).toBeNull();
  });

  it("never throws, even when the automatic pick does", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const broken: CaptureTargetDeps = {
      loadTarget: () => ({ mode: "auto" }),
      listTargets: async () => [],
      pickAutoWindow: async () => {
        throw new Error("boom");
      },
    };
    expect(await resolveCaptureTarget(broken)).toBeNull();
  });
});

describe("captureTargetLabel", () => {
  it.each<[CaptureTargetSetting, string]>([
    [{ mode: "auto" }, "Auto"],
    [{ mode: "display", id: 2, label: "Display 2" }, "Display 2"],
    [{ mode: "window", id: 1, appName: "Files", title: "Home" }, "Files"],
    [{ mode: "window", id: 1, title: "Home" }, "Home"],
    [{ mode: "window", id: 1 }, "Window"],
  ])("%j", (setting, expected) => {
    expect(captureTargetLabel(setting)).toBe(expected);
  });
});
