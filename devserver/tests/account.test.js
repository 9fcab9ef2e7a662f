import { Account, AppwriteException, Client } from "appwrite";
import { describe, expect, it } from "vitest";

import { call, control, useStandIn } from "./helpers.js";

const server = useStandIn();
const PROJECT = "merrowin";

/** The account service's published client, pointed at the stand-in as the pages point it. */
function accountClient() {
  const client = new Client().setEndpoint(`${server.base}/v1`).setProject(PROJECT);
  return { client, account: new Account(client) };
}

/** A login token as the browser sign-in hands it out. */
async function loginToken(code = "code-1") {
  await control(server, "signin", { linkCode: code });
  return (await call(server, "GET", `/api/auth/desktop-token/poll?code=${code}`)).json;
}

async function refusal(promise) {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(AppwriteException);
    return { code: error.code, type: error.type };
  }
  throw new Error("the call succeeded");
}

describe("account service through its client library", () => {
  it("creates a session from a login token, a JWT the backend accepts, and deletes the session", async () => {
    const { tokenUserId, tokenSecret } = await loginToken();
    const { client, account } = accountClient();
    const session = await account.createSession({ userId: tokenUserId, secret: tokenSecret });
    expect(session.userId).toBe(tokenUserId);
    expect(session.secret).toMatch(/\w{16}/);
    client.setSession(session.secret);
    const { jwt } = await account.createJWT();
    expect((await call(server, "GET", "/api/users/me", { jwt })).status).toBe(200);
    await account.deleteSession({ sessionId: "current" });
    expect(await refusal(account.createJWT())).toEqual({
      code: 401,
      type: "general_unauthorized_scope",
    });
    // The JWT of a deleted session stays valid until it expires, as on the service.
    expect((await call(server, "GET", "/api/users/me", { jwt })).status).toBe(200);
  });

  it("refuses a login token twice, and one it never issued", async () => {
    const { tokenUserId, tokenSecret } = await loginToken();
    const { account } = accountClient();
    await account.createSession({ userId: tokenUserId, secret: tokenSecret });
    expect(
      await refusal(account.createSession({ userId: tokenUserId, secret: tokenSecret })),
    ).toEqual({
      code: 401,
      type: "user_invalid_token",
    });
    expect(
      await refusal(account.createSession({ userId: tokenUserId, secret: "made-up" })),
    ).toEqual({
      code: 401,
      type: "user_invalid_token",
    });
  });

  it("refuses a JWT for an expired session, and lets a carried JWT decide over the session", async () => {
    const { tokenUserId, tokenSecret } = await loginToken();
    const { client, account } = accountClient();
    const session = await account.createSession({ userId: tokenUserId, secret: tokenSecret });
    client.setSession(session.secret);
    const { jwt } = await account.createJWT();
    await control(server, "expire", { what: "jwt" });
    client.setJWT(jwt);
    expect(await refusal(account.createJWT())).toEqual({ code: 401, type: "user_jwt_invalid" });
    // Cleared, the session answers again.
    delete client.headers["X-Appwrite-JWT"];
    expect((await account.createJWT()).jwt).toMatch(/^ey/);
    await control(server, "expire", { what: "session" });
    expect(await refusal(account.createJWT())).toEqual({
      code: 401,
      type: "general_unauthorized_scope",
    });
  });

  it("answers with the service's headers, cookies and error shape", async () => {
    const { tokenUserId, tokenSecret } = await loginToken();
    const res = await fetch(`${server.base}/v1/account/sessions/token`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Appwrite-Project": PROJECT },
      body: JSON.stringify({ userId: tokenUserId, secret: tokenSecret }),
    });
    expect(res.status).toBe(201);
    const { secret } = await res.json();
    expect(res.headers.get("x-fallback-cookies")).toBe(
      JSON.stringify({ [`a_session_${PROJECT}`]: secret }),
    );
    expect(
      res.headers.getSetCookie().some((c) => c.startsWith(`a_session_${PROJECT}=${secret};`)),
    ).toBe(true);

    const jwtBy = (headers) =>
      fetch(`${server.base}/v1/account/jwts`, {
        method: "POST",
        headers: { "X-Appwrite-Project": PROJECT, ...headers },
      });
    expect((await jwtBy({ Cookie: `a_session_${PROJECT}=${secret}` })).status).toBe(201);
    expect(
      (await jwtBy({ "X-Fallback-Cookies": res.headers.get("x-fallback-cookies") })).status,
    ).toBe(201);
    const guest = await jwtBy({});
    expect(guest.status).toBe(401);
    expect(await guest.json()).toEqual({
      message: 'User (role: guests) missing scopes (["account"])',
      code: 401,
      type: "general_unauthorized_scope",
      version: expect.any(String),
    });
    const noProject = await fetch(`${server.base}/v1/account/jwts`, { method: "POST" });
    expect(noProject.status).toBe(400);
    expect((await noProject.json()).type).toBe("general_argument_invalid");
  });
});
