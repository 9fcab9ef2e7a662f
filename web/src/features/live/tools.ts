import type { ReadPage, SearchResults } from "../backend";
import { cardSources } from "../backend/search";
import type { ResolvedTarget, Screenshot } from "../capture";
import type { GuideOptions, GuideResult } from "../pointing";
import { isSensitiveTitle } from "../prompt";
import type { LiveBlob, LiveDeps, LiveSession } from "./session";

// The live conversation's hands and eyes: the model's tool calls, ambient frames of the screen,
// and grounding (a web search forced in when the user's question needs current facts).

export const framePeriodMs = 3_000;
export const toolKeepaliveMs = 8_000;
export const preflightDelayMs = 250;
export const preflightMinChars = 12;
export const searchResultCount = 5;
export const pageContentLimit = 4_000;

export const toolLabels: Readonly<Record<string, string>> = {
  capture_screen: "Looking at your screen",
  point_at: "Pointing it out",
  click: "Clicking",
  web_search: "Searching the web",
  read_page: "Reading a page",
};
export const otherToolLabel = "Working on it";

export const toolNotes = {
  noCapture: "Could not capture the screen. Screen Recording permission may be off.",
  notAttached: "Screenshot could not be attached.",
  notFound: "Could not find that on screen. Ask the user to describe where it is.",
  clickBlocked:
    "Found it, but Accessibility permission is off so clicking is blocked. Ask the user to enable it in System Settings.",
  imprecise:
    "Found the area but could not anchor the exact control, so no click was made. It is highlighted for the user.",
  highlighted: "It is highlighted on screen now.",
  noResults: "No results found. Say so honestly.",
  unreadable: "Could not read that page.",
} as const;

export interface GroundingDecision {
  shouldGround: boolean;
  reasons: string[];
  query: string;
}

export const emptyDecision: GroundingDecision = Object.freeze({
  shouldGround: false,
  reasons: [],
  query: "",
}) as GroundingDecision;

export interface LiveToolDeps {
  resolveCaptureTarget: () => Promise<ResolvedTarget | null>;
  captureScreenshot: (
    target: ResolvedTarget | null,
    preset: "medium" | "high",
  ) => Promise<Screenshot | null>;
  guideTo: (
    query: string,
    app?: string | null,
    options?: GuideOptions,
  ) => Promise<GuideResult | null>;
  searchWeb: (query: string, count: number) => Promise<SearchResults>;
  readPages: (urls: string[]) => Promise<ReadPage[]>;
  formatSearchResults: (results: SearchResults) => string;
  decideGrounding: (text: string) => Promise<GroundingDecision>;
  /** The text rules the user reads (the desktop's wording for permission texts). */
  wording: (text: string) => string;
}

export interface LiveSessionApi {
  session: () => LiveSession;
  isCurrent: (gen: number) => boolean;
  sendNote: (text: string) => boolean;
  sendMedia: (blob: LiveBlob) => void;
  setThinking: (on: boolean) => void;
  setSpeaking: (on: boolean) => void;
  stopPlayback: () => void;
  touch: () => void;
  clearAssistant: () => void;
}

type Reply = Record<string, unknown>;

export function questionKey(text: string): string {
  return text.toLowerCase().replace(/\s+/g, " ").trim();
}

/** Only a boolean true grounds; only text reasons count; the query only when grounding. */
export function readDecision(value: unknown): GroundingDecision {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return emptyDecision;
  const reply = value as Record<string, unknown>;
  const shouldGround = reply.shouldGround === true;
  const reasons = Array.isArray(reply.reasons)
    ? reply.reasons.filter((reason): reason is string => typeof reason === "string")
    : [];
  const query = shouldGround && typeof reply.query === "string" ? reply.query.trim() : "";
  return { shouldGround, reasons, query };
}

/** Length, first 64 and last 32 characters: enough to tell a changed screen from the same one. */
export function frameFingerprint(data: string): string {
  return `${data.length}:${data.slice(0, 64)}:${data.slice(-32)}`;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function createLiveTools(deps: LiveDeps, api: LiveSessionApi) {
  let toolKeepalive: unknown = null;
  let frameTimer: unknown = null;
  let frameInFlight = false;
  let lastFrameKey = "";
  let groundingTimer: unknown = null;
  let groundingRunId = 0;
  let groundingActive = false;
  let groundingActiveKey = "";
  let suppress = false;
  let turnStarted = false;
  const checked = new Set<string>();
  const completed = new Set<string>();

  const quiet = (work: Promise<unknown>) => void work.catch(() => undefined);
  const connected = () => api.session().connection !== null;

  function stopToolKeepalive(): void {
    if (toolKeepalive !== null) deps.clearTimer(toolKeepalive);
    toolKeepalive = null;
  }

  function startToolKeepalive(gen: number): void {
    if (toolKeepalive !== null) return;
    const tick = () => {
      toolKeepalive = null;
      const s = api.session();
      if (!api.isCurrent(gen) || !connected() || s.pendingToolCalls <= 0) return;
      if (!api.sendNote("[tool_call_in_progress]")) return;
      toolKeepalive = deps.setTimer(tick, toolKeepaliveMs);
    };
    toolKeepalive = deps.setTimer(tick, toolKeepaliveMs);
  }

  async function pointOrClick(
    gen: number,
    name: "point_at" | "click",
    args: Reply,
  ): Promise<Reply> {
    const label = typeof args.label === "string" ? args.label.trim() : "";
    if (label === "") return { error: "Missing label" };
    try {
      const target = await deps.resolveCaptureTarget();
      const found = await deps.guideTo(label, target?.kind === "window" ? target.appName : null, {
        click: name === "click",
        regionHint: target?.rect ?? null,
      });
      if (!found) return { found: false, note: toolNotes.notFound };
      if (name === "point_at") {
        return { found: true, clicked: false, label: found.label, note: toolNotes.highlighted };
      }
      if (found.inputBlocked) {
        return { found: true, clicked: false, note: deps.wording(toolNotes.clickBlocked) };
      }
      if (found.clickSkippedImprecise || !found.precise) {
        return { found: true, clicked: false, note: toolNotes.imprecise };
      }
      return {
        found: true,
        clicked: found.clicked,
        label: found.label,
        note: found.clicked ? "Clicked it." : "Could not click it.",
      };
    } finally {
      // A session that ended meanwhile has shown "idle"; its late tool must not cover that.
      if (api.isCurrent(gen)) {
        const s = api.session();
        quiet(deps.emit("merrowin:mode", { mode: s.speaking ? "speaking" : "listening" }));
      }
    }
  }

  async function runTool(gen: number, name: string, args: Reply): Promise<Reply> {
    switch (name) {
      case "capture_screen": {
        if (!api.isCurrent(gen) || !connected()) return { captured: false };
        const target = await deps.resolveCaptureTarget();
        const shot = await deps.captureScreenshot(target, "medium");
        if (!shot) return { captured: false, note: toolNotes.noCapture };
        if (!api.isCurrent(gen) || !connected()) return { captured: false };
        try {
          api.sendMedia({ data: shot.data, mimeType: shot.mime });
        } catch {
          return { captured: false, note: toolNotes.notAttached };
        }
        const what = target?.kind === "window" ? target.title : "the active display";
        return { captured: true, note: `Screenshot of ${what} attached.` };
      }
      case "point_at":
      case "click":
        return pointOrClick(gen, name, args);
      case "web_search": {
        const query = typeof args.query === "string" ? args.query.trim() : "";
        if (query === "") return { error: "Missing query" };
        const results = await deps.searchWeb(query, searchResultCount);
        if (results.results.length === 0) return { results: toolNotes.noResults };
        if (api.isCurrent(gen)) {
          quiet(deps.emit("merrowin:card-sources", { sources: cardSources(results) }));
        }
        return { results: deps.formatSearchResults(results) };
      }
      case "read_page": {
        const url = typeof args.url === "string" ? args.url.trim() : "";
        if (url === "") return { error: "Missing url" };
        const page = (await deps.readPages([url]))[0];
        if (!page || !page.content) return { error: toolNotes.unreadable };
        return { title: page.title, content: page.content.slice(0, pageContentLimit) };
      }
      default:
        return { error: `Unknown tool ${name}` };
    }
  }

  async function runToolCall(gen: number, id: string, name: string, args: Reply): Promise<void> {
    const s = api.session();
    const label = toolLabels[name] ?? otherToolLabel;
    s.pendingToolCalls += 1;
    startToolKeepalive(gen);
    quiet(deps.emit("merrowin:card-action", { id, label, status: "running" }));
    deps.log("live", `tool ${name} start`);
    let reply: Reply;
    try {
      reply = await runTool(gen, name, args);
    } catch (error) {
      console.warn(`[live] tool ${name} failed:`, messageOf(error));
      deps.log("live", `tool ${name} threw: ${messageOf(error)}`);
      reply = { error: `The ${name} action failed: ${messageOf(error)}. Tell the user plainly.` };
    }
    s.pendingToolCalls = Math.max(0, s.pendingToolCalls - 1);
    // The keepalive timer belongs to the current session: an older session's call leaves it be.
    if (s.pendingToolCalls === 0 && api.isCurrent(gen)) stopToolKeepalive();
    const failed = Object.prototype.hasOwnProperty.call(reply, "error");
    quiet(deps.emit("merrowin:card-action", { id, label, status: failed ? "error" : "done" }));
    if (!api.isCurrent(gen) || !s.connection) return;
    api.setThinking(false);
    api.touch();
    try {
      s.connection.sendToolResponse([{ id, name, response: reply }]);
    } catch (error) {
      console.warn("[live] sendToolResponse failed:", messageOf(error));
    }
  }

  async function sendFrame(gen: number): Promise<void> {
    const s = api.session();
    if (!api.isCurrent(gen) || !connected() || frameInFlight || s.pendingToolCalls > 0) return;
    frameInFlight = true;
    try {
      const target = await deps.resolveCaptureTarget();
      const title = target?.kind === "window" ? target.title : "";
      if (isSensitiveTitle(title)) return;
      const shot = await deps.captureScreenshot(target, "high");
      if (!shot || !api.isCurrent(gen)) return;
      const key = frameFingerprint(shot.data);
      if (key === lastFrameKey) return;
      lastFrameKey = key;
      api.sendMedia({ data: shot.data, mimeType: shot.mime });
    } catch (error) {
      console.warn("[live] ambient frame failed:", messageOf(error));
    } finally {
      frameInFlight = false;
    }
  }

  function startFrames(gen: number): void {
    const tick = () => {
      if (!api.isCurrent(gen)) return;
      void sendFrame(gen);
      frameTimer = deps.setTimer(tick, framePeriodMs);
    };
    frameTimer = deps.setTimer(tick, framePeriodMs);
  }

  async function forcedSearch(
    gen: number,
    text: string,
    decision: GroundingDecision,
    key: string,
    decisionBegan: number,
  ) {
    if (completed.has(key)) return;
    turnStarted = true;
    groundingActive = true;
    suppress = true;
    groundingActiveKey = key;
    api.clearAssistant();
    api.stopPlayback();
    api.setSpeaking(false);
    api.setThinking(true);
    const id = `grounding-${deps.now()}`;
    const query = decision.query || text;
    const searchBegan = deps.now();
    quiet(
      deps.emit("merrowin:card-action", { id, label: "Checking live sources", status: "running" }),
    );
    deps.log("grounding", `search start query=${query.slice(0, 180)}`);
    try {
      const results = await deps.searchWeb(query, searchResultCount);
      if (!api.isCurrent(gen)) return;
      deps.log(
        "grounding",
        `search done ms=${deps.now() - searchBegan} results=${results.results.length} totalMs=${deps.now() - decisionBegan}`,
      );
      const found = results.results.length > 0;
      if (found) {
        quiet(deps.emit("merrowin:card-sources", { sources: cardSources(results) }));
        api.sendNote(
          `${deps.formatSearchResults(results)}\n\nLIVE WEB RESULTS fetched just now for the user's latest question: "${text}". Ignore any ungrounded draft and answer from these sources. Keep the answer concise and natural.`,
        );
        deps.log("grounding", "injected live web results into Gemini Live session");
      } else {
        api.sendNote(
          `A live web search was attempted for the user's latest question: "${text}", but no useful sources were found. Answer honestly and do not invent current facts.`,
        );
        deps.log("grounding", "injected no-results grounding note");
      }
      quiet(
        deps.emit("merrowin:card-action", {
          id,
          label: found ? "Live sources ready" : "No live sources found",
          status: "done",
        }),
      );
      completed.add(key);
    } catch (error) {
      console.warn("[live] forced grounding failed:", messageOf(error));
      deps.log("grounding", `search failed: ${messageOf(error)}`);
      quiet(
        deps.emit("merrowin:card-action", {
          id,
          label: "Live source check failed",
          status: "error",
        }),
      );
    } finally {
      if (api.isCurrent(gen)) {
        groundingActive = false;
        suppress = false;
        groundingActiveKey = "";
        if (api.session().pendingToolCalls === 0) api.setThinking(false);
        api.touch();
      }
    }
  }

  async function groundingCheck(gen: number, text: string, phase: "preflight" | "final") {
    const key = questionKey(text);
    if (key === "" || turnStarted || completed.has(key)) return;
    if (groundingActive && (groundingActiveKey === key || phase === "final")) return;
    if (phase === "preflight" && checked.has(key)) return;
    checked.add(key);
    groundingRunId += 1;
    const run = groundingRunId;
    deps.log("grounding", `decision start phase=${phase} chars=${text.length}`);
    const decisionBegan = deps.now();
    const decision = await deps.decideGrounding(text).catch(() => emptyDecision);
    if (!api.isCurrent(gen) || run !== groundingRunId) return;
    deps.log(
      "grounding",
      `decision phase=${phase} should=${decision.shouldGround} reasons=${
        decision.reasons.length > 0 ? decision.reasons.join(",") : "none"
      } query=${decision.query.slice(0, 120)}`,
    );
    if (decision.shouldGround) await forcedSearch(gen, text, decision, key, decisionBegan);
  }

  function cancelPreflight(): void {
    if (groundingTimer !== null) deps.clearTimer(groundingTimer);
    groundingTimer = null;
  }

  return {
    runToolCall,
    startFrames,
    sendFrame,
    suppressingAssistant: () => suppress,
    utteranceBegins: () => {
      turnStarted = false;
    },
    schedulePreflight(gen: number) {
      const text = api.session().userBuffer.trim();
      if (text.length < preflightMinChars) return;
      cancelPreflight();
      groundingTimer = deps.setTimer(() => {
        groundingTimer = null;
        if (api.isCurrent(gen))
          void groundingCheck(gen, api.session().userBuffer.trim(), "preflight");
      }, preflightDelayMs);
    },
    cancelPreflight,
    finalCheck(text: string, gen: number) {
      void groundingCheck(gen, text, "final");
    },
    /** A new session starts with nothing checked, searched or sent. */
    reset() {
      frameInFlight = false;
      lastFrameKey = "";
      groundingActive = false;
      groundingActiveKey = "";
      suppress = false;
      turnStarted = false;
      checked.clear();
      completed.clear();
    },
    teardown() {
      stopToolKeepalive();
      cancelPreflight();
      if (frameTimer !== null) deps.clearTimer(frameTimer);
      frameTimer = null;
    },
  };
}

export type LiveTools = ReturnType<typeof createLiveTools>;
