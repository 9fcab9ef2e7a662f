// Joins class lists; where two utility classes set the same property the later one wins, so a
// caller's classes can override a component's defaults.

const propertyGroups = [
  "px",
  "py",
  "pt",
  "pb",
  "pl",
  "pr",
  "p",
  "mx",
  "my",
  "mt",
  "mb",
  "ml",
  "mr",
  "m",
  "w",
  "h",
  "min-w",
  "min-h",
  "max-w",
  "max-h",
  "bg",
  "rounded",
  "gap",
  "opacity",
  "z",
  "shadow",
  "border",
  "inset",
  "top",
  "left",
  "right",
  "bottom",
];

function groupOf(name: string): string | null {
  const bare = name.replace(/^.*:/, "");
  const variant = name.slice(0, name.length - bare.length);
  for (const group of propertyGroups) {
    if (bare === group || bare.startsWith(`${group}-`)) {
      const rest = bare.slice(group.length + 1);
      // "border" alone and "border-2" are widths; "border-white" a colour: keep them apart
      if (group === "border" && rest !== "" && !/^\d/.test(rest)) return `${variant}border-color`;
      return variant + group;
    }
  }
  return null;
}

export function mergeClasses(...lists: Array<string | false | null | undefined>): string {
  const names = lists
    .filter((list): list is string => typeof list === "string" && list.trim() !== "")
    .flatMap((list) => list.trim().split(/\s+/));
  const kept: string[] = [];
  for (const [index, name] of names.entries()) {
    const group = groupOf(name);
    const later = names.slice(index + 1);
    if (later.includes(name)) continue;
    if (group !== null && later.some((other) => groupOf(other) === group)) continue;
    kept.push(name);
  }
  return kept.join(" ");
}
