import { errorText } from "../../platform/bridge";
import {
  clearClipboard,
  emptyClipboardText,
  readClipboardText,
  writeClipboardText,
} from "../../platform/plugins";
import {
  deskCheckAccessibilityPermission,
  deskCheckAutomationPermission,
  deskCloseApp,
  deskFocusWindow,
  deskMouseDown,
  deskMouseDrag,
  deskMouseUp,
  deskOpenApp,
  deskPressKey,
  deskTypeText,
  deskWaitFor,
} from "../../foundation/desk";
import { currentGuide, type ScreenRect } from "./guide";
import { linuxCombo, pasteCombo } from "./keyCombos";
import { isRiskyStep, stepPermission, type ActionStep } from "./plan";

export const settlePauseMs = 220;
export const holdDefaultSeconds = 2;
export const holdMinimumSeconds = 0.3;
export const holdMaximumSeconds = 15;
export const dragDurationMs = 500;
export const cancellationSliceMs = 100;
export const clipboardRestoreDelayMs = 150;
export const openWaitMs = 2500;
export const openPauseMs = 150;
export const focusWaitMs = 2000;
export const focusPauseMs = 120;

export interface ActionContext {
  appName?: string | null;
  regionHint?: ScreenRect | null;
  /**
   * The user confirmed this plan, or autopilot is on. A risky plan without it runs no step: the
   * confirmation rule holds here as well as in the caller, so a plan that slips past the caller's
   * pending-plan bookkeeping (two turns racing) still cannot act on its own.
   */
  approved?: boolean;
}

export type FailureReason = "not_found" | "automation_denied" | "error";

export interface PlanFailure {
  reason: FailureReason;
  step: ActionStep;
  message?: string;
}

export interface PlanOutcome {
  ran: number;
  total: number;
  ok: boolean;
  permissionBlocked?: "accessibility" | "automation";
  failure?: PlanFailure;
}

export const unconfirmedMessage = "a risky plan needs the user's confirmation";

let actionGeneration = 0;
// One plan at a time per page: a second plan waits for the first instead of interleaving its
// steps with it.
let planQueue: Promise<unknown> = Promise.resolve();

export function currentActionGeneration(): number {
  return actionGeneration;
}

/** Stops a running plan before its next step and a running hold within one slice. */
export function cancelActions(): void {
  actionGeneration += 1;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

class StepNotFound extends Error {}
class StepBlocked extends Error {}

async function granted(check: () => Promise<boolean>): Promise<boolean> {
  try {
    return (await check()) === true;
  } catch {
    return false;
  }
}

export function runActionPlan(
  steps: readonly ActionStep[],
  context: ActionContext = {},
): Promise<PlanOutcome> {
  // Taken at the call, so a stop said while this plan waits for an earlier one stops it too.
  const generation = actionGeneration;
  const run = planQueue.then(() => runPlan(steps, context, generation));
  planQueue = run.catch(() => undefined);
  return run;
}

async function runPlan(
  steps: readonly ActionStep[],
  context: ActionContext,
  generation: number,
): Promise<PlanOutcome> {
  const total = steps.length;
  let ran = 0;
  const firstRisky = steps.find(isRiskyStep);
  if (firstRisky && context.approved !== true) {
    return {
      ran,
      total,
      ok: false,
      failure: { reason: "error", step: firstRisky, message: unconfirmedMessage },
    };
  }
  const needs = new Set(steps.map((step) => stepPermission(step.kind)));
  const [accessibility, automation] = await Promise.all([
    needs.has("accessibility") ? granted(deskCheckAccessibilityPermission) : true,
    needs.has("automation") ? granted(deskCheckAutomationPermission) : true,
  ]);
  if (!accessibility) return { ran, total, ok: false, permissionBlocked: "accessibility" };
  if (!automation) return { ran, total, ok: false, permissionBlocked: "automation" };

  for (const [index, step] of steps.entries()) {
    if (actionGeneration !== generation) break;
    try {
      await runStep(step, context, generation);
    } catch (error) {
      if (error instanceof StepBlocked) {
        return { ran, total, ok: false, permissionBlocked: "accessibility" };
      }
      if (error instanceof StepNotFound) {
        return { ran, total, ok: false, failure: { reason: "not_found", step } };
      }
      const message = errorText(error);
      const reason = /automation_denied/i.test(message) ? "automation_denied" : "error";
      return { ran, total, ok: false, failure: { reason, step, message } };
    }
    ran += 1;
    // A stopped plan does not wait for a screen it will no longer act on.
    if (index < steps.length - 1 && actionGeneration === generation) await settleAfter(step);
  }
  return { ran, total, ok: true };
}

async function runStep(step: ActionStep, context: ActionContext, generation: number) {
  const app = context.appName ?? null;
  switch (step.kind) {
    case "open":
      return deskOpenApp(step.arg);
    case "focus":
      return deskFocusWindow(step.arg);
    case "quit":
      return deskCloseApp(step.arg);
    case "click":
      return clickStep(step.arg, context);
    case "type":
      return typeByPaste(step.arg, app);
    case "key":
      return deskPressKey(linuxCombo(step.arg), app);
    case "hold":
      return holdOn(step.arg, context, generation);
    case "drag":
      return dragBetween(step.arg, context);
  }
}

async function clickStep(target: string, context: ActionContext): Promise<void> {
  const result = await currentGuide()(target, context.appName ?? null, {
    click: true,
    moveCursor: true,
    regionHint: context.regionHint ?? null,
  });
  if (!result) throw new StepNotFound();
  if (result.inputBlocked) throw new StepBlocked();
  if (result.clicked) return;
  if (result.clickSkippedImprecise) throw new StepNotFound();
  throw new Error("the click didn't register");
}

export async function settleAfter(step: ActionStep): Promise<void> {
  const wait = step.kind === "open" ? openWaitMs : step.kind === "focus" ? focusWaitMs : 0;
  if (wait > 0) {
    try {
      await deskWaitFor("app", step.arg, { appName: null, timeoutMs: wait });
    } catch {
      // The app may be slow or named differently on screen; the plan carries on.
    }
    return sleep(step.kind === "open" ? openPauseMs : focusPauseMs);
  }
  return sleep(settlePauseMs);
}

/**
 * Types through the clipboard so any script arrives intact, then puts the user's text back (an
 * empty clipboard is emptied again). When the clipboard holds something other than text (an
 * image, a file list), pasting would replace what we cannot restore, so the text is typed by keys
 * and the clipboard is left as it was. The paste key is the one the focused widget takes: the
 * native side presses Ctrl+Shift+V into a terminal.
 */
export async function typeByPaste(text: string, app: string | null = null): Promise<void> {
  let previous: string | null;
  try {
    previous = await readClipboardText();
  } catch (error) {
    if (errorText(error) !== emptyClipboardText) {
      await deskTypeText(text, app);
      return;
    }
    previous = null;
  }
  try {
    await writeClipboardText(text);
  } catch {
    await deskTypeText(text, app);
    return;
  }
  try {
    await deskPressKey(pasteCombo, app);
  } finally {
    await sleep(clipboardRestoreDelayMs);
    try {
      await (previous === null ? clearClipboard() : writeClipboardText(previous));
    } catch {
      // The typed text stays on the clipboard; nothing else was lost.
    }
  }
}

function splitHold(arg: string): { target: string; seconds: number } {
  const parts = arg.split("|");
  const target = (parts[0] ?? "").trim();
  const secondsText = (parts[1] ?? "").trim();
  const number = secondsText === "" ? NaN : Number(secondsText);
  const chosen = Number.isFinite(number) && number > 0 ? number : holdDefaultSeconds;
  return {
    target,
    seconds: Math.min(holdMaximumSeconds, Math.max(holdMinimumSeconds, chosen)),
  };
}

export function holdDurationSeconds(arg: string): number {
  return splitHold(arg).seconds;
}

/** Releases the button if the page goes away while it is held. */
function releaseOnPageHide(release: () => void): () => void {
  if (typeof window === "undefined") return () => undefined;
  const handler = () => release();
  window.addEventListener("pagehide", handler);
  window.addEventListener("beforeunload", handler);
  return () => {
    window.removeEventListener("pagehide", handler);
    window.removeEventListener("beforeunload", handler);
  };
}

async function releaseButton(x: number, y: number): Promise<void> {
  try {
    await deskMouseUp(x, y);
  } catch {
    // One more try: a button left down is the worst thing this runner can do.
    await deskMouseUp(x, y);
  }
}

export async function holdOn(
  arg: string,
  context: ActionContext = {},
  generation = actionGeneration,
): Promise<void> {
  const { target, seconds } = splitHold(arg);
  if (target === "") throw new Error("hold: missing target");
  const found = await currentGuide()(target, context.appName ?? null, {
    click: false,
    moveCursor: true,
    regionHint: context.regionHint ?? null,
    forClick: true,
  });
  if (!found || !found.precise) throw new Error(`hold: couldn't find "${target}"`);
  const { x, y } = found;
  const stopWatching = releaseOnPageHide(() => void deskMouseUp(x, y).catch(() => undefined));
  try {
    await deskMouseDown(x, y);
    const end = Date.now() + seconds * 1000;
    while (actionGeneration === generation) {
      const left = end - Date.now();
      if (left <= 0) break;
      await sleep(Math.min(cancellationSliceMs, left));
    }
  } finally {
    stopWatching();
    await releaseButton(x, y);
  }
}

export async function dragBetween(arg: string, context: ActionContext = {}): Promise<void> {
  const [source = "", destination = ""] = arg.split("->").map((part) => part.trim());
  if (source === "" || destination === "") throw new Error('drag: expected "from -> to"');
  const app = context.appName ?? null;
  const regionHint = context.regionHint ?? null;
  const from = await currentGuide()(source, app, {
    click: false,
    moveCursor: true,
    regionHint,
    forClick: true,
  });
  if (!from || !from.precise) throw new Error(`drag: couldn't find "${source}"`);
  const to = await currentGuide()(destination, app, {
    click: false,
    moveCursor: false,
    regionHint,
  });
  if (!to) throw new Error(`drag: couldn't find "${destination}"`);
  const stopWatching = releaseOnPageHide(() => void deskMouseUp(to.x, to.y).catch(() => undefined));
  try {
    await deskMouseDrag(from.x, from.y, to.x, to.y, dragDurationMs);
  } catch (error) {
    // A drag that broke off may have left the button down.
    await deskMouseUp(to.x, to.y).catch(() => undefined);
    throw error;
  } finally {
    stopWatching();
  }
}
