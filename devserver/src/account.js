// The hosted account service (Appwrite): the three REST calls its web client
// library makes for the app (session from a login token, JWT for the current
// session, delete session "current"), with the service's headers, session
// cookie and cookie fallback, and its error shape {message, code, type, version}.
import { sendJson } from "./http.js";

const PREFIX = "/v1";
const SERVER_VERSION = "1.7.4";

function appwriteError(res, code, type, message) {
  sendJson(res, code, { message, code, type, version: SERVER_VERSION });
  return true;
}

const guestScopeError = (res) =>
  appwriteError(
    res,
    401,
    "general_unauthorized_scope",
    'User (role: guests) missing scopes (["account"])',
  );

/** A percent-decoded text, or `fallback` when the encoding is broken. */
function decodeOr(text, fallback) {
  try {
    return decodeURIComponent(text);
  } catch {
    return fallback;
  }
}

function parseCookies(header = "") {
  const out = {};
  for (const part of header.split(";")) {
    const index = part.indexOf("=");
    if (index > 0) out[part.slice(0, index).trim()] = decodeOr(part.slice(index + 1).trim(), "");
  }
  return out;
}

/** The session secret a request carries: header, cookie, or the cookie fallback header. */
function sessionSecret(req, project) {
  const name = `a_session_${project}`;
  if (req.headers["x-appwrite-session"]) return req.headers["x-appwrite-session"];
  const cookies = parseCookies(req.headers.cookie);
  if (cookies[name]) return cookies[name];
  if (cookies[`${name}_legacy`]) return cookies[`${name}_legacy`];
  const fallback = req.headers["x-fallback-cookies"];
  if (fallback) {
    try {
      const parsed = JSON.parse(fallback);
      if (parsed && typeof parsed[name] === "string") return parsed[name];
    } catch {
      // An unreadable fallback counts as no session, as the service treats it.
    }
  }
  return null;
}

/**
 * The caller's session. A JWT, when the call carries one, decides (as on the service): its
 * session, or an error when it is dead. Without one, the session secret does.
 */
function currentSession(req, project, state) {
  const jwt = req.headers["x-appwrite-jwt"];
  if (jwt) {
    const record = state.jwts.get(jwt);
    if (!record || record.dead) return { session: null, error: "jwt" };
    return { session: state.sessionById(record.sessionId), error: "scope" };
  }
  const secret = sessionSecret(req, project);
  return { session: secret ? state.sessionBySecret(secret) : null, error: "scope" };
}

function unauthorised(res, error) {
  if (error === "jwt") {
    return appwriteError(
      res,
      401,
      "user_jwt_invalid",
      "Failed to verify JWT. Invalid token: Expired",
    );
  }
  return guestScopeError(res);
}

function publicSession(session, { withSecret }) {
  const { dead: _dead, secret, ...rest } = session;
  return { ...rest, secret: withSecret ? secret : "" };
}

export async function handleAccount({ req, res, path, method, body, context }) {
  if (path !== PREFIX && !path.startsWith(`${PREFIX}/`)) return false;
  const { state } = context;
  const project = req.headers["x-appwrite-project"];
  if (!project) {
    return appwriteError(
      res,
      400,
      "general_argument_invalid",
      "Project ID not found. Please set your project ID.",
    );
  }
  if (!/^[A-Za-z0-9._-]{1,36}$/.test(project)) {
    return appwriteError(
      res,
      404,
      "project_not_found",
      "Project with the requested ID could not be found.",
    );
  }
  const route = `${method} ${path.slice(PREFIX.length)}`;
  const cookieName = `a_session_${project}`;

  if (route === "GET /ping") {
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end("Pong!");
    return true;
  }

  if (route === "POST /account/sessions/token") {
    if (
      !body ||
      typeof body !== "object" ||
      typeof body.userId !== "string" ||
      typeof body.secret !== "string"
    ) {
      return appwriteError(
        res,
        400,
        "general_argument_invalid",
        'Param "userId" is not optional.'.replace(
          "userId",
          typeof body?.userId === "string" ? "secret" : "userId",
        ),
      );
    }
    const session = state.createSessionFromToken(body.userId, body.secret);
    if (!session)
      return appwriteError(res, 401, "user_invalid_token", "Invalid token passed in the request.");
    const expires = new Date(session.expire).toUTCString();
    res.setHeader("Set-Cookie", [
      `${cookieName}_legacy=${session.secret}; expires=${expires}; path=/; httponly`,
      `${cookieName}=${session.secret}; expires=${expires}; path=/; httponly; samesite=none`,
    ]);
    res.setHeader("X-Fallback-Cookies", JSON.stringify({ [cookieName]: session.secret }));
    sendJson(res, 201, publicSession(session, { withSecret: true }));
    return true;
  }

  if (route === "POST /account/jwts") {
    const { session, error } = currentSession(req, project, state);
    if (!session) return unauthorised(res, error);
    sendJson(res, 201, { jwt: state.issueJwt(session) });
    return true;
  }

  if (method === "DELETE" && path.startsWith(`${PREFIX}/account/sessions/`)) {
    const id = decodeOr(path.slice(`${PREFIX}/account/sessions/`.length), null);
    if (id === null) {
      return appwriteError(res, 400, "general_argument_invalid", "Invalid sessionId param.");
    }
    const { session, error } = currentSession(req, project, state);
    if (!session) return unauthorised(res, error);
    const target = id === "current" ? session : state.sessionById(id);
    if (!target || target.userId !== session.userId) {
      return appwriteError(
        res,
        404,
        "user_session_not_found",
        "The current user session could not be found.",
      );
    }
    state.deleteSession(target);
    res.setHeader("Set-Cookie", [
      `${cookieName}_legacy=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/; httponly`,
      `${cookieName}=deleted; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/; httponly; samesite=none`,
    ]);
    res.writeHead(204);
    res.end();
    return true;
  }

  if (route === "GET /account") {
    const { session, error } = currentSession(req, project, state);
    if (!session) return unauthorised(res, error);
    sendJson(res, 200, {
      $id: session.userId,
      name: "Test User",
      email: "test.user@example.com",
      status: true,
    });
    return true;
  }

  return appwriteError(
    res,
    404,
    "general_route_not_found",
    "The requested route was not found. Please refer to the API docs and try again.",
  );
}
