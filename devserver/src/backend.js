// The maker's backend: answers, transcription, speech, search, memory,
// history, the realtime voice token, the grounding decision and the desktop
// sign-in endpoints. Bearer tokens are checked against the account stand-in's JWTs.
import { randomUUID } from "node:crypto";

import { answerFor, streamPieces } from "./answers.js";
import { RequestError, requireObject, requireString, sendJson, sleep } from "./http.js";
import { synthesize } from "./speech.js";
import { TEST_USER } from "./state.js";

const DEFAULT_LIVE_MODEL = "gemini-2.5-flash-native-audio-preview-12-2025";
const TRANSCRIPT = "What is on my screen?";
const MAX_RECORDINGS = 20;

function bearer(req) {
  const match = /^Bearer\s+(\S+)\s*$/i.exec(req.headers.authorization || "");
  return match ? match[1] : null;
}

/** The signed-in user of the request, or a 401 as the backend sends it. */
function requireUser({ req, context }) {
  const jwt = bearer(req);
  if (!jwt) throw new RequestError(401, "Missing bearer token");
  const userId = context.state.userForJwt(jwt);
  if (!userId) throw new RequestError(401, "Invalid or expired token");
  return userId;
}

function userStore(context, userId) {
  context.users ??= new Map();
  if (!context.users.has(userId)) {
    context.users.set(userId, { memory: [], conversations: new Map(), active: null });
  }
  return context.users.get(userId);
}

function requirePost(request) {
  return requireObject(request.body, "request body");
}

const routes = {
  "POST /api/merrowin/vision": async (request) => {
    requireUser(request);
    const body = requirePost(request);
    requireString(body, "prompt", { allowEmpty: true });
    if (body.image !== undefined && body.image !== null) {
      requireObject(body.image, '"image"');
      requireString(body.image, "data");
      requireString(body.image, "mimeType");
    }
    if (body.history !== undefined && !Array.isArray(body.history))
      throw new RequestError(400, '"history" must be a list');
    const text = answerFor(body);
    if (body.stream !== true) return sendJson(request.res, 200, { text });
    const { res } = request;
    res.writeHead(200, {
      "Content-Type": "text/event-stream; charset=utf-8",
      "Cache-Control": "no-cache",
    });
    res.flushHeaders();
    for (const piece of streamPieces(text)) {
      res.write(`data: ${JSON.stringify({ type: "chunk", text: piece })}\n\n`);
      await sleep(2);
    }
    res.end(`data: ${JSON.stringify({ type: "done", text })}\n\n`);
  },

  "POST /api/merrowin/transcribe": (request) => {
    requireUser(request);
    const body = requirePost(request);
    const audio = requireString(body, "audio");
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(audio))
      throw new RequestError(400, '"audio" must be Base64');
    const mimeType = requireString(body, "mimeType", { optional: true });
    // Kept whole (the log shortens them) so that tests can check every recording decodes.
    const recordings = (request.context.recordings ??= []);
    recordings.push({ mimeType: mimeType ?? "", audio });
    if (recordings.length > MAX_RECORDINGS)
      recordings.splice(0, recordings.length - MAX_RECORDINGS);
    sendJson(request.res, 200, { text: TRANSCRIPT });
  },

  "POST /api/ai/chat-tts": async (request) => {
    requireUser(request);
    const body = requirePost(request);
    const text = requireString(body, "text");
    const voice = requireString(body, "voice", { optional: true, allowEmpty: true });
    const pcm = await synthesize(text, voice);
    sendJson(request.res, 200, { audioBase64: pcm.toString("base64") });
  },

  "POST /api/merrowin/search": (request) => {
    requireUser(request);
    const body = requirePost(request);
    if (body.mode === "search") {
      const query = requireString(body, "query");
      const count = body.count === undefined ? 5 : body.count;
      if (!Number.isInteger(count) || count < 1 || count > 20)
        throw new RequestError(400, '"count" must be 1 to 20');
      const results = Array.from({ length: count }, (_, i) => ({
        title: `Result ${i + 1} for ${query}`,
        url: `https://example.com/${i + 1}?q=${encodeURIComponent(query)}`,
        domain: "example.com",
        snippet: `Test snippet ${i + 1} about ${query}.`,
      }));
      return sendJson(request.res, 200, { query, results, answer: `Test answer about ${query}.` });
    }
    if (body.mode === "read") {
      if (!Array.isArray(body.urls) || body.urls.some((u) => typeof u !== "string")) {
        throw new RequestError(400, '"urls" must be a list of addresses');
      }
      if (body.urls.length > 3) throw new RequestError(400, "at most 3 addresses per read");
      const pages = body.urls.map((url) => ({
        url,
        title: `Page at ${url}`,
        text: `Test text of ${url}.`,
      }));
      return sendJson(request.res, 200, { pages });
    }
    throw new RequestError(400, '"mode" must be "search" or "read"');
  },

  "GET /api/merrowin/memory": (request) => {
    const store = userStore(request.context, requireUser(request));
    const app = request.url.searchParams.get("app") || "";
    const lines = store.memory
      .filter((m) => !app || m.app === app)
      .map((m) => `- ${m.role}: ${m.content}`);
    sendJson(request.res, 200, {
      block: lines.length ? `What you remember:\n${lines.slice(-10).join("\n")}` : "",
    });
  },

  "POST /api/merrowin/memory": (request) => {
    const store = userStore(request.context, requireUser(request));
    const body = requirePost(request);
    if (!Array.isArray(body.turns)) throw new RequestError(400, '"turns" must be a list');
    for (const turn of body.turns) {
      requireObject(turn, "each turn");
      requireString(turn, "role");
      requireString(turn, "content", { allowEmpty: true });
    }
    const app = requireString(body, "app", { optional: true, allowEmpty: true }) || "";
    for (const turn of body.turns)
      store.memory.push({ role: turn.role, content: turn.content, app });
    sendJson(request.res, 200, { ok: true, saved: body.turns.length });
  },

  "GET /api/merrowin/history": (request) => {
    const store = userStore(request.context, requireUser(request));
    const params = request.url.searchParams;
    if (params.get("mode") === "context") {
      const exclude = params.get("exclude");
      const lines = [];
      for (const [id, messages] of store.conversations) {
        if (id === exclude) continue;
        for (const m of messages.slice(-4)) lines.push(`- ${m.role}: ${m.content}`);
      }
      return sendJson(request.res, 200, {
        block: lines.length ? `Earlier conversations:\n${lines.join("\n")}` : "",
      });
    }
    const messages = store.active ? store.conversations.get(store.active) || [] : [];
    sendJson(request.res, 200, {
      activeConversationId: store.active,
      messages: messages.map(({ role, content, $createdAt }) => ({ role, content, $createdAt })),
    });
  },

  "POST /api/merrowin/history": (request) => {
    const store = userStore(request.context, requireUser(request));
    const body = requirePost(request);
    if (body.action !== "append") throw new RequestError(400, '"action" must be "append"');
    const role = requireString(body, "role");
    if (role !== "user" && role !== "assistant")
      throw new RequestError(400, '"role" must be "user" or "assistant"');
    const content = requireString(body, "content");
    let id = requireString(body, "conversationId", { optional: true });
    if (!id || !store.conversations.has(id)) {
      id =
        id && /^[A-Za-z0-9_-]{1,64}$/.test(id)
          ? id
          : `conv_${randomUUID().replaceAll("-", "").slice(0, 16)}`;
      store.conversations.set(id, []);
    }
    const details = {};
    for (const key of [
      "app",
      "windowTitle",
      "inputMode",
      "kind",
      "pointed",
      "actionSummary",
      "title",
      "appContext",
    ]) {
      if (body[key] !== undefined) details[key] = body[key];
    }
    store.conversations
      .get(id)
      .push({ role, content, $createdAt: new Date().toISOString(), ...details });
    store.active = id;
    sendJson(request.res, 200, { conversationId: id });
  },

  "POST /api/merrowin/voice-token": (request) => {
    requireUser(request);
    const body = requirePost(request);
    const voiceName = requireString(body, "voiceName", { optional: true, allowEmpty: true }) || "";
    const resumptionHandle = requireString(body, "resumptionHandle", { optional: true });
    const windowTitle = requireString(body, "windowTitle", { optional: true, allowEmpty: true });
    const token = request.context.state.issueVoiceToken({
      voiceName,
      resumptionHandle,
      windowTitle,
    });
    sendJson(request.res, 200, { token, model: DEFAULT_LIVE_MODEL });
  },

  "POST /api/merrowin/grounding": (request) => {
    requireUser(request);
    const body = requirePost(request);
    const text = requireString(body, "text");
    // Questions about the present need live sources; everything else is answered as is.
    const current =
      /\b(today|latest|news|price|weather|score|current|now|this week|release)\b/i.exec(text);
    sendJson(
      request.res,
      200,
      current
        ? { shouldGround: true, reasons: [`mentions "${current[1]}"`], query: text.slice(0, 200) }
        : { shouldGround: false, reasons: [], query: "" },
    );
  },

  // ----- desktop sign-in -----
  "GET /api/auth/desktop-token/poll": (request) => {
    const code = request.url.searchParams.get("code");
    if (!code) throw new RequestError(400, 'missing query key "code"');
    const reply = request.context.state.pollLinkCode(code);
    if (reply.status === "pending") {
      request.context.signInWaiting?.(code);
      return sendJson(request.res, 202, reply);
    }
    if (reply.status === "used") {
      throw new RequestError(410, "this link code was used already: start the sign-in again");
    }
    sendJson(request.res, 200, reply);
  },

  "POST /api/auth/desktop-refresh/enroll": (request) => {
    const userId = requireUser(request);
    const body = requirePost(request);
    requireString(body, "deviceName");
    sendJson(request.res, 200, { refreshToken: request.context.state.issueRefreshToken(userId) });
  },

  "POST /api/auth/desktop-refresh": (request) => {
    const body = requirePost(request);
    const token = requireString(body, "refreshToken");
    const { state } = request.context;
    const rotated = state.rotateRefreshToken(token);
    if (!rotated) throw new RequestError(401, "Device refresh token is invalid or revoked");
    const login = state.issueLoginToken(rotated.userId);
    sendJson(request.res, 200, {
      tokenUserId: login.userId,
      tokenSecret: login.secret,
      refreshToken: rotated.refreshToken,
      user: { ...TEST_USER },
    });
  },

  "DELETE /api/auth/desktop-refresh": (request) => {
    const body = requirePost(request);
    request.context.state.revokeRefreshToken(requireString(body, "refreshToken"));
    sendJson(request.res, 200, { ok: true });
  },

  "GET /api/users/me": (request) => {
    requireUser(request);
    sendJson(request.res, 200, { ...TEST_USER });
  },
};

export async function handleBackend(request) {
  if (!request.path.startsWith("/api/")) return false;
  const route = routes[`${request.method} ${request.path}`];
  if (!route) {
    const known = Object.keys(routes).some((key) => key.endsWith(` ${request.path}`));
    if (known) throw new RequestError(405, `${request.method} is not allowed on ${request.path}`);
    return false;
  }
  await route(request);
  return true;
}
