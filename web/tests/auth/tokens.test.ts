import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  authLoaded,
  authRecordKey,
  clearAuthRecord,
  currentJwt,
  endSession,
  isSignedIn,
  patchAuthRecord,
  readAuthRecord,
  refreshJwt,
  resetTokenLayer,
  setCurrentJwt,
  setJwtRefresher,
  setSessionEndHook,
  validAuthRecord,
  writeAuthRecord,
  type AuthRecord,
} from "../../src/features/auth/tokens";
import { memoryStore } from "./memoryStore";

const user = { $id: "u1", name: "Ada", email: "ada@example.com" };
const record: AuthRecord = { jwt: "jwt-1", sessionSecret: "s-1", deviceRefreshToken: "d-1", user };

beforeEach(() => localStorage.clear());

describe("the sign-in record", () => {
  it.each([
    ["a valid record", record, true],
    ["without optional fields", { jwt: "j", user }, true],
    ["an empty jwt", { ...record, jwt: "" }, false],
    ["no jwt", { user }, false],
    ["a numeric session secret", { ...record, sessionSecret: 5 }, false],
    ["a null device token", { ...record, deviceRefreshToken: null }, false],
    ["a user without email", { jwt: "j", user: { $id: "u", name: "n" } }, false],
    ["a list", [record], false],
    ["text", "jwt-1", false],
  ])("%s", (_name, value, valid) => {
    expect(validAuthRecord(value) !== null).toBe(valid);
  });

  it("keeps an invalid stored record in place but counts it as none", async () => {
    const { store, items } = memoryStore({
      [authRecordKey]: JSON.stringify({ jwt: "j", user: { $id: "u" } }),
    });
    resetTokenLayer(store);
    expect(await readAuthRecord()).toBeNull();
    expect(items.has(authRecordKey)).toBe(true);
    await patchAuthRecord({ jwt: "new" });
    expect(items.get(authRecordKey)).toContain('"jwt":"j"');
  });

  it("patches over a valid record, keeping the user unless a new one is given", async () => {
    const { store, items } = memoryStore();
    resetTokenLayer(store);
    await writeAuthRecord(record);
    await patchAuthRecord({ jwt: "jwt-2" });
    expect(JSON.parse(items.get(authRecordKey)!)).toEqual({ ...record, jwt: "jwt-2" });
    await patchAuthRecord({ user: { ...user, name: "Ada L." } });
    expect((await readAuthRecord())?.user.name).toBe("Ada L.");
    await clearAuthRecord();
    expect(items.has(authRecordKey)).toBe(false);
    await patchAuthRecord({ jwt: "jwt-3" });
    expect(items.has(authRecordKey)).toBe(false);
  });

  it("treats store failures as no record and ignores failed writes", async () => {
    const { store, state } = memoryStore();
    resetTokenLayer(store);
    state.failing = true;
    await expect(writeAuthRecord(record)).resolves.toBeUndefined();
    await expect(clearAuthRecord()).resolves.toBeUndefined();
    expect(await readAuthRecord()).toBeNull();
  });
});

describe("the window's token", () => {
  it("prefers the window's copy over the stored record", async () => {
    const { store } = memoryStore({ [authRecordKey]: JSON.stringify(record) });
    resetTokenLayer(store);
    expect(isSignedIn()).toBe(false);
    await authLoaded();
    expect(currentJwt()).toBe("jwt-1");
    setCurrentJwt("mine");
    expect(currentJwt()).toBe("mine");
    setCurrentJwt(null);
    expect(currentJwt()).toBe("jwt-1");
  });

  it("refreshes through the hook, null when it throws", async () => {
    resetTokenLayer(memoryStore().store);
    setJwtRefresher(async () => "fresh");
    expect(await refreshJwt()).toBe("fresh");
    setJwtRefresher(async () => {
      throw new Error("offline");
    });
    expect(await refreshJwt()).toBeNull();
  });

  it("without a refresher takes a newer token the main window stored, else null", async () => {
    const { store, items } = memoryStore({ [authRecordKey]: JSON.stringify(record) });
    resetTokenLayer(store);
    await authLoaded();
    expect(await refreshJwt()).toBeNull();
    items.set(authRecordKey, JSON.stringify({ ...record, jwt: "jwt-from-main" }));
    expect(await refreshJwt()).toBe("jwt-from-main");
    expect(currentJwt()).toBe("jwt-from-main");
  });

  it("runs the session-end hook and swallows its failure", async () => {
    resetTokenLayer(memoryStore().store);
    await expect(endSession()).resolves.toBeUndefined();
    const hook = vi.fn(async () => {
      throw new Error("boom");
    });
    setSessionEndHook(hook);
    await expect(endSession()).resolves.toBeUndefined();
    expect(hook).toHaveBeenCalledTimes(1);
  });
});

describe("moving an old record out of page storage", () => {
  it("moves it into the secret store and removes it from page storage", async () => {
    localStorage.setItem(authRecordKey, JSON.stringify(record));
    localStorage.setItem("cookieFallback", '{"a_session_x":"secret"}');
    const { store, items } = memoryStore();
    resetTokenLayer(store);
    await authLoaded();
    expect(JSON.parse(items.get(authRecordKey)!)).toEqual(record);
    expect(localStorage.getItem(authRecordKey)).toBeNull();
    expect(localStorage.getItem("cookieFallback")).toBeNull();
    expect(currentJwt()).toBe("jwt-1");
  });

  it("keeps the secret store's record when both hold one", async () => {
    localStorage.setItem(authRecordKey, JSON.stringify({ ...record, jwt: "old" }));
    const { store, items } = memoryStore({ [authRecordKey]: JSON.stringify(record) });
    resetTokenLayer(store);
    await authLoaded();
    expect(JSON.parse(items.get(authRecordKey)!).jwt).toBe("jwt-1");
    expect(localStorage.getItem(authRecordKey)).toBeNull();
  });

  it("leaves page storage alone when the secret store cannot take it", async () => {
    localStorage.setItem(authRecordKey, JSON.stringify(record));
    const { store, state } = memoryStore();
    state.failing = true;
    resetTokenLayer(store);
    await authLoaded();
    expect(localStorage.getItem(authRecordKey)).not.toBeNull();
    state.failing = false;
    resetTokenLayer(store);
    await authLoaded();
    expect(localStorage.getItem(authRecordKey)).toBeNull();
    expect(currentJwt()).toBe("jwt-1");
  });
});
