import { draw } from "./draw";
import { layoutCaption } from "./caption";
import { currentOverlay } from "./runtime";
import {
  flightDuration,
  initialBuddyState,
  onAnnotate,
  onCaption,
  onCursor,
  onPoint,
  onPointRelease,
  step,
} from "./state";

export const hooks = {
  buddy: {
    initialBuddyState,
    step,
    draw,
    onCursor,
    onPoint,
    onPointRelease,
    onAnnotate,
    onCaption,
    flightDuration,
    layoutCaption,
    /** What this overlay shows now: position, phase, caption; null outside an overlay page. */
    overlayState: () => currentOverlay?.snapshot() ?? null,
    /** Starts or stops keeping per-frame step + draw times (ms) in this overlay. */
    recordFrameTimes: (on: boolean) => {
      if (!currentOverlay) return false;
      currentOverlay.recordFrameTimes = on;
      if (on) currentOverlay.frameTimes.length = 0;
      if (on) currentOverlay.regionTimes.length = 0;
      return true;
    },
    frameTimes: () => currentOverlay?.frameTimes.slice() ?? [],
    regionTimes: () => currentOverlay?.regionTimes.slice() ?? [],
  },
};
