import {
  deskCaptureProbe,
  deskCheckAccessibilityPermission,
  deskCheckAutomationPermission,
  deskCheckScreenPermission,
  deskRequestAccessibilityPermission,
  deskRequestScreenPermission,
  deskWakePreauth,
  deskWakeStatus,
} from "../../foundation/desk";
import { logDiagnostic } from "../../foundation/diagnostics";
import { appEvents, emitAppEvent } from "../../foundation/events";
import type { CaptureProbe, SpeechAuthorisation } from "../../foundation/records";
import { reopenMainWindow } from "../windowsManager/windows";
import { warn } from "./log";

// What the assistant needs of the desktop, and where the user turns it on. Linux has no
// system-wide privacy panel: session accessibility can be switched on from here; for the rest
// the app shows its own guidance (an X11 session, the PulseAudio source, the speech consent).

export type PermissionKind = "accessibility" | "automation" | "screen" | "microphone" | "speech";
export type PermissionAnswer = "granted" | "denied" | "unknown";

export const permissionKinds: readonly PermissionKind[] = [
  "accessibility",
  "automation",
  "screen",
  "microphone",
  "speech",
];

export const permissionGuidance: Readonly<Record<PermissionKind, string>> = Object.freeze({
  accessibility:
    "Merrowin finds and presses controls through the desktop's accessibility service (AT-SPI). Turn on assistive technologies in your desktop's accessibility settings. Apps built with Qt, such as KDE apps, join only when they start with it on: restart those that were already open.",
  automation:
    "Moving the pointer, clicking and typing need an X11 session: Wayland sessions block synthetic input. Choose an X11 (Xorg) session on the login screen.",
  screen:
    "Seeing the screen needs an X11 session: Wayland sessions block screen capture. Choose an X11 (Xorg) session on the login screen.",
  microphone:
    "Merrowin listens through PulseAudio (PipeWire's PulseAudio service works too). Pick your microphone as the default input in your sound settings and make sure it is not muted.",
  speech:
    "Wake-word listening runs on this computer and needs your consent: press Grant and choose Allow on Merrowin's question. The wake word can be turned off in Merrowin's settings at any time.",
});

export interface PermissionDeps {
  checkAccessibility: () => Promise<boolean>;
  requestAccessibility: () => Promise<boolean>;
  checkAutomation: () => Promise<boolean>;
  checkScreen: () => Promise<boolean>;
  requestScreen: () => Promise<boolean>;
  captureProbe: () => Promise<CaptureProbe>;
  wakeStatus: () => Promise<SpeechAuthorisation>;
  /** Asks the user when no answer is recorded; `askAgain` also after a refusal. */
  wakePreauth: (askAgain?: boolean) => Promise<SpeechAuthorisation>;
  mediaDevices: () => Pick<MediaDevices, "getUserMedia"> | undefined;
  permissionsApi: () => Pick<Permissions, "query"> | undefined;
  /** Shows the app's own guidance for a kind (the permissions part of Settings). */
  showGuidance: (kind: PermissionKind, text: string) => unknown;
}

const navigatorPart = <K extends "mediaDevices" | "permissions">(key: K) =>
  typeof navigator === "undefined" ? undefined : (navigator[key] as Navigator[K] | undefined);

let guidanceOpener: ((kind: PermissionKind, text: string) => unknown) | null = null;

/**
 * A window showing the permission list registers where the guidance is shown; without one the
 * main window opens its Settings on the Access tab.
 */
export function usePermissionGuidanceOpener(
  opener: ((kind: PermissionKind, text: string) => unknown) | null,
): void {
  guidanceOpener = opener;
}

// A main window made afresh (it was closed) has missed the event: it finds the request here,
// in the page storage every window shares.
export const accessRequestKey = "merrowin-open-access";

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** Asks the main window to show the Access tab for a kind, bringing the window forward. */
export async function requestAccessTab(kind: PermissionKind): Promise<void> {
  pageStorage()?.setItem(accessRequestKey, kind);
  await emitAppEvent(appEvents.openAccess, { kind }).catch(() => undefined);
  await reopenMainWindow();
}

/** The permission kind a request names, or null for anything else. */
export function permissionKindOf(kind: unknown): PermissionKind | null {
  return permissionKinds.includes(kind as PermissionKind) ? (kind as PermissionKind) : null;
}

/** The kind a pending request names (the request is consumed), or null. */
export function takeAccessRequest(): PermissionKind | null {
  const storage = pageStorage();
  const kind = storage?.getItem(accessRequestKey) ?? null;
  if (kind !== null) storage?.removeItem(accessRequestKey);
  return permissionKindOf(kind);
}

export const defaultPermissionDeps: PermissionDeps = {
  checkAccessibility: deskCheckAccessibilityPermission,
  requestAccessibility: deskRequestAccessibilityPermission,
  checkAutomation: deskCheckAutomationPermission,
  checkScreen: deskCheckScreenPermission,
  requestScreen: deskRequestScreenPermission,
  captureProbe: deskCaptureProbe,
  wakeStatus: deskWakeStatus,
  wakePreauth: deskWakePreauth,
  mediaDevices: () => navigatorPart("mediaDevices"),
  permissionsApi: () => navigatorPart("permissions"),
  showGuidance: (kind, text) => {
    if (guidanceOpener) return guidanceOpener(kind, text);
    logDiagnostic("permissions", `${kind}: ${text}`);
    return requestAccessTab(kind);
  },
};

const yesNo = (granted: boolean): PermissionAnswer => (granted ? "granted" : "denied");

function speechAnswer(word: SpeechAuthorisation | string): PermissionAnswer {
  if (word === "authorized") return "granted";
  if (word === "denied" || word === "restricted") return "denied";
  return "unknown";
}

async function microphoneStatus(deps: PermissionDeps): Promise<PermissionAnswer> {
  try {
    const api = deps.permissionsApi();
    if (!api) return "unknown";
    const status = await api.query({ name: "microphone" as PermissionName });
    return status.state === "granted" || status.state === "denied" ? status.state : "unknown";
  } catch {
    return "unknown";
  }
}

async function screenStatus(deps: PermissionDeps): Promise<PermissionAnswer> {
  try {
    if (await deps.checkScreen()) return "granted";
  } catch {
    // The quick check failing says nothing; the probe decides.
  }
  try {
    return yesNo((await deps.captureProbe()).ok === true);
  } catch {
    return "unknown";
  }
}

export async function permissionStatus(
  kind: PermissionKind,
  deps: PermissionDeps = defaultPermissionDeps,
): Promise<PermissionAnswer> {
  try {
    switch (kind) {
      case "accessibility":
        return yesNo((await deps.checkAccessibility()) === true);
      case "automation":
        return yesNo((await deps.checkAutomation()) === true);
      case "speech":
        return speechAnswer(await deps.wakeStatus());
      case "screen":
        return await screenStatus(deps);
      default:
        return await microphoneStatus(deps);
    }
  } catch {
    return "unknown";
  }
}

/**
 * Where the user acts for a kind. Accessibility can be switched on for the session from here;
 * when it is still off afterwards, and for every other kind, the app's guidance is shown.
 */
export async function openPrivacyPane(
  kind: PermissionKind,
  deps: PermissionDeps = defaultPermissionDeps,
): Promise<void> {
  try {
    if (kind === "accessibility") {
      try {
        await deps.requestAccessibility();
      } catch {
        // The re-check below tells what the request achieved.
      }
      let granted = false;
      try {
        granted = (await deps.checkAccessibility()) === true;
      } catch {
        granted = false;
      }
      if (granted) return;
    }
    const known = permissionKinds.includes(kind) ? kind : "accessibility";
    await deps.showGuidance(known, permissionGuidance[known]);
  } catch (error) {
    warn("[permissions] open settings failed:", error);
  }
}

async function requestMicrophone(deps: PermissionDeps): Promise<PermissionAnswer> {
  try {
    const devices = deps.mediaDevices();
    if (!devices) return "unknown";
    const stream = await devices.getUserMedia({ audio: true });
    for (const track of stream.getTracks()) track.stop();
    return "granted";
  } catch (error) {
    const name = (error as { name?: unknown } | null)?.name;
    return name === "NotAllowedError" || name === "SecurityError" ? "denied" : "unknown";
  }
}

async function ignoreFailure(call: () => Promise<unknown>): Promise<void> {
  try {
    await call();
  } catch {
    // best effort: the status read afterwards is the answer
  }
}

export async function requestPermission(
  kind: PermissionKind,
  deps: PermissionDeps = defaultPermissionDeps,
): Promise<PermissionAnswer> {
  switch (kind) {
    case "microphone":
      return requestMicrophone(deps);
    case "speech": {
      let word: string = "unknown";
      try {
        // Grant is the user's own request: the question is put even after a refusal.
        word = await deps.wakePreauth(true);
      } catch {
        word = "unknown";
      }
      if (word === "authorized") return "granted";
      await openPrivacyPane("speech", deps);
      return word === "denied" || word === "restricted" ? "denied" : "unknown";
    }
    case "screen":
    case "automation": {
      await ignoreFailure(kind === "screen" ? deps.requestScreen : deps.checkAutomation);
      // Nothing for the user to do when it already works, so no guidance then.
      const answer = await permissionStatus(kind, deps);
      if (answer !== "granted") await openPrivacyPane(kind, deps);
      return answer;
    }
    default:
      // openPrivacyPane switches session accessibility on before it re-checks.
      await openPrivacyPane("accessibility", deps);
      return permissionStatus("accessibility", deps);
  }
}
