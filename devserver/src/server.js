// One loopback HTTP server that stands in for every hosted service, routed by
// path, plus the tests' control door under /__control/.
import http from "node:http";

import { handleAccount } from "./account.js";
import { handleBackend } from "./backend.js";
import { ReleaseFeed } from "./feed.js";
import { corsHeaders, parseJson, readBody, RequestError, sendJson, sleep } from "./http.js";
import { maskForm, maskQuery, maskValue } from "./mask.js";
import { MAX_LOG_ENTRIES, Realtime } from "./realtime.js";
import { handleSignInSite } from "./signin.js";
import { TEST_USER, TokenState } from "./state.js";

const DEFAULT_APP_VERSION = "1.9.0";

export async function createStandIn(options = {}) {
  const state = new TokenState();
  const log = [];
  const scripts = new Map(); // path -> queued replies
  const delays = { ms: 0, prefixes: [] }; // answers held back, for tests of a slow service
  const feed = await ReleaseFeed.create({ appVersion: options.appVersion || DEFAULT_APP_VERSION });
  const realtime = new Realtime({ state, log });
  // Tells whoever started the stand-in (scripts/run) where a waiting app can be signed in, once
  // per link code: a machine without a browser has no other way to reach the page.
  const announced = new Set();
  let base = "";
  const signInWaiting = (code) => {
    if (!options.announceSignIn || announced.has(code)) return;
    announced.add(code);
    options.announceSignIn(`${base}/login?source=merrowin&link_code=${encodeURIComponent(code)}`);
  };
  const context = { state, log, feed, realtime, signInWaiting };

  const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => fail(res, error));
  });
  server.on("upgrade", (req, socket, head) => realtime.upgrade(req, socket, head));
  server.on("clientError", (_error, socket) => {
    if (socket.writable) socket.end("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n");
  });

  function fail(res, error) {
    if (res.headersSent) {
      res.destroy();
      return;
    }
    const status = error instanceof RequestError ? error.status : 500;
    sendJson(res, status, { error: error.message, ...(error.extra || {}) });
  }

  async function handle(req, res) {
    let url;
    try {
      url = new URL(req.url.replace(/^\/+/, "/"), "http://127.0.0.1");
    } catch {
      throw new RequestError(400, "malformed request address");
    }
    const cors = corsHeaders(req);
    if (req.method === "OPTIONS") {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    for (const [name, value] of Object.entries(cors)) res.setHeader(name, value);

    const raw = await readBody(req);
    if (url.pathname.startsWith("/__control/")) {
      await control(req, res, url, raw);
      return;
    }

    const entry = {
      method: req.method,
      path: url.pathname,
      query: maskQuery(url.searchParams),
      auth: authKind(req),
      status: 0,
      body: null,
    };
    log.push(entry);
    if (log.length > MAX_LOG_ENTRIES) log.splice(0, log.length - MAX_LOG_ENTRIES);
    res.on("finish", () => (entry.status = res.statusCode));
    res.on("close", () => {
      if (!entry.status) entry.status = res.writableFinished ? res.statusCode : -1;
    });

    let body;
    const type = req.headers["content-type"] || "";
    // The sign-in page's form is read as a form whatever its declared type.
    const isForm =
      type.includes("application/x-www-form-urlencoded") || url.pathname === "/signin/complete";
    try {
      body = type.includes("application/json")
        ? parseJson(raw)
        : raw.length
          ? raw.toString("utf8")
          : undefined;
    } finally {
      entry.body =
        typeof body === "string" && isForm
          ? maskForm(body)
          : maskValue(body === undefined ? null : body);
    }

    if (delays.ms > 0 && delays.prefixes.some((prefix) => url.pathname.startsWith(prefix))) {
      await sleep(delays.ms);
    }

    const scripted = scripts.get(url.pathname);
    if (scripted && scripted.length) {
      await playScripted(res, scripted.shift());
      return;
    }

    const request = { req, res, url, body, raw, method: req.method, path: url.pathname, context };
    for (const handler of [handleBackend, handleAccount, handleSignInSite, (r) => feed.handle(r)]) {
      if (await handler(request)) return;
    }
    sendJson(res, 404, { error: `no such endpoint: ${req.method} ${url.pathname}` });
  }

  async function playScripted(res, reply) {
    if (reply.delayMs) await sleep(reply.delayMs);
    const status = reply.status ?? 200;
    const headers = { ...(reply.headers || {}) };
    if (reply.chunks) {
      if (!Object.keys(headers).some((h) => h.toLowerCase() === "content-type")) {
        headers["Content-Type"] = "text/event-stream; charset=utf-8";
      }
      headers["Cache-Control"] = "no-cache";
      res.writeHead(status, headers);
      res.flushHeaders();
      for (const chunk of reply.chunks) {
        res.write(Buffer.from(chunk, "latin1"));
        // A pause between pieces so each arrives as its own read.
        await sleep(reply.chunkDelayMs ?? 5);
      }
      if (reply.closeEarly) res.destroy();
      else res.end();
      return;
    }
    if (reply.closeEarly) {
      res.destroy();
      return;
    }
    if (typeof reply.body === "string") {
      if (!Object.keys(headers).some((h) => h.toLowerCase() === "content-type")) {
        headers["Content-Type"] = "text/plain; charset=utf-8";
      }
      res.writeHead(status, headers);
      res.end(reply.body);
      return;
    }
    sendJson(res, status, reply.body, headers);
  }

  async function control(req, res, url, raw) {
    const what = url.pathname.slice("/__control/".length);
    if (req.method === "GET" && what === "log") {
      sendJson(res, 200, {
        requests: log.filter((e) => !e.dir),
        realtime: log.filter((e) => e.dir),
        entries: log,
      });
      return;
    }
    if (req.method !== "POST")
      throw new RequestError(405, "control calls are POST (GET only for the log)");
    const body = parseJson(raw) ?? {};
    if (typeof body !== "object" || Array.isArray(body) || body === null) {
      throw new RequestError(400, "control body must be a JSON object");
    }
    switch (what) {
      case "reset":
        state.reset();
        log.length = 0;
        scripts.clear();
        Object.assign(delays, { ms: 0, prefixes: [] });
        feed.reset();
        realtime.reset();
        context.recordings = [];
        return sendJson(res, 200, { ok: true });
      case "recordings":
        // The audio of the transcription requests so far, whole: {recordings: [{mimeType, audio}]}.
        return sendJson(res, 200, { recordings: context.recordings ?? [] });
      case "script": {
        if (typeof body.path !== "string" || !body.path.startsWith("/")) {
          throw new RequestError(
            400,
            '"path" must be an absolute path such as "/api/merrowin/vision"',
          );
        }
        if (!Array.isArray(body.replies)) throw new RequestError(400, '"replies" must be a list');
        const replies = body.replies.map(checkReply);
        scripts.set(body.path, [...(scripts.get(body.path) || []), ...replies]);
        return sendJson(res, 200, { ok: true, queued: scripts.get(body.path).length });
      }
      case "delay": {
        const ms = body.ms ?? 0;
        if (!(Number.isFinite(ms) && ms >= 0)) {
          throw new RequestError(400, '"ms" must be a number of milliseconds');
        }
        const prefixes = body.paths ?? ["/"];
        if (
          !Array.isArray(prefixes) ||
          prefixes.some((p) => typeof p !== "string" || !p.startsWith("/"))
        ) {
          throw new RequestError(400, '"paths" must be a list of absolute path prefixes');
        }
        Object.assign(delays, { ms, prefixes });
        return sendJson(res, 200, { ok: true });
      }
      case "expire":
        if (!state.expire(body.what))
          throw new RequestError(400, '"what" must be "jwt", "session" or "refresh"');
        return sendJson(res, 200, { ok: true });
      case "signin": {
        if (typeof body.linkCode !== "string" || !body.linkCode)
          throw new RequestError(400, 'missing "linkCode"');
        if (!state.completeBrowserSignIn(body.linkCode))
          throw new RequestError(410, "this link code was used already");
        return sendJson(res, 200, { ok: true });
      }
      case "realtime":
        return sendJson(res, 200, realtime.control(body));
      case "feed":
        return sendJson(res, 200, await feed.configure(body));
      case "token": {
        // Signs the test user in without the browser, for tests that start signed in.
        const token = state.issueLoginToken();
        const session = state.createSessionFromToken(token.userId, token.secret);
        return sendJson(res, 200, {
          jwt: state.issueJwt(session),
          sessionSecret: session.secret,
          refreshToken: state.issueRefreshToken(token.userId),
          user: { ...TEST_USER },
        });
      }
      default:
        throw new RequestError(404, `no such control call: ${what}`);
    }
  }

  function checkReply(reply, index) {
    if (reply === null || typeof reply !== "object" || Array.isArray(reply)) {
      throw new RequestError(400, `reply ${index} must be an object`);
    }
    if (
      reply.status !== undefined &&
      !(Number.isInteger(reply.status) && reply.status >= 100 && reply.status <= 599)
    ) {
      throw new RequestError(400, `reply ${index}: "status" must be an HTTP status`);
    }
    if (reply.chunks !== undefined) {
      if (
        !Array.isArray(reply.chunks) ||
        reply.chunks.some((c) => typeof c !== "string" || /[^\u0000-\u00ff]/.test(c))
      ) {
        throw new RequestError(
          400,
          `reply ${index}: "chunks" must be texts of characters U+0000 to U+00FF`,
        );
      }
    }
    if (reply.delayMs !== undefined && !(Number.isFinite(reply.delayMs) && reply.delayMs >= 0)) {
      throw new RequestError(400, `reply ${index}: "delayMs" must be a number of milliseconds`);
    }
    return reply;
  }

  return {
    state,
    log,
    feedPublicKey: feed.publicKey,
    listen(port = 0, host = "127.0.0.1") {
      return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, host, () => {
          const address = server.address();
          base = `http://${host}:${address.port}`;
          feed.setBase(base);
          resolve(address.port);
        });
      });
    },
    async close() {
      realtime.closeAll();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(() => resolve()));
      await feed.dispose();
    },
  };
}

function authKind(req) {
  const header = req.headers.authorization;
  if (header) return /^Bearer\s+\S/i.test(header) ? "bearer" : "other";
  if (req.headers["x-appwrite-jwt"]) return "appwrite-jwt";
  if (
    req.headers["x-appwrite-session"] ||
    req.headers["x-fallback-cookies"] ||
    /a_session_/.test(req.headers.cookie || "")
  ) {
    return "appwrite-session";
  }
  return "none";
}
