import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installPageTooltips, tipDelayMs, tipPosition } from "../../src/shared/pageTooltips";

let undo: () => void = () => undefined;
const tip = () => document.querySelector<HTMLElement>('[data-testid="page-tooltip"]')!;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  document.body.innerHTML = `
    <button id="stop" title="Stop Ravo">Stop</button>
    <button id="icon" title="Switch to light"><svg></svg></button>
    <input id="entry" />`;
  undo = installPageTooltips();
});
afterEach(() => {
  undo();
  vi.useRealTimers();
  document.body.innerHTML = "";
});

function over(element: Element, from: Element | null = null) {
  element.dispatchEvent(new MouseEvent("pointerover", { bubbles: true, relatedTarget: from }));
}
function out(element: Element, to: Element | null) {
  element.dispatchEvent(new MouseEvent("pointerout", { bubbles: true, relatedTarget: to }));
}

describe("page tooltips", () => {
  it("take every title before the engine can show it, keeping the accessible name", async () => {
    const icon = document.getElementById("icon")!;
    const stop = document.getElementById("stop")!;
    expect(document.querySelectorAll("[title]")).toHaveLength(0);
    expect(stop.dataset.tip).toBe("Stop Ravo");
    expect(stop.hasAttribute("aria-label")).toBe(false);
    expect(icon.getAttribute("aria-label")).toBe("Switch to light");
    // A title set later on an element in place, as a re-render does, is taken at once and
    // renames an icon button.
    icon.setAttribute("title", "Switch to dark");
    await settle();
    expect(icon.hasAttribute("title")).toBe(false);
    expect(icon.getAttribute("aria-label")).toBe("Switch to dark");
    // An element put in later keeps its title (its accessible name) until the pointer comes
    // over it or anything inside it; the engine reads titles only after that event.
    const late = document.createElement("button");
    late.title = "Later";
    const inner = document.createElement("svg");
    late.appendChild(inner);
    document.body.appendChild(late);
    await settle();
    expect(late.title).toBe("Later");
    over(inner);
    expect(late.hasAttribute("title")).toBe(false);
    expect(late.dataset.tip).toBe("Later");
    expect(late.getAttribute("aria-label")).toBe("Later");
  });

  it("show after a pause, never take the pointer, and go when the pointer leaves", () => {
    vi.useFakeTimers();
    const stop = document.getElementById("stop")!;
    over(stop);
    expect(tip().style.display).toBe("none");
    vi.advanceTimersByTime(tipDelayMs);
    expect(tip().style.display).toBe("block");
    expect(tip().textContent).toBe("Stop Ravo");
    expect(tip().style.pointerEvents).toBe("none");
    out(stop, document.getElementById("entry"));
    expect(tip().style.display).toBe("none");
  });

  it.each([
    [
      "its element goes away",
      async (stop: HTMLElement) => {
        stop.remove();
        await settle();
      },
    ],
    [
      "the user clicks",
      async () => {
        window.dispatchEvent(new MouseEvent("pointerdown"));
      },
    ],
    [
      "the user types",
      async () => {
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
      },
    ],
  ])("hide when %s", async (_what, act) => {
    vi.useFakeTimers();
    const stop = document.getElementById("stop")!;
    over(stop);
    vi.advanceTimersByTime(tipDelayMs);
    expect(tip().style.display).toBe("block");
    vi.useRealTimers();
    await act(stop);
    expect(tip().style.display).toBe("none");
  });
});

describe("tipPosition", () => {
  const viewport = { width: 400, height: 300 };
  it.each([
    [
      "under its element, centred",
      { left: 100, top: 50, width: 80, height: 20 },
      { left: 90, top: 76 },
    ],
    [
      "kept inside the left edge",
      { left: 0, top: 50, width: 20, height: 20 },
      { left: 4, top: 76 },
    ],
    [
      "kept inside the right edge",
      { left: 390, top: 50, width: 10, height: 20 },
      { left: 296, top: 76 },
    ],
    [
      "over its element near the bottom",
      { left: 100, top: 270, width: 80, height: 20 },
      { left: 90, top: 240 },
    ],
  ])("%s", (_what, anchor, expected) => {
    expect(tipPosition(anchor, { width: 100, height: 24 }, viewport)).toEqual(expected);
  });
});
