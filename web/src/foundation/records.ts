// JSON forms of the desktop records the desk commands answer with (snake_case, every key present,
// absent optional values as null).

export type MouseButton = "left" | "right" | "center";
export type CaptureMode = "full_screen" | "window" | "region" | "active_display" | "display";
export type CompressionPreset = "none" | "low" | "medium" | "high";
export type AssistantMode = "idle" | "listening" | "thinking" | "speaking";
export type SpeechAuthorisation =
  "not_determined" | "denied" | "restricted" | "authorized" | "unknown" | "unavailable";

export interface ElementPosition {
  x: number;
  y: number;
}

export interface ElementSize {
  width: number;
  height: number;
}

export interface UIElement {
  ref_id: string | null;
  role: string;
  role_description: string | null;
  title: string | null;
  value: string | null;
  interactive: boolean;
  position: ElementPosition | null;
  size: ElementSize | null;
  actions: string[];
  children: UIElement[];
}

export interface HitElement {
  role: string;
  title: string | null;
  interactive: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PressOutcome {
  pressed: boolean;
  reason: string | null;
  element: HitElement | null;
}

export interface AppInfo {
  name: string;
  bundle_id: string | null;
  pid: number;
  is_frontmost: boolean;
}

export interface WindowInfo {
  window_id: number;
  app_name: string;
  title: string;
  x: number;
  y: number;
  width: number;
  height: number;
  is_on_screen: boolean;
}

export interface CaptureTargetInfo {
  kind: string;
  id: number;
  app_name: string;
  title: string;
  x: number;
  y: number;
  width: number;
  height: number;
  is_main: boolean;
}

export interface CaptureRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CaptureProbe {
  ok: boolean;
  width: number;
  height: number;
  detail: string | null;
}

export interface ScreenshotResult {
  data: string;
  mime_type: string;
  width: number;
  height: number;
  origin_x: number;
  origin_y: number;
  logical_width: number;
  logical_height: number;
}

export interface CursorPos {
  x: number;
  y: number;
}
