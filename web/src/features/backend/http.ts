import { loadSettings, type AppSettings } from "../../foundation/settings";

// Plumbing shared by the backend calls and the sign-in endpoints: the base address and a fetch
// whose time-out covers the whole exchange, reading the body included.

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

let fetchImpl: FetchLike = (input, init) => fetch(input, init);

/** The fetch every backend call goes through; tests may point it elsewhere. */
export function backendFetch(): FetchLike {
  return fetchImpl;
}

export function setBackendFetch(next: FetchLike | null): void {
  fetchImpl = next ?? ((input, init) => fetch(input, init));
}

/** The backend's address from the settings, without trailing "/" characters. */
export function apiBase(settings: AppSettings = loadSettings()): string {
  return settings.ravoApiBase.replace(/\/+$/, "");
}

export const serviceUnreachableMessage =
  "Ravo's service cannot be reached. Check your internet connection.";

/** A request that got no answer at all: offline, no route, or the service is down. */
export class ServiceUnreachableError extends Error {
  constructor(cause?: unknown) {
    super(serviceUnreachableMessage, { cause });
    this.name = "ServiceUnreachableError";
  }
}

export class TimeoutError extends Error {
  constructor(ms: number) {
    super(`Timed out after ${Math.round(ms / 1000)} s`);
    this.name = "TimeoutError";
  }
}

/**
 * An abort signal that fires after `ms`, and its release. Kept alive until the caller releases
 * it, so a body still being read is cut off when the time is up.
 */
export function deadline(ms: number): {
  signal: AbortSignal;
  expired: () => boolean;
  done: () => void;
} {
  const controller = new AbortController();
  let fired = false;
  const timer = setTimeout(() => {
    fired = true;
    controller.abort(new TimeoutError(ms));
  }, ms);
  return {
    signal: controller.signal,
    expired: () => fired,
    done: () => clearTimeout(timer),
  };
}

export function parseJsonObject(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}
