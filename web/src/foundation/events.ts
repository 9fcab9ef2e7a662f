import { useEffect, useRef } from "preact/hooks";
import { emit, listen, type Unlisten } from "../platform/bridge";
import type { AssistantMode, CursorPos } from "./records";

// The one list of app-wide events. Every event reaches every window, the emitter's included.

export const appEvents = {
  mode: "merrowin:mode",
  audio: "merrowin:audio",
  point: "merrowin:point",
  pointRelease: "merrowin:point-release",
  annotate: "merrowin:annotate",
  caption: "merrowin:caption",
  cardText: "merrowin:card-text",
  cardSources: "merrowin:card-sources",
  cardState: "merrowin:card-state",
  cardAction: "merrowin:card-action",
  stopAll: "merrowin:stop-all",
  ttsDone: "tts-done",
  cursorPos: "cursor-pos",
  trayToggleOverlay: "tray-toggle-overlay",
  wake: "merrowin:wake",
  wakeHeard: "merrowin:wake-heard",
  wakeState: "merrowin:wake-state",
  wakeError: "merrowin:wake-error",
  openAccess: "merrowin:open-access",
} as const;

export interface CardSource {
  title: string;
  url: string;
  domain: string;
  snippet: string;
  favicon?: string;
}

export type SessionKind = "turn" | "live" | "ended";
export type AnnotationKind = "arrow" | "circle" | "underline";

export interface AppEventPayloads {
  "merrowin:mode": { mode: AssistantMode };
  /** Root mean square of the latest audio samples, 0..1. */
  "merrowin:audio": { level: number };
  /** Target centre in global logical points. */
  "merrowin:point": {
    x: number;
    y: number;
    label?: string;
    hold?: boolean;
    w?: number;
    h?: number;
  };
  "merrowin:point-release": Record<string, never>;
  "merrowin:annotate": { kind: AnnotationKind; coords: number[] };
  "merrowin:caption": { text: string };
  /** The whole text of the line so far. */
  "merrowin:card-text": { role: "user" | "assistant"; text: string; partial?: boolean };
  "merrowin:card-sources": { sources: CardSource[] };
  "merrowin:card-state": { session: SessionKind };
  "merrowin:card-action": { id: string; label: string; status: "running" | "done" | "error" };
  "merrowin:stop-all": Record<string, never>;
  "tts-done": undefined;
  "cursor-pos": CursorPos;
  "tray-toggle-overlay": undefined;
  "merrowin:wake": string;
  "merrowin:wake-heard": string;
  "merrowin:wake-state": string;
  "merrowin:wake-error": string;
  /** Guidance for a permission: the main window shows its Settings' Access tab. */
  "merrowin:open-access": { kind: string };
}

export type AppEventName = keyof AppEventPayloads;

export interface AppEventMessage<N extends AppEventName> {
  event: N;
  payload: AppEventPayloads[N];
}

/** Resolves once the shell took the event. */
export function emitAppEvent<N extends AppEventName>(
  name: N,
  ...payload: AppEventPayloads[N] extends undefined ? [] : [AppEventPayloads[N]]
): Promise<void> {
  return emit(name, payload[0]);
}

/** Resolves to the function that unsubscribes. */
export function listenAppEvent<N extends AppEventName>(
  name: N,
  handler: (message: AppEventMessage<N>) => void,
): Promise<Unlisten> {
  return listen(name, (payload) =>
    handler({ event: name, payload: payload as AppEventPayloads[N] }),
  );
}

/**
 * Subscribes for the lifetime of the component. The subscription settles after mounting, so an
 * unmount that comes first must still unsubscribe once the shell answers.
 */
export function useAppEvent<N extends AppEventName>(
  name: N,
  handler: (message: AppEventMessage<N>) => void,
): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let unlisten: Unlisten | null = null;
    let unmounted = false;
    listenAppEvent(name, (message) => {
      if (!unmounted) latest.current(message);
    }).then(
      (stop) => {
        if (unmounted) stop();
        else unlisten = stop;
      },
      () => {
        // No bridge or a refused subscription: the component just does not hear this event.
      },
    );
    return () => {
      unmounted = true;
      unlisten?.();
    };
  }, [name]);
}
