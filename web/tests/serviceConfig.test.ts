import { afterEach, describe, expect, it, vi } from "vitest";

// The service addresses are read once, when the config module loads: each case loads it afresh.
async function loadConfig(mode: string, base?: unknown) {
  vi.resetModules();
  vi.stubEnv("MODE", mode);
  (globalThis as { __MERROWIN_SERVICE_BASE__?: unknown }).__MERROWIN_SERVICE_BASE__ = base;
  return import("../src/foundation/config");
}

afterEach(() => {
  vi.unstubAllEnvs();
  delete (globalThis as { __MERROWIN_SERVICE_BASE__?: unknown }).__MERROWIN_SERVICE_BASE__;
});

describe("service addresses", () => {
  it("point every service at the stand-in in the stand-in build", async () => {
    const config = await loadConfig("stand-ins", "http://127.0.0.1:41234");
    expect({ ...config }).toEqual({
      backendBase: "http://127.0.0.1:41234",
      accountEndpoint: "http://127.0.0.1:41234/v1",
      accountProjectId: "merrowin",
      signInSiteBase: "http://127.0.0.1:41234",
      realtimeSpeechBase: "ws://127.0.0.1:41234",
    });
  });

  it.each([
    ["a production build, even with a stand-in address", "production", "http://127.0.0.1:41234"],
    ["the stand-in build without an address", "stand-ins", undefined],
    ["the stand-in build with an address off this machine", "stand-ins", "http://192.168.1.5:80"],
    ["the stand-in build with a non-text address", "stand-ins", 41234],
  ])("keep the built-in services in %s", async (_case, mode, base) => {
    const config = await loadConfig(mode, base);
    expect(config.backendBase).toBe("https://api.merrowin.app");
    expect(config.accountEndpoint).toBe("https://cloud.appwrite.io/v1");
    expect(config.signInSiteBase).toBe("https://merrowin.app");
    expect(config.realtimeSpeechBase).toBe("wss://generativelanguage.googleapis.com");
  });
});
