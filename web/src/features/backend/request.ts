import { maskSecrets } from "../../foundation/secrets";
import { authLoaded, currentJwt, endSession, refreshJwt } from "../auth/tokens";
import { backendFetch, deadline, ServiceUnreachableError, TimeoutError } from "./http";

// The one request rule of every backend call: the bearer token, one refresh and one retry on a
// refused token, and for the calls that need a live session, the end of that session when the
// token stays refused.

export const expiredSessionMessage = "Your Ravo session expired. Please sign in again.";

export interface AuthorisedReply {
  response: Response;
  /** Aborts when the call's time is up; reading the body stays under the same limit. */
  signal: AbortSignal;
  expired: () => boolean;
  /** Stops the call's timer once the body has been read. */
  release: () => void;
}

export interface AuthorisedRequestOptions {
  timeoutMs: number;
  /** Session-ending calls sign the user out when the token stays refused after a refresh. */
  endsSession: boolean;
}

function withToken(init: RequestInit, token: string | null): RequestInit {
  const headers = new Headers(init.headers);
  if (token) headers.set("Authorization", `Bearer ${token}`);
  else headers.delete("Authorization");
  return { ...init, headers };
}

async function attempt(
  url: string,
  init: RequestInit,
  timeoutMs: number,
): Promise<AuthorisedReply> {
  const limit = deadline(timeoutMs);
  try {
    const response = await backendFetch()(url, { ...init, signal: limit.signal });
    return { response, signal: limit.signal, expired: limit.expired, release: limit.done };
  } catch (error) {
    limit.done();
    if (limit.expired()) throw new TimeoutError(timeoutMs);
    // The engine's own words ("Load failed", "fetch failed") tell the user nothing.
    if (error instanceof TypeError) throw new ServiceUnreachableError(error);
    throw error;
  }
}

function discard(reply: AuthorisedReply): void {
  reply.release();
  void reply.response.body?.cancel().catch(() => undefined);
}

/**
 * Sends one request under the rule. Resolves with the final reply whatever its status (a
 * session-ending call rejects with the expired-session message instead of returning a 401);
 * rejects when the request itself fails or runs out of time.
 */
export async function authorisedRequest(
  url: string,
  init: RequestInit,
  options: AuthorisedRequestOptions,
): Promise<AuthorisedReply> {
  await authLoaded();
  let reply = await attempt(url, withToken(init, currentJwt()), options.timeoutMs);
  if (reply.response.status === 401) {
    discard(reply);
    const token = await refreshJwt();
    if (token) {
      reply = await attempt(url, withToken(init, token), options.timeoutMs);
    } else if (!options.endsSession) {
      return reply;
    }
    if (reply.response.status === 401 && options.endsSession) {
      discard(reply);
      await endSession();
      throw new Error(expiredSessionMessage);
    }
  }
  return reply;
}

/** Reads a reply's whole body as text within the call's time. */
export async function readBodyText(reply: AuthorisedReply, timeoutMs: number): Promise<string> {
  try {
    return await reply.response.text();
  } catch (error) {
    if (reply.expired()) throw new TimeoutError(timeoutMs);
    throw error;
  } finally {
    reply.release();
  }
}

export type SessionCallKind = "answer" | "stt" | "tts" | "search";

const failurePrefix: Record<SessionCallKind, string> = {
  answer: "Ravo",
  stt: "Ravo STT",
  tts: "Ravo TTS",
  search: "Ravo search",
};

/** "Ravo <status>: <reply text>" and its kin; credentials in the reply are masked. */
export function statusFailure(kind: SessionCallKind, status: number, body: string): Error {
  return new Error(`${failurePrefix[kind]} ${status}: ${maskSecrets(body)}`);
}

export const jsonHeaders = { "Content-Type": "application/json" } as const;

/**
 * A session-ending JSON call: POSTs `body`, resolves with the parsed reply object. Non-success
 * statuses fail with the call's status text; an unparsable success reply counts as an empty one.
 */
export async function sessionCall(
  kind: SessionCallKind,
  url: string,
  body: unknown,
  timeoutMs: number,
): Promise<Record<string, unknown>> {
  const reply = await authorisedRequest(
    url,
    { method: "POST", headers: jsonHeaders, body: JSON.stringify(body) },
    { timeoutMs, endsSession: true },
  );
  const text = await readBodyText(reply, timeoutMs);
  if (!reply.response.ok) throw statusFailure(kind, reply.response.status, text);
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === "object" && value !== null && !Array.isArray(value)) {
      return value as Record<string, unknown>;
    }
  } catch {
    // Falls through to the empty reply.
  }
  return {};
}

/**
 * The memory and history calls' wrapper: the rule without a session end, and any failure
 * (network, time-out, refused, unparsable) as null.
 */
export async function quietCall(
  url: string,
  init: RequestInit,
  timeoutMs: number,
): Promise<Record<string, unknown> | null> {
  let reply: AuthorisedReply;
  try {
    reply = await authorisedRequest(url, init, { timeoutMs, endsSession: false });
  } catch {
    return null;
  }
  if (!reply.response.ok) {
    discard(reply);
    return null;
  }
  try {
    const value: unknown = JSON.parse(await readBodyText(reply, timeoutMs));
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}
