import { vi } from "vitest";
import type { MerrowinBridge } from "../src/platform/bridge";

export interface FakeBridge extends MerrowinBridge {
  calls: Array<{ name: string; args: unknown }>;
  /** Delivers an app event to every listener, as the shell does. */
  deliver(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

/** Installs a stand-in for the shell's page bridge; answers come from `reply`. */
export function installFakeBridge(
  reply: (name: string, args: unknown) => unknown = () => null,
  label = "main",
): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const bridge: FakeBridge = {
    label,
    calls: [],
    async invoke(name, args) {
      bridge.calls.push({ name, args });
      return reply(name, args);
    },
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    async emit(event, payload) {
      bridge.deliver(event, payload);
    },
    async emitTo(_label, event, payload) {
      bridge.deliver(event, payload);
    },
    deliver(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  vi.stubGlobal("__MERROWIN__", bridge);
  return bridge;
}
