import { deskListCaptureTargets } from "../../foundation/desk";
import type { CaptureTargetInfo } from "../../foundation/records";

// Names of displays in spoken answers. Listing displays asks the window server, so the sorted
// list is kept for a short while: naming happens once per pointed answer.

export const displayCacheLifetimeMs = 10_000;

/** Main display first, then from left to right. */
export function sortDisplays(displays: readonly CaptureTargetInfo[]): CaptureTargetInfo[] {
  const main = displays.filter((display) => display.is_main);
  const others = displays.filter((display) => !display.is_main).sort((a, b) => a.x - b.x);
  return [...main, ...others];
}

export interface DisplayNamer {
  displayNameAt(x: number, y: number): Promise<string | null>;
  clear(): void;
}

export function createDisplayNamer(
  listTargets: () => Promise<CaptureTargetInfo[]> = deskListCaptureTargets,
  now: () => number = Date.now,
): DisplayNamer {
  let cache: { at: number; displays: CaptureTargetInfo[] } | null = null;

  async function displays(): Promise<CaptureTargetInfo[] | null> {
    if (cache && now() - cache.at < displayCacheLifetimeMs) return cache.displays;
    try {
      const listed = await listTargets();
      if (!Array.isArray(listed)) return null;
      const sorted = sortDisplays(listed.filter((target) => target.kind === "display"));
      cache = { at: now(), displays: sorted };
      return sorted;
    } catch {
      return null;
    }
  }

  return {
    async displayNameAt(x, y) {
      if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
      const sorted = await displays();
      if (!sorted || sorted.length < 2) return null;
      // Right and bottom edges are exclusive, so a shared edge belongs to the next display.
      const index = sorted.findIndex(
        (d) => x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height,
      );
      if (index < 0) return null;
      return sorted[index]!.is_main ? "your main display" : `Display ${index + 1}`;
    },
    clear() {
      cache = null;
    },
  };
}

const pageNamer = createDisplayNamer();

export function displayNameAt(x: number, y: number): Promise<string | null> {
  return pageNamer.displayNameAt(x, y);
}
