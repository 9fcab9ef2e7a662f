import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ContextOnDemand,
  RestingContext,
  contextRestMs,
} from "../../src/features/voice/restingContext";

// A context whose suspend and resume take as long as the test says.
class SlowContext {
  state: AudioContextState = "running";
  log: string[] = [];
  private finish: Array<() => void> = [];
  resume() {
    return this.change("running");
  }
  suspend() {
    return this.change("suspended");
  }
  done() {
    this.finish.shift()?.();
  }
  private change(to: AudioContextState) {
    this.log.push(to);
    return new Promise<void>((resolve) => {
      this.finish.push(() => {
        this.state = to;
        resolve();
      });
    });
  }
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("RestingContext", () => {
  it("rests a new context a moment after it was made, unless held", async () => {
    const idle = new SlowContext();
    new RestingContext(idle);
    const held = new SlowContext();
    void new RestingContext(held).hold();
    await vi.advanceTimersByTimeAsync(contextRestMs);
    expect(idle.log).toEqual(["suspended"]);
    expect(held.log).toEqual([]);
  });

  it("stays running while any holder is left, and a hold in the moment keeps it running", async () => {
    const context = new SlowContext();
    const rest = new RestingContext(context);
    void rest.hold();
    void rest.hold();
    rest.release();
    await vi.advanceTimersByTimeAsync(contextRestMs);
    expect(context.log).toEqual([]);
    rest.release();
    rest.release(); // one too many changes nothing
    await vi.advanceTimersByTimeAsync(contextRestMs - 1);
    void rest.hold();
    await vi.advanceTimersByTimeAsync(contextRestMs);
    expect(context.log).toEqual([]);
  });

  it("a hold during a suspend waits for it and then resumes", async () => {
    const context = new SlowContext();
    const rest = new RestingContext(context);
    await vi.advanceTimersByTimeAsync(contextRestMs);
    expect(context.log).toEqual(["suspended"]);
    let resumed = false;
    void rest.hold().then(() => (resumed = true));
    await settle();
    expect(context.log).toEqual(["suspended"]);
    context.done();
    await settle();
    expect(context.log).toEqual(["suspended", "running"]);
    expect(resumed).toBe(false);
    context.done();
    await settle();
    expect(resumed).toBe(true);
    expect(context.state).toBe("running");
  });

  it("asks nothing more of a context it was told to forget", async () => {
    const context = new SlowContext();
    const rest = new RestingContext(context);
    rest.forget();
    await vi.advanceTimersByTimeAsync(contextRestMs);
    expect(context.log).toEqual([]);
  });
});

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
