import { useEffect, useRef } from "preact/hooks";
import type { AssistantMode } from "../foundation/records";
import { initialOrbMotion, orbAudioTarget, orbUniforms } from "./orbMotion";
import {
  advanceOrbMotion,
  maxCatchUpSeconds,
  OrbFrameLoop,
  orbPace,
  orbPixelRatio,
  orbSettled,
  type FrameHost,
} from "./orbPacing";
import { OrbRenderer } from "./orbRenderer";
import { renderTierWith } from "./renderTier";

export interface VoiceAuroraOrbCanvasProps {
  state: AssistantMode;
  audioLevel: number;
  isDark: boolean;
  className?: string;
}

const browserFrames: FrameHost = {
  now: () => performance.now(),
  requestFrame: (callback) => requestAnimationFrame(callback),
  cancelFrame: (id) => cancelAnimationFrame(id),
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (id) => window.clearTimeout(id),
};

function pageVisible(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

/** The WebGL orb; its own chunk, loaded only where WebGL and motion are allowed. */
export function VoiceAuroraOrbCanvas({
  state,
  audioLevel,
  isDark,
  className,
}: VoiceAuroraOrbCanvasProps) {
  const container = useRef<HTMLDivElement>(null);
  // Read at every frame, so mode and level changes never restart the renderer.
  const latest = useRef({ state, audioLevel });
  latest.current = { state, audioLevel };
  const loop = useRef<OrbFrameLoop | null>(null);

  // A new mode, or a level the orb shows, may wake a still or slow orb. Levels come on every
  // animation frame, and in a mode that does not follow the voice they change nothing drawn.
  const shownLevel = orbAudioTarget(state, audioLevel);
  useEffect(() => loop.current?.kick(), [state, shownLevel]);

  useEffect(() => {
    const host = container.current;
    if (!host) return;
    const canvas = document.createElement("canvas");
    canvas.style.width = "100%";
    canvas.style.height = "100%";
    canvas.style.display = "block";
    let renderer: OrbRenderer;
    try {
      renderer = new OrbRenderer(canvas, isDark);
    } catch {
      return; // an empty box: the orb is decoration
    }
    host.appendChild(canvas);
    // Where WebGL runs on the CPU the orb draws smaller and rarer.
    const { tier, rendererName, frameMs } = renderTierWith(renderer);
    host.dataset.orbTier = tier;
    host.dataset.orbRenderer = rendererName;
    if (frameMs !== null) host.dataset.orbFrameMs = frameMs.toFixed(2);

    let onScreen = true;
    let visible = pageVisible();
    let motion = initialOrbMotion();
    let orbTime = 0;
    let previous: number | null = null;

    const draw = (now: number) => {
      const { state: mode, audioLevel: level } = latest.current;
      const elapsed = previous === null ? 0 : (now - previous) / 1000;
      previous = now;
      motion = advanceOrbMotion(motion, mode, level, elapsed);
      // The orb's own clock runs only while it draws, so a still spell ends without a jump.
      orbTime += Math.min(elapsed, maxCatchUpSeconds);
      renderer.draw(orbUniforms(motion), orbTime);
    };
    const pace = () =>
      orbPace({
        tier,
        mode: latest.current.state,
        settled: orbSettled(motion, latest.current.state, latest.current.audioLevel),
        visible: visible && onScreen,
      });
    const frames = new OrbFrameLoop(browserFrames, draw, pace);
    loop.current = frames;

    const resize = () => {
      renderer.resize(host.clientWidth, host.clientHeight, orbPixelRatio(devicePixelRatio, tier));
      host.dataset.orbPixels = `${canvas.width}x${canvas.height}`;
      frames.kick();
    };
    resize();
    const resizes = typeof ResizeObserver === "function" ? new ResizeObserver(resize) : null;
    resizes?.observe(host);

    // Hidden, minimised or covered windows report a hidden page; an orb scrolled or laid out
    // out of sight reports no intersection. Either way it stops drawing.
    const onVisibility = () => {
      visible = pageVisible();
      frames.kick();
    };
    document.addEventListener("visibilitychange", onVisibility);
    const sightings =
      typeof IntersectionObserver === "function"
        ? new IntersectionObserver((entries) => {
            const entry = entries[entries.length - 1];
            if (!entry) return;
            onScreen = entry.isIntersecting;
            frames.kick();
          })
        : null;
    sightings?.observe(host);

    return () => {
      frames.stop();
      if (loop.current === frames) loop.current = null;
      document.removeEventListener("visibilitychange", onVisibility);
      sightings?.disconnect();
      resizes?.disconnect();
      renderer.dispose();
      canvas.remove();
    };
  }, [isDark]);

  return <div ref={container} class={className} style={{ width: "100%", height: "100%" }} />;
}

export default VoiceAuroraOrbCanvas;
