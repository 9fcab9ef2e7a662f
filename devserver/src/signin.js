// The maker's browser sign-in pages: "/login" and "/signup" with `source` and
// `link_code`, each one button that signs the fixed test user in for that link code.
import { RequestError, sendText } from "./http.js";

const escapeHtml = (text) =>
  text.replace(
    /[&<>"']/g,
    (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c],
  );

function page(title, inner) {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; form-action 'self'">
<style>body{font-family:sans-serif;max-width:28rem;margin:4rem auto}button{font-size:1.2rem;padding:.6rem 1.2rem}</style>
</head><body>${inner}</body></html>`;
}

const LINK_CODE = /^[A-Za-z0-9-]{1,128}$/;

export function handleSignInSite({ res, path, method, url, body, context }) {
  if ((path === "/login" || path === "/signup") && method === "GET") {
    const code = url.searchParams.get("link_code") || "";
    const source = url.searchParams.get("source") || "";
    if (!LINK_CODE.test(code)) throw new RequestError(400, 'the page needs a "link_code"');
    const action = path === "/login" ? "Sign in" : "Sign up";
    sendText(
      res,
      200,
      page(
        `${action} - test`,
        `<h1>${action} as the test user</h1>
<p>Source: ${escapeHtml(source)}</p>
<form method="post" action="/signin/complete">
<input type="hidden" name="link_code" value="${escapeHtml(code)}">
<button type="submit" id="continue">${action} as Test User</button>
</form>`,
      ),
      "text/html; charset=utf-8",
    );
    return true;
  }
  if (path === "/signin/complete" && method === "POST") {
    const form = new URLSearchParams(typeof body === "string" ? body : "");
    const code = form.get("link_code") || "";
    if (!LINK_CODE.test(code)) throw new RequestError(400, 'missing "link_code"');
    // The same step as /__control/signin: the next poll for this code answers "ready".
    if (!context.state.completeBrowserSignIn(code)) {
      throw new RequestError(410, "this link code was used already: start the sign-in again");
    }
    sendText(
      res,
      200,
      page("Signed in", "<h1>You're signed in.</h1><p>You can go back to Merrowin.</p>"),
      "text/html; charset=utf-8",
    );
    return true;
  }
  return false;
}
