import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { copyDefaultSettings, type AppSettings } from "../../src/foundation/settings";
import type { PermissionAnswer, PermissionKind } from "../../src/features/capture";
import {
  SettingsScreen,
  type SettingsScreenProps,
} from "../../src/features/settings/SettingsScreen";

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
});
afterEach(() => {
  render(null, host);
  host.remove();
});

const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const flush = async () => {
  for (let i = 0; i < 5; i += 1) await act(async () => undefined);
};
async function click(id: string) {
  await act(async () => q(id)?.click());
}

function props(over: Partial<SettingsScreenProps> = {}): SettingsScreenProps {
  return {
    onClose: vi.fn(),
    settings: copyDefaultSettings(),
    update: vi.fn(),
    isAuthed: true,
    user: { name: "Ada Lovelace", email: "ada@example.com" },
    logout: vi.fn(),
    hotkeyLabel: "CommandOrControl+Alt+Z",
    hotkeyOk: true,
    hotkeyActive: "CommandOrControl+Alt+Z",
    holdLabel: "CommandOrControl+Alt+V",
    holdOk: true,
    holdActive: "CommandOrControl+Alt+V",
    wakeError: null,
    wakeState: "ready",
    wakeTesting: false,
    onWakeTesting: vi.fn(),
    wakeHeard: null,
    lastWakeAt: null,
    capturingTarget: null,
    setCapturingTarget: vi.fn(),
    updateOps: { checkForUpdate: vi.fn(), installUpdate: vi.fn() },
    check: async () => "unknown",
    request: async () => "unknown",
    ...over,
  };
}

describe("SettingsScreen", () => {
  it("opens on Account with the user's name; sign out calls logout", async () => {
    const p = props();
    await act(async () => render(<SettingsScreen {...p} />, host));
    expect(q("settings-panel-account")).not.toBeNull();
    expect(q("settings-connected-as")?.textContent).toBe("Connected as Ada Lovelace");
    await click("settings-sign-out");
    expect(p.logout).toHaveBeenCalled();
  });

  it("hold shortcut off: Off shown, Off disabled, Reset enabled, no warning", async () => {
    const settings: AppSettings = { ...copyDefaultSettings(), holdHotkey: "" };
    const p = props({ settings, holdLabel: "", holdOk: null, holdActive: null });
    await act(async () => render(<SettingsScreen {...p} />, host));
    await click("settings-tab-controls");
    expect(q("settings-shortcut-hold-keys")?.textContent).toBe("Off");
    expect((q("settings-shortcut-hold-off") as HTMLButtonElement).disabled).toBe(true);
    expect((q("settings-shortcut-hold-reset") as HTMLButtonElement).disabled).toBe(false);
    expect(q("settings-shortcut-hold-warning")).toBeNull();
    expect((q("settings-shortcut-hands-free-reset") as HTMLButtonElement).disabled).toBe(true);
    await click("settings-shortcut-hold-reset");
    expect(p.update).toHaveBeenCalledWith({ holdHotkey: "CommandOrControl+Alt+V" });
    await click("settings-shortcut-hands-free-record");
    expect(p.setCapturingTarget).toHaveBeenCalledWith("hotkey");
  });

  it("recording shows the prompt and hides the warning", async () => {
    const p = props({ hotkeyOk: false, hotkeyActive: "Alt+Space", capturingTarget: "hotkey" });
    await act(async () => render(<SettingsScreen {...p} />, host));
    await click("settings-tab-controls");
    expect(q("settings-shortcut-hands-free-keys")?.textContent).toBe("Press keys…");
    expect(q("settings-shortcut-hands-free-record")?.textContent).toBe("Cancel");
    expect(q("settings-shortcut-hands-free-warning")).toBeNull();
    await click("settings-shortcut-hands-free-record");
    expect(p.setCapturingTarget).toHaveBeenCalledWith(null);
  });

  it("shows the wake error text and the test box", async () => {
    vi.useFakeTimers();
    try {
      const p = props({
        wakeError: "mic_unavailable busy",
        wakeTesting: true,
        lastWakeAt: Date.now(),
        wakeHeard: "hey merrowin",
      });
      await act(async () => render(<SettingsScreen {...p} />, host));
      await click("settings-tab-controls");
      expect(q("settings-wake-status")?.textContent).toContain(
        "microphone for wake-word listening (busy)",
      );
      expect(q("settings-wake-test-box")?.textContent).toContain("Wake word detected!");
      expect(q("settings-wake-test-box")?.textContent).toContain("Heard: hey merrowin");
      await act(async () => {
        vi.advanceTimersByTime(4_000);
      });
      expect(q("settings-wake-test-box")?.textContent).toContain("Say “Hey Merrowin” out loud…");
      await click("settings-wake-test");
      expect(p.onWakeTesting).toHaveBeenCalledWith(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it("re-check on open keeps a granted row that later answers unknown; Grant stores its answer", async () => {
    const answers: Record<PermissionKind, PermissionAnswer> = {
      accessibility: "granted",
      automation: "denied",
      screen: "granted",
      microphone: "granted",
      speech: "denied",
    };
    const p = props({
      check: async (kind) => answers[kind],
      request: async () => "granted",
    });
    await act(async () => render(<SettingsScreen {...p} />, host));
    await flush();
    await click("settings-tab-access");
    expect(q("settings-permission-screen")?.dataset.status).toBe("granted");
    answers.screen = "unknown";
    await act(async () =>
      host.querySelector<HTMLButtonElement>(".mw-settings-section .mw-ghost")?.click(),
    );
    await flush();
    expect(q("settings-permission-screen")?.dataset.status).toBe("granted");
    expect(q("settings-permission-automation")?.textContent).toContain("X11");
    const grant = q("settings-permission-speech")?.querySelector("button");
    await act(async () => grant?.click());
    await flush();
    expect(q("settings-permission-speech")?.dataset.status).toBe("granted");
  });
});
