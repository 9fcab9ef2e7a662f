import { useId } from "preact/hooks";
import { mergeClasses } from "./mergeClasses";

export interface NeoToggleProps {
  checked: boolean;
  /** Called with the new state, not as a toggle request. */
  onChange: (checked: boolean) => void;
  /** Accessible name of the switch. */
  label: string;
  className?: string;
  disabled?: boolean;
  testId?: string;
}

/** The switch control; its look lives in the style sheet under `neo-toggle-*`. */
export function NeoToggle({
  checked,
  onChange,
  label,
  className,
  disabled,
  testId,
}: NeoToggleProps) {
  const id = `neo-${useId().replace(/[^A-Za-z0-9_-]/g, "")}`;
  return (
    <div class={mergeClasses("neo-toggle-container", className)}>
      <input
        id={id}
        class="neo-toggle-input"
        type="checkbox"
        role="switch"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        data-testid={testId}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <label class="neo-toggle" for={id} aria-hidden="true">
        <span class="neo-toggle-grid" />
        <span class="neo-toggle-highlight" />
        <span class="neo-toggle-spectrum">
          <span class="neo-toggle-bar" />
          <span class="neo-toggle-bar" />
          <span class="neo-toggle-bar" />
          <span class="neo-toggle-bar" />
          <span class="neo-toggle-bar" />
        </span>
        <span class="neo-toggle-thumb">
          <span class="neo-toggle-ring" />
          <span class="neo-toggle-dash" />
          <span class="neo-toggle-pulse" />
        </span>
      </label>
    </div>
  );
}
