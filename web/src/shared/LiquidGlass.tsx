import { h, type ComponentChildren, type JSX } from "preact";
import { useId } from "preact/hooks";
import { mergeClasses } from "./mergeClasses";

export type GlassShadow = "none" | "xs" | "sm" | "md" | "lg";
export type GlassGlow = "none" | "sm" | "md" | "lg";
export type GlassBlur = "none" | "sm" | "md" | "lg" | "xl";
export type GlassRefraction = "none" | "subtle" | "standard" | "strong";
export type GlassFinish = "gloss" | "matte";

export const refractionScale: Record<Exclude<GlassRefraction, "none">, number> = {
  subtle: 28,
  standard: 56,
  strong: 92,
};

export type LiquidGlassProps = Omit<JSX.HTMLAttributes<HTMLElement>, "className" | "as"> & {
  as?: string;
  shadowIntensity?: GlassShadow;
  glowIntensity?: GlassGlow;
  blurIntensity?: GlassBlur;
  refraction?: GlassRefraction;
  finish?: GlassFinish;
  borderRadius?: string | number;
  className?: string;
  style?: JSX.CSSProperties;
  children?: ComponentChildren;
};

/** A filter id made only of the characters an SVG reference accepts unescaped. */
export function glassFilterId(uniqueId: string): string {
  return `cldm-lg-${uniqueId.replace(/[^A-Za-z0-9_-]/g, "")}`;
}

/** The frosted glass surface: decoration layers beneath the caller's content. */
export function LiquidGlass({
  as = "div",
  shadowIntensity = "sm",
  glowIntensity = "none",
  blurIntensity = "md",
  refraction = "standard",
  finish = "gloss",
  borderRadius,
  className,
  style,
  children,
  ...rest
}: LiquidGlassProps) {
  const filterId = glassFilterId(useId());
  const radius =
    borderRadius === undefined
      ? undefined
      : typeof borderRadius === "number"
        ? `${borderRadius}px`
        : borderRadius;
  const layerStyle: JSX.CSSProperties = radius ? { borderRadius: radius } : {};
  const bendFilter = `url(#${filterId})`;
  return h(
    as,
    {
      ...rest,
      class: mergeClasses(
        "cldm-liquid-glass relative isolate",
        `cldm-shadow-${shadowIntensity}`,
        className,
      ),
      "data-blur": blurIntensity,
      "data-finish": finish,
      style: {
        ...(radius ? { borderRadius: radius } : {}),
        ...((style as object | undefined) ?? {}),
      },
    },
    glowIntensity !== "none" && (
      <span
        class={`cldm-liquid-glass-glow cldm-glow-${glowIntensity}`}
        style={layerStyle}
        aria-hidden="true"
      />
    ),
    <span
      class={`cldm-liquid-glass-frost cldm-frost-${finish}-${blurIntensity}`}
      style={layerStyle}
      aria-hidden="true"
    />,
    refraction !== "none" && (
      <span
        class="cldm-liquid-glass-bend"
        style={
          {
            ...layerStyle,
            backdropFilter: bendFilter,
            WebkitBackdropFilter: bendFilter,
          } as JSX.CSSProperties
        }
        aria-hidden="true"
      />
    ),
    <span
      class={`cldm-liquid-glass-rim cldm-rim-${finish}`}
      style={layerStyle}
      aria-hidden="true"
    />,
    refraction !== "none" && (
      <svg class="cldm-liquid-glass-defs" width="0" height="0" aria-hidden="true" focusable="false">
        <filter
          id={filterId}
          x="-20%"
          y="-20%"
          width="140%"
          height="140%"
          color-interpolation-filters="sRGB"
        >
          <feTurbulence
            type="fractalNoise"
            baseFrequency="0.006 0.006"
            numOctaves={2}
            seed={7}
            result="noise"
          />
          <feGaussianBlur in="noise" stdDeviation={2.2} result="soft" />
          <feDisplacementMap
            in="SourceGraphic"
            in2="soft"
            scale={refractionScale[refraction]}
            xChannelSelector="R"
            yChannelSelector="G"
          />
        </filter>
      </svg>
    ),
    <div class="cldm-liquid-glass-content">{children}</div>,
  );
}
