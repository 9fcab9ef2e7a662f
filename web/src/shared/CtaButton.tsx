import type { ComponentChildren, JSX } from "preact";
import { mergeClasses } from "./mergeClasses";

export type CtaButtonProps = Omit<JSX.HTMLAttributes<HTMLButtonElement>, "className"> & {
  children?: ComponentChildren;
  className?: string;
  circleClassName?: string;
  disabled?: boolean;
};

/** The primary pill button with its round arrow badge. */
export function CtaButton({ children, className, circleClassName, ...rest }: CtaButtonProps) {
  return (
    <button type="button" {...rest} class={mergeClasses("mw-cta mw-cta-kit", className)}>
      <span class="mw-cta-label">{children}</span>
      <span class={mergeClasses("mw-cta-circle", circleClassName)} aria-hidden="true">
        <svg viewBox="0 0 24 24" width="18" height="18">
          <path
            d="M5 12h14M13 6l6 6-6 6"
            fill="none"
            stroke="#fff"
            stroke-width="2.2"
            stroke-linecap="round"
            stroke-linejoin="round"
          />
        </svg>
      </span>
    </button>
  );
}
