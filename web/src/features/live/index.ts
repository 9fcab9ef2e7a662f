// The live conversation runs in its own chunk, loaded the first time a session starts.

export type { EndReason, LiveCallbacks, LiveLine, LiveTrigger, StartOptions } from "./session";

export function loadLiveSession() {
  return import("./liveSession");
}
