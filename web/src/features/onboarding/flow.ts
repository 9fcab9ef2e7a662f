import type { PermissionAnswer, PermissionKind } from "../capture";

// The first-run flow's position: four steps, and six positions (five scenes and the all-set
// screen) inside the last one. Nothing is stored until the flow completes.

export const stepNames = ["Welcome", "Sign in", "Access", "Ready"] as const;
export const sceneCount = 6;

export interface FlowPosition {
  step: number;
  scene: number;
}

export const startPosition: FlowPosition = { step: 0, scene: 0 };

export function goBack({ step, scene }: FlowPosition): FlowPosition {
  if (step === 3 && scene > 0) return { step, scene: scene - 1 };
  return { step: Math.max(0, step - 1), scene };
}

export function goOn({ step, scene }: FlowPosition): FlowPosition {
  if (step < 3) return { step: step + 1, scene: 0 };
  return { step, scene: Math.min(sceneCount - 1, scene + 1) };
}

export type PermissionMap = Record<PermissionKind, PermissionAnswer>;

export function unknownPermissions(): PermissionMap {
  return {
    accessibility: "unknown",
    automation: "unknown",
    screen: "unknown",
    microphone: "unknown",
    speech: "unknown",
  };
}

/** A check answering "unknown" keeps what the row showed before. */
export function mergeChecks(
  previous: PermissionMap,
  checked: Partial<PermissionMap>,
): PermissionMap {
  const next = { ...previous };
  for (const [kind, answer] of Object.entries(checked) as Array<
    [PermissionKind, PermissionAnswer]
  >) {
    if (answer !== "unknown") next[kind] = answer;
  }
  return next;
}

export function allGranted(map: PermissionMap): boolean {
  return Object.values(map).every((answer) => answer === "granted");
}
