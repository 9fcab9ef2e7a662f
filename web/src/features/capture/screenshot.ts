import { deskCaptureProbe, deskCaptureScreen, type CaptureScreenArgs } from "../../foundation/desk";
import type { CaptureProbe, CompressionPreset, ScreenshotResult } from "../../foundation/records";
import type { ResolvedTarget, ScreenRect } from "./captureTarget";
import { warn } from "./log";

// The picture of one target, tried in a fixed order until one capture gives an image. Image
// pixels map back to global points through `rect` (see `imageToScreen` in the pointing engine).

export interface Screenshot {
  /** Base64 of the image, without a data-URL prefix. */
  data: string;
  mime: string;
  /** Pixels. */
  width: number;
  height: number;
  /** The captured area in global points, or null when the capture did not say. */
  rect: ScreenRect | null;
}

export type CaptureCommand = (args: CaptureScreenArgs) => Promise<ScreenshotResult>;

export async function captureOnce(
  args: CaptureScreenArgs,
  fallbackRect: ScreenRect | null = null,
  capture: CaptureCommand = deskCaptureScreen,
): Promise<Screenshot | null> {
  const mode = args.mode ?? "full_screen";
  try {
    const reply = await capture(args);
    if (!reply || typeof reply.data !== "string" || reply.data === "") {
      warn(`[capture] mode=${mode} returned no data`);
      return null;
    }
    const logical = reply.logical_width > 0 && reply.logical_height > 0;
    return {
      data: reply.data,
      mime: reply.mime_type,
      width: reply.width,
      height: reply.height,
      rect: logical
        ? {
            x: reply.origin_x,
            y: reply.origin_y,
            width: reply.logical_width,
            height: reply.logical_height,
          }
        : fallbackRect,
    };
  } catch (error) {
    warn(`[capture] mode=${mode} failed:`, error);
    return null;
  }
}

type Attempt = { args: CaptureScreenArgs; fallback: ScreenRect | null };

/** The captures to try for a target, in order. */
export function captureAttempts(
  target: ResolvedTarget | null,
  compression: CompressionPreset = "medium",
): Attempt[] {
  const attempts: Attempt[] = [];
  const windowOnly = (t: Extract<ResolvedTarget, { kind: "window" }>): Attempt => ({
    args: { mode: "window", window_id: t.windowId, compression },
    fallback: t.rect,
  });
  if (target?.kind === "window" && target.source === "pinned") attempts.push(windowOnly(target));
  if (target) {
    // The display that holds the window's centre (or the pinned display itself).
    attempts.push({ args: { mode: "display", region: target.rect, compression }, fallback: null });
  }
  attempts.push({ args: { mode: "active_display", compression }, fallback: null });
  if (target?.kind === "window") attempts.push(windowOnly(target));
  return attempts;
}

export async function captureScreenshot(
  target: ResolvedTarget | null = null,
  compression: CompressionPreset = "medium",
  capture: CaptureCommand = deskCaptureScreen,
): Promise<Screenshot | null> {
  for (const attempt of captureAttempts(target, compression)) {
    const shot = await captureOnce(attempt.args, attempt.fallback, capture);
    if (shot) return shot;
  }
  warn("[capture] all capture attempts failed this turn");
  return null;
}

export type CaptureHealth = "working" | "denied" | "unknown";

/** Once a self test succeeded the answer stays "working" for the life of the page. */
export function createCaptureHealth(probe: () => Promise<CaptureProbe> = deskCaptureProbe) {
  let healthy = false;
  return {
    async screenCaptureHealth(): Promise<CaptureHealth> {
      if (healthy) return "working";
      try {
        const result = await probe();
        if (result?.ok) {
          healthy = true;
          return "working";
        }
        return "denied";
      } catch (error) {
        warn("[permissions] capture probe failed:", error);
        return "unknown";
      }
    },
    reset() {
      healthy = false;
    },
  };
}

const pageHealth = createCaptureHealth();

export function screenCaptureHealth(): Promise<CaptureHealth> {
  return pageHealth.screenCaptureHealth();
}
