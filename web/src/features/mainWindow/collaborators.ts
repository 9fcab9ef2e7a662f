import { deskWakePreauth, deskWakeStart, deskWakeStop } from "../../foundation/desk";
import { logDiagnostic } from "../../foundation/diagnostics";
import { appEvents, emitAppEvent } from "../../foundation/events";
import { loadSettings } from "../../foundation/settings";
import {
  appVersion,
  checkForUpdate as feedCheck,
  downloadAndInstallUpdate,
  isNotificationPermissionGranted,
  notify,
  restartApp,
} from "../../platform/plugins";
import { isSignedIn } from "../auth";
import { loadRecentHistory } from "../backend";
import {
  isLiveActive,
  playEarcon,
  releasePointer,
  startPreRoll,
  startRecorder,
  stopAllSpeech,
  stopPreRoll,
  stopRecorder,
} from "../voice";
import { openOverlays, overlaysExist } from "../windowsManager";
import type { ControllerDeps, ConversationLine, LiveModule, TurnOutcome } from "./controller";
import { createUpdates } from "./updates";

// The real collaborators of the main window controller, gathered in one place.

const quiet = (promise: Promise<unknown>) => void promise.catch(() => undefined);

/** Turn and live modules register themselves here once they are part of the bundle. */
export interface TurnModule {
  runTextTurn: (text: string) => Promise<TurnOutcome>;
  runVoiceTurn: (audio: Blob) => Promise<TurnOutcome>;
  runPendingPlan: () => Promise<{ answer: string }>;
  cancelPendingPlan: () => void;
}

export const turnUnavailable = "Answering questions isn't available in this build yet.";

let turnModule: (() => Promise<TurnModule>) | null = null;
let liveModule: (() => Promise<LiveModule>) | null = null;

export function provideTurn(load: () => Promise<TurnModule>): void {
  turnModule = load;
}
export function provideLive(load: () => Promise<LiveModule>): void {
  liveModule = load;
}

async function turn(): Promise<TurnModule> {
  if (!turnModule) throw new Error(turnUnavailable);
  return turnModule();
}

export function realControllerDeps(signedIn: () => boolean = () => false): ControllerDeps {
  return {
    now: () => Date.now(),
    emitMode: (mode) => quiet(emitAppEvent(appEvents.mode, { mode })),
    emitPointRelease: () => quiet(emitAppEvent(appEvents.pointRelease, {})),
    emitCardEnded: () => quiet(emitAppEvent(appEvents.cardState, { session: "ended" })),
    diag: (scope, message) => logDiagnostic(scope, message),
    settings: () => loadSettings(),
    signedIn,
    voice: {
      stopAllSpeech,
      playEarcon,
      startRecorder,
      stopRecorder,
      releasePointer,
      startPreRoll: () => quiet(Promise.resolve().then(startPreRoll)),
      stopPreRoll: () => quiet(Promise.resolve().then(stopPreRoll)),
      isLiveActive,
    },
    windows: { overlaysExist, openOverlays },
    turn: {
      runTextTurn: async (text) => (await turn()).runTextTurn(text),
      runVoiceTurn: async (audio) => (await turn()).runVoiceTurn(audio),
      runPendingPlan: async () => (await turn()).runPendingPlan(),
      cancelPendingPlan: () => quiet(turn().then((module) => module.cancelPendingPlan())),
    },
    loadLive: () => {
      if (!liveModule)
        return Promise.reject(new Error("Live conversations aren't available in this build yet."));
      return liveModule();
    },
    wake: {
      preauth: () => deskWakePreauth(),
      start: async (debug) => {
        await deskWakeStart(debug);
      },
      stop: async () => {
        await deskWakeStop();
      },
    },
  };
}

export const updates = createUpdates({
  check: feedCheck,
  downloadAndInstall: downloadAndInstallUpdate,
  restart: restartApp,
  currentVersion: appVersion,
  notificationsAllowed: isNotificationPermissionGranted,
  notify,
  log: (...parts) => console.warn(...parts),
});

export { isSignedIn };

/** The backend's recent history, shown at sign-in while nothing was said yet. */
export async function historyLoader(): Promise<ConversationLine[]> {
  const { messages } = await loadRecentHistory();
  return messages.map(({ role, text, at }) => ({ role, text, at }));
}
