import { hasBridge } from "../../platform/bridge";
import { secureStoreDelete, secureStoreGet, secureStoreSet } from "../../platform/plugins";

// The token layer every window uses: the stored sign-in record, this window's own copy of the
// JWT, and the two hooks the account provider fills in the main window.
//
// The record lives in the desktop's secret store, shared by every window; page storage never
// holds it. Reads of the store are asynchronous, so the layer keeps the last record it read and
// answers `currentJwt` from memory.

export const authRecordKey = "ravo-merrowin-auth";

export interface AuthUser {
  $id: string;
  name: string;
  email: string;
}

export interface AuthRecord {
  jwt: string;
  sessionSecret?: string;
  deviceRefreshToken?: string;
  user: AuthUser;
}

/** The secret store as the token layer uses it; tests hand in their own. */
export interface SecretStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
}

export const desktopSecretStore: SecretStore = {
  get: (key) => secureStoreGet(key),
  set: (key, value) => secureStoreSet(key, value),
  remove: (key) => secureStoreDelete(key),
};

let store: SecretStore = desktopSecretStore;
let tokenCopy: string | null = null;
let lastRecord: AuthRecord | null = null;
let refresher: (() => Promise<string | null | undefined>) | null = null;
let sessionEndHook: (() => void | Promise<void>) | null = null;
let loaded: Promise<void> | null = null;

function isText(value: unknown): value is string {
  return typeof value === "string";
}

/** The record when the value is a valid one, else null (an invalid value counts as none). */
export function validAuthRecord(value: unknown): AuthRecord | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (!isText(v.jwt) || v.jwt === "") return null;
  if (v.sessionSecret !== undefined && !isText(v.sessionSecret)) return null;
  if (v.deviceRefreshToken !== undefined && !isText(v.deviceRefreshToken)) return null;
  const user = v.user;
  if (typeof user !== "object" || user === null) return null;
  const u = user as Record<string, unknown>;
  if (!isText(u.$id) || !isText(u.name) || !isText(u.email)) return null;
  const record: AuthRecord = { jwt: v.jwt, user: { $id: u.$id, name: u.name, email: u.email } };
  if (isText(v.sessionSecret)) record.sessionSecret = v.sessionSecret;
  if (isText(v.deviceRefreshToken)) record.deviceRefreshToken = v.deviceRefreshToken;
  return record;
}

function parseRecord(text: string | null): AuthRecord | null {
  if (text === null || text === "") return null;
  try {
    return validAuthRecord(JSON.parse(text));
  } catch {
    return null;
  }
}

/** Reads the stored record; a failed read counts as no record. */
export async function readAuthRecord(): Promise<AuthRecord | null> {
  try {
    lastRecord = parseRecord(await store.get(authRecordKey));
  } catch {
    lastRecord = null;
  }
  return lastRecord;
}

/** Replaces the stored record; a failed write is ignored. */
export async function writeAuthRecord(record: AuthRecord): Promise<void> {
  lastRecord = validAuthRecord(record);
  try {
    await store.set(authRecordKey, JSON.stringify(record));
  } catch {
    // The window keeps working with its copy; the next sign-in writes again.
  }
}

/** Overlays the given fields on a valid stored record; with no valid record nothing is written. */
export async function patchAuthRecord(fields: Partial<AuthRecord>): Promise<void> {
  const old = await readAuthRecord();
  if (!old) return;
  const next: AuthRecord = { ...old, ...fields, user: fields.user ?? old.user };
  await writeAuthRecord(next);
}

/** Removes the stored record; a failed removal is ignored. */
export async function clearAuthRecord(): Promise<void> {
  lastRecord = null;
  try {
    await store.remove(authRecordKey);
  } catch {
    // Nothing more to do: the record is gone from this window's view.
  }
}

/** The record this window read last (no store access). */
export function cachedAuthRecord(): AuthRecord | null {
  return lastRecord;
}

/** The window's token copy, else the stored record's JWT, else null. */
export function currentJwt(): string | null {
  return tokenCopy ?? lastRecord?.jwt ?? null;
}

export function isSignedIn(): boolean {
  return currentJwt() !== null;
}

export function setCurrentJwt(jwt: string | null): void {
  tokenCopy = jwt && jwt !== "" ? jwt : null;
}

export function setJwtRefresher(hook: (() => Promise<string | null | undefined>) | null): void {
  refresher = hook;
}

export function setSessionEndHook(hook: (() => void | Promise<void>) | null): void {
  sessionEndHook = hook;
}

/**
 * Runs the refresher and returns its token. A window without a refresher (only the main window
 * refreshes) picks up a token the main window stored since this window took its copy.
 */
export async function refreshJwt(): Promise<string | null> {
  if (!refresher) {
    const before = currentJwt();
    const record = await readAuthRecord();
    if (record && record.jwt !== before) {
      tokenCopy = record.jwt;
      return record.jwt;
    }
    return null;
  }
  try {
    const jwt = await refresher();
    return jwt && jwt !== "" ? jwt : null;
  } catch {
    return null;
  }
}

/** Runs the session-end hook when one is registered; its errors are swallowed. */
export async function endSession(): Promise<void> {
  if (!sessionEndHook) return;
  try {
    await sessionEndHook();
  } catch {
    // Signing out is best effort; the user sees the expired-session message either way.
  }
}

/** Settles once the page-load read of the record has finished; starts it when not yet begun. */
export function authLoaded(): Promise<void> {
  loaded ??= loadAuthAtPageStart();
  return loaded;
}

export interface PageStorage {
  getItem(key: string): string | null;
  removeItem(key: string): void;
}

function pageStorage(): PageStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// The account library keeps a fallback session cookie in page storage when its service asks
// for one; the session is ours to keep in the secret store, so that copy never stays.
export const accountLibraryStorageKey = "cookieFallback";

/**
 * Moves a sign-in record that older versions kept in page storage into the secret store. The
 * page-storage copy is removed once the store holds a record; when the store cannot be written,
 * it stays so that nothing is lost, and the next start tries again.
 */
export async function migrateFromPageStorage(storage = pageStorage()): Promise<void> {
  if (!storage) return;
  try {
    storage.removeItem(accountLibraryStorageKey);
    const legacy = storage.getItem(authRecordKey);
    if (legacy === null) return;
    let storedText: string | null = null;
    try {
      storedText = await store.get(authRecordKey);
    } catch {
      return;
    }
    // A record already in the store wins; otherwise the old one moves over as it was written,
    // so one the pages cannot use yet stays in place until the next sign-in replaces it.
    if (!parseRecord(storedText) && (storedText === null || parseRecord(legacy))) {
      await store.set(authRecordKey, legacy);
      lastRecord = parseRecord(legacy);
    }
    storage.removeItem(authRecordKey);
  } catch {
    // Leave page storage as it was; the record is not lost.
  }
}

/** Page load: migrate an old record, read the stored one and adopt its JWT as this window's copy. */
export function loadAuthAtPageStart(storage: PageStorage | null = pageStorage()): Promise<void> {
  loaded = (async () => {
    await migrateFromPageStorage(storage);
    const record = await readAuthRecord();
    if (record && tokenCopy === null) tokenCopy = record.jwt;
  })();
  return loaded;
}

/** Test seam: a fresh layer over the given store. */
export function resetTokenLayer(next: SecretStore = desktopSecretStore): void {
  store = next;
  tokenCopy = null;
  lastRecord = null;
  refresher = null;
  sessionEndHook = null;
  loaded = null;
}

// Every window reads the record as its page loads.
if (hasBridge()) void authLoaded();
