import type { Unlisten } from "../../platform/bridge";
import {
  isShortcutRegistered,
  onShortcut,
  registerShortcut,
  unregisterShortcut,
} from "../../platform/plugins";
import type { KeyState, ShortcutFacility } from "./shortcuts";

// The global-shortcut plugin reports every press and release as one app event naming the
// combination as it was registered; this routes each to the handler given at registration.

const handlers = new Map<string, (state: KeyState) => void>();
let listening: Promise<Unlisten> | null = null;

function ensureListening(): Promise<Unlisten> {
  listening ??= onShortcut(({ shortcut, state }) => handlers.get(shortcut)?.(state)).catch(
    (error: unknown) => {
      listening = null;
      throw error;
    },
  );
  return listening;
}

export const pluginShortcuts: ShortcutFacility = {
  async register(combo, handler) {
    await ensureListening();
    handlers.set(combo, handler);
    try {
      await registerShortcut(combo);
    } catch (error) {
      handlers.delete(combo);
      throw error;
    }
  },
  async unregister(combo) {
    handlers.delete(combo);
    await unregisterShortcut(combo);
  },
  isRegistered: (combo) => isShortcutRegistered(combo),
};
