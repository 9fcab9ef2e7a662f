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
  keepWakeAudio,
  playEarcon,
  releasePointer,
  startPreRoll,
  startRecorder,
  stopAllSpeech,
  stopPreRoll,
  stopRecorder,
} from "../voice";
import { openOverlays, overlaysExist } from "../windowsManager";
import { loadLiveSession, type EndReason } from "../live";
import { cancelPendingPlan, runPendingPlan, runTextTurn, runVoiceTurn } from "../turn";
import type { ControllerDeps, ConversationLine } from "./controller";
import { createUpdates } from "./updates";

// The real collaborators of the main window controller, gathered in one place.

const quiet = (promise: Promise<unknown>) => void promise.catch(() => undefined);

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
      keepWakeAudio,
      startPreRoll: () => quiet(Promise.resolve().then(startPreRoll)),
      stopPreRoll: () => quiet(Promise.resolve().then(stopPreRoll)),
      isLiveActive,
    },
    windows: { overlaysExist, openOverlays },
    turn: {
      runTextTurn: (text) => runTextTurn(text),
      runVoiceTurn: (audio) => runVoiceTurn(audio),
      runPendingPlan: () => runPendingPlan(),
      cancelPendingPlan,
    },
    loadLive: async () => {
      const live = await loadLiveSession();
      return {
        startLiveConversation: (options) => live.startLiveConversation(options),
        stopLiveConversation: (reason) => live.stopLiveConversation(reason as EndReason),
      };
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
