import { afterEach, describe, expect, it, vi } from "vitest";
import {
  accessRequestKey,
  defaultPermissionDeps,
  openPrivacyPane,
  permissionGuidance,
  takeAccessRequest,
  permissionStatus,
  requestPermission,
  type PermissionDeps,
  type PermissionKind,
} from "../../src/features/capture/permissions";
import { installFakeBridge } from "../fakeBridge";

type Calls = string[];

function deps(over: Partial<PermissionDeps> = {}, calls: Calls = []): PermissionDeps {
  const track =
    <T>(name: string, value: T | (() => T)) =>
    async () => {
      calls.push(name);
      const result = typeof value === "function" ? (value as () => T)() : value;
      return result;
    };
  return {
    checkAccessibility: track("checkAccessibility", true),
    requestAccessibility: track("requestAccessibility", true),
    checkAutomation: track("checkAutomation", true),
    checkScreen: track("checkScreen", true),
    requestScreen: track("requestScreen", true),
    captureProbe: track("captureProbe", { ok: true, width: 1, height: 1, detail: null }),
    wakeStatus: track("wakeStatus", "authorized" as const),
    wakePreauth: track("wakePreauth", "authorized" as const),
    mediaDevices: () => undefined,
    permissionsApi: () => undefined,
    showGuidance: (kind) => void calls.push(`guidance:${kind}`),
    ...over,
  };
}

const fail = async (): Promise<never> => {
  throw new Error("command failed");
};

afterEach(() => vi.restoreAllMocks());

describe("permissionStatus", () => {
  it.each<[string, PermissionKind, Partial<PermissionDeps>, string]>([
    ["accessibility on", "accessibility", {}, "granted"],
    ["accessibility off", "accessibility", { checkAccessibility: async () => false }, "denied"],
    ["accessibility failing", "accessibility", { checkAccessibility: fail }, "unknown"],
    ["automation off", "automation", { checkAutomation: async () => false }, "denied"],
    ["speech authorised", "speech", {}, "granted"],
    ["speech restricted", "speech", { wakeStatus: async () => "restricted" }, "denied"],
    ["speech not determined", "speech", { wakeStatus: async () => "not_determined" }, "unknown"],
    ["screen by quick check", "screen", { captureProbe: fail }, "granted"],
    ["screen check failing, probe ok", "screen", { checkScreen: fail }, "granted"],
    [
      "screen check off, probe refused",
      "screen",
      {
        checkScreen: async () => false,
        captureProbe: async () => ({ ok: false, width: 0, height: 0, detail: "Wayland" }),
      },
      "denied",
    ],
    [
      "screen check off, probe failing",
      "screen",
      { checkScreen: async () => false, captureProbe: fail },
      "unknown",
    ],
    ["microphone without a query facility", "microphone", {}, "unknown"],
    [
      "microphone granted",
      "microphone",
      { permissionsApi: () => ({ query: async () => ({ state: "granted" }) as PermissionStatus }) },
      "granted",
    ],
    [
      "microphone prompt",
      "microphone",
      { permissionsApi: () => ({ query: async () => ({ state: "prompt" }) as PermissionStatus }) },
      "unknown",
    ],
    [
      "microphone query throws",
      "microphone",
      { permissionsApi: () => ({ query: fail }) },
      "unknown",
    ],
  ])("%s", async (_name, kind, over, expected) => {
    expect(await permissionStatus(kind, deps(over))).toBe(expected);
  });
});

describe("requestPermission", () => {
  it("speech already authorised answers granted and opens nothing", async () => {
    const calls: Calls = [];
    expect(await requestPermission("speech", deps({}, calls))).toBe("granted");
    expect(calls).toEqual(["wakePreauth"]);
  });

  it("speech Grant asks the user again, also after a refusal", async () => {
    const asked: (boolean | undefined)[] = [];
    const word = async (askAgain?: boolean) => (asked.push(askAgain), "authorized" as const);
    expect(await requestPermission("speech", deps({ wakePreauth: word }))).toBe("granted");
    expect(asked).toEqual([true]);
  });

  it.each([
    ["denied", "denied"],
    ["unavailable", "unknown"],
  ] as const)("speech %s shows the guidance and answers %s", async (word, expected) => {
    const calls: Calls = [];
    expect(await requestPermission("speech", deps({ wakePreauth: async () => word }, calls))).toBe(
      expected,
    );
    expect(calls).toEqual(["guidance:speech"]);
  });

  it("accessibility is switched on for the session, without guidance when that worked", async () => {
    const calls: Calls = [];
    expect(await requestPermission("accessibility", deps({}, calls))).toBe("granted");
    expect(calls).toEqual(["requestAccessibility", "checkAccessibility", "checkAccessibility"]);
  });

  it("accessibility still off after the request shows the guidance", async () => {
    const calls: Calls = [];
    const d = deps({ requestAccessibility: fail, checkAccessibility: async () => false }, calls);
    expect(await requestPermission("accessibility", d)).toBe("denied");
    expect(calls).toContain("guidance:accessibility");
  });

  it.each(["screen", "automation"] as const)(
    "%s not working shows the guidance and answers the status",
    async (kind) => {
      const calls: Calls = [];
      const d = deps(
        {
          checkScreen: async () => false,
          captureProbe: async () => ({ ok: false, width: 0, height: 0, detail: null }),
          checkAutomation: async () => false,
          requestScreen: fail,
        },
        calls,
      );
      expect(await requestPermission(kind, d)).toBe("denied");
      expect(calls).toContain(`guidance:${kind}`);
    },
  );

  it.each([
    [
      "granted",
      async () => ({ getTracks: () => [{ stop: vi.fn() }] }) as unknown as MediaStream,
      "granted",
    ],
    [
      "refused",
      async () => {
        throw Object.assign(new Error("no"), { name: "NotAllowedError" });
      },
      "denied",
    ],
    [
      "insecure",
      async () => {
        throw Object.assign(new Error("no"), { name: "SecurityError" });
      },
      "denied",
    ],
    [
      "no device",
      async () => {
        throw Object.assign(new Error("no"), { name: "NotFoundError" });
      },
      "unknown",
    ],
  ] as const)("microphone %s", async (_name, getUserMedia, expected) => {
    const calls: Calls = [];
    const d = deps({ mediaDevices: () => ({ getUserMedia }) }, calls);
    expect(await requestPermission("microphone", d)).toBe(expected);
    expect(calls).toEqual([]);
  });

  it("stops every microphone track at once", async () => {
    const stops = [vi.fn(), vi.fn()];
    const stream = { getTracks: () => stops.map((stop) => ({ stop })) } as unknown as MediaStream;
    await requestPermission(
      "microphone",
      deps({ mediaDevices: () => ({ getUserMedia: async () => stream }) }),
    );
    for (const stop of stops) expect(stop).toHaveBeenCalledOnce();
  });
});

describe("openPrivacyPane", () => {
  it("a failing guidance opener is logged, never thrown", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await openPrivacyPane(
      "screen",
      deps({
        showGuidance: () => {
          throw new Error("no window");
        },
      }),
    );
    expect(warn).toHaveBeenCalledWith("[permissions] open settings failed:", expect.any(Error));
  });

  it("every kind has guidance that names what to enable", () => {
    expect(permissionGuidance.screen).toContain("X11");
    expect(permissionGuidance.automation).toContain("X11");
    expect(permissionGuidance.microphone).toContain("PulseAudio");
    expect(permissionGuidance.speech).toContain("consent");
    expect(permissionGuidance.accessibility).toContain("AT-SPI");
    // Qt apps read the switch only when they start.
    expect(permissionGuidance.accessibility).toMatch(/Qt.*restart/);
  });
});

describe("guidance without a permission list in this window", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  it("asks the main window for its Access tab and brings it forward", async () => {
    const bridge = installFakeBridge(
      (name) => (name === "plugin:window|exists" ? true : null),
      "handle",
    );
    const heard: unknown[] = [];
    await bridge.listen("merrowin:open-access", (payload) => heard.push(payload));
    await defaultPermissionDeps.showGuidance("screen", permissionGuidance.screen);
    expect(heard).toEqual([{ kind: "screen" }]);
    const windowCalls = bridge.calls
      .map((c) => c.name)
      .filter((n) => n.startsWith("plugin:window"));
    expect(windowCalls).toContain("plugin:window|show");
    expect(windowCalls).toContain("plugin:window|set_focus");
    // A main window made afresh finds the request once.
    expect(takeAccessRequest()).toBe("screen");
    expect(takeAccessRequest()).toBeNull();
  });

  it("ignores a request naming no permission", () => {
    localStorage.setItem(accessRequestKey, "everything");
    expect(takeAccessRequest()).toBeNull();
  });
});
