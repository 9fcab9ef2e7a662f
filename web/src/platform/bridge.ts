// The shell injects `window.__MERROWIN__` into every page of the app's own origin at document
// start. This module is the only code that reads the global; everything else imports from here.

export type Unlisten = () => void;

export interface MerrowinBridge {
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  readonly label: string;
}

declare global {
  interface Window {
    __MERROWIN__?: MerrowinBridge;
  }
}

export const missingBridgeError = "Merrowin bridge unavailable";

function currentBridge(): MerrowinBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__MERROWIN__;
}

export function hasBridge(): boolean {
  return currentBridge() !== undefined;
}

/** Label of the calling window; "main" when the page runs outside the app (tests, a browser). */
export function windowLabel(): string {
  return currentBridge()?.label ?? "main";
}

/**
 * Calls a desk command or a plugin operation. Rejections carry the shell's error string as is;
 * a page opened outside the app rejects the same way, so callers need one error path only.
 */
export function invoke<T = unknown>(name: string, args?: object): Promise<T> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(missingBridgeError);
  try {
    return bridge.invoke(name, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(missingBridgeError);
  return bridge.listen(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(missingBridgeError);
  return bridge.emit(event, payload);
}

export function emitTo(label: string, event: string, payload?: unknown): Promise<void> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(missingBridgeError);
  return bridge.emitTo(label, event, payload);
}

/** The shell rejects with plain strings; thrown values from page code may be anything. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // circular or otherwise unserialisable: fall through
  }
  return String(error);
}
