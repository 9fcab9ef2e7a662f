import { useEffect, useRef } from "preact/hooks";
import { OverlayBuddyRuntime, setCurrentOverlay } from "../features/buddy/runtime";

const canvasStyle = {
  position: "fixed",
  inset: "0",
  width: "100%",
  height: "100%",
  background: "transparent",
  pointerEvents: "none",
} as const;

/**
 * The click-through overlay over one display: a canvas on which the buddy flies. It never takes
 * a click (the window ignores the pointer and the canvas has no pointer events).
 */
export function OverlayBuddy() {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!canvas.current) return;
    const runtime = new OverlayBuddyRuntime(canvas.current);
    setCurrentOverlay(runtime);
    runtime.start();
    return () => {
      runtime.stop();
      setCurrentOverlay(null);
    };
  }, []);
  return (
    <div class="mw-overlay" data-window-role="overlay">
      <span class="mw-visually-hidden">Merrowin Buddy</span>
      <canvas ref={canvas} aria-hidden="true" style={canvasStyle} />
    </div>
  );
}
