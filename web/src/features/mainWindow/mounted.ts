import type { MainController } from "./controller";
import type { ShortcutReport } from "./shortcuts";

// The main window page registers its live controller here, so the end-to-end hooks can read
// what the window knows without reaching into the page component.

export interface MountedMainWindow {
  controller: MainController;
  shortcutReport: () => ShortcutReport | null;
}

let mounted: MountedMainWindow | null = null;

export function setMountedMainWindow(next: MountedMainWindow | null): void {
  mounted = next;
}

export function mountedMainWindow(): MountedMainWindow | null {
  return mounted;
}
