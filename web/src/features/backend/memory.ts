import { loadSettings } from "../../foundation/settings";
import { isSignedIn } from "../auth/tokens";
import { apiBase } from "./http";
import { authorisedRequest, jsonHeaders, quietCall } from "./request";

// Memory recall and the throttled memory save. Neither ever fails: recall yields an empty text,
// save nothing.

export const memoryRecallTimeoutMs = 6_000;
export const memorySaveTimeoutMs = 20_000;
export const memorySaveIntervalMs = 60_000;
export const memoryQueryLimit = 2_000;
export const memoryAppLimit = 64;
export const memoryMinTurns = 4;
export const memoryTurnsSent = 20;

export interface MemoryTurn {
  role: string;
  text: string;
}

function memoryUrl(): string {
  return `${apiBase(loadSettings())}/api/merrowin/memory`;
}

export async function fetchMemory(query: string, appKey?: string | null): Promise<string> {
  if (!isSignedIn()) return "";
  const params = new URLSearchParams();
  // Limits count UTF-16 code units, as `slice` does.
  if (query) params.set("query", query.slice(0, memoryQueryLimit));
  if (appKey) params.set("app", appKey.slice(0, memoryAppLimit));
  const search = params.toString();
  const reply = await quietCall(
    memoryUrl() + (search ? `?${search}` : ""),
    { method: "GET" },
    memoryRecallTimeoutMs,
  );
  return typeof reply?.block === "string" ? reply.block.trim() : "";
}

// When the last save for each app key started; lives as long as the page.
const lastSaveAt = new Map<string, number>();
let clock: () => number = Date.now;

/** Test seam: the clock of the save throttle, and a fresh throttle. */
export function resetMemoryClock(now: () => number = Date.now): void {
  clock = now;
  lastSaveAt.clear();
}

export async function saveMemory(turns: MemoryTurn[], appKey?: string | null): Promise<void> {
  if (!isSignedIn() || turns.length < memoryMinTurns) return;
  const key = appKey || "desktop";
  const now = clock();
  const last = lastSaveAt.get(key);
  if (last !== undefined && now - last < memorySaveIntervalMs) return;
  lastSaveAt.set(key, now);
  const body: Record<string, unknown> = {
    turns: turns.slice(-memoryTurnsSent).map((turn) => ({ role: turn.role, content: turn.text })),
  };
  if (appKey) body.app = appKey;
  try {
    const reply = await authorisedRequest(
      memoryUrl(),
      { method: "POST", headers: jsonHeaders, body: JSON.stringify(body) },
      { timeoutMs: memorySaveTimeoutMs, endsSession: false },
    );
    reply.release();
    void reply.response.body?.cancel().catch(() => undefined);
  } catch {
    // The save never happened: the next one may go at once.
    lastSaveAt.set(key, 0);
  }
}
