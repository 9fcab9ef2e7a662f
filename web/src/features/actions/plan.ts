// Action tags of an answer turned into plan steps, and the rule for which plans wait for the
// user's confirmation.

export type ActionKind = "open" | "focus" | "quit" | "click" | "type" | "key" | "hold" | "drag";

export interface ActionStep {
  kind: ActionKind;
  arg: string;
}

export const typeTextLimit = 2000;
export const stepArgumentLimit = 160;

const actionTagPattern = /\[(OPEN|FOCUS|QUIT|CLICK|TYPE|KEY|HOLD|DRAG):([^\]]*)\]/gi;

export const riskyClickPattern =
  /\b(send|delete|remove|discard|trash|erase|destroy|buy|pay|purchase|order|checkout|submit|publish|post|deactivate|unsubscribe|archive|block|report|wipe|format|uninstall)\b/i;
export const riskyKeyPattern = /\b(delete|backspace)\b/i;

/** The steps of every action tag in the answer, in order; empty arguments drop their tag. */
export function parseActionTags(answer: string): ActionStep[] {
  const steps: ActionStep[] = [];
  for (const match of answer.matchAll(actionTagPattern)) {
    const kind = (match[1] ?? "").toLowerCase() as ActionKind;
    const trimmed = (match[2] ?? "").trim();
    if (trimmed === "") continue;
    const limit = kind === "type" ? typeTextLimit : stepArgumentLimit;
    steps.push({ kind, arg: trimmed.slice(0, limit) });
  }
  return steps;
}

export function isRiskyStep(step: ActionStep): boolean {
  switch (step.kind) {
    case "quit":
      return true;
    case "key":
      return riskyKeyPattern.test(step.arg);
    case "click":
      return riskyClickPattern.test(step.arg);
    default:
      return false;
  }
}

export function isRiskyPlan(steps: readonly ActionStep[]): boolean {
  return steps.some(isRiskyStep);
}

export type StepPermission = "accessibility" | "automation" | null;

/** Pointer steps need the accessibility bus; keyboard and window steps need input automation. */
export function stepPermission(kind: ActionKind): StepPermission {
  switch (kind) {
    case "click":
    case "hold":
    case "drag":
      return "accessibility";
    case "key":
    case "type":
    case "focus":
    case "quit":
      return "automation";
    default:
      return null;
  }
}
