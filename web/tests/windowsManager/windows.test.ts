import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  closeOverlays,
  currentDisplayRect,
  ensureCard,
  nearestHandleEdge,
  openOverlays,
  overlaysExist,
  placeHandle,
  reopenMainWindow,
  resetWindowManagerState,
  showHandle,
  syncOverlaysWithDisplays,
  toggleOverlays,
} from "../../src/features/windowsManager/windows";
import { installFakeBridge, type FakeBridge } from "../fakeBridge";

interface Target {
  x: number;
  y: number;
  width: number;
  height: number;
}

function display(x: number, y: number, width: number, height: number): Target {
  return { x, y, width, height };
}

/** A window's frame in the shell's own (GTK) units: logical points. */
interface Frame {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * A shell as GTK runs it at a scale factor: windows are kept in logical points, moves and
 * resizes take the unit each call names, reads answer physical pixels, and the displays are
 * listed in physical pixels with their scale factor.
 */
function shell(
  displays: Target[] | Error,
  opts: { failShowFor?: string; scale?: number; caller?: string; noMonitor?: boolean } = {},
) {
  const scale = opts.scale ?? 1;
  const frames = new Map<string, Frame>([["main", { x: 100, y: 100, width: 860, height: 640 }]]);
  const windows = {
    has: (label: string) => frames.has(label),
    delete: (label: string) => frames.delete(label),
    [Symbol.iterator]: () => frames.keys(),
  };
  const monitor = (d: Target) => ({
    name: null,
    position: { x: d.x, y: d.y },
    size: { width: d.width, height: d.height },
    scale_factor: scale,
  });
  const toLogical = (v: number, unit: unknown) => {
    if (unit === "logical") return v;
    if (unit === "physical") return Math.round(v / scale);
    throw 'window: argument `unit` must be "logical" or "physical"';
  };
  const bridge: FakeBridge = installFakeBridge((name, raw) => {
    const args = (raw ?? {}) as Record<string, number | string | undefined>;
    const label = args.label as string;
    const frame = frames.get(label);
    switch (name) {
      case "plugin:window|available_monitors":
        if (displays instanceof Error) throw "no displays";
        return displays.map(monitor);
      case "plugin:window|current_monitor": {
        if (opts.noMonitor || !frame || displays instanceof Error) throw "no monitor";
        const cx = (frame.x + frame.width / 2) * scale;
        const cy = (frame.y + frame.height / 2) * scale;
        const d = displays.find(
          (t) => cx >= t.x && cx < t.x + t.width && cy >= t.y && cy < t.y + t.height,
        );
        return d ? monitor(d) : null;
      }
      case "plugin:window|create":
        frames.set(label, {
          x: Number(args.x ?? 0),
          y: Number(args.y ?? 0),
          width: Number(args.width ?? 800),
          height: Number(args.height ?? 600),
        });
        return null;
      case "plugin:window|exists":
        return frames.has(label);
      case "plugin:window|destroy":
        frames.delete(label);
        return null;
      case "plugin:window|show":
        if (label === opts.failShowFor) throw "cannot show";
        return null;
      case "plugin:window|set_position":
        frame!.x = toLogical(Number(args.x), args.unit);
        frame!.y = toLogical(Number(args.y), args.unit);
        return null;
      case "plugin:window|set_size":
        frame!.width = toLogical(Number(args.width), args.unit);
        frame!.height = toLogical(Number(args.height), args.unit);
        return null;
      case "plugin:window|scale_factor":
        return scale;
      case "plugin:window|outer_position":
        return { x: frame!.x * scale, y: frame!.y * scale };
      case "plugin:window|outer_size":
        return { width: frame!.width * scale, height: frame!.height * scale };
      default:
        return null;
    }
  }, opts.caller);
  /** A window's frame in physical pixels, as the window server has it. */
  const physical = (label: string) => {
    const f = frames.get(label)!;
    return { x: f.x * scale, y: f.y * scale, width: f.width * scale, height: f.height * scale };
  };
  return { bridge, windows, frames, physical };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const creates = (b: FakeBridge) =>
  b.calls
    .filter((c) => c.name === "plugin:window|create")
    .map((c) => c.args as Record<string, unknown>);

beforeEach(() => resetWindowManagerState());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("overlays", () => {
  it("creates one overlay per display, at most four, and asks for the cursor stream", async () => {
    const displays = Array.from({ length: 6 }, (_, i) => display(i * 1000, 0, 1000, 800));
    const { bridge, windows } = shell(displays);
    await openOverlays();
    await settle();
    const made = creates(bridge);
    expect(made.map((c) => c.label)).toEqual(["overlay", "overlay-1", "overlay-2", "overlay-3"]);
    expect(made[3]).toMatchObject({
      x: 3000,
      y: 0,
      width: 1000,
      height: 800,
      url: "index.html#/overlay",
      title: "Merrowin Buddy",
      transparent: true,
      focus: false,
      visible: false,
      ignore_cursor_events: true,
    });
    expect(bridge.calls.some((c) => c.name === "desk_start_cursor_stream")).toBe(true);
    expect([...windows].filter((w) => w.startsWith("overlay"))).toHaveLength(4);
  });

  it("runs the post-create steps in order, configure before show", async () => {
    const { bridge } = shell([display(0, 0, 1920, 1080)]);
    await openOverlays();
    await settle();
    const steps = bridge.calls
      .filter((c) => (c.args as { label?: string })?.label === "overlay")
      .map((c) => c.name.replace("plugin:window|", ""));
    expect(steps).toEqual([
      "exists",
      "create",
      "set_ignore_cursor_events",
      "set_always_on_top",
      "set_position",
      "set_size",
      "set_visible_on_all_workspaces",
      "desk_configure_overlay",
      "set_ignore_cursor_events",
      "show",
    ]);
  });

  it("removes an overlay whose setup fails and logs it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { windows } = shell([display(0, 0, 800, 600)], { failShowFor: "overlay" });
    await openOverlays();
    await settle();
    expect(windows.has("overlay")).toBe(false);
    expect(warn).toHaveBeenCalledWith(
      "[overlayWindow] post-create setup failed for overlay:",
      "cannot show",
    );
  });

  it("falls back to one 1280 x 800 overlay when no display can be read", async () => {
    const { bridge } = shell(new Error("x"));
    bridge.invoke = (async (name: string, args: unknown) => {
      bridge.calls.push({ name, args });
      if (name === "plugin:window|create") return null;
      if (name === "plugin:window|exists") return false;
      throw "unavailable";
    }) as FakeBridge["invoke"];
    await openOverlays();
    await settle();
    expect(creates(bridge)).toEqual([
      expect.objectContaining({ label: "overlay", x: 0, y: 0, width: 1280, height: 800 }),
    ]);
  });

  it("toggles: present overlays are destroyed (false), then created again (true)", async () => {
    const { bridge, windows } = shell([display(0, 0, 960, 1080), display(960, 0, 960, 1080)]);
    expect(await overlaysExist()).toBe(false);
    expect(await toggleOverlays()).toBe(true);
    await settle();
    expect(windows.has("overlay-1")).toBe(true);
    expect(await toggleOverlays()).toBe(false);
    expect([...windows]).toEqual(["main"]);
    expect(await toggleOverlays()).toBe(true);
    await settle();
    expect(creates(bridge)).toHaveLength(4);
  });

  it("a second summon only shows the existing windows", async () => {
    const { bridge } = shell([display(0, 0, 960, 1080)]);
    await openOverlays();
    await settle();
    await openOverlays();
    expect(creates(bridge)).toHaveLength(1);
  });

  it("closing with a refused destroy falls back to closing", async () => {
    const { bridge } = shell([display(0, 0, 960, 1080)]);
    await openOverlays();
    await settle();
    const base = bridge.invoke.bind(bridge);
    bridge.invoke = (async (name: string, args: unknown) => {
      if (name === "plugin:window|destroy") {
        bridge.calls.push({ name, args });
        throw "refused";
      }
      return base(name, args as object);
    }) as FakeBridge["invoke"];
    await closeOverlays();
    expect(bridge.calls.map((c) => c.name)).toContain("plugin:window|close");
    expect(await overlaysExist()).toBe(false);
  });

  it("closing while overlays are still being created or re-made leaves none behind", async () => {
    const displays = [display(0, 0, 960, 1080)];
    const { bridge, windows } = shell(displays);
    // Creation answers only when the test lets it, as a slow shell would.
    const held: Array<() => void> = [];
    const base = bridge.invoke.bind(bridge);
    bridge.invoke = (async (name: string, args: unknown) => {
      if (name === "plugin:window|create") {
        await new Promise<void>((r) => held.push(r));
      }
      return base(name, args as object);
    }) as FakeBridge["invoke"];
    const release = async () => {
      while (held.length > 0) held.shift()!();
      await settle();
    };

    // Closed right after opening, before the window's creation came back.
    await openOverlays();
    const closing = closeOverlays();
    await release();
    await closing;
    expect([...windows]).toEqual(["main"]);

    // Closed while a display change is re-making an overlay.
    await openOverlays();
    await release();
    await settle();
    expect(windows.has("overlay")).toBe(true);
    displays[0] = display(0, 0, 1280, 800);
    const syncing = syncOverlaysWithDisplays();
    await settle();
    const closingAgain = closeOverlays();
    await release();
    await Promise.all([syncing, closingAgain]);
    await release();
    expect([...windows]).toEqual(["main"]);
  });

  it("follows a display added and one removed while open", async () => {
    const displays = [display(0, 0, 960, 1080)];
    const { windows } = shell(displays);
    await openOverlays();
    await settle();
    displays.push(display(960, 0, 960, 1080));
    expect(await syncOverlaysWithDisplays()).toBe(true);
    expect(windows.has("overlay-1")).toBe(true);
    expect(await syncOverlaysWithDisplays()).toBe(false);
    displays.splice(1, 1);
    expect(await syncOverlaysWithDisplays()).toBe(true);
    expect(windows.has("overlay-1")).toBe(false);
    expect(windows.has("overlay")).toBe(true);
  });
});

describe("handle, card and main window", () => {
  it("creates the handle on the calling window's display at its edge", async () => {
    const { bridge } = shell([display(0, 0, 1440, 900)]);
    await showHandle("right", 0.33333);
    expect(creates(bridge)[0]).toMatchObject({
      label: "handle",
      url: "index.html#/handle?side=right&offset=0.3333",
      x: 1294,
      width: 132,
      height: 176,
    });
  });

  it("places the handle on the second monitor when the calling window is there", async () => {
    const { bridge, frames } = shell([display(0, 0, 960, 1080), display(960, 0, 960, 1080)]);
    frames.set("main", { x: 1000, y: 100, width: 860, height: 640 });
    await showHandle("left", 0.5);
    expect(creates(bridge)[0]).toMatchObject({ x: 974, y: 452 });
  });

  it("creates the card once", async () => {
    const { bridge } = shell([display(0, 0, 1440, 900)]);
    await ensureCard();
    await ensureCard();
    expect(creates(bridge)).toEqual([
      expect.objectContaining({ label: "card", x: 946, y: 290, width: 340, height: 320 }),
    ]);
  });

  it("brings an existing main window back, or makes it again as configured", async () => {
    const { bridge, windows } = shell([display(0, 0, 1440, 900)]);
    await reopenMainWindow();
    expect(bridge.calls.map((c) => c.name)).toEqual(
      expect.arrayContaining([
        "plugin:window|show",
        "plugin:window|unminimize",
        "plugin:window|set_focus",
      ]),
    );
    windows.delete("main");
    await reopenMainWindow();
    // No size of its own: under the configured label the shell gives it the configured size,
    // minimum size and centring.
    expect(creates(bridge)).toEqual([{ label: "main", url: "index.html", title: "Merrowin" }]);
  });
});

describe.each([1, 2])("at scale factor %i", (scale) => {
  const px = (v: number) => v * scale;

  it("puts every overlay exactly over its display", async () => {
    const displays = [display(0, 0, px(1440), px(900)), display(px(1440), 0, px(1280), px(800))];
    const { bridge, physical } = shell(displays, { scale });
    await openOverlays();
    await settle();
    // Created at the display's logical frame, then set to its physical one.
    expect(creates(bridge)[1]).toMatchObject({ x: 1440, y: 0, width: 1280, height: 800 });
    expect(physical("overlay")).toEqual(displays[0]);
    expect(physical("overlay-1")).toEqual(displays[1]);
  });

  it("sizes the handle to 132 x 176 points and puts it on its edge", async () => {
    const displays = [display(0, 0, px(960), px(1080)), display(px(960), 0, px(960), px(1080))];
    const { frames, physical } = shell(displays, { scale, caller: "handle" });
    // Somewhere off its edge and of another size, on the second display.
    frames.set("handle", { x: 1500, y: 700, width: 200, height: 200 });
    await placeHandle("bottom", 0.25);
    expect(frames.get("handle")).toEqual({ x: 1134, y: 1080 - 176 - 14, width: 132, height: 176 });
    expect(physical("handle")).toEqual({
      x: px(1134),
      y: px(890),
      width: px(132),
      height: px(176),
    });
    expect(await nearestHandleEdge()).toEqual({ side: "bottom", offset: 0.25 });
  });

  it("without a display list, one overlay covers the calling window's display", async () => {
    const displays = [display(0, 0, px(960), px(1080)), display(px(960), 0, px(960), px(1080))];
    const { bridge, frames, physical } = shell(displays, { scale });
    frames.set("main", { x: 1000, y: 100, width: 860, height: 640 });
    const base = bridge.invoke.bind(bridge);
    bridge.invoke = (async (name: string, args: unknown) => {
      if (name === "plugin:window|available_monitors") throw "unreadable";
      return base(name, args as object);
    }) as FakeBridge["invoke"];
    await openOverlays();
    await settle();
    expect(creates(bridge).map((c) => c.label)).toEqual(["overlay"]);
    expect(physical("overlay")).toEqual(displays[1]);
  });
});

describe("display of the calling window", () => {
  it("is 1440 x 900 at (0, 0) when the shell reports none", async () => {
    shell([display(0, 0, 1920, 1080)], { noMonitor: true });
    expect(await currentDisplayRect()).toEqual({ x: 0, y: 0, w: 1440, h: 900 });
  });
});
