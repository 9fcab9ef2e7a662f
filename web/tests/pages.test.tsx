import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { appEvents, useAppEvent } from "../src/foundation/events";
import type { WindowRoute } from "../src/foundation/route";
import { VoiceOrb } from "../src/orb/VoiceOrb";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

let host: HTMLElement;
let bridge: FakeBridge;

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  bridge = installFakeBridge((name) => {
    if (name === "plugin:app|version") return "1.9.0";
    // The main window places the edge handle on its own display: none here.
    if (name === "plugin:window|available_monitors") return [];
    return null;
  });
});

afterEach(() => {
  render(null, host);
  host.remove();
  vi.unstubAllGlobals();
});

async function mount(node: preact.ComponentChild) {
  await act(async () => {
    render(node, host);
  });
}

async function deliver(event: string, payload?: unknown) {
  await act(async () => bridge.deliver(event, payload));
}

describe("window roles", () => {
  it.each(["main", "overlay", "handle", "card"] as WindowRoute[])(
    "%s renders its page",
    async (route) => {
      await mount(<App route={route} />);
      expect(host.querySelector(`[data-window-role="${route}"]`)).not.toBeNull();
    },
  );

  it("main window starts with onboarding on a first run", async () => {
    await mount(<App route="main" />);
    expect(host.querySelector('[data-testid="onboarding-step-welcome"]')).not.toBeNull();
  });

  it("main window renders without the app around it", async () => {
    vi.unstubAllGlobals();
    await mount(<App route="main" />);
    expect(host.querySelector('[data-window-role="main"]')).not.toBeNull();
  });

  it("card shows the latest line it was sent", async () => {
    await mount(<App route="card" />);
    await deliver(appEvents.cardText, { role: "assistant", text: "Click Save.", partial: false });
    expect(host.querySelector(".mw-card-line .mw-card-text")?.textContent).toBe("Click Save.");
  });

  it("card leaves its panel's shadow room inside the window", async () => {
    await mount(<App route="card" />);
    const panel = host.querySelector<HTMLElement>('[data-window-role="card"]')!;
    const room = parseFloat(panel.style.inset);
    expect(room).toBeGreaterThan(0);
    // Each shadow's reach beyond the panel: offset plus blur plus spread, on every side.
    const shadows = panel.style.boxShadow.split(/,(?![^(]*\))/);
    expect(shadows.length).toBeGreaterThan(0);
    for (const shadow of shadows) {
      const lengths = shadow
        .replace(/rgba?\([^)]*\)/, "")
        .trim()
        .split(/\s+/);
      const [dx, dy, blur, spread = 0] = lengths.map(parseFloat);
      for (const offset of [dx!, -dx!, dy!, -dy!])
        expect(offset + blur! + spread).toBeLessThanOrEqual(room);
    }
  });

  it("handle shows a decorative orb that follows the mode", async () => {
    await mount(<App route="handle" />);
    await deliver(appEvents.mode, { mode: "speaking" });
    const orb = host.querySelector(".mw-orb");
    expect(orb?.getAttribute("aria-hidden")).toBe("true");
    expect(orb?.getAttribute("data-mode")).toBe("speaking");
  });
});

describe("VoiceOrb", () => {
  it("without WebGL shows the fallback disc and loads no orb chunk", async () => {
    await mount(<VoiceOrb mode="idle" />);
    expect(host.querySelector(".mw-orb-fallback")).not.toBeNull();
    expect(host.querySelector(".mw-orb-body canvas")).toBeNull();
  });

  it("interactive orb is a hold-to-talk button calling its press handlers", async () => {
    const start = vi.fn();
    const end = vi.fn();
    await mount(<VoiceOrb mode="listening" onPressStart={start} onPressEnd={end} size={200} />);
    const button = host.querySelector("button");
    expect(button?.getAttribute("aria-label")).toBe("Hold to talk");
    expect(button?.style.width).toBe("200px");
    button?.dispatchEvent(new Event("pointerdown"));
    button?.dispatchEvent(new Event("pointerup"));
    button?.dispatchEvent(new Event("pointerleave"));
    expect(start).toHaveBeenCalledTimes(1);
    expect(end).toHaveBeenCalledTimes(2);
  });

  it("draws the glow layers only with showGlow", async () => {
    await mount(<VoiceOrb mode="idle" showGlow={false} />);
    expect(host.querySelector(".mw-orb-glow-outer")).toBeNull();
    await mount(<VoiceOrb mode="speaking" size={200} />);
    expect(host.querySelector(".mw-orb-glow-inner.mw-orb-breathe")).not.toBeNull();
    expect(host.querySelector(".mw-orb-glow-outer")).not.toBeNull();
  });
});

describe("useAppEvent", () => {
  function Listener({ onMode }: { onMode: (mode: string) => void }) {
    useAppEvent(appEvents.mode, ({ payload }) => onMode(payload.mode));
    return null;
  }

  it("unsubscribes when the component unmounts", async () => {
    const seen = vi.fn();
    await mount(<Listener onMode={seen} />);
    expect(bridge.listenerCount(appEvents.mode)).toBe(1);
    await mount(null);
    expect(bridge.listenerCount(appEvents.mode)).toBe(0);
  });

  it("unsubscribes even when the unmount comes before the subscription settles", async () => {
    const seen = vi.fn();
    const subscribe = bridge.listen.bind(bridge);
    let settle: () => void = () => {};
    bridge.listen = (event, handler) =>
      new Promise((resolve) => {
        settle = () => resolve(subscribe(event, handler));
      });
    await mount(<Listener onMode={seen} />);
    await mount(null);
    await act(async () => {
      settle();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(bridge.listenerCount(appEvents.mode)).toBe(0);
    bridge.deliver(appEvents.mode, { mode: "listening" });
    expect(seen).not.toHaveBeenCalled();
  });
});
