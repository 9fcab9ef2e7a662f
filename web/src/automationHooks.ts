import * as desk from "./foundation/desk";
import { appEvents, emitAppEvent, listenAppEvent } from "./foundation/events";

// Loaded only when WebDriver drives the page (see main.tsx): the end-to-end tests call the desk
// client, the app events and the feature modules of this bundle, not their own copies, so what
// they check is what the pages run. Nothing in the app uses this object.
//
// Each feature folder may hold an `automation.ts` whose `hooks` object maps test keys ("auth",
// "backend", ...) to that feature's functions; they are merged here so no feature edits this file.

export type AutomationHooks = Record<string, unknown>;

declare global {
  interface Window {
    __MERROWIN_PAGES__?: AutomationHooks;
  }
}

const featureHooks = import.meta.glob<{ hooks: Record<string, unknown> }>(
  "./features/*/automation.ts",
  { eager: true },
);

export function installAutomationHooks(): void {
  const merged: AutomationHooks = { desk, appEvents, emitAppEvent, listenAppEvent };
  for (const module of Object.values(featureHooks)) Object.assign(merged, module.hooks);
  window.__MERROWIN_PAGES__ = Object.freeze(merged);
}
