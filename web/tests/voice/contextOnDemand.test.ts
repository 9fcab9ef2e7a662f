import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ContextOnDemand, contextRestMs } from "../../src/features/voice/contextOnDemand";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("ContextOnDemand", () => {
  it("makes a context when first held and closes it a moment after the last release", async () => {
    const made: Array<{ closed: boolean; close(): Promise<void> }> = [];
    const output = new ContextOnDemand(() => {
      const context = {
        closed: false,
        async close() {
          context.closed = true;
        },
      };
      made.push(context);
      return context;
    });
    expect(output.peek()).toBeNull();
    const first = output.hold();
    expect(output.hold()).toBe(first);
    output.release();
    await vi.advanceTimersByTimeAsync(contextRestMs);
    expect(first.closed).toBe(false);
    output.release();
    output.release(); // one too many changes nothing
    await vi.advanceTimersByTimeAsync(contextRestMs - 1);
    // Held again within the moment: the same context stays open.
    expect(output.hold()).toBe(first);
    output.release();
    await vi.advanceTimersByTimeAsync(contextRestMs);
    expect(first.closed).toBe(true);
    expect(output.peek()).toBeNull();
    expect(output.hold()).not.toBe(first);
    expect(made).toHaveLength(2);
  });
});
