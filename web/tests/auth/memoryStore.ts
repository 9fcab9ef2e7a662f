import type { SecretStore } from "../../src/features/auth/tokens";

/** An in-memory secret store with a switch to make it fail. */
export function memoryStore(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  const state = { failing: false, writes: 0 };
  const store: SecretStore = {
    async get(key) {
      if (state.failing) throw new Error("store locked");
      return items.get(key) ?? null;
    },
    async set(key, value) {
      if (state.failing) throw new Error("store locked");
      state.writes += 1;
      items.set(key, value);
    },
    async remove(key) {
      if (state.failing) throw new Error("store locked");
      items.delete(key);
    },
  };
  return { store, items, state };
}
