import type { ComponentType } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import type { AssistantMode } from "../foundation/records";
import { prefersReducedMotion, supportsWebGl } from "./capabilities";
import { outerGlowImage } from "./outerGlow";
import { usePrefersDark } from "./usePrefersDark";
import type { VoiceAuroraOrbCanvasProps } from "./VoiceAuroraOrbCanvas";

export interface VoiceOrbProps {
  mode: AssistantMode;
  /** 0..1 */
  level?: number;
  /** Points. */
  size?: number;
  /** Absent: the system colour-scheme preference. */
  isDark?: boolean;
  onPressStart?: () => void;
  onPressEnd?: () => void;
  showGlow?: boolean;
  interactive?: boolean;
  className?: string;
}

type OrbCanvas = ComponentType<VoiceAuroraOrbCanvasProps>;

// One load for every orb of the page; a failed load leaves the fallback disc in place.
let orbCanvasLoad: Promise<OrbCanvas | null> | null = null;
function loadOrbCanvas(): Promise<OrbCanvas | null> {
  orbCanvasLoad ??= import("./VoiceAuroraOrbCanvas").then(
    (module) => module.VoiceAuroraOrbCanvas,
    () => null,
  );
  return orbCanvasLoad;
}

export function OrbFallback() {
  return <div class="mw-orb-fallback mw-orb-breathe" aria-hidden="true" />;
}

/** The outer glow, blurred once into an image (see outerGlow.ts). */
function OuterGlow({ size, active }: { size: number; active: boolean }) {
  const image = useMemo(() => outerGlowImage(size), [size]);
  return (
    <div
      class="mw-orb-glow-outer"
      style={{
        opacity: active ? 0.95 : 0.7,
        borderImageSource: image ? `url("${image}")` : "none",
      }}
      aria-hidden="true"
    />
  );
}

function useOrbCanvas(enabled: boolean): OrbCanvas | null {
  const [canvas, setCanvas] = useState<OrbCanvas | null>(null);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    void loadOrbCanvas().then((loaded) => {
      if (live && loaded) setCanvas(() => loaded);
    });
    return () => {
      live = false;
    };
  }, [enabled]);
  return canvas;
}

export function VoiceOrb({
  mode,
  level = 0,
  size = 216,
  isDark,
  onPressStart,
  onPressEnd,
  showGlow = true,
  interactive = true,
  className,
}: VoiceOrbProps) {
  // Decided once per orb.
  const [useWebGl] = useState(() => !prefersReducedMotion() && supportsWebGl());
  const prefersDark = usePrefersDark();
  const dark = isDark ?? prefersDark;
  const Canvas = useOrbCanvas(useWebGl);
  const active = mode === "listening" || mode === "speaking";

  const content = (
    <>
      {showGlow && (
        <>
          <OuterGlow size={size} active={active} />
          <div class={`mw-orb-glow-inner${active ? " mw-orb-breathe" : ""}`} aria-hidden="true" />
        </>
      )}
      <div class="mw-orb-body">
        {useWebGl && Canvas ? (
          <Canvas state={mode} audioLevel={level} isDark={dark} />
        ) : (
          <OrbFallback />
        )}
      </div>
    </>
  );

  const rootClass = ["mw-orb", className].filter(Boolean).join(" ");
  const box = { width: `${size}px`, height: `${size}px` };
  if (interactive) {
    return (
      <button
        type="button"
        class={rootClass}
        style={box}
        aria-label="Hold to talk"
        data-mode={mode}
        onPointerDown={() => onPressStart?.()}
        onPointerUp={() => onPressEnd?.()}
        onPointerLeave={() => onPressEnd?.()}
      >
        {content}
      </button>
    );
  }
  return (
    <div class={`${rootClass} mw-orb-static`} style={box} aria-hidden="true" data-mode={mode}>
      {content}
    </div>
  );
}
