// Credentials never reach the log in clear: tests see that a value was sent,
// and its last four characters to tell two tokens apart, never the value.

const SECRET_KEYS = new Set([
  "jwt",
  "secret",
  "tokensecret",
  "sessionsecret",
  "refreshtoken",
  "password",
  "access_token",
  "key",
  "token",
  "authorization",
  "name_token",
]);
const LONG_TEXT = 512;

export function maskSecret(value) {
  if (typeof value !== "string" || value.length === 0) return value;
  return `***${value.length > 12 ? value.slice(-4) : ""}`;
}

/** A copy of a JSON value with credential fields masked and long texts (audio, images) shortened. */
export function maskValue(value, key = "") {
  if (typeof value === "string") {
    if (SECRET_KEYS.has(key.toLowerCase())) return maskSecret(value);
    if (value.length > LONG_TEXT) return `<${value.length} characters>`;
    return value;
  }
  if (Array.isArray(value)) return value.map((item) => maskValue(item, key));
  if (value && typeof value === "object") {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = maskValue(v, k);
    return out;
  }
  return value;
}

export function maskQuery(searchParams) {
  const out = {};
  for (const [k, v] of searchParams) out[k] = SECRET_KEYS.has(k.toLowerCase()) ? maskSecret(v) : v;
  return out;
}
