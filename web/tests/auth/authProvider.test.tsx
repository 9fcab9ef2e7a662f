import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { AuthProvider, mountedAuthController, useAuth } from "../../src/features/auth/AuthProvider";
import { AuthController } from "../../src/features/auth/authController";
import { refreshJwt, resetTokenLayer } from "../../src/features/auth/tokens";
import { memoryStore } from "./memoryStore";

function Probe({ seen }: { seen: string[] }) {
  const auth = useAuth();
  seen.push(`${auth.isLoading ? "loading" : "ready"} ${auth.isAuthed ? "in" : "out"}`);
  return null;
}

const root = () => document.body.appendChild(document.createElement("div"));

afterEach(() => {
  document.body.innerHTML = "";
});

describe("AuthProvider", () => {
  it("refuses useAuth outside the provider", () => {
    const Lonely = () => {
      useAuth();
      return null;
    };
    expect(() => render(<Lonely />, root())).toThrow("useAuth must be used within AuthProvider");
  });

  it("offers the controller's state and empties the hooks on unmount", async () => {
    resetTokenLayer(memoryStore().store);
    const seen: string[] = [];
    const controller = new AuthController({
      account: {
        setJwt() {},
        setSessionSecret() {},
        createSessionFromToken: async () => "",
        createJwt: async () => "fresh-jwt",
        deleteCurrentSession: async () => undefined,
      },
      fetch: () => async () => new Response("{}", { status: 500 }),
      openUrl: async () => undefined,
      randomCode: () => "c",
      now: () => 0,
      backendBase: () => "http://127.0.0.1:9",
      siteBase: "http://127.0.0.1:9",
    });
    const element = root();
    await act(async () => {
      render(
        <AuthProvider controller={controller}>
          <Probe seen={seen} />
        </AuthProvider>,
        element,
      );
    });
    expect(seen[0]).toBe("loading out");
    for (let i = 0; i < 50 && seen.at(-1) !== "ready out"; i += 1) {
      await act(() => new Promise((resolve) => setTimeout(resolve, 1)));
    }
    expect(seen.at(-1)).toBe("ready out");
    expect(mountedAuthController()).toBe(controller);
    expect(await refreshJwt()).toBe("fresh-jwt");
    await act(() => render(null, element));
    expect(mountedAuthController()).toBeNull();
    // With the provider gone its refresher is no longer registered.
    expect(await refreshJwt()).toBeNull();
  });
});
