import { describe, expect, it } from "vitest";

import { call, control, log, signIn, useStandIn } from "./helpers.js";

const server = useStandIn();

// Every endpoint that needs a bearer token, with a request it accepts.
const AUTHORISED = [
  ["POST", "/api/merrowin/vision", { prompt: "hello", system: null, image: null, history: [] }],
  ["POST", "/api/merrowin/transcribe", { audio: "AAAA", mimeType: "audio/webm" }],
  ["POST", "/api/ai/chat-tts", { text: "hi", voice: "" }],
  ["POST", "/api/merrowin/search", { mode: "search", query: "q", count: 2 }],
  ["GET", "/api/merrowin/memory?query=q&app=Mail", undefined],
  ["POST", "/api/merrowin/memory", { turns: [{ role: "user", content: "x" }], app: "Mail" }],
  ["GET", "/api/merrowin/history", undefined],
  ["POST", "/api/merrowin/history", { action: "append", role: "user", content: "x" }],
  ["POST", "/api/merrowin/voice-token", { voiceName: "" }],
  ["POST", "/api/merrowin/grounding", { text: "what is the weather today" }],
  ["POST", "/api/auth/desktop-refresh/enroll", { deviceName: "Merrowin (Linux)" }],
  ["GET", "/api/users/me", undefined],
];

describe("bearer check", () => {
  it.each(AUTHORISED)(
    "%s %s: 401 without, with an unknown and with an expired JWT; 200 with a live one",
    async (method, path, body) => {
      expect((await call(server, method, path, { body })).status).toBe(401);
      expect((await call(server, method, path, { body, jwt: "not-a-token" })).status).toBe(401);
      const { jwt } = await signIn(server);
      expect((await call(server, method, path, { body, jwt })).status).toBe(200);
      await control(server, "expire", { what: "jwt" });
      const expired = await call(server, method, path, { body, jwt });
      expect(expired.status).toBe(401);
      expect(typeof expired.json.error).toBe("string");
    },
  );

  it("logs each request with its status, the kind of credential and no credential in clear", async () => {
    const { jwt } = await signIn(server);
    await call(server, "GET", "/api/users/me", { jwt });
    await call(server, "POST", "/api/auth/desktop-refresh", {
      body: { refreshToken: "drt_secretvalue_1234567890" },
    });
    const { requests } = await log(server);
    expect(requests.map((r) => [r.path, r.status, r.auth])).toEqual([
      ["/api/users/me", 200, "bearer"],
      ["/api/auth/desktop-refresh", 401, "none"],
    ]);
    const text = JSON.stringify(requests);
    expect(text).not.toContain(jwt);
    expect(text).not.toContain("secretvalue");
    expect(requests[1].body.refreshToken).toBe("***7890");
  });
});

describe("malformed requests get a 400 with a reason", () => {
  it.each([
    ["POST", "/api/merrowin/vision", "{not json"],
    ["POST", "/api/merrowin/vision", "[1,2]"],
    ["POST", "/api/merrowin/vision", JSON.stringify({ prompt: 5 })],
    ["POST", "/api/merrowin/vision", JSON.stringify({ prompt: "x", image: { data: 1 } })],
    ["POST", "/api/merrowin/transcribe", JSON.stringify({ audio: "not base64!" })],
    ["POST", "/api/ai/chat-tts", JSON.stringify({ text: "" })],
    ["POST", "/api/merrowin/search", JSON.stringify({ mode: "browse" })],
    ["POST", "/api/merrowin/search", JSON.stringify({ mode: "read", urls: ["a", "b", "c", "d"] })],
    ["POST", "/api/merrowin/memory", JSON.stringify({ turns: "x" })],
    ["POST", "/api/merrowin/history", JSON.stringify({ action: "delete" })],
    [
      "POST",
      "/api/merrowin/history",
      JSON.stringify({ action: "append", role: "system", content: "x" }),
    ],
    ["POST", "/api/merrowin/grounding", JSON.stringify({})],
  ])("%s %s %s", async (method, path, raw) => {
    const { jwt } = await signIn(server);
    const reply = await call(server, method, path, { raw, jwt });
    expect(reply.status).toBe(400);
    expect(reply.json.error).toMatch(/\w/);
  });

  it("answers a poll without a code, an unknown path and a wrong method without crashing", async () => {
    expect((await call(server, "GET", "/api/auth/desktop-token/poll")).status).toBe(400);
    expect((await call(server, "GET", "/api/nothing/here")).status).toBe(404);
    expect((await call(server, "PUT", "/api/users/me")).status).toBe(405);
    expect((await call(server, "GET", "/login")).status).toBe(400);
    expect((await call(server, "GET", "/api/users/me")).status).toBe(401);
  });
});

describe("answers", () => {
  const ask = async (body) => {
    const { jwt } = await signIn(server);
    return call(server, "POST", "/api/merrowin/vision", {
      body: { system: null, image: null, history: [], ...body },
      jwt,
    });
  };

  it("echoes the question in the plain answer", async () => {
    const reply = await ask({ prompt: "What does this app do?" });
    expect(reply.json.text).toContain("What does this app do?");
    expect(reply.json.text).not.toMatch(/\[(POINT|CLICK)/);
  });

  it.each([
    ["click the Send button", {}, "[CLICK:Send]"],
    ["Click on Save.", {}, "[CLICK:Save]"],
    ["where is the share button?", { elements: ["Share", "Send"] }, "[POINT:Share]"],
    [
      "where is the share button?",
      { elements: [{ name: "Share", x: 120.4, y: 40 }] },
      "[POINT:120,40:Share]",
    ],
    [
      "where is Compose",
      { prompt: "ELEMENTS: Inbox, Compose\nwhere is Compose" },
      "[POINT:Compose]",
    ],
  ])("%s -> %s", async (question, extra, tag) => {
    const reply = await ask({ prompt: question, ...extra });
    expect(reply.json.text.endsWith(tag)).toBe(true);
  });

  it("answers a question about no listed control without a tag", async () => {
    const reply = await ask({ prompt: "where is the print button?", elements: ["Share"] });
    expect(reply.json.text).not.toContain("[POINT");
  });

  it.each([
    [96, "the blue Send button", 55],
    [36, "the blue Send button", 22],
    [96, "cell 17 please", 17],
  ])("answers the %i-cell locator prompt for %s with cell %i", async (cells, query, cell) => {
    const prompt = [
      `You are looking at a screenshot with a red numbered grid overlay. Cells are numbered 1 to ${cells}, left-to-right, top-to-bottom.`,
      "",
      `The user asked: "${query}"`,
      "",
      'Respond with ONLY this JSON, nothing else: {"cell": <number>}',
    ].join("\n");
    const system =
      'You are a precise UI element locator. You ALWAYS answer with a single JSON object of the form {"cell": <integer>}.';
    const reply = await ask({
      prompt,
      system,
      image: { data: "AAAA", mimeType: "image/jpeg" },
      maxTokens: 60,
      reasoning: "flash",
    });
    expect(JSON.parse(reply.json.text)).toEqual({ cell });
  });

  it("streams chunk events and a done event that add up to the plain answer", async () => {
    const plain = await ask({ prompt: "click the Send button" });
    const streamed = await ask({ prompt: "click the Send button", stream: true });
    expect(streamed.headers.get("content-type")).toMatch(/^text\/event-stream/);
    const events = streamed.text
      .split("\n\n")
      .filter(Boolean)
      .map((event) => JSON.parse(event.replace(/^data: /, "")));
    expect(events.at(-1)).toEqual({ type: "done", text: plain.json.text });
    const chunks = events.slice(0, -1);
    expect(chunks.every((e) => e.type === "chunk")).toBe(true);
    expect(chunks.map((e) => e.text).join("")).toBe(plain.json.text);
  });
});

describe("speech, search, memory, history", () => {
  it("speaks the text as 24 kHz 16-bit mono PCM that is not silence", async () => {
    const { jwt } = await signIn(server);
    const reply = await call(server, "POST", "/api/ai/chat-tts", {
      body: { text: "Hello from the test", voice: "" },
      jwt,
    });
    const pcm = Buffer.from(reply.json.audioBase64, "base64");
    expect(pcm.length % 2).toBe(0);
    const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2);
    // A short sentence lasts between half a second and five seconds at 24,000 samples a second.
    expect(samples.length).toBeGreaterThan(12000);
    expect(samples.length).toBeLessThan(120000);
    expect(Math.max(...samples.map(Math.abs))).toBeGreaterThan(1000);
  });

  it("searches and reads pages", async () => {
    const { jwt } = await signIn(server);
    const search = await call(server, "POST", "/api/merrowin/search", {
      body: { mode: "search", query: "rust", count: 3 },
      jwt,
    });
    expect(search.json.query).toBe("rust");
    expect(search.json.results).toHaveLength(3);
    expect(Object.keys(search.json.results[0]).sort()).toEqual([
      "domain",
      "snippet",
      "title",
      "url",
    ]);
    const read = await call(server, "POST", "/api/merrowin/search", {
      body: { mode: "read", urls: ["https://a.example/"] },
      jwt,
    });
    expect(read.json.pages).toEqual([
      { url: "https://a.example/", title: expect.any(String), text: expect.any(String) },
    ]);
  });

  it("recalls saved memory per app", async () => {
    const { jwt } = await signIn(server);
    const turns = [{ role: "user", content: "I like green tea" }];
    expect(
      (await call(server, "POST", "/api/merrowin/memory", { body: { turns, app: "Mail" }, jwt }))
        .status,
    ).toBe(200);
    const mail = await call(server, "GET", "/api/merrowin/memory?query=tea&app=Mail", { jwt });
    expect(mail.json.block).toContain("I like green tea");
    const other = await call(server, "GET", "/api/merrowin/memory?query=tea&app=Notes", { jwt });
    expect(other.json.block).toBe("");
  });

  it("keeps conversation ids across appends, loads the active one and leaves out the excluded one from the context", async () => {
    const { jwt } = await signIn(server);
    const append = (content, conversationId) =>
      call(server, "POST", "/api/merrowin/history", {
        body: { action: "append", role: "user", content, conversationId, kind: "live" },
        jwt,
      });
    const first = (await append("first line")).json.conversationId;
    expect(first).toMatch(/\w/);
    expect((await append("second line", first)).json.conversationId).toBe(first);
    const loaded = await call(server, "GET", "/api/merrowin/history", { jwt });
    expect(loaded.json.activeConversationId).toBe(first);
    expect(loaded.json.messages.map((m) => m.content)).toEqual(["first line", "second line"]);
    expect(Number.isNaN(Date.parse(loaded.json.messages[0].$createdAt))).toBe(false);
    const other = (await append("elsewhere")).json.conversationId;
    expect(other).not.toBe(first);
    const context = await call(
      server,
      "GET",
      `/api/merrowin/history?mode=context&exclude=${other}`,
      { jwt },
    );
    expect(context.json.block).toContain("first line");
    expect(context.json.block).not.toContain("elsewhere");
  });

  it("issues one-use voice tokens and grounding decisions", async () => {
    const { jwt } = await signIn(server);
    const token = await call(server, "POST", "/api/merrowin/voice-token", {
      body: { voiceName: "Puck", windowTitle: "Mail" },
      jwt,
    });
    expect(token.json.token).toMatch(/^auth_tokens\//);
    expect(token.json.model).toMatch(/\w/);
    const grounded = await call(server, "POST", "/api/merrowin/grounding", {
      body: { text: "latest news on rust" },
      jwt,
    });
    expect(grounded.json).toMatchObject({ shouldGround: true, query: "latest news on rust" });
    const plain = await call(server, "POST", "/api/merrowin/grounding", {
      body: { text: "what is a closure" },
      jwt,
    });
    expect(plain.json).toEqual({ shouldGround: false, reasons: [], query: "" });
  });
});

describe("desktop sign-in", () => {
  it("polls 202 until the browser signs in, then ready with a login token", async () => {
    const poll = () => call(server, "GET", "/api/auth/desktop-token/poll?code=abc-123");
    expect((await poll()).status).toBe(202);
    const page = await call(server, "GET", "/login?source=merrowin&link_code=abc-123");
    expect(page.headers.get("content-type")).toMatch(/text\/html/);
    expect(page.text).toContain('name="link_code" value="abc-123"');
    const pressed = await fetch(`${server.base}/signin/complete`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: "link_code=abc-123",
    });
    expect(pressed.status).toBe(200);
    const ready = await poll();
    expect(ready.status).toBe(200);
    expect(ready.json).toMatchObject({
      status: "ready",
      user: { $id: expect.any(String), name: expect.any(String), email: expect.any(String) },
    });
    expect(ready.json.tokenUserId).toBe(ready.json.user.$id);
    expect(ready.json.tokenSecret).toMatch(/\w{16}/);
  });

  it("uses up a link code once its sign-in completes", async () => {
    const poll = () => call(server, "GET", "/api/auth/desktop-token/poll?code=once-7");
    await control(server, "signin", { linkCode: "once-7" });
    const ready = await poll();
    expect(ready.status).toBe(200);
    expect(ready.json.status).toBe("ready");
    // The login token was handed out: the code answers nothing more, and cannot sign in again.
    const again = await poll();
    expect(again.status).toBe(410);
    expect(again.json).not.toHaveProperty("tokenSecret");
    const pressed = await fetch(`${server.base}/signin/complete`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: "link_code=once-7",
    });
    expect(pressed.status).toBe(410);
    await expect(control(server, "signin", { linkCode: "once-7" })).rejects.toThrow(/410/);
    expect((await poll()).status).toBe(410);
  });

  it("refuses a page address whose link code is not a code", async () => {
    const page = await call(server, "GET", "/signup?source=merrowin&link_code=%3Cscript%3E");
    expect(page.status).toBe(400);
  });

  it("enrols a device token, exchanges it once for a login token and a replacement, and revokes", async () => {
    const { jwt } = await signIn(server);
    const { refreshToken } = (
      await call(server, "POST", "/api/auth/desktop-refresh/enroll", {
        body: { deviceName: "Merrowin (Linux)" },
        jwt,
      })
    ).json;
    const exchange = (token) =>
      call(server, "POST", "/api/auth/desktop-refresh", { body: { refreshToken: token } });
    const first = await exchange(refreshToken);
    expect(first.status).toBe(200);
    expect(first.json).toMatchObject({
      tokenUserId: expect.any(String),
      tokenSecret: expect.any(String),
      user: expect.any(Object),
    });
    expect(first.json.refreshToken).not.toBe(refreshToken);
    expect((await exchange(refreshToken)).status).toBe(401);
    await call(server, "DELETE", "/api/auth/desktop-refresh", {
      body: { refreshToken: first.json.refreshToken },
    });
    expect((await exchange(first.json.refreshToken)).status).toBe(401);
  });

  it("kills device tokens on expire refresh", async () => {
    const { refreshToken } = await signIn(server);
    await control(server, "expire", { what: "refresh" });
    expect(
      (await call(server, "POST", "/api/auth/desktop-refresh", { body: { refreshToken } })).status,
    ).toBe(401);
  });
});

describe("the request log", () => {
  it("keeps bodies whole, however long, with only credentials masked", async () => {
    const { jwt } = await signIn(server);
    const image = { data: "iVBORw0KGgo".repeat(20000), mediaType: "image/png" };
    const system = "You are Ravo. ".repeat(100);
    const body = { prompt: "what is on my screen?", system, image, history: [] };
    await call(server, "POST", "/api/merrowin/vision", { body, jwt });
    const refreshToken = "device-refresh-token-0123456789";
    await call(server, "POST", "/api/auth/desktop-refresh", { body: { refreshToken } });
    const { requests } = await log(server);
    const vision = requests.find((r) => r.path === "/api/merrowin/vision");
    expect(vision.body).toEqual(body);
    const refresh = requests.find((r) => r.path === "/api/auth/desktop-refresh");
    expect(refresh.body).toEqual({ refreshToken: "***6789" });
  });

  it("masks the sign-in link code wherever it is sent", async () => {
    const code = "link-code-secret-4321";
    await call(server, "GET", `/api/auth/desktop-token/poll?code=${code}`);
    await call(server, "GET", `/login?source=merrowin&link_code=${code}`);
    const pressed = await fetch(`${server.base}/signin/complete`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: `link_code=${code}&extra=kept`,
    });
    expect(pressed.status).toBe(200);
    await call(server, "GET", `/api/auth/desktop-token/poll?code=${code}`);
    const { requests } = await log(server);
    expect(JSON.stringify(requests)).not.toContain(code);
    expect(requests.map((r) => [r.path, r.query.code ?? r.query.link_code ?? r.body])).toEqual([
      ["/api/auth/desktop-token/poll", "***4321"],
      ["/login", "***4321"],
      ["/signin/complete", "link_code=***4321&extra=kept"],
      ["/api/auth/desktop-token/poll", "***4321"],
    ]);
  });
});
