// Masks credentials in free text before it is kept anywhere the user can copy it from.

export const secretMask = "[redacted]";

// Ordered: a JWT inside "Bearer ..." or "jwt=..." is caught by the first rule that matches.
const secretPatterns: readonly RegExp[] = [
  // JSON Web Tokens: three base64url parts, the header always starting with "eyJ".
  /eyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]*/g,
  // Bearer credentials in headers or messages.
  /\b(Bearer\s+)[A-Za-z0-9._~+/=-]{8,}/gi,
  // key=value, key: value and "key": "value" pairs whose key names a credential.
  /(["']?\b(?:[A-Za-z_]*(?:token|secret|jwt|password|api[_-]?key)|link[_-]?code)\b["']?\s*[:=]\s*["']?)([^\s"'&,;}]{4,})/gi,
  // The sign-in poll carries the link code as the query key "code".
  /([?&]code=)([^\s&#"']+)/gi,
  // Link codes and other random UUIDs.
  /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/gi,
];

export function maskSecrets(text: string): string {
  let masked = text;
  for (const pattern of secretPatterns) {
    masked = masked.replace(pattern, (whole: string, prefix?: string) =>
      typeof prefix === "string" && prefix !== whole ? prefix + secretMask : secretMask,
    );
  }
  return masked;
}
