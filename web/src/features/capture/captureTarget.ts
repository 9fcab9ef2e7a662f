import {
  deskListCaptureTargets,
  pickAutoCaptureWindow,
  type AutoCaptureWindow,
} from "../../foundation/desk";
import type { CaptureTargetInfo } from "../../foundation/records";
import { loadCaptureTarget, updateSettings, type CaptureTarget } from "../../foundation/settings";
import { warn } from "./log";

// The thing the assistant looks at this turn: a pinned window or display, or the front window
// of another app. A pinned target that has gone silently becomes the automatic one for the turn;
// the stored setting itself is left alone.

export type CaptureTargetSetting = CaptureTarget;

export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ResolvedWindowTarget {
  kind: "window";
  source: "pinned" | "auto";
  appName: string;
  title: string;
  windowId: number;
  rect: ScreenRect;
}

export interface ResolvedDisplayTarget {
  kind: "display";
  title: string;
  displayId: number;
  rect: ScreenRect;
}

export type ResolvedTarget = ResolvedWindowTarget | ResolvedDisplayTarget;

export interface CaptureTargetDeps {
  listTargets: () => Promise<CaptureTargetInfo[]>;
  pickAutoWindow: () => Promise<AutoCaptureWindow | null>;
  loadTarget: () => CaptureTargetSetting;
}

export const defaultCaptureTargetDeps: CaptureTargetDeps = {
  listTargets: deskListCaptureTargets,
  pickAutoWindow: pickAutoCaptureWindow,
  loadTarget: () => loadCaptureTarget(),
};

export function captureTargetLabel(setting: CaptureTargetSetting = loadCaptureTarget()): string {
  if (setting.mode === "display") return setting.label || "Display";
  if (setting.mode === "window") return setting.appName || setting.title || "Window";
  return "Auto";
}

export function setCaptureTarget(setting: CaptureTargetSetting): void {
  updateSettings({ captureTarget: setting });
}

const rectOf = (info: { x: number; y: number; width: number; height: number }): ScreenRect => ({
  x: info.x,
  y: info.y,
  width: info.width,
  height: info.height,
});

async function resolvePinned(
  setting: CaptureTargetSetting,
  deps: CaptureTargetDeps,
): Promise<ResolvedTarget | null> {
  if (setting.mode === "auto" || typeof setting.id !== "number") return null;
  let targets: CaptureTargetInfo[];
  try {
    targets = await deps.listTargets();
  } catch (error) {
    warn("[captureTarget] list failed, falling back to auto:", error);
    return null;
  }
  if (!Array.isArray(targets)) return null;
  const found = targets.find((target) => target.kind === setting.mode && target.id === setting.id);
  if (!found) return null;
  if (setting.mode === "window") {
    return {
      kind: "window",
      source: "pinned",
      appName: found.app_name,
      title: found.title || found.app_name,
      windowId: found.id,
      rect: rectOf(found),
    };
  }
  return { kind: "display", title: found.title, displayId: found.id, rect: rectOf(found) };
}

export async function resolveCaptureTarget(
  deps: CaptureTargetDeps = defaultCaptureTargetDeps,
): Promise<ResolvedTarget | null> {
  try {
    const pinned = await resolvePinned(deps.loadTarget(), deps);
    if (pinned) return pinned;
    const auto = await deps.pickAutoWindow();
    if (!auto) return null;
    return {
      kind: "window",
      source: "auto",
      appName: auto.appName,
      title: auto.title,
      windowId: auto.windowId,
      rect: rectOf(auto),
    };
  } catch (error) {
    warn("[captureTarget] resolve failed:", error);
    return null;
  }
}
