// The answer model writes shortcuts in the Mac's terms (cmd+s saves, cmd+c copies). Here those
// shortcuts live on the Control key, so every modifier the model may write maps to the name the
// keyboard command takes. This table is the one place that mapping lives.

export const modifierNames: Readonly<Record<string, string>> = Object.freeze({
  cmd: "ctrl",
  command: "ctrl",
  "⌘": "ctrl",
  ctrl: "ctrl",
  control: "ctrl",
  opt: "alt",
  option: "alt",
  alt: "alt",
  shift: "shift",
});

/** "Cmd + Shift + T" becomes "ctrl+shift+t"; unknown modifiers and the key pass through. */
export function linuxCombo(combo: string): string {
  const parts = combo.split("+").map((part) => part.trim().toLowerCase());
  // "cmd++" names the plus key; the keyboard command reads that form itself.
  if (parts.some((part) => part === "")) return combo.trim();
  const key = parts.pop() ?? "";
  return [...parts.map((part) => modifierNames[part] ?? part), key].join("+");
}

export const pasteCombo = linuxCombo("cmd+v");
