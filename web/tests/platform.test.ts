import { afterEach, describe, expect, it, vi } from "vitest";
import { emitAppEvent, listenAppEvent } from "../src/foundation/events";
import { errorText, invoke, windowLabel } from "../src/platform/bridge";
import { onShortcut, readTextFile, writeTextFile } from "../src/platform/plugins";
import {
  createWindow,
  hideWindow,
  setIgnoreCursorEvents,
  setWindowPosition,
} from "../src/platform/windows";
import { installFakeBridge } from "./fakeBridge";

afterEach(() => vi.unstubAllGlobals());

describe("platform bridge", () => {
  it("window operations act on the calling window unless told otherwise", async () => {
    const bridge = installFakeBridge(undefined, "handle");
    await hideWindow();
    await setWindowPosition(10, 20, "physical", "card");
    await setIgnoreCursorEvents(true, "overlay-1");
    expect(bridge.calls).toEqual([
      { name: "plugin:window|hide", args: { label: "handle" } },
      {
        name: "plugin:window|set_position",
        args: { label: "card", x: 10, y: 20, unit: "physical" },
      },
      {
        name: "plugin:window|set_ignore_cursor_events",
        args: { label: "overlay-1", ignore_cursor_events: true },
      },
    ]);
  });

  it("creates windows with the options as given", async () => {
    const bridge = installFakeBridge();
    const options = { label: "card", url: "index.html#/card", width: 340, height: 320 };
    await createWindow(options);
    expect(bridge.calls).toEqual([{ name: "plugin:window|create", args: options }]);
  });

  it("file operations name their folder", async () => {
    const bridge = installFakeBridge(() => "{}");
    await readTextFile("merrowin-conversations.json", "app_local_data");
    await writeTextFile("merrowin-conversations.json", "{}", "app_local_data");
    expect(bridge.calls.map((call) => call.args)).toEqual([
      { path: "merrowin-conversations.json", base_dir: "app_local_data" },
      { path: "merrowin-conversations.json", contents: "{}", base_dir: "app_local_data" },
    ]);
  });

  it("app events reach listeners with their name and payload", async () => {
    installFakeBridge();
    const seen = vi.fn();
    const stop = await listenAppEvent("merrowin:card-state", seen);
    await emitAppEvent("merrowin:card-state", { session: "live" });
    stop();
    await emitAppEvent("merrowin:card-state", { session: "ended" });
    expect(seen.mock.calls).toEqual([
      [{ event: "merrowin:card-state", payload: { session: "live" } }],
    ]);
  });

  it("shortcut presses arrive through the global-shortcut event", async () => {
    const bridge = installFakeBridge();
    const seen = vi.fn();
    await onShortcut(seen);
    bridge.deliver("global-shortcut", { shortcut: "CommandOrControl+Alt+Z", state: "Released" });
    expect(seen).toHaveBeenCalledWith({ shortcut: "CommandOrControl+Alt+Z", state: "Released" });
  });

  it("outside the app every call rejects with a string and the label is main", async () => {
    expect(windowLabel()).toBe("main");
    await expect(invoke("desk_list_apps")).rejects.toBe("Merrowin bridge unavailable");
    await expect(listenAppEvent("cursor-pos", () => {})).rejects.toBeTypeOf("string");
  });

  it("a bridge that throws synchronously still rejects", async () => {
    const bridge = installFakeBridge();
    bridge.invoke = () => {
      throw new Error("boom");
    };
    await expect(invoke("desk_list_apps")).rejects.toBe("boom");
  });

  it.each([
    ["a string", "denied", "denied"],
    ["an error", new Error("failed"), "failed"],
    ["an object", { code: 1 }, '{"code":1}'],
    ["undefined", undefined, "undefined"],
  ])("errorText of %s", (_name, value, text) => {
    expect(errorText(value)).toBe(text);
  });
});
