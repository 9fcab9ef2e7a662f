import { emit } from "../../platform/bridge";
import { deskListApps, deskListWindows } from "../../foundation/desk";
import { logDiagnostic } from "../../foundation/diagnostics";
import { loadSettings } from "../../foundation/settings";
import {
  cancelActions,
  isRiskyPlan,
  outcomeText,
  parseActionTags,
  runActionPlan,
} from "../actions";
import { isSignedIn } from "../auth";
import {
  appendHistory,
  askText,
  askVision,
  askVisionStream,
  fetchHistoryContext,
  fetchMemory,
  formatSearchResults,
  loadLocalHistory,
  saveLocalHistory,
  saveMemory,
  searchWeb,
  transcribeAudio,
} from "../backend";
import {
  captureScreenshot,
  displayNameAt,
  openPrivacyPane,
  resolveCaptureTarget,
  screenCaptureHealth,
} from "../capture";
import { guideTo, labelFromQuestion, prewarmUiTree, snapPointToApp } from "../pointing";
import { buildSystemPrompt } from "../prompt";
import { releasePointer, speakHosted, speakNative, stopAllSpeech } from "../voice";
import { openOverlays, overlaysExist } from "../windowsManager";
import { createTurnPipeline, type TurnDeps } from "./pipeline";

// The real collaborators of this page's turns.

export const pageTurnDeps: TurnDeps = {
  emit: (name, payload) => emit(name, payload),
  loadSettings: () => loadSettings(),
  isSignedIn,
  logDiagnostic,
  warn: (line, detail) => console.warn(line, detail instanceof Error ? detail.message : detail),
  now: () => Date.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  overlaysExist,
  openOverlays,
  resolveCaptureTarget: () => resolveCaptureTarget(),
  captureScreenshot: (target) => captureScreenshot(target, "medium"),
  screenCaptureHealth,
  displayNameAt,
  openPrivacyPane: (kind) => openPrivacyPane(kind),
  frontApp: async () => (await deskListApps()).find((app) => app.is_frontmost)?.name ?? null,
  windowTitlesOf: async (appName) => (await deskListWindows(appName)).map((w) => w.title),
  guideTo,
  prewarmUiTree,
  snapPointToApp,
  labelFromQuestion,
  buildSystemPrompt: (context) => buildSystemPrompt(context),
  askVisionStream: (request, onPartial) => askVisionStream(request, onPartial),
  askVision: (request) => askVision(request),
  askText: (prompt, system, history) => askText(prompt, system, history),
  transcribeAudio,
  searchWeb,
  formatSearchResults,
  fetchMemory,
  saveMemory,
  fetchHistoryContext,
  appendHistory,
  loadLocalHistory,
  saveLocalHistory,
  parseActionTags,
  isRiskyPlan,
  runActionPlan,
  outcomeText,
  cancelActions,
  speakHosted,
  speakNative,
  stopAllSpeech,
  releasePointer,
};

export const pageTurns = createTurnPipeline(pageTurnDeps);
