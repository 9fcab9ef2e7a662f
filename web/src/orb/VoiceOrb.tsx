import type { ComponentType } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import { appEvents, useAppEvent } from "../foundation/events";
import type { AssistantMode } from "../foundation/records";
import { prefersReducedMotion, supportsWebGl } from "./capabilities";
import { outerGlowImage } from "./outerGlow";
import { usePrefersDark } from "./usePrefersDark";
import type { VoiceAuroraOrbCanvasProps } from "./VoiceAuroraOrbCanvas";

export interface VoiceOrbProps {
  mode: AssistantMode;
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

/**
 * The animated orb, following the audio level the app announces on every animation frame while
 * someone speaks. Only this component renders again for a level, not the page around the orb.
 */
function LevelFollowingCanvas({
  Canvas,
  mode,
  isDark,
}: {
  Canvas: OrbCanvas;
  mode: AssistantMode;
  isDark: boolean;
}) {
  const [level, setLevel] = useState(0);
  useAppEvent(appEvents.audio, ({ payload }) => {
    const next = Number(payload?.level);
    setLevel(Number.isFinite(next) ? Math.min(1, Math.max(0, next)) : 0);
  });
  return <Canvas state={mode} audioLevel={level} isDark={isDark} />;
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
          <LevelFollowingCanvas Canvas={Canvas} mode={mode} isDark={dark} />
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
