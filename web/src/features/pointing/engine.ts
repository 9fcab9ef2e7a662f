import {
  deskCaptureScreen,
  deskCheckAccessibilityPermission,
  deskElementAtPoint,
  deskEnableAx,
  deskGetUiElements,
  deskGetUiElementsNative,
  deskListApps,
  deskMouseClick,
  deskMouseMove,
  deskPressAtPoint,
  type CaptureScreenArgs,
  type MouseClickOptions,
  type NativeUiElementsOptions,
  type UiElementsOptions,
} from "../../foundation/desk";
import { emitAppEvent, type AppEventPayloads } from "../../foundation/events";
import type {
  AppInfo,
  HitElement,
  PressOutcome,
  ScreenshotResult,
  UIElement,
} from "../../foundation/records";
import { isSignedIn } from "../auth/tokens";
import { askVision } from "../backend/answer";
import type { Screenshot } from "../capture/screenshot";
import { openOverlays, overlaysExist } from "../windowsManager/windows";
import {
  cacheLifetimeMs,
  elementCheckMaxHeight,
  elementCheckMaxWidth,
  gridColumns,
  gridRows,
  nativeTreeDepth,
  scriptTreeDepth,
  zoomColumns,
  zoomRows,
} from "./constants";
import {
  cellCentre,
  cellPosition,
  gridScale,
  imageToScreen,
  zoomBoxFor,
  type ScreenPoint,
} from "./geometry";
import { askGridCell, type VisionAsk } from "./grid";
import { canvasImaging, type GridImaging } from "./imaging";
import { cutLabel, labelFromQuestion, normalizeLabel } from "./labels";
import {
  bestTreeMatch,
  flattenUiTree,
  snapToTree,
  type FlatElement,
  type PointTarget,
} from "./tree";

// Finds the control a description means, as a point in global screen points: first in the app's
// accessibility tree, then (signed in only) by showing the answer model a numbered grid. The
// guide then points the buddy at it, moves the cursor there and presses or clicks it.

export interface ScreenRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A desk capture reply or a turn's `Screenshot`. */
export type VisionCapture = ScreenshotResult | Screenshot;

export interface ResolvedApp {
  name: string;
  /** −1 when not known. */
  pid: number;
}

export interface LocateOptions {
  forClick?: boolean;
}

export interface GuideOptions {
  click?: boolean;
  moveCursor?: boolean;
  hold?: boolean;
  regionHint?: ScreenRegion | null;
  preCaptured?: VisionCapture | null;
  forClick?: boolean;
}

export interface GuideResult extends PointTarget {
  moved: boolean;
  clicked: boolean;
  inputBlocked: boolean;
  clickSkippedImprecise: boolean;
}

export interface PointingDeps {
  listApps: () => Promise<AppInfo[]>;
  uiElementsNative: (pid: number, options: NativeUiElementsOptions) => Promise<UIElement[]>;
  uiElements: (appName: string, options: UiElementsOptions) => Promise<UIElement[]>;
  enableAx: (pid: number) => Promise<unknown>;
  captureScreen: (args: CaptureScreenArgs) => Promise<ScreenshotResult>;
  elementAtPoint: (x: number, y: number, pid?: number | null) => Promise<HitElement | null>;
  pressAtPoint: (
    x: number,
    y: number,
    options: { pid?: number | null; expectedTitle?: string | null },
  ) => Promise<PressOutcome>;
  checkAccessibility: () => Promise<boolean>;
  mouseMove: (x: number, y: number) => Promise<unknown>;
  mouseClick: (x: number, y: number, options: MouseClickOptions) => Promise<unknown>;
  askVision: VisionAsk;
  isSignedIn: () => boolean;
  overlaysExist: () => Promise<boolean>;
  openOverlays: () => Promise<void>;
  emit: <N extends "merrowin:mode" | "merrowin:point">(
    name: N,
    payload: AppEventPayloads[N],
  ) => Promise<void>;
  imaging: GridImaging;
  now: () => number;
}

export const defaultPointingDeps: PointingDeps = {
  listApps: deskListApps,
  uiElementsNative: deskGetUiElementsNative,
  uiElements: deskGetUiElements,
  enableAx: deskEnableAx,
  captureScreen: deskCaptureScreen,
  elementAtPoint: deskElementAtPoint,
  pressAtPoint: deskPressAtPoint,
  checkAccessibility: deskCheckAccessibilityPermission,
  mouseMove: deskMouseMove,
  mouseClick: deskMouseClick,
  askVision: (request) => askVision(request),
  isSignedIn,
  overlaysExist,
  openOverlays,
  emit: (name, payload) =>
    (emitAppEvent as (n: string, p: unknown) => Promise<void>)(name, payload),
  imaging: canvasImaging,
  now: () => Date.now(),
};

function note(line: string, detail?: unknown): void {
  if (detail === undefined) console.warn(line);
  else console.warn(line, detail);
}

function fitsCheck(element: HitElement | null | undefined): element is HitElement {
  return (
    !!element &&
    element.interactive === true &&
    element.width > 0 &&
    element.height > 0 &&
    element.width <= elementCheckMaxWidth &&
    element.height <= elementCheckMaxHeight
  );
}

const centreOf = (element: HitElement): ScreenPoint => ({
  x: element.x + element.width / 2,
  y: element.y + element.height / 2,
});

function captureMime(capture: VisionCapture): string {
  return "mime" in capture ? capture.mime : capture.mime_type;
}

export function createPointingEngine(overrides: Partial<PointingDeps> = {}) {
  const deps: PointingDeps = { ...defaultPointingDeps, ...overrides };
  let appCache: { key: string; at: number; app: ResolvedApp | null } | null = null;
  let treeCache: { app: string; at: number; tree: UIElement[] } | null = null;
  let treeWalk: { app: string; at: number; tree: Promise<UIElement[]> } | null = null;

  const fresh = (at: number) => deps.now() - at < cacheLifetimeMs;

  async function resolveApp(name?: string | null): Promise<ResolvedApp | null> {
    const given = typeof name === "string" ? name : "";
    const key = given.toLowerCase();
    if (appCache && appCache.key === key && fresh(appCache.at)) return appCache.app;
    let app: ResolvedApp | null;
    try {
      const apps = await deps.listApps();
      const list = Array.isArray(apps) ? apps : [];
      const found = key
        ? (list.find((a) => a.name.toLowerCase() === key) ??
          list.find((a) => a.name.toLowerCase().includes(key)))
        : list.find((a) => a.is_frontmost);
      if (found) app = { name: found.name, pid: found.pid };
      else app = key ? { name: given, pid: -1 } : null;
    } catch {
      app = key ? { name: given, pid: -1 } : null;
    }
    appCache = { key, at: deps.now(), app };
    return app;
  }

  async function walkTree(appName: string, pid?: number | null): Promise<UIElement[]> {
    if (typeof pid === "number" && pid > 0) {
      try {
        const native = await deps.uiElementsNative(pid, { max_depth: nativeTreeDepth });
        if (Array.isArray(native) && native.length > 0) return native;
      } catch {
        // the script tree below stands in
      }
    }
    const script = await deps.uiElements(appName, {
      interactive_only: false,
      max_depth: scriptTreeDepth,
    });
    return Array.isArray(script) ? script : [];
  }

  async function fetchUiTree(appName: string, pid?: number | null): Promise<UIElement[]> {
    if (treeCache && treeCache.app === appName && fresh(treeCache.at)) return treeCache.tree;
    // A walk of a large window takes a good part of a second: a guide that starts while the
    // turn's pre-warm of the same app is still walking waits for that walk instead of starting
    // a second one.
    if (treeWalk && treeWalk.app === appName && fresh(treeWalk.at)) return treeWalk.tree;
    const began = deps.now();
    const walk = { app: appName, at: began, tree: walkTree(appName, pid) };
    treeWalk = walk;
    try {
      const tree = await walk.tree;
      if (treeWalk === walk) treeCache = { app: appName, at: began, tree };
      return tree;
    } finally {
      if (treeWalk === walk) treeWalk = null;
    }
  }

  function clearUiTreeCache(): void {
    treeCache = null;
    treeWalk = null;
  }

  function clearAppCache(): void {
    appCache = null;
  }

  function enableAxQuietly(pid: number): void {
    try {
      void deps.enableAx(pid).catch(() => undefined);
    } catch {
      // best effort
    }
  }

  async function prewarmUiTree(appName?: string | null): Promise<void> {
    try {
      const app = await resolveApp(appName);
      if (!app) return;
      if (app.pid > 0) enableAxQuietly(app.pid);
      await fetchUiTree(app.name, app.pid);
    } catch {
      // a warm cache is only an optimisation
    }
  }

  async function flatTreeOf(app: ResolvedApp | null): Promise<FlatElement[]> {
    if (!app || !app.name) return [];
    try {
      return flattenUiTree(await fetchUiTree(app.name, app.pid));
    } catch {
      return [];
    }
  }

  async function snapPointToApp(
    x: number,
    y: number,
    appName?: string | null,
  ): Promise<PointTarget | null> {
    try {
      const app = await resolveApp(appName);
      if (!app) return null;
      const tree = await fetchUiTree(app.name, app.pid);
      return snapToTree(x, y, flattenUiTree(tree));
    } catch {
      return null;
    }
  }

  async function hitAt(x: number, y: number, pid: number | null): Promise<HitElement | null> {
    try {
      return (await deps.elementAtPoint(x, y, pid)) ?? null;
    } catch {
      return null;
    }
  }

  async function checkElementAt(
    x: number,
    y: number,
    question: string,
    pid: number | null,
  ): Promise<PointTarget | null> {
    const element = await hitAt(x, y, pid);
    if (!fitsCheck(element)) return null;
    const centre = centreOf(element);
    return {
      ...centre,
      w: element.width,
      h: element.height,
      label: cutLabel(element.title || labelFromQuestion(question)),
      source: "vision",
      precise: true,
    };
  }

  /** A hit element whose title shares a longer word with the query is taken at once. */
  function quickMatch(element: HitElement | null, query: string): element is HitElement {
    if (!fitsCheck(element) || !element.title) return false;
    const title = normalizeLabel(element.title);
    return normalizeLabel(query)
      .split(" ")
      .some((word) => word.length > 3 && title.includes(word));
  }

  async function locateByVision(
    capture: VisionCapture,
    query: string,
    elements: readonly FlatElement[],
    pid: number | null,
  ): Promise<PointTarget | null> {
    const image = await deps.imaging.decode(capture.data, captureMime(capture));
    const s = gridScale(image.width);
    const scaled = deps.imaging.draw(
      image,
      { sx: 0, sy: 0, sw: image.width, sh: image.height },
      Math.max(1, Math.round(image.width * s)),
      Math.max(1, Math.round(image.height * s)),
    );
    const cellCount = gridColumns * gridRows;
    const cellNumber = await askGridCell(
      deps.imaging.grid(scaled, gridColumns, gridRows),
      query,
      cellCount,
      deps.askVision,
    );
    const cell = cellNumber === null ? null : cellPosition(cellNumber, gridColumns, gridRows);
    if (!cell) return null;
    const firstCentre = cellCentre(cell, scaled.width, scaled.height);

    const quickPoint = imageToScreen(firstCentre.x / s, firstCentre.y / s, capture);
    if (quickPoint) {
      const hit = await hitAt(quickPoint.x, quickPoint.y, pid);
      if (quickMatch(hit, query)) {
        return {
          ...centreOf(hit),
          w: hit.width,
          h: hit.height,
          label: cutLabel(hit.title ?? ""),
          source: "vision",
          precise: true,
        };
      }
    }

    const box = zoomBoxFor(cell, scaled.width, scaled.height);
    const crop = deps.imaging.draw(
      scaled,
      { sx: box.left, sy: box.top, sw: box.width, sh: box.height },
      Math.max(1, Math.round(box.width * box.zoom)),
      Math.max(1, Math.round(box.height * box.zoom)),
    );
    const zoomCount = zoomColumns * zoomRows;
    const zoomNumber = await askGridCell(
      deps.imaging.grid(crop, zoomColumns, zoomRows),
      query,
      zoomCount,
      deps.askVision,
    );
    const zoomCell = zoomNumber === null ? null : cellPosition(zoomNumber, zoomColumns, zoomRows);
    const inScaled = zoomCell
      ? {
          x: box.left + ((zoomCell.column + 0.5) * box.width) / zoomColumns,
          y: box.top + ((zoomCell.row + 0.5) * box.height) / zoomRows,
        }
      : firstCentre;
    const point = imageToScreen(inScaled.x / s, inScaled.y / s, capture);
    if (!point) return null;

    const checked = await checkElementAt(point.x, point.y, query, pid);
    if (checked) return checked;
    const snapped = snapToTree(point.x, point.y, elements);
    if (snapped) return snapped;
    return { ...point, label: labelFromQuestion(query), source: "vision", precise: false };
  }

  async function locateElement(
    query: string,
    appName?: string | null,
    regionHint?: ScreenRegion | null,
    preCaptured?: VisionCapture | null,
    options: LocateOptions = {},
  ): Promise<PointTarget | null> {
    if (typeof query !== "string" || query.trim() === "") return null;
    const app = await resolveApp(appName);
    const pid = app && app.pid > 0 ? app.pid : null;
    if (pid !== null) enableAxQuietly(pid);
    const elements = await flatTreeOf(app);
    const match = bestTreeMatch(query, elements, options.forClick === true);
    if (match) return match;
    let signedIn = false;
    try {
      signedIn = deps.isSignedIn() === true;
    } catch {
      signedIn = false;
    }
    if (!signedIn) return null;
    try {
      const capture =
        preCaptured ??
        (await deps.captureScreen(
          regionHint
            ? { mode: "display", region: regionHint, compression: "medium" }
            : { mode: "active_display", compression: "medium" },
        ));
      return await locateByVision(capture, query, elements, pid);
    } catch (error) {
      note("[locator] vision tier failed:", error);
      return null;
    }
  }

  async function emitQuietly<N extends "merrowin:mode" | "merrowin:point">(
    name: N,
    payload: AppEventPayloads[N],
  ): Promise<void> {
    try {
      await deps.emit(name, payload);
    } catch (error) {
      note(`[guide] ${name} not delivered:`, error);
    }
  }

  async function clickTarget(target: PointTarget, appName: string | null): Promise<boolean> {
    let pid: number | null = null;
    try {
      const app = await resolveApp(appName);
      pid = app && app.pid > 0 ? app.pid : null;
    } catch {
      pid = null;
    }
    try {
      const outcome = await deps.pressAtPoint(target.x, target.y, {
        pid,
        expectedTitle: target.label,
      });
      if (outcome?.pressed) return true;
      if (outcome?.reason) note("[guide] AXPress fell back:", outcome.reason);
    } catch (error) {
      note("[guide] AXPress failed:", error);
    }
    const hit = await hitAt(target.x, target.y, pid);
    let at: ScreenPoint = { x: target.x, y: target.y };
    if (fitsCheck(hit)) {
      const centre = centreOf(hit);
      const inside =
        target.w !== undefined && target.h !== undefined
          ? Math.abs(centre.x - target.x) <= target.w / 2 &&
            Math.abs(centre.y - target.y) <= target.h / 2
          : Math.abs(centre.x - target.x) <= 40 && Math.abs(centre.y - target.y) <= 20;
      if (inside) at = centre;
    }
    try {
      await deps.mouseClick(at.x, at.y, { click_count: 1 });
      return true;
    } catch (error) {
      note("[guide] click failed:", error);
      return false;
    }
  }

  async function guideTo(
    query: string,
    appName?: string | null,
    options: GuideOptions = {},
  ): Promise<GuideResult | null> {
    const click = options.click === true;
    const moveCursor = options.moveCursor !== false;
    const hold = options.hold !== false;
    const forClick = click || options.forClick === true;
    const app = typeof appName === "string" && appName !== "" ? appName : null;
    const hint = options.regionHint ?? null;

    try {
      if (!(await deps.overlaysExist())) await deps.openOverlays();
    } catch (error) {
      note("[guide] overlays unavailable:", error);
    }
    await emitQuietly("merrowin:mode", { mode: "thinking" });

    let target: PointTarget | null = null;
    try {
      target = await locateElement(query, app, hint, options.preCaptured ?? null, { forClick });
    } catch (error) {
      note("[guide] locate failed:", error);
    }
    if (forClick && (!target || !target.precise)) {
      clearUiTreeCache();
      try {
        const retry = await locateElement(query, app, hint, null, { forClick: true });
        if (retry && (retry.precise || !target)) target = retry;
      } catch (error) {
        note("[guide] locate retry failed:", error);
      }
    }
    if (!target) {
      await emitQuietly("merrowin:mode", { mode: "idle" });
      return null;
    }

    await emitQuietly("merrowin:point", {
      x: target.x,
      y: target.y,
      label: target.label,
      hold,
      w: target.w,
      h: target.h,
    });

    const result: GuideResult = {
      ...target,
      moved: false,
      clicked: false,
      inputBlocked: false,
      clickSkippedImprecise: false,
    };
    if (moveCursor || click) {
      let granted = false;
      try {
        granted = (await deps.checkAccessibility()) === true;
      } catch {
        granted = false;
      }
      if (!granted) {
        result.inputBlocked = true;
      } else {
        if (moveCursor) {
          try {
            await deps.mouseMove(target.x, target.y);
            result.moved = true;
          } catch (error) {
            note("[guide] cursor move failed:", error);
          }
        }
        if (click) {
          if (!target.precise) result.clickSkippedImprecise = true;
          else result.clicked = await clickTarget(target, app);
        }
      }
    }
    await emitQuietly("merrowin:mode", { mode: "speaking" });
    return result;
  }

  return {
    resolveApp,
    fetchUiTree,
    clearUiTreeCache,
    clearAppCache,
    prewarmUiTree,
    snapPointToApp,
    checkElementAt,
    locateByVision,
    locateElement,
    guideTo,
  };
}

export type PointingEngine = ReturnType<typeof createPointingEngine>;

let pageEngine: PointingEngine = createPointingEngine();

/** Replaces parts of the page's engine (its caches start empty); tests and benchmarks use it. */
export function configurePointing(overrides: Partial<PointingDeps> = {}): PointingEngine {
  pageEngine = createPointingEngine(overrides);
  return pageEngine;
}

export const resolveApp = (name?: string | null) => pageEngine.resolveApp(name);
export const fetchUiTree = (appName: string, pid?: number | null) =>
  pageEngine.fetchUiTree(appName, pid);
export const clearUiTreeCache = () => pageEngine.clearUiTreeCache();
export const prewarmUiTree = (appName?: string | null) => pageEngine.prewarmUiTree(appName);
export const snapPointToApp = (x: number, y: number, appName?: string | null) =>
  pageEngine.snapPointToApp(x, y, appName);
export const checkElementAt = (x: number, y: number, question: string, pid: number | null) =>
  pageEngine.checkElementAt(x, y, question, pid);
export const locateByVision = (
  capture: VisionCapture,
  query: string,
  elements: readonly FlatElement[],
  pid: number | null,
) => pageEngine.locateByVision(capture, query, elements, pid);
export const locateElement = (
  query: string,
  appName?: string | null,
  regionHint?: ScreenRegion | null,
  preCaptured?: VisionCapture | null,
  options?: LocateOptions,
) => pageEngine.locateElement(query, appName, regionHint, preCaptured, options);
export const guideTo = (query: string, appName?: string | null, options?: GuideOptions) =>
  pageEngine.guideTo(query, appName, options);
