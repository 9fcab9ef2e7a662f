// Small HTTP helpers shared by every stand-in: body reading with a size limit,
// JSON replies, CORS for the app's own page origin, and request errors that
// become a 400 with a reason instead of a crash.

export const MAX_BODY_BYTES = 32 * 1024 * 1024;

export class RequestError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

export function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new RequestError(413, "request body too large"));
        req.destroy();
        return;
      }
      parts.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

/** The body as JSON: an empty body is `undefined`; anything unparsable is a 400. */
export function parseJson(raw) {
  if (raw.length === 0) return undefined;
  try {
    return JSON.parse(raw.toString("utf8"));
  } catch (error) {
    throw new RequestError(400, `body is not JSON: ${error.message}`);
  }
}

export function requireObject(body, what = "body") {
  if (body === null || typeof body !== "object" || Array.isArray(body)) {
    throw new RequestError(400, `${what} must be a JSON object`);
  }
  return body;
}

export function requireString(object, key, { optional = false, allowEmpty = false } = {}) {
  const value = object[key];
  if (value === undefined || value === null) {
    if (optional) return undefined;
    throw new RequestError(400, `missing "${key}"`);
  }
  if (typeof value !== "string") throw new RequestError(400, `"${key}" must be a string`);
  if (!allowEmpty && value.length === 0) throw new RequestError(400, `"${key}" must not be empty`);
  return value;
}

/** CORS as the hosted services answer it: the pages run on the app's own origin. */
export function corsHeaders(req) {
  const origin = req.headers.origin;
  const headers = {
    "Access-Control-Allow-Origin": origin || "*",
    "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
    "Access-Control-Allow-Headers":
      req.headers["access-control-request-headers"] ||
      "Content-Type, Authorization, X-Appwrite-Project, X-Appwrite-JWT, X-Appwrite-Session",
    "Access-Control-Expose-Headers": "X-Fallback-Cookies, Content-Type",
    "Access-Control-Max-Age": "600",
  };
  if (origin) {
    headers["Access-Control-Allow-Credentials"] = "true";
    headers.Vary = "Origin";
  }
  return headers;
}

export function sendJson(res, status, value, headers = {}) {
  const text = value === undefined ? "" : JSON.stringify(value);
  res.writeHead(status, {
    ...headers,
    ...(text ? { "Content-Type": "application/json; charset=utf-8" } : {}),
    "Content-Length": Buffer.byteLength(text),
  });
  res.end(text);
}

export function sendText(res, status, text, type = "text/plain; charset=utf-8", headers = {}) {
  res.writeHead(status, {
    ...headers,
    "Content-Type": type,
    "Content-Length": Buffer.byteLength(text),
  });
  res.end(text);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
