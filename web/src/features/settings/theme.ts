import type { ThemeMode } from "../../foundation/settings";

const darkQuery = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  try {
    return typeof matchMedia === "function" && matchMedia(darkQuery).matches;
  } catch {
    return false;
  }
}

/** "dark" true, "light" false, anything else follows the system's colour-scheme preference. */
export function isDarkTheme(theme: ThemeMode | string | undefined): boolean {
  if (theme === "dark") return true;
  if (theme === "light") return false;
  return systemPrefersDark();
}

/** Sets the page root's theme attribute; nothing happens without a page. */
export function applyTheme(theme: ThemeMode | string | undefined): void {
  if (typeof document === "undefined") return;
  document.documentElement.setAttribute("data-theme", isDarkTheme(theme) ? "dark" : "light");
}

/** Calls `onChange` whenever the system switches between dark and light; returns the stop. */
export function watchSystemTheme(onChange: () => void): () => void {
  if (typeof matchMedia !== "function") return () => {};
  let query: MediaQueryList;
  try {
    query = matchMedia(darkQuery);
  } catch {
    return () => {};
  }
  const listener = () => onChange();
  query.addEventListener?.("change", listener);
  return () => query.removeEventListener?.("change", listener);
}
