import { invoke } from "../platform/bridge";
import type {
  AppInfo,
  CaptureMode,
  CaptureProbe,
  CaptureRegion,
  CaptureTargetInfo,
  CompressionPreset,
  CursorPos,
  HitElement,
  MouseButton,
  PressOutcome,
  ScreenshotResult,
  SpeechAuthorisation,
  UIElement,
  WindowInfo,
} from "./records";

// One wrapper per desk command. Argument keys are the command's snake_case keys; optional ones
// the caller leaves out are sent as null, which the command layer treats as "not given". A
// command's error string reaches the caller unchanged as the rejection.

export interface CaptureScreenArgs {
  mode?: CaptureMode;
  window_id?: number;
  region?: CaptureRegion;
  compression?: CompressionPreset;
}

export interface UiElementsOptions {
  interactive_only?: boolean;
  max_depth?: number;
}

export interface NativeUiElementsOptions {
  max_depth?: number;
}

export interface MouseOptions {
  button?: MouseButton;
  modifiers?: string[];
}

export interface MouseClickOptions extends MouseOptions {
  click_count?: number;
}

const desk = <T>(command: string, args?: object) => invoke<T>(command, args);

export const deskSpeak = (text: string) => desk<null>("desk_speak", { text });
export const deskStopSpeak = () => desk<null>("desk_stop_speak");

export const deskCaptureScreen = (args: CaptureScreenArgs = {}) =>
  desk<ScreenshotResult>("desk_capture_screen", args);
export const deskCaptureProbe = () => desk<CaptureProbe>("desk_capture_probe");
export const deskListCaptureTargets = () => desk<CaptureTargetInfo[]>("desk_list_capture_targets");
export const deskCaptureTargetThumbnail = (kind: string, id: number) =>
  desk<ScreenshotResult>("desk_capture_target_thumbnail", { kind, id });

export const deskGetUiElements = (appName: string, options: UiElementsOptions = {}) =>
  desk<UIElement[]>("desk_get_ui_elements", { app_name: appName, ...options });
export const deskGetUiElementsNative = (pid: number, options: NativeUiElementsOptions = {}) =>
  desk<UIElement[]>("desk_get_ui_elements_native", { pid, ...options });
export const deskElementAtPoint = (x: number, y: number, pid?: number | null) =>
  desk<HitElement | null>("desk_element_at_point", { x, y, pid: pid ?? null });
export const deskPressAtPoint = (
  x: number,
  y: number,
  { pid, expectedTitle }: { pid?: number | null; expectedTitle?: string | null } = {},
) =>
  desk<PressOutcome>("desk_press_at_point", {
    x,
    y,
    pid: pid ?? null,
    expected_title: expectedTitle ?? null,
  });
export const deskEnableAx = (pid: number) => desk<boolean>("desk_enable_ax", { pid });
export const deskClickRef = (refId: string, appName?: string | null) =>
  desk<string>("desk_click_ref", { ref_id: refId, app_name: appName ?? null });
export const deskWaitFor = (
  condition: string,
  value: string,
  { appName, timeoutMs }: { appName?: string | null; timeoutMs?: number | null } = {},
) =>
  desk<string>("desk_wait_for", {
    condition,
    value,
    app_name: appName ?? null,
    timeout_ms: timeoutMs ?? null,
  });

export const deskWakeStart = (debug = false) => desk<null>("desk_wake_start", { debug });
export const deskWakeStop = () => desk<null>("desk_wake_stop");
export const deskWakeStatus = () => desk<SpeechAuthorisation>("desk_wake_status");
/** `askAgain`: the user's own request, which puts the question again after a refusal. */
export const deskWakePreauth = (askAgain = false) =>
  askAgain
    ? desk<SpeechAuthorisation>("desk_wake_preauth", { ask_again: true })
    : desk<SpeechAuthorisation>("desk_wake_preauth");

export const deskCheckAccessibilityPermission = () =>
  desk<boolean>("desk_check_accessibility_permission");
export const deskRequestAccessibilityPermission = () =>
  desk<boolean>("desk_request_accessibility_permission");
export const deskCheckAutomationPermission = () =>
  desk<boolean>("desk_check_automation_permission");
export const deskCheckScreenPermission = () => desk<boolean>("desk_check_screen_permission");
export const deskRequestScreenPermission = () => desk<boolean>("desk_request_screen_permission");

export const deskListWindows = (appFilter?: string | null) =>
  desk<WindowInfo[]>("desk_list_windows", { app_filter: appFilter ?? null });
export const deskListApps = () => desk<AppInfo[]>("desk_list_apps");
export const deskFocusWindow = (appName: string) =>
  desk<null>("desk_focus_window", { app_name: appName, window_title: null });
export const deskOpenApp = (name: string) => desk<null>("desk_open_app", { name });
export const deskCloseApp = (name: string) => desk<null>("desk_close_app", { name, force: null });

export const deskStartCursorStream = () => desk<null>("desk_start_cursor_stream");
export const deskCursorPosition = () => desk<CursorPos>("desk_cursor_position");
export const deskConfigureOverlay = (label: string) =>
  desk<null>("desk_configure_overlay", { label });

export const deskMouseMove = (x: number, y: number) => desk<null>("desk_mouse_move", { x, y });
export const deskMouseClick = (x: number, y: number, options: MouseClickOptions = {}) =>
  desk<null>("desk_mouse_click", { x, y, ...options });
export const deskMouseDown = (x: number, y: number, options: MouseOptions = {}) =>
  desk<null>("desk_mouse_down", { x, y, ...options });
export const deskMouseUp = (x: number, y: number, options: MouseOptions = {}) =>
  desk<null>("desk_mouse_up", { x, y, ...options });
export const deskMouseDrag = (
  fromX: number,
  fromY: number,
  toX: number,
  toY: number,
  durationMs?: number | null,
) =>
  desk<null>("desk_mouse_drag", {
    from_x: fromX,
    from_y: fromY,
    to_x: toX,
    to_y: toY,
    duration_ms: durationMs ?? null,
  });

export const deskTypeText = (text: string, targetApp?: string | null) =>
  desk<null>("desk_type_text", { text, target_app: targetApp ?? null });
export const deskPressKey = (combo: string, targetApp?: string | null) =>
  desk<null>("desk_press_key", { combo, target_app: targetApp ?? null });

export interface AutoCaptureWindow {
  appName: string;
  title: string;
  windowId: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

const minimumCaptureSide = 80;

/** The first on-screen window of another app that is large enough to be worth looking at. */
export function chooseAutoCaptureWindow(windows: readonly WindowInfo[]): AutoCaptureWindow | null {
  const found = windows.find((window) => {
    const app = window.app_name.trim().toLowerCase();
    return (
      app !== "" &&
      !app.includes("merrowin") &&
      window.is_on_screen &&
      window.width >= minimumCaptureSide &&
      window.height >= minimumCaptureSide
    );
  });
  if (!found) return null;
  return {
    appName: found.app_name,
    title: found.title || found.app_name,
    windowId: found.window_id,
    x: found.x,
    y: found.y,
    width: found.width,
    height: found.height,
  };
}

export async function pickAutoCaptureWindow(): Promise<AutoCaptureWindow | null> {
  try {
    return chooseAutoCaptureWindow(await deskListWindows());
  } catch {
    return null;
  }
}
