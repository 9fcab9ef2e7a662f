import { useEffect, useRef } from "preact/hooks";
import type { AssistantMode } from "../foundation/records";
import { initialOrbMotion, orbUniforms, stepOrbMotion } from "./orbMotion";
import { OrbRenderer, orbPixelRatio } from "./orbRenderer";

export interface VoiceAuroraOrbCanvasProps {
  state: AssistantMode;
  audioLevel: number;
  isDark: boolean;
  className?: string;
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

    const resize = () => renderer.resize(host.clientWidth, host.clientHeight, orbPixelRatio());
    resize();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(resize) : null;
    observer?.observe(host);

    let motion = initialOrbMotion();
    const started = performance.now();
    let previous = started;
    let frame = requestAnimationFrame(function tick(now: number) {
      motion = stepOrbMotion(
        motion,
        latest.current.state,
        latest.current.audioLevel,
        (now - previous) / 1000,
      );
      previous = now;
      renderer.draw(orbUniforms(motion), (now - started) / 1000);
      frame = requestAnimationFrame(tick);
    });

    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
      renderer.dispose();
      canvas.remove();
    };
  }, [isDark]);

  return <div ref={container} class={className} style={{ width: "100%", height: "100%" }} />;
}

export default VoiceAuroraOrbCanvas;
