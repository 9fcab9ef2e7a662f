// @vitest-environment happy-dom
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { render } from "preact";
import { describe, expect, it } from "vitest";
import { LiquidGlass } from "../src/shared/LiquidGlass";

// Every moving or see-through thing the style sheet draws must have its off switch: the
// reduced-motion and reduced-transparency preferences, and the software drawing tier, on which
// every frame of an endless animation is painted by the CPU.

interface Rule {
  selectors: string[];
  body: string;
  /** The at-rule preludes around the rule, outermost first. */
  context: string[];
}

const stylesDir = join(__dirname, "..", "src", "styles");

function parseRules(css: string, context: string[] = []): Rule[] {
  const rules: Rule[] = [];
  let i = 0;
  while (i < css.length) {
    const open = css.indexOf("{", i);
    if (open < 0) break;
    const prelude = css.slice(i, open).trim();
    let depth = 1;
    let j = open + 1;
    while (j < css.length && depth > 0) {
      if (css[j] === "{") depth += 1;
      else if (css[j] === "}") depth -= 1;
      j += 1;
    }
    const inner = css.slice(open + 1, j - 1);
    if (prelude.startsWith("@keyframes")) {
      // frames, not selectors
    } else if (prelude.startsWith("@")) {
      rules.push(...parseRules(inner, [...context, prelude]));
    } else {
      const selectors = prelude
        .split(",")
        .map((s) => s.replace(/\s+/g, " ").trim())
        .filter(Boolean);
      rules.push({ selectors, body: inner, context });
    }
    i = j;
  }
  return rules;
}

function allRules(): Rule[] {
  return readdirSync(stylesDir)
    .filter((name) => name.endsWith(".css"))
    .flatMap((name) =>
      parseRules(readFileSync(join(stylesDir, name), "utf8").replace(/\/\*[\s\S]*?\*\//g, "")),
    );
}

function declaration(body: string, property: string): string | null {
  const found = new RegExp(`(?:^|[;\\s])${property}\\s*:\\s*([^;]+)`).exec(body);
  return found ? found[1]!.trim() : null;
}

/** The element a selector draws: the classes of its last compound, each with its pseudo-element. */
function subjects(selector: string): string[] {
  const last = selector.split(/\s*[ >+~]\s*(?![^(]*\))/).pop() ?? "";
  const pseudo = /::?(before|after)\b/.exec(last)?.[1] ?? "";
  const classes = [...last.replace(/\([^)]*\)/g, "").matchAll(/\.([\w-]+)/g)].map((m) => m[1]!);
  return classes.map((c) => (pseudo ? `${c}::${pseudo}` : c));
}

const rules = allRules();
const inMedia = (rule: Rule, feature: string) => rule.context.some((c) => c.includes(feature));
const plain = (rule: Rule) =>
  rule.context.length === 0 &&
  rule.selectors.every((s) => !s.startsWith('[data-render-tier="software"]'));

function animated(endlessOnly: boolean): string[] {
  const found = new Set<string>();
  for (const rule of rules.filter(plain)) {
    const value = declaration(rule.body, "animation") ?? declaration(rule.body, "animation-name");
    if (!value || value === "none") continue;
    if (endlessOnly && !/infinite/.test(value)) continue;
    for (const selector of rule.selectors) for (const s of subjects(selector)) found.add(s);
  }
  return [...found].sort();
}

function covered(pick: (rule: Rule) => boolean, property: string, value: RegExp): Set<string> {
  const found = new Set<string>();
  for (const rule of rules.filter(pick)) {
    const set = declaration(rule.body, property);
    if (!set || !value.test(set)) continue;
    for (const selector of rule.selectors) for (const s of subjects(selector)) found.add(s);
  }
  return found;
}

/** The glass in every look: its layers combine classes, so a rule on one of an element's
    classes reaches the others' filters too. */
function glassElements(): string[][] {
  const host = document.createElement("div");
  const looks: string[][] = [];
  for (const finish of ["gloss", "matte"] as const)
    for (const blur of ["none", "sm", "md", "lg", "xl"] as const) {
      render(
        <LiquidGlass refraction="strong" glowIntensity="md" finish={finish} blurIntensity={blur}>
          x
        </LiquidGlass>,
        host,
      );
      for (const element of host.querySelectorAll<HTMLElement>("*")) {
        const inline = /backdrop-filter/.test(element.getAttribute("style") ?? "");
        looks.push([...element.classList, ...(inline ? ["(inline backdrop filter)"] : [])]);
      }
    }
  render(null, host);
  return looks;
}

/** Classes of elements whose backdrop is filtered, by the style sheet or inline by the glass;
    `off` gains the classes that share an element with a class it holds. */
function backdropFiltered(off: Set<string>): string[] {
  const found = new Set<string>();
  for (const rule of rules.filter(plain)) {
    const value =
      declaration(rule.body, "backdrop-filter") ??
      declaration(rule.body, "-webkit-backdrop-filter");
    if (!value || value === "none") continue;
    for (const selector of rule.selectors) for (const s of subjects(selector)) found.add(s);
  }
  for (const classes of glassElements()) {
    const inline = classes.includes("(inline backdrop filter)");
    const named = classes.filter((c) => !c.startsWith("("));
    if (inline) for (const c of named) found.add(c);
    if (named.some((c) => off.has(c))) for (const c of named) off.add(c);
  }
  return [...found].sort();
}

describe("the style sheet's off switches", () => {
  it("finds what it checks", () => {
    expect(animated(true)).toEqual(expect.arrayContaining(["mw-cloud", "mw-float-pill"]));
    expect(backdropFiltered(new Set())).toEqual(
      expect.arrayContaining(["mw-glass", "cldm-liquid-glass-bend"]),
    );
  });

  it.each([
    {
      what: "reduced motion stops every animation",
      moving: (_off: Set<string>) => animated(false),
      off: covered((r) => inMedia(r, "prefers-reduced-motion"), "animation", /^none/),
    },
    {
      what: "the software tier stills every endless animation",
      moving: (_off: Set<string>) => animated(true),
      off: covered(
        (r) => r.selectors.every((s) => s.startsWith('[data-render-tier="software"]')),
        "animation",
        /^none/,
      ),
    },
    {
      what: "reduced transparency drops every backdrop filter",
      moving: backdropFiltered,
      off: covered((r) => inMedia(r, "prefers-reduced-transparency"), "backdrop-filter", /^none/),
    },
  ])("$what", ({ moving, off }) => {
    expect(moving(off).filter((subject) => !off.has(subject))).toEqual([]);
  });
});

describe("scrollbars", () => {
  // WebKitGTK's overlay scrollbars fade out for seconds after every change, repainting what lies
  // under them on each frame. The page draws its own; `scrollbar-width` would bring theirs back.
  it("are the page's own, on every scroller", () => {
    const setting = rules.filter((rule) => declaration(rule.body, "scrollbar-width") !== null);
    expect(setting.map((rule) => rule.selectors.join(", "))).toEqual([]);
    const own = rules.filter((rule) => rule.selectors.includes("::-webkit-scrollbar"));
    expect(own.map((rule) => declaration(rule.body, "width"))).toEqual(["8px"]);
  });
});
