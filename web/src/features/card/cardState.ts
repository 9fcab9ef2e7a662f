import type { CardSource, SessionKind } from "../../foundation/events";

// The transcript card's entries, sources and session as pure transitions, and its hide timer
// with the clock and the window injected.

export const maxEntries = 18;
export const maxSources = 6;
export const cardHideDelayMs = 6000;

export type CardEntry =
  | { id: number; kind: "line"; role: "user" | "assistant"; text: string; partial: boolean }
  | {
      id: number;
      kind: "action";
      actionId: string;
      label: string;
      status: "running" | "done" | "error";
    };

export interface CardModel {
  entries: CardEntry[];
  sources: CardSource[];
  session: SessionKind;
  nextId: number;
}

export const initialCardModel = (): CardModel => ({
  entries: [],
  sources: [],
  session: "ended",
  nextId: 1,
});

const keepLast = <T>(list: T[], n: number) =>
  list.length > n ? list.slice(list.length - n) : list;

/** Applies "merrowin:card-text"; null when the event is ignored (blank text). */
export function applyCardText(
  m: CardModel,
  p: { role?: unknown; text?: unknown; partial?: unknown },
): CardModel | null {
  if (typeof p?.text !== "string" || p.text.trim() === "") return null;
  const role: "user" | "assistant" = p.role === "user" ? "user" : "assistant";
  const partial = p.partial === true;
  const last = m.entries[m.entries.length - 1];
  if (last && last.kind === "line" && last.partial && last.role === role) {
    const entries = m.entries.slice(0, -1);
    entries.push({ ...last, text: p.text, partial });
    return { ...m, entries };
  }
  const startsAnswer = role === "assistant" && !(last && last.kind === "line" && last.partial);
  const entries = keepLast<CardEntry>(
    [...m.entries, { id: m.nextId, kind: "line" as const, role, text: p.text, partial }],
    maxEntries,
  );
  return { ...m, entries, sources: startsAnswer ? [] : m.sources, nextId: m.nextId + 1 };
}

const statuses = ["running", "done", "error"] as const;

/** Applies "merrowin:card-action"; null when ignored (no label). */
export function applyCardAction(
  m: CardModel,
  p: { id?: unknown; label?: unknown; status?: unknown },
): CardModel | null {
  if (typeof p?.label !== "string" || p.label === "") return null;
  const actionId = String(p.id ?? "");
  const status = statuses.includes(p.status as (typeof statuses)[number])
    ? (p.status as (typeof statuses)[number])
    : "running";
  const at = m.entries.findIndex((e) => e.kind === "action" && e.actionId === actionId);
  if (at >= 0) {
    const entries = m.entries.slice();
    entries[at] = {
      ...(entries[at] as Extract<CardEntry, { kind: "action" }>),
      label: p.label,
      status,
    };
    return { ...m, entries };
  }
  const entries = keepLast<CardEntry>(
    [...m.entries, { id: m.nextId, kind: "action" as const, actionId, label: p.label, status }],
    maxEntries,
  );
  return { ...m, entries, nextId: m.nextId + 1 };
}

/** Applies "merrowin:card-sources"; null when the list is empty. */
export function applyCardSources(m: CardModel, p: { sources?: unknown }): CardModel | null {
  if (!Array.isArray(p?.sources) || p.sources.length === 0) return null;
  const sources = (p.sources as CardSource[])
    .filter((s) => s && typeof s === "object")
    .slice(0, maxSources);
  return { ...m, sources };
}

export interface HideTimerDeps {
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  hide: () => void;
  pinned: () => boolean;
}

/** The card's one pending hide timer. */
export function createHideTimer(deps: HideTimerDeps) {
  let pending: unknown = null;
  const clear = () => {
    if (pending !== null) deps.clearTimer(pending);
    pending = null;
  };
  return {
    start(): void {
      clear();
      if (deps.pinned()) return;
      pending = deps.setTimer(() => {
        pending = null;
        if (!deps.pinned()) deps.hide();
      }, cardHideDelayMs);
    },
    clear,
    pending: () => pending !== null,
  };
}
