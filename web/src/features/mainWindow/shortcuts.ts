import { errorText } from "../../platform/bridge";

// Global shortcuts: every registration job runs after the previous one has settled, so a
// settings change can never interleave two jobs and grab keys twice.

export const panicShortcut = "CommandOrControl+Shift+Escape";
export const handsFreeFallbacks = ["Alt+Space", "Control+Shift+Space"] as const;
export const holdFallbacks = ["Alt+V", "Control+Shift+V"] as const;
export const retryGapMs = 250;

export type KeyState = "Pressed" | "Released";

/** The global-shortcut facility as the registration code uses it. */
export interface ShortcutFacility {
  register(combo: string, handler: (state: KeyState) => void): Promise<void>;
  unregister(combo: string): Promise<void>;
  isRegistered(combo: string): Promise<boolean>;
}

export interface ShortcutJob {
  cancelled: boolean;
  /** Every combination this job registered, for the unregistering job. */
  registered: string[];
}

export interface ShortcutDeps {
  facility: ShortcutFacility;
  sleep: (ms: number) => Promise<void>;
  log: (...parts: unknown[]) => void;
}

/** Runs jobs strictly one after another; a failing job does not stop later ones. */
export function createShortcutQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return function queueShortcutWork<T>(work: () => Promise<T>): Promise<T> {
    const run = tail.then(work, work);
    tail = run.catch(() => undefined);
    return run;
  };
}

/** Normalised form for comparing combinations ("control+shift+space"). */
function sameCombo(a: string, b: string): boolean {
  const norm = (s: string) =>
    s
      .split("+")
      .map((p) => p.trim().toLowerCase())
      .map((p) => (p === "ctrl" || p === "commandorcontrol" || p === "cmdorctrl" ? "control" : p))
      .sort()
      .join("+");
  return norm(a) === norm(b);
}

export function comboTaken(combo: string, taken: Iterable<string>): boolean {
  for (const other of taken) if (sameCombo(combo, other)) return true;
  return false;
}

/**
 * Registers the first usable candidate: the first (the user's own) gets two tries 250 ms apart,
 * the fall-backs one. A registration counts only when the facility then reports it registered.
 */
export async function registerFirstFree(
  candidates: readonly string[],
  handler: (state: KeyState) => void,
  taken: ReadonlySet<string>,
  job: ShortcutJob,
  deps: ShortcutDeps,
): Promise<string | null> {
  for (const [index, combo] of candidates.entries()) {
    if (!combo || comboTaken(combo, taken)) continue;
    const tries = index === 0 ? 2 : 1;
    for (let attempt = 0; attempt < tries; attempt += 1) {
      if (attempt > 0) await deps.sleep(retryGapMs);
      try {
        await deps.facility.register(combo, handler);
        let registered = true;
        try {
          registered = await deps.facility.isRegistered(combo);
        } catch {
          registered = true;
        }
        if (!registered) {
          await deps.facility.unregister(combo).catch(() => undefined);
          continue;
        }
        if (job.cancelled) {
          await deps.facility.unregister(combo).catch(() => undefined);
          return null;
        }
        job.registered.push(combo);
        return combo;
      } catch (error) {
        deps.log("[hotkey] register failed:", combo, errorText(error));
      }
    }
  }
  return null;
}

export interface ShortcutReport {
  hotkeyLabel: string;
  hotkeyActive: string | null;
  hotkeyOk: boolean | null;
  holdLabel: string;
  holdActive: string | null;
  holdOk: boolean | null;
}

export interface ShortcutHandlers {
  toggleHandsFree: () => void;
  startHold: () => void;
  releaseHold: () => void;
}

/** The registration job for the two user shortcuts; reports what got bound. */
export async function registerUserShortcuts(
  settings: { hotkey: string; holdHotkey: string },
  handlers: ShortcutHandlers,
  job: ShortcutJob,
  deps: ShortcutDeps,
): Promise<ShortcutReport> {
  const taken = new Set<string>([panicShortcut]);
  const hotkeyActive = await registerFirstFree(
    [settings.hotkey, ...handsFreeFallbacks],
    (state) => {
      if (state === "Pressed") handlers.toggleHandsFree();
    },
    taken,
    job,
    deps,
  );
  if (hotkeyActive) taken.add(hotkeyActive);
  let holdActive: string | null = null;
  if (settings.holdHotkey) {
    holdActive = await registerFirstFree(
      [settings.holdHotkey, ...holdFallbacks],
      (state) => {
        if (state === "Pressed") handlers.startHold();
        else handlers.releaseHold();
      },
      taken,
      job,
      deps,
    );
  }
  return {
    hotkeyLabel: settings.hotkey,
    hotkeyActive,
    hotkeyOk: hotkeyActive !== null && hotkeyActive === settings.hotkey,
    holdLabel: settings.holdHotkey,
    holdActive,
    holdOk: settings.holdHotkey ? holdActive !== null && holdActive === settings.holdHotkey : null,
  };
}

/** Unregisters everything a job registered (failures ignored). */
export async function unregisterJob(job: ShortcutJob, facility: ShortcutFacility): Promise<void> {
  const combos = job.registered.splice(0);
  for (const combo of combos) await facility.unregister(combo).catch(() => undefined);
}
