import { describe, expect, it, vi } from "vitest";
import {
  applyCardAction,
  applyCardSources,
  applyCardText,
  cardHideDelayMs,
  createHideTimer,
  initialCardModel,
  type CardModel,
} from "../../src/features/card/cardState";

const source = (n: number) => ({
  title: `T${n}`,
  url: `https://s${n}.org`,
  domain: `s${n}.org`,
  snippet: "",
});

function apply(m: CardModel, ...steps: Array<(m: CardModel) => CardModel | null>): CardModel {
  for (const step of steps) m = step(m) ?? m;
  return m;
}

describe("card entries", () => {
  it("streams one assistant line in place", () => {
    const m = apply(
      initialCardModel(),
      (m) => applyCardText(m, { role: "assistant", text: "Hel", partial: true }),
      (m) => applyCardText(m, { role: "assistant", text: "Hello", partial: false }),
    );
    expect(m.entries).toEqual([
      { id: 1, kind: "line", role: "assistant", text: "Hello", partial: false },
    ]);
  });

  it("ignores blank text", () => {
    expect(applyCardText(initialCardModel(), { role: "user", text: "  \n" })).toBeNull();
  });

  it("clears the sources when a new answer starts, not while it streams", () => {
    const m = apply(
      initialCardModel(),
      (m) => applyCardSources(m, { sources: [source(1)] }),
      (m) => applyCardText(m, { role: "user", text: "Hi" }),
    );
    expect(m.sources).toHaveLength(1);
    const answered = applyCardText(m, { role: "assistant", text: "Yes", partial: true })!;
    expect(answered.sources).toEqual([]);
    const withSources = applyCardSources(answered, { sources: [source(2)] })!;
    const more = applyCardText(withSources, { role: "assistant", text: "Yes and", partial: true })!;
    expect(more.sources).toHaveLength(1);
  });

  it("keeps the last 18 entries and the first six sources", () => {
    let m = initialCardModel();
    for (let i = 0; i < 25; i++) m = applyCardText(m, { role: "user", text: `q${i}` })!;
    expect(m.entries).toHaveLength(18);
    expect(m.entries[0]).toMatchObject({ text: "q7", id: 8 });
    m = applyCardSources(m, { sources: Array.from({ length: 7 }, (_, i) => source(i)) })!;
    expect(m.sources.map((s) => s.title)).toEqual(["T0", "T1", "T2", "T3", "T4", "T5"]);
    expect(applyCardSources(m, { sources: [] })).toBeNull();
  });

  it("updates an action in place and ignores one without a label", () => {
    let m = applyCardAction(initialCardModel(), {
      id: "a1",
      label: "Searching",
      status: "running",
    })!;
    m = applyCardAction(m, { id: "a1", label: "Searched", status: "done" })!;
    expect(m.entries).toEqual([
      { id: 1, kind: "action", actionId: "a1", label: "Searched", status: "done" },
    ]);
    expect(applyCardAction(m, { id: "a1", label: "", status: "error" })).toBeNull();
  });
});

describe("hide timer", () => {
  it("hides 6 s after the end unless pinned; unpinning starts nothing", () => {
    vi.useFakeTimers();
    let pinned = false;
    const hide = vi.fn();
    const timer = createHideTimer({
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      hide,
      pinned: () => pinned,
    });
    timer.start();
    vi.advanceTimersByTime(cardHideDelayMs - 1);
    expect(hide).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(hide).toHaveBeenCalledTimes(1);

    pinned = true;
    timer.start();
    expect(timer.pending()).toBe(false);
    pinned = false;
    vi.advanceTimersByTime(cardHideDelayMs * 2);
    expect(hide).toHaveBeenCalledTimes(1);
    timer.start();
    timer.clear(); // showing again clears the pending timer
    vi.advanceTimersByTime(cardHideDelayMs * 2);
    expect(hide).toHaveBeenCalledTimes(1);
    vi.useRealTimers();
  });
});
