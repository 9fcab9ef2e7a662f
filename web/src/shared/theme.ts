export type AppliedTheme = "dark" | "light";

/** The theme the page shows, as the document's theme attribute says (set before first paint). */
export function currentTheme(): AppliedTheme {
  if (typeof document === "undefined") return "dark";
  return document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark";
}
