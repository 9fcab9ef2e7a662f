import { Icon, type IconName } from "../../shared/Icon";

export interface Choice<T extends string> {
  value: T;
  label: string;
  icon?: IconName;
  testId?: string;
}

export interface ChoiceRowProps<T extends string> {
  choices: ReadonlyArray<Choice<T>>;
  /** The chosen value: its chip shows pressed. */
  value: T;
  onChoose: (value: T) => void;
}

/** A row of option chips for one setting, one chip a possible value. */
export function ChoiceRow<T extends string>({ choices, value, onChoose }: ChoiceRowProps<T>) {
  return (
    <div class="mw-chip-row">
      {choices.map((choice) => {
        const active = choice.value === value;
        return (
          <button
            type="button"
            key={choice.value}
            class={active ? "mw-chip mw-option" : "mw-ghost mw-option"}
            aria-pressed={active}
            data-testid={choice.testId}
            onClick={() => onChoose(choice.value)}
          >
            {choice.icon && <Icon name={choice.icon} />} {choice.label}
          </button>
        );
      })}
    </div>
  );
}
