import { appEvents, emitAppEvent } from "../../foundation/events";

let liveActive = false;

export function setLiveActive(active: boolean): void {
  liveActive = active;
}

export function isLiveActive(): boolean {
  return liveActive;
}

/** Lets the buddy go and shows the idle state. */
export function releasePointer(): void {
  void emitAppEvent(appEvents.pointRelease, {})
    .catch(() => undefined)
    .then(() => emitAppEvent(appEvents.mode, { mode: "idle" }))
    .catch(() => undefined);
}
