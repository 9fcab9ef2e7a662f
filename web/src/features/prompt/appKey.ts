// The key under which the per-app history and the memory are kept: the last part of a window
// title such as "Inbox - Mail", which is usually the app's name.

const titleSeparator = /\s[-\u2014\u2013|]\s/;
const appKeyLimit = 48;
export const desktopAppKey = "desktop";

export function appKeyFromTitle(title?: string | null): string {
  if (typeof title !== "string" || title === "") return desktopAppKey;
  const pieces = title.split(titleSeparator);
  const last = pieces[pieces.length - 1]!;
  const chosen = (last === "" ? title : last).trim();
  // Cut by characters, not UTF-16 units, so a surrogate pair is never split.
  const key = Array.from(chosen).slice(0, appKeyLimit).join("");
  return key === "" ? desktopAppKey : key;
}
