import type { CaptureTarget } from "../../foundation/settings";
import type { CaptureTargetInfo } from "../../foundation/records";
import { sortDisplays } from "../capture";

export interface TargetTile {
  kind: "display" | "window";
  id: number;
  title: string;
  subtitle: string;
  pick: CaptureTarget;
}

/** Displays (main first, then left to right, named Display 1..n) and windows as listed. */
export function buildTiles(targets: readonly CaptureTargetInfo[]): {
  screens: TargetTile[];
  windows: TargetTile[];
} {
  const screens = sortDisplays(targets.filter((target) => target.kind === "display")).map(
    (display, index) => {
      const title = `Display ${index + 1}`;
      return {
        kind: "display" as const,
        id: display.id,
        title,
        subtitle: `${Math.round(display.width)}×${Math.round(display.height)}${display.is_main ? " · main" : ""}`,
        pick: { mode: "display" as const, id: display.id, label: title },
      };
    },
  );
  const windows = targets
    .filter((target) => target.kind === "window")
    .map((window) => ({
      kind: "window" as const,
      id: window.id,
      title: window.app_name,
      subtitle: window.title && window.title !== window.app_name ? window.title : "",
      pick: {
        mode: "window" as const,
        id: window.id,
        appName: window.app_name,
        title: window.title,
      },
    }));
  return { screens, windows };
}

export function tileSelected(
  tile: Pick<TargetTile, "kind" | "id">,
  current: CaptureTarget,
): boolean {
  return current.mode === tile.kind && "id" in current && current.id === tile.id;
}

export function tileKey(kind: string, id: number): string {
  return `${kind}:${id}`;
}
