import { loadSettings, type AppSettings, type ReasoningMode } from "../../foundation/settings";
import { TimeoutError, apiBase } from "./http";
import {
  authorisedRequest,
  jsonHeaders,
  readBodyText,
  sessionCall,
  statusFailure,
} from "./request";

// The answer call, streamed by server-sent events or plain.

export const streamTimeoutMs = 45_000;
export const plainAnswerTimeoutMs = 25_000;
export const defaultMaxTokens = 1024;

export interface VisionHistoryLine {
  role: "user" | "assistant";
  text: string;
}

export interface VisionRequest {
  /** Base64 of the screenshot, or "" for none. */
  imageB64: string;
  mimeType: string;
  prompt: string;
  system?: string;
  history?: VisionHistoryLine[];
  maxTokens?: number;
  reasoning?: ReasoningMode;
}

/** The request body of the answer call; `stream` only for the streamed form. */
export function visionBody(request: VisionRequest, settings: AppSettings, stream: boolean) {
  const body: Record<string, unknown> = {
    prompt: request.prompt,
    system: request.system ?? null,
    image: request.imageB64 ? { data: request.imageB64, mimeType: request.mimeType } : null,
    history: request.history ?? [],
    maxTokens: request.maxTokens ?? defaultMaxTokens,
    reasoning: request.reasoning ?? settings.reasoningMode ?? "flash",
  };
  if (stream) body.stream = true;
  return body;
}

/** One event's JSON after its first "data:" line, or null when it has none or does not parse. */
export function parseStreamEvent(event: string): Record<string, unknown> | null {
  const line = event.split("\n").find((candidate) => candidate.startsWith("data:"));
  if (line === undefined) return null;
  try {
    const value: unknown = JSON.parse(line.slice("data:".length).trim());
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/** The connection failed while the answer was being read. */
export class StreamBrokeOff extends Error {
  constructor(cause: unknown) {
    super("The answer stream broke off", { cause });
    this.name = "StreamBrokeOff";
  }
}

/**
 * Reads an answer stream to its end: chunks accumulate (each partial callback gets the whole
 * text so far), "done" notes the final text, "error" fails at once. Bytes are decoded
 * incrementally, so an event or a character split across reads is put together first.
 */
export async function readAnswerStream(
  body: ReadableStream<Uint8Array>,
  onPartial?: (text: string) => void,
): Promise<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  let accumulated = "";
  let final: string | null = null;

  const take = (event: string) => {
    const data = parseStreamEvent(event);
    if (!data) return;
    if (data.type === "chunk") {
      if (typeof data.text === "string" && data.text !== "") {
        accumulated += data.text;
        try {
          onPartial?.(accumulated);
        } catch {
          // A failing display must not break the answer.
        }
      }
    } else if (data.type === "done") {
      final = typeof data.text === "string" ? data.text : accumulated;
    } else if (data.type === "error") {
      const message = typeof data.error === "string" ? data.error : "";
      throw new Error(message || "Stream error");
    }
  };

  try {
    for (;;) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (error) {
        throw new StreamBrokeOff(error);
      }
      const { value, done } = chunk;
      if (done) break;
      // Servers may send CRLF line ends; events are split at blank lines either way.
      buffer += decoder.decode(value, { stream: true }).replace(/\r\n?/g, "\n");
      const events = buffer.split("\n\n");
      buffer = events.pop() ?? "";
      for (const event of events) take(event);
    }
  } finally {
    reader.releaseLock();
  }
  // A last event without its blank line is incomplete and dropped.
  const result = (final ?? accumulated).trim();
  if (!result) throw new Error("Empty streamed answer");
  return result;
}

export async function askVisionStream(
  request: VisionRequest,
  onPartial?: (text: string) => void,
  settings: AppSettings = loadSettings(),
): Promise<string> {
  const reply = await authorisedRequest(
    `${apiBase(settings)}/api/merrowin/vision`,
    {
      method: "POST",
      headers: jsonHeaders,
      body: JSON.stringify(visionBody(request, settings, true)),
    },
    { timeoutMs: streamTimeoutMs, endsSession: true },
  );
  if (!reply.response.ok) {
    const text = await readBodyText(reply, streamTimeoutMs);
    throw statusFailure("answer", reply.response.status, text);
  }
  const body = reply.response.body;
  if (!body) {
    reply.release();
    throw new Error("No stream body");
  }
  try {
    return await readAnswerStream(body, onPartial);
  } catch (error) {
    if (reply.expired()) throw new TimeoutError(streamTimeoutMs);
    throw error;
  } finally {
    reply.release();
  }
}

export async function askVision(
  request: VisionRequest,
  settings: AppSettings = loadSettings(),
): Promise<string> {
  const reply = await sessionCall(
    "answer",
    `${apiBase(settings)}/api/merrowin/vision`,
    visionBody(request, settings, false),
    plainAnswerTimeoutMs,
  );
  return typeof reply.text === "string" ? reply.text.trim() : "";
}

export function askText(
  prompt: string,
  system?: string,
  history?: VisionHistoryLine[],
  settings: AppSettings = loadSettings(),
): Promise<string> {
  return askVision(
    {
      imageB64: "",
      mimeType: "image/jpeg",
      prompt,
      ...(system !== undefined ? { system } : {}),
      history: history ?? [],
    },
    settings,
  );
}
