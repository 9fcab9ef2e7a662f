import type { AppEventName, AppEventPayloads } from "../../foundation/events";
import type { AppSettings } from "../../foundation/settings";
import type { ActionContext, ActionStep, PlanOutcome } from "../actions";
import type { HistoryAppendDetails, SearchResults, VisionRequest } from "../backend";
import { cardSources } from "../backend/search";
import type { CaptureHealth, ResolvedTarget, Screenshot, ScreenRect } from "../capture";
import type { PermissionKind } from "../capture/permissions";
import type { GuideOptions, GuideResult, PointTarget, VisionCapture } from "../pointing";
import { imageToScreen } from "../pointing/geometry";
import {
  appKeyFromTitle,
  isActionRequest,
  isClickNowRequest,
  isCodeReviewRequest,
  isConfirmReply,
  isGeneralKnowledgeQuestion,
  isGuidanceQuestion,
  isHowToQuestion,
  isLocateQuestion,
  isNextCommand,
  isRepeatCommand,
  isSensitiveTitle,
  isStopCommand,
  isWebSearchQuestion,
  lessonInstruction,
  parsePointTag,
  parseSearchTag,
  stripAnswerTags,
  type PromptContext,
} from "../prompt";
import { annotationsFor } from "./annotations";
import {
  finalAnswerText,
  firstAnswerLine,
  parseLessonSteps,
  partialAnswerText,
  textModeDurationMs,
} from "./answerText";
import { linuxWording } from "../../foundation/linuxWording";

// One question in, one spoken and shown answer out. Every collaborator comes in through
// `TurnDeps`, so the whole road can run against fakes; `pageTurns` wires the real ones.

export const historyPerApp = 10;
export const historySentWithRequest = 6;
export const answerMaxTokens = 600;
export const lessonMaxTokens = 400;
export const reviewMaxTokens = 700;
export const searchResultCount = 5;
/** Cap on what one question may carry into prompts and history; the rest is dropped. */
export const questionLimit = 4000;

export const texts = {
  clickBlocked:
    "I found it, but I can't click yet. Turn on Accessibility for Merrowin in System Settings, then ask me again.",
  noScreen:
    "I can't see your screen yet. Turn on Screen Recording for Merrowin in System Settings, then ask me again.",
  errorPrefix: "Sorry, I hit an error: ",
  sorry: "Sorry, ",
  secondPassFailed: "I found web results but hit an error writing the answer. Ask me again.",
  searchFailed:
    "I tried to look that up, but the search did not go through. Try again in a moment.",
  notSure: "I'm not sure how to help with that one.",
  lastStep: "That was the last step. Nicely done!",
  reviewUnclear: "I couldn't read the code clearly. Try zooming in or bringing it to the front.",
  searching: "Searching the web",
} as const;

export interface TurnResult {
  transcript: string;
  answer: string;
  pointed: boolean;
  pending?: boolean;
  actionOutcome?: string;
  actionOk?: boolean;
}

export interface TurnOptions {
  inputMode?: "text" | "voice";
}

export interface HistoryEntry {
  role: "user" | "assistant";
  text: string;
}

export interface PendingPlan {
  steps: ActionStep[];
  appName: string | null;
  regionHint: ScreenRect | null;
}

export interface TurnDeps {
  emit: <N extends AppEventName>(name: N, payload: AppEventPayloads[N]) => Promise<void>;
  loadSettings: () => AppSettings;
  isSignedIn: () => boolean;
  logDiagnostic: (scope: string, message: unknown) => void;
  warn: (line: string, detail?: unknown) => void;
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  overlaysExist: () => Promise<boolean>;
  openOverlays: () => Promise<void>;
  resolveCaptureTarget: () => Promise<ResolvedTarget | null>;
  captureScreenshot: (target: ResolvedTarget | null) => Promise<Screenshot | null>;
  screenCaptureHealth: () => Promise<CaptureHealth>;
  displayNameAt: (x: number, y: number) => Promise<string | null>;
  openPrivacyPane: (kind: PermissionKind) => Promise<void>;
  frontApp: () => Promise<string | null>;
  windowTitlesOf: (appName: string) => Promise<string[]>;
  guideTo: (
    query: string,
    app?: string | null,
    options?: GuideOptions,
  ) => Promise<GuideResult | null>;
  prewarmUiTree: (app?: string | null) => Promise<void>;
  snapPointToApp: (x: number, y: number, app?: string | null) => Promise<PointTarget | null>;
  labelFromQuestion: (question: string) => string;
  buildSystemPrompt: (context: PromptContext) => string;
  askVisionStream: (request: VisionRequest, onPartial?: (text: string) => void) => Promise<string>;
  askVision: (request: VisionRequest) => Promise<string>;
  askText: (prompt: string, system?: string, history?: HistoryEntry[]) => Promise<string>;
  transcribeAudio: (audio: Blob) => Promise<string>;
  searchWeb: (query: string, count: number) => Promise<SearchResults>;
  formatSearchResults: (results: SearchResults) => string;
  fetchMemory: (query: string, appKey: string) => Promise<string>;
  saveMemory: (turns: HistoryEntry[], appKey: string) => Promise<void>;
  fetchHistoryContext: (conversationId: string | null) => Promise<string>;
  appendHistory: (
    role: "user" | "assistant",
    content: string,
    conversationId: string | null,
    details: HistoryAppendDetails,
  ) => Promise<string | null>;
  loadLocalHistory: () => Promise<Record<string, unknown>>;
  saveLocalHistory: (history: Record<string, unknown>) => void;
  parseActionTags: (answer: string) => ActionStep[];
  isRiskyPlan: (steps: ActionStep[]) => boolean;
  runActionPlan: (steps: ActionStep[], context: ActionContext) => Promise<PlanOutcome>;
  outcomeText: (outcome: PlanOutcome) => string;
  cancelActions: () => void;
  speakHosted: (text: string, voice: string) => Promise<void>;
  speakNative: (text: string) => Promise<void>;
  stopAllSpeech: () => Promise<void>;
  releasePointer: () => void;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The answer for a failed request: an unreachable service is said plainly. */
function errorAnswer(error: unknown): string {
  if (error instanceof Error && error.name === "ServiceUnreachableError") {
    return `${texts.sorry}${error.message}`;
  }
  return `${texts.errorPrefix}${messageOf(error)}`;
}

const blank = (text: string | null | undefined) => !text || text.trim() === "";

/** The screenshot as the desk capture reply the pointing engine expects, when it has a rect. */
function asCapture(shot: Screenshot | null): VisionCapture | null {
  if (!shot?.rect) return null;
  return {
    data: shot.data,
    mime_type: shot.mime,
    width: shot.width,
    height: shot.height,
    origin_x: shot.rect.x,
    origin_y: shot.rect.y,
    logical_width: shot.rect.width,
    logical_height: shot.rect.height,
  };
}

export function createTurnPipeline(deps: TurnDeps) {
  // Page state: each window keeps its own.
  const appHistory = new Map<string, HistoryEntry[]>();
  let pendingPlan: PendingPlan | null = null;
  let lastAnswer = "";
  let conversationId: string | null = null;
  let lesson: { steps: string[]; index: number; app: string | null } = {
    steps: [],
    index: 0,
    app: null,
  };
  let textModeTimer: unknown = null;
  let historyLoaded: Promise<void> | null = null;
  // Turns are not serialised, so a turn still running when a stop is said, or when a newer turn
  // opens, must not speak, point, hold a plan or start a lesson afterwards: the page's output
  // belongs to the newest turn. `stops` counts stop commands, `opened` the turns opened.
  let stops = 0;
  let opened = 0;
  const always = () => true;

  const quietly = <T>(work: Promise<T>, fallback: T): Promise<T> => work.catch(() => fallback);

  function loadHistoryOnce(): Promise<void> {
    historyLoaded ??= deps
      .loadLocalHistory()
      .then((stored) => {
        for (const [key, value] of Object.entries(stored ?? {})) {
          if (!Array.isArray(value) || appHistory.has(key)) continue;
          const entries = value
            .filter(
              (entry): entry is HistoryEntry =>
                !!entry &&
                (entry.role === "user" || entry.role === "assistant") &&
                typeof entry.text === "string",
            )
            .slice(-historyPerApp);
          appHistory.set(key, entries);
        }
      })
      .catch((error) => deps.warn("[history] local history did not load:", error));
    return historyLoaded;
  }

  function clearTextModeTimer(): void {
    if (textModeTimer !== null) deps.clearTimer(textModeTimer);
    textModeTimer = null;
  }

  function recordAppHistory(appKey: string, question: string, answer: string): void {
    const list = [...(appHistory.get(appKey) ?? [])];
    list.push({ role: "user", text: question }, { role: "assistant", text: answer });
    appHistory.set(appKey, list.slice(-historyPerApp));
    deps.saveLocalHistory(Object.fromEntries(appHistory));
  }

  function recentAppHistory(appKey: string): HistoryEntry[] {
    return (appHistory.get(appKey) ?? []).slice(-historySentWithRequest);
  }

  interface HistoryMeta {
    app: string | null;
    windowTitle: string;
    inputMode: "text" | "voice";
    kind: "question" | "command" | "action" | "code_review";
    pointed?: boolean;
  }

  function appendTurnToHistory(question: string, answer: string, meta: HistoryMeta): void {
    if (!deps.isSignedIn()) return;
    const app = meta.app ?? undefined;
    const run = async () => {
      if (!blank(question)) {
        const id = await deps.appendHistory("user", question, conversationId, {
          app,
          windowTitle: meta.windowTitle,
          inputMode: meta.inputMode,
          kind: meta.kind,
          title: question,
          appContext: app,
        });
        if (id) conversationId = id;
      }
      if (!blank(answer)) {
        const details: HistoryAppendDetails = {
          app,
          windowTitle: meta.windowTitle,
          inputMode: meta.inputMode,
          kind: meta.kind,
        };
        if (meta.pointed !== undefined) details.pointed = meta.pointed;
        const id = await deps.appendHistory("assistant", answer, conversationId, details);
        if (id) conversationId = id;
      }
    };
    void run().catch(() => undefined);
  }

  async function frontWindowTitle(): Promise<string> {
    try {
      const app = await deps.frontApp();
      if (!app) return "";
      const titles = await deps.windowTitlesOf(app);
      const first = titles[0];
      return first && first !== "" ? first : app;
    } catch {
      return "";
    }
  }

  async function speakAnswerAloud(text: string): Promise<void> {
    const settings = deps.loadSettings();
    try {
      if (deps.isSignedIn()) {
        try {
          await deps.speakHosted(text, settings.voice);
          return;
        } catch (error) {
          deps.warn("[tts] hosted voice failed, using native:", error);
          deps.logDiagnostic("tts", `hosted voice fell back to native: ${messageOf(error)}`);
        }
      }
      await deps.speakNative(text);
    } catch {
      await deps.emit("tts-done", undefined).catch(() => undefined);
    }
  }

  async function deliverAnswer(text: string): Promise<void> {
    clearTextModeTimer();
    const mode = deps.loadSettings().responseMode ?? "both";
    // Emits reach the shell in order; only the mode change is waited for, so each emit before it
    // costs no round trip of its own.
    void deps.emit("merrowin:card-text", { role: "assistant", text }).catch(() => undefined);
    if (mode === "text") void deps.emit("merrowin:caption", { text }).catch(() => undefined);
    await deps.emit("merrowin:mode", { mode: "speaking" }).catch(() => undefined);
    if (mode === "text") {
      textModeTimer = deps.setTimer(() => {
        textModeTimer = null;
        void deps.emit("tts-done", undefined).catch(() => undefined);
      }, textModeDurationMs(text));
      return;
    }
    void speakAnswerAloud(text);
  }

  async function streamAnswer(
    shot: Screenshot | null,
    prompt: string,
    system: string,
    history: HistoryEntry[],
    keep: () => boolean = always,
  ): Promise<string> {
    const request: VisionRequest = {
      imageB64: shot?.data ?? "",
      mimeType: shot?.mime ?? "",
      prompt,
      system,
      history,
      maxTokens: answerMaxTokens,
      reasoning: deps.loadSettings().reasoningMode,
    };
    try {
      return await deps.askVisionStream(request, (received) => {
        const text = partialAnswerText(received);
        if (text !== "" && keep()) {
          void deps
            .emit("merrowin:card-text", { role: "assistant", text, partial: true })
            .catch(() => undefined);
        }
      });
    } catch (error) {
      deps.warn("[vision] streaming failed, using standard call:", error);
      deps.logDiagnostic("answer", `stream fallback: ${messageOf(error)}`);
      return shot ? deps.askVision(request) : deps.askText(prompt, system, history);
    }
  }

  async function drawAnnotations(
    answer: string,
    shot: Screenshot,
    app: string | null,
  ): Promise<void> {
    const annotations = await annotationsFor(answer, shot, (x, y) =>
      deps.snapPointToApp(x, y, app),
    );
    for (const annotation of annotations) {
      void deps.emit("merrowin:annotate", annotation).catch(() => undefined);
    }
  }

  async function guideLessonStep(step: string): Promise<boolean> {
    if (!isLocateQuestion(step) && !isClickNowRequest(step)) return false;
    try {
      return (await deps.guideTo(step, lesson.app, { click: false })) !== null;
    } catch (error) {
      deps.warn("[lesson] step guide failed:", error);
      return false;
    }
  }

  async function startLesson(
    question: string,
    windowTitle: string,
    shot: Screenshot | null,
    app: string | null,
    memoryBlock: string,
    keep: () => boolean,
  ): Promise<TurnResult | null> {
    const system = `${deps.buildSystemPrompt({ windowTitle, memoryBlock })}${lessonInstruction}`;
    let reply: string;
    try {
      reply = shot
        ? await deps.askVision({
            imageB64: shot.data,
            mimeType: shot.mime,
            prompt: question,
            system,
            maxTokens: lessonMaxTokens,
          })
        : await deps.askText(question, system);
    } catch {
      return null;
    }
    if (!keep()) return { transcript: question, answer: "", pointed: false };
    const steps = parseLessonSteps(reply);
    if (steps.length < 2) return null;
    lesson = { steps, index: 0, app };
    const pointed = await guideLessonStep(steps[0]!);
    const answer = `Step 1 of ${steps.length}: ${steps[0]}. Say next when ready.`;
    lastAnswer = answer;
    await deliverAnswer(answer);
    return { transcript: question, answer, pointed };
  }

  async function nextLessonStep(transcript: string): Promise<TurnResult> {
    if (lesson.index >= lesson.steps.length - 1) {
      lesson = { steps: [], index: 0, app: null };
      lastAnswer = texts.lastStep;
      await deliverAnswer(texts.lastStep);
      return { transcript, answer: texts.lastStep, pointed: false };
    }
    lesson.index += 1;
    const step = lesson.steps[lesson.index]!;
    const pointed = await guideLessonStep(step);
    const last = lesson.index === lesson.steps.length - 1;
    const answer = `Step ${lesson.index + 1} of ${lesson.steps.length}: ${step}${
      last ? ". That's the last one!" : ". Say next when ready."
    }`;
    lastAnswer = answer;
    await deliverAnswer(answer);
    return { transcript, answer, pointed };
  }

  async function runCodeReview(
    question: string,
    shot: Screenshot,
    appKey: string,
    windowTitle: string,
    memoryBlock: string,
    inputMode: "text" | "voice",
    sensitive: boolean,
    memoryOn: boolean,
    app: string | null,
    keep: () => boolean,
  ): Promise<TurnResult> {
    const system = deps.buildSystemPrompt({
      windowTitle,
      codeReview: true,
      memoryBlock,
      screenSize: { width: shot.width, height: shot.height },
    });
    let reply: string;
    try {
      reply = await deps.askVision({
        imageB64: shot.data,
        mimeType: shot.mime,
        prompt: question,
        system,
        history: recentAppHistory(appKey),
        maxTokens: reviewMaxTokens,
      });
    } catch (error) {
      reply = errorAnswer(error);
    }
    if (!keep()) return { transcript: question, answer: "", pointed: false };
    const review = stripAnswerTags(reply) || texts.reviewUnclear;
    lastAnswer = review;
    recordAppHistory(appKey, question, review);
    if (memoryOn && !sensitive)
      void deps.saveMemory(appHistory.get(appKey) ?? [], appKey).catch(() => undefined);
    if (!sensitive) {
      appendTurnToHistory(question, review, { app, windowTitle, inputMode, kind: "code_review" });
    }
    await deliverAnswer(firstAnswerLine(review));
    return { transcript: question, answer: review, pointed: false };
  }

  async function runPendingPlan(transcript = ""): Promise<TurnResult> {
    const plan = pendingPlan;
    pendingPlan = null;
    if (!plan) return { transcript, answer: "", pointed: false };
    const stopsAt = stops;
    await deps.emit("merrowin:mode", { mode: "thinking" }).catch(() => undefined);
    const outcome = await deps.runActionPlan(plan.steps, {
      appName: plan.appName,
      regionHint: plan.regionHint,
      approved: true,
    });
    const text = deps.outcomeText(outcome);
    // A plan cut short by a stop ends silently: the stop answered nothing and said so.
    if (stops !== stopsAt) {
      return { transcript, answer: "", pointed: false, actionOutcome: text, actionOk: outcome.ok };
    }
    lastAnswer = text;
    await deliverAnswer(text);
    return { transcript, answer: text, pointed: false, actionOutcome: text, actionOk: outcome.ok };
  }

  function cancelPendingPlan(): void {
    pendingPlan = null;
  }

  async function searchFor(query: string): Promise<SearchResults | null> {
    try {
      return await deps.searchWeb(query, searchResultCount);
    } catch (error) {
      deps.warn("[web] search failed:", error);
      deps.logDiagnostic("search", `keyword search failed: ${messageOf(error)}`);
      return null;
    }
  }

  async function runTextTurn(rawQuestion: string, options: TurnOptions = {}): Promise<TurnResult> {
    const question = (rawQuestion ?? "").slice(0, questionLimit);
    const inputMode = options.inputMode ?? "text";
    await loadHistoryOnce();

    if (!(await quietly(deps.overlaysExist(), false))) {
      await quietly(deps.openOverlays(), undefined);
    }

    if (isStopCommand(question)) {
      stops += 1;
      clearTextModeTimer();
      await quietly(deps.stopAllSpeech(), undefined);
      deps.releasePointer();
      deps.cancelActions();
      lesson = { steps: [], index: 0, app: null };
      pendingPlan = null;
      return { transcript: question, answer: "", pointed: false };
    }
    if (isRepeatCommand(question) && lastAnswer !== "") {
      const answer = lastAnswer;
      await deliverAnswer(answer);
      return { transcript: question, answer, pointed: false };
    }
    if (isNextCommand(question) && lesson.steps.length > 0) return nextLessonStep(question);
    if (isConfirmReply(question) && pendingPlan) return runPendingPlan(question);

    pendingPlan = null;
    opened += 1;
    const turn = opened;
    const stopsAt = stops;
    const keep = () => turn === opened && stopsAt === stops;
    const quietEnd = (pointed: boolean): TurnResult => ({
      transcript: question,
      answer: "",
      pointed,
    });
    void deps.emit("merrowin:card-state", { session: "turn" }).catch(() => undefined);
    void deps.emit("merrowin:card-text", { role: "user", text: question }).catch(() => undefined);
    await deps.emit("merrowin:mode", { mode: "thinking" }).catch(() => undefined);

    const target = await quietly(deps.resolveCaptureTarget(), null);
    const targetApp = target?.kind === "window" ? target.appName : null;
    const windowTitle = target?.kind === "window" ? target.title : await frontWindowTitle();
    const appKey = appKeyFromTitle(windowTitle);
    const identity = isGeneralKnowledgeQuestion(question);
    const sensitive = isSensitiveTitle(windowTitle);
    const settings = deps.loadSettings();
    const regionHint = target?.rect ?? null;

    const clickNow = isClickNowRequest(question);
    const action = isActionRequest(question);
    if (!sensitive && (isLocateQuestion(question) || clickNow || action)) {
      void deps.prewarmUiTree(targetApp).catch(() => undefined);
    }

    const memoryOn = settings.memoryEnabled !== false;
    const memoryWork =
      memoryOn && !sensitive
        ? quietly(deps.fetchMemory(question, appKey), "")
        : Promise.resolve("");
    const contextWork =
      memoryOn && !sensitive
        ? quietly(deps.fetchHistoryContext(conversationId), "")
        : Promise.resolve("");
    const searching = !sensitive && isWebSearchQuestion(question);
    const searchId = searching ? `search-${deps.now()}` : "";
    let searchWork: Promise<SearchResults | null> = Promise.resolve(null);
    if (searching) {
      void deps
        .emit("merrowin:card-action", { id: searchId, label: texts.searching, status: "running" })
        .catch(() => undefined);
      searchWork = searchFor(question);
    }

    let shot: Screenshot | null = null;
    if (!sensitive) {
      const [health, captured] = await Promise.all([
        quietly(deps.screenCaptureHealth(), "unknown" as CaptureHealth),
        quietly(deps.captureScreenshot(target), null),
      ]);
      if (health === "denied") {
        await quietly(deps.openPrivacyPane("screen"), undefined);
        const answer = linuxWording(texts.noScreen);
        lastAnswer = answer;
        await deliverAnswer(answer);
        return { transcript: question, answer, pointed: false };
      }
      shot = captured;
    }
    const couldNotSeeScreen = !sensitive && !shot;

    const [memoryText, contextText, searchResults] = await Promise.all([
      memoryWork,
      contextWork,
      searchWork,
    ]);
    const memoryBlock = [memoryText, contextText].filter((text) => !blank(text)).join("\n\n");
    let webResults = "";
    if (searchResults && searchResults.results.length > 0) {
      webResults = deps.formatSearchResults(searchResults);
      void deps
        .emit("merrowin:card-sources", { sources: cardSources(searchResults) })
        .catch(() => undefined);
    }
    if (searching) {
      void deps
        .emit("merrowin:card-action", {
          id: searchId,
          label: texts.searching,
          status: webResults !== "" ? "done" : "error",
        })
        .catch(() => undefined);
    }

    if (shot && isCodeReviewRequest(question)) {
      return runCodeReview(
        question,
        shot,
        appKey,
        windowTitle,
        memoryBlock,
        inputMode,
        sensitive,
        memoryOn,
        targetApp,
        keep,
      );
    }

    if (isHowToQuestion(question)) {
      const result = await startLesson(question, windowTitle, shot, targetApp, memoryBlock, keep);
      if (result) return result;
    }

    const guidance = isGuidanceQuestion(question);
    const preCaptured = asCapture(shot);
    let pointed = false;
    let detectedLabel: string | undefined;
    let clicked = false;
    let cursorMoved = false;
    let inputBlocked = false;
    let displayLabel: string | undefined;
    if ((isLocateQuestion(question) || clickNow) && !action) {
      const found = await quietly(
        deps.guideTo(question, targetApp, { click: clickNow, regionHint, preCaptured }),
        null,
      );
      if (found) {
        pointed = true;
        detectedLabel = found.label;
        clicked = found.clicked;
        cursorMoved = found.moved;
        inputBlocked = found.inputBlocked;
        displayLabel = (await quietly(deps.displayNameAt(found.x, found.y), null)) ?? undefined;
        if (!keep()) return quietEnd(true);
        if (!sensitive && clickNow && (found.clicked || found.inputBlocked)) {
          let name = blank(found.label) || found.label === "right here!" ? "" : found.label;
          if (name === "") name = deps.labelFromQuestion(question);
          if (name === "right here!") name = "that";
          let answer: string;
          if (found.inputBlocked) {
            await quietly(deps.openPrivacyPane("accessibility"), undefined);
            answer = linuxWording(texts.clickBlocked);
          } else {
            answer = `Done. Clicked ${name}${displayLabel ? ` on ${displayLabel}` : ""}.`;
          }
          lastAnswer = answer;
          recordAppHistory(appKey, question, answer);
          appendTurnToHistory(question, answer, {
            app: targetApp,
            windowTitle,
            inputMode,
            kind: "command",
            pointed: true,
          });
          await deliverAnswer(answer);
          return { transcript: question, answer, pointed: true };
        }
      }
    }

    const promptContext = (web: string): PromptContext => ({
      windowTitle,
      detectedLabel,
      clicked,
      cursorMoved,
      inputBlocked,
      displayLabel,
      identity,
      privacy: sensitive,
      couldNotSeeScreen,
      memoryBlock,
      webResults: web,
      actions: action,
      guidance: guidance && !!shot && !pointed && !action,
      screenSize: shot?.rect ? { width: shot.width, height: shot.height } : null,
    });
    const history = recentAppHistory(appKey);
    let answer: string;
    try {
      answer = await streamAnswer(
        shot,
        question,
        deps.buildSystemPrompt(promptContext(webResults)),
        history,
        keep,
      );
    } catch (error) {
      answer = errorAnswer(error);
    }
    if (!keep()) return quietEnd(pointed);

    if (!sensitive && webResults === "") {
      const query = parseSearchTag(answer);
      if (query) {
        const id = `search-${deps.now()}`;
        void deps
          .emit("merrowin:card-action", { id, label: texts.searching, status: "running" })
          .catch(() => undefined);
        deps.logDiagnostic("search", `model requested: ${query}`);
        let results: SearchResults | null = null;
        try {
          results = await deps.searchWeb(query, searchResultCount);
        } catch (error) {
          deps.warn("[web] tag search failed:", error);
          deps.logDiagnostic("search", `tag search failed: ${messageOf(error)}`);
        }
        const found = !!results && results.results.length > 0;
        void deps
          .emit("merrowin:card-action", {
            id,
            label: texts.searching,
            status: found ? "done" : "error",
          })
          .catch(() => undefined);
        const firstAnswer = stripAnswerTags(answer);
        if (results && found) {
          webResults = deps.formatSearchResults(results);
          void deps
            .emit("merrowin:card-sources", { sources: cardSources(results) })
            .catch(() => undefined);
          try {
            // The second answer is final: a further SEARCH tag in it is stripped, never followed.
            answer = await streamAnswer(
              shot,
              question,
              deps.buildSystemPrompt(promptContext(webResults)),
              history,
              keep,
            );
          } catch (error) {
            deps.warn("[web] second-pass answer failed:", error);
            answer = firstAnswer || texts.secondPassFailed;
          }
        } else {
          answer = firstAnswer || texts.searchFailed;
        }
      }
    }

    if (!keep()) return quietEnd(pointed);
    if (shot?.rect) {
      await drawAnnotations(answer, shot, targetApp).catch(() => undefined);
    }

    if (!pointed && !action && !sensitive && shot?.rect) {
      const tag = parsePointTag(answer);
      if (tag?.kind === "coordinates") {
        const at = imageToScreen(tag.x, tag.y, shot);
        if (at) {
          const label = tag.label ?? "right here!";
          const snap = await quietly(deps.snapPointToApp(at.x, at.y, targetApp), null);
          const payload: AppEventPayloads["merrowin:point"] = {
            x: snap?.x ?? at.x,
            y: snap?.y ?? at.y,
            label,
            hold: true,
          };
          if (snap?.w !== undefined) payload.w = snap.w;
          if (snap?.h !== undefined) payload.h = snap.h;
          await deps.emit("merrowin:point", payload).catch(() => undefined);
          pointed = true;
        }
      } else if (tag?.kind === "name" && tag.name !== "right here!" && guidance) {
        const found = await quietly(
          deps.guideTo(tag.name, targetApp, { moveCursor: false, regionHint, preCaptured }),
          null,
        );
        if (found) pointed = true;
      }
    }

    if (!keep()) return quietEnd(pointed);
    let planSteps: ActionStep[] = [];
    let pending = false;
    if (action && !sensitive) {
      planSteps = deps.parseActionTags(answer);
      if (planSteps.length > 0 && deps.isRiskyPlan(planSteps) && settings.autopilot !== true) {
        pendingPlan = { steps: planSteps, appName: targetApp, regionHint };
        pending = true;
        planSteps = [];
      }
    }

    const finalAnswer = finalAnswerText(answer) || texts.notSure;
    lastAnswer = finalAnswer;
    recordAppHistory(appKey, question, finalAnswer);
    if (memoryOn && !sensitive) {
      void deps.saveMemory(appHistory.get(appKey) ?? [], appKey).catch(() => undefined);
    }
    if (!sensitive) {
      appendTurnToHistory(question, finalAnswer, {
        app: targetApp,
        windowTitle,
        inputMode,
        kind: action ? "action" : clickNow ? "command" : "question",
        pointed,
      });
    }
    await deliverAnswer(finalAnswer);

    if (planSteps.length > 0) {
      const outcome = await deps.runActionPlan(planSteps, {
        appName: targetApp,
        regionHint,
        // Only a plan that is not risky, or any plan under autopilot, gets here.
        approved: true,
      });
      const text = deps.outcomeText(outcome);
      if (!outcome.ok && stops === stopsAt) {
        lastAnswer = text;
        await deliverAnswer(text);
      }
      return {
        transcript: question,
        answer: finalAnswer,
        pointed,
        pending: false,
        actionOutcome: text,
        actionOk: outcome.ok,
      };
    }
    return { transcript: question, answer: finalAnswer, pointed, pending };
  }

  async function runVoiceTurn(audio: Blob): Promise<TurnResult> {
    const stopsAt = stops;
    await deps.emit("merrowin:mode", { mode: "thinking" }).catch(() => undefined);
    let transcript: string;
    try {
      transcript = (await deps.transcribeAudio(audio)).trim();
    } catch (error) {
      await deps.emit("merrowin:mode", { mode: "idle" }).catch(() => undefined);
      throw error;
    }
    if (transcript === "") {
      await deps.emit("merrowin:mode", { mode: "idle" }).catch(() => undefined);
      return { transcript: "", answer: "", pointed: false };
    }
    // A stop said while the recording was being transcribed drops the question: the stop has
    // already returned the assistant to idle.
    if (stops !== stopsAt) return { transcript, answer: "", pointed: false };
    return runTextTurn(transcript, { inputMode: "voice" });
  }

  return {
    runTextTurn,
    runVoiceTurn,
    runPendingPlan,
    cancelPendingPlan,
    getConversationId: () => conversationId,
    setConversationId: (id: string | null | undefined) => {
      if (id) conversationId = id;
    },
    deliverAnswer,
    speakAnswerAloud,
    streamAnswer,
    drawAnnotations,
    recordAppHistory,
    recentAppHistory,
    appendTurnToHistory,
    frontWindowTitle,
    nextLessonStep: () => nextLessonStep(""),
    /** A read of the page state, for the tests and the main window's plan buttons. */
    state: () => ({
      pendingPlan,
      lastAnswer,
      conversationId,
      lesson: { steps: [...lesson.steps], index: lesson.index, app: lesson.app },
      appHistory: Object.fromEntries(appHistory),
    }),
    loadHistory: loadHistoryOnce,
  };
}

export type TurnPipeline = ReturnType<typeof createTurnPipeline>;
