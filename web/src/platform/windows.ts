import { invoke, listen, windowLabel, type Unlisten } from "./bridge";

// Window operations of the shell's window plugin. Every operation takes the label of the window
// it acts on; leaving it out acts on the calling window.

export interface WindowCreateOptions {
  label: string;
  url: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  title?: string;
  transparent?: boolean;
  decorations?: boolean;
  always_on_top?: boolean;
  skip_taskbar?: boolean;
  visible_on_all_workspaces?: boolean;
  ignore_cursor_events?: boolean;
  focus?: boolean;
  visible?: boolean;
  resizable?: boolean;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

/** A display as the shell reports it: position and size in physical pixels. */
export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scale_factor: number;
}

function windowOp<T = void>(operation: string, label?: string, args: object = {}): Promise<T> {
  return invoke<T>(`plugin:window|${operation}`, { label: label ?? windowLabel(), ...args });
}

export const createWindow = (options: WindowCreateOptions) =>
  invoke<void>("plugin:window|create", options);
export const windowExists = (label: string) => invoke<boolean>("plugin:window|exists", { label });
export const showWindow = (label?: string) => windowOp("show", label);
export const hideWindow = (label?: string) => windowOp("hide", label);
export const closeWindow = (label?: string) => windowOp("close", label);
export const destroyWindow = (label?: string) => windowOp("destroy", label);
export const unminimizeWindow = (label?: string) => windowOp("unminimize", label);
export const focusWindow = (label?: string) => windowOp("set_focus", label);
export const startDragging = (label?: string) => windowOp("start_dragging", label);

/**
 * The unit of a position or size passed to the shell: logical points (what a page lays out in)
 * or physical pixels (what the reads below answer). Every call names its own.
 */
export type Unit = "logical" | "physical";

export const setWindowPosition = (x: number, y: number, unit: Unit, label?: string) =>
  windowOp("set_position", label, { x, y, unit });
export const setWindowSize = (width: number, height: number, unit: Unit, label?: string) =>
  windowOp("set_size", label, { width, height, unit });
export const setIgnoreCursorEvents = (ignore: boolean, label?: string) =>
  windowOp("set_ignore_cursor_events", label, { ignore_cursor_events: ignore });
export const setAlwaysOnTop = (onTop: boolean, label?: string) =>
  windowOp("set_always_on_top", label, { always_on_top: onTop });
export const setVisibleOnAllWorkspaces = (visible: boolean, label?: string) =>
  windowOp("set_visible_on_all_workspaces", label, { visible_on_all_workspaces: visible });

export const outerPosition = (label?: string) =>
  windowOp<PhysicalPosition>("outer_position", label);
export const innerSize = (label?: string) => windowOp<PhysicalSize>("inner_size", label);
export const outerSize = (label?: string) => windowOp<PhysicalSize>("outer_size", label);
export const scaleFactor = (label?: string) => windowOp<number>("scale_factor", label);

export const availableMonitors = () => invoke<Monitor[]>("plugin:window|available_monitors");
export const currentMonitor = (label?: string) =>
  windowOp<Monitor | null>("current_monitor", label);
export const primaryMonitor = () => invoke<Monitor | null>("plugin:window|primary_monitor");

/** The calling window moved; physical pixels of its outer frame. */
export interface WindowMoved {
  label: string;
  x: number;
  y: number;
}

/** Moves of the calling window (the shell sends them to that window only). */
export const onWindowMoved = (handler: (moved: WindowMoved) => void): Promise<Unlisten> =>
  listen("window-moved", (payload) => handler(payload as WindowMoved));

/**
 * Whether a compositing manager runs. Without one a transparent window cannot blend with what
 * lies below it, so the shell cuts it to the region its page reports as drawn.
 */
export const isComposited = () => invoke<boolean>("plugin:window|is_composited");
export const onCompositorChanged = (handler: (composited: boolean) => void): Promise<Unlisten> =>
  listen("compositor-changed", (payload) =>
    handler(Boolean((payload as { composited?: unknown } | null)?.composited)),
  );
/**
 * Tells the shell which part of the calling window the page draws: rectangles in the window's
 * logical points, flattened as x, y, width, height. Used only while no compositor runs.
 */
export const setDrawnRegion = (rects: readonly number[], label?: string) =>
  windowOp("set_drawn_region", label, { rects });
