import { deskConfigureOverlay, deskStartCursorStream } from "../../foundation/desk";
import { hashParams as parseHashParams } from "../../foundation/route";
import { loadSettings, type EdgeSide } from "../../foundation/settings";
import {
  availableMonitors,
  createWindow,
  currentMonitor,
  destroyWindow,
  closeWindow,
  focusWindow,
  outerPosition,
  outerSize,
  scaleFactor,
  setAlwaysOnTop,
  setIgnoreCursorEvents,
  setVisibleOnAllWorkspaces,
  setWindowPosition,
  setWindowSize,
  showWindow,
  unminimizeWindow,
  windowExists,
  type Monitor,
  type WindowCreateOptions,
} from "../../platform/windows";
import {
  cardHeight,
  cardPosition,
  cardWidth,
  fallbackDisplayRect,
  handleEdgePosition,
  handleHeight,
  handleUrl,
  handleWidth,
  logicalRect,
  maxOverlays,
  monitorRect,
  nearestEdge,
  overlayLabels,
  sameFrames,
  type DisplayFrame,
  type Rect,
} from "./geometry";

// Creates, places, shows and removes every window but the configured main one. No function
// here throws: failures reach the console or are ignored where a window simply stays as it is.

const ignore = () => {};
const swallow = <T>(p: Promise<T>) => p.then(ignore, ignore);

/** Per page: unknown until first asked, then kept (see `openOverlays` and `closeOverlays`). */
let overlayCache: boolean | null = null;
/** The display frames the overlays were last created for, in label order. */
let overlayFrames: DisplayFrame[] = [];
/**
 * Overlay creations and display syncs still under way. Closing waits for them first, or a
 * window whose creation was in flight would appear after the overlays were closed.
 */
const overlayWork = new Set<Promise<unknown>>();

function tracked<T>(work: Promise<T>): Promise<T> {
  overlayWork.add(work);
  void work.finally(() => overlayWork.delete(work));
  return work;
}

/** Forgets the page's overlay state (tests; a page starts with nothing cached). */
export function resetWindowManagerState(): void {
  overlayCache = null;
  overlayFrames = [];
  overlayWork.clear();
  stopFollowingDisplays();
}

async function ownScale(label?: string): Promise<number> {
  try {
    const s = await scaleFactor(label);
    return Number.isFinite(s) && s > 0 ? s : 1;
  } catch {
    return 1;
  }
}

const frameOf = (m: Monitor): DisplayFrame => ({
  x: m.position.x,
  y: m.position.y,
  width: m.size.width,
  height: m.size.height,
  scale: m.scale_factor,
});

/**
 * The displays in the shell's order (one per XRandR monitor), in physical pixels with their
 * scale factors; null when the list cannot be read.
 */
export async function listDisplays(): Promise<DisplayFrame[] | null> {
  try {
    const monitors = await availableMonitors();
    return monitors.map(frameOf).filter((d) => d.width > 0 && d.height > 0);
  } catch {
    return null;
  }
}

/** The display holding the calling window, as the shell reports it; null when it reports none. */
async function ownDisplay(): Promise<DisplayFrame | null> {
  try {
    const monitor = await currentMonitor();
    return monitor && monitor.size.width > 0 && monitor.size.height > 0 ? frameOf(monitor) : null;
  } catch {
    return null;
  }
}

/** Centre of a window in logical points, or null when it cannot be read. */
async function windowCentre(label?: string): Promise<{ x: number; y: number } | null> {
  try {
    const [pos, size, s] = await Promise.all([
      outerPosition(label),
      outerSize(label),
      ownScale(label),
    ]);
    return { x: pos.x / s + size.width / s / 2, y: pos.y / s + size.height / s / 2 };
  } catch {
    return null;
  }
}

/** The display holding the calling window, in logical points. */
export async function currentDisplayRect(): Promise<Rect> {
  const own = await ownDisplay();
  return own ? logicalRect(own) : { ...fallbackDisplayRect };
}

export function hashParams(): URLSearchParams {
  return parseHashParams(typeof location === "undefined" ? "" : location.hash);
}

// ----- overlays -----

const overlayOptions = (label: string, m: ReturnType<typeof monitorRect>): WindowCreateOptions => ({
  label,
  url: "index.html#/overlay",
  title: "Merrowin Buddy",
  x: m.logicalX,
  y: m.logicalY,
  width: m.logicalW,
  height: m.logicalH,
  transparent: true,
  decorations: false,
  always_on_top: true,
  skip_taskbar: true,
  resizable: false,
  focus: false,
  visible_on_all_workspaces: true,
  ignore_cursor_events: true,
  visible: false,
});

export async function createOverlayWindow(
  label: string,
  display: DisplayFrame | null,
): Promise<void> {
  const m = monitorRect(display);
  try {
    await createWindow(overlayOptions(label, m));
  } catch (error) {
    console.error(`[overlayWindow] create error for ${label}:`, error);
    return;
  }
  try {
    await setIgnoreCursorEvents(true, label);
    await setAlwaysOnTop(true, label);
    await setWindowPosition(m.x, m.y, "physical", label);
    await setWindowSize(m.width, m.height, "physical", label);
    await swallow(setVisibleOnAllWorkspaces(true, label));
    await swallow(deskConfigureOverlay(label));
    await setIgnoreCursorEvents(true, label);
    await showWindow(label);
  } catch (error) {
    console.warn(`[overlayWindow] post-create setup failed for ${label}:`, error);
    await swallow(destroyWindow(label));
  }
}

export async function overlaysExist(): Promise<boolean> {
  if (overlayCache !== null) return overlayCache;
  for (const label of overlayLabels) {
    if (await windowExists(label).catch(() => false)) {
      overlayCache = true;
      return true;
    }
  }
  overlayCache = false;
  return false;
}

/** Shows the overlays, creating one per display (at most four) when none exists. */
export async function openOverlays(): Promise<void> {
  if (await overlaysExist()) {
    for (const label of overlayLabels) {
      if (await windowExists(label).catch(() => false)) await swallow(showWindow(label));
    }
    await swallow(deskStartCursorStream());
    return;
  }
  overlayCache = true;
  const listed = (await listDisplays()) ?? [];
  let displays: Array<DisplayFrame | null> = listed.slice(0, maxOverlays);
  if (displays.length === 0) displays = [await ownDisplay()];
  overlayFrames = displays.map((d) => d ?? monitorFrame(null));
  displays.forEach((display, i) => void tracked(createOverlayWindow(overlayLabels[i]!, display)));
  await swallow(deskStartCursorStream());
}

function monitorFrame(d: DisplayFrame | null): DisplayFrame {
  const m = monitorRect(d);
  return { x: m.x, y: m.y, width: m.width, height: m.height, scale: d?.scale ?? 1 };
}

async function removeOverlay(label: string): Promise<void> {
  if (!(await windowExists(label).catch(() => false))) return;
  try {
    await destroyWindow(label);
  } catch {
    await swallow(closeWindow(label));
  }
}

export async function closeOverlays(): Promise<void> {
  overlayCache = false;
  overlayFrames = [];
  while (overlayWork.size > 0) await Promise.allSettled([...overlayWork]);
  for (const label of overlayLabels) await removeOverlay(label);
}

export async function toggleOverlays(): Promise<boolean> {
  if (await overlaysExist()) {
    await closeOverlays();
    return false;
  }
  await openOverlays();
  return true;
}

/**
 * Brings the overlays in line with the displays as they are now: an overlay whose display went
 * away is removed, a new display gets one, a display that moved or changed size gets a fresh
 * overlay (an overlay page reads its origin once). Does nothing while no overlays are open.
 * Returns whether anything changed.
 */
export function syncOverlaysWithDisplays(): Promise<boolean> {
  if (overlayCache !== true) return Promise.resolve(false);
  return tracked(syncOverlays());
}

async function syncOverlays(): Promise<boolean> {
  const listed = await listDisplays();
  // Closed while the displays were being read: nothing to follow any more.
  if (overlayCache !== true || !listed || listed.length === 0) return false;
  const wanted = listed.slice(0, maxOverlays);
  if (sameFrames(wanted, overlayFrames)) return false;
  const before = overlayFrames;
  overlayFrames = wanted;
  for (let i = 0; i < maxOverlays; i++) {
    const label = overlayLabels[i]!;
    const was = before[i];
    const now = wanted[i];
    if (was && now && sameFrames([was], [now])) continue;
    await removeOverlay(label);
    if (now && overlayCache === true) await createOverlayWindow(label, now);
  }
  return true;
}

let followTimer: ReturnType<typeof setInterval> | null = null;

/**
 * Follows displays added, removed or re-arranged while overlays are open, by looking at the
 * display list every `intervalMs`. Returns the function that stops following.
 */
export function followDisplays(intervalMs = 3000): () => void {
  stopFollowingDisplays();
  let running = false;
  followTimer = setInterval(() => {
    if (running || overlayCache !== true) return;
    running = true;
    void syncOverlaysWithDisplays().finally(() => {
      running = false;
    });
  }, intervalMs);
  return stopFollowingDisplays;
}

function stopFollowingDisplays(): void {
  if (followTimer !== null) clearInterval(followTimer);
  followTimer = null;
}

// ----- edge handle -----

export async function closeHandle(): Promise<void> {
  if (await windowExists("handle").catch(() => false)) await swallow(destroyWindow("handle"));
}

export async function showHandle(side: EdgeSide, offset = 0.5): Promise<void> {
  await closeHandle();
  const rect = await currentDisplayRect();
  const at = handleEdgePosition(rect, side, offset, handleWidth, handleHeight);
  try {
    await createWindow({
      label: "handle",
      url: handleUrl(side, offset),
      title: "Merrowin",
      x: at.x,
      y: at.y,
      width: handleWidth,
      height: handleHeight,
      transparent: true,
      decorations: false,
      always_on_top: true,
      skip_taskbar: true,
      resizable: false,
      focus: false,
      visible: false,
    });
  } catch (error) {
    console.warn("[handleWindow] create error:", error);
    return;
  }
  try {
    await setAlwaysOnTop(true, "handle");
    await showWindow("handle");
  } catch (error) {
    console.warn("[handleWindow] setup failed:", error);
    await swallow(destroyWindow("handle"));
  }
}

/** In the handle page: size the calling window and put it on its edge. */
export async function placeHandle(side: EdgeSide, offset: number): Promise<void> {
  await swallow(setWindowSize(handleWidth, handleHeight, "logical"));
  const rect = await currentDisplayRect();
  const at = handleEdgePosition(rect, side, offset, handleWidth, handleHeight);
  await swallow(setWindowPosition(at.x, at.y, "logical"));
}

/** In the handle page after a drag: the edge its centre is nearest to. */
export async function nearestHandleEdge(): Promise<{ side: EdgeSide; offset: number }> {
  const centre = await windowCentre();
  const rect = await currentDisplayRect();
  if (!centre) return { side: "right", offset: 0.5 };
  return nearestEdge(rect, centre);
}

// ----- transcript card -----

export async function ensureCard(): Promise<void> {
  try {
    if (await windowExists("card")) return;
    const rect = await currentDisplayRect();
    const at = cardPosition(rect, loadSettings());
    try {
      await createWindow({
        label: "card",
        url: "index.html#/card",
        title: "Ravo",
        x: at.x,
        y: at.y,
        width: cardWidth,
        height: cardHeight,
        transparent: true,
        decorations: false,
        always_on_top: true,
        skip_taskbar: true,
        resizable: false,
        focus: false,
        visible: false,
      });
    } catch (error) {
      console.warn("[cardWindow] create error:", error);
    }
  } catch (error) {
    console.warn("[cardWindow] ensure failed:", error);
  }
}

// ----- main window -----

export async function reopenMainWindow(): Promise<void> {
  if (await windowExists("main").catch(() => false)) {
    await swallow(showWindow("main"));
    await swallow(unminimizeWindow("main"));
    await swallow(focusWindow("main"));
    return;
  }
  // Created under the configured window's label, it takes that configuration from the shell:
  // its size, minimum size and centring.
  await swallow(createWindow({ label: "main", url: "index.html", title: "Merrowin" }));
}
