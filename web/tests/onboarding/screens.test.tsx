import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OnboardingFlow, type OnboardingAuth } from "../../src/features/onboarding/OnboardingFlow";
import { SignInScreen } from "../../src/features/onboarding/SignInScreen";
import type { PermissionAnswer, PermissionKind } from "../../src/features/capture";
import { LiquidGlass } from "../../src/shared/LiquidGlass";
import { NeoToggle } from "../../src/shared/NeoToggle";
import { settingsStorageKey } from "../../src/foundation/settings";

let host: HTMLElement;

beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  localStorage.clear();
});

afterEach(() => {
  render(null, host);
  host.remove();
});

async function mount(node: preact.ComponentChild) {
  await act(async () => {
    render(node, host);
  });
}

async function flush() {
  for (let i = 0; i < 5; i += 1) await act(async () => undefined);
}

const q = (testId: string) => host.querySelector<HTMLElement>(`[data-testid="${testId}"]`);
async function click(testId: string) {
  const element = q(testId);
  if (!element) throw new Error(`no ${testId}`);
  await act(async () => element.click());
}

const auth = (over: Partial<OnboardingAuth> = {}): OnboardingAuth => ({
  isAuthed: false,
  user: null,
  awaiting: false,
  authError: null,
  signIn: vi.fn(),
  signUp: vi.fn(),
  cancel: vi.fn(),
  ...over,
});

describe("OnboardingFlow", () => {
  it("walks Welcome, Sign in (skipped once signed in), Access, five scenes and all set", async () => {
    localStorage.setItem(settingsStorageKey, JSON.stringify({ theme: "dark" }));
    const statuses: Record<PermissionKind, PermissionAnswer> = {
      accessibility: "granted",
      automation: "granted",
      screen: "granted",
      microphone: "denied",
      speech: "granted",
    };
    const check = vi.fn(async (kind: PermissionKind) => statuses[kind]);
    const request = vi.fn(async () => "granted" as const);
    const onComplete = vi.fn();
    const signedOut = auth();
    await mount(
      <OnboardingFlow auth={signedOut} onComplete={onComplete} check={check} request={request} />,
    );
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(q("onboarding-step-welcome")).not.toBeNull();
    await click("onboarding-get-started");
    expect(q("onboarding-step-sign-in")).not.toBeNull();
    await click("sign-in-button");
    expect(signedOut.signIn).toHaveBeenCalled();

    await mount(
      <OnboardingFlow
        auth={auth({ isAuthed: true, user: { name: "Ada Lovelace" } })}
        onComplete={onComplete}
        check={check}
        request={request}
      />,
    );
    await flush();
    expect(q("onboarding-step-access")).not.toBeNull();
    expect(q("onboarding-permission-microphone")?.dataset.status).toBe("denied");
    expect(q("onboarding-permission-microphone")?.textContent).toContain("PulseAudio");
    expect((q("onboarding-continue") as HTMLButtonElement).disabled).toBe(true);
    expect(q("onboarding-skip")).not.toBeNull();

    // granted outside the app, noticed when the window regains focus
    statuses.microphone = "granted";
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await flush();
    expect((q("onboarding-continue") as HTMLButtonElement).disabled).toBe(false);
    expect(q("onboarding-skip")).toBeNull();
    await click("onboarding-continue");

    const seen: string[] = [];
    for (let i = 0; i < 5; i += 1) {
      seen.push(q("onboarding-step-ready")?.dataset.scene ?? "");
      await click("onboarding-next");
    }
    expect(seen).toEqual(["summon", "live", "ask", "point", "lessons"]);
    expect(q("onboarding-step-all-set")?.textContent).toContain("You’re all set, Ada!");
    await click("onboarding-back");
    expect(q("onboarding-step-ready")?.dataset.scene).toBe("lessons");
    await click("onboarding-next");
    await click("onboarding-finish");
    expect(onComplete).toHaveBeenCalledTimes(1);
    await mount(null);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });

  it("a user without a name sees no name", async () => {
    await mount(
      <OnboardingFlow
        auth={auth({ isAuthed: true })}
        onComplete={() => undefined}
        check={async () => "unknown"}
      />,
    );
    await click("onboarding-get-started");
    await flush();
    await click("onboarding-skip");
    for (let i = 0; i < 5; i += 1) await click("onboarding-next");
    expect(q("onboarding-step-all-set")?.querySelector("h1")?.textContent).toBe("You’re all set!");
  });
});

describe("SignInScreen", () => {
  it("shows the waiting panel and the error", async () => {
    const cancel = vi.fn();
    await mount(
      <SignInScreen
        awaiting
        authError="The sign-in link expired. Please try again."
        signIn={vi.fn()}
        signUp={vi.fn()}
        cancel={cancel}
      />,
    );
    expect(q("sign-in-waiting")?.textContent).toContain("Waiting for sign-in in your browser…");
    expect(q("sign-in-button")).toBeNull();
    await click("sign-in-cancel");
    expect(cancel).toHaveBeenCalled();
    expect(q("sign-in-error")?.textContent).toBe("The sign-in link expired. Please try again.");
  });
});

describe("SignInScreen without a browser", () => {
  it.each([
    [
      "no browser opened",
      { signInAddress: "https://site.example/login?source=merrowin&link_code=abc" },
      { address: "https://site.example/login?source=merrowin&link_code=abc", unreachable: false },
    ],
    ["service out of reach", { unreachable: true }, { address: null, unreachable: true }],
    ["an ordinary wait", {}, { address: null, unreachable: false }],
  ])("%s", async (_what, over, expected) => {
    await mount(
      <SignInScreen
        awaiting
        authError={null}
        signIn={vi.fn()}
        signUp={vi.fn()}
        cancel={vi.fn()}
        {...over}
      />,
    );
    const waiting = q("sign-in-waiting")?.textContent ?? "";
    expect(q("sign-in-address")?.textContent ?? null).toBe(expected.address);
    expect(q("sign-in-copy") !== null).toBe(expected.address !== null);
    expect(waiting.includes("Approve the request in the tab that just opened.")).toBe(
      expected.address === null,
    );
    expect(q("sign-in-unreachable")?.textContent ?? null).toBe(
      expected.unreachable
        ? "Ravo's service cannot be reached. Check your internet connection."
        : null,
    );
  });
});

describe("interface kit", () => {
  it("LiquidGlass draws its layers, passes properties, and gives each surface its own filter", async () => {
    const onClick = vi.fn();
    await mount(
      <div>
        <LiquidGlass as="section" data-testid="one" onClick={onClick} glowIntensity="md">
          hi
        </LiquidGlass>
        <LiquidGlass data-testid="two">there</LiquidGlass>
        <LiquidGlass data-testid="flat" refraction="none">
          flat
        </LiquidGlass>
      </div>,
    );
    const one = q("one");
    expect(one?.tagName).toBe("SECTION");
    expect(one?.className).toContain("cldm-liquid-glass relative isolate");
    expect(one?.querySelector(".cldm-liquid-glass-glow")).not.toBeNull();
    expect(one?.querySelector(".cldm-liquid-glass-frost")).not.toBeNull();
    const ids = ["one", "two"].map((id) => q(id)?.querySelector("filter")?.id);
    expect(ids[0]).toMatch(/^cldm-lg-[A-Za-z0-9_-]+$/);
    expect(ids[0]).not.toBe(ids[1]);
    expect(q("flat")?.querySelector("filter")).toBeNull();
    expect(q("flat")?.querySelector(".cldm-liquid-glass-bend")).toBeNull();
    await act(async () => one?.click());
    expect(onClick).toHaveBeenCalled();
  });

  it("NeoToggle reports the new state", async () => {
    const onChange = vi.fn();
    await mount(<NeoToggle checked label="Memory" onChange={onChange} />);
    const input = host.querySelector<HTMLInputElement>("input[role=switch]");
    expect(input?.getAttribute("aria-label")).toBe("Memory");
    await act(async () => input?.click());
    expect(onChange).toHaveBeenCalledWith(false);
  });
});
