import { loadSettings } from "../../foundation/settings";
import { apiBase, authorisedRequest, jsonHeaders, parseJsonObject, readBodyText } from "../backend";
import { emptyDecision, readDecision, type GroundingDecision } from "./tools";
import type { VoiceTokenRequest } from "./session";

// The two backend calls only the live session makes: a short-lived token for one connection to
// the realtime service, and the decision whether a question needs live web sources.

export const voiceTokenTimeoutMs = 15_000;
export const groundingTimeoutMs = 10_000;

export async function fetchVoiceToken(
  request: VoiceTokenRequest,
  log: (line: string) => void = () => undefined,
): Promise<{ token: string; model: string }> {
  const began = Date.now();
  let reply;
  try {
    reply = await authorisedRequest(
      `${apiBase(loadSettings())}/api/merrowin/voice-token`,
      { method: "POST", headers: jsonHeaders, body: JSON.stringify(request) },
      { timeoutMs: voiceTokenTimeoutMs, endsSession: true },
    );
  } catch (error) {
    if (error instanceof Error && /session expired/i.test(error.message)) {
      log("token failed: auth expired");
    }
    throw error;
  }
  const text = await readBodyText(reply, voiceTokenTimeoutMs);
  const body = parseJsonObject(text);
  const status = reply.response.status;
  if (!reply.response.ok) {
    log(`token failed status=${status} ms=${Date.now() - began}`);
    if (!body) throw new Error(`HTTP ${status}`);
    throw new Error(typeof body.error === "string" ? body.error : `Voice token failed (${status})`);
  }
  const token = body && typeof body.token === "string" ? body.token : "";
  if (token === "") throw new Error("Voice token missing");
  const model = body && typeof body.model === "string" ? body.model.trim() : "";
  log(`token ok model=${model || "default"} ms=${Date.now() - began}`);
  return { token, model };
}

export async function decideGrounding(text: string): Promise<GroundingDecision> {
  const trimmed = text.trim();
  if (trimmed === "") return emptyDecision;
  try {
    const reply = await authorisedRequest(
      `${apiBase(loadSettings())}/api/merrowin/grounding`,
      { method: "POST", headers: jsonHeaders, body: JSON.stringify({ text: trimmed }) },
      { timeoutMs: groundingTimeoutMs, endsSession: true },
    );
    const body = await readBodyText(reply, groundingTimeoutMs);
    if (!reply.response.ok) return emptyDecision;
    return readDecision(JSON.parse(body));
  } catch {
    return emptyDecision;
  }
}
