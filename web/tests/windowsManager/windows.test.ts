import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  closeOverlays,
  ensureCard,
  openOverlays,
  overlaysExist,
  reopenMainWindow,
  resetWindowManagerState,
  showHandle,
  syncOverlaysWithDisplays,
  toggleOverlays,
} from "../../src/features/windowsManager/windows";
import { installFakeBridge, type FakeBridge } from "../fakeBridge";

interface Target {
  kind: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

function display(x: number, y: number, width: number, height: number): Target {
  return { kind: "display", x, y, width, height };
}

/** A shell with windows that exist once created and displays as the capture lists them. */
function shell(displays: Target[] | Error, opts: { failShowFor?: string } = {}) {
  const windows = new Set<string>(["main"]);
  const bridge: FakeBridge = installFakeBridge((name, raw) => {
    const args = (raw ?? {}) as Record<string, unknown>;
    const label = args.label as string;
    switch (name) {
      case "desk_list_capture_targets":
        if (displays instanceof Error) throw "no displays";
        return [...displays, { kind: "window", x: 0, y: 0, width: 10, height: 10 }];
      case "plugin:window|create":
        windows.add(label);
        return null;
      case "plugin:window|exists":
        return windows.has(label);
      case "plugin:window|destroy":
        windows.delete(label);
        return null;
      case "plugin:window|show":
        if (label === opts.failShowFor) throw "cannot show";
        return null;
      case "plugin:window|scale_factor":
        return 1;
      case "plugin:window|outer_position":
        return { x: 100, y: 100 };
      case "plugin:window|outer_size":
        return { width: 860, height: 640 };
      default:
        return null;
    }
  });
  return { bridge, windows };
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
    const { bridge } = shell([display(0, 0, 960, 1080), display(960, 0, 960, 1080)]);
    const base = bridge.invoke.bind(bridge);
    bridge.invoke = (async (name: string, args: unknown) =>
      name === "plugin:window|outer_position"
        ? { x: 1200, y: 100 }
        : base(name, args as object)) as FakeBridge["invoke"];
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

  it("brings an existing main window back, or makes a smaller new one", async () => {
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
    expect(creates(bridge)[0]).toMatchObject({ label: "main", width: 460, height: 680 });
  });
});
