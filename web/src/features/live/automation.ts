import { loadLiveSession } from "./index";
import type { EndReason, StartOptions } from "./session";

// Calls go through the lazily loaded chunk, as the main window's do.
export const hooks = {
  live: {
    startLiveConversation: async (options?: StartOptions) =>
      (await loadLiveSession()).startLiveConversation(options),
    stopLiveConversation: async (reason?: EndReason, message?: string) =>
      (await loadLiveSession()).stopLiveConversation(reason, message),
    state: async () => (await loadLiveSession()).liveState(),
    /** The controller factory and the page's real collaborators, for the benchmark to wrap. */
    benchParts: async () => {
      const chunk = await loadLiveSession();
      return { createLiveController: chunk.createLiveController, liveDeps: chunk.liveDeps };
    },
  },
};
