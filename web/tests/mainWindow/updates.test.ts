import { describe, expect, it, vi } from "vitest";
import { createUpdates, type UpdateFacility } from "../../src/features/mainWindow/updates";

function facility(overrides: Partial<UpdateFacility> = {}) {
  const calls: string[] = [];
  const f: UpdateFacility = {
    check: vi.fn(async () => ({ version: "2.0.0" })),
    downloadAndInstall: vi.fn(async () => void calls.push("install")),
    restart: vi.fn(async () => void calls.push("restart")),
    currentVersion: async () => "1.9.0",
    notificationsAllowed: async () => true,
    notify: vi.fn(async () => undefined),
    log: vi.fn(),
    ...overrides,
  };
  return { f, calls };
}

describe("update operations", () => {
  it("checks once per page, notifies, and later calls give the first result", async () => {
    const { f } = facility();
    const updates = createUpdates(f);
    const first = await updates.bootUpdateCheck();
    expect(first).toEqual({ available: true, version: "2.0.0", currentVersion: "1.9.0" });
    expect(await updates.bootUpdateCheck()).toBe(first);
    expect(f.check).toHaveBeenCalledTimes(1);
    await Promise.resolve();
    expect(f.notify).toHaveBeenCalledWith(
      "Merrowin update available",
      "Version 2.0.0 is ready. Install it right from Merrowin.",
    );
  });

  it.each<[string, Partial<UpdateFacility>]>([
    ["a failing feed", { check: async () => Promise.reject("feed answered garbage") }],
    ["no update", { check: async () => null }],
    ["an answer without a version", { check: async () => ({}) as never }],
  ])("%s gives no update and no banner", async (_name, overrides) => {
    const { f } = facility(overrides);
    const updates = createUpdates(f);
    expect(await updates.bootUpdateCheck()).toEqual({ available: false });
    expect(f.notify).not.toHaveBeenCalled();
  });

  it("logs a failed boot check", async () => {
    const { f } = facility({ check: async () => Promise.reject("no feed") });
    await createUpdates(f).bootUpdateCheck();
    expect(f.log).toHaveBeenCalledWith("[updater] boot check failed:", "no feed");
  });

  it("installs the remembered update then restarts; a refused package never restarts", async () => {
    const { f, calls } = facility();
    const updates = createUpdates(f);
    await updates.installUpdate();
    expect(f.check).toHaveBeenCalledTimes(1);
    expect(calls).toEqual(["install", "restart"]);

    const bad = facility({ downloadAndInstall: async () => Promise.reject("signature mismatch") });
    const other = createUpdates(bad.f);
    await expect(other.installUpdate()).rejects.toBe("signature mismatch");
    expect(bad.f.restart).not.toHaveBeenCalled();
  });

  it("install with nothing available fails instead of restarting", async () => {
    const { f } = facility({ check: async () => null });
    await expect(createUpdates(f).installUpdate()).rejects.toThrow("No update is available.");
    expect(f.downloadAndInstall).not.toHaveBeenCalled();
  });

  it("a refused notification is ignored", async () => {
    const { f } = facility({ notificationsAllowed: async () => Promise.reject("no daemon") });
    await expect(createUpdates(f).notifyIfAllowed("t", "b")).resolves.toBeUndefined();
  });
});
