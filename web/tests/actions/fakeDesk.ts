import { vi } from "vitest";
import { installFakeBridge } from "../fakeBridge";
import { useActionGuide, usePaneOpener, type GuideOutcome } from "../../src/features/actions";

export interface DeskCall {
  name: string;
  args: unknown;
  at: number;
}

export type Handler = (args: Record<string, unknown>) => unknown;

/**
 * The desk as the runner sees it: every command answers null unless a handler says otherwise,
 * permissions are granted, and the clipboard is one text cell. Times are fake-clock milliseconds.
 */
export function installFakeDesk(handlers: Record<string, Handler> = {}) {
  const calls: DeskCall[] = [];
  // `clipboard` null: something other than text (a picture); `clipboardEmpty`: nothing at all.
  const state = { clipboard: "A" as string | null, clipboardEmpty: false, panes: [] as string[] };
  const defaults: Record<string, Handler> = {
    desk_check_accessibility_permission: () => true,
    desk_check_automation_permission: () => true,
    "plugin:clipboard|read_text": () => {
      if (state.clipboardEmpty) throw "the clipboard is empty";
      if (state.clipboard === null) throw "the clipboard holds no text";
      return state.clipboard;
    },
    "plugin:clipboard|write_text": (args) => {
      state.clipboard = String(args.text);
      state.clipboardEmpty = false;
      return null;
    },
    "plugin:clipboard|clear": () => {
      if (state.clipboard !== null) state.clipboardEmpty = true;
      return null;
    },
  };
  const start = Date.now();
  installFakeBridge((name, args) => {
    calls.push({ name, args, at: Date.now() - start });
    const handler = handlers[name] ?? defaults[name];
    return handler ? handler((args ?? {}) as Record<string, unknown>) : null;
  });
  usePaneOpener((kind) => state.panes.push(kind));
  return {
    calls,
    state,
    names: () => calls.map((call) => call.name),
    find: (name: string) => calls.filter((call) => call.name === name),
  };
}

export function target(overrides: Partial<GuideOutcome> = {}): GuideOutcome {
  return {
    x: 100,
    y: 200,
    label: "Target",
    source: "ax",
    precise: true,
    moved: true,
    clicked: false,
    inputBlocked: false,
    clickSkippedImprecise: false,
    ...overrides,
  };
}

/** A guide that answers from a table of queries; unknown queries find nothing. */
export function installGuide(answers: Record<string, GuideOutcome | null>) {
  const queries: Array<{ query: string; app: string | null; options: object }> = [];
  useActionGuide(async (query, app, options) => {
    queries.push({ query, app, options });
    return answers[query] ?? null;
  });
  return queries;
}

export async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  const result = promise.finally(() => {
    done = true;
  });
  // The caller reads the outcome once the clock has run; a rejection is not unhandled meanwhile.
  result.catch(() => undefined);
  while (!done) await vi.advanceTimersByTimeAsync(10);
  return result;
}
