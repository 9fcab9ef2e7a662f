// The texts the assistant says or shows were first written for a desktop with a system-wide
// privacy panel. Here the user acts in Merrowin's own settings and the desktop is Linux, so every
// such text passes through this one table before it is shown, spoken or sent to the model.

export interface WordingRule {
  from: string;
  to: string;
}

export const linuxWordings: readonly WordingRule[] = Object.freeze([
  {
    from: "in System Settings (Privacy & Security → Automation)",
    to: "in Merrowin's settings (Access tab)",
  },
  { from: "in System Settings", to: "in Merrowin's settings" },
  { from: "System Settings", to: "Merrowin's settings" },
  // After a full stop the replacement starts a sentence.
  { from: ". macOS blocked me", to: ". The desktop blocked me" },
  { from: "macOS blocked me", to: "the desktop blocked me" },
  { from: "on their Mac", to: "on their computer" },
  { from: "on your Mac", to: "on your computer" },
  { from: "cursor on macOS", to: "cursor on Linux" },
  // A stray blank before a full stop in two of the original texts.
  { from: "I couldn't do that . Turn", to: "I couldn't do that. Turn" },
  { from: "I can't see your screen yet . Turn", to: "I can't see your screen yet. Turn" },
]);

/** The text with every rule applied in table order; longer phrases come before their parts. */
export function linuxWording(text: string): string {
  let result = text;
  for (const rule of linuxWordings) result = result.split(rule.from).join(rule.to);
  return result;
}
