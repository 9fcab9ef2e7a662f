// Shortcuts are stored as words joined by "+" ("CommandOrControl+Alt+Z") and shown with the key
// names printed on a PC keyboard. On this desktop "CommandOrControl" grabs Ctrl and "Command"
// grabs the Super (logo) key, so the labels say what the user actually has to press.

const replacements: ReadonlyArray<readonly [RegExp, string]> = [
  [/\b(CommandOrControl|CmdOrCtrl|CommandOrCtrl|CmdOrControl)\b/gi, "Ctrl"],
  [/\b(Command|Cmd|Super|Meta)\b/gi, "Super"],
  [/\b(Control|Ctrl)\b/gi, "Ctrl"],
  [/\b(Option|Alt)\b/gi, "Alt"],
  [/\bShift\b/gi, "Shift"],
];

/** "CommandOrControl+Alt+Z" -> "Ctrl+Alt+Z", "Command+K" -> "Super+K". */
export function shortcutSymbols(combination: string): string {
  let text = combination;
  for (const [pattern, name] of replacements) text = text.replace(pattern, name);
  return text
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .join("+");
}

/** The parts of a key event that `comboFromKeyEvent` reads. */
export interface KeyEventLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

function keyFromCode(code: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1] ?? null;
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1] ?? null;
  if (code === "Space") return "Space";
  match = /^F([1-9]|1[0-9]|20)$/.exec(code);
  if (match) return code;
  return null;
}

/**
 * The combination a key press stands for, or null when it is none: the held modifiers in the
 * order Command, Control, Alt, Shift, then the key from its physical code (so a layout that puts
 * another letter on the Z key still gives Z). A key without a modifier counts only for F1-F20.
 */
export function comboFromKeyEvent(event: KeyEventLike): string | null {
  const key = keyFromCode(event.code);
  if (key === null) return null;
  const parts: string[] = [];
  if (event.metaKey) parts.push("Command");
  if (event.ctrlKey) parts.push("Control");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (parts.length === 0 && !/^F\d+$/.test(key)) return null;
  parts.push(key);
  return parts.join("+");
}
