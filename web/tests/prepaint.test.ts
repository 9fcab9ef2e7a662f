import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isSmallWindowRoute, parseWindowRoute } from "../src/foundation/route";

// Runs the entry page's own inline script, exactly as it ships.
const html = readFileSync(resolve(import.meta.dirname, "../index.html"), "utf8");
const inlineScript = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? "";
const firstFrameStyle = /<style>([\s\S]*?)<\/style>/.exec(html)?.[1] ?? "";

function runPrePaint(stored: string | null, systemDark: boolean): string | null {
  localStorage.clear();
  if (stored !== null) localStorage.setItem("ravo-merrowin-settings", stored);
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: query === "(prefers-color-scheme: dark)" && systemDark,
  }));
  document.documentElement.removeAttribute("data-theme");
  new Function(inlineScript)();
  return document.documentElement.getAttribute("data-theme");
}

describe("pre-paint theme", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["nothing stored", null, false, "dark"],
    ["invalid JSON", "{oops", false, "dark"],
    ["stored null", "null", false, "dark"],
    ["no theme key", "{}", false, "dark"],
    ["empty theme", '{"theme":""}', false, "dark"],
    ["light whatever the system says", '{"theme":"light"}', true, "light"],
    ["dark whatever the system says", '{"theme":"dark"}', false, "dark"],
    ["system, system dark", '{"theme":"system"}', true, "dark"],
    ["system, system light", '{"theme":"system"}', false, "light"],
  ])("%s", (_name, stored, systemDark, theme) => {
    expect(runPrePaint(stored, systemDark)).toBe(theme);
  });

  it("paints the first frame in the sky's base tones", () => {
    expect(firstFrameStyle).toContain("#0a1322");
    expect(firstFrameStyle).toMatch(/html\[data-theme="light"\][\s\S]*#dceefb/);
  });

  it.each([
    ["", false],
    ["#/", false],
    ["#/settings", false],
    ["#/Overlay", false],
    ["#overlay", false],
    ["#/overlay", true],
    ["#/overlay?display=2", true],
    ["#/handle?side=left&offset=0.3", true],
    ["#/card", true],
  ])("marks %j transparent before the first paint: %s", (hash, transparent) => {
    history.replaceState(null, "", hash === "" ? location.pathname : hash);
    const root = document.documentElement;
    root.classList.remove("overlay-root");
    new Function(inlineScript)();
    // The same windows the router treats as small ones.
    expect(isSmallWindowRoute(parseWindowRoute(location.hash))).toBe(transparent);
    expect(root.classList.contains("overlay-root")).toBe(transparent);
    root.classList.remove("overlay-root");
  });

  it("paints the small windows' first frame transparent", () => {
    expect(firstFrameStyle).toMatch(
      /html\.overlay-root,\s*html\.overlay-root body\s*\{\s*background: transparent;/,
    );
  });

  it("runs the pre-paint script before any module script", () => {
    expect(html.indexOf("<script>")).toBeLessThan(html.indexOf('<script type="module"'));
  });
});
