import * as desk from "./foundation/desk";
import { appEvents, emitAppEvent, listenAppEvent } from "./foundation/events";

// Loaded only when WebDriver drives the page (see main.tsx): the end-to-end tests call the desk
// client and the app events of this bundle, not their own copies, so what they check is what the
// pages run. Nothing in the app uses this object.

export interface AutomationHooks {
  desk: typeof desk;
  appEvents: typeof appEvents;
  emitAppEvent: typeof emitAppEvent;
  listenAppEvent: typeof listenAppEvent;
}

declare global {
  interface Window {
    __MERROWIN_PAGES__?: AutomationHooks;
  }
}

export function installAutomationHooks(): void {
  window.__MERROWIN_PAGES__ = Object.freeze({ desk, appEvents, emitAppEvent, listenAppEvent });
}
