// Credentials never reach the log in clear: tests see that a value was sent,
// and its last four characters to tell two tokens apart, never the value.
// Everything else stays whole: the log's contract is the request as it was sent
// (screenshots, prompts and recordings included), with only credentials masked.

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
  // The sign-in link code: whoever holds it before its sign-in completes gets the login token.
  "link_code",
  "linkcode",
]);
// Query keys that carry a credential only in the address: the sign-in poll's link code.
const SECRET_QUERY_KEYS = new Set([...SECRET_KEYS, "code"]);

export function maskSecret(value) {
  if (typeof value !== "string" || value.length === 0) return value;
  return `***${value.length > 12 ? value.slice(-4) : ""}`;
}

/** A copy of a JSON value with credential fields masked. */
export function maskValue(value, key = "") {
  if (typeof value === "string") {
    return SECRET_KEYS.has(key.toLowerCase()) ? maskSecret(value) : value;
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
  for (const [k, v] of searchParams)
    out[k] = SECRET_QUERY_KEYS.has(k.toLowerCase()) ? maskSecret(v) : v;
  return out;
}

/** A form-encoded body (the sign-in page's) as sent, with credential fields masked. */
export function maskForm(text) {
  const form = new URLSearchParams(text);
  for (const [k, v] of [...form]) {
    if (SECRET_KEYS.has(k.toLowerCase())) form.set(k, maskSecret(v));
  }
  return form.toString();
}
