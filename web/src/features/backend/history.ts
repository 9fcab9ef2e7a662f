import { loadSettings } from "../../foundation/settings";
import { isSignedIn } from "../auth/tokens";
import { apiBase } from "./http";
import { jsonHeaders, quietCall } from "./request";

// The backend's conversation history: load, append, and the context block for prompts. These
// calls never fail; they yield their empty result instead.

export const historyLoadTimeoutMs = 6_000;
export const historyAppendTimeoutMs = 12_000;
export const historyContextTimeoutMs = 6_000;

/** One conversation line as the main window shows it; `at` in milliseconds since the epoch. */
export interface HistoryMessage {
  role: "user" | "assistant";
  text: string;
  at: number;
}

export interface RecentHistory {
  activeConversationId: string | null;
  messages: HistoryMessage[];
}

export interface HistoryAppendDetails {
  app?: string;
  windowTitle?: string;
  inputMode?: string;
  kind?: string;
  pointed?: boolean | string;
  actionSummary?: string;
  title?: string;
  appContext?: string;
}

function historyUrl(): string {
  return `${apiBase(loadSettings())}/api/merrowin/history`;
}

let clock: () => number = Date.now;

/** Test seam: the clock that dates lines without a valid time. */
export function setHistoryClock(now: () => number = Date.now): void {
  clock = now;
}

export function historyMessagesFrom(value: unknown): HistoryMessage[] {
  if (!Array.isArray(value)) return [];
  const messages: HistoryMessage[] = [];
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null) continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.content !== "string") continue;
    const created = typeof e.$createdAt === "string" ? Date.parse(e.$createdAt) : Number.NaN;
    messages.push({
      role: e.role === "user" ? "user" : "assistant",
      text: e.content,
      at: Number.isFinite(created) ? created : clock(),
    });
  }
  return messages;
}

export async function loadRecentHistory(): Promise<RecentHistory> {
  const empty: RecentHistory = { activeConversationId: null, messages: [] };
  if (!isSignedIn()) return empty;
  const reply = await quietCall(historyUrl(), { method: "GET" }, historyLoadTimeoutMs);
  if (!reply) return empty;
  return {
    activeConversationId:
      typeof reply.activeConversationId === "string" ? reply.activeConversationId : null,
    messages: historyMessagesFrom(reply.messages),
  };
}

export async function appendHistory(
  role: "user" | "assistant",
  content: string,
  conversationId?: string | null,
  details: HistoryAppendDetails = {},
): Promise<string | null> {
  if (!isSignedIn() || content.trim() === "") return null;
  // JSON leaves out the fields whose value is undefined.
  const body = {
    action: "append",
    conversationId: conversationId ?? undefined,
    role,
    content,
    ...details,
  };
  const reply = await quietCall(
    historyUrl(),
    { method: "POST", headers: jsonHeaders, body: JSON.stringify(body) },
    historyAppendTimeoutMs,
  );
  return typeof reply?.conversationId === "string" ? reply.conversationId : null;
}

export async function fetchHistoryContext(exclude?: string | null): Promise<string> {
  if (!isSignedIn()) return "";
  const params = new URLSearchParams({ mode: "context" });
  if (exclude) params.set("exclude", exclude);
  const reply = await quietCall(
    `${historyUrl()}?${params.toString()}`,
    { method: "GET" },
    historyContextTimeoutMs,
  );
  return typeof reply?.block === "string" ? reply.block.trim() : "";
}
