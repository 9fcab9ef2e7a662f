import { Icon } from "../../shared/Icon";
import { shortcutSymbols } from "./shortcutSymbols";

export interface ShortcutCardProps {
  title: string;
  description: string;
  label: string;
  ok: boolean | null;
  activeLabel: string | null;
  capturing: boolean;
  onToggleCapture: () => void;
  onReset: () => void;
  resetDisabled: boolean;
  onClear?: () => void;
  disabled: boolean;
  testId: string;
}

/** The warning under a shortcut that could not be bound as configured, or null. */
export function bindWarning(
  props: Pick<ShortcutCardProps, "ok" | "capturing" | "disabled" | "label" | "activeLabel">,
): string | null {
  if (props.ok !== false || props.capturing || props.disabled) return null;
  if (props.activeLabel) {
    return `${shortcutSymbols(props.label)} is held by the desktop or another app, so ${shortcutSymbols(props.activeLabel)} is standing in for now. Your choice is saved and will re-bind when it frees up, or record a different combo.`;
  }
  return "That shortcut couldn’t bind. It may already be in use by the desktop or another app. Pick a different one.";
}

export function ShortcutCard(props: ShortcutCardProps) {
  const keyCap = props.capturing
    ? "Press keys…"
    : props.disabled
      ? "Off"
      : shortcutSymbols(props.label);
  const warning = bindWarning(props);
  return (
    <section class="mw-settings-section" data-testid={props.testId}>
      <h3 class="mw-section-heading">{props.title}</h3>
      <p class="mw-dim">{props.description}</p>
      <div class="mw-glass mw-row mw-shortcut-row">
        <span class="mw-grow">Current shortcut</span>
        <kbd
          class={`mw-keycap${props.capturing ? " mw-keycap-capturing" : ""}`}
          data-testid={`${props.testId}-keys`}
        >
          {keyCap}
        </kbd>
      </div>
      <div class="mw-row mw-button-row">
        <button
          type="button"
          class="mw-ghost mw-small-button"
          data-testid={`${props.testId}-record`}
          onClick={props.onToggleCapture}
        >
          {props.capturing ? "Cancel" : "Record shortcut"}
        </button>
        <button
          type="button"
          class="mw-ghost mw-small-button"
          title="Reset to the default shortcut"
          disabled={props.resetDisabled}
          data-testid={`${props.testId}-reset`}
          onClick={props.onReset}
        >
          <Icon name="rotate" /> Reset
        </button>
        {props.onClear && (
          <button
            type="button"
            class="mw-ghost mw-small-button"
            title="Turn this shortcut off"
            disabled={props.disabled}
            data-testid={`${props.testId}-off`}
            onClick={props.onClear}
          >
            Off
          </button>
        )}
      </div>
      {props.capturing && <p class="mw-dim">Press any key combination now (Esc to cancel).</p>}
      {warning && (
        <p class="mw-amber" data-testid={`${props.testId}-warning`}>
          {warning}
        </p>
      )}
    </section>
  );
}
