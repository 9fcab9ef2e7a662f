import { logDiagnostic } from "../../foundation/diagnostics";
import {
  fileExists,
  readTextFile,
  renameFile,
  statFile,
  writeTextFile,
  type BaseDir,
} from "../../platform/plugins";

// The per-app history file: the last exchanges per app, kept between runs. Writes replace the
// whole file atomically (the file plugin writes a temporary file and renames it over), are
// debounced to the newest snapshot, and never overwrite a file that could not be read as ours:
// such a file is set aside first.

export const localHistoryFileName = "merrowin-conversations.json";
export const localHistoryBaseDir: BaseDir = "app_local_data";
export const localHistoryWriteDelayMs = 1_500;
/** Far beyond ten lines per app; a larger file is set aside rather than read into the page. */
export const localHistoryMaxBytes = 8 * 1024 * 1024;

export type LocalHistory = Record<string, unknown>;

/** The file operations the history file needs; tests hand in their own. */
export interface HistoryFiles {
  exists(path: string): Promise<boolean>;
  size(path: string): Promise<number>;
  read(path: string): Promise<string>;
  write(path: string, contents: string): Promise<void>;
  rename(path: string, newPath: string): Promise<void>;
}

export const desktopHistoryFiles: HistoryFiles = {
  exists: (path) => fileExists(path, localHistoryBaseDir),
  size: async (path) => (await statFile(path, localHistoryBaseDir)).size,
  read: (path) => readTextFile(path, localHistoryBaseDir),
  write: (path, contents) => writeTextFile(path, contents, localHistoryBaseDir),
  rename: (path, newPath) => renameFile(path, newPath, localHistoryBaseDir),
};

let files: HistoryFiles = desktopHistoryFiles;
let clock: () => number = Date.now;
let pending: LocalHistory | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
let writing: Promise<void> = Promise.resolve();
// Set when a file we could not read could not be set aside either: it is not ours to replace.
let writesBlocked = false;

/** Test seam: other file operations and clock, and a fresh pending state. */
export function resetLocalHistory(
  next: HistoryFiles = desktopHistoryFiles,
  now: () => number = Date.now,
): void {
  if (timer !== null) clearTimeout(timer);
  files = next;
  clock = now;
  pending = null;
  timer = null;
  writing = Promise.resolve();
  writesBlocked = false;
}

/** "20261216T140203123Z": the moment a broken file was set aside, safe in a file name. */
export function asideStamp(at: number): string {
  return new Date(at).toISOString().replace(/[-:.]/g, "");
}

async function setAside(reason: string): Promise<void> {
  const aside = `${localHistoryFileName}.corrupt-${asideStamp(clock())}`;
  try {
    await files.rename(localHistoryFileName, aside);
    logDiagnostic("history", `${localHistoryFileName} ${reason}; kept as ${aside}`);
  } catch (error) {
    writesBlocked = true;
    logDiagnostic(
      "history",
      `${localHistoryFileName} ${reason} and could not be set aside: ${String(error)}`,
    );
  }
}

function isPlainObject(value: unknown): value is LocalHistory {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export async function loadLocalHistory(): Promise<LocalHistory> {
  try {
    if (!(await files.exists(localHistoryFileName))) return {};
  } catch {
    return {};
  }
  let size = 0;
  try {
    size = await files.size(localHistoryFileName);
  } catch {
    // The size check is a guard only; the read decides.
  }
  if (size > localHistoryMaxBytes) {
    await setAside(`is too large (${size} bytes)`);
    return {};
  }
  let text: string;
  try {
    text = await files.read(localHistoryFileName);
  } catch {
    return {};
  }
  if (text.trim() === "") return {};
  try {
    const value: unknown = JSON.parse(text);
    if (isPlainObject(value)) return value;
    await setAside("does not hold an object");
  } catch {
    await setAside("does not parse");
  }
  return {};
}

async function writePending(): Promise<void> {
  timer = null;
  const snapshot = pending;
  pending = null;
  if (snapshot === null || writesBlocked) return;
  try {
    await files.write(localHistoryFileName, JSON.stringify(snapshot));
  } catch {
    // A failed write is dropped; the next save writes the whole object again.
  }
}

/** Makes the object the pending snapshot; it is written within 1.5 s, newest snapshot only. */
export function saveLocalHistory(history: LocalHistory): void {
  pending = history;
  if (timer !== null) return;
  timer = setTimeout(() => {
    // Writes run one after another, so an older snapshot never lands after a newer one.
    writing = writing.then(writePending);
  }, localHistoryWriteDelayMs);
}

/** Settles once every write started so far has finished (tests, and an orderly quit). */
export function localHistoryWritesSettled(): Promise<void> {
  return writing;
}
