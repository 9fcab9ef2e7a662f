import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPointingEngine, type PointingDeps } from "../../src/features/pointing/engine";
import type { VisionAskRequest } from "../../src/features/pointing/grid";
import type { GridImaging, Picture } from "../../src/features/pointing/imaging";
import type {
  AppInfo,
  HitElement,
  PressOutcome,
  ScreenshotResult,
  UIElement,
} from "../../src/foundation/records";

function el(
  role: string,
  title: string | null,
  frame: [number, number, number, number],
  children: UIElement[] = [],
): UIElement {
  return {
    ref_id: null,
    role,
    role_description: null,
    title,
    value: null,
    interactive: role === "AXButton",
    position: { x: frame[0], y: frame[1] },
    size: { width: frame[2], height: frame[3] },
    actions: [],
    children,
  };
}

const hit = (
  title: string | null,
  frame: [number, number, number, number],
  interactive = true,
): HitElement => ({
  role: "AXButton",
  title,
  interactive,
  x: frame[0],
  y: frame[1],
  width: frame[2],
  height: frame[3],
});

const shot = (over: Partial<ScreenshotResult> = {}): ScreenshotResult => ({
  data: "QUJD",
  mime_type: "image/jpeg",
  width: 2560,
  height: 1600,
  origin_x: 1000,
  origin_y: 0,
  logical_width: 1280,
  logical_height: 800,
  ...over,
});

/** Pictures are plain sizes; the grid image names its pass so the fake model can answer. */
interface FakePicture extends Picture {
  from?: { sx: number; sy: number; sw: number; sh: number };
}
function fakeImaging(size: Picture) {
  const drawn: FakePicture[] = [];
  const imaging: GridImaging = {
    decode: async () => ({ ...size }),
    draw: (_picture, part, width, height) => {
      const picture = { width, height, from: part };
      drawn.push(picture);
      return picture;
    },
    grid: (picture, columns, rows) => `grid ${columns}x${rows} ${picture.width}x${picture.height}`,
  };
  return { imaging, drawn };
}

interface World {
  apps: AppInfo[];
  native: UIElement[] | Error;
  script: UIElement[] | Error;
  hitAt: (x: number, y: number) => HitElement | null;
  press: PressOutcome | Error;
  accessibility: boolean;
  answers: { first: string; zoom: string };
  signedIn: boolean;
  overlays: boolean;
  now: number;
}

function setup(world: Partial<World> = {}, imageSize: Picture = { width: 2560, height: 1600 }) {
  const w: World = {
    apps: [
      { name: "Fixture", bundle_id: null, pid: 42, is_frontmost: true },
      { name: "Fixture Helper", bundle_id: null, pid: 43, is_frontmost: false },
    ],
    native: [],
    script: [],
    hitAt: () => null,
    press: { pressed: true, reason: null, element: null },
    accessibility: true,
    answers: { first: '{"cell": 1}', zoom: '{"cell": 1}' },
    signedIn: true,
    overlays: true,
    now: 0,
    ...world,
  };
  const calls: Array<[string, ...unknown[]]> = [];
  const events: Array<[string, unknown]> = [];
  const asks: VisionAskRequest[] = [];
  const { imaging, drawn } = fakeImaging(imageSize);
  const value = <T>(v: T | Error): T => {
    if (v instanceof Error) throw v;
    return v;
  };
  const deps: Partial<PointingDeps> = {
    listApps: async () => (calls.push(["listApps"]), w.apps),
    uiElementsNative: async (pid, o) => (calls.push(["native", pid, o]), value(w.native)),
    uiElements: async (app, o) => (calls.push(["script", app, o]), value(w.script)),
    enableAx: async (pid) => (calls.push(["enableAx", pid]), true),
    captureScreen: async (args) => (calls.push(["capture", args]), shot()),
    elementAtPoint: async (x, y, pid) => (calls.push(["elementAt", x, y, pid]), w.hitAt(x, y)),
    pressAtPoint: async (x, y, o) => (calls.push(["press", x, y, o]), value(w.press)),
    checkAccessibility: async () => w.accessibility,
    mouseMove: async (x, y) => void calls.push(["move", x, y]),
    mouseClick: async (x, y, o) => void calls.push(["click", x, y, o]),
    askVision: async (request) => {
      asks.push(request);
      return request.imageB64.startsWith("grid 12x8") ? w.answers.first : w.answers.zoom;
    },
    isSignedIn: () => w.signedIn,
    overlaysExist: async () => w.overlays,
    openOverlays: async () => void calls.push(["openOverlays"]),
    emit: async (name, payload) => void events.push([name, payload]),
    imaging,
    now: () => w.now,
  };
  const engine = createPointingEngine(deps);
  const named = (name: string) => calls.filter((c) => c[0] === name);
  return { engine, world: w, calls, named, events, asks, drawn };
}

const fixtureTree = () => [
  el(
    "AXWindow",
    "Fixture",
    [0, 0, 800, 600],
    [el("AXButton", "Send", [100, 100, 80, 30]), el("AXButton", "Share", [300, 100, 60, 30])],
  ),
];

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("resolveApp", () => {
  it.each([
    ["exact name first", "fixture helper", { name: "Fixture Helper", pid: 43 }],
    ["else containing", "helper", { name: "Fixture Helper", pid: 43 }],
    ["unknown name keeps the name", "Nope", { name: "Nope", pid: -1 }],
    ["no name is the frontmost app", null, { name: "Fixture", pid: 42 }],
  ] as const)("%s", async (_name, query, expected) => {
    expect(await setup().engine.resolveApp(query)).toEqual(expected);
  });

  it("a failed listing gives the name with no pid, or nothing", async () => {
    const t = setup();
    t.world.apps = null as unknown as AppInfo[];
    expect(await t.engine.resolveApp("X")).toEqual({ name: "X", pid: -1 });
    expect(await t.engine.resolveApp(null)).toBeNull();
  });

  it("caches one entry for 2.5 s, a cached nothing included", async () => {
    const t = setup({ apps: [] });
    await t.engine.resolveApp(null);
    t.world.now = 2499;
    expect(await t.engine.resolveApp(null)).toBeNull();
    expect(t.named("listApps")).toHaveLength(1);
    t.world.now = 2500;
    await t.engine.resolveApp(null);
    expect(t.named("listApps")).toHaveLength(2);
  });
});

describe("fetchUiTree", () => {
  it("uses the native tree, falls back to the script tree when it is empty or fails", async () => {
    const t = setup({ native: new Error("no bus"), script: fixtureTree() });
    expect(await t.engine.fetchUiTree("Fixture", 42)).toHaveLength(1);
    expect(t.named("native")).toEqual([["native", 42, { max_depth: 12 }]]);
    expect(t.named("script")).toEqual([
      ["script", "Fixture", { interactive_only: false, max_depth: 9 }],
    ]);
  });

  it("caches per app name for 2.5 s from when the fetch began", async () => {
    const t = setup({ native: fixtureTree() });
    await t.engine.fetchUiTree("Fixture", 42);
    t.world.now = 2000;
    await t.engine.fetchUiTree("Fixture", 42);
    await t.engine.fetchUiTree("Other", 42);
    await t.engine.fetchUiTree("Other", 42);
    expect(t.named("native")).toHaveLength(2);
    t.engine.clearUiTreeCache();
    await t.engine.fetchUiTree("Other", 42);
    expect(t.named("native")).toHaveLength(3);
  });

  it("a fetch while the same app's walk is running waits for that walk", async () => {
    let finish: (tree: UIElement[]) => void = () => {};
    let walks = 0;
    const engine = createPointingEngine({
      now: () => 0,
      uiElementsNative: () => {
        walks += 1;
        return new Promise((resolve) => (finish = resolve));
      },
    });
    const first = engine.fetchUiTree("Fixture", 42);
    const second = engine.fetchUiTree("Fixture", 42);
    finish(fixtureTree());
    expect(await second).toBe(await first);
    expect(walks).toBe(1);
  });

  it("clearing the cache during a walk makes the next fetch walk anew", async () => {
    const t = setup({ native: fixtureTree() });
    const first = t.engine.fetchUiTree("Fixture", 42);
    t.engine.clearUiTreeCache();
    await Promise.all([first, t.engine.fetchUiTree("Fixture", 42)]);
    expect(t.named("native")).toHaveLength(2);
  });

  it("a failing script tree fails the fetch and caches nothing", async () => {
    const t = setup({ native: [], script: new Error("no app") });
    await expect(t.engine.fetchUiTree("Fixture", 42)).rejects.toThrow("no app");
    t.world.script = fixtureTree();
    expect(await t.engine.fetchUiTree("Fixture", 42)).toHaveLength(1);
  });

  it("prewarm enables accessibility for the app and fills the cache, never failing", async () => {
    const t = setup({ native: fixtureTree() });
    await t.engine.prewarmUiTree("Fixture");
    expect(t.named("enableAx")).toEqual([["enableAx", 42]]);
    await t.engine.locateElement("Send", "Fixture");
    expect(t.named("native")).toHaveLength(1);
    const broken = setup({ native: [], script: new Error("x") });
    await expect(broken.engine.prewarmUiTree("Fixture")).resolves.toBeUndefined();
  });
});

describe("locateElement", () => {
  it("the tree tier answers without a screenshot", async () => {
    const t = setup({ native: fixtureTree() });
    expect(await t.engine.locateElement("Share", "Fixture")).toEqual({
      x: 330,
      y: 115,
      w: 60,
      h: 30,
      label: "Share",
      source: "ax",
      precise: true,
    });
    expect(t.named("capture")).toEqual([]);
  });

  it.each([" ", "", null as unknown as string])("a blank query %j finds nothing", async (query) => {
    const t = setup({ native: fixtureTree() });
    expect(await t.engine.locateElement(query, "Fixture")).toBeNull();
    expect(t.calls).toEqual([]);
  });

  it("not signed in and no tree match: nothing, and no vision call", async () => {
    const t = setup({ native: fixtureTree(), signedIn: false });
    expect(await t.engine.locateElement("the blue Send button", "Fixture")).toBeNull();
    expect(t.asks).toEqual([]);
  });

  it.each([
    [
      "a region hint",
      { x: 1, y: 2, width: 3, height: 4 },
      { mode: "display", region: { x: 1, y: 2, width: 3, height: 4 }, compression: "medium" },
    ],
    ["no hint", null, { mode: "active_display", compression: "medium" }],
  ] as const)("the vision tier captures with %s", async (_name, hint, args) => {
    const t = setup({ answers: { first: "0", zoom: "0" } });
    await t.engine.locateElement("the thing", "Fixture", hint);
    expect(t.named("capture")).toEqual([["capture", args]]);
  });

  it("a failing capture is a console warning and nothing", async () => {
    const t = setup();
    const warn = vi.mocked(console.warn);
    await expect(
      createPointingEngine({
        ...{},
        isSignedIn: () => true,
        listApps: async () => [],
        captureScreen: async () => {
          throw "no display";
        },
      }).locateElement("x", "A"),
    ).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith("[locator] vision tier failed:", "no display");
    void t;
  });
});

describe("locateByVision", () => {
  it("scales to 1280 wide, asks the exact locator prompt and zooms on the cell's neighbours", async () => {
    const t = setup({ answers: { first: '{"cell": 13}', zoom: '{"cell": 1}' } });
    const target = await t.engine.locateByVision(shot(), "the blue Send button", [], 42);
    expect(t.drawn[0]).toMatchObject({ width: 1280, height: 800 });
    expect(t.asks[0]).toEqual({
      imageB64: "grid 12x8 1280x800",
      mimeType: "image/jpeg",
      prompt: [
        "You are looking at a screenshot with a red numbered grid overlay. Cells are numbered 1 to 96, left-to-right, top-to-bottom.",
        "",
        'The user asked: "the blue Send button"',
        "",
        "Identify the SINGLE numbered cell that most precisely contains the UI element the user is asking about (button, link, menu item, icon, text field, etc.).",
        "",
        'Respond with ONLY this JSON, nothing else: {"cell": <number>}',
        "",
        'If there is no specific UI element to point at, respond: {"cell": 0}',
      ].join("\n"),
      system:
        'You are a precise UI element locator. You ALWAYS answer with a single JSON object of the form {"cell": <integer>}.',
      maxTokens: 60,
      reasoning: "flash",
    });
    // Cell 13 is column 0, row 1: the crop covers columns 0-1 and rows 0-2.
    expect(t.drawn[1]).toMatchObject({ from: { sx: 0, sy: 0, sw: 213, sh: 300 } });
    expect(t.drawn[1]!.width).toBe(768);
    expect(t.asks[1]!.prompt).toContain("Cells are numbered 1 to 36");
    // Zoom cell 1 centre in the scaled image: (213/12, 300/12); back to pixels ×2, then to
    // points through the capture (half scale, origin x 1000).
    const x = 1000 + (213 / 12) * 2 * 0.5;
    const y = (300 / 12) * 2 * 0.5;
    expect(target).toEqual({ x, y, label: "right here!", source: "vision", precise: false });
  });

  it("the quick check takes a titled control under the first cell's centre", async () => {
    // Cell 1 centre in points: (1000 + 53.33, 50).
    const t = setup({
      answers: { first: "1", zoom: "36" },
      hitAt: (x, y) => (x < 1100 && y < 100 ? hit("Send message", [1040, 40, 30, 20]) : null),
    });
    const target = await t.engine.locateByVision(shot(), "the blue Send button", [], 42);
    expect(target).toEqual({
      x: 1055,
      y: 50,
      w: 30,
      h: 20,
      label: "Send message",
      source: "vision",
      precise: true,
    });
    expect(t.asks).toHaveLength(1);
  });

  it("a quick hit sharing only short words is not taken; the zoomed point is checked", async () => {
    const t = setup({
      answers: { first: "1", zoom: "36" },
      hitAt: () => hit("the", [1040, 40, 30, 20]),
    });
    const target = await t.engine.locateByVision(shot(), "the big one", [], 42);
    expect(t.asks).toHaveLength(2);
    expect(target).toMatchObject({ x: 1055, y: 50, label: "the", precise: true });
  });

  it("without a hit the flat tree snaps the point", async () => {
    const t = setup({ answers: { first: "1", zoom: "1" } });
    const elements = (await import("../../src/features/pointing/tree")).flattenUiTree([
      el("AXButton", "Near", [1000, 0, 40, 40]),
    ]);
    expect(await t.engine.locateByVision(shot(), "q", elements, null)).toMatchObject({
      x: 1020,
      y: 20,
      label: "Near",
      precise: true,
    });
  });

  it.each([
    ["cell 0", '{"cell": 0}'],
    ["a cell outside the grid", '{"cell": 400}'],
    ["not a number", "the Send button, top left"],
    ["empty", ""],
  ])("%s gives nothing", async (_name, answer) => {
    const t = setup({ answers: { first: answer, zoom: "1" } });
    expect(await t.engine.locateByVision(shot(), "q", [], null)).toBeNull();
  });

  it("a failing zoom answer keeps the first cell's centre", async () => {
    const t = setup({ answers: { first: "96", zoom: "nope" } });
    const target = await t.engine.locateByVision(shot(), "q", [], null);
    expect(target).toMatchObject({ y: 800 - 50, precise: false });
    expect(target!.x).toBeCloseTo(1000 + 1280 - 1280 / 24, 9);
  });

  it("a 1 × 1 screenshot still gives a point on it", async () => {
    const t = setup({ answers: { first: "96", zoom: "36" } }, { width: 1, height: 1 });
    const target = await t.engine.locateByVision(
      shot({ width: 1, height: 1, logical_width: 1, logical_height: 1, origin_x: 0 }),
      "q",
      [],
      null,
    );
    expect(target).toMatchObject({ precise: false });
    expect(target!.x).toBeGreaterThanOrEqual(0);
    expect(target!.x).toBeLessThanOrEqual(1);
  });
});

describe("guideTo", () => {
  it("points, moves and reports the modes in order", async () => {
    const t = setup({ native: fixtureTree() });
    const result = await t.engine.guideTo("Share", "Fixture");
    expect(t.events).toEqual([
      ["merrowin:mode", { mode: "thinking" }],
      ["merrowin:point", { x: 330, y: 115, label: "Share", hold: true, w: 60, h: 30 }],
      ["merrowin:mode", { mode: "speaking" }],
    ]);
    expect(t.named("move")).toEqual([["move", 330, 115]]);
    expect(result).toMatchObject({
      moved: true,
      clicked: false,
      inputBlocked: false,
      clickSkippedImprecise: false,
      label: "Share",
    });
  });

  it("opens the overlays first when none exists", async () => {
    const t = setup({ native: fixtureTree(), overlays: false });
    await t.engine.guideTo("Share", "Fixture", { moveCursor: false });
    expect(t.calls[0]).toEqual(["openOverlays"]);
  });

  it("no target: back to idle, nothing moved", async () => {
    const t = setup({ native: fixtureTree(), signedIn: false });
    expect(await t.engine.guideTo("the blue Send button", "Fixture", { click: true })).toBeNull();
    expect(t.events).toEqual([
      ["merrowin:mode", { mode: "thinking" }],
      ["merrowin:mode", { mode: "idle" }],
    ]);
    expect(t.named("move")).toEqual([]);
  });

  it("without accessibility the buddy points but the cursor stays", async () => {
    const t = setup({ native: fixtureTree(), accessibility: false });
    const result = await t.engine.guideTo("Send", "Fixture", { click: true });
    expect(result).toMatchObject({ inputBlocked: true, moved: false, clicked: false });
    expect(t.named("press")).toEqual([]);
    expect(t.events.map((e) => e[0])).toContain("merrowin:point");
  });

  it("presses with the label as the expected title", async () => {
    const t = setup({ native: fixtureTree() });
    const result = await t.engine.guideTo("Send", "Fixture", { click: true });
    expect(t.named("press")).toEqual([["press", 140, 115, { pid: 42, expectedTitle: "Send" }]]);
    expect(t.named("click")).toEqual([]);
    expect(result).toMatchObject({ clicked: true, moved: true });
  });

  it("a refused press clicks the element under the point when it lies in the target's box", async () => {
    const t = setup({
      native: fixtureTree(),
      press: { pressed: false, reason: "mismatch", element: null },
      hitAt: () => hit("Send", [110, 105, 50, 20]),
    });
    const result = await t.engine.guideTo("Send", "Fixture", { click: true });
    expect(t.named("click")).toEqual([["click", 135, 115, { click_count: 1 }]]);
    expect(result?.clicked).toBe(true);
    expect(console.warn).toHaveBeenCalledWith("[guide] AXPress fell back:", "mismatch");
  });

  it("a failed press with an element outside the box clicks the target point", async () => {
    const t = setup({
      native: fixtureTree(),
      press: new Error("no bus"),
      hitAt: () => hit("Other", [400, 400, 20, 20]),
    });
    await t.engine.guideTo("Send", "Fixture", { click: true });
    expect(t.named("click")).toEqual([["click", 140, 115, { click_count: 1 }]]);
  });

  it("a bare vision estimate is pointed at and moved to but never clicked, after one fresh retry", async () => {
    const t = setup({ native: [], script: [], answers: { first: "5", zoom: "5" } });
    const result = await t.engine.guideTo("the blue Send button", "Fixture", {
      click: true,
      preCaptured: shot(),
    });
    expect(result).toMatchObject({
      precise: false,
      moved: true,
      clicked: false,
      clickSkippedImprecise: true,
    });
    expect(t.named("capture")).toHaveLength(1);
    expect(t.named("press")).toEqual([]);
    expect(t.named("click")).toEqual([]);
  });

  it("nothing throws out of the guide, whatever the desk does", async () => {
    const broken = createPointingEngine({
      listApps: async () => {
        throw "x";
      },
      uiElements: async () => {
        throw "x";
      },
      uiElementsNative: async () => {
        throw "x";
      },
      enableAx: () => {
        throw "sync throw";
      },
      isSignedIn: () => {
        throw new Error("no token layer");
      },
      overlaysExist: async () => {
        throw "x";
      },
      emit: async () => {
        throw "no bridge";
      },
      checkAccessibility: async () => {
        throw "x";
      },
    });
    await expect(broken.guideTo("Send", "App", { click: true })).resolves.toBeNull();
  });
});
