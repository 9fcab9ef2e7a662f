import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildDiagnosticsReport } from "../../src/foundation/diagnostics";
import {
  loadLocalHistory,
  localHistoryFileName,
  localHistoryWritesSettled,
  resetLocalHistory,
  saveLocalHistory,
  type HistoryFiles,
} from "../../src/features/backend/localHistory";

/** A folder in memory with the plugin's rules: renames never replace, writes replace whole. */
function memoryFolder(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const state = { writes: [] as string[], failWrites: false, failRename: false };
  const ops: HistoryFiles = {
    exists: async (path) => files.has(path),
    size: async (path) => new TextEncoder().encode(files.get(path) ?? "").length,
    read: async (path) => {
      const text = files.get(path);
      if (text === undefined) throw new Error("missing");
      return text;
    },
    write: async (path, contents) => {
      if (state.failWrites) throw new Error("disk full");
      state.writes.push(contents);
      files.set(path, contents);
    },
    rename: async (path, newPath) => {
      if (state.failRename || files.has(newPath)) throw new Error("cannot rename");
      files.set(newPath, files.get(path) ?? "");
      files.delete(path);
    },
  };
  return { ops, files, state };
}

const at = Date.UTC(2026, 11, 16, 14, 2, 3, 123);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("loading the per-app history file", () => {
  it("gives an empty object when there is no file", async () => {
    resetLocalHistory(memoryFolder().ops);
    expect(await loadLocalHistory()).toEqual({});
  });

  it("loads a stored object", async () => {
    const stored = { Terminal: [{ role: "user", text: "ls?" }] };
    resetLocalHistory(memoryFolder({ [localHistoryFileName]: JSON.stringify(stored) }).ops);
    expect(await loadLocalHistory()).toEqual(stored);
  });

  it.each([
    ["random bytes", "\u0000\ufffd\u0007garbage\ufffd{"],
    ["a half-written object", '{"Terminal":[{"role":"us'],
    ["a list", "[1,2]"],
    ["a number", "42"],
  ])("sets %s aside and reports it", async (_name, contents) => {
    const folder = memoryFolder({ [localHistoryFileName]: contents });
    resetLocalHistory(folder.ops, () => at);
    expect(await loadLocalHistory()).toEqual({});
    const aside = `${localHistoryFileName}.corrupt-20261216T140203123Z`;
    expect(folder.files.get(aside)).toBe(contents);
    expect(folder.files.has(localHistoryFileName)).toBe(false);
    expect(await buildDiagnosticsReport()).toContain(`kept as ${aside}`);
  });

  it("sets a file over 8 MiB aside without reading it", async () => {
    const folder = memoryFolder({ [localHistoryFileName]: "x".repeat(9 * 1024 * 1024) });
    const read = vi.spyOn(folder.ops, "read");
    resetLocalHistory(folder.ops, () => at);
    expect(await loadLocalHistory()).toEqual({});
    expect(read).not.toHaveBeenCalled();
    expect(folder.files.has(localHistoryFileName)).toBe(false);
  });

  it("never overwrites a broken file it could not set aside", async () => {
    const folder = memoryFolder({ [localHistoryFileName]: "{broken" });
    folder.state.failRename = true;
    resetLocalHistory(folder.ops, () => at);
    expect(await loadLocalHistory()).toEqual({});
    saveLocalHistory({ Mail: [] });
    await vi.advanceTimersByTimeAsync(1_500);
    await localHistoryWritesSettled();
    expect(folder.files.get(localHistoryFileName)).toBe("{broken");
  });
});

describe("saving the per-app history file", () => {
  it("writes once per 1.5 s with the newest snapshot", async () => {
    const folder = memoryFolder();
    resetLocalHistory(folder.ops);
    saveLocalHistory({ a: [1] });
    await vi.advanceTimersByTimeAsync(400);
    saveLocalHistory({ a: [1, 2] });
    await vi.advanceTimersByTimeAsync(400);
    saveLocalHistory({ a: [1, 2, 3] });
    await vi.advanceTimersByTimeAsync(699);
    expect(folder.state.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await localHistoryWritesSettled();
    expect(folder.state.writes).toEqual(['{"a":[1,2,3]}']);
    saveLocalHistory({ b: [] });
    await vi.advanceTimersByTimeAsync(1_500);
    await localHistoryWritesSettled();
    expect(folder.state.writes).toEqual(['{"a":[1,2,3]}', '{"b":[]}']);
  });

  it("ignores a failed write and writes again on the next save", async () => {
    const folder = memoryFolder();
    resetLocalHistory(folder.ops);
    folder.state.failWrites = true;
    saveLocalHistory({ a: [] });
    await vi.advanceTimersByTimeAsync(1_500);
    await localHistoryWritesSettled();
    folder.state.failWrites = false;
    saveLocalHistory({ a: [1] });
    await vi.advanceTimersByTimeAsync(1_500);
    await localHistoryWritesSettled();
    expect(folder.files.get(localHistoryFileName)).toBe('{"a":[1]}');
  });
});
