import { useEffect, useRef } from "preact/hooks";
import { appEvents, listenAppEvent, useAppEvent } from "../../foundation/events";
import type { AppSettings } from "../../foundation/settings";
import type { Unlisten } from "../../platform/bridge";
import { closeHandle, followDisplays, showHandle, toggleOverlays } from "./windows";

// What the main window wires up of the window manager: the tray's "Toggle Buddy", the edge
// handle following its settings, and overlays following the displays.

/** Listens to the tray's "Toggle Buddy" for the page's life; resolves to the unsubscribe. */
export function followTrayToggle(): Promise<Unlisten> {
  return listenAppEvent(appEvents.trayToggleOverlay, () => void toggleOverlays());
}

/** Shows the handle at its stored edge when the launcher is on, else removes it. */
export function syncEdgeHandle(
  settings: Pick<AppSettings, "edgeLauncher" | "edgeSide" | "edgeOffset">,
): Promise<void> {
  if (!settings.edgeLauncher) return closeHandle();
  const offset = Number.isFinite(settings.edgeOffset) ? settings.edgeOffset : 0.5;
  return showHandle(settings.edgeSide, offset);
}

/**
 * The main window's hook: toggles the overlays from the tray, follows display changes while
 * overlays are open, and keeps the handle in step with `edgeLauncher`, `edgeSide` and
 * `edgeOffset` (re-created only when one of them changes).
 */
export function useCompanionWindows(
  settings: Pick<AppSettings, "edgeLauncher" | "edgeSide" | "edgeOffset">,
): void {
  useAppEvent(appEvents.trayToggleOverlay, () => void toggleOverlays());
  useEffect(() => followDisplays(), []);
  const last = useRef<string | null>(null);
  const key = `${settings.edgeLauncher}|${settings.edgeSide}|${settings.edgeOffset}`;
  useEffect(() => {
    if (last.current === key) return;
    last.current = key;
    void syncEdgeHandle(settings);
  }, [key]);
}
