export interface NeoToggleProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** Accessible name of the switch. */
  label: string;
  disabled?: boolean;
}

/** The switch control; its look lives in the style sheet under `neo-toggle-*`. */
export function NeoToggle({ checked, onChange, label, disabled }: NeoToggleProps) {
  return (
    <label class="neo-toggle-container">
      <input
        class="neo-toggle-input"
        type="checkbox"
        role="switch"
        aria-label={label}
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span class="neo-toggle" aria-hidden="true">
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
      </span>
    </label>
  );
}
