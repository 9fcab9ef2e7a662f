import type { AssistantMode } from "../../foundation/records";

/** The status line under the large orb. */
export function statusLine(mode: AssistantMode, live: boolean): string {
  if (live) {
    if (mode === "speaking") return "Live: Ravo is talking. Interrupt anytime.";
    if (mode === "thinking") return "Live: working on it…";
    return "Live conversation. Just talk.";
  }
  switch (mode) {
    case "listening":
      return "Listening…";
    case "thinking":
      return "Ravo is thinking…";
    case "speaking":
      return "Ravo is responding…";
    default:
      return "Hold the orb to talk";
  }
}

/** The short status beside the small orb. */
export function shortStatus(mode: AssistantMode, live: boolean): string {
  if (live) return "Live";
  switch (mode) {
    case "listening":
      return "Listening…";
    case "thinking":
      return "Thinking…";
    case "speaking":
      return "Responding…";
    default:
      return "Ready";
  }
}

export const homeHints = [
  "point at anything on screen",
  "explain what you're looking at",
  "walk you through any task",
  "find the right button",
] as const;
export const hintRotationMs = 3_200;

/** "9:05 am" style: local hour and two-digit minute, lower-cased. */
export function lineTime(at: number): string {
  const date = new Date(at);
  const hours = date.getHours();
  const minute = String(date.getMinutes()).padStart(2, "0");
  const hour12 = hours % 12 === 0 ? 12 : hours % 12;
  return `${hour12}:${minute} ${hours < 12 ? "am" : "pm"}`;
}

/** First blank-separated word of a name, or "". */
export function firstName(name: string | null | undefined): string {
  return (name ?? "").trim().split(/\s+/)[0] ?? "";
}

/**
 * The Home header. "Welcome back" greets someone who has been here before; the first visit
 * (onboarding just finished in this window) is greeted without it.
 */
export function homeGreeting(name: string, firstVisit: boolean): string {
  const greeting = firstVisit ? "Welcome" : "Welcome back";
  return name ? `${greeting}, ${name}` : greeting;
}
