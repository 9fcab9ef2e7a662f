import { afterEach, describe, expect, it, vi } from "vitest";
import * as desk from "../src/foundation/desk";
import type { WindowInfo } from "../src/foundation/records";
import { installFakeBridge } from "./fakeBridge";

afterEach(() => vi.unstubAllGlobals());

type Case = [string, () => Promise<unknown>, string, unknown];

const cases: Case[] = [
  ["deskSpeak", () => desk.deskSpeak("hi"), "desk_speak", { text: "hi" }],
  ["deskStopSpeak", () => desk.deskStopSpeak(), "desk_stop_speak", undefined],
  ["deskCaptureScreen default", () => desk.deskCaptureScreen(), "desk_capture_screen", {}],
  [
    "deskCaptureScreen window",
    () => desk.deskCaptureScreen({ mode: "window", window_id: 7, compression: "low" }),
    "desk_capture_screen",
    { mode: "window", window_id: 7, compression: "low" },
  ],
  ["deskCaptureProbe", () => desk.deskCaptureProbe(), "desk_capture_probe", undefined],
  [
    "deskListCaptureTargets",
    () => desk.deskListCaptureTargets(),
    "desk_list_capture_targets",
    undefined,
  ],
  [
    "deskCaptureTargetThumbnail",
    () => desk.deskCaptureTargetThumbnail("window", 9),
    "desk_capture_target_thumbnail",
    { kind: "window", id: 9 },
  ],
  [
    "deskGetUiElements",
    () => desk.deskGetUiElements("Files", { interactive_only: false, max_depth: 9 }),
    "desk_get_ui_elements",
    { app_name: "Files", interactive_only: false, max_depth: 9 },
  ],
  [
    "deskGetUiElementsNative",
    () => desk.deskGetUiElementsNative(42, { max_depth: 12 }),
    "desk_get_ui_elements_native",
    { pid: 42, max_depth: 12 },
  ],
  [
    "deskElementAtPoint without pid",
    () => desk.deskElementAtPoint(1, 2),
    "desk_element_at_point",
    { x: 1, y: 2, pid: null },
  ],
  [
    "deskElementAtPoint with pid",
    () => desk.deskElementAtPoint(1, 2, 5),
    "desk_element_at_point",
    { x: 1, y: 2, pid: 5 },
  ],
  [
    "deskPressAtPoint bare",
    () => desk.deskPressAtPoint(3, 4),
    "desk_press_at_point",
    { x: 3, y: 4, pid: null, expected_title: null },
  ],
  [
    "deskPressAtPoint full",
    () => desk.deskPressAtPoint(3, 4, { pid: 8, expectedTitle: "Save" }),
    "desk_press_at_point",
    { x: 3, y: 4, pid: 8, expected_title: "Save" },
  ],
  ["deskEnableAx", () => desk.deskEnableAx(11), "desk_enable_ax", { pid: 11 }],
  [
    "deskClickRef",
    () => desk.deskClickRef("@e3"),
    "desk_click_ref",
    { ref_id: "@e3", app_name: null },
  ],
  [
    "deskWaitFor",
    () => desk.deskWaitFor("title", "Done", { timeoutMs: 500 }),
    "desk_wait_for",
    { condition: "title", value: "Done", app_name: null, timeout_ms: 500 },
  ],
  ["deskWakeStart default", () => desk.deskWakeStart(), "desk_wake_start", { debug: false }],
  ["deskWakeStart debug", () => desk.deskWakeStart(true), "desk_wake_start", { debug: true }],
  ["deskWakeStop", () => desk.deskWakeStop(), "desk_wake_stop", undefined],
  ["deskWakeStatus", () => desk.deskWakeStatus(), "desk_wake_status", undefined],
  ["deskWakePreauth", () => desk.deskWakePreauth(), "desk_wake_preauth", undefined],
  [
    "deskCheckAccessibilityPermission",
    () => desk.deskCheckAccessibilityPermission(),
    "desk_check_accessibility_permission",
    undefined,
  ],
  [
    "deskRequestAccessibilityPermission",
    () => desk.deskRequestAccessibilityPermission(),
    "desk_request_accessibility_permission",
    undefined,
  ],
  [
    "deskCheckAutomationPermission",
    () => desk.deskCheckAutomationPermission(),
    "desk_check_automation_permission",
    undefined,
  ],
  [
    "deskCheckScreenPermission",
    () => desk.deskCheckScreenPermission(),
    "desk_check_screen_permission",
    undefined,
  ],
  [
    "deskRequestScreenPermission",
    () => desk.deskRequestScreenPermission(),
    "desk_request_screen_permission",
    undefined,
  ],
  ["deskListWindows", () => desk.deskListWindows(), "desk_list_windows", { app_filter: null }],
  [
    "deskListWindows filtered",
    () => desk.deskListWindows("Files"),
    "desk_list_windows",
    { app_filter: "Files" },
  ],
  ["deskListApps", () => desk.deskListApps(), "desk_list_apps", undefined],
  [
    "deskFocusWindow",
    () => desk.deskFocusWindow("Files"),
    "desk_focus_window",
    { app_name: "Files", window_title: null },
  ],
  ["deskOpenApp", () => desk.deskOpenApp("Files"), "desk_open_app", { name: "Files" }],
  [
    "deskCloseApp",
    () => desk.deskCloseApp("Files"),
    "desk_close_app",
    { name: "Files", force: null },
  ],
  [
    "deskStartCursorStream",
    () => desk.deskStartCursorStream(),
    "desk_start_cursor_stream",
    undefined,
  ],
  ["deskCursorPosition", () => desk.deskCursorPosition(), "desk_cursor_position", undefined],
  [
    "deskConfigureOverlay",
    () => desk.deskConfigureOverlay("overlay-1"),
    "desk_configure_overlay",
    { label: "overlay-1" },
  ],
  ["deskMouseMove", () => desk.deskMouseMove(5, 6), "desk_mouse_move", { x: 5, y: 6 }],
  [
    "deskMouseClick",
    () => desk.deskMouseClick(5, 6, { click_count: 1 }),
    "desk_mouse_click",
    { x: 5, y: 6, click_count: 1 },
  ],
  [
    "deskMouseClick full",
    () => desk.deskMouseClick(5, 6, { button: "right", click_count: 2, modifiers: ["shift"] }),
    "desk_mouse_click",
    { x: 5, y: 6, button: "right", click_count: 2, modifiers: ["shift"] },
  ],
  ["deskMouseDown", () => desk.deskMouseDown(1, 1), "desk_mouse_down", { x: 1, y: 1 }],
  [
    "deskMouseUp",
    () => desk.deskMouseUp(1, 1, { button: "left" }),
    "desk_mouse_up",
    { x: 1, y: 1, button: "left" },
  ],
  [
    "deskMouseDrag",
    () => desk.deskMouseDrag(1, 2, 3, 4, 500),
    "desk_mouse_drag",
    { from_x: 1, from_y: 2, to_x: 3, to_y: 4, duration_ms: 500 },
  ],
  [
    "deskTypeText",
    () => desk.deskTypeText("hello"),
    "desk_type_text",
    { text: "hello", target_app: null },
  ],
  [
    "deskPressKey",
    () => desk.deskPressKey("cmd+s", "Files"),
    "desk_press_key",
    { combo: "cmd+s", target_app: "Files" },
  ],
];

describe("desk client", () => {
  it.each(cases)(
    "%s sends its command with snake_case keys",
    async (_name, call, command, args) => {
      const bridge = installFakeBridge();
      await call();
      expect(bridge.calls).toEqual([{ name: command, args }]);
    },
  );

  it("has one wrapper for each of the 37 desk commands", async () => {
    const bridge = installFakeBridge();
    await Promise.all(cases.map(([, call]) => call()));
    expect(new Set(bridge.calls.map((call) => call.name)).size).toBe(37);
  });

  it("passes the command's error string through unchanged", async () => {
    installFakeBridge(() => {
      throw "AUTOMATION_DENIED: Typing text";
    });
    await expect(desk.deskTypeText("x")).rejects.toBe("AUTOMATION_DENIED: Typing text");
  });

  it("rejects with a plain string when the page runs outside the app", async () => {
    await expect(desk.deskListApps()).rejects.toBe("Merrowin bridge unavailable");
  });
});

const window = (overrides: Partial<WindowInfo>): WindowInfo => ({
  window_id: 1,
  app_name: "Files",
  title: "Home",
  x: 0,
  y: 0,
  width: 800,
  height: 600,
  is_on_screen: true,
  ...overrides,
});

describe("chooseAutoCaptureWindow", () => {
  it.each([
    [
      "the assistant's own windows",
      [window({ app_name: " Merrowin " }), window({ app_name: "ravomerrowin" })],
    ],
    ["windows off screen", [window({ is_on_screen: false })]],
    ["windows under 80 points", [window({ width: 79 }), window({ height: 79.9 })]],
    ["an empty app name", [window({ app_name: "   " })]],
  ])("skips %s", (_name, windows) => {
    expect(desk.chooseAutoCaptureWindow(windows)).toBeNull();
  });

  it("takes the first qualifying window; 80 x 80 exactly qualifies; empty title uses the app name", () => {
    const windows = [
      window({ app_name: "Merrowin", window_id: 1 }),
      window({ app_name: "Editor", title: "", window_id: 2, x: 10, y: 20, width: 80, height: 80 }),
      window({ app_name: "Later", window_id: 3 }),
    ];
    expect(desk.chooseAutoCaptureWindow(windows)).toEqual({
      appName: "Editor",
      title: "Editor",
      windowId: 2,
      x: 10,
      y: 20,
      width: 80,
      height: 80,
    });
  });

  it("answers nothing when the window list fails", async () => {
    installFakeBridge(() => {
      throw "list failed";
    });
    await expect(desk.pickAutoCaptureWindow()).resolves.toBeNull();
  });

  it("asks for every window", async () => {
    const bridge = installFakeBridge(() => [window({ app_name: "Editor" })]);
    await expect(desk.pickAutoCaptureWindow()).resolves.toMatchObject({ appName: "Editor" });
    expect(bridge.calls).toEqual([{ name: "desk_list_windows", args: { app_filter: null } }]);
  });
});
